// The forms a name given to a writer takes, made in a folder by the tests of every writer of
// the imaging toolkit, and what the folder holds before and after a write: a writer keeps a
// read-only file, follows a link (also a dangling one) to the file it names, keeps the mode of
// the file it replaces, and changes nothing when it fails.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace tvxtest {

enum class TargetForm {
  kNew,         // nothing at the name
  kPlain,       // a file of mode 0644
  kPrivate,     // a file of mode 0600
  kReadOnly,    // a file of mode 0444 (the READONLY attribute)
  kLink,        // a link to "real-<name>", a file of mode 0640
  kDangling,    // a link to "real-<name>", which does not exist
  kSecondName,  // a file that also has the name "second-<name>"
};

struct TargetCase {
  const char* what;
  TargetForm form;
};

inline const std::vector<TargetCase>& TargetForms() {
  static const std::vector<TargetCase> forms = {
      {"new", TargetForm::kNew},           {"plain", TargetForm::kPlain},
      {"0600", TargetForm::kPrivate},      {"read-only", TargetForm::kReadOnly},
      {"link", TargetForm::kLink},         {"dangling link", TargetForm::kDangling},
      {"second name", TargetForm::kSecondName},
  };
  return forms;
}

inline std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Makes `folder`/`name` in the form, an existing file holding `old`.
inline void MakeTarget(const std::filesystem::path& folder, const std::string& name, TargetForm form,
                       const std::string& old) {
  namespace fs = std::filesystem;
  const fs::path at = folder / name, real = folder / ("real-" + name);
  auto write = [&](const fs::path& p, mode_t mode) {
    std::ofstream(p, std::ios::binary) << old;
    ::chmod(p.c_str(), mode);
  };
  switch (form) {
    case TargetForm::kNew: break;
    case TargetForm::kPlain: write(at, 0644); break;
    case TargetForm::kPrivate: write(at, 0600); break;
    case TargetForm::kReadOnly: write(at, 0444); break;
    case TargetForm::kLink:
      write(real, 0640);
      fs::create_symlink("real-" + name, at);
      break;
    case TargetForm::kDangling: fs::create_symlink("real-" + name, at); break;
    case TargetForm::kSecondName:
      write(at, 0644);
      fs::create_hard_link(at, folder / ("second-" + name));
      break;
  }
}

struct FolderEntry {
  bool link = false;
  std::string link_text;
  ino_t inode = 0;
  mode_t mode = 0;
  std::string bytes;
  bool operator==(const FolderEntry&) const = default;
};

// Every entry of the folder (not its sub-folders) with its kind, link text, inode, mode and bytes.
inline std::map<std::string, FolderEntry> Snapshot(const std::filesystem::path& folder) {
  std::map<std::string, FolderEntry> out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    struct stat st;
    if (::lstat(e.path().c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    FolderEntry f;
    f.link = S_ISLNK(st.st_mode);
    f.inode = st.st_ino;
    f.mode = st.st_mode & 07777;
    if (f.link) f.link_text = std::filesystem::read_symlink(e.path()).string();
    else f.bytes = ReadAll(e.path());
    out[e.path().filename().string()] = f;
  }
  return out;
}

inline mode_t ModeOf(const std::filesystem::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// After a write that succeeded at `folder`/`name` made in `form` holding `old`: the file the
// name leads to is new (`is_new` says so of its bytes), the name is what it was (a link stays a
// link), the mode is the replaced file's or a new file's, another name keeps the old bytes.
// Gives the first thing that is wrong, or "".
template <typename IsNew>
std::string CheckWritten(const std::filesystem::path& folder, const std::string& name, TargetForm form,
                         const std::string& old, IsNew is_new) {
  namespace fs = std::filesystem;
  const fs::path at = folder / name, real = folder / ("real-" + name);
  const bool through_link = form == TargetForm::kLink || form == TargetForm::kDangling;
  const fs::path file = through_link ? real : at;
  struct stat st;
  if (::lstat(at.c_str(), &st) != 0) return "the name is gone";
  if (through_link != S_ISLNK(st.st_mode)) return through_link ? "the link was replaced" : "the name is a link";
  if (!fs::is_regular_file(file)) return "no file where the name leads";
  const std::string bytes = ReadAll(file);
  if (!is_new(bytes)) return "the file does not hold what was written";
  const mode_t umask_now = [] {
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
  }();
  const mode_t want = form == TargetForm::kPrivate ? 0600
                      : form == TargetForm::kLink  ? 0640
                      : form == TargetForm::kPlain || form == TargetForm::kSecondName ? 0644
                                                                                      : 0666 & ~umask_now;
  if (ModeOf(file) != want) return "mode " + std::to_string(ModeOf(file)) + " instead of " + std::to_string(want);
  if (form == TargetForm::kSecondName && ReadAll(folder / ("second-" + name)) != old)
    return "the second name lost its bytes";
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string()[0] == '.') return "left beside: " + e.path().filename().string();
  return "";
}

}  // namespace tvxtest
