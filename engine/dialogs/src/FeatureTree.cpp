// Tree view nodes kept in the control, and the dialogs' feature calls.
#include "dialogs/FeatureTree.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "dialogs/PoolTemplate.h"
#include "install/ComponentTable.h"

namespace tarvex {

namespace {

constexpr const char* kLevels = "$NodeLevels";
constexpr const char* kData = "$NodeData";
constexpr const char* kImages = "$NodeImages";
constexpr const char* kSelectedImages = "$NodeSelectedImages";

std::vector<int32_t> Numbers(const vcl::TControl& tree, const char* key) {
    std::vector<int32_t> out;
    const auto it = tree.Unmodelled.find(key);
    if (it == tree.Unmodelled.end()) return out;
    const std::string& text = it->second;
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        int32_t value = 0;
        std::from_chars(text.data() + start, text.data() + end, value);
        out.push_back(value);
        start = end + 1;
    }
    return out;
}

int32_t At(const std::vector<int32_t>& list, size_t i) { return i < list.size() ? list[i] : 0; }

struct TFlat {
    std::string levels, data, images, selectedImages;
    std::vector<std::string> texts;
};

void Flatten(const TFeatureNode& node, int32_t level, TFlat& out) {
    for (const auto& child : node.Children) {
        const char* sep = out.texts.empty() ? "" : ",";
        out.texts.push_back(child->Text);
        out.levels += sep + std::to_string(level);
        out.data += sep + std::to_string(child->Data);
        out.images += sep + std::to_string(child->ImageIndex);
        out.selectedImages += sep + std::to_string(child->SelectedIndex);
        Flatten(*child, level + 1, out);
    }
}

}  // namespace

std::unique_ptr<TFeatureNode> ReadTreeViewNodes(const vcl::TControl& tree) {
    auto root = std::make_unique<TFeatureNode>();
    const std::vector<int32_t> levels = Numbers(tree, kLevels), data = Numbers(tree, kData),
                               images = Numbers(tree, kImages), selected = Numbers(tree, kSelectedImages);
    // The open path: the last node made on every level, the root first.
    std::vector<TFeatureNode*> path{root.get()};
    for (size_t i = 0; i < tree.Items.size(); ++i) {
        // A level deeper than one below the node before it hangs under that node.
        const size_t level = std::min<size_t>(static_cast<size_t>(std::max(At(levels, i), 0)), path.size() - 1);
        path.resize(level + 1);
        TFeatureNode& node = path.back()->Add(tree.Items[i], At(data, i));
        node.ImageIndex = At(images, i);
        node.SelectedIndex = At(selected, i);
        path.push_back(&node);
    }
    return root;
}

void WriteTreeViewNodes(vcl::TControl& tree, const TFeatureNode& root) {
    TFlat flat;
    Flatten(root, 0, flat);
    tree.Items = std::move(flat.texts);
    tree.Selected.assign(tree.Items.size(), false);
    tree.Checked.assign(tree.Items.size(), false);
    tree.Unmodelled[kLevels] = flat.levels;
    tree.Unmodelled[kData] = flat.data;
    tree.Unmodelled[kImages] = flat.images;
    tree.Unmodelled[kSelectedImages] = flat.selectedImages;
}

std::string TreeViewNodePath(const vcl::TControl& tree, int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= tree.Items.size()) return {};
    const std::vector<int32_t> levels = Numbers(tree, kLevels);
    // Walking back from the node, each shallower node is the next ancestor.
    std::string path = tree.Items[static_cast<size_t>(index)];
    int32_t level = At(levels, static_cast<size_t>(index));
    for (int32_t i = index - 1; i >= 0 && level > 0; --i) {
        const int32_t l = At(levels, static_cast<size_t>(i));
        if (l >= level) continue;
        path = tree.Items[static_cast<size_t>(i)] + "\\" + path;
        level = l;
    }
    return path;
}

void InstallFeatureSeams() {
    TFeatureSeams& f = FeatureSeams();
    f.GetComponentAttribute = GetComponentAttribute;
    f.FormatComponentSize = FormatComponentSize;
    f.FormatSpaceRequired = FormatSpaceRequired;
    f.FormatSpaceAvailable = FormatSpaceAvailable;
    f.FormatSpaceRemaining = FormatSpaceRemaining;
    f.ReadComponentCheckList = ReadComponentCheckList;
    f.FillComponentTree = FillComponentTree;
    f.FillComponentCheckList = FillComponentCheckList;
    f.SetComponentSelected = SetComponentSelected;
    f.IsComponentOrAncestorChoice = [](int32_t index) {
        const rtl::TStringList& names = ComponentTable().Names;
        return index >= 0 && index < names.Count() && IsComponentOrAncestorChoice(names[index]);
    };
}

}  // namespace tarvex
