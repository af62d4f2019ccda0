// A page that waits for its user on Qt offscreen: the loop turns of the wait find nothing to
// do and take next to no processor time (a loose guard, far above what an idle page needs).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>

#include "machine/testing.h"
#include "vcl/Backend.h"
#include "vcl/Components.h"
#include "vcl/FormFile.h"

namespace {

const char* kPage = R"(object Welcome: TPoolTemplate
  Caption = 'Welcome'
  ClientWidth = 497
  ClientHeight = 360
  Color = clWhite
  Font.Name = 'Tahoma'
  Font.Height = -11
  object Title: TLabel
    Left = 24
    Top = 16
    Width = 450
    Height = 24
    Caption = 'Welcome'
    Font.Height = -16
    Font.Style = [fsBold]
  end
  object Target: TEdit
    Left = 24
    Top = 60
    Width = 300
    Height = 21
    Text = 'C:\Program Files\Example'
    TabOrder = 0
  end
  object Notes: TMemo
    Left = 24
    Top = 90
    Width = 300
    Height = 100
    ReadOnly = True
    ScrollBars = ssVertical
  end
  object Buttons: TPanel
    Left = 0
    Top = 312
    Width = 497
    Height = 48
    Align = alBottom
    BevelOuter = bvNone
    object Next: TButton
      Left = 320
      Top = 12
      Width = 75
      Height = 25
      Caption = 'Next >'
      Default = True
      TabOrder = 1
    end
  end
end
)";

double CpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

class IdlePage : public machine::test::MachineTest {};

TEST_F(IdlePage, WaitingTakesNextToNoProcessorTime) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("TARVEX_UI", "qt", 1);
    ::unsetenv("TARVEX_UI_SCRIPT");
    ::unsetenv("TARVEX_UI_SHOTS");
    vcl::ChooseUi(false);
    ASSERT_EQ(vcl::Ui().Name(), "qt");
    vcl::TForm form("TPoolTemplate");
    vcl::LoadFormObjects(form, vcl::ParseFormText(kPage));
    form.FindComponent("Notes")->AsControl()->SetLinesText(std::string(2000, 'x') + "\r\nend");
    vcl::Ui().ShowForm(form);
    form.SetFocus();
    for (int i = 0; i < 5; ++i) vcl::Ui().ProcessEvents(10);  // the page settles
    // The wait of a shown page: turns of at most 100 ms each, for 600 ms.
    const double cpuBefore = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    int turns = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(600)) {
        vcl::Ui().ProcessEvents(100);
        ++turns;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = CpuSeconds() - cpuBefore;
    // An idle page wakes only for its timers: a few turns, a few per cent of a core. The
    // guard allows far more (sanitized builds and busy machines are slow).
    EXPECT_LT(turns, 60) << "the wait did not wait: " << turns << " turns in " << wall << " s";
    EXPECT_LT(cpu, 0.5 * wall) << cpu << " s of processor time in " << wall << " s";
    vcl::Ui().HideForm(form);
    vcl::SetUi(nullptr);
    ::unsetenv("TARVEX_UI");
}

}  // namespace
