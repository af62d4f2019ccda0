// Keys on controls, the same on every back end: key names of the input script, what a key
// does to an edit (a mask edit fills its mask position by position), to a list or tree
// (the arrows move the selection), Tab (the next control in tab order), Return (the focused
// button, else the form's default one) and Escape (the form's cancel button); the control's
// OnKeyDown and OnKeyUp see the virtual key. Edit texts, carets and selections are in the
// machine's ANSI code page, counted in bytes; a character of two bytes moves as one.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "vcl/Backend.h"
#include "vcl/Components.h"
#include "vcl/TreeNodes.h"
#include "win32/codepage.h"
#include "win32/locale.h"
#include "win32/mbstring.h"

namespace vcl {

namespace {

struct TNamedKey {
    const char* name;
    uint16_t vk;
    bool shift = false;
    bool ctrl = false;
};
constexpr TNamedKey kNamedKeys[] = {
    {"Return", 13}, {"Enter", 13}, {"Tab", 9},    {"Escape", 27}, {"Esc", 27},   {"Back", 8},
    {"Backspace", 8}, {"Space", 32}, {"End", 35}, {"Home", 36},   {"Left", 37},  {"Up", 38},
    {"Right", 39},  {"Down", 40},   {"Delete", 46}, {"Apps", 93}, {"Shift+Tab", 9, true},
    {"Ctrl+A", 'A', false, true}, {"PageUp", 33}, {"PageDown", 34},
    {"Shift+Home", 36, true}, {"Shift+End", 35, true}, {"Shift+Left", 37, true}, {"Shift+Right", 39, true},
};

// The length in bytes of the character at `i` of code-page text: a lead byte and its trail
// byte in a double-byte code page, a whole sequence in UTF-8.
size_t CharLength(const std::string& s, size_t i, UINT codePage) {
    if (i >= s.size()) return 0;
    const auto b = static_cast<unsigned char>(s[i]);
    size_t n = 1;
    if (codePage == CP_UTF8)
        n = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    else if (b >= 0x80 && IsDBCSLeadByte(b))
        n = 2;
    return std::min(n, s.size() - i);
}

// Where the character before byte `at` starts.
size_t PreviousChar(const std::string& s, size_t at, UINT codePage) {
    size_t i = 0, last = 0;
    while (i < at && i < s.size()) {
        last = i;
        i += CharLength(s, i, codePage);
    }
    return last;
}

// A byte position moved onto the start of the character it falls in.
size_t CharStart(const std::string& s, size_t at, UINT codePage) {
    size_t i = 0;
    while (i < s.size()) {
        const size_t next = i + CharLength(s, i, codePage);
        if (next > at) return i;
        i = next;
    }
    return s.size();
}

bool IsPushButton(const std::string& cls) {
    return cls == "TButton" || cls == "TBitBtn" || cls == "TAeroButton" || cls == "TRzBmpButton";
}

// The positions of a mask ("!99999-99999;1;_"): input positions with their kind, and the
// literals between them.
struct TMaskSlot {
    bool input = false;
    char kind = 0;     // 0 9 # L l A a C c
    char literal = 0;  // a literal's character
    char caseMode = 0; // '>' upper, '<' lower, 0 as typed
};

struct TMask {
    std::vector<TMaskSlot> slots;
    bool saveLiterals = true;
    char blank = '_';
};

TMask ParseMask(const std::string& editMask) {
    TMask m;
    // The fields after the mask: whether literals are kept in Text, then the blank.
    std::string mask = editMask;
    size_t semi = std::string::npos;
    for (size_t i = 0; i < mask.size(); ++i) {
        if (mask[i] == '\\') {
            ++i;
            continue;
        }
        if (mask[i] == ';') {
            semi = i;
            break;
        }
    }
    if (semi != std::string::npos) {
        const std::string rest = mask.substr(semi + 1);
        mask.resize(semi);
        if (!rest.empty()) m.saveLiterals = rest[0] != '0';
        const size_t second = rest.find(';');
        if (second != std::string::npos && second + 1 < rest.size()) m.blank = rest[second + 1];
    }
    char caseMode = 0;
    for (size_t i = 0; i < mask.size(); ++i) {
        const char c = mask[i];
        TMaskSlot slot;
        if (c == '\\' && i + 1 < mask.size()) {
            slot.literal = mask[++i];
        } else if (c == '>' ) {
            if (i + 1 < mask.size() && mask[i + 1] == '<') {
                caseMode = 0;
                ++i;
            } else {
                caseMode = '>';
            }
            continue;
        } else if (c == '<') {
            caseMode = '<';
            continue;
        } else if (c == '!') {
            continue;
        } else if (std::string_view("09#LlAaCc").find(c) != std::string_view::npos) {
            slot.input = true;
            slot.kind = c;
            slot.caseMode = caseMode;
        } else {
            slot.literal = c;
        }
        m.slots.push_back(slot);
    }
    return m;
}

bool Fits(char kind, char ch) {
    const auto u = static_cast<unsigned char>(ch);
    switch (kind) {
        case '0': case '9': return std::isdigit(u) != 0;
        case '#': return std::isdigit(u) || ch == '+' || ch == '-';
        case 'L': case 'l': return std::isalpha(u) != 0;
        case 'A': case 'a': return std::isalnum(u) != 0;
        default: return u >= 32;
    }
}

// The text the edit shows: literals in place, blanks where nothing is typed.
std::string Display(const TMask& m, const std::string& text) {
    std::string out;
    size_t t = 0;
    for (const TMaskSlot& s : m.slots) {
        if (!s.input) {
            out += s.literal;
            if (m.saveLiterals && t < text.size()) ++t;
            continue;
        }
        char c = t < text.size() ? text[t++] : m.blank;
        if (c == ' ') c = m.blank;
        out += c;
    }
    return out;
}

// Text from what the edit shows: blanks become spaces and literals stay when they are kept,
// else the input characters alone without trailing blanks; nothing typed is no text.
std::string TextOf(const TMask& m, const std::string& display) {
    std::string out;
    for (size_t i = 0; i < m.slots.size() && i < display.size(); ++i) {
        if (!m.slots[i].input) {
            if (m.saveLiterals) out += display[i];
            continue;
        }
        out += display[i] == m.blank ? ' ' : display[i];
    }
    bool anyTyped = false;
    for (size_t i = 0; i < m.slots.size() && i < display.size(); ++i)
        if (m.slots[i].input && display[i] != m.blank) anyTyped = true;
    if (!anyTyped) return {};
    if (!m.saveLiterals)
        while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// The first input position at or after `from`; the display's length when none.
int32_t NextInput(const TMask& m, int32_t from) {
    for (auto i = static_cast<size_t>(std::max(0, from)); i < m.slots.size(); ++i)
        if (m.slots[i].input) return static_cast<int32_t>(i);
    return static_cast<int32_t>(m.slots.size());
}

// A mask edit shows the position at its caret selected (it is overwritten), so a selection of
// one position made by Shift looks the same as none: the selection Shift made is kept with
// where it was anchored, and holds while the edit's selection is still the one it left.
constexpr const char* kMaskShiftSelection = "$MaskShiftSelection";

std::optional<int32_t> MaskShiftAnchor(TControl& c) {
    const auto it = c.Unmodelled.find(kMaskShiftSelection);
    if (it == c.Unmodelled.end()) return std::nullopt;
    int start = 0, length = 0, atStart = 0, anchor = 0;
    if (std::sscanf(it->second.c_str(), "%d,%d,%d,%d", &start, &length, &atStart, &anchor) != 4) return std::nullopt;
    if (start != c.SelStart || length != c.SelLength || (atStart != 0) != c.SelCaretAtStart) return std::nullopt;
    return anchor;
}

void MaskKey(TControl& c, const TKeyStroke& key) {
    const TMask m = ParseMask(c.Get("EditMask"));
    std::string display = Display(m, c.Get("Text"));
    const auto end = static_cast<int32_t>(display.size());
    int32_t caret = std::clamp(c.SelStart, 0, end);
    const std::optional<int32_t> anchor = MaskShiftAnchor(c);
    c.Unmodelled.erase(kMaskShiftSelection);
    if (key.shift && (key.vk == 35 || key.vk == 36 || key.vk == 37 || key.vk == 39)) {
        // Shift and a caret key move the caret's end of the selection; the other end stays
        // where the caret stood when the selection began.
        const int32_t from = anchor ? std::clamp(*anchor, 0, end) : caret;
        int32_t head = anchor ? (c.SelCaretAtStart ? caret : std::clamp(caret + c.SelLength, 0, end)) : caret;
        if (key.vk == 36)
            head = 0;
        else if (key.vk == 35)
            head = end;
        else
            head = std::clamp(head + (key.vk == 37 ? -1 : 1), 0, end);
        c.SelStart = std::min(from, head);
        c.SelLength = std::abs(head - from);
        c.SelCaretAtStart = head < from;
        c.Unmodelled[kMaskShiftSelection] = std::to_string(c.SelStart) + "," + std::to_string(c.SelLength) + "," +
                                            (c.SelCaretAtStart ? "1" : "0") + "," + std::to_string(from);
        return;
    }
    c.SelCaretAtStart = false;
    // A selection of more than the one position at the caret (the whole text after the edit
    // was entered by Tab, or positions Shift selected) is blanked by a typed character or
    // Back, as a selection is replaced.
    const int32_t selected = std::clamp(c.SelLength, 0, end - caret);
    const bool blankSelection = (selected > 1 || (anchor && selected > 0)) && (key.ch != 0 || key.vk == 8);
    if (blankSelection)
        for (int32_t i = caret; i < caret + selected; ++i)
            if (m.slots[static_cast<size_t>(i)].input) display[static_cast<size_t>(i)] = m.blank;
    if (key.ch != 0) {
        const int32_t at = NextInput(m, caret);
        if (at >= end) return;  // past the last position: the edit takes nothing more
        const TMaskSlot& slot = m.slots[static_cast<size_t>(at)];
        if (!Fits(slot.kind, key.ch)) return;
        char ch = key.ch;
        if (slot.caseMode == '>') ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if (slot.caseMode == '<') ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        display[static_cast<size_t>(at)] = ch;
        caret = NextInput(m, at + 1);
    } else if (key.vk == 8 /* Back */ && blankSelection) {
        caret = NextInput(m, caret);
    } else if (key.vk == 8 /* Back */) {
        int32_t at = caret - 1;
        while (at >= 0 && !m.slots[static_cast<size_t>(at)].input) --at;
        if (at < 0) return;
        display[static_cast<size_t>(at)] = m.blank;
        caret = at;
    } else if (key.vk == 37 /* Left */ || key.vk == 36 /* Home */) {
        caret = key.vk == 36 ? NextInput(m, 0) : std::max(0, caret - 1);
    } else if (key.vk == 39 /* Right */ || key.vk == 35 /* End */) {
        caret = key.vk == 35 ? end : std::min(end, caret + 1);
    } else {
        return;
    }
    c.SelStart = caret;
    // Before the last position the character at the caret is selected (it is overwritten);
    // past it nothing is.
    c.SelLength = caret < end ? 1 : 0;
    c.SetPropText("Text", TextOf(m, display));
}

void EditKey(TControl& c, const TKeyStroke& key) {
    const UINT codePage = GetACP();
    std::string text = c.Get("Text");
    const auto size = [&text] { return static_cast<int32_t>(text.size()); };
    int32_t caret = static_cast<int32_t>(CharStart(text, static_cast<size_t>(std::clamp(c.SelStart, 0, size())), codePage));
    const int32_t selected = std::clamp(c.SelLength, 0, size() - caret);
    const int32_t max = c.GetInt("MaxLength");
    if (key.ctrl) return;
    if (key.ch != 0) {
        // A typed character replaces the selection; a full edit takes nothing more.
        const std::string typed = key.Chars();
        text.erase(static_cast<size_t>(caret), static_cast<size_t>(selected));
        if (max > 0 && size() + static_cast<int32_t>(typed.size()) > max) return;
        text.insert(static_cast<size_t>(caret), typed);
        caret += static_cast<int32_t>(typed.size());
    } else if ((key.vk == 8 /* Back */ || key.vk == 46 /* Delete */) && selected > 0) {
        // A selection goes as a whole.
        text.erase(static_cast<size_t>(caret), static_cast<size_t>(selected));
    } else if (key.vk == 8 /* Back */) {
        if (caret == 0) return;
        const auto from = static_cast<int32_t>(PreviousChar(text, static_cast<size_t>(caret), codePage));
        text.erase(static_cast<size_t>(from), static_cast<size_t>(caret - from));
        caret = from;
    } else if (key.vk == 46 /* Delete */) {
        if (caret >= size()) return;
        text.erase(static_cast<size_t>(caret), CharLength(text, static_cast<size_t>(caret), codePage));
    } else if (key.shift && (key.vk == 35 || key.vk == 36 || key.vk == 37 || key.vk == 39)) {
        // Shift and a caret key move the caret's end of the selection; the other end stays.
        const int32_t anchor = c.SelCaretAtStart ? caret + selected : caret;
        int32_t head = c.SelCaretAtStart ? caret : caret + selected;
        if (key.vk == 36)
            head = 0;
        else if (key.vk == 35)
            head = size();
        else if (key.vk == 37)
            head = static_cast<int32_t>(PreviousChar(text, static_cast<size_t>(head), codePage));
        else
            head += static_cast<int32_t>(CharLength(text, static_cast<size_t>(head), codePage));
        c.SelStart = std::min(anchor, head);
        c.SelLength = std::abs(head - anchor);
        c.SelCaretAtStart = head < anchor;
        return;
    } else if (key.vk == 37 || key.vk == 36) {
        caret = key.vk == 36 ? 0 : static_cast<int32_t>(PreviousChar(text, static_cast<size_t>(caret), codePage));
    } else if (key.vk == 39 || key.vk == 35) {
        caret = key.vk == 35 ? size()
                             : caret + static_cast<int32_t>(CharLength(text, static_cast<size_t>(caret), codePage));
    } else {
        return;
    }
    c.SelStart = caret;
    c.SelLength = 0;
    c.SelCaretAtStart = false;
    c.SetPropText("Text", text);
}

// Tab: the next control in the form's tab order (the first after the last); Shift+Tab the
// one before (the last before the first).
void TabFrom(TControl& c, bool backward) {
    TForm* form = c.OwningForm();
    if (!form) return;
    const std::vector<TControl*> order = TabStops(*form);
    if (order.empty()) return;
    const auto it = std::find(order.begin(), order.end(), &c);
    TControl* next = nullptr;
    if (it == order.end())
        next = backward ? order.back() : order.front();
    else if (backward)
        next = it == order.begin() ? order.back() : *(it - 1);
    else
        next = it + 1 == order.end() ? order.front() : *(it + 1);
    TUiBackend::EnterControl(*next);
}

// The form's first button, showing and enabled, whose Boolean property `role` ("Default",
// "Cancel") is set.
TControl* RoleButton(TControl& c, const char* role) {
    TForm* form = c.OwningForm();
    if (!form) return nullptr;
    for (TComponent* comp : form->Components()) {
        TControl* b = comp->AsControl();
        if (b && IsPushButton(b->ClassName()) && b->GetBool(role) && b->Showing() && b->EffectivelyEnabled()) return b;
    }
    return nullptr;
}

}  // namespace

std::optional<std::vector<TKeyStroke>> ParseKeys(const std::string& text) {
    std::vector<TKeyStroke> keys;
    const UINT codePage = GetACP();
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '{') {
            const size_t close = text.find('}', i + 1);
            if (close == std::string::npos) return std::nullopt;
            const std::string name = text.substr(i + 1, close - i - 1);
            // "{{}" and "{}}" stand for the braces themselves.
            if (name == "{" || (name.empty() && close + 1 < text.size() && text[close + 1] == '}')) {
                keys.push_back({0, name == "{" ? '{' : '}', false, false, {}});
                i = name == "{" ? close : close + 1;
                continue;
            }
            bool found = false;
            for (const TNamedKey& k : kNamedKeys)
                if (SameText(name, k.name)) {
                    keys.push_back({k.vk, k.vk == 32 ? ' ' : '\0', k.shift, k.ctrl, {}});
                    found = true;
                    break;
                }
            if (!found) return std::nullopt;
            i = close;
            continue;
        }
        const auto u = static_cast<unsigned char>(c);
        if (u < 32) return std::nullopt;
        if (u >= 0x80) {
            // A character beyond ASCII is one key, whatever its bytes (a trail byte may look
            // like a brace); it has no virtual key of its own.
            const size_t n = CharLength(text, i, codePage);
            TKeyStroke k;
            k.ch = c;
            k.tail = text.substr(i + 1, n - 1);
            keys.push_back(std::move(k));
            i += n - 1;
            continue;
        }
        keys.push_back({static_cast<uint16_t>(std::isalnum(u) ? std::toupper(u) : u), c, false, false, {}});
    }
    if (keys.empty()) return std::nullopt;
    return keys;
}

