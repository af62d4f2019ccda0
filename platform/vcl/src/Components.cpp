/*
 * Keeps control classes as tables of properties with default texts, and builds components whose
 * property values are held as text beside them. A write looks up the property, turns the text into
 * its canonical spelling, stores it and, unless the form is loading, lets the control react, fire
 * events and tell the form's observer. Forms create and own the controls, while parent links, kept
 * apart from ownership, decide showing, enabling and tab order. Windowed controls also get numeric
 * handles from a mutex-guarded table, through which messages reach their window procedure.
 */
#include "vcl/Components.h"

#include "vcl/FolderLists.h"
#include "vcl/GlassControls.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <mutex>
#include <unordered_map>

namespace vcl {

namespace {

using K = TPropKind;

// Identifier lists are comma separated without spaces, because SplitIdents does not trim its
// pieces. Canonical returns the spelling used here, so "CLRED" is stored as "clRed".
constexpr const char* kColors =
    "clBlack,clMaroon,clGreen,clOlive,clNavy,clPurple,clTeal,clGray,clSilver,clRed,clLime,clYellow,clBlue,"
    "clFuchsia,clAqua,clWhite,clNone,clDefault,clScrollBar,clBackground,clActiveCaption,clInactiveCaption,clMenu,"
    "clWindow,clWindowFrame,clMenuText,clWindowText,clCaptionText,clActiveBorder,clInactiveBorder,clAppWorkSpace,"
    "clHighlight,clHighlightText,clBtnFace,clBtnShadow,clGrayText,clBtnText,clInactiveCaptionText,clBtnHighlight,"
    "cl3DDkShadow,cl3DLight,clInfoText,clInfoBk,clHotLight,clGradientActiveCaption,clGradientInactiveCaption";
constexpr const char* kAlign = "alNone,alTop,alBottom,alLeft,alRight,alClient,alCustom";
constexpr const char* kAlignment = "taLeftJustify,taRightJustify,taCenter";
// For a set the order of this list matters too: Canonical writes the members in this order,
// whatever order the input had.
constexpr const char* kAnchors = "akLeft,akTop,akRight,akBottom";
constexpr const char* kScrollBars = "ssNone,ssHorizontal,ssVertical,ssBoth";
constexpr const char* kBevel = "bvNone,bvLowered,bvRaised,bvSpace";
constexpr const char* kBorder = "bsNone,bsSingle";
constexpr const char* kOrientation = "trHorizontal,trVertical";

using Defs = std::vector<TPropDef>;

// Default texts must already be in canonical form. The constructor copies them without conversion,
// and SetPropText compares canonical input with them to see whether anything changed.
const Defs kComponentProps = {{"Name", K::Text, ""}, {"Tag", K::Integer, "0"}};
const Defs kControlProps = {
    {"Left", K::Integer, "0"},       {"Top", K::Integer, "0"},
    {"Width", K::Integer, "0"},      {"Height", K::Integer, "0"},
    {"Hint", K::Text, ""},           {"Visible", K::Boolean, "True"},
    {"Enabled", K::Boolean, "True"}, {"ShowHint", K::Boolean, "False"},
    {"ParentShowHint", K::Boolean, "True"}, {"ParentFont", K::Boolean, "True"},
    {"ParentColor", K::Boolean, "True"},    {"Color", K::Color, "clBtnFace", kColors},
    {"Align", K::Enum, "alNone", kAlign},   {"Anchors", K::Set, "[akLeft,akTop]", kAnchors},
    {"HelpContext", K::Integer, "0"},
};
// A TabOrder of -1 keeps a control out of TabStops until a value of 0 or more is set.
const Defs kWinProps = {{"TabOrder", K::Integer, "-1"}, {"TabStop", K::Boolean, "False"}};
const Defs kMouseEvents = {{"OnClick", K::Event, ""},     {"OnDblClick", K::Event, ""},
                           {"OnMouseDown", K::Event, ""}, {"OnMouseUp", K::Event, ""},
                           {"OnMouseMove", K::Event, ""}};
const Defs kKeyEvents = {{"OnKeyDown", K::Event, ""}, {"OnKeyUp", K::Event, ""}, {"OnKeyPress", K::Event, ""},
                         {"OnEnter", K::Event, ""},   {"OnExit", K::Event, ""}};
const Defs kChange = {{"OnChange", K::Event, ""}};
const Defs kCaption = {{"Caption", K::Text, ""}};
const Defs kEditProps = {{"Text", K::Text, ""},
                         {"MaxLength", K::Integer, "0"},
                         {"ReadOnly", K::Boolean, "False"},
                         {"PasswordChar", K::Text, "#0"},
                         {"CharCase", K::Enum, "ecNormal", "ecNormal,ecUpperCase,ecLowerCase"},
                         {"AutoSelect", K::Boolean, "True"},
                         {"BorderStyle", K::Enum, "bsSingle", kBorder}};
const Defs kMemoProps = {{"MaxLength", K::Integer, "0"},
                         {"ReadOnly", K::Boolean, "False"},
                         {"ScrollBars", K::Enum, "ssNone", kScrollBars},
                         {"WordWrap", K::Boolean, "True"},
                         {"WantReturns", K::Boolean, "True"},
                         {"Alignment", K::Enum, "taLeftJustify", kAlignment},
                         {"BorderStyle", K::Enum, "bsSingle", kBorder}};
const Defs kButtonProps = {{"Default", K::Boolean, "False"},
                           {"Cancel", K::Boolean, "False"},
                           {"ModalResult", K::Integer, "0"}};
const Defs kListProps = {{"ItemIndex", K::Integer, "-1"},
                         {"MultiSelect", K::Boolean, "False"},
                         {"ExtendedSelect", K::Boolean, "True"},
                         {"Sorted", K::Boolean, "False"}};
// Only TTrackBar takes this group. TProgressBar and TUpDown need a Max of 100 and list their range
// themselves, because a class cannot override a default that one of its groups has already
// supplied.
const Defs kRangeProps = {{"Min", K::Integer, "0"}, {"Max", K::Integer, "10"}, {"Position", K::Integer, "0"}};
const Defs kPathProps = {{"Path", K::Text, ""}};

// One row per class. The constructor of TComponent adds the properties of the groups in order and
// then those of own. Components keep pointers to the single TPropDef entries, so the tables must
// not change or move while a component exists.
struct ClassDef {
    const char* name;
    // False marks a graphic control: it gets no handle and is never a tab stop.
    bool windowed;
    // Shared property tables, held by address and not copied.
    std::vector<const Defs*> groups;
    // Properties particular to the class. A name that a group already brought in is skipped, so
    // repeating it here has no effect.
    Defs own;
};

// The registration order of the 44 classes.
const std::vector<ClassDef>& ClassDefs() {
    // Built on the first call and kept for the rest of the run, which keeps the addresses of the
    // own entries stable for the components that point at them.
    static const std::vector<ClassDef> defs = {
        {"TLabel", false, {&kControlProps, &kCaption, &kMouseEvents},
         {{"AutoSize", K::Boolean, "True"}, {"Alignment", K::Enum, "taLeftJustify", kAlignment},
          {"Transparent", K::Boolean, "False"}, {"WordWrap", K::Boolean, "False"},
          {"Layout", K::Enum, "tlTop", "tlTop,tlCenter,tlBottom"}}},
        {"TEdit", true, {&kControlProps, &kWinProps, &kEditProps, &kChange, &kMouseEvents, &kKeyEvents}, {}},
        {"TMemo", true, {&kControlProps, &kWinProps, &kMemoProps, &kChange, &kMouseEvents, &kKeyEvents}, {}},
        {"TButton", true, {&kControlProps, &kWinProps, &kCaption, &kButtonProps, &kMouseEvents, &kKeyEvents}, {}},
        {"TRzCheckBox", true, {&kControlProps, &kWinProps, &kCaption, &kMouseEvents, &kKeyEvents},
         {{"Checked", K::Boolean, "False"}, {"State", K::Enum, "cbUnchecked", "cbUnchecked,cbChecked,cbGrayed"},
          {"AllowGrayed", K::Boolean, "False"}}},
        {"TRzRadioButton", true, {&kControlProps, &kWinProps, &kCaption, &kMouseEvents, &kKeyEvents},
         {{"Checked", K::Boolean, "False"}}},
        {"TListBox", true, {&kControlProps, &kWinProps, &kListProps, &kMouseEvents, &kKeyEvents}, {}},
        {"TComboBox", true, {&kControlProps, &kWinProps, &kChange, &kMouseEvents, &kKeyEvents},
         {{"Text", K::Text, ""}, {"ItemIndex", K::Integer, "-1"},
          {"Style", K::Enum, "csDropDown", "csDropDown,csSimple,csDropDownList,csOwnerDrawFixed,csOwnerDrawVariable"},
          {"Sorted", K::Boolean, "False"}, {"DropDownCount", K::Integer, "8"}, {"MaxLength", K::Integer, "0"}}},
        {"TGroupBox", true, {&kControlProps, &kWinProps, &kCaption, &kMouseEvents}, {}},
        {"TPanel", true, {&kControlProps, &kWinProps, &kCaption, &kMouseEvents},
         {{"BevelInner", K::Enum, "bvNone", kBevel}, {"BevelOuter", K::Enum, "bvRaised", kBevel},
          {"BevelWidth", K::Integer, "1"}, {"BorderWidth", K::Integer, "0"},
          {"BorderStyle", K::Enum, "bsNone", kBorder}, {"Alignment", K::Enum, "taCenter", kAlignment}}},
        {"TBitBtn", true, {&kControlProps, &kWinProps, &kCaption, &kButtonProps, &kMouseEvents, &kKeyEvents},
         {{"Kind", K::Enum, "bkCustom", "bkCustom,bkOK,bkCancel,bkHelp,bkYes,bkNo,bkClose,bkAbort,bkRetry,bkIgnore,bkAll"},
          {"NumGlyphs", K::Integer, "1"}, {"Spacing", K::Integer, "4"}}},
        {"TSpeedButton", false, {&kControlProps, &kCaption, &kMouseEvents},
         {{"Flat", K::Boolean, "False"}, {"GroupIndex", K::Integer, "0"}, {"Down", K::Boolean, "False"},
          {"AllowAllUp", K::Boolean, "False"}}},
        {"TMaskEdit", true, {&kControlProps, &kWinProps, &kEditProps, &kChange, &kMouseEvents, &kKeyEvents},
         {{"EditMask", K::Text, ""}}},
        {"TImage", false, {&kControlProps, &kMouseEvents},
         {{"AutoSize", K::Boolean, "False"}, {"Center", K::Boolean, "False"}, {"Stretch", K::Boolean, "False"},
          {"Proportional", K::Boolean, "False"}, {"Transparent", K::Boolean, "False"}}},
        {"TShape", false, {&kControlProps, &kMouseEvents},
         {{"Shape", K::Enum, "stRectangle", "stRectangle,stSquare,stRoundRect,stRoundSquare,stEllipse,stCircle"}}},
        {"TBevel", false, {&kControlProps},
         {{"Shape", K::Enum, "bsBox", "bsBox,bsFrame,bsTopLine,bsBottomLine,bsLeftLine,bsRightLine,bsSpacer"},
          {"Style", K::Enum, "bsLowered", "bsLowered,bsRaised"}}},
        {"TStaticText", true, {&kControlProps, &kWinProps, &kCaption, &kMouseEvents},
         {{"AutoSize", K::Boolean, "True"}, {"Alignment", K::Enum, "taLeftJustify", kAlignment},
          {"BorderStyle", K::Enum, "sbsNone", "sbsNone,sbsSingle,sbsSunken"}, {"Transparent", K::Boolean, "True"}}},
        {"TGauge", false, {&kControlProps, &kMouseEvents},
         {{"Progress", K::Integer, "0"}, {"MinValue", K::Integer, "0"}, {"MaxValue", K::Integer, "100"},
          {"Kind", K::Enum, "gkHorizontalBar", "gkText,gkHorizontalBar,gkVerticalBar,gkPie,gkNeedle"},
          {"ShowText", K::Boolean, "True"}, {"ForeColor", K::Color, "clBlack", kColors},
          {"BackColor", K::Color, "clWhite", kColors}}},
        {"TPageControl", true, {&kControlProps, &kWinProps, &kChange, &kMouseEvents},
         {{"ActivePage", K::Text, ""}, {"TabIndex", K::Integer, "-1"}}},
        {"TTabSheet", true, {&kControlProps, &kCaption, &kMouseEvents},
         {{"PageIndex", K::Integer, "0"}, {"TabVisible", K::Boolean, "True"}}},
        {"TRichEdit", true, {&kControlProps, &kWinProps, &kMemoProps, &kChange, &kMouseEvents, &kKeyEvents},
         {{"PlainText", K::Boolean, "False"}}},
        {"TTrackBar", true, {&kControlProps, &kWinProps, &kRangeProps, &kChange},
         {{"Frequency", K::Integer, "1"}, {"Orientation", K::Enum, "trHorizontal", kOrientation},
          {"TickStyle", K::Enum, "tsAuto", "tsNone,tsAuto,tsManual"},
          {"TickMarks", K::Enum, "tmBottomRight", "tmBottomRight,tmTopLeft,tmBoth"}}},
        {"TProgressBar", true, {&kControlProps, &kWinProps},
         {{"Min", K::Integer, "0"}, {"Max", K::Integer, "100"}, {"Position", K::Integer, "0"},
          {"Step", K::Integer, "10"}, {"Smooth", K::Boolean, "False"},
          {"Orientation", K::Enum, "pbHorizontal", "pbHorizontal,pbVertical"}}},
        {"TUpDown", true, {&kControlProps, &kWinProps, &kMouseEvents},
         {{"Min", K::Integer, "0"}, {"Max", K::Integer, "100"}, {"Position", K::Integer, "0"},
          {"Increment", K::Integer, "1"}, {"Associate", K::Text, ""},
          {"Orientation", K::Enum, "udVertical", "udHorizontal,udVertical"}, {"OnChanging", K::Event, ""}}},
        {"TAnimate", true, {&kControlProps},
         {{"Active", K::Boolean, "False"}, {"FileName", K::Text, ""}, {"Repetitions", K::Integer, "0"},
          {"Center", K::Boolean, "True"}, {"Transparent", K::Boolean, "True"},
          {"CommonAVI", K::Enum, "aviNone",
           "aviNone,aviFindFolder,aviFindFile,aviFindComputer,aviCopyFiles,aviCopyFile,aviRecycleFile,aviEmptyRecycle,"
           "aviDeleteFile"}}},
        {"TCheckListBox", true, {&kControlProps, &kWinProps, &kListProps, &kMouseEvents, &kKeyEvents},
         {{"OnClickCheck", K::Event, ""}}},
        {"TTreeView", true, {&kControlProps, &kWinProps, &kChange, &kMouseEvents, &kKeyEvents},
         {{"ReadOnly", K::Boolean, "False"}, {"HideSelection", K::Boolean, "True"}, {"ShowButtons", K::Boolean, "True"},
          {"ItemIndex", K::Integer, "-1"},  // the selected node in display order (-1: none)
          {"ShowLines", K::Boolean, "True"}, {"ShowRoot", K::Boolean, "True"}, {"AutoExpand", K::Boolean, "False"}}},
        {"THTMLViewer", true, {&kControlProps, &kWinProps, &kMouseEvents},
         {{"DefFontName", K::Text, "Times New Roman"}, {"DefFontSize", K::Integer, "12"},
          {"ScrollBars", K::Enum, "ssBoth", kScrollBars}, {"OnHotSpotClick", K::Event, ""},
          {"OnMetaRefresh", K::Event, ""}}},
        {"TFileListBox", true, {&kControlProps, &kWinProps, &kChange, &kMouseEvents},
         {{"FileName", K::Text, ""}, {"Directory", K::Text, ""}, {"Mask", K::Text, "*.*"},
          {"ItemIndex", K::Integer, "-1"}}},
        {"TDirectoryListBox", true, {&kControlProps, &kWinProps, &kChange, &kMouseEvents},
         {{"Directory", K::Text, ""}, {"ItemIndex", K::Integer, "-1"}}},
        {"TDriveComboBox", true, {&kControlProps, &kWinProps, &kChange, &kMouseEvents}, {{"Drive", K::Text, "C"}}},
        {"TFilterComboBox", true, {&kControlProps, &kWinProps, &kChange, &kMouseEvents},
         {{"Filter", K::Text, ""}, {"Mask", K::Text, ""}}},
        {"TPTShellTree", true, {&kControlProps, &kWinProps, &kPathProps, &kChange, &kMouseEvents},
         {{"ItemIndex", K::Integer, "-1"}}},
        {"TPTShellList", true, {&kControlProps, &kWinProps, &kPathProps, &kChange, &kMouseEvents},
         {{"OnFolderChanged", K::Event, ""}, {"ItemIndex", K::Integer, "-1"}}},
        {"TPTShellCombo", true, {&kControlProps, &kWinProps, &kPathProps, &kChange, &kMouseEvents}, {}},
        {"TFlashFrame", true, {&kControlProps, &kWinProps, &kCaption},
         {{"AutoSize", K::Boolean, "False"}, {"AutoScale", K::Boolean, "True"}, {"Loop", K::Boolean, "False"},
          {"AutoRegisterFlash", K::Boolean, "True"}, {"BevelInner", K::Enum, "bvNone", kBevel},
          {"BevelOuter", K::Enum, "bvNone", kBevel}}},
        {"TRzFormShape", false, {&kControlProps, &kMouseEvents}, {{"Stretch", K::Boolean, "False"}}},
        {"TRzBmpButton", true, {&kControlProps, &kWinProps, &kCaption, &kMouseEvents}, {}},
        {"TVistaGlass", false, {&kControlProps, &kMouseEvents},
         {{"GlassBottom", K::Integer, "0"}, {"GlassTop", K::Integer, "0"}, {"GlassLeft", K::Integer, "0"},
          {"GlassRight", K::Integer, "0"}, {"GlassEnabled", K::Boolean, "False"},
          {"SheetofGlass", K::Boolean, "False"}}},
        {"TGlowLabel", false, {&kControlProps, &kCaption, &kMouseEvents},
         {{"Glow", K::Boolean, "False"}, {"GlowSize", K::Integer, "10"}, {"AutoSize", K::Boolean, "True"},
          {"Alignment", K::Enum, "taLeftJustify", kAlignment}, {"Transparent", K::Boolean, "False"},
          {"WordWrap", K::Boolean, "False"}, {"Layout", K::Enum, "tlTop", "tlTop,tlCenter,tlBottom"},
          {"EllipsisPosition", K::Enum, "epNone", "epNone,epPathEllipsis,epEndEllipsis,epWordEllipsis"}}},
        {"TAeroButton", true, {&kControlProps, &kWinProps, &kCaption, &kMouseEvents, &kKeyEvents},
         {{"Default", K::Boolean, "False"}, {"Cancel", K::Boolean, "False"}, {"ModalResult", K::Integer, "0"}}},
        {"TAeroPngImage", false, {&kControlProps, &kMouseEvents},
         {{"AutoSize", K::Boolean, "False"}, {"Stretch", K::Boolean, "False"}}},
        {"TAeroBackButton", true, {&kControlProps, &kWinProps, &kCaption, &kMouseEvents, &kKeyEvents}, {}},
        {"TAeroPngButton", true, {&kControlProps, &kWinProps, &kCaption, &kMouseEvents, &kKeyEvents}, {}},
    };
    return defs;
}

// The properties of a form, added on top of Name and Tag. Forms have no row in ClassDefs; the
// constructor of TComponent falls back to this table for class names it does not find there.
const Defs& FormProps() {
    static const Defs defs = {
        {"Left", K::Integer, "0"},
        {"Top", K::Integer, "0"},
        {"Width", K::Integer, "0"},
        {"Height", K::Integer, "0"},
        {"ClientWidth", K::Integer, "0"},
        {"ClientHeight", K::Integer, "0"},
        {"Caption", K::Text, ""},
        {"Hint", K::Text, ""},
        {"Visible", K::Boolean, "False"},
        {"Enabled", K::Boolean, "True"},
        {"Color", K::Color, "clBtnFace", kColors},
        {"BorderStyle", K::Enum, "bsSizeable", "bsNone,bsSingle,bsSizeable,bsDialog,bsToolWindow,bsSizeToolWin"},
        {"BorderIcons", K::Set, "[biSystemMenu,biMinimize,biMaximize]", "biSystemMenu,biMinimize,biMaximize,biHelp"},
        {"Position", K::Enum, "poDefaultPosOnly",
         "poDesigned,poDefault,poDefaultPosOnly,poDefaultSizeOnly,poScreenCenter,poDesktopCenter,poMainFormCenter,"
         "poOwnerFormCenter"},
        {"ShowHint", K::Boolean, "False"},
        {"DoubleBuffered", K::Boolean, "False"},
        {"WindowIsActive", K::Boolean, "False"},
        {"OnCreate", K::Event, ""},
        {"OnShow", K::Event, ""},
        {"OnPaint", K::Event, ""},
        {"OnCanResize", K::Event, ""},
        {"OnCloseQuery", K::Event, ""},
        {"OnDestroy", K::Event, ""},
        {"OnMouseDown", K::Event, ""},
        {"OnClick", K::Event, ""},
    };
    return defs;
}

// The match is exact, letter case included, unlike the lookup of property names, which goes
// through SameText.
const ClassDef* FindClassDef(std::string_view name) {
    for (const ClassDef& d : ClassDefs())
        if (name == d.name) return &d;
    return nullptr;
}

// Makes the keys for the event and handler maps, so that "OnClick" and "onclick" reach the same
// entry. The cast to unsigned char is needed because toupper is undefined for negative values
// other than EOF.
std::string Upper(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

// Cuts a list at its commas: "bsNone,bsSingle" gives "bsNone" and "bsSingle", and an empty list
// gives no entries. The pointer must not be null, so each Enum, Color or Set definition needs its
// list.
std::vector<std::string> SplitIdents(const char* idents) {
    std::vector<std::string> out;
    std::string_view s(idents);
    while (!s.empty()) {
        const size_t comma = s.find(',');
        // Without a further comma the position is npos, and substr then takes the whole rest as
        // the last entry.
        out.emplace_back(s.substr(0, comma));
        if (comma == std::string_view::npos) break;
        s.remove_prefix(comma + 1);
    }
    return out;
}

// Strips spaces and tabs only; line breaks stay and make a later comparison or number parse fail.
std::string Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return std::string(s);
}

// Reads a decimal number, or a hexadecimal one marked by a dollar sign: "$1F" gives 31 and "-$10"
// gives -16. Blank text, trailing characters and values beyond 64 bits give nullopt, so callers
// choose between an error and a default. The 32-bit limits are left to the caller.
std::optional<int64_t> ParseInteger(std::string_view s) {
    const std::string t = Trim(s);
    if (t.empty()) return std::nullopt;
    int64_t value = 0;
    const char* b = t.data();
    const char* e = t.data() + t.size();
    std::from_chars_result r{};
    if (t[0] == '$')
        r = std::from_chars(b + 1, e, value, 16);
    else if (t.size() > 1 && t[0] == '-' && t[1] == '$') {
        // The digits after "-$" are read as a positive number and negated afterwards, since
        // from_chars would stop at the dollar sign.
        r = std::from_chars(b + 2, e, value, 16);
        value = -value;
    } else
        r = std::from_chars(t[0] == '+' ? b + 1 : b, e, value, 10);
    // Stopping before the end means stray characters, as in "12px", and the whole text is then
    // refused. A lone "$" fails earlier because from_chars finds no digit.
    if (r.ec != std::errc() || r.ptr != e) return std::nullopt;
    return value;
}

// The canonical text of `text` for the property, or EConvertError.
std::string Canonical(const TPropDef& def, const std::string& text) {
    // It never returns; the string return type only lets the branches below write "return fail()".
    const auto fail = [&]() -> std::string {
        throw EConvertError("'" + text + "' is not a valid value of property " + def.name);
    };
    switch (def.kind) {
        case K::Text:
            return text;
        case K::Integer: {
            const auto v = ParseInteger(text);
            // Both signed and unsigned 32-bit spellings are accepted, so the allowed range runs
            // from INT32_MIN to UINT32_MAX.
            if (!v || *v < INT32_MIN || *v > UINT32_MAX) return fail();
            // The upper half of the unsigned range wraps to negative: "$FFFFFFFF" parses as
            // 4294967295 and is stored as "-1". Both spellings therefore compare equal in
            // SetPropText.
            return std::to_string(static_cast<int32_t>(static_cast<uint32_t>(*v)));
        }
        case K::Boolean: {
            const std::string t = Trim(text);
            if (SameText(t, "True")) return "True";
            if (SameText(t, "False")) return "False";
            return fail();
        }
        case K::Enum:
        case K::Color: {
            const std::string t = Trim(text);
            for (const std::string& id : SplitIdents(def.idents))
                if (SameText(id, t)) return id;
            // A colour may also be a plain number with the same range and wrapping as an integer.
            // "$FF" becomes "255"; a number is not turned back into a colour name.
            if (def.kind == K::Color) {
                if (const auto v = ParseInteger(t); v && *v >= INT32_MIN && *v <= UINT32_MAX)
                    return std::to_string(static_cast<int32_t>(static_cast<uint32_t>(*v)));
            }
            return fail();
        }
        // Sets are rebuilt from flags, which sorts the members and drops duplicates: "[akTop,
        // akLeft, akTop]" becomes "[akLeft,akTop]". Equal sets thus have equal text.
        case K::Set: {
            std::string t = Trim(text);
            // The size check comes first because a lone "[" would pass as both the first and the
            // last character.
            if (t.size() < 2 || t.front() != '[' || t.back() != ']') return fail();
            const std::vector<std::string> idents = SplitIdents(def.idents);
            std::vector<bool> in(idents.size(), false);
            std::string_view body(t);
            body = body.substr(1, body.size() - 2);
            // A blank body ends the loop, so "[]" and "[ ]" are valid empty sets.
            while (!Trim(body).empty()) {
                const size_t comma = body.find(',');
                const std::string member = Trim(body.substr(0, comma));
                bool found = false;
                for (size_t i = 0; i < idents.size(); ++i)
                    if (SameText(idents[i], member)) in[i] = found = true;
                // One unknown member refuses the whole set. An empty member between two commas
                // matches nothing and is refused as well.
                if (!found) return fail();
                if (comma == std::string_view::npos) break;
                body.remove_prefix(comma + 1);
            }
            std::string out = "[";
            // The size of out exceeds 1 once a member follows the bracket, so the comma is written
            // before each member but the first.
            for (size_t i = 0; i < idents.size(); ++i)
                if (in[i]) out += (out.size() > 1 ? "," : "") + idents[i];
            return out + "]";
        }
        case K::Event:
            // An event cannot be assigned as text; BindEvent sets its name and handler together.
            return fail();
    }
    // Reached only if kind holds a value outside the cases above.
    return fail();
}

// Classes whose controls have their own colour by default (the window colour) instead of
// their parent's.
bool OwnColorClass(std::string_view name) {
    for (const char* c : {"TEdit", "TMemo", "TListBox", "TComboBox", "TMaskEdit", "TRichEdit", "TCheckListBox",
                          "TTreeView", "THTMLViewer", "TFileListBox", "TDirectoryListBox", "TDriveComboBox",
                          "TFilterComboBox", "TPTShellTree", "TPTShellList", "TPTShellCombo"})
        if (name == c) return true;
    return false;
}

// The handle table: 32-bit window handles to controls. Handles count up from a base and
// are never reused within a run.
struct HandleTable {
    std::mutex m;  // guards next and map
    // Starts above 0, since 0 stands for "no handle" in TControl. The first control gets
    // 0x00010010 and the next 0x00010014.
    uint32_t next = 0x00010010;
    // The pointers do not own the controls. DestroyHandle, which the destructor of TControl calls,
    // takes an entry out before its control is gone.
    std::unordered_map<uint32_t, TControl*> map;
};

HandleTable& Handles() {
    static HandleTable t;
    return t;
}

}  // namespace

// Compares without regard to letter case, one byte at a time. Different lengths are never equal,
// so a prefix does not match.
bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Gives the names in table order. The list is made once, and callers share the same vector.
const std::vector<std::string>& RegisteredClasses() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const ClassDef& d : ClassDefs()) n.emplace_back(d.name);
        return n;
    }();
    return names;
}

