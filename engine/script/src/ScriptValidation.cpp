// Script validation and the command-header lookup.
#include "script/ScriptValidation.h"

#include <string_view>
#include <utility>
#include <vector>

#include "rtl/exceptions.h"
#include "script/ExpressionEvaluator.h"
#include "script/ScriptDispatcher.h"
#include "script/ScriptValues.h"
#include "script/VariableManager.h"

namespace tarvex {

// The label table and the header lookup flag are the dispatcher's; they live here because
// validation fills the one and the header lookup reads the other.
rtl::TStringList TLabelTable;
// While false, a header missing from the table makes GetCommandHeader throw; when true, the lookup
// returns an empty string instead.
bool HeaderLookupFlag = false;

// Holds one entry per statement checked, at the statement's own index: "SKIP" by default, "FALSE"
// for the commands marked as actions. Validation clears and refills it, and it keeps its content
// between calls.
rtl::TStringList& ActionStatementStates() {
    static rtl::TStringList states;
    return states;
}

namespace {

constexpr std::string_view kOrigin = "Compilation";
// Sits between the name and the persist flag in parameter 1 of Set Variable, as in
// "count$QELT$QELT$TRUE".
constexpr std::string_view kPersistMarker = "$QELT$QELT$";

// What step 8 checks of one command. Parameters are numbered from 1; 0 means none.
struct TCheck {
    const char* command;
    int32_t required;          // "Variable required" when this parameter is empty
    int32_t defines[2];        // defined empty, upper-cased, when not empty
    bool marksAction;          // "FALSE" in ActionStatementStates
    int32_t mustExist;         // "Variable not defined: " when no variable has this name
};

// Commands whose checks fit the common pattern. CheckStatement returns as soon as a row has been
// handled, so a command listed here never reaches the special branches further down; a row added
// for one of those would switch its own checks off.
constexpr TCheck kChecks[] = {
    {"Get Folder Location", 1, {1, 0}, false, 0},
    {"Get INI File Settings", 1, {1, 0}, false, 0},
    {"Get XML File Settings", 1, {1, 0}, false, 0},
    {"Check File Version", 1, {1, 0}, false, 0},
    {"Get System Settings", 1, {1, 0}, false, 0},
    {"Get OS or SP Level", 1, {1, 0}, false, 0},
    {"Read Registry", 1, {1, 0}, false, 0},
    {"Check Registry", 1, {1, 0}, false, 0},
    {"Does File/Folder Exist", 1, {1, 0}, false, 0},
    {"Localization Variable", 1, {1, 0}, false, 0},
    {"Get Temporary File", 1, {1, 0}, false, 0},
    // Parameter 1 is the site-or-folder flag; the value goes to the variable of parameter 6.
    {"Get IIS Property", 1, {6, 0}, false, 0},
    {"Get IIS Site List", 1, {1, 0}, false, 0},
    {"Check Disk Space", 1, {1, 0}, false, 0},
    {"IIS Anonymous User", 1, {1, 0}, false, 0},
    {"Is MSI Setup Installed", 2, {2, 0}, false, 0},
    {"Get File Version", 2, {2, 0}, false, 0},
    {"Get Environment", 2, {2, 0}, false, 0},
    {"Get IIS Site Index", 2, {2, 0}, false, 0},
    {"Check Process", 2, {2, 0}, false, 0},
    {"Get Component State", 2, {2, 0}, false, 0},
    {"Get Component Space", 2, {2, 0}, false, 0},
    {"Check Service", 3, {3, 0}, false, 0},
    {"Find All Files", 4, {4, 0}, false, 0},
    {"Read from Text File", 2, {2, 3}, false, 0},
    {"Extract 7Zip Archive", 0, {3, 0}, false, 0},
    {"Register Library", 0, {3, 0}, false, 0},
    {"Run Light Mode Setup", 0, {2, 0}, false, 0},
    {"Terminate Process", 0, {2, 0}, false, 0},
    {"Apply Changes", 0, {2, 0}, false, 0},
    // Parameter 4 is the wait flag; the exit code goes to the variable of parameter 5.
    {"Run Program", 0, {5, 0}, false, 0},
    {"Apply Patch", 0, {1, 0}, false, 0},
    {"Run Program As", 0, {8, 0}, false, 0},
    {"MessageBox", 0, {5, 0}, false, 0},
    {"Convert Path", 0, {0, 0}, false, 1},
    {"Convert Case", 0, {0, 0}, false, 1},
    {"Extract Path", 0, {0, 0}, false, 1},
    {"Replace String", 0, {0, 0}, false, 1},
    {"Copy/Move Local Files", 0, {0, 0}, true, 0},
    {"Create Folder", 0, {0, 0}, true, 0},
    {"Create Shortcut", 0, {0, 0}, true, 0},
    {"Advertised Shortcut", 0, {0, 0}, true, 0},
    {"Edit INI File", 0, {0, 0}, true, 0},
    {"Install Assembly", 0, {0, 0}, true, 0},
    {"Set Environment", 0, {0, 0}, true, 0},
    {"Install Service", 0, {0, 0}, true, 0},
    {"Install ODBC Driver", 0, {0, 0}, true, 0},
    {"Create ODBC DSN", 0, {0, 0}, true, 0},
    {"Control Service", 0, {0, 0}, true, 0},
    {"Write Registry", 0, {0, 0}, true, 0},
    {"Create File Type", 0, {0, 0}, true, 0},
    {"Advertised File Type", 0, {0, 0}, true, 0},
    {"Delete Files", 0, {0, 0}, true, 0},
    {"Install Files", 0, {0, 0}, true, 0},
};

// The match is exact, case included. Null means that the table has no row, not that the command is
// unknown.
const TCheck* FindCheck(std::string_view command) {
    for (const TCheck& c : kChecks)
        if (command == c.command) return &c;
    return nullptr;
}

// The variables the checks may take as defined before any statement defines them.
constexpr const char* kFalseFirst[] = {"QELT_TIMEOUT", "GPOPATH", "SETUPPATH", "NATIVE_ENGINE"};
constexpr const char* kEmptyLater[] = {
    "QELT_COMPRESSCACHE", "QELT_DISABLEROLLBACK", "QELT_DISABLEVISTARESTARTMANAGER", "IISHOST", "OVERRIDECACHE",
    "QELTLOGO", "TIME", "DATE", "NEWINSTANCE", "SELECTED", "WINDOWHANDLE", "EXEDIR", "EXEFILE", "UNINSTALLLINK",
    "ENGINECACHE", "COPYWEBLOCK", "ABORT", "SILENT", "LOGGED", "CMDLINE", "REBOOTNOW", "SFXPATH", "SFXFILE",
    "LASTERROR", "PROGRESSMODE", "CUSTOM_TASKBAR_PROGRESS_ENABLED", "CUSTOM_TASKBAR_PROGRESS_PERCENT",
    "CUSTOM_TASKBAR_PROGRESS_MAX", "PROGRESSTEXT", "PROGRESS", "LICENSE", "USERNAME", "USERCOMPANY",
    "REBOOTCOMPUTER", "RUNAPP", "WIZARD", "VERSION", "TARGETDIR", "STARTMENU", "ADVERTISE", "ALLUSERS", "COMPLETE",
    "MINIMUM", "PERSONALIZED", "GLASS", "MODIFY", "REPAIR", "REMOVE", "DATADIR", "PRODUCTCODE", "REVISIONCODE",
    "ROOTDIR", "MAINTENANCE", "NEWLINE", "NEEDSUPGRADE", "RECOMMENDEDUPGRADE", "TITLE", "COMPANY", "TEMPDIR",
    "SUPPORTDIR", "MSIFILE", "LANGUAGE", "ABORTONERROR", "ABORTEDONERROR", "SAVEDATA"};

// The variables defined by validation all pass through here, so they carry the same origin. At
// this stage only the existence of a name matters to most checks, so the value defaults to empty.
void DefineCompiled(const std::string& name, const std::string& value = {}) { DefineVar(name, value, kOrigin); }

// Has to run after the variable store is cleared and before the statements are checked; otherwise
// a condition on a name such as SILENT would fail as undefined in a script that never sets it.
void DefineStartingVariables() {
    for (const char* name : kFalseFirst) DefineCompiled(name, "FALSE");
    DefineCompiled("NATIVE_OLDLOG");
    DefineCompiled("NATIVE_LOGGING");
    DefineCompiled("NATIVE_ROLLBACK", "TRUE");
    DefineCompiled("NATIVE_ERROR", "PROMPT");
    DefineCompiled("NATIVE_OVERWRITE", "PROMPT");
    DefineCompiled("NATIVE_OVERWRITE_OLDER", "FALSE");
    DefineCompiled("NATIVE_PROGRESS", "0");
    DefineCompiled("DELAYUNTIL_APPLYCHANGES", "FALSE");
    for (const char* name : kEmptyLater) DefineCompiled(name);
}

// The file-name part of a text (after its last backslash or colon) holds no character that
// a file name cannot hold.
bool IsLegalFileName(std::string_view text) {
    // Only a backslash or colon ends the folder part: "C:\media\web1.cab" is judged by "web1.cab"
    // and passes, while "media/web1.cab" is taken whole and fails on the slash. An empty name
    // passes.
    const size_t cut = text.find_last_of("\\:");
    const std::string_view name = cut == std::string_view::npos ? text : text.substr(cut + 1);
    return name.find_first_of("\\/:*?\"<>|") == std::string_view::npos;
}

// Why a validation failed, and where.
struct TFailure {
    // Index of the failing statement from 0, or kBlockCountMismatch when the fault belongs to no
    // single statement.
    int32_t position;
    std::string reason;
    int32_t open = -1;  // a block count mismatch: the opener left without its closer
};

// One validation run over a script held as parallel lists: index i gives the command, the
// identifier that leads to its parameters, and the disabled flag. Run first walks the block
// structure, which also gathers the counts and open blocks that BlockCounts needs, then collects
// labels and persisted variables, and only then checks the statements one by one. The members are
// not reset between runs, so an object serves a single Run; labels, variables and action states go
// to shared storage and outlive it.
class TValidation {
public:
    TValidation(const rtl::TStringList& commands, const rtl::TStringList& identifiers,
                const rtl::TStringList* disabled, const TStatementParamLists& params)
        : commands_(commands), identifiers_(identifiers), disabled_(disabled), params_(params) {}

