// The frame every native action shares: its fields, the step with retry, the error and
// overwrite policies and the view switches. Native thread only.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "install/NativeEngine.h"

namespace tarvex {

// The system's message for an error code.
std::string SystemErrorText(DWORD code);

// True for a folder with no entries, and for one that cannot be listed (nothing of it to keep).
bool FolderIsEmpty(const std::string& folder);

// Pins (or unpins) one pin entry's file through the shell: on the taskbar when the flags
// hold "7", on the Start menu when they hold "X"; the entry's remainder is the alternate
// program. Each verb looked at is a progress step; pending messages are processed. The
// result is not looked at.
void PinShortcutEntry(const std::string& file, const std::string& rest, const std::string& flags, bool pin);
// Writes the shortcut identity list's pairs into their shortcuts.
void ApplyShortcutIdentities();

// The pauses between the tries of a step under the RETRY policy: 100 ms, doubling up to 1 s
// between tries, for at most 30 s in all.
class TRetryPauses {
public:
    // Waits the next pause; false once the 30 s are used up.
    bool Pause();

private:
    uint32_t waited_ = 0;
    uint32_t next_ = 100;
};

struct TActionRun {
    TActionRun(TNativeThread& thread, std::vector<std::string> fields) : t(thread), f(std::move(fields)) {}

    TNativeThread& t;
    std::vector<std::string> f;  // the action's fields, padded with empty texts
    bool abort = false;

    const std::string& Field(size_t n) const;  // n from 1

    // Step with retry: attempt until it succeeds, the policy gives up or aborts. On success
    // the success line is logged; on failure an undo entry recorded for the step is dropped.
    // Returns whether the attempt succeeded; `abort` tells whether the action must end.
    bool Step(const std::function<bool(DWORD& code)>& attempt, const std::string& errorText,
              const std::string& successLine, bool recorded);

    // Before the next try of a failed step the error policy asked to retry: under the RETRY
    // policy a pause; once its time is up the step fails as under ABORT (the run is cancelled,
    // `abort` set) and false is returned. A retry answered at the prompt goes on at once.
    bool BeforeRetry(TRetryPauses& pauses, const std::string& errorText);

    // Error policy: returns the abort flag; retry tells whether to try again.
    bool ProcessError(const std::string& text, bool& retry, DWORD code);
    // Overwrite policy: overwrite tells whether the target may be replaced; returns cancel.
    bool ProcessOverwrite(const std::string& source, const std::string& target, bool& overwrite);