bool IsRegisteredClass(std::string_view className) { return FindClassDef(className) != nullptr; }

// An unregistered name gives false here, and the constructor of TControl then treats it as
// windowed. That is how forms come to have handles.
bool IsGraphicClass(std::string_view className) {
    const ClassDef* d = FindClassDef(className);
    return d && !d->windowed;
}

// ---- TComponent ----

TComponent::TComponent(std::string className, TComponent* owner) : className_(std::move(className)), owner_(owner) {
    // Fills props_ and values_ in step: entry i of one belongs to entry i of the other, and the
    // lookups below depend on that.
    const auto add = [this](const Defs& defs) {
        for (const TPropDef& d : defs) {
            // The first definition of a name wins, with its default. The order of the add calls
            // therefore decides which one counts.
            if (FindProperty(d.name)) continue;
            props_.push_back(&d);
            values_.emplace_back(d.defaultText);
        }
    };
    add(kComponentProps);
    if (const ClassDef* cd = FindClassDef(className_)) {
        for (const Defs* g : cd->groups) add(*g);
        add(cd->own);
        // Controls that show the window colour (edits, lists, trees) keep their own colour;
        // every other control takes its parent's.
        if (OwnColorClass(className_))
            for (size_t i = 0; i < props_.size(); ++i)
                if (std::string_view(props_[i]->name) == "ParentColor") values_[i] = "False";
    } else if (className_ != "TComponent" && className_ != "TControl") {
        // Any other unregistered name is taken for a form class, since forms carry class names of
        // their own.
        add(FormProps());
    }
}

