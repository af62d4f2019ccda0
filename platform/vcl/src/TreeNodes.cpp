/*
 * Works out where a tree's nodes lie and which node a point hits. Levels and images are kept as
 * comma-separated text under keys of the control's Unmodelled map. Rows have one fixed height, so
 * a node's index gives its top edge, and TreeHitTest tests points against the same rectangles.
 */
#include "vcl/TreeNodes.h"

#include <algorithm>
#include <charconv>

#include "vcl/Components.h"

namespace vcl {

// Keeps one entry per field so that positions match node indexes. A field that is no number counts
// as 0: "3,,x,7" gives 3, 0, 0, 7.
std::vector<int32_t> TreeNodeNumbers(const TControl& tree, const char* key) {
    std::vector<int32_t> out;
    const auto it = tree.Unmodelled.find(key);
    if (it == tree.Unmodelled.end() || it->second.empty()) return out;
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

int32_t NumberAt(const std::vector<int32_t>& list, size_t i) { return i < list.size() ? list[i] : 0; }

bool TreeHasImages(const TControl& tree) {
    const auto it = tree.Unmodelled.find(kTreeNodeImages);
    return it != tree.Unmodelled.end() && !it->second.empty();
}

namespace {

bool IsNode(const TControl& tree, int32_t index) {
    return index >= 0 && static_cast<size_t>(index) < tree.Items.size();
}

// The left edge of a node's picture (or text): the room of the expand buttons, then the
// indent of its level (never deeper than the node's place in the list).
int32_t NodeLeft(const TControl& tree, int32_t index) {
    // Node 0 is held to level 0, and a stored level of 5 on node 2 becomes 2.
    const int32_t level =
        std::clamp(NumberAt(TreeNodeNumbers(tree, kTreeNodeLevels), static_cast<size_t>(index)), 0, index);
    return 2 + kTreeIndent * (level + 1);
}

}  // namespace

TRect32 TreeNodeIconRect(const TControl& tree, int32_t index) {
    if (!IsNode(tree, index) || !TreeHasImages(tree)) return {};
    const int32_t left = NodeLeft(tree, index), top = index * kTreeRowHeight + (kTreeRowHeight - kTreeImageSize) / 2;
    return {left, top, left + kTreeImageSize, top + kTreeImageSize};
}

TRect32 TreeNodeTextRect(const TControl& tree, int32_t index) {
    if (!IsNode(tree, index)) return {};
    int32_t left = NodeLeft(tree, index);
    if (TreeHasImages(tree)) left += kTreeImageSize + 3;
    // The width is an estimate from the byte count: "abcd" takes four times kTreeCharWidth, plus
    // 4.
    const auto width = static_cast<int32_t>(tree.Items[static_cast<size_t>(index)].size()) * kTreeCharWidth + 4;
    return {left, index * kTreeRowHeight, left + width, (index + 1) * kTreeRowHeight};
}

TTreeHit TreeHitTest(const TControl& tree, int32_t x, int32_t y) {
    TTreeHit hit;
    // Division rounds toward zero, so a y just above the tree would otherwise land in row 0.
    if (y < 0) return hit;
    const int32_t row = y / kTreeRowHeight;
    if (!IsNode(tree, row)) return hit;
    hit.index = row;
    // Right and bottom edges are outside, so an empty rectangle, as for a tree without images,
    // contains no point.
    const auto inside = [&](const TRect32& r) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; };
    hit.onIcon = inside(TreeNodeIconRect(tree, row));
    hit.onLabel = inside(TreeNodeTextRect(tree, row));
    return hit;
}

}  // namespace vcl
