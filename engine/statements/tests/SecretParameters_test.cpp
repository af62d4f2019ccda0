// Every statement parameter that takes a password marks its value as a secret where it enters,
// whatever the handler does next (and whether it then succeeds): the setup log, the installer's
// log and command line, the engine cache and the reboot command mask a marked value wherever it
// travels. A handler that expands its password some other way leaves the value unmarked and
// fails here, however the line that does it is spelled.
#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "StatementScript.h"
#include "install/NativeEngine.h"
#include "install/SecretValues.h"
#include "machine/testing.h"
#include "script/CompiledScript.h"
#include "script/ScriptDispatcher.h"
#include "script/VariableManager.h"

using namespace tarvex;

namespace {

struct TPasswordParameter {
    const char* command;
    std::vector<std::string> params;  // "$ANSWER$" stands where the password goes
    const char* header;                // the statement's command header, where it needs one
};

// The statements whose parameters take a password, with plausible values around it.
const TPasswordParameter kPasswordParameters[] = {
    {"Create User", {"Probe", "Full", "About", "$ANSWER$", "FALSE", "FALSE", "FALSE", "", ""}, ""},
    {"Run Program As", {"C:\\Tools\\tool.exe", "C:\\Tools", "", "1", "probe", "$ANSWER$", "", "", "FALSE", ""}, ""},
    {"Extract 7Zip Archive", {"C:\\Media\\a.7z", "C:\\Out", "", "$ANSWER$", "TRUE", "FALSE"}, ""},
    {"Install Service",
     {"", "C:\\Tools\\svc.exe", "", "Probe", "Probe", "About", "2", "16", "", "", "1", "0", "probe", "$ANSWER$", "",
      ""},
     "0000000A"},
    {"Schedule Task",
     {"Probe", "", "FALSE", "FALSE", "FALSE", "", "", "FALSE", "", "C:\\Tools\\tool.exe", "C:\\Tools", "", "probe",
      "$ANSWER$", "", ""},
     ""},
};

class SecretParameters : public machine::test::MachineTest {
protected:
    void SetUp() override {
        ClearAllVariables();
        LoadedScript().Clear();
        StatementParamLists() = {&LoadedScript().ParamBlocks};
        ForgetSecrets();
    }
    void TearDown() override {
        ClearAllVariables();
        LoadedScript().Clear();
        StatementParamLists().clear();
        ForgetSecrets();
    }
};

TEST_F(SecretParameters, EveryPasswordParameterMarksItsValueWhereItEnters) {
    for (const TPasswordParameter& p : kPasswordParameters) {
        SCOPED_TRACE(p.command);
        ForgetSecrets();
        // The password travels under a name that says nothing of a secret.
        const std::string value = std::string("Qx7 ") + p.command + " k9!";
        DefineVar("ANSWER", value, "Test");
        const int32_t index = test::LoadStatement(p.command, p.params, "", "", p.header);
        auto run = test::NewRun("C:\\Setup\\setup.msi");
        try {
            test::RunStatement(*run, index);
        } catch (const std::exception&) {
            // A statement that fails after reading its parameters has marked them all the same.
        }
        EXPECT_TRUE(HoldsSecretValue(value)) << "the password of " << p.command
                                             << " was not marked as a secret where it was read";
        EXPECT_EQ(MaskSecretValues("at " + value + "."), std::string("at ") + kSecretMask + ".");
        LoadedScript().Clear();
    }
}

// The native road reads a service's parameters again when it builds the action's fields: the
// password is marked there too.
TEST_F(SecretParameters, TheNativeRoadMarksAServicesPasswordWhereItReadsIt) {
    const std::string value = "Qx7 native service k9!";
    DefineVar("ANSWER", value, "Test");
    std::vector<std::string> params(16, "");
    params[1] = "C:\\Tools\\svc.exe";
    params[13] = "$ANSWER$";
    const int32_t index = test::LoadStatement("Install Service", params, "", "", "0000000A");
    const std::string fields =
        BuildNativeActionParams("Install Service", StatementParamLists(), LoadedScript().Identifiers[index]);
    EXPECT_NE(fields.find(value), std::string::npos);  // the action gets the password itself
    EXPECT_TRUE(HoldsSecretValue(value));
}

TEST_F(SecretParameters, AValueStoredUnderAPasswordsNameIsASecret) {
    const struct {
        const char* name;
        bool secret;
    } names[] = {
        {"DB_PASSWORD", true}, {"myPwd", true},  {"Passwd2", true},   {"pPWD", true},     {"ServicepassWord", true},
        {"PASS", false},       {"P", false},     {"PW_D", false},     {"PASSWOR", false}, {"NATIVE_PROGRESS", false},
        {"Token", true},  // marked by name below, in another case
    };
    MarkSecretName("TOKEN");
    int n = 0;
    for (const auto& c : names) {
        const std::string value = "Zq" + std::to_string(++n) + " stored value";
        SetVar(c.name, value, "Test");
        EXPECT_EQ(HoldsSecretValue(value), c.secret) << c.name;
    }
}

}  // namespace