TComponent::~TComponent() {
    // Owned components go in reverse order of creation.
    while (!owned_.empty()) owned_.pop_back();
}

// Searches the directly owned components in order of creation and does not descend into what they
// own. An empty name is refused up front, because it would otherwise match the first unnamed
// component.
TComponent* TComponent::FindComponent(std::string_view name) const {
    if (name.empty()) return nullptr;
    for (TComponent* c : ownedView_)
        if (SameText(c->Name(), name)) return c;
    return nullptr;
}

// Destroys the component if this object owns it, and does nothing otherwise.
void TComponent::RemoveComponent(TComponent* component) {
    for (size_t i = 0; i < owned_.size(); ++i) {
        if (owned_[i].get() != component) continue;
        // Held here until both lists are shortened, so the destructor runs on leaving the function
        // and finds neither list still naming the component.
        std::unique_ptr<TComponent> gone = std::move(owned_[i]);
        owned_.erase(owned_.begin() + static_cast<std::ptrdiff_t>(i));
        // owned_ and ownedView_ hold the same components at the same positions, which is why one
        // index serves for both.
        ownedView_.erase(ownedView_.begin() + static_cast<std::ptrdiff_t>(i));
        return;
    }
}

const TPropDef* TComponent::FindProperty(std::string_view name) const {
    for (const TPropDef* d : props_)
        if (SameText(d->name, name)) return d;
    return nullptr;
}

