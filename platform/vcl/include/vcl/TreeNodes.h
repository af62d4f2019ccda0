// The nodes of a tree view and where they are drawn. The forms layer keeps a tree view's
// nodes as its flat item list in display order (every node before its children); beside it,
// in the control's unmodelled values, each node's level, data and image indexes as
// comma-separated numbers. Every node is drawn expanded, one row each; a tree whose nodes
// carry images draws a node's picture in front of its text.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "vcl/GlassControls.h"

namespace vcl {

class TControl;

inline constexpr const char* kTreeNodeLevels = "$NodeLevels";
inline constexpr const char* kTreeNodeData = "$NodeData";
inline constexpr const char* kTreeNodeImages = "$NodeImages";
inline constexpr const char* kTreeNodeSelectedImages = "$NodeSelectedImages";

// The numbers stored under `key`, one per node (empty when none are stored).
std::vector<int32_t> TreeNodeNumbers(const TControl& tree, const char* key);
// Entry `i` of a number list, 0 past its end.
int32_t NumberAt(const std::vector<int32_t>& list, size_t i);

// Row height, indent per level and picture size of the drawn tree, in pixels.
inline constexpr int32_t kTreeRowHeight = 18;
inline constexpr int32_t kTreeIndent = 19;
inline constexpr int32_t kTreeImageSize = 16;
// A text's drawn width: a fixed width per character of the tree's font.
inline constexpr int32_t kTreeCharWidth = 7;

// Whether the tree's nodes carry pictures.
bool TreeHasImages(const TControl& tree);
// The rectangles of node `index` (control coordinates): its picture (empty when the tree
// has none) and its text.
TRect32 TreeNodeIconRect(const TControl& tree, int32_t index);
TRect32 TreeNodeTextRect(const TControl& tree, int32_t index);

// What a point of the tree hits: the node of that row (-1: below the last one) and whether
// the point lies on its picture or on its text.
struct TTreeHit {
    int32_t index = -1;
    bool onIcon = false;
    bool onLabel = false;
};
TTreeHit TreeHitTest(const TControl& tree, int32_t x, int32_t y);

}  // namespace vcl
