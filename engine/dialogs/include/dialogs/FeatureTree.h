// The nodes of a tree view. The forms layer keeps a tree view's items as a flat list; the
// nodes are stored in the control as that list (the node texts in display order: every
// node before its children) with each node's level, data and image indexes beside it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "dialogs/ImageListPool.h"
#include "vcl/Components.h"

namespace tarvex {

// The tree view's nodes as the children of a root that stands for the tree itself. Items of
// a tree view without stored levels are top-level nodes.
std::unique_ptr<TFeatureNode> ReadTreeViewNodes(const vcl::TControl& tree);
// Replaces every node of the tree view by the children of `root`.
void WriteTreeViewNodes(vcl::TControl& tree, const TFeatureNode& root);
// The texts of the node at `index` (display order) and of its ancestors, from the top-level
// node down, joined by "\"; empty when there is no such node.
std::string TreeViewNodePath(const vcl::TControl& tree, int32_t index);

// The feature popup of a feature tree on the tree's selected node, at x, y of the tree: the
// host form's popup items that are visible, the chosen item's handler, then the tree's form
// fills its feature texts and runs its rules. Nothing for a node without a feature or for a
// feature that is, or lies below, a choice feature.
void OpenFeaturePopup(TPoolTemplate& form, vcl::TControl& tree, int32_t x, int32_t y);
// A mouse button released on the tree (the point in "$X", "$Y"): the popup when the point
// lies on the selected node's picture. A key released (virtual key in "$Key"): the popup for
// the context-menu key, at the bottom right corner of the selected node's text.
void TreeViewMouseUp(TPoolTemplate& form, vcl::TControl& tree);
void TreeViewKeyUp(TPoolTemplate& form, vcl::TControl& tree);

// Points the dialogs' feature calls at the feature model.
void InstallFeatureSeams();

}  // namespace tarvex
