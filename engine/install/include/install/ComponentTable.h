// The feature model: the features (components) a setup offers, their selection,
// descriptions, sizes and their deleted, hidden and no-choice marks, the space a selection
// needs and the byte counts shown for it. Main thread only.
#pragma once
#include <cstdint>
#include <string>

#include "rtl/strings.h"

namespace vcl {
class TControl;
}

namespace tarvex {

struct TComponentTable {
    rtl::TStringList Names;         // feature names in definition order ("A\B" is below "A")
    rtl::TStringList Selected;      // parallel to Names: "TRUE" or "FALSE"
    rtl::TStringList Descriptions;  // parallel to Names by index, padded with empty entries
    rtl::TStringList Sizes;         // pairs: a feature name, then its size in bytes
    rtl::TStringList Deleted;
    rtl::TStringList Hidden;
    rtl::TStringList ChoiceList;    // features whose selection the user may not change
};

TComponentTable& ComponentTable();
// Bytes of the features the installed version holds already (set by the bootstrap).
extern int64_t AlreadyInstalledSize;
// The feature that is always defined and never shown.
inline constexpr const char* kPredefinedComponent = "QELT-PREDEF-COMPONENT";

// ---- lookups (names compare without case) ----
int32_t ComponentIndex(const std::string& name);
bool IsComponentDefined(const std::string& name);
bool IsComponentDeleted(const std::string& name);
bool IsComponentHidden(const std::string& name);
bool IsComponentChoice(const std::string& name);
bool IsComponentOrAncestorHidden(const std::string& name);
bool IsComponentOrAncestorChoice(const std::string& name);
std::string GetComponentAttribute(const std::string& name);
// The size stored for the feature (0 without one). Only the name entries of the pairs are
// compared, so a feature named like a size text never reads a name as its size. A size
// that is not a number raises rtl::EConvertError.
int64_t ComponentSize(const std::string& name);
// The index in Sizes of the name entry of the feature's pair, or -1.
int32_t ComponentSizeEntry(const std::string& name);

// ---- changes ----
void DefineComponent(const std::string& name, const std::string& description, bool selected);
void SetComponentState(const std::string& name, bool selected);
bool GetComponentState(const std::string& name);
void SetComponentSelected(int32_t index, bool selected);
// Empties every list but Sizes.
void ClearComponents();

// ---- space ----
// Bytes of the features whose selection reads true and which are not deleted.
int64_t SelectedComponentsSize();
int64_t SpaceRequired();
int64_t TargetDriveFreeSpace();
int64_t SpaceRemaining();
// "1,048,575 bytes", "1,024 KB", "5,120 MB", "-2,048 bytes".
std::string FormatByteSize(int64_t bytes);
std::string FormatSpaceRequired();
std::string FormatSpaceAvailable();
std::string FormatSpaceRemaining();
std::string FormatComponentSize(const std::string& name);

// ---- controls ----
// A tree view of the shown features: one node per level of a feature's path, the feature's
// own node with its selection image and its position in Names (from 1) as data.
void FillComponentTree(vcl::TControl& tree);
// A check list box of the shown top-level features, checked when selected.
void FillComponentCheckList(vcl::TControl& box);
// Every item's check applied to the feature of that name and the features below it, save
// those the user may not choose; the check then shows the feature's selection.
void ReadComponentCheckList(vcl::TControl& box);

}  // namespace tarvex