// The lookup for outside names: letter case is ignored and nullopt tells an unknown property from
// an empty one. Events give the name of their bound handler, since their stored text stays empty.
std::optional<std::string> TComponent::GetPropText(std::string_view name) const {
    for (size_t i = 0; i < props_.size(); ++i) {
        if (!SameText(props_[i]->name, name)) continue;
        if (props_[i]->kind == K::Event) return EventHandlerName(props_[i]->name);
        // A value from ReadProperty takes precedence over the stored text.
        if (auto read = ReadProperty(*props_[i])) return read;
        return values_[i];
    }
    return std::nullopt;
}

// Returns false for an unknown property and throws EConvertError for text that does not fit.
// Success includes the case where the value was already set.
bool TComponent::SetPropText(std::string_view name, const std::string& text) {
    for (size_t i = 0; i < props_.size(); ++i) {
        if (!SameText(props_[i]->name, name)) continue;
        const TPropDef& def = *props_[i];
        // Conversion comes before any change, so a refused text leaves the old value in place.
        std::string canonical = Canonical(def, text);
        // Setting the same value again does not call Changed. This also stops chains of updates
        // between controls as soon as nothing differs any more.
        if (canonical == values_[i]) return true;
        std::string old = std::move(values_[i]);
        values_[i] = std::move(canonical);
        // A colour of its own ends the parent's colour, also while a definition loads.
        if (std::string_view(def.name) == "Color")
            if (const TPropDef* parentColor = FindProperty("ParentColor")) Store(*parentColor, "False");
        // While the form loads, values are stored without firing events or telling the observer.
        if (!Loading()) Changed(def, old);
        return true;
    }
    return false;
}