    // -1 or the failing position; reason_ tells why, `open` which block stayed open.
    int32_t Run(std::string& reason, int32_t& open);

private:
    int32_t Count() const { return commands_.Count(); }
    // Only the exact flag "C" disables a statement. Without a flag list, or past its end, a
    // statement counts as enabled.
    bool Enabled(int32_t i) const { return !disabled_ || i >= disabled_->Count() || (*disabled_)[i] != "C"; }
    std::string Param(int32_t i, int32_t n) const {
        // A statement without an identifier reads as having empty parameters, so a required one is
        // reported as missing instead of the list being read past its end.
        if (i >= identifiers_.Count()) return {};
        return GetStatementParam(params_, identifiers_[i], n);
    }
    // Names are stored in upper case. An empty parameter defines nothing, which is what makes the
    // output variables of many commands optional.
    void Define(int32_t i, int32_t n) const {
        const std::string name = Param(i, n);
        if (!name.empty()) DefineCompiled(rtl::AnsiUpperCase(name));
    }

    bool BlockStructure(TFailure& failure) const;
    bool BlockCounts(TFailure& failure) const;
    bool Labels(TFailure& failure) const;
    void PersistedVariables() const;
    bool StatementChecks(TFailure& failure) const;
    bool CheckStatement(int32_t i, std::string& reason) const;
    bool WizardLoopContent(TFailure& failure) const;

