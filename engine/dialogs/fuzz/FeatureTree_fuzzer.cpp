// Tree view nodes stored in a control: the stored level, data and image lists may come from
// a dialog definition, so any text must read back into a tree without fault. The input's
// first four lines are the stored lists, the rest the node texts.
#include <cstddef>
#include <cstdint>
#include <string>

#include "dialogs/FeatureTree.h"
#include "vcl/Components.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static vcl::TForm form("TPoolTemplate");
    static vcl::TControl* tree = form.CreateComponent("TTreeView", nullptr)->AsControl();
    const std::string text(reinterpret_cast<const char*>(data), size);
    tree->Items.clear();
    tree->Unmodelled.clear();
    const char* keys[] = {"$NodeLevels", "$NodeData", "$NodeImages", "$NodeSelectedImages"};
    size_t start = 0, line = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string part = text.substr(start, end - start);
        if (line < 4) tree->Unmodelled[keys[line]] = part;
        else tree->Items.push_back(part);
        ++line;
        start = end + 1;
    }
    const auto root = tarvex::ReadTreeViewNodes(*tree);
    for (int32_t i = -1; i <= static_cast<int32_t>(tree->Items.size()); ++i) tarvex::TreeViewNodePath(*tree, i);
    tarvex::WriteTreeViewNodes(*tree, *root);
    return 0;
}