void TUiBackend::PressKey(TControl& control, const TKeyStroke& key) {
    control.SetFocus();
    control.Unmodelled["$Key"] = std::to_string(key.vk);
    control.Fire("OnKeyDown");
    const std::string& cls = control.ClassName();
    if (key.vk == 9 && key.ch == 0) {
        TabFrom(control, key.shift);
        return;
    }
    // Return clicks the focused button, else the default one; Escape the cancel button.
    // The focus stays where it is when the key presses another button: after the cancel's
    // question is answered No, Return goes where the user was.
    if (key.vk == 13 && key.ch == 0 && cls != "TMemo" && cls != "TRichEdit") {
        if (IsPushButton(cls))
            TUiBackend::ClickControl(control);
        else if (TControl* b = RoleButton(control, "Default"))
            b->Fire("OnClick");
        return;
    }
    if (key.vk == 27 && key.ch == 0) {
        if (TControl* b = RoleButton(control, "Cancel")) b->Fire("OnClick");
        return;
    }
    if (key.vk == 32 && (cls == "TButton" || cls == "TBitBtn" || cls == "TRzCheckBox" || cls == "TRzRadioButton" ||
                         cls == "TAeroButton" || cls == "TRzBmpButton")) {
        TUiBackend::ClickControl(control);
        return;
    }
    if (key.ctrl) {
        // Ctrl+A selects an edit's whole text (as it shows).
        if (key.vk == 'A' && (cls == "TEdit" || cls == "TMaskEdit")) {
            const std::string mask = cls == "TMaskEdit" ? control.Get("EditMask") : std::string();
            control.SelStart = 0;
            control.SelLength = static_cast<int32_t>(mask.empty() ? control.Get("Text").size()
                                                                  : MaskEditDisplay(mask, control.Get("Text")).size());
            control.SelCaretAtStart = false;
        }
        return;
    }
    if (control.GetBool("ReadOnly") && (cls == "TEdit" || cls == "TMaskEdit")) return;
    if (cls == "TMaskEdit" && !control.Get("EditMask").empty())
        MaskKey(control, key);
    else if (cls == "TEdit" || cls == "TMaskEdit")
        EditKey(control, key);
    else
        MoveSelectionByKey(control, key.vk);
}

