// Tree view nodes kept in the control, and the dialogs' feature calls.
#include "dialogs/FeatureTree.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "dialogs/PoolTemplate.h"
#include "install/ComponentTable.h"
#include "vcl/Backend.h"
#include "vcl/TreeNodes.h"

namespace tarvex {

namespace {

using vcl::kTreeNodeData;
using vcl::kTreeNodeImages;
using vcl::kTreeNodeLevels;
using vcl::kTreeNodeSelectedImages;
using vcl::NumberAt;
using vcl::TreeNodeNumbers;

struct TFlat {
    std::string levels, data, images, selectedImages;
    std::vector<std::string> texts;
};

// The nodes below `root` in display order (every node before its children), with their levels
// counted from 0 for root's children. The walk keeps its own stack: a feature name may have
// tens of thousands of levels.
void Flatten(const TFeatureNode& root, TFlat& out) {
    struct TAt {
        const TFeatureNode* node;
        size_t next;  // the next child to visit
    };
    std::vector<TAt> stack{{&root, 0}};
    while (!stack.empty()) {
        TAt& at = stack.back();
        if (at.next == at.node->Children.size()) {
            stack.pop_back();
            continue;
        }
        const TFeatureNode& child = *at.node->Children[at.next++];
        const char* sep = out.texts.empty() ? "" : ",";
        out.texts.push_back(child.Text);
        out.levels += sep + std::to_string(stack.size() - 1);
        out.data += sep + std::to_string(child.Data);
        out.images += sep + std::to_string(child.ImageIndex);
        out.selectedImages += sep + std::to_string(child.SelectedIndex);
        stack.push_back({&child, 0});
    }
}

}  // namespace

std::unique_ptr<TFeatureNode> ReadTreeViewNodes(const vcl::TControl& tree) {
    auto root = std::make_unique<TFeatureNode>();
    const std::vector<int32_t> levels = TreeNodeNumbers(tree, kTreeNodeLevels),
                               data = TreeNodeNumbers(tree, kTreeNodeData),
                               images = TreeNodeNumbers(tree, kTreeNodeImages),
                               selected = TreeNodeNumbers(tree, kTreeNodeSelectedImages);
    // The open path: the last node made on every level, the root first.
    std::vector<TFeatureNode*> path{root.get()};
    for (size_t i = 0; i < tree.Items.size(); ++i) {
        // A level deeper than one below the node before it hangs under that node.
        const size_t level = std::min<size_t>(static_cast<size_t>(std::max(NumberAt(levels, i), 0)), path.size() - 1);
        path.resize(level + 1);
        TFeatureNode& node = path.back()->Add(tree.Items[i], NumberAt(data, i));
        node.ImageIndex = NumberAt(images, i);
        node.SelectedIndex = NumberAt(selected, i);
        path.push_back(&node);
    }
    return root;
}

void WriteTreeViewNodes(vcl::TControl& tree, const TFeatureNode& root) {
    TFlat flat;
    Flatten(root, flat);
    tree.Items = std::move(flat.texts);
    tree.Selected.assign(tree.Items.size(), false);
    tree.Checked.assign(tree.Items.size(), false);
    // The selected node stays selected when the nodes are written again.
    const int32_t index = tree.GetInt("ItemIndex");
    if (index >= 0 && static_cast<size_t>(index) < tree.Items.size()) tree.Selected[static_cast<size_t>(index)] = true;
    tree.Unmodelled[kTreeNodeLevels] = flat.levels;
    tree.Unmodelled[kTreeNodeData] = flat.data;
    tree.Unmodelled[kTreeNodeImages] = flat.images;
    tree.Unmodelled[kTreeNodeSelectedImages] = flat.selectedImages;
}

std::string TreeViewNodePath(const vcl::TControl& tree, int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= tree.Items.size()) return {};
    const std::vector<int32_t> levels = TreeNodeNumbers(tree, kTreeNodeLevels);
    // Walking back from the node, each shallower node is the next ancestor.
    std::string path = tree.Items[static_cast<size_t>(index)];
    int32_t level = NumberAt(levels, static_cast<size_t>(index));
    for (int32_t i = index - 1; i >= 0 && level > 0; --i) {
        const int32_t l = NumberAt(levels, static_cast<size_t>(i));
        if (l >= level) continue;
        path = tree.Items[static_cast<size_t>(i)] + "\\" + path;
        level = l;
    }
    return path;
}

