// What the parts of the native engine's undo share: the pending entries, the log sets' names,
// the kept copies, the run of one undo entry and the steps the processor finds by name.
#pragma once
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "NativeAction.h"
#include "NativeUndoLog.h"
#include "install/NativeEngine.h"
#include "win32/registry.h"

namespace tarvex::undo {

inline constexpr const char* kSuffixes[] = {".native.elements.log", ".native.data.log", ".native.weight.log",
                                            ".native.bitness.log"};
inline constexpr const char* kOdbcInst = "SOFTWARE\\ODBC\\ODBCINST.INI\\";
// "The device cannot be written to.", "The disk is full." and "The folder or file cannot be
// created."
inline constexpr DWORD kErrorWriteFault = 29, kErrorHandleDiskFull = 39, kErrorCannotMake = 82;
// Each kept copy ("<n>") has its undo entry beside it ("<n>.entry": the entry's data line and
// bitness), written before the copy: a run killed before its undo logs are written leaves
// copies whose entries a later run of the product takes over, so the originals come back.
inline constexpr const char* kEntrySuffix = ".entry";
// Beside the undo logs, the record of the entries an uninstall or a rollback carried out.
inline constexpr const char* kUndoneSuffix = ".undone";

// What one run did to one log set, kept until the run ends: a rollback undoes the run's
// entries from here (never by reading back files a full disk may have cut short) and then
// puts the files back as the run found them.
struct TRunLog {
    bool existed[4] = {};   // each file was there before the run's first flush
    uintmax_t sizes[4] = {};  // and its size then
    // The folder levels the flushes made for the logs, deepest first.
    std::vector<std::string> madeLevels;
    // Every entry the run flushed into the set, oldest first.
    std::vector<TNativeUndoEntry> entries;
    // A flush of the run could not write: the files do not hold the run's entries whole.
    bool writeFailed = false;
    // The sizes of the files and the count of the run's entries at the last flush that kept
    // them (Apply Changes', the undo's, one before the log set changes): a run that ends without
    // such a flush takes the entries written after it away again.
    uintmax_t keptSizes[4] = {};
    size_t keptEntries = 0;
    // The sizes before the entries last written as they were recorded, and their count: taken
    // away again when the change they were recorded for is not made after all.
    uintmax_t lastSizes[4] = {};
    size_t lastCount = 0;
    // The folder levels made for entries no flush kept yet: the keeping flush reports them.
    std::vector<std::string> unkeptLevels;
};

struct TPending {
    std::mutex lock;  // guards entries, backupLevels and runs
    std::deque<TNativeUndoEntry> entries;
    // The folder levels made to hold backup copies of replaced files, deepest first: a
    // rollback takes them away again once the copies are back in place. They are the engine's
    // bookkeeping, never a reason to delete the undo logs beside them.
    std::vector<std::string> backupLevels;
    // The log sets this run flushed into, by upper-cased base.
    std::map<std::string, TRunLog> runs;
    // The log set entries are written into as they are recorded (the log base when the first
    // was), until a flush keeps them; empty: none yet.
    std::string writeBase;
};

TPending& Pending();

// The four lists of an opened log set (Apply Changes keeps them while it clears the cache).
struct TOpenLogs {
    std::string base;
    std::string texts[4];
    bool open = false;
};

TOpenLogs& OpenLogs();

// Read before every undo entry: the name's hash is worked out once.
bool LoggingOff();

// ---- helpers (NativeUndoHelpers.cpp) ----
std::string WithoutBackslash(std::string path);
// The parent of a path without its trailing backslash ("" above the top).
std::string ParentOf(const std::string& path);
std::filesystem::path HostOf(const std::string& win);
std::string ReadHostText(const std::string& win);
bool FileThere(const std::string& path);
bool FolderThere(const std::string& path);
bool ParseDword(const std::string& text, DWORD& value);
std::string HexOf(const std::string& bytes);
bool BytesOfHex(const std::string& hex, std::string& bytes);
// A value as it is stored: its type and raw bytes, read in the current registry view.
bool ReadRawValue(HKEY root, const std::string& key, const std::string& name, DWORD& type, std::string& bytes);
// The line of an INI file's section header; npos when the file has no such section.
size_t IniSectionLine(const std::vector<std::string>& lines, const std::string& section);
// The file a whole new text is written to before it is renamed over `host`.
std::filesystem::path TempBeside(const std::filesystem::path& host);
// Appends `text` to a host file and checks every step, the close included.
bool AppendHostText(const std::filesystem::path& host, const std::string& text, int& error);
// Writes a whole small file beside its place and moves it there; false leaves nothing.
bool WriteWholeFile(const std::filesystem::path& host, const std::string& text, int& error);
// Puts a log file back to the size it had (a file that was not there goes).
void CutBack(const std::filesystem::path& host, bool existed, uintmax_t size);

// ---- kept copies and the keeper (NativeUndoCopies.cpp) ----
// A kept copy of a replaced file: the file its entry names, the copy, when the copy was made
// (its entry's time), and whether it is the original of a shared file.
struct TUndoRun;
struct TKeptCopy {
    std::string file, slot;
    std::filesystem::file_time_type made;
    bool shared = false;
};
std::string BackupFolder();
std::string EntryText(const TNativeUndoEntry& entry);
bool ReadSlotEntry(const std::string& slot, TNativeUndoEntry& entry, std::vector<std::string>& items);
void RemoveSlot(const std::string& slot);
std::string FreeSlot(const std::string& folder);
std::string BackupReplacedFile(const std::string& file, DWORD& code,
                               const std::function<TNativeUndoEntry(const std::string&)>& entry,
                               TNativeUndoEntry& made_entry);
std::string KeeperFolder();
std::string KeptOriginal(const std::string& file, std::vector<std::string>* items = nullptr);
void RemoveEmptyKeeper();
std::vector<TKeptCopy> KeptCopies(const std::string& skip, bool keeper);
std::string FirstCopyAfter(const std::vector<TKeptCopy>& copies, const std::string& file, const std::string& ours,
                           std::filesystem::file_time_type after, bool sharedOnly);
std::string LaterCopy(TUndoRun& r, const std::string& file, const std::string& ours, bool sharedOnly);
void TakeAttributes(const std::string& slot, const std::string& attributes);

// ---- the log files (NativeUndoLogFiles.cpp) ----
// Appends the pending entries to the log set at `base`; `keep`: the run keeps every entry
// written so far (a run that ends takes away only those written after the last keeping flush).
// The log folder levels it made; throws when the set cannot be written (the entries stay pending).
// `own`: how many of the last entries the last recording call made (0: all of them); a drop of
// that call's entries takes only those away again.
std::vector<std::string> FlushEntries(const std::string& base, bool keep, size_t own = 0);
// The key of a log set among the run's (its base upper-cased: the engine spells a base one way
// for the whole run).
std::string RunKey(const std::string& base);
// Writes the entries just recorded into the log set before their change is made, with those of
// made files still pending before them; `own` as FlushEntries takes it.
void WriteThrough(size_t own = 0);
// The texts of a log file read whole; false when it is there but cannot be read to its end.
bool ReadWholeLog(const std::string& win, std::string& text);
std::string EntryTexts(const std::vector<TNativeUndoEntry>& entries, int kind);
bool FinishLogRewrite(const std::string& base);
void KeepLeftEntries(const std::string& base, const std::vector<TUndoLogEntry>& left);

// ---- the record of undone entries and the marks (NativeUndoDone.cpp) ----
uint64_t LogSetNumber(const std::string& base);
std::vector<bool> ReadUndone(const std::string& base, uint64_t number, const TUndoLogSet& set, size_t offset);
void KeepUndoneBelow(const std::string& base, uint64_t number, size_t lines);
void KeepUndoneOfLogs(const std::string& base);
std::string AppliedKey(const std::string& base, uint64_t number, size_t index, const TUndoLogEntry& e);
bool ApplyMarked(const std::string& key, DWORD& code, const std::function<bool()>& change);
std::vector<std::string> AppliedOf(const std::string& base, uint64_t number);
void ForgetMark(const std::string& key);
void KeepMarksBelow(const std::string& base, uint64_t number, size_t lines);

// Records entries as they complete; opened at the first.
class TUndoneRecord {
public:
    TUndoneRecord(std::string base, uint64_t number, size_t offset)
        : base_(std::move(base)), number_(number), offset_(offset) {}
    ~TUndoneRecord();
    TUndoneRecord(const TUndoneRecord&) = delete;
    TUndoneRecord& operator=(const TUndoneRecord&) = delete;