void TUiBackend::DeliverKeys(TControl& control, const std::vector<TKeyStroke>& keys) {
    // The first key goes to the control; a key can move the focus (Tab, a field typed full),
    // and a key's release and every key after it go to the control that has the focus then.
    TControl* at = &control;
    const auto focused = [&at] {
        TForm* form = at->OwningForm();
        TControl* active = form ? form->ActiveControl : nullptr;
        if (active && active != form && active->Showing() && active->EffectivelyEnabled()) at = active;
    };
    for (const TKeyStroke& k : keys) {
        PressKey(*at, k);
        focused();
        ReleaseKey(*at, k);
        focused();
    }
}

void TUiBackend::EnterControl(TControl& control) {
    control.SetFocus();
    const std::string& cls = control.ClassName();
    if ((cls != "TEdit" && cls != "TMaskEdit") || !control.GetBool("AutoSelect")) return;
    control.SelStart = 0;
    control.SelCaretAtStart = false;
    const std::string mask = cls == "TMaskEdit" ? control.Get("EditMask") : std::string();
    control.SelLength = static_cast<int32_t>(mask.empty() ? control.Get("Text").size()
                                                          : MaskEditDisplay(mask, control.Get("Text")).size());
}

std::string MaskEditDisplay(const std::string& editMask, const std::string& text) {
    return Display(ParseMask(editMask), text);
}

