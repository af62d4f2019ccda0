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

// Points the dialogs' feature calls at the feature model.
void InstallFeatureSeams();

}  // namespace tarvex