    // Entry `i` of the set read (its place in the whole set is offset + i) is done.
    // False when the line cannot be written. The lines held back go first, in the same write.
    bool Record(size_t i, const TUndoLogEntry& e);
    // The same for an entry whose undo, carried out once more, changes nothing (a file made
    // that is gone already): its line is held back until Flush (which the caller calls before
    // an entry of another kind starts), a later Record, enough lines, or the record's end. A
    // run killed before leaves these entries to the run that follows, which finds nothing left
    // to do for them.
    void RecordLater(size_t i, const TUndoLogEntry& e);
    // Writes the lines held back.
    bool Flush();

private:
    bool Open();
    bool Failed();
    bool Write(const std::string& text);
    std::string base_;
    uint64_t number_;
    size_t offset_;
    int fd_ = -1;
    bool failed_ = false;
    std::string held_;
};

// ---- the run of one entry (NativeUndoProcessor.cpp) ----
struct TUndoRun {
    TNativeThread& t;
    bool uninstall;
    TActionRun a;
    int64_t weight = 0;
    bool stop = false;
    // A step of the entry failed (passed over, or given up): the change is not undone.
    bool failed = false;
    // A failed step found no room to write (a full disk, a registry that cannot grow): the
    // entry may go through once later entries have freed some.
    bool roomLacking = false;
    // The entry was carried out by a run that was killed before it ended: only what that run
    // may have left unfinished after the change it recorded is done.
    bool resume = false;
    // The copies other products' undo still puts back (each with the file it replaced), read
    // on first need once per run: no other product's copy comes or goes while a run holds the
    // machine.
    std::optional<std::vector<TKeptCopy>>* otherCopies = nullptr;
    // Every kept copy, this product's and the keeper's among them, read on first need and again
    // after the run put one in the keeper: each file put back asks which copies were made after
    // its own, and reading them all for each file made an undo of n kept copies take n*n looks.
    // A copy the run has put back since is passed over where it is used (it is gone).
    std::optional<std::vector<TKeptCopy>>* allCopies = nullptr;

