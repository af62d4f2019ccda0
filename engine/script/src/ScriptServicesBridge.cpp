/*
 * Connects the sys::ScriptServices interface and the text statements to the engine's variables,
 * target platform and native logs, once InstallScriptServices has run.
 */
#include "script/ScriptServicesBridge.h"

#include "install/NativeEngine.h"
#include "install/ProductState.h"
#include "script/EngineGlobals.h"
#include "script/VariableManager.h"
#include "statements/TextStatements.h"
#include "system/ScriptServices.h"

namespace tarvex {

namespace {

class EngineScriptServices : public sys::ScriptServices {
public:
    std::string GetValue(std::string_view name) override { return VariableStore().GetValue(name); }
    void SetValue(std::string_view name, std::string_view value) override {
        VariableStore().SetValue(std::string(name), std::string(value));
    }
    std::string GetVar(std::string_view name) override { return tarvex::GetVar(name); }
    std::string TargetPlatform() override { return GetTargetPlatform(); }
};

}  // namespace

void InstallScriptServices() {
    // Static because only its address is handed over, so it has to outlive this call.
    static EngineScriptServices services;
    sys::SetScriptServices(&services);
    TextStatementServices().NativeLogsExist = NativeLogsExist;
    // The log base is read at each flush, not at installation, so a later change of it is
    // followed.
    TextStatementServices().FlushNativeLogs = [] { FlushNativeLogs(GetNativeLogBase()); };
}

}  // namespace tarvex
