// The feature model on a dialog: the feature tree, the feature check list and reading the
// check list back.
#include "dialogs/FeatureTree.h"
#include "install/ComponentTable.h"
#include "vcl/Components.h"

namespace tarvex {

namespace {

// Shown in trees and lists: not the reserved feature, not deleted.
bool Listed(const std::string& name) { return name != kPredefinedComponent && !IsComponentDeleted(name); }

std::string SelectedEntry(int32_t index) {
    const rtl::TStringList& selected = ComponentTable().Selected;
    return index < selected.Count() ? selected[index] : std::string();
}

// The feature is the item's own or lies below it ("App" governs "App" and "App\...", not
// "Application").
bool Governs(const std::string& item, const std::string& name) {
    const std::string upperItem = rtl::AnsiUpperCase(item), upperName = rtl::AnsiUpperCase(name);
    if (upperName == upperItem) return true;
    const std::string prefix = !upperItem.empty() && upperItem.back() == '\\' ? upperItem : upperItem + "\\";
    return upperName.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

void FillComponentTree(vcl::TControl& tree) {
    TFeatureNode root;
    const rtl::TStringList& names = ComponentTable().Names;
    for (int32_t i = 0; i < names.Count(); ++i) {
        const std::string& name = names[i];
        if (!Listed(name) || IsComponentOrAncestorHidden(name)) continue;
        // One node per level; each level is looked up among the children of the level above
        // it (the first level among the top-level nodes), without regard to case.
        TFeatureNode* parent = &root;
        for (size_t start = 0;;) {
            const size_t end = name.find('\\', start);
            const std::string level = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
            TFeatureNode* found = nullptr;
            for (const auto& child : parent->Children)
                if (rtl::SameText(child->Text, level)) {
                    found = child.get();
                    break;
                }
            parent = found ? found : &parent->Add(level, 0);
            if (end == std::string::npos) break;
            start = end + 1;
        }
        parent->ImageIndex = parent->SelectedIndex = SelectedEntry(i) == "TRUE" ? 1 : 0;
        parent->Data = i + 1;
    }
    WriteTreeViewNodes(tree, root);
}

void FillComponentCheckList(vcl::TControl& box) {
    box.Items.clear();
    box.Checked.clear();
    const rtl::TStringList& names = ComponentTable().Names;
    for (int32_t i = 0; i < names.Count(); ++i) {
        const std::string& name = names[i];
        if (!Listed(name) || IsComponentHidden(name) || name.find('\\') != std::string::npos) continue;
        box.Items.push_back(name);
        box.Checked.push_back(SelectedEntry(i) == "TRUE");
    }
    box.Selected.assign(box.Items.size(), false);
}

void ReadComponentCheckList(vcl::TControl& box) {
    const rtl::TStringList& names = ComponentTable().Names;
    box.Checked.resize(box.Items.size(), false);
    for (size_t k = 0; k < box.Items.size(); ++k) {
        const std::string& item = box.Items[k];
        const bool state = box.Checked[k];
        int32_t own = -1;  // the feature named like the item
        for (int32_t i = 0; i < names.Count(); ++i) {
            if (!Governs(item, names[i])) continue;
            if (!IsComponentOrAncestorChoice(names[i])) SetComponentSelected(i, state);
            if (own < 0 && rtl::SameText(names[i], item)) own = i;
        }
        // The check shows the selection of the item's feature, which a feature the user may
        // not choose has kept.
        if (own >= 0 && item.find('\\') == std::string::npos) box.Checked[k] = SelectedEntry(own) == "TRUE";
    }
}

}  // namespace tarvex