namespace {

// The node at `index` in display order (every node before its children); walked with a
// stack of its own, as Flatten is.
TFeatureNode* NodeAt(TFeatureNode& root, int32_t index) {
    if (index < 0) return nullptr;
    struct TAt {
        TFeatureNode* node;
        size_t next;
    };
    std::vector<TAt> stack{{&root, 0}};
    while (!stack.empty()) {
        TAt& at = stack.back();
        if (at.next == at.node->Children.size()) {
            stack.pop_back();
            continue;
        }
        TFeatureNode* child = at.node->Children[at.next++].get();
        if (index-- == 0) return child;
        stack.push_back({child, 0});
    }
    return nullptr;
}

int32_t Number(vcl::TControl& c, const char* key) { return std::atoi(c.Unmodelled[key].c_str()); }

}  // namespace

void OpenFeaturePopup(TPoolTemplate& form, vcl::TControl& tree, int32_t x, int32_t y) {
    TImageListPool* host = HostForm();
    const int32_t selected = tree.GetInt("ItemIndex");
    if (!host || selected < 0) return;
    const std::unique_ptr<TFeatureNode> root = ReadTreeViewNodes(tree);
    TFeatureNode* node = NodeAt(*root, selected);
    if (!node || node->Data == 0) return;
    const TFeatureSeams& f = FeatureSeams();
    if (f.IsComponentOrAncestorChoice && f.IsComponentOrAncestorChoice(node->Data - 1)) return;

    host->PopupFeatureNode = node;
    host->PopupTreeView = &tree;
    std::vector<const TPopupMenuItem*> shown;
    std::vector<std::string> captions;
    for (const TPopupMenuItem& item : host->Popup)
        if (item.Visible) {
            shown.push_back(&item);
            captions.push_back(item.Caption);
        }
    const int32_t chosen = vcl::Ui().TrackPopup(tree, "Popup", captions, x, y);
    const std::string name = chosen >= 0 ? shown[static_cast<size_t>(chosen)]->Name : std::string();
    if (name == "InstallComponentwithSubComponents1")
        host->InstallComponentwithSubComponents1Click();
    else if (name == "InstallComponentOnly1")
        host->InstallComponentOnly1Click();
    else if (name == "DoNotInstallComponentorSubComponents1" || name == "Entirefeaturewillbeunavailable1")
        host->DoNotInstallComponentorSubComponents1Click();
    else if (name == "DoNotInstallComponentOnly1")
        host->DoNotInstallComponentOnly1Click();
    // The nodes read for the popup go with it.
    host->PopupFeatureNode = nullptr;
    host->PopupTreeView = nullptr;
    form.ApplyTagTexts();
    form.ApplyRules();
}

void TreeViewMouseUp(TPoolTemplate& form, vcl::TControl& tree) {
    const int32_t x = Number(tree, "$X"), y = Number(tree, "$Y");
    // Only on the picture of the selected node (any button).
    const vcl::TTreeHit hit = vcl::TreeHitTest(tree, x, y);
    if (hit.index < 0 || hit.index != tree.GetInt("ItemIndex") || !hit.onIcon) return;
    OpenFeaturePopup(form, tree, x, y);
}

void TreeViewKeyUp(TPoolTemplate& form, vcl::TControl& tree) {
    constexpr int32_t kContextMenuKey = 93;
    if (Number(tree, "$Key") != kContextMenuKey) return;
    // At the bottom right corner of the selected node's text.
    const vcl::TRect32 r = vcl::TreeNodeTextRect(tree, tree.GetInt("ItemIndex"));
    OpenFeaturePopup(form, tree, r.right, r.bottom);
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
