// Content files and the splash bitmap are outside bytes: a bitmap header, then the text of a
// content file split into lines and fitted into a memo, and backslashes collapsed as the
// dialogs collapse paths.
#include <cstddef>
#include <cstdint>
#include <string>

#include "dialogs/DialogPreparation.h"
#include "script/StartupWindows.h"
#include "vcl/Backend.h"
#include "vcl/Components.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        vcl::SetUiLog([](const std::string&) {});
        return true;
    }();
    (void)quiet;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const auto [width, height] = tarvex::BitmapHeaderSize(bytes);
    if (width < 0 || height < 0) __builtin_trap();
    const std::string text = bytes.size() > 26 ? bytes.substr(26) : bytes;
    vcl::TForm form("TPoolTemplate");
    vcl::TComponent* memo = form.CreateComponent("TMemo", &form);
    memo->SetInt("Width", 300);
    memo->SetInt("Height", 100);
    memo->Unmodelled["Font.Height"] = "-11";
    memo->SetBool("WordWrap", !text.empty() && (text[0] & 1));
    vcl::TControl& control = *memo->AsControl();
    control.Items = tarvex::SplitContentLines(text);
    tarvex::AutoMemoScrollBars(control);
    for (const std::string& line : control.Items) (void)tarvex::CollapseDoubleBackslashes(line);
    return 0;
}
