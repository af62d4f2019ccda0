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

// Pins and unpins through the shell, and a shortcut's application identity.
bool PinShellItem(const std::string& file, const std::string& rest, bool startMenu, bool pin, bool taskbar);
bool SetShortcutAppUserModelID(const std::string& shortcut, const std::string& identity);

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

    // Error policy: returns the abort flag; retry tells whether to try again.
    bool ProcessError(const std::string& text, bool& retry, DWORD code);
    // Overwrite policy: overwrite tells whether the target may be replaced; returns cancel.
    bool ProcessOverwrite(const std::string& source, const std::string& target, bool& overwrite);

    // A nested action on the same thread (its failure ends the calling action).
    bool Nested(const std::string& action, const std::vector<std::string>& fields);
};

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
