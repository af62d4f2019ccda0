// Rule files take any text: every line is parsed and the rules run on a small dialog whose
// check box runs the rules again when they change it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dialogs/DialogRules.h"
#include "rtl/strings.h"
#include "vcl/Backend.h"
#include "vcl/Components.h"
#include "vcl/FormFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        vcl::SetUiLog([](const std::string&) {});
        return true;
    }();
    (void)quiet;
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    lines.push_back(line);
    const std::string rules = rtl::ToCommaText(lines);
    vcl::TForm form("TPoolTemplate");
    const auto again = [&](vcl::TComponent&) { tarvex::ApplyDialogRules(form, rules); };
    form.PublishHandler("CheckBox1Click", again);
    form.PublishHandler("Edit1Change", again);
    vcl::LoadFormObjects(form, vcl::ParseFormText(R"(object F: TF
  object Agree: TRzCheckBox
    OnClick = CheckBox1Click
  end
  object Edit1: TEdit
    OnChange = Edit1Change
  end
  object Panel1: TPanel
    object Next: TButton
      Enabled = False
    end
  end
  object Label1: TLabel
  end
end
)"));
    try {
        tarvex::ApplyDialogRules(form, rules);
    } catch (const vcl::EConvertError&) {
    }
    return 0;
}
