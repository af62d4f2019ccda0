// The sandboxed machine: everything a run would change on a Windows machine
// lives under one root folder (drives, machine.db), chosen by TARVEX_MACHINE.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "machine/profile.h"

namespace machine {

class Database;

// The machine root folder of this process: $TARVEX_MACHINE, else
// $XDG_DATA_HOME/tarvex/machine (else ~/.local/share/tarvex/machine).
std::filesystem::path Root();

// Opens the machine folder's side file `name` (beside machine.db; made when missing) for
// reading and writing, close-on-exec. A link there, a file with other names (a hard link) and
// anything but a regular file are refused (-1, errno EACCES): the machine's own files are never
// written through to another place.
int OpenSideFile(const std::string& name);

// Opens (creating on first use) the machine of the current root. Thread-safe;
// the first call fixes the root until Reopen().
Database& Db();

// Closes the open machine so that the next call opens the root named by the
// environment at that time (tests change TARVEX_MACHINE between cases).
void Reopen();

// Steps that keep a machine's system in line with its Windows version, added by the layers
// that serve parts of that system (the COM layer registers the classes a version has). Each
// runs once a fresh machine is filled (before: nullptr) and after every SetProfile that
// changes the version, on the calling thread, with the machine open for its use.
using ProfileStep = std::function<void(const Profile* before, const Profile& after)>;
void AddProfileStep(ProfileStep step);

// The profile of the machine (cached; SetProfile writes it through).
Profile GetProfile();
// Runs `read` on the cached profile in place, under the machine's lock: for callers that
// want one field many times over (no copy of the whole profile). `read` must not call
// back into the machine.
void ReadProfile(const std::function<void(const Profile&)>& read);
void SetProfile(const Profile& p);
// Reads, changes and writes the profile in one step.
void UpdateProfile(const std::function<void(Profile&)>& change);

// Moves whenever the machine is reopened or its profile is set: whatever a caller derived
// from the profile (drives, the WOW64 switch, the entry points it lists as missing) is stale
// once the value differs from the one seen when it was derived.
uint64_t ProfileGeneration();

// True when the profile lists `module!name` as missing ("kernel32.dll!IsWow64Process";
// the module compares without case and with or without ".dll").
bool IsEntryMissing(std::string_view module, std::string_view name);

// Host folder of a drive letter ('C' -> <root>/drive_c); empty when the
// profile has no such drive.
std::filesystem::path DriveFolder(char letter);
// The same as a host path string (the form path resolution builds on).
std::string DriveFolderNative(char letter);

// Pending operations to run at the next start of the machine (reboot-time
// moves and deletions). An empty target means "delete".
struct PendingOperation {
  int64_t id = 0;
  std::string source;  // Windows path
  std::string target;  // Windows path, empty for deletion
};
void AddPendingOperation(const std::string& source, const std::string& target);
std::vector<PendingOperation> PendingOperations();
void RemovePendingOperation(int64_t id);

// File attributes the host file system cannot hold (hidden, system, archive,
// compressed ...), kept per host path under the root. Read-only is the
// host's write permission and is not stored here. The host path is taken as
// text (a path object converts): these are asked for every file copied or deleted.
//
// The changes below are the file calls' only road to the table: each is one transaction that
// throws nothing and answers false when the database could not take it (its disk full, held
// past its wait), the table then as it was. A path with nothing stored costs no write, so
// that a full database fails only the calls whose files carry attributes.
std::optional<uint32_t> StoredAttributes(const std::string& host);
bool StoreAttributes(const std::string& host, uint32_t attributes) noexcept;
// Drops the stored attributes of the path and of everything below it.
bool ForgetAttributes(const std::string& host) noexcept;
// The rows of two paths (and of what lies below them) as a change found them.
struct AttributeRows {
  std::string from, to;                                  // keys of the two paths
  std::vector<std::pair<std::string, uint32_t>> rows;    // what was stored at and below them
  bool changed = false;                                   // the change wrote anything
};
// What a move (`move`) or copy of `from` onto `to` does to the table: `to` and what lies below
// it give up what they had and take what `from` and what lies below it had; a move drops
// from's. `before`, when given, receives what PutBackAttributes needs to take the change back.
bool CarryAttributes(const std::string& from, const std::string& to, bool move,
                     AttributeRows* before = nullptr) noexcept;
// Puts the rows of two paths back as `before` found them (a file change that then failed).
bool PutBackAttributes(const AttributeRows& before) noexcept;
// A pending operation added without throwing: false when the database could not take it.
bool TryAddPendingOperation(const std::string& source, const std::string& target) noexcept;
// A pending operation removed without throwing: false when the database could not take it.
bool TryRemovePendingOperation(int64_t id) noexcept;

}  // namespace machine