std::string MaskEditText(const std::string& editMask, const std::string& display) {
    const TMask m = ParseMask(editMask);
    // What does not line up with the mask's positions is taken as the stored value itself.
    if (display.size() != m.slots.size()) return display;
    return TextOf(m, display);
}

void TUiBackend::DeliverSelect(TControl& control, int32_t index, bool right) {
    // A tree hears the button go up too: a right click lands on the node's picture, a left
    // one on its text.
    if (right || (index >= 0 && control.ClassName() == "TTreeView"))
        MouseUpOnItem(control, index, right, right);
    else if (index >= 0)
        SelectListItem(control, index);
}

void TUiBackend::MouseUpOnItem(TControl& control, int32_t index, bool onPicture, bool right) {
    if (index >= 0) SelectListItem(control, index);
    TRect32 at;
    if (index >= 0 && control.ClassName() == "TTreeView")
        at = onPicture && TreeHasImages(control) ? TreeNodeIconRect(control, index) : TreeNodeTextRect(control, index);
    control.Unmodelled["$Button"] = std::to_string(right ? 1 : 0);
    control.Unmodelled["$X"] = std::to_string((at.left + at.right) / 2);
    control.Unmodelled["$Y"] = std::to_string((at.top + at.bottom) / 2);
    control.Fire("OnMouseUp");
}

