// INI, service, ODBC and environment statements. The native road hands the statement to the
// native engine, which builds the action's texts from the parameters and the prepared native
// fields filled here; the installer road switches the statement's package row on and passes
// its values as installer properties.
#include "install/MsiProperties.h"
#include "statements/ServiceStatements.h"

#include <initializer_list>

#include "install/NativeEngine.h"
#include "script/ScriptDispatcher.h"
#include "script/ScriptValues.h"
#include "statements/StatementRoads.h"
#include "system/kscriptexec.h"
#include "system/uRegEx.h"

namespace tarvex {

namespace {

std::string ReplaceEvery(const std::string& text, char from, const std::string& to) {
    std::string out;
    for (char c : text) {
        if (c == from) out += to;
        else out += c;
    }
    return out;
}

// Installer road of a statement that is not a payload statement: the switch, then the value
// properties from the listed parameters, each expanded as a path.
void InstallerValues(TScriptRun& run, std::initializer_list<int32_t> valueParams) {
    const std::string header = RequiredCommandHeader(run);
    QueueSwitchProperty(run, header);
    int32_t k = 0;
    for (int32_t n : valueParams) QueueValueProperty(run, header, ++k, PathParam(run, n));
}

void EditIniFileStatement(TScriptRun& run) {
    if (IsNativeEngine()) NativeRoad(run);
    else InstallerValues(run, {1, 4, 5, 6});
}

void CheckServiceStatement(TScriptRun& run) {
    const std::string service = ExpandVars(run.Param(1));
    const std::string computer = ExpandVars(run.Param(2));
    SetResultVariable(run.Param(3), run.Command(), ServiceStateWord(sys::QueryServiceState(computer, service)));
}

void ControlServiceStatement(TScriptRun& run) {
    const std::string name = TranslatedParam(run, 1, 1);
    if (IsNativeEngine()) {
        rtl::TStringList& fields = PreparedNativeFields();
        fields.Clear();
        fields.Add(name);
        NativeRoad(run);
        return;
    }
    const std::string header = RequiredCommandHeader(run);
    QueueSwitchProperty(run, header);
    QueueValueProperty(run, header, 1, CollapsePath(name));
    QueueValueProperty(run, header, 2, PathParam(run, 2));
}

void InstallServiceStatement(TScriptRun& run) {
    const std::string header = RequiredCommandHeader(run);
    const bool native = IsNativeEngine();
    // Parameters 4, 5, 6, 9 and 10 are translatable, in this order.
    const std::string name = TranslatedParam(run, 4, 1);
    const std::string display = TranslatedParam(run, 5, 2);
    const std::string description = TranslatedParam(run, 6, 3);
    const std::string carried = TranslatedParam(run, 9, 4);
    const std::string dependencies = TranslatedParam(run, 10, 5);
    if (native) {
        rtl::TStringList& fields = PreparedNativeFields();
        fields.Clear();
        fields.Add(header);
        fields.Add(name);
        fields.Add(display);
        fields.Add(description);
        fields.Add(carried);
        // The native engine turns each marker back into a separator of the list.
        fields.Add(ReplaceEvery(dependencies, '~', "$NULL$"));
    } else {
        QueueSwitchProperty(run, header);
    }
    if (!PayloadWebMediaStep(run)) return;
    if (native) {
        NativeRoad(run);
        return;
    }
    QueueValueProperty(run, header, 1, PathParam(run, 2));
    QueueValueProperty(run, header, 2, CollapsePath(name));
    QueueValueProperty(run, header, 3, CollapsePath(display));
    QueueValueProperty(run, header, 4, CollapsePath(carried));
    QueueValueProperty(run, header, 5, CollapsePath(dependencies));
    QueueValueProperty(run, header, 6, PathParam(run, 13));
    // The password is expanded only (a path's rules would change it) and marked secret.
    QueueValueProperty(run, header, 7, ExpandSecretParam(run.Param(14)), true);
    QueueValueProperty(run, header, 8, ParametersParam(run, 15));
    QueueValueProperty(run, header, 9, CollapsePath(description));
}

void CreateOdbcDsnStatement(TScriptRun& run) {
    if (IsNativeEngine()) {
        PreparedNativeFields().Clear();
        NativeRoad(run);
        return;
    }
    // The data source itself is a row of the package.
    QueueSwitchProperty(run, RequiredCommandHeader(run));
}

void InstallOdbcDriverStatement(TScriptRun& run) { SourcePayloadStatement(run, 4); }

// Redirection is turned off for the installer road only and reverted after either road,
// however the statement ends.
struct TRevertRedirection {
    ~TRevertRedirection() { sys::RevertFsRedirection(false); }
};

void SetEnvironmentStatement(TScriptRun& run) {
    TRevertRedirection revert;
    if (IsNativeEngine()) {
        NativeRoad(run);
        return;
    }
    sys::DisableFsRedirection(false);
    InstallerValues(run, {2});
}

}  // namespace

std::string ServiceStateWord(int32_t state) {
    static const char* const words[] = {"STOPPED",          "STARTING",      "STOPPING", "RUNNING",
                                        "CONTINUE_PENDING", "PAUSE_PENDING", "PAUSED"};
    if (state < 1 || state > 7) return "NOTINSTALLED";
    return words[state - 1];
}

std::span<const TCommandEntry> ServiceStatementRows() {
    static constexpr TCommandEntry rows[] = {
        {"Edit INI File", EditIniFileStatement},
        {"Check Service", CheckServiceStatement},
        {"Control Service", ControlServiceStatement},
        {"Install Service", InstallServiceStatement},
        {"Create ODBC DSN", CreateOdbcDsnStatement},
        {"Install ODBC Driver", InstallOdbcDriverStatement},
        {"Set Environment", SetEnvironmentStatement},
    };
    return rows;
}

}  // namespace tarvex