    static bool LacksRoom(DWORD code) {
        return code == ERROR_DISK_FULL || code == kErrorHandleDiskFull || code == ERROR_CANTWRITE;
    }

    TUndoRun(TNativeThread& thread, bool u) : t(thread), uninstall(u), a(thread, {}) {}

    // Records the entry as done (once): called by a step whose change must never be made
    // twice (a count lowered) as soon as it is made, by the processor after the others.
    std::function<void()> markDone;
    bool marked = false;
    void MarkDone() {
        if (marked || !markDone) return;
        marked = true;
        markDone();
    }

    // The entry's mark in the machine's database (empty: the entry keeps none), and whether a
    // change made it. A change that must never be made twice goes through Applied.
    std::string appliedKey;
    // Gives the key the first time a change asks for it (most entries make no such change).
    std::function<std::string()> appliedKeyOf;
    bool applied = false;
    bool Applied(DWORD& code, const std::function<bool()>& change);

    // The entry's progress step: an uninstall stops once asked to terminate.
    void Progress(const std::string& text);
    bool Step(const std::function<bool(DWORD&)>& attempt, const std::string& errorText, const std::string& success);
    // The deletion step of one file: done when it is gone, moved aside or scheduled.
    bool DeleteFileStep(const std::string& file);
};

// The copy another installed product's undo puts back in the place of `file` that was made
// after `after`; with no time, any such copy. Empty when there is none.
std::string OtherProductsCopy(TUndoRun& r, const std::string& file,
                              std::optional<std::filesystem::file_time_type> after);

// ---- the steps, one file per family ----
using TItems = std::vector<std::string>;
// Registry values and environment entries (NativeUndoRegistry.cpp).
bool KeyIsEmpty(HKEY root, const std::string& key);
void UndoRegistry(TUndoRun& r, const TItems& items, bool restore);
void UndoEnvironment(TUndoRun& r, const TItems& items);
// Registrations the system keeps (NativeUndoSystem.cpp).
void UnregisterFile(TUndoRun& r, const std::string& file, bool withProgress);
void UndoRegistration(TUndoRun& r, const TItems& items);
void UndoAssembly(TUndoRun& r, const TItems& items);
void UndoServiceEntry(TUndoRun& r, const TItems& items);
void UndoOdbcDriver(TUndoRun& r, const TItems& items);
void UndoOdbcDsn(TUndoRun& r, const TItems& items);
// Files and folders (NativeUndoFiles.cpp).
void UndoDeleteFile(TUndoRun& r, const TItems& items);
bool PutBack(TUndoRun& r, const std::string& file, const std::string& backup, const std::string& attributesText);
void UndoRestoreFile(TUndoRun& r, const TItems& items);
void UndoFolders(TUndoRun& r, const TItems& levels);
// Shared files (NativeUndoShared.cpp).
void UndoUnshare(TUndoRun& r, const std::string& file, bool selfRegistering);
void HandOver(TUndoRun& r, const std::string& file, const std::string& backup, const TItems& items);
// INI files (NativeUndoIni.cpp).
void UndoIni(TUndoRun& r, const TItems& items);
void UndoRestoreIni(TUndoRun& r, const TItems& items);
void UndoIniFile(TUndoRun& r, const std::string& file);
void UndoIniSection(TUndoRun& r, const std::string& file, const std::string& section, const std::string& ends);
// Moved files (NativeUndoMoves.cpp).
void UndoMove(TUndoRun& r, const std::string& moved, const std::string& origin);
void UndoPendingMove(TUndoRun& r, const std::string& staging, const std::string& target, const std::string& origin,
                     const std::string& keptCopy);

}  // namespace tarvex::undo
