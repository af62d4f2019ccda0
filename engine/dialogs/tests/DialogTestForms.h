// Dialog forms the tests of this module make from text forms.
#pragma once
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "dialogs/PoolTemplate.h"
#include "machine/stores.h"
#include "machine/testing.h"
#include "script/ScriptDispatcher.h"
#include "script/EngineGlobals.h"
#include "script/VariableManager.h"
#include "vcl/Backend.h"
#include "vcl/FormFile.h"

namespace dialogtest {

// Writes the compiled text form as NAME.dfm (and its rules as NAME.dfm.zetf) into a folder.
inline std::string WriteDefinition(const std::filesystem::path& folder, const std::string& name,
                                   const std::string& form, const std::string& rules = "") {
    std::filesystem::create_directories(folder);
    const auto bytes = vcl::WriteFormBinary(vcl::ParseFormText(form));
    const auto path = folder / (name + ".dfm");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::ofstream(folder / (name + ".dfm.zetf"), std::ios::binary) << rules;
    return path.string();
}

// A fresh machine, an empty variable store, a headless back end and a log that the test reads.
class DialogTest : public machine::test::MachineTest {
protected:
    void SetUp() override {
        tarvex::ResetEngineGlobals();
        tarvex::ClearAllVariables();
        tarvex::DialogEventsMuted = false;
        tarvex::WizardInTray = false;
        tarvex::CurrentDialogWindow = 0;
        vcl::SetUi(nullptr);
        vcl::SetUiLog([this](const std::string& line) { log.push_back(line); });
    }
    void TearDown() override {
        vcl::SetUiLog(nullptr);
        vcl::SetUi(nullptr);
        tarvex::ClearAllVariables();
    }
    std::unique_ptr<tarvex::TPoolTemplate> Make(const std::string& form, const std::string& rules = "") {
        const std::string path = WriteDefinition(machine_.root().parent_path() / "defs", "Page", form, rules);
        auto dialog = std::make_unique<tarvex::TPoolTemplate>(path);
        dialog->RuleLines = rules;
        return dialog;
    }
    void Script(const std::string& actions) { vcl::Ui().SetActions(vcl::ParseInputScript(actions)); }
    // The machine's recorded actions since `from` as "KIND DETAIL".
    static std::vector<std::string> Actions(size_t from = 0) {
        std::vector<std::string> out;
        const auto all = machine::RecordedActions();
        for (size_t i = from; i < all.size(); ++i) out.push_back(all[i].first + " " + all[i].second);
        return out;
    }
    std::vector<std::string> log;
};

}  // namespace dialogtest
