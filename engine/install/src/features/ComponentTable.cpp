// The feature model: lookups, definitions, selection and the space a selection needs.
#include "install/ComponentTable.h"

#include "script/RuntimeMessages.h"
#include "script/ScriptValues.h"
#include "system/FileUtils.h"

namespace tarvex {

// SpaceRequired subtracts this from the size of the selection, so the requirement turns negative
// once it exceeds what the selected features add up to.
int64_t AlreadyInstalledSize = 0;

// The one table for the whole process, built on the first call. An index into Names also addresses
// Selected and Descriptions, but both may be shorter than Names, so readers check the count and
// writers pad first. Sizes holds name and size pairs instead, and Deleted, Hidden and ChoiceList
// hold plain names.
TComponentTable& ComponentTable() {
    static TComponentTable table;
    return table;
}

namespace {

// The dialog code compares a selection with exactly this text, while the functions here read it
// through IsTrueText.
constexpr const char* kTrue = "TRUE";
constexpr const char* kFalse = "FALSE";

const char* FlagText(bool flag) { return flag ? kTrue : kFalse; }

// Cuts a feature path to its parent's in place: trailing "\" removed, the last part and the
// "\" before it taken off; empty for a top-level feature. In place, so that walking up a tree
// thousands of levels deep costs no copy of the path per level.
void CutToParent(std::string& name) {
    while (!name.empty() && name.back() == '\\') name.pop_back();
    const size_t cut = name.find_last_of('\\');
    // A name without a backslash becomes empty, which ends the walk in ThisOrAncestorIn.
    name.resize(cut == std::string::npos ? 0 : cut);
    while (!name.empty() && name.back() == '\\') name.pop_back();
}

// The name is taken by value because each round shortens it: "App\Docs\Help" is looked up first,
// then "App\Docs", then "App".
bool ThisOrAncestorIn(const rtl::TStringList& list, std::string name) {
    if (list.Count() == 0) return false;
    while (!name.empty()) {
        if (list.IndexOf(name) >= 0) return true;
        CutToParent(name);
    }
    return false;
}

}  // namespace

int32_t ComponentIndex(const std::string& name) { return ComponentTable().Names.IndexOf(name); }
// A deleted feature can still be in Names, so it counts as defined; ask IsComponentDeleted as well
// where that matters.
bool IsComponentDefined(const std::string& name) { return ComponentIndex(name) >= 0; }
bool IsComponentDeleted(const std::string& name) { return ComponentTable().Deleted.IndexOf(name) >= 0; }
bool IsComponentHidden(const std::string& name) { return ComponentTable().Hidden.IndexOf(name) >= 0; }
bool IsComponentChoice(const std::string& name) { return ComponentTable().ChoiceList.IndexOf(name) >= 0; }
bool IsComponentOrAncestorHidden(const std::string& name) { return ThisOrAncestorIn(ComponentTable().Hidden, name); }
bool IsComponentOrAncestorChoice(const std::string& name) {
    return ThisOrAncestorIn(ComponentTable().ChoiceList, name);
}

// Features loaded from a saved state arrive without descriptions, so a valid index may lie past
// the end of this list; the answer is then empty.
std::string GetComponentAttribute(const std::string& name) {
    const int32_t index = ComponentIndex(name);
    const rtl::TStringList& descriptions = ComponentTable().Descriptions;
    return index >= 0 && index < descriptions.Count() ? descriptions[index] : std::string();
}

int32_t ComponentSizeEntry(const std::string& name) {
    const rtl::TStringList& sizes = ComponentTable().Sizes;
    // Steps of two visit the names alone, so a size text is never taken for a name. The size
    // belonging to entry i is at i + 1.
    for (int32_t i = 0; i < sizes.Count(); i += 2)
        if (rtl::SameText(sizes[i], name)) return i;
    return -1;
}

// An unknown feature and a name at the end of the list without its size both count as 0.
int64_t ComponentSize(const std::string& name) {
    const rtl::TStringList& sizes = ComponentTable().Sizes;
    const int32_t entry = ComponentSizeEntry(name);
    if (entry < 0 || entry + 1 >= sizes.Count()) return 0;
    return ScriptStrToInt64(sizes[entry + 1]);
}

void DefineComponent(const std::string& name, const std::string& description, bool selected) {
    TComponentTable& t = ComponentTable();
    int32_t index = ComponentIndex(name);
    // Defining a known feature again brings it back from Deleted under its old index, so its
    // selection still belongs to it.
    if (index >= 0) {
        const int32_t deleted = t.Deleted.IndexOf(name);
        if (deleted >= 0) t.Deleted.Delete(deleted);
    } else {
        t.Names.Add(name);
        index = t.Names.Count() - 1;
    }
    while (t.Descriptions.Count() <= index) t.Descriptions.Add("");
    // A size that is already there, such as one loaded from a saved state, is kept; only a feature
    // without an entry starts at 0.
    if (ComponentSizeEntry(name) < 0) {
        t.Sizes.Add(name);
        t.Sizes.Add("0");
    }
    // The description of the latest definition wins, unlike the selection below.
    t.Descriptions.Put(index, description);
    while (t.Selected.Count() <= index) t.Selected.Add("");
    // A second definition keeps the first selection unless that one left it empty.
    if (t.Selected[index].empty()) t.Selected.Put(index, FlagText(selected));
}

void SetComponentState(const std::string& name, bool selected) {
    const int32_t index = ComponentIndex(name);
    if (index >= 0) SetComponentSelected(index, selected);
}

// Deletion outranks the stored selection: a deleted feature reads as not selected even when its
// entry says TRUE.
bool GetComponentState(const std::string& name) {
    const int32_t index = ComponentIndex(name);
    if (index < 0 || IsComponentDeleted(name)) return false;
    const rtl::TStringList& selected = ComponentTable().Selected;
    return index < selected.Count() && IsTrueText(selected[index]);
}

void SetComponentSelected(int32_t index, bool selected) {
    rtl::TStringList& list = ComponentTable().Selected;
    if (index < 0) return;
    while (list.Count() <= index) list.Add("");
    list.Put(index, FlagText(selected));
}

// Sizes is not among the cleared lists, so a feature defined again under the same name finds its
// earlier size.
void ClearComponents() {
    TComponentTable& t = ComponentTable();
    for (rtl::TStringList* list : {&t.Names, &t.Selected, &t.Descriptions, &t.Deleted, &t.Hidden, &t.ChoiceList})
        list->Clear();
}

// Each feature adds its own size under its own selection; a parent's selection does not pull in
// its children here.
int64_t SelectedComponentsSize() {
    const TComponentTable& t = ComponentTable();
    int64_t total = 0;
    for (int32_t i = 0; i < t.Names.Count(); ++i)
        if (i < t.Selected.Count() && IsTrueText(t.Selected[i]) && !IsComponentDeleted(t.Names[i]))
            total += ComponentSize(t.Names[i]);
    return total;
}

int64_t SpaceRequired() { return SelectedComponentsSize() - AlreadyInstalledSize; }

int64_t TargetDriveFreeSpace() {
    const std::string target = ResolveVarRef("TARGETDIR");
    // Without a target folder the answer is -1 and no drive is asked.
    if (target.empty()) return -1;
    return static_cast<int64_t>(sys::GetDiskFreeBytes(target));
}

int64_t SpaceRemaining() { return TargetDriveFreeSpace() - SpaceRequired(); }

std::string FormatByteSize(int64_t bytes) {
    TMessageId unit = TMessageId::Bytes;
    // Exactly 1048576 bytes is the first value shown in KB and 1073741824 the first in MB, and the
    // division drops the remainder: 5000000 becomes 4,882 KB. Negative numbers reach neither limit
    // and stay in bytes.
    if (bytes >= 1073741824) {
        unit = TMessageId::MB;
        bytes /= 1048576;
    } else if (bytes >= 1048576) {
        unit = TMessageId::KB;
        bytes /= 1024;
    }
    const bool negative = bytes < 0;
    // The magnitude as unsigned, so that the smallest 64-bit number has one too.
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(bytes) : static_cast<uint64_t>(bytes);
    const std::string digits = std::to_string(magnitude);
    std::string grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever a multiple of three digits is left: in "4882" that is before
        // the second digit, giving "4,882".
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
        grouped += digits[i];
    }
    return (negative ? "-" : "") + grouped + " " + RuntimeMessage(unit);
}

std::string FormatSpaceRequired() { return FormatByteSize(SpaceRequired()); }
std::string FormatSpaceAvailable() { return FormatByteSize(TargetDriveFreeSpace()); }
std::string FormatSpaceRemaining() { return FormatByteSize(SpaceRemaining()); }
std::string FormatComponentSize(const std::string& name) { return FormatByteSize(ComponentSize(name)); }

}  // namespace tarvex