// The lookup for code that knows the name: it must match in letter case, and an unknown property
// gives empty text instead of nullopt.
std::string TComponent::Get(std::string_view name) const {
    for (size_t i = 0; i < props_.size(); ++i) {
        if (name != props_[i]->name) continue;
        if (auto read = ReadProperty(*props_[i])) return *read;
        return values_[i];
    }
    return {};
}

// Text that is not a number, such as a colour name, and a missing property both give 0.
int32_t TComponent::GetInt(std::string_view name) const {
    const auto v = ParseInteger(Get(name));
    return v ? static_cast<int32_t>(*v) : 0;
}

// An exact comparison is enough because Canonical writes just "True" or "False". A missing
// property reads as false.
bool TComponent::GetBool(std::string_view name) const { return Get(name) == "True"; }

// Sets a value without conversion, events or observer, so the text must already be canonical. The
// definition is matched by address and must be the very pointer held in props_; another object
// with the same name changes nothing.
void TComponent::Store(const TPropDef& def, std::string text) {
    for (size_t i = 0; i < props_.size(); ++i)
        if (props_[i] == &def) values_[i] = std::move(text);
}

// Follows the owners to the top, because only the form knows whether a definition is being loaded.
// A component whose topmost owner is not a form never counts as loading.
bool TComponent::Loading() const {
    const TComponent* c = this;
    while (c->owner_) c = c->owner_;
    const auto* form = dynamic_cast<const TForm*>(c);
    return form && form->IsLoading();
}