void TUiBackend::ReleaseKey(TControl& control, const TKeyStroke& key) {
    control.Unmodelled["$Key"] = std::to_string(key.vk);
    control.Fire("OnKeyUp");
}

void TUiBackend::MoveSelectionByKey(TControl& control, uint16_t vk) {
    const std::string& cls = control.ClassName();
    const bool list = cls == "TListBox" || cls == "TCheckListBox" || cls == "TFileListBox" ||
                      cls == "TDirectoryListBox" || cls == "TTreeView";
    if (!list || control.Items.empty()) return;
    // Up and Down move by an item, Page Up and Page Down by the items the control shows less
    // one, Home and End to the first and the last item.
    const auto last = static_cast<int32_t>(control.Items.size()) - 1;
    const int32_t page = std::max<int32_t>(1, control.GetInt("Height") / 16 - 1);
    const int32_t at = control.GetInt("ItemIndex");
    int32_t index = at;
    switch (vk) {
        case 38: index = at - 1; break;
        case 40: index = at + 1; break;
        case 33: index = at - page; break;
        case 34: index = at < 0 ? page : at + page; break;
        case 36: index = 0; break;
        case 35: index = last; break;
        default: return;
    }
    SelectListItem(control, std::clamp(index, 0, last));
}

}  // namespace vcl