    // A nested action on the same thread (its failure ends the calling action).
    bool Nested(const std::string& action, const std::vector<std::string>& fields);
};

// A prompt's text as one line: each run of line breaks one blank.
std::string PromptTextAsOneLine(const std::string& text);
// An error that ends a run as one line: the error's text (line breaks as blanks, host paths
// as the host names them) and its code.
std::string ErrorCause(const std::string& text, DWORD code);

// The list removal of "Edit INI File" operation 4: every item of the comma list equal to the
// value (ignoring case and blanks around it); false when no item is.
bool RemoveIniListItem(const std::string& current, const std::string& value, std::string& newValue);
// Reads an INI entry as the actions do (no default, a buffer of 266240 bytes).
std::string ReadIniEntryText(const std::string& file, const std::string& section, const std::string& key);
// What an INI file's failed step says beyond the system's error text: that a folder is in
// the file's place ("" otherwise).
std::string IniFileNote(const std::string& file);
// The line of an INI entry as it stands in its file, blanks and letter case as written;
// empty when the file, section or key is not there.
std::string IniEntryLine(const std::string& file, const std::string& section, const std::string& key);
// After an undo wrote an entry's value back: when that value is the one of `foundLine` (the
// line the install found), the line comes back as it was written, byte for byte. A file
// that cannot be read or written keeps the value as the writer wrote it.
void RestoreFoundIniLine(const std::string& file, const std::string& section, const std::string& key,
                         const std::string& foundLine);
// How an INI file ends its lines, as one word: "CRLF" or "LF", followed by "0" when its last
// line has no end; empty when the file is not there, mixes the two, or cannot be read.
std::string IniLineEnds(const std::string& file);
// After an undo wrote an INI file (the writer ends every line with CR LF): the file gets back
// the line ends `ends` (IniLineEnds) it had when the install found it.
void KeepIniLineEnds(const std::string& file, const std::string& ends);

// The undo processor ("UNINSTALL" and "ROLLBACK"): 1 when every entry was processed, 0
// when the run stopped early; throws when a log file is shorter than the elements file.
int32_t ProcessNativeLogs(TNativeThread& thread, bool uninstall);
// Where a write added its text to an environment value: anywhere (logs of older runs), at its
// start, at its end.
enum class TEnvironmentPlace { Anywhere, Start, End };
// Removes a recorded text from an environment value: the text added at the value's start (or
// end) that still stands there goes from there, separator or not; elsewhere the first (for the
// end, the last) place it stands as whole entries. False (value unchanged) when it stands
// nowhere so.
bool RemoveEnvironmentEntry(const std::string& current, const std::string& recorded, std::string& result,
                            TEnvironmentPlace place = TEnvironmentPlace::Anywhere);

// The file table block of the action's header (field 1); false when it is missing or
// malformed: the failure has gone through the error policy (`abort` tells whether it ends
// the run) and the action installs nothing.
bool ReadActionFileBlock(TActionRun& a, std::vector<TFileTablePair>& pairs);
// The payload file step of one file into `folder` (trailing backslash), without the
// plain-copy fallback; false ends the action. `copied`: the file was put in place as `target`.
bool PayloadCopy(TActionRun& a, const std::string& source, const std::string& folder, bool recordCreate, bool& copied,
                 std::string& target);

// Services and ODBC.
std::string FormatServiceDependencies(const std::string& text);
void ParseDriverAttributes(const std::string& text, std::vector<std::string>& names,
                           std::vector<std::string>& values);
// SQLConfigDataSource of "odbccp32.dll", bound for the call; false when it is missing.
bool ConfigureODBCDataSource(HWND owner, WORD request, const std::string& driver, const std::string& attributes);
// The undo of "Create Service" and "Create ODBC DSN". UndoService: true when the service is
// gone (deleted now, or gone already: an undo run again after a kill, a service removed by
// hand), false when it stays.
bool UndoService(TActionRun& a, const std::string& name);
bool RemoveOdbcDataSource(const std::string& name, const std::string& driver, bool system);
bool InstallServiceAction(TActionRun& a);
bool ControlServiceAction(TActionRun& a);
bool InstallOdbcDriverAction(TActionRun& a);
bool CreateOdbcDsnAction(TActionRun& a);

// The action bodies, by group.
bool WriteRegistryAction(TActionRun& a);
bool SetEnvironmentAction(TActionRun& a);
bool EditIniFileAction(TActionRun& a);
bool CreateFileTypeAction(TActionRun& a);
bool CreateShortcutAction(TActionRun& a);
bool CreateFolderAction(TActionRun& a);
bool DeleteFilesAction(TActionRun& a);
bool CopyMoveLocalFilesAction(TActionRun& a);
bool InstallFilesAction(TActionRun& a);
bool InstallAssemblyAction(TActionRun& a);

// Registry view for TargetPlatform, reset however the scope ends.
class TRegistryViewScope {
public:
    explicit TRegistryViewScope(bool on);
    ~TRegistryViewScope();
    TRegistryViewScope(const TRegistryViewScope&) = delete;
    TRegistryViewScope& operator=(const TRegistryViewScope&) = delete;

private:
    bool on_;
};

// File-system redirection off (with force), back on however the scope ends.
class TRedirectionScope {
public:
    explicit TRedirectionScope(bool on);
    ~TRedirectionScope();
    TRedirectionScope(const TRedirectionScope&) = delete;
    TRedirectionScope& operator=(const TRedirectionScope&) = delete;

private:
    bool on_;
};

}  // namespace tarvex
