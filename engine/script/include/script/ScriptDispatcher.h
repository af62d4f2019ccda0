// The script dispatcher: runs the loaded script statement by statement on the main thread.
//
// ExecuteScript runs the prologue (validation, internal and predefined variables, label
// table, single-instance marker, language, command-line variables), then the statement
// loop, which hands every statement to its handler through the chain of command names
// (CommandTable.h), and ends with ExitScript. Statement handlers see the run through
// TScriptRun: the current statement, its parameters, and the jumps they may make.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "rtl/strings.h"
#include "script/CompiledScript.h"

namespace tarvex {

using TStatementCallback = std::function<void(int32_t statementIndex)>;

// Exit code of a run that a runtime error ended.
inline constexpr int32_t kExitScriptRuntimeError = 11;
// Exit code of a script that failed validation.
inline constexpr int32_t kExitValidationFailed = 314;

// Engine globals of the dispatcher (main thread).
// Pairs of lines: label name upper-cased, statement index in decimal.
extern rtl::TStringList TLabelTable;
// Open loops, innermost last: "While" or "Repeat".
extern rtl::TStringList LoopStack;
// Window of the dialog being shown, 0 when none; owner of the dispatcher's message boxes.
extern uint32_t CurrentDialogWindow;
// The language whose translation lists are loaded ("ZILCH" before any).
extern std::string LastLoadedLanguage;
// Copies the prologue makes.
extern std::string ProductCodeCopy;
extern std::string InstalledRevisionCodeCopy;
extern int64_t InstalledTotal;
// Set while the prologue queues command-header properties.
extern bool HeaderLookupFlag;

class TScriptRun;
// A statement handler: runs the current statement of the run.
using TStatementHandler = void (*)(TScriptRun& run);

// What the acquisition of web media blocks takes besides the URL list: the archive path and
// key of the blocks, the proxy and whether an interrupted download resumes.
struct TWebBlockState {
    std::string archivePath, key;
    std::string proxyServer, proxyPort, proxyUser, proxyPassword;
    bool resume = true;  // an interrupted download resumes unless a retry dialog said otherwise
};

// The state of one script run. Statement handlers read their statement through it and
// steer the run with JumpTo and EndRun.
class TScriptRun {
public:
    TScriptRun(const rtl::TStringList& commands, const rtl::TStringList& identifiers,
               const rtl::TStringList& disabledFlags, const std::string& packagePath,
               const TStatementParamLists& paramLists, const rtl::TStringList& mediaFolders);

    int32_t Count() const { return commands_.Count(); }
    // The statement being run: its index (from 0), command name and identifier.
    int32_t Index() const { return counter_ - 1; }
    const std::string& Command() const { return CommandAt(Index()); }
    const std::string& Identifier() const { return IdentifierAt(Index()); }
    const std::string& IdentifierAt(int32_t index) const;
    // Parameter n (from 1) of the current statement, or of the statement at `index`, raw,
    // as GetStatementParam finds it (the statement's block is looked up once per run).
    std::string Param(int32_t n) const { return ParamAt(Index(), n); }
    std::string ParamAt(int32_t index, int32_t n) const;
    const std::string& CommandAt(int32_t index) const;
    // Disabled flag not "C".
    bool IsEnabled(int32_t index) const;
    const std::string& MediaFolder() const;
    const std::string& PackagePath() const { return packagePath_; }
    const TStatementParamLists& ParamLists() const { return paramLists_; }

    // Makes the statement at `index` the current one, as the statement loop does before it
    // calls the statement's handler (callers that run one handler by itself do the same).
    void BeginStatement(int32_t index) {
        counter_ = index + 1;
        next_ = index + 1;
        jumped_ = false;
    }
    // The statement with this index runs next (its disabled flag still counts).
    void JumpTo(int32_t index);
    // Leaves the statement loop for the normal end (Terminate Install and the like).
    void EndRun() { ended_ = true; }
    bool Ended() const { return ended_; }

    // Installer property lines (name line, value line); every line break in a line becomes
    // $NEWLINE$.
    void AppendInstallerPropertyLine(const std::string& text);
    rtl::TStringList& InstallerPropertyLines() { return installerPropertyLines_; }
    rtl::THashedStringList& WebBlockUrls() { return webBlockUrls_; }
    TWebBlockState& WebBlockState() { return webBlockState_; }
    rtl::TStringList& WizardPages() { return wizardPages_; }

    // Block and wizard state of the control-flow statements.
    // If blocks whose branch is running: the opener's statement index, innermost last.
    // A jump out of a loop body or back to its start drops the blocks opened inside it.
    std::vector<int32_t> openIfs;
    // The End at which the page walk left a Wizard Loop: it closes nothing when it runs.
    int32_t wizardEnd = -1;
    struct TWizardState {
        bool active = false;
        int32_t direction = 0;  // +1 forward, -1 back, 0 leave
    } wizard;
    // Statement index of the opener of every LoopStack entry, in the same order.
    std::vector<int32_t> loopOpeners;
    std::string shownKey, previousKey;  // pool keys of the dialog statements

private:
    friend class TDispatcher;
    const rtl::TStringList& commands_;
    const rtl::TStringList& identifiers_;
    const rtl::TStringList& disabledFlags_;
    std::string packagePath_;
    const TStatementParamLists& paramLists_;
    const rtl::TStringList& mediaFolders_;
    // Per statement: the parameter list holding its block, the block's line and the line
    // after its last parameter (the next identifier line or the list's end); list nullptr
    // with line -2 before the first lookup, -1 when no list holds the block.
    struct TParamBlock {
        const rtl::TStringList* list;
        int32_t line, end;
    };
    mutable std::vector<TParamBlock> blocks_;
    // The statement identifiers, searched for where a block ends.
    mutable rtl::THashedStringList blockStarts_;
    int32_t counter_ = 0;    // number of the current statement, from 1
    int32_t next_ = 0;       // index of the statement the advance starts from
    bool jumped_ = false;
    bool ended_ = false;
    rtl::TStringList installerPropertyLines_;
    rtl::THashedStringList webBlockUrls_;
    TWebBlockState webBlockState_;
    rtl::TStringList wizardPages_;
};

// The run in progress (main thread), nullptr outside ExecuteScript.
TScriptRun* CurrentScriptRun();

void ExecuteScript(const rtl::TStringList& commands, const rtl::TStringList& identifiers,
                   const rtl::TStringList& disabledFlags, const std::string& packagePath,
                   const TStatementCallback& callback, const TStatementParamLists& paramLists,
                   const rtl::TStringList& mediaFolders);
// Ends a script run: single-instance marker, text file, tray icon, dialog pool, run lists.
void ExitScript();
// The executable's drive is not fixed and its folder is gone.
bool IsSetupMediaEjected();
// Processes pending window messages when 315 ms or more have passed since the last time.
void PumpMessagesIfDue();

}  // namespace tarvex