void TComponent::Changed(const TPropDef&, const std::string&) {}

// Replaces an earlier binding of the event. The handler may be empty: the name is then still
// reported by EventHandlerName, while HasHandler and Fire treat the event as unhandled.
void TComponent::BindEvent(const std::string& event, const std::string& handlerName, THandler handler) {
    events_[Upper(event)] = {handlerName, std::move(handler)};
}

void TComponent::UnbindEvent(const std::string& event) { events_.erase(Upper(event)); }

std::string TComponent::EventHandlerName(std::string_view event) const {
    const auto it = events_.find(Upper(event));
    return it == events_.end() ? std::string() : it->second.first;
}

bool TComponent::HasHandler(std::string_view event) const {
    const auto it = events_.find(Upper(event));
    return it != events_.end() && it->second.second;
}

// Returns whether a handler was called. A missing binding and a binding with a name only both give
// false.
bool TComponent::Fire(std::string_view event) {
    const auto it = events_.find(Upper(event));
    if (it == events_.end() || !it->second.second) return false;
    THandler handler = it->second.second;  // the handler may rebind the event
    handler(*this);
    return true;
}

// Goes by ownership, not by parent, and starts with the component itself, so a form returns
// itself.
TForm* TComponent::OwningForm() {
    TComponent* c = this;
    while (c) {
        if (auto* f = dynamic_cast<TForm*>(c)) return f;
        c = c->owner_;
    }
    return nullptr;
}

// ---- TControl ----

TControl::TControl(std::string className, TComponent* owner)
    : TComponent(std::move(className), owner), windowed_(!IsGraphicClass(ClassName())) {
    // Starts with a procedure that ignores messages; TForm installs its own in its constructor.
    WindowProc = [](TMessage&) {};
}

// Takes the control out of each place that points to it: the handle table, its parent's child
// list, its children and the form's ActiveControl. Children are only detached here, because they
// belong to their owner and not to their parent.
TControl::~TControl() {
    DestroyHandle();
    if (parent_) {
        auto& sib = parent_->children_;
        sib.erase(std::remove(sib.begin(), sib.end(), this), sib.end());
    }
    for (TControl* child : children_) child->parent_ = nullptr;
    if (TForm* f = dynamic_cast<TForm*>(Owner()); f && f->ActiveControl == this) f->ActiveControl = nullptr;
}

// Moves the control to the end of the new parent's child list; null leaves it without a parent.
// Ownership stays as it was. ParentChanged comes last, when both lists are already up to date.
void TControl::SetParent(TControl* parent) {
    if (parent_ == parent) return;
    if (parent_) {
        auto& sib = parent_->children_;
        sib.erase(std::remove(sib.begin(), sib.end(), this), sib.end());
    }
    parent_ = parent;
    if (parent_) parent_->children_.push_back(this);
    ParentChanged();
}

// Each control up the parent chain must be visible except the topmost, whose own Visible is
// ignored. The controls of a form with Visible "False" therefore still count as showing.
bool TControl::Showing() const {
    for (const TControl* c = this; c; c = c->parent_)
        if (!c->GetBool("Visible") && c->parent_) return false;
    return true;
}

