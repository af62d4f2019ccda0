// Input scripts: parsed and applied to a small dialog on the headless back end (keys, Tab
// walks and mask edits included).
#include <cstddef>
#include <cstdint>
#include <string>

#include "vcl/Backend.h"
#include "vcl/Components.h"
#include "vcl/FormFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The static's initializer runs once per process, so the log is silenced on the first input
    // and stays so for later ones.
    static const bool quiet = [] {
        vcl::SetUiLog([](const std::string&) {});
        return true;
    }();
    (void)quiet;
    const std::string text(reinterpret_cast<const char*>(data), size);
    // A new form for each input, so no typed text carries over from the last; the handler is
    // published before the load because Go's OnClick names it.
    vcl::TForm form("TPoolTemplate");
    form.PublishHandler("Button1Click", [](vcl::TComponent&) {});
    vcl::LoadFormObjects(form, vcl::ParseFormText(R"(object F: TF
  object Edit1: TEdit
  end
  object Memo1: TMemo
    ScrollBars = ssVertical
    Height = 32
  end
  object Combo: TComboBox
  end
  object Box: TRzCheckBox
  end
  object R1: TRzRadioButton
  end
  object Go: TButton
    OnClick = Button1Click
  end
  object Shape1: TShape
  end
  object Mask1: TMaskEdit
    EditMask = '>LL-99999;1;_'
  end
  object Box1: TPanel
    object Edit2: TEdit
      MaxLength = 3
    end
  end
end
)"));
    vcl::THeadlessBackend ui;
    ui.SetActions(vcl::ParseInputScript(text));
    // Ends the run after 1000 actions however long the script is; PerformNextAction returns false
    // sooner when none is left.
    for (int i = 0; i < 1000 && ui.PerformNextAction(form); ++i) {
    }
    return 0;
}
