// Windows paths on the machine: drive letters map to drive folders under the
// root; names match existing ones without regard to case and also by their
// made-up 8.3 short names. Paths that would leave the root are refused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <sys/types.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace machine {

// A folder's identity and the times its entries last changed.
struct FolderStamp {
  uint64_t dev = 0, ino = 0;
  int64_t mtime_s = 0, mtime_ns = 0, ctime_s = 0, ctime_ns = 0;
  bool operator==(const FolderStamp&) const = default;
};

struct HostPath {
  std::filesystem::path host;  // empty on failure
  uint32_t error = 0;          // Win32 error code on failure
  int found = -1;              // 1: the path exists, 0: only its folder does, -1: not known
  std::optional<FolderStamp> folder_stamp;  // the stamp of the path's folder seen while resolving
  explicit operator bool() const { return error == 0; }
};

// Whether a link that the path's last part names is followed (the default: the caller opens
// what the path names) or is the thing meant (a deletion removes the link itself).
enum class Leaf { kFollow, kLink };

// A Windows path in UTF-8 (or in the ANSI code page) to its host path. Relative
// paths are taken from the process's current Windows folder. Every path resolves
// beneath the machine's root: a link on the way (or a followed last part) whose
// target lies outside the machine answers access denied (5). So does a followed last part
// that is neither a file nor a folder (a pipe, socket or device, also behind a link): opening
// one would wait for a writer or read no file.
HostPath ResolveUtf8(std::string_view win_path, Leaf leaf = Leaf::kFollow);
HostPath ResolveAnsi(std::string_view win_path, Leaf leaf = Leaf::kFollow);

// The same answer with the host path as text, for callers that resolve a path for every
// file they touch and need no path object: making one splits the text into its parts.
struct HostText {
  std::string host;  // empty on failure
  uint32_t error = 0;
  int found = -1;
  std::optional<FolderStamp> folder_stamp;
  explicit operator bool() const { return error == 0; }
};
HostText ResolveUtf8Text(std::string_view win_path, Leaf leaf = Leaf::kFollow);

// The name of a file made beside `path` (either separator): ".<name>.<tag>" in the same folder,
// taking at most 64 bytes of the name (never half a character), so that even a name near the
// longest one a folder takes has room beside it.
std::string NameBeside(const std::string& path, std::string_view tag);

// Makes a new file, readable and writable by its owner only, beside the host path `host`
// (NameBeside with a unique ending), so that a rename replaces the name. Its name goes to
// `made`. The descriptor (close-on-exec, with `extra_flags`), or -1 with errno set. The file
// carries a mark (an extended attribute holding its own name) and is locked while the
// descriptor is open; the first one a process makes in a folder first removes from it the
// marked files made beside others that no live writer holds (what a killed run left).
int MakeFileBeside(const std::string& host, std::string_view tag, std::string& made, int extra_flags = 0);
// Takes the mark off a file MakeFileBeside made, once it is whole and about to be renamed over
// the file it was made for (which would otherwise keep the mark).
void UnmarkFileBeside(int fd);

// The process's file creation mask, read without changing it (umask() would change it for
// every thread meanwhile): the mode a new file gets is 0666 without these bits.
mode_t ProcessUmask();

// Writing inside the machine. `host` is what a resolution answered. A last part that is a link
// is taken where it leads, through every hop and every folder of a target that does not exist
// yet; a place outside the machine's root is refused (access denied, 5). A host path outside
// the root is taken as the caller gave it. Where the destination is a pipe, socket or device,
// it is refused too (access denied).
HostText WriteDestination(const std::string& host);

// Opens `host` (open(2) flags and mode) for writing: at its destination, never following a
// link met on the way there meanwhile. Pipes, sockets and devices are refused (EACCES). A file
// that has other names (a hard link) is not written in place: the name gets a file of its own,
// with the old bytes unless the open truncates. The descriptor, or -1 with errno set.
int OpenForWriting(const std::string& host, int flags, mode_t mode);

// Replaces the bytes of the file `host` names: written beside its destination and renamed over
// it, so a failed write leaves the old file whole and another name of the old file keeps the
// old bytes. A read-only file and one that is not a regular file are refused. The new file has
// the old one's mode (0644 for a new file) within `most`: 0600 keeps a file that holds a secret
// its owner's only from the moment it has a name. 0 or an errno.
int ReplaceFileContents(const std::string& host, std::string_view bytes, mode_t most = 07777);