    // References, not copies: the caller's lists must live as long as this object.
    const rtl::TStringList& commands_;
    const rtl::TStringList& identifiers_;
    const rtl::TStringList* disabled_;
    const TStatementParamLists& params_;
    // Counts of the block statements seen by the structure walk.
    mutable int32_t ifs_ = 0, ends_ = 0, whiles_ = 0, wends_ = 0, repeats_ = 0, untils_ = 0;
    // The openers not closed yet, innermost last: If and Wizard Loop, While, Repeat.
    mutable std::vector<int32_t> openIfs_, openWhiles_, openRepeats_;
};

// Checks nesting by comparing levels. Each opener saves how many blocks of the two other kinds are
// open, and its closer must find the same numbers. For If, While, End: the If saves (0, 0), the
// While raises whileLevel to 1, and End compares (0, 0) with (1, 0) and fails. With a Wend before
// the End, whileLevel is back at 0 and the End is accepted. Blocks still open at the end are left
// to BlockCounts.
bool TValidation::BlockStructure(TFailure& failure) const {
    int32_t depth = 0, ifLevel = 0, whileLevel = 0, repeatLevel = 0;
    bool wizardLoop = false;
    // The levels of the two other kinds at each opening, innermost last.
    std::vector<std::pair<int32_t, int32_t>> ifStack, whileStack, repeatStack;
    // A closer whose opening levels are not the current ones (or without opener) fails.
    const auto close = [](std::vector<std::pair<int32_t, int32_t>>& stack, int32_t a, int32_t b) {
        if (stack.empty() || stack.back() != std::make_pair(a, b)) return false;
        stack.pop_back();
        return true;
    };
    for (int32_t i = 0; i < Count(); ++i) {
        // Disabled statements take no part in nesting, so a disabled opener needs its closer
        // disabled as well.
        if (!Enabled(i)) continue;
        const std::string& command = commands_[i];
        const auto fail = [&](std::string reason) {
            failure = {i, std::move(reason)};
            return false;
        };
        const auto opened = [i](std::vector<int32_t>& open) { open.push_back(i); };
        const auto closed = [](std::vector<int32_t>& open) {
            // A closer without an opener gets here before the level check can reject it, and
            // pop_back on an empty vector is undefined.
            if (!open.empty()) open.pop_back();
        };
        if (command == "If") {
            opened(openIfs_);
            ++ifs_;
            ++depth;
            wizardLoop = false;
            ++ifLevel;
            ifStack.emplace_back(whileLevel, repeatLevel);
        } else if (command == "Wizard Loop") {
            // Wizard Loop ends with End just as If does, so both share ifs_ and openIfs_. It
            // raises no level and pushes nothing on ifStack, because it has no saved levels to
            // compare.
            opened(openIfs_);
            ++ifs_;
            ++depth;
            wizardLoop = true;
        } else if (command == "End") {
            closed(openIfs_);
            ++ends_;
            --depth;
            if (!wizardLoop) {
                --ifLevel;
                if (!close(ifStack, whileLevel, repeatLevel)) return fail("IF conditional closed outside of LOOP scope");
            }
        } else if (command == "While") {
            opened(openWhiles_);
            ++whiles_;
            ++depth;
            ++whileLevel;
            whileStack.emplace_back(ifLevel, repeatLevel);
        } else if (command == "Wend") {
            closed(openWhiles_);
            ++wends_;
            --depth;
            --whileLevel;
            if (!close(whileStack, ifLevel, repeatLevel))
                return fail("WHILE loop closed outside of CONDITIONAL or REPEAT loop scope");
        } else if (command == "Repeat") {
            opened(openRepeats_);
            ++repeats_;
            ++depth;
            ++repeatLevel;
            repeatStack.emplace_back(ifLevel, whileLevel);
        } else if (command == "Until") {
            closed(openRepeats_);
            ++untils_;
            --depth;
            --repeatLevel;
            if (!close(repeatStack, ifLevel, whileLevel))
                return fail("REPEAT loop closed outside of CONDITIONAL or WHILE loop scope");
        } else if (command == "Break" || command == "Continue") {
            // The counts so far tell whether a loop is open: equal openers and closers for both
            // Repeat and While mean none is. An If around the Break does not matter, and a Wizard
            // Loop does not count as a loop.
            if (repeats_ == untils_ && whiles_ == wends_) return fail(command + " not allowed outside of LOOP scope");
        } else if (command == "Label") {
            // depth counts blocks of all kinds, Wizard Loop included, so a label is accepted only
            // at the top level of the script.
            if (depth != 0) return fail("LABEL statements cannot be nested inside loops/conditionals");
        }
    }
    return true;
}

// Relies on the totals and open lists left by BlockStructure and must run after it. The pairs are
// tested in the order END, WEND, UNTIL, and only the first mismatch is reported.
bool TValidation::BlockCounts(TFailure& failure) const {
    const struct {
        int32_t openers, closers;
        const char* name;
        const std::vector<int32_t>& open;
    } pairs[] = {{ifs_, ends_, "END", openIfs_}, {whiles_, wends_, "WEND", openWhiles_},
                 {repeats_, untils_, "UNTIL", openRepeats_}};
    for (const auto& p : pairs) {
        if (p.openers == p.closers) continue;
        // Assigning the whole struct also sets open back to -1, so the opener has to be filled in
        // afterwards.
        failure = {kBlockCountMismatch,
                   std::string(p.closers < p.openers ? "Insufficient " : "Too many ") + p.name + " statements"};
        // The innermost block left open is the one the closer is missing from.
        if (p.closers < p.openers && !p.open.empty()) {
            // With If at 2 and 5 and a single End at 7, the End takes 5 off the list and 2
            // remains, giving "Insufficient END statements: the If of statement 2 is not closed".
            failure.open = p.open.back();
            failure.reason += ": the " + commands_[failure.open] + " of statement " + std::to_string(failure.open) +
                              " is not closed";
        }
        return false;
    }
    return true;
}

// Fills the label table for the whole script before any GoTo Label is checked, so a jump may lead
// forward to a label further down. Disabled labels are entered too.
bool TValidation::Labels(TFailure& failure) const {
    for (int32_t i = 0; i < Count(); ++i) {
        if (commands_[i] != "Label") continue;
        const std::string name = Param(i, 1);
        const std::string upper = rtl::AnsiUpperCase(name);
        // The table holds upper-cased names, so "Start" and "START" are the same label; the
        // message keeps the spelling of the script.
        if (TLabelTable.IndexOf(upper) >= 0) {
            failure = {i, "LABEL re-defined: " + name};
            return false;
        }
        TLabelTable.Add(upper);
    }
    return true;
}

// Defines variables marked as persistent ahead of the statement checks, so a statement may refer
// to one that is set only further down. Ordinary variables must be defined by an earlier
// statement.
void TValidation::PersistedVariables() const {
    for (int32_t i = 0; i < Count(); ++i) {
        if (commands_[i] != "Set Variable") continue;
        const std::string spec = Param(i, 1);
        const size_t at = spec.find(kPersistMarker);
        // The text after the marker must be exactly "TRUE"; "count$QELT$QELT$TRUE" yields COUNT,
        // while any other ending leaves the variable to the ordinary checks.
        if (at == std::string::npos || spec.substr(at + kPersistMarker.size()) != "TRUE") continue;
        const std::string name = rtl::AnsiUpperCase(spec.substr(0, at));
        // A name that already exists is left alone, so a starting variable such as NATIVE_ERROR
        // keeps its "PROMPT" here.
        if (!VariableStore().Exists(name)) DefineCompiled(name);
    }
}

// Checks one statement and defines the variables it would set. Since statements are visited in
// script order, these definitions decide what later ones may refer to: an If on RESULT passes
// after a Read Registry into RESULT, but fails before it unless the name is persisted or a
// starting variable. Commands with neither a table row nor a branch pass unchecked.
bool TValidation::CheckStatement(int32_t i, std::string& reason) const {
    const std::string& command = commands_[i];
    const auto required = [&](int32_t n) {
        if (!Param(i, n).empty()) return true;
        reason = "Variable required";
        return false;
    };
    const auto notDefined = [&](const std::string& name) {
        reason = "Variable not defined: " + name;
        return false;
    };

    if (const TCheck* check = FindCheck(command)) {
        if (check->required && !required(check->required)) return false;
        for (int32_t n : check->defines)
            if (n) Define(i, n);
        if (check->mustExist && !IsVarDefined(Param(i, check->mustExist))) return notDefined(Param(i, check->mustExist));
        // Replaces the "SKIP" that StatementChecks has just added for this statement; without that
        // entry there would be no index i to write to.
        if (check->marksAction) ActionStatementStates().Put(i, "FALSE");
        if (command == "Delete Files" && !IsTrueText(Param(i, 3)) && !IsTrueText(Param(i, 4))) {
            reason = "At least one delete mode must be selected";
            return false;
        }
        if (command == "Install Files" && Param(i, 3).empty()) {
            reason =
                "A target folder must be specified for files that are being installed.\r"
                "The value $TARGETDIR$ represents the destination folder chosen by the user.";
            return false;
        }
        return true;
    }
    if (command == "Web Media Block") {
        const std::string name = Param(i, 1);
        if (!IsLegalFileName(name)) {
            reason = "Web Media Block name must be a legal file name";
            return false;
        }
        // The address is demanded only when the block has a name; a block without one passes both
        // tests.
        if (!name.empty() && Param(i, 2).empty()) {
            reason = "Web Media Block must have at least one download URL";
            return false;
        }
    } else if (command == "Mathematics") {
        const std::string op = Param(i, 3);
        // Operations "13" and "14" may leave parameter 4 empty, in which case Define skips it; the
        // others need a variable there.
        if (op != "13" && op != "14" && !required(4)) return false;
        Define(i, 4);
    } else if (command == "Parse String") {
        // At least one of the two output variables, parameters 3 and 4, must be given.
        if (Param(i, 3).empty() && !required(4)) return false;
        Define(i, 3);
        Define(i, 4);
    } else if (command == "Evaluate Expression") {
        if (!required(2)) return false;
        Define(i, 2);
        if (!IsValidCondition(Param(i, 1))) {
            reason =
                "Syntax error in expression. Please review the help topic \"Evaluate Expression\" for the correct "
                "syntax.";
            return false;
        }
    } else if (command == "Set Variable") {
        std::string spec = Param(i, 1);
        // Cuts the marker and all that follows it, whatever the flag says. A marker at the very
        // start leaves an empty name, which is refused below.
        if (const size_t at = spec.find(kPersistMarker); at != std::string::npos) spec.erase(at);
        if (spec.empty()) {
            reason = "Variable required";
            return false;
        }
        DefineCompiled(rtl::AnsiUpperCase(spec));
    } else if (command == "If" || command == "Else If" || command == "While" || command == "Until") {
        if (!required(1)) return false;
        // With "5" in parameter 2 the operands are not looked up; parameter 1 must still be
        // filled.
        if (Param(i, 2) != "5") {
            const std::string left = Param(i, 1), right = Param(i, 3);
            const bool leftDefined = IsVariableReferenceDefined(left, false);
            const bool rightDefined = IsVariableReferenceDefined(right, true);
            // Both sides have been looked up by now; when both are undefined, the right one is
            // reported.
            if (!rightDefined) return notDefined(right);
            if (!leftDefined) return notDefined(left);
        }
    } else if (command == "GoTo Label") {
        const std::string label = Param(i, 1);
        if (TLabelTable.IndexOf(rtl::AnsiUpperCase(label)) < 0) {
            reason = "LABEL undefined: " + label;
            return false;
        }
    } else if (command == "Display Dialog") {
        if (Param(i, 1).empty()) {
            reason = "Dialog name not specified";
            return false;
        }
        // Defined before parameter 4 is looked up, so that parameter may name the variable this
        // same dialog sets.
        Define(i, 2);
        const std::string variable = Param(i, 4);
        if (!variable.empty() && !IsVariableReferenceDefined(variable, false)) return notDefined(variable);
    } else if (command == "System Restore") {
        // Parameter 3 is demanded only when parameter 1 is true, but is defined whenever it is
        // filled.
        if (IsTrueText(Param(i, 1)) && !required(3)) return false;
        Define(i, 3);
    }
    return true;
}

bool TValidation::StatementChecks(TFailure& failure) const {
    for (int32_t i = 0; i < Count(); ++i) {
        // Added before the skip below, so disabled statements and comments get an entry too and
        // the list index stays equal to the statement index. After a failure the list ends at the
        // failing statement.
        ActionStatementStates().Add("SKIP");
        if (!Enabled(i) || commands_[i] == "Comment") continue;
        std::string reason;
        if (!CheckStatement(i, reason)) {
            failure = {i, std::move(reason)};
            return false;
        }
    }
    return true;
}

// Runs last, so a faulty statement inside a Wizard Loop is first reported for its own fault.
// Disabled statements may stand there whatever their command.
bool TValidation::WizardLoopContent(TFailure& failure) const {
    bool inside = false;
    for (int32_t i = 0; i < Count(); ++i) {
        if (!Enabled(i)) continue;
        const std::string& command = commands_[i];
        if (command == "Wizard Loop") {
            inside = true;
        } else if (command == "End") {
            inside = false;
        } else if (inside && command != "Display Dialog" && command != "Comment" && command != "Ignore") {
            failure = {i, "Statements other than DISPLAY DIALOG not allowed inside WIZARD LOOP"};
            return false;
        }
    }
    return true;
}

// Discards the labels, action states and variables of earlier work before it starts, so values
// held in the variable store do not survive a validation.
int32_t TValidation::Run(std::string& reason, int32_t& open) {
    TLabelTable.Clear();
    ActionStatementStates().Clear();
    ClearAllVariables();
    DefineStartingVariables();
    reason = "Script compiled successfully";
    TFailure failure{-1, {}};
    // The chain stops at the first failure, so one call reports one problem. The order matters:
    // counts need the structure walk, and statement checks need the labels and persisted
    // variables. The comma runs PersistedVariables, which returns nothing, and then takes the
    // result of StatementChecks.
    const bool valid = BlockStructure(failure) && BlockCounts(failure) && Labels(failure) &&
                       (PersistedVariables(), StatementChecks(failure)) && WizardLoopContent(failure);
    open = failure.open;
    if (valid) return -1;
    reason = std::move(failure.reason);
    return failure.position;
}

bool IsPayloadStatement(std::string_view command) {
    return command == "Install Files" || command == "Install Assembly" || command == "Install Service" ||
           command == "Install ODBC Driver";
}

}  // namespace

// Returns -1 when the script is valid, otherwise the failing index or kBlockCountMismatch. reason
// is written in both cases. disabledFlags may be null, which enables all statements, and
// openStatement may be null when the caller does not need it; otherwise it gets -1 unless an
// unclosed block was found.
int32_t CompileScript(const rtl::TStringList& commands, const rtl::TStringList& identifiers,
                      const rtl::TStringList* disabledFlags, std::string& reason, const TStatementParamLists& params,
                      int32_t* openStatement) {
    TValidation validation(commands, identifiers, disabledFlags, params);
    int32_t open = -1;
    const int32_t result = validation.Run(reason, open);
    if (openStatement) *openStatement = open;
    return result;
}

// The given commands serve only to tell payload statements apart; the headers come from the loaded
// script, so position must be an index into that script.
std::string GetCommandHeader(const rtl::TStringList& commands, int32_t position) {
    // With the native engine on, only payload statements have their header looked up. Others, and
    // positions outside the list, get an empty string before the lookup can throw.
    if (rtl::SameText(GetVar("NATIVE_ENGINE"), "TRUE")) {
        const bool payload = position >= 0 && position < commands.Count() && IsPayloadStatement(commands[position]);
        if (!payload) return {};
    }
    const rtl::TStringList& headers = LoadedScript().CommandHeaders;
    const std::string index = std::to_string(position);
    // A header stands directly before the text of its position: for position 12, a "12" at index 5
    // returns entry 4. Starting at 1 keeps i - 1 inside the list.
    for (int32_t i = 1; i < headers.Count(); ++i)
        if (headers[i] == index) return headers[i - 1];
    if (!HeaderLookupFlag) throw rtl::Exception("Unable to obtain command headers. Please rebuild your project.");
    return {};
}

std::string GetCommandHeader(int32_t position) { return GetCommandHeader(LoadedScript().Commands, position); }

}  // namespace tarvex
