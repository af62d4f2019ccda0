// The fixture of the tests that drive the Qt back end on the offscreen platform: a machine of
// the test's own, the Qt back end chosen for it (with its pictures saved in the machine's
// "shots" folder where the test keeps them), and the back end and its settings gone at the end.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "machine/testing.h"
#include "vcl/Backend.h"

namespace vcl::test {

class OffscreenQt : public machine::test::MachineTest {
protected:
    // `shots`: the back end saves a picture of every page it shows in shots_.
    // `choose`: the back end is chosen before the test; a test that first changes the
    // machine (its code page) chooses it itself.
    explicit OffscreenQt(bool shots = false, bool choose = true) : keepShots_(shots), choose_(choose) {}

    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("TARVEX_UI", "qt", 1);
        ::unsetenv("TARVEX_UI_SCRIPT");
        if (keepShots_) {
            shots_ = machine_.root().parent_path() / "shots";
            ::setenv("TARVEX_UI_SHOTS", shots_.c_str(), 1);
        } else {
            ::unsetenv("TARVEX_UI_SHOTS");
        }
        if (choose_) vcl::ChooseUi(false);
    }

    void TearDown() override {
        vcl::SetUi(nullptr);
        for (const char* v : {"TARVEX_UI", "TARVEX_UI_SHOTS"}) ::unsetenv(v);
    }

    std::filesystem::path shots_;

private:
    bool keepShots_;
    bool choose_;
};

}  // namespace vcl::test