// Where a writer that replaces the file `host` names puts its new file: the place the name
// leads to, every link followed through every hop, also to a file that does not exist yet
// (inside the machine never out of it; a host path outside the machine is followed as well).
// A file there that is read-only (its owner may not write it, the READONLY attribute) is
// refused, as the system refuses to open one for writing, whoever the process is; so is
// anything but a regular file, and a file this process may not write. 0 or an errno (EACCES).
int WritableDestination(const std::string& host, std::string& destination);

// The one road of the writers that put a whole new file at a name: the new contents go to a
// file made beside the WritableDestination of the name, which takes that place only once it is
// complete. Until then the name, the file it leads to and that file's other names are as they
// were, and a writer that fails or is killed leaves them so. The new file is renamed over the
// place: the name's file gets the new bytes, the mode (and, where this process may give it,
// the owner) of the file it replaces, while another name of the old file keeps the old bytes;
// a new file gets the mode a created file gets (0666 under the umask). No fsync: a process
// killed after the rename has given the kernel every byte.
class WholeFileWriter {
 public:
  WholeFileWriter(const std::string& host, std::string_view tag);
  ~WholeFileWriter();  // a new file not put in place goes
  WholeFileWriter(const WholeFileWriter&) = delete;
  WholeFileWriter& operator=(const WholeFileWriter&) = delete;

  int error() const { return error_; }  // 0, or the errno that refused the name
  int fd() const { return fd_; }        // the new file, open for reading and writing
  const std::string& path() const { return made_; }  // its host name, for writers that open it themselves
  const std::string& destination() const { return destination_; }
  // Puts the new file at its place, after the place is looked at once more (a file made
  // read-only meanwhile is not replaced). 0 or an errno; on failure the new file goes.
  int Commit();
  // Gives up the new file; the place keeps what it had.
  void Discard();

 private:
  std::string destination_;
  std::string made_;
  int fd_ = -1;
  int error_ = 0;
};

// Copies the regular file `source` (a host path) to where `host` leads, written beside and
// renamed over it as ReplaceFileContents does. 0 or an errno.
int CopyFileContents(const std::string& source, const std::string& host);

// Held while a caller reads a file, changes its text and replaces it: an exclusive lock on the
// file's folder, taken by every process of the layer that changes a file there the same way, so
// that two runs adding to one file at once each keep the other's change. Released at the end
// of the scope (and by the system when a process ends).
class FileUpdateLock {
 public:
  explicit FileUpdateLock(const std::string& host_file);
  ~FileUpdateLock();
  FileUpdateLock(const FileUpdateLock&) = delete;
  FileUpdateLock& operator=(const FileUpdateLock&) = delete;
  // The wait for another holder gave up (the process's wait question said so): the caller
  // changes nothing.
  bool GaveUp() const { return gave_up_; }

 private:
  int fd_ = -1;
  bool gave_up_ = false;
};

// Holds open, for one step of its thread, the folders that the step's resolutions walk from
// the root: a later resolution of the same folder inside the scope is answered from the
// descriptor of that walk (the folder the walk reached, its entries looked at again through it)
// instead of walking again, and a caller can make or open the step's file through that
// descriptor (WalkedFolder), so that nothing met between the check and the open leads it
// elsewhere. A scope spans one file's look, check and open; it ends before anything that may
// wait (a prompt, a retry), so that each use of a folder after a wait is walked from the root.
// Scopes nest: a step's scope that ends as planned leaves what it walked to the scope around
// it, so that a scope held around a run of steps that do not wait (the files of one install,
// the files one rollback takes away) walks each folder once; the outermost one closes what
// was held.
class WalkScope {
 public:
  WalkScope();
  ~WalkScope();
  WalkScope(const WalkScope&) = delete;
  WalkScope& operator=(const WalkScope&) = delete;
  // Ends the scope now, before something that may wait: every folder this thread holds is
  // closed, and later resolutions walk again (under any scope).
  void End();

 private:
  bool open_ = true;
};

// Closes every folder the WalkScopes of this thread hold, before something that may wait (a
// prompt, a retry's pause, a program run): later resolutions walk from the root again.
void ReleaseWalks();