// Unlike Showing, this includes the topmost control, so disabling the form disables everything on
// it.
bool TControl::EffectivelyEnabled() const {
    for (const TControl* c = this; c; c = c->parent_)
        if (!c->GetBool("Enabled")) return false;
    return true;
}

// The handle is made on the first request and then kept. Graphic controls get 0, which is never
// entered in the table.
uint32_t TControl::Handle() {
    if (!windowed_) return 0;
    if (handle_ == 0) {
        HandleTable& t = Handles();
        std::lock_guard g(t.m);
        handle_ = t.next;
        t.next += 4;
        t.map[handle_] = this;
    }
    return handle_;
}

// Calling it without a handle does nothing. The number is not given out again, so an old handle
// finds no control instead of a different one.
void TControl::DestroyHandle() {
    if (handle_ == 0) return;
    HandleTable& t = Handles();
    std::lock_guard g(t.m);
    t.map.erase(handle_);
    handle_ = 0;
}

// A windowed control ends up with a new number even if it had none before, and the old number
// stops resolving. Code that keeps a handle must ask for it again.
void TControl::RecreateWnd() {
    const bool had = handle_ != 0;
    DestroyHandle();
    if (had || windowed_) Handle();
}

void TControl::Perform(TMessage& message) {
    // The call goes through a copy, so the procedure may replace WindowProc while it runs without
    // destroying itself.
    TWndMethod proc = WindowProc;
    if (proc) proc(message);
}

// Puts CR LF between the lines and none after the last.
std::string TControl::LinesText() const {
    std::string out;
    for (size_t i = 0; i < Items.size(); ++i) {
        if (i) out += "\r\n";
        out += Items[i];
    }
    return out;
}

// Splits at LF and drops one CR before it, so both kinds of line end work. It fires no event
// itself; LinesChanged does that.
void TControl::SetLinesText(const std::string& text) {
    Items.clear();
    size_t start = 0;
    for (;;) {
        const size_t nl = text.find('\n', start);
        std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (nl == std::string::npos) {
            // Text after the last line break counts only if there is some: "a\r\nb\r\n" gives the
            // two lines "a" and "b", without an empty third.
            if (!line.empty() || Items.empty()) Items.push_back(line);
            break;
        }
        Items.push_back(line);
        start = nl + 1;
    }
    // For empty text the loop has added one empty line, which is removed here so that no text
    // means no lines.
    if (text.empty()) Items.clear();
}

// Fires OnChange directly, without passing through Changed, and stays silent while the form loads,
// as SetPropText does.
void TControl::LinesChanged() {
    if (!Loading()) Fire("OnChange");
}

// For an ordinary control this makes it the active one, without checking whether it is showing or
// enabled. For the form it keeps a usable active control and otherwise picks the first tab stop.
void TControl::SetFocus() {
    TForm* f = OwningForm();
    if (!f) return;
    if (f != this) {
        f->ActiveControl = this;
        return;
    }
    TControl* active = f->ActiveControl;
    // The form itself as active control does not count as settled, so a tab stop that has become
    // available since can take over.
    if (active && active != f && active->OwningForm() == f && active->Showing() && active->EffectivelyEnabled()) return;
    const std::vector<TControl*> stops = TabStops(*f);
    // With no tab stop the form itself takes the focus.
    f->ActiveControl = stops.empty() ? f : stops.front();
}

namespace {

// Walks the parent tree depth first and appends the controls in the order in which Tab visits
// them. With Button1 on a panel of TabOrder 0 and an edit of TabOrder 1 beside the panel, the
// result is Button1, then the edit.
void CollectTabStops(TControl& parent, std::vector<TControl*>& out) {
    std::vector<TControl*> order;
    // A class without a TabOrder property, such as TTabSheet, reads as 0 here, so the controls on
    // its pages are still reached.
    for (TControl* s : parent.Children())
        if (s->Windowed() && s->GetInt("TabOrder") >= 0 && s->Showing() && s->EffectivelyEnabled()) order.push_back(s);
    // Stable, so that controls with the same TabOrder keep their order in the child list.
    std::stable_sort(order.begin(), order.end(),
                     [](TControl* a, TControl* b) { return a->GetInt("TabOrder") < b->GetInt("TabOrder"); });
    for (TControl* s : order) {
        // A control with a windowed child is a container: its children's stops stand in for it,
        // and it is not a stop itself. Graphic children such as labels do not make it one.
        bool holds = false;
        for (TControl* child : s->Children()) holds = holds || child->Windowed();
        if (holds)
            CollectTabStops(*s, out);
        else
            out.push_back(s);
    }
}

}  // namespace

std::vector<TControl*> TabStops(TControl& parent) {
    std::vector<TControl*> out;
    CollectTabStops(parent, out);
    return out;
}

bool TControl::Focused() {
    TForm* f = OwningForm();
    return f && f->ActiveControl == this;
}

// Runs after the new value is stored and only outside loading. Linked properties are brought into
// line first, then the event fires, and the observer hears last, so it sees the settled state.
void TControl::Changed(const TPropDef& def, const std::string& old) {
    const std::string_view name = def.name;
    const std::string& cls = ClassName();
    if (name == "Text" && (cls == "TEdit" || cls == "TMaskEdit")) {
        Fire("OnChange");
    } else if (name == "Checked" && cls == "TRzCheckBox") {
        // State is written with Store, because SetPropText would come back here for it and fire
        // OnClick twice.
        for (const TPropDef* d : Published())
            if (std::string_view(d->name) == "State") Store(*d, GetBool("Checked") ? "cbChecked" : "cbUnchecked");
        Fire("OnClick");
    } else if (name == "State" && cls == "TRzCheckBox") {
        for (const TPropDef* d : Published())
            if (std::string_view(d->name) == "Checked") Store(*d, Get("State") == "cbChecked" ? "True" : "False");
        // OnClick depends on the checked half only: going from cbUnchecked to cbGrayed fires
        // nothing, while going from cbGrayed to cbChecked does.
        if ((old == "cbChecked") != (Get("State") == "cbChecked")) Fire("OnClick");
    } else if (name == "Checked" && cls == "TRzRadioButton") {
        // Turning one button on turns off the others under the same parent, so each parent forms
        // one group. A button that is turned off fires no OnClick.
        if (GetBool("Checked")) {
            if (parent_)
                for (TControl* sib : parent_->children_)
                    if (sib != this && sib->ClassName() == "TRzRadioButton") sib->SetBool("Checked", false);
            Fire("OnClick");
        }
    } else if (name == "Position" && cls == "TTrackBar") {
        Fire("OnChange");
    }
    // Only the property that was set is reported; a partner value written by Store is not.
    if (TForm* f = OwningForm(); f && f->Observer) f->Observer->ControlChanged(*this, def.name);
}

