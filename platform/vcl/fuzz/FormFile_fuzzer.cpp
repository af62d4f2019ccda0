// Form files from outside bytes: the reader, loading into a form, and printing as text.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vcl/Components.h"
#include "vcl/FormFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    vcl::TFormObject root;
    try {
        root = vcl::ParseFormBinary(bytes);
    } catch (const vcl::EFormFileError&) {
        return 0;
    }
    (void)vcl::FormObjectToText(root);
    vcl::TForm form("TPoolTemplate");
    for (const char* h : {"Button1Click", "Edit1Change", "CheckBox1Click", "RadioButton1Click", "TrackBar1Change"})
        form.PublishHandler(h, [](vcl::TComponent&) {});
    try {
        vcl::LoadFormObjects(form, root);
    } catch (const vcl::EFormFileError&) {
    }
    return 0;
}