// The descriptor (O_PATH, a folder) that a WalkScope of this thread holds for the host folder
// `folder` (as a resolution answered it, without its last "/"), or -1.
int WalkedFolder(const std::string& folder);

// The host path of a Windows path as spelled: its drive's folder and its parts, no name
// matched. For a path that exists as spelled it is what the resolution answers (a name as
// spelled wins over one that differs in case), so that a caller that looks at the path anyway
// can try it first. Empty when the path names nothing on the machine or its folder does not
// lie beneath the machine's root (the resolution then tells why).
std::string SpelledHostPathUtf8(std::string_view win_path);

// A host path under a drive folder to its Windows path (UTF-8); empty when the
// path is not on a drive of the machine.
std::string HostToWindowsUtf8(const std::filesystem::path& host);

// A host path (outside the machine, "/...") as the engine's ANSI text can carry it: each
// name that is not plain ASCII, or holds a backslash, is given as its made-up 8.3 short name,
// so that the text reads the same in every code page and its separators stay separators.
// Names are read from the host, never changed.
std::string HostPathShortForm(const std::string& host);

// The host path that a host path text names, with the short names that HostPathShortForm
// gives matched back to the names on disk; backslashes read as slashes. A path that exists
// as spelled, or holds no short name, comes back with only its separators changed.
std::string HostPathFromShortForm(std::string_view text);

// A text (a message, a log line, in the ANSI code page) with each host path as the host names
// it: its made-up short names given back as the real names on disk, where the code page can
// spell them, and one "/" between a folder and the name after it, however the text joined them
// ("/setups/own/\app.ini" is "/setups/own/app.ini"). A host path starts with "/" at the start
// of the text or after a blank, line break, quote, bracket or "="; names are matched and
// separators taken only inside folders that exist.
std::string RealNamesInText(std::string_view text);

// The process's current Windows folder (UTF-8, "C:\" at start).
std::string CurrentDirectoryUtf8();
bool SetCurrentDirectoryUtf8(std::string_view win_path);

// Made-up 8.3 names. A name that already is a valid 8.3 name is its own short
// name; any other name gets BASE~N.EXT, N counted among the names of its
// folder (in name order) that share BASE and EXT.
bool IsValidShortName(std::string_view utf8_name);
std::vector<std::pair<std::string, std::string>> FolderShortNames(const std::filesystem::path& folder);
std::string ShortNameOf(const std::filesystem::path& host_file);

// The short and long forms of an existing Windows path (UTF-8); nullopt with
// *error set when a component does not exist.
std::optional<std::string> ShortPathUtf8(std::string_view win_path, uint32_t* error = nullptr);
std::optional<std::string> LongPathUtf8(std::string_view win_path, uint32_t* error = nullptr);

// Case-insensitive comparison key of a UTF-8 name.
std::string FoldUtf8(std::string_view name);

// Names are matched without case through a listing of each folder kept from
// an earlier scan and checked against the folder's stamp at each use, so that
// a change made from outside the layer is seen. A change of a folder's entries
// made by the layer itself goes inside a FolderEdit naming what it added and
// removed (after it succeeded): the listing then stays current instead of
// being scanned again. A listing that someone else changed meanwhile is dropped.
// Drops the kept listing of a folder whose entries the caller changed without a FolderEdit:
// its next lookup that needs a listing scans the folder again.
void DropFolderListing(const std::string& folder);

class FolderEdit {
 public:
  // `seen`: the folder's stamp as its caller saw it just before (saves a look).
  explicit FolderEdit(std::string folder, const std::optional<FolderStamp>& seen = std::nullopt);
  explicit FolderEdit(const std::filesystem::path& folder, const std::optional<FolderStamp>& seen = std::nullopt)
      : FolderEdit(folder.native(), seen) {}
  ~FolderEdit();
  FolderEdit(const FolderEdit&) = delete;
  FolderEdit& operator=(const FolderEdit&) = delete;
  void Added(const std::string& name);
  // A regular file the caller has just made under `name` (never a link): a later lookup
  // answers it without another look.
  void AddedFile(const std::string& name);
  void Removed(const std::string& name);

 private:
  std::string folder_;
  bool current_ = false;
  FolderStamp before_;
  std::vector<std::string> added_, removed_;
  std::vector<bool> added_files_;  // by the place in added_: made as a regular file
};

}  // namespace machine