// ---- TForm ----

TForm::TForm(std::string className) : TControl(std::move(className), nullptr) {
    // A form has no owner, so it is the top that Loading looks for. Its messages go to
    // DefaultHandler until WindowProc is replaced.
    WindowProc = [this](TMessage& m) { DefaultHandler(m); };
}

TForm::~TForm() {
    // Owned components go before the form's own parts; none of them may see the form as
    // their parent any longer.
    ActiveControl = nullptr;
    // The observer is detached before it is called, so it hears FormDestroyed once and gets no
    // ControlChanged while the components go.
    if (TControlObserver* observer = Observer) {
        Observer = nullptr;
        observer->FormDestroyed(*this);
    }
    while (!owned_.empty()) owned_.pop_back();
    ownedView_.clear();
}

// Publishing a name again replaces its handler. Names are stored in upper case, so FindHandler
// ignores letter case.
void TForm::PublishHandler(const std::string& name, THandler handler) { handlers_[Upper(name)] = std::move(handler); }

// The pointer leads into the form's own table and is null for an unknown name. Publishing the same
// name again changes the handler it points to.
const THandler* TForm::FindHandler(std::string_view name) const {
    const auto it = handlers_.find(Upper(name));
    return it == handlers_.end() ? nullptr : &it->second;
}

namespace {

struct FactoryTable {
    std::mutex m;  // guards map
    std::map<std::string, TControlFactory> map;
};

// Created on first use, so a class can be registered during static initialisation without
// depending on its order.
FactoryTable& Factories() {
    static FactoryTable t;
    return t;
}

}  // namespace

// A later factory for the same name replaces the earlier one. CreateComponent asks only for names
// in ClassDefs, so registering any other name has no effect there.
void RegisterControlClass(const std::string& className, TControlFactory factory) {
    FactoryTable& t = Factories();
    std::lock_guard g(t.m);
    t.map[className] = std::move(factory);
}

// Builds the control from the first source that yields one: a registered factory, the glass
// controls, the folder views, then a plain TControl. The form owns the result and the returned
// pointer does not. An unregistered class gives null.
TComponent* TForm::CreateComponent(const std::string& className, TControl* parent) {
    if (!IsRegisteredClass(className)) return nullptr;
    std::unique_ptr<TControl> control;
    {
        TControlFactory factory;
        {
            FactoryTable& t = Factories();
            std::lock_guard g(t.m);
            // The factory is copied under the lock and called after its release, so it may itself
            // create or register controls without locking the mutex twice.
            if (const auto it = t.map.find(className); it != t.map.end()) factory = it->second;
        }
        if (factory) control = factory(className, this);
    }
    if (!control) control = CreateGlassControl(className, this);
    if (!control) control = CreateFolderView(className, this);
    if (!control) control = std::make_unique<TControl>(className, this);
    TControl* raw = control.get();
    // Both lists grow together to keep their positions equal, as RemoveComponent requires.
    owned_.push_back(std::move(control));
    ownedView_.push_back(raw);
    // Without a given parent the control is placed on the form itself.
    raw->SetParent(parent ? parent : this);
    return raw;
}

// Reads the frame from texts kept under keys such as "GlassFrame.Left". Missing entries give false
// or 0, so a form that never mentioned a frame gets a disabled one.
TGlassFrame TForm::GlassFrame() {
    const auto get = [this](const char* name) {
        const auto it = Unmodelled.find(std::string("GlassFrame.") + name);
        return it == Unmodelled.end() ? std::string() : it->second;
    };
    TGlassFrame f;
    f.enabled = SameText(get("Enabled"), "True");
    f.sheetOfGlass = SameText(get("SheetOfGlass"), "True");
    f.left = static_cast<int32_t>(ParseInteger(get("Left")).value_or(0));
    f.top = static_cast<int32_t>(ParseInteger(get("Top")).value_or(0));
    f.right = static_cast<int32_t>(ParseInteger(get("Right")).value_or(0));
    f.bottom = static_cast<int32_t>(ParseInteger(get("Bottom")).value_or(0));
    return f;
}

// Writes the same keys that GlassFrame reads, in the same spelling. It does not go through
// SetPropText, so neither Changed nor the observer runs.
void TForm::SetGlassFrame(const TGlassFrame& f) {
    Unmodelled["GlassFrame.Enabled"] = f.enabled ? "True" : "False";
    Unmodelled["GlassFrame.SheetOfGlass"] = f.sheetOfGlass ? "True" : "False";
    Unmodelled["GlassFrame.Left"] = std::to_string(f.left);
    Unmodelled["GlassFrame.Top"] = std::to_string(f.top);
    Unmodelled["GlassFrame.Right"] = std::to_string(f.right);
    Unmodelled["GlassFrame.Bottom"] = std::to_string(f.bottom);
}

// Lists the owned controls of exactly this class in order of creation, wherever they sit in the
// parent tree.
std::vector<TControl*> TForm::ControlsOf(std::string_view className) const {
    std::vector<TControl*> out;
    for (TComponent* c : Components())
        if (c->ClassName() == className)
            if (TControl* ctl = c->AsControl()) out.push_back(ctl);
    return out;
}

// Gives null for 0 and for a handle whose control has been destroyed. The lock covers the lookup
// only, so the pointer is good only as long as the control lives.
TControl* FindControl(uint32_t handle) {
    HandleTable& t = Handles();
    std::lock_guard g(t.m);
    const auto it = t.map.find(handle);
    return it == t.map.end() ? nullptr : it->second;
}

// Delivers the message directly and returns when the window procedure is done. FindControl has
// released the table's lock by then, so the procedure may create or destroy handles. An unknown
// handle gives 0.
int64_t SendMessageTo(uint32_t handle, uint32_t msg, uint64_t wParam, int64_t lParam) {
    TControl* c = FindControl(handle);
    if (!c) return 0;
    TMessage m{msg, wParam, lParam, 0};
    c->Perform(m);
    return m.result;
}

}  // namespace vcl
