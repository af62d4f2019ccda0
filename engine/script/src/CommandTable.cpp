// The chain of command names. One row per command: add a handler by filling its row
// (or adding one); rows without a handler do nothing when their statement runs.
// The first row whose name matches wins, so a name listed twice runs its first row.
#include "script/CommandTable.h"

#include <string>
#include <unordered_map>

#include "script/ControlFlow.h"
#include "statements/AccountStatements.h"
#include "statements/DotNetStatements.h"
#include "statements/FileStatements.h"
#include "statements/MessageStatements.h"
#include "statements/ProcessStatements.h"
#include "statements/IisStatements.h"
#include "statements/ProgramStatements.h"
#include "statements/QueryStatements.h"
#include "statements/ServiceStatements.h"
#include "statements/TaskStatements.h"
#include "statements/XmlStatements.h"

namespace tarvex {

namespace {

// nullptr is not final: FindCommandHandler gives an empty row the handler a statement group lists
// under the same name, while a handler written here wins over the groups. A group's row for a name
// that is not in this chain is ignored, so a new command needs a row here even when its handler
// lives in a group. Names are matched exactly, with case and spaces.
const TCommandEntry kCommandChain[] = {
    {"Web Media Block", nullptr},
    {"GoTo Label", HandleGoToLabel},
    {"Create Group", nullptr},
    {"Create User", nullptr},
    {"Delete User", nullptr},
    {"Delete Group", nullptr},
    {"Create Media Center", nullptr},
    {"Delete Media Center", nullptr},
    {"Create Games Explorer", nullptr},
    {"Delete Games Explorer", nullptr},
    {"Create Share", nullptr},
    {"Set Access Control", nullptr},
    {"Delete Share", nullptr},
    {"Check Process", nullptr},
    {"System Restore", nullptr},
    {"Terminate Process", nullptr},
    {"Check Service", nullptr},
    {"Delete Registry", nullptr},
    {"Is MSI Setup Installed", nullptr},
    {"Write Registry", nullptr},
    {"Create File Type", nullptr},
    {"Advertised File Type", nullptr},
    {"Terminate Program", nullptr},
    {"Create Folder", nullptr},
    {"Create Shortcut", nullptr},
    {"Advertised Shortcut", nullptr},
    {"Copy/Move Local Files", nullptr},
    {"Delete Files", nullptr},
    {"Edit INI File", nullptr},
    {"Edit XML File", nullptr},
    {"Set Environment", nullptr},
    {"Delete Scheduled Task", nullptr},
    {"Schedule Task", nullptr},
    {"Install Files", nullptr},
    {"Install Assembly", nullptr},
    {"Control Service", nullptr},
    {"Create ODBC DSN", nullptr},
    {"Install ODBC Driver", nullptr},
    {"Install Service", nullptr},
    {"Generate Native Images", nullptr},
    {"Run .NET Installer Class", nullptr},
    {"Register Assembly", nullptr},
    {"Set 64 Bit Mode", nullptr},
    {"Transform Instance", nullptr},
    {"Save Feature Selections", nullptr},
    {"Load Feature Selections", nullptr},
    {"Apply Changes", nullptr},
    {"Apply Patch", nullptr},
    {"Comment", nullptr},
    {"Ignore", nullptr},
    {"Get Environment", nullptr},
    {"Get IIS Site List", nullptr},
    {"Get IIS Site Index", nullptr},
    {"Get File Version", nullptr},
    {"Get IIS Property", nullptr},
    {"Set IIS Property", nullptr},
    {"Get Temporary File", nullptr},
    {"Set Variable", nullptr},
    {"Localization Variable", nullptr},
    {"Does File/Folder Exist", nullptr},
    {"Run Program As", nullptr},
    {"Extract 7Zip Archive", nullptr},
    {"Run Light Mode Setup", nullptr},
    {"Run Program", nullptr},
    {"Convert Path", nullptr},
    {"Convert Case", nullptr},
    {"Replace String", nullptr},
    {"Check Disk Space", nullptr},
    {"Delete Files Recursive", nullptr},
    {"Find All Files", nullptr},
    {"Extract Path", nullptr},
    {"Get INI File Settings", nullptr},
    {"Get XML File Settings", nullptr},
    {"Create IIS Site", nullptr},
    {"Create Virtual Folder", nullptr},
    {"Delete IIS Site", nullptr},
    {"Delete Virtual Folder", nullptr},
    {"Control IIS Site", nullptr},
    {"Read Registry", nullptr},
    {"Check Registry", nullptr},
    {"Get OS or SP Level", nullptr},
    {"Get System Settings", nullptr},
    {"Check File Version", nullptr},
    {"Parse String", nullptr},
    {"Read from Text File", nullptr},
    {"Write to Text File", nullptr},
    {"Mathematics", nullptr},
    {"Get Folder Location", nullptr},
    // Reached by running the statements of a branch: the branch is complete.
    {"End", HandleEnd},
    {"Else", HandleBranchEnd},
    {"Else If", HandleBranchEnd},
    {"Get Component Space", nullptr},
    {"Get Component State", nullptr},
    {"IIS Anonymous User", nullptr},
    {"Set Component State", nullptr},
    {"Set Component Space", nullptr},
    {"Set Component Choice", nullptr},
    {"Set Component Visibility", nullptr},
    {"Delete Component", nullptr},
    {"Define Component", nullptr},
    {"If", HandleIf},
    {"While", HandleWhile},
    {"Until", HandleUntil},
    {"Wend", HandleWend},
    {"Repeat", HandleRepeat},
    {"Break", HandleBreak},
    {"Continue", HandleContinue},
    {"Wizard Loop", HandleWizardLoop},
    {"Evaluate Expression", nullptr},
    {"Register Library", nullptr},
    {"System Tray", nullptr},
    {"MessageBox", nullptr},
    {"MessageBalloon", nullptr},
    {"Terminate Install", HandleTerminateInstall},
    {"Remove Assemblies", nullptr},
    {"Terminate with Exit Code", HandleTerminateWithExitCode},
    {"Reboot Computer", nullptr},
    {"Reboot and Resume", nullptr},
    {"Reboot and Login", nullptr},
    {"Display Dialog", HandleDisplayDialog},
    {"Hide Dialog", HandleHideDialog},
};

}  // namespace

// The span views a constant array that lives for the whole run, so callers may keep it. Rows come
// as written above, with nullptr even where a group supplies the handler; ask FindCommandHandler
// for the one to run.
std::span<const TCommandEntry> CommandChain() { return kCommandChain; }

// Gives functions, not rows: each is called to get its group's rows, as FindCommandHandler does
// when it builds its index. The order decides between groups: if two list a handler for the same
// empty row, the earlier group fills it and the later one finds it taken.
std::span<const TStatementGroup> StatementGroups() {
    // Static because the returned span only views the array; a local one would be gone on return.
    static constexpr TStatementGroup groups[] = {TextStatementRows, NativeStatementRows, FeatureStatementRows,
                                                  ApplyStatementRows, WebMediaStatementRows, XmlStatementRows,
                                                  AccountStatementRows, ServiceStatementRows, TaskStatementRows,
                                                  ProcessStatementRows, QueryStatementRows, FileStatementRows,
                                                  ProgramStatementRows, MessageStatementRows, IisStatementRows,
                                                  DotNetStatementRows};
    return groups;
}

// Tells whether a name belongs to the script language, with or without a handler: a nullptr row
// answers true. The test is exact, so "If" is a command and "if" is not.
bool IsScriptCommand(std::string_view command) {
    // "Label" has no row in the chain, so it is accepted here by name; FindCommandHandler answers
    // nullptr for it.
    if (command == "Label") return true;
    for (const TCommandEntry& e : kCommandChain)
        if (command == e.name) return true;
    return false;
}

// Returns nullptr in two cases: the name is not in the chain, or neither its row nor a group gives
// it a handler. The first call builds the index, and C++ makes other threads wait for it;
// afterwards it is only read, so calls need no lock.
TStatementHandler FindCommandHandler(std::string_view command) {
    // Built once: the first row of each name, as the chain's order gives it; a row the
    // chain leaves empty takes the handler of the statement group that runs it.
    static const std::unordered_map<std::string_view, TStatementHandler> index = [] {
        std::unordered_map<std::string_view, TStatementHandler> m;
        // emplace leaves a name that is already there alone, which keeps the first row even when
        // its handler is nullptr. The keys view the names in the chain, which last as long as the
        // index.
        for (const auto& e : kCommandChain) m.emplace(e.name, e.handler);
        for (const auto group : StatementGroups())
            for (const auto& row : group()) {
                const auto it = m.find(row.name);
                // Fills only what is still empty. "If" keeps HandleIf whatever a group lists; "Run
                // Program" starts as nullptr and takes the first handler found for it in group
                // order.
                if (it != m.end() && !it->second) it->second = row.handler;
            }
        return m;
    }();
    const auto it = index.find(command);
    return it == index.end() ? nullptr : it->second;
}

}  // namespace tarvex
