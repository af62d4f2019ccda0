/*
 * Paints glass-aware form controls as text descriptions instead of pixels. A control's Paint
 * gathers state, picture, text and rectangle into a TGlassDrawing, keeps it in last_, and Report
 * hands a one-line form of it to the user interface back end. The choice between glass and
 * ordinary drawing comes from ControlOnGlass, which combines the machine profile, the form's glass
 * frame and the control's place in the form. TVistaGlass is the part that writes that frame from
 * its own properties, so the other controls see its changes through the form. Loaded runs after
 * streaming and settles pictures, margins and buffering.
 */
#include "vcl/GlassControls.h"

#include <algorithm>

#include "machine/machine.h"
#include "vcl/Backend.h"
#include "win32/resource.h"

namespace vcl {

namespace {

constexpr uint32_t BS_OWNERDRAW = 0x0000000B;

// A class's own default of a property every control publishes (Width, Height, TabStop).
void StoreDefault(TComponent& c, const char* name, const std::string& text) { c.SetPropText(name, text); }

// The flag lives in one of two places: a published property if the class has one, otherwise the
// Unmodelled text. SetDoubleBuffered picks the place by the same test, so what it writes is what
// is read here. With neither present the answer is false.
bool DoubleBuffered(TComponent& c) {
    if (c.FindProperty("DoubleBuffered")) return c.GetBool("DoubleBuffered");
    const auto it = c.Unmodelled.find("DoubleBuffered");
    return it != c.Unmodelled.end() && SameText(it->second, "True");
}

void SetDoubleBuffered(TComponent& c, bool on) {
    if (c.FindProperty("DoubleBuffered"))
        c.SetBool("DoubleBuffered", on);
    else
        c.Unmodelled["DoubleBuffered"] = on ? "True" : "False";
}

// Picture bytes from the form stream wait in Unmodelled under the property name plus ".Data", for
// example "PngImageHot.Data". A missing key gives an empty picture, as does data that will not
// decode.
TPngPicture StreamedPicture(TComponent& c, const char* property) {
    const auto it = c.Unmodelled.find(std::string(property) + ".Data");
    if (it == c.Unmodelled.end()) return {};
    return LoadPngPicture(it->second.data(), it->second.size());
}

TRect32 Client(TControl& c) { return {0, 0, c.GetInt("Width"), c.GetInt("Height")}; }

// A label's caption as drawn: single "&" marks go, "&&" shows one.
std::string WithoutAccelerators(const std::string& caption) {
    std::string out;
    for (size_t i = 0; i < caption.size(); ++i) {
        if (caption[i] == '&') {
            // A pair puts out one mark and skips the second, so "A&&&B" becomes "A&B": the first
            // two make the mark and the third, followed by B, is dropped. A lone mark at the very
            // end is dropped too.
            if (i + 1 < caption.size() && caption[i + 1] == '&') out += '&', ++i;
            continue;
        }
        out += caption[i];
    }
    return out;
}

void Report(TControl& c, const TGlassDrawing& d) { Ui().Painted(DescribeDrawing(c.Name(), d)); }

}  // namespace

// ---- desktop state and geometry

bool GlassVistaOrLater() {
    const machine::Profile p = machine::GetProfile();
    return p.platform_id == 2 && p.major > 5;
}

// Themes need version 5.1 or later, so 5.0 is refused even when the profile has themes switched
// on.
bool GlassThemesOn() {
    const machine::Profile p = machine::GetProfile();
    return p.visual_themes && (p.major > 5 || (p.major == 5 && p.minor >= 1));
}

bool GlassCompositionOn() {
    const machine::Profile p = machine::GetProfile();
    return p.dwm_composition && p.major >= 6;
}

// The control's bounds in form coordinates, found by adding the offset of each parent below the
// form. A 36 by 36 control at 10,5 in a panel at 100,50 gives 110,55,146,91. The form's own Left
// and Top are screen positions and must stay out of the sum.
TRect32 RectInForm(TControl& control) {
    TRect32 r{control.GetInt("Left"), control.GetInt("Top"), 0, 0};
    for (TControl* p = control.Parent(); p && !dynamic_cast<TForm*>(p); p = p->Parent()) {
        r.left += p->GetInt("Left");
        r.top += p->GetInt("Top");
    }
    r.right = r.left + control.GetInt("Width");
    r.bottom = r.top + control.GetInt("Height");
    return r;
}

// The part of the client area that the frame margins leave free of glass. A client size of zero or
// less falls back to the outer Width or Height. With a width of 400 and side margins of 8 the
// result runs from 8 to 392.
TRect32 InnerGlassRect(TForm& form, const TGlassFrame& frame) {
    const int32_t width = form.GetInt("ClientWidth") > 0 ? form.GetInt("ClientWidth") : form.GetInt("Width");
    const int32_t height = form.GetInt("ClientHeight") > 0 ? form.GetInt("ClientHeight") : form.GetInt("Height");
    return {frame.left, frame.top, width - frame.right, height - frame.bottom};
}

// True when some part of the control reaches into the glass. It needs themes, composition and an
// enabled frame; a sheet of glass then covers the whole form, so no geometry is needed. The form
// itself never counts as on glass.
bool ControlOnGlass(TControl& control) {
    if (!GlassThemesOn() || !GlassCompositionOn()) return false;
    TForm* form = control.OwningForm();
    if (!form || form == &control) return false;
    const TGlassFrame frame = form->GlassFrame();
    if (!frame.enabled) return false;
    if (frame.sheetOfGlass) return true;
    const TRect32 inner = InnerGlassRect(*form, frame);
    const TRect32 r = RectInForm(control);
    // Touching the inner edge still counts as inside, so a control ending exactly at inner.right
    // is not on glass, while one pixel further makes it so.
    const bool inside = r.left >= inner.left && r.top >= inner.top && r.right <= inner.right && r.bottom <= inner.bottom;
    return !inside;
}

// Builds the line in a fixed order and leaves out the parts that do not apply: an empty state,
// picture name or text style drops its section, while the rectangle and background are written in
// any case. A 36 by 36 picture button at rest might give "paint B picture=PngImage effect=none
// at=2,2,34,34 background=ordinary".
std::string DescribeDrawing(const std::string& controlName, const TGlassDrawing& d) {
    std::string line = "paint " + controlName;
    if (!d.state.empty()) line += " state=" + d.state;
    if (!d.picture.empty()) {
        line += " picture=" + d.picture + (d.image.Empty() ? "(empty)" : "");
        line += " effect=" + std::string(EffectName(d.effect));
    }
    if (!d.textStyle.empty()) {
        line += " text=\"" + d.text + "\" style=" + d.textStyle;
        if (d.glow) line += " glow=" + std::to_string(d.glowSize);
    }
    line += " at=" + std::to_string(d.rect.left) + "," + std::to_string(d.rect.top) + "," + std::to_string(d.rect.right) +
            "," + std::to_string(d.rect.bottom);
    line += " background=" + d.background;
    if (d.focusRect) line += " focus";
    return line;
}

// ---- TAeroPngButton

TAeroPngButton::TAeroPngButton(std::string className, TComponent* owner) : TControl(std::move(className), owner) {
    StoreDefault(*this, "Width", "36");
    StoreDefault(*this, "Height", "36");
    StoreDefault(*this, "TabStop", "True");
}

const char* TAeroPngButton::PictureName(TPicture which) {
    switch (which) {
        case TPicture::Normal: return "PngImage";
        case TPicture::Disabled: return "PngImageDisabled";
        case TPicture::Down: return "PngImageDown";
        case TPicture::Hot: return "PngImageHot";
    }
    return "PngImage";
}

// Whichever picture is set, the size is taken from the normal one, plus the 2 pixel border on each
// side that Paint leaves free: a 32 by 32 picture makes a 36 by 36 button. An empty normal picture
// leaves the size alone.
void TAeroPngButton::SetPicture(TPicture which, TPngPicture picture) {
    pictures_[static_cast<int>(which)] = std::move(picture);
    const TPngPicture& normal = Picture(TPicture::Normal);
    if (!normal.Empty()) {
        SetInt("Width", normal.width + 4);
        SetInt("Height", normal.height + 4);
    }
    Repaint();
}

void TAeroPngButton::Loaded() {
    // Only pictures that came with the stream are set, so a missing one stays as it was. The
    // buffering is decided afterwards because the normal picture may have resized the button, and
    // the size has a say in whether it reaches the glass.
    for (TPicture which : {TPicture::Normal, TPicture::Disabled, TPicture::Down, TPicture::Hot})
        if (Unmodelled.count(std::string(PictureName(which)) + ".Data"))
            SetPicture(which, StreamedPicture(*this, PictureName(which)));
    UpdateDoubleBuffered();
}

// Buffering is on away from glass and off on it. The answer depends on the chain of parents, hence
// the repeat in ParentChanged.
void TAeroPngButton::UpdateDoubleBuffered() { SetDoubleBuffered(*this, !ControlOnGlass(*this)); }

void TAeroPngButton::ParentChanged() { UpdateDoubleBuffered(); }

void TAeroPngButton::Changed(const TPropDef& def, const std::string& old) {
    TControl::Changed(def, old);
    if (std::string_view(def.name) == "Enabled") Repaint();
}

bool TAeroPngButton::Inside(int32_t x, int32_t y) {
    return x >= 0 && y >= 0 && x < GetInt("Width") && y < GetInt("Height");
}

// A press counts only while the button holds the focus: it asks for it if needed and gives up if
// it still lacks it afterwards. pressed_ is the look of the button, tracking_ says that a press is
// under way.
void TAeroPngButton::MouseDown(TMouseButton button, int32_t x, int32_t y) {
    (void)x, (void)y;
    if (button != TMouseButton::Left || !EffectivelyEnabled()) return;
    if (!Focused()) {
        SetFocus();
        FocusEnter();
    }
    if (!Focused()) return;
    pressed_ = tracking_ = true;
    Repaint();
}

// During a press the pointer may leave and come back: pressed_ follows it while tracking_ stays
// set, so returning shows the button down again. Repainting happens only when the look changes.
void TAeroPngButton::MouseMove(int32_t x, int32_t y) {
    if (!tracking_) return;
    const bool inside = Inside(x, y);
    if (inside == pressed_) return;
    pressed_ = inside;
    Repaint();
}

void TAeroPngButton::MouseUp(TMouseButton, int32_t x, int32_t y) {
    if (!tracking_) return;
    // The flags are cleared before Click, so an OnClick handler finds the button already released.
    // Letting go outside the bounds ends the press without a click.
    tracking_ = pressed_ = false;
    if (Inside(x, y)) Click();
    Repaint();
}

// Return clicks at once. Space only starts a press, with the same two flags as the mouse, and the
// click follows in KeyUp.
void TAeroPngButton::KeyDown(uint16_t key) {
    if (key == VK_RETURN) {
        Click();
    } else if (key == VK_SPACE && EffectivelyEnabled()) {
        pressed_ = tracking_ = true;
        Repaint();
    }
}

void TAeroPngButton::KeyUp(uint16_t) {
    if (!tracking_) return;
    tracking_ = pressed_ = false;
    Click();
    Repaint();
}

void TAeroPngButton::MouseEnter() {
    hot_ = true;
    Repaint();
}

void TAeroPngButton::MouseLeave() {
    hot_ = false;
    Repaint();
}

void TAeroPngButton::Click() {
    ++clicks_;
    Fire("OnClick");
}

// Painting is held back while the form is loading, when pictures and bounds are still arriving one
// by one. A button without a form paints at once.
void TAeroPngButton::Repaint() {
    if (TForm* form = OwningForm(); form && form->IsLoading()) return;
    Paint();
}

// Names what is to be filled in behind the picture. With composition on, the parent's drawing is
// used if the parent is double buffered and the button is on glass. With composition off, a direct
// child of the form lying in the margins gets a caption gradient colour that follows the form's
// activation. Otherwise it is ordinary.
std::string TAeroPngButton::Background() {
    if (!GlassVistaOrLater() || !GlassThemesOn() || !Parent()) return "ordinary";
    TForm* form = OwningForm();
    if (!GlassCompositionOn()) {
        if (form && Parent() == form && form->FindProperty("WindowIsActive")) {
            const TGlassFrame frame = form->GlassFrame();
            const TRect32 inner = InnerGlassRect(*form, frame);
            const TRect32 r = RectInForm(*this);
            const auto outside = [&](int32_t x, int32_t y) {
                return x < inner.left || y < inner.top || x > inner.right || y > inner.bottom;
            };
            // Testing the top left and bottom right corners is enough: if both lie within the
            // inner rectangle, so does the whole button.
            if (frame.sheetOfGlass || outside(r.left, r.top) || outside(r.right, r.bottom))
                return form->GetBool("WindowIsActive") ? "clGradientActiveCaption" : "clGradientInactiveCaption";
        }
    } else if (DoubleBuffered(*Parent()) && ControlOnGlass(*this)) {
        return "parent";
    }
    return "ordinary";
}

TGlassDrawing TAeroPngButton::Paint() {
    TGlassDrawing d;
    d.background = Background();
    const TRect32 client = Client(*this);
    d.rect = {client.left + 2, client.top + 2, client.right - 2, client.bottom - 2};
    // A state's own picture is used as it is. If it is empty, the normal picture stands in with an
    // effect, and the drawing then names PngImage along with that effect, so the report tells the
    // two cases apart.
    const auto use = [&](TPicture own, TPictureEffect fallbackEffect) {
        if (!Picture(own).Empty()) {
            d.picture = PictureName(own);
            d.image = Picture(own);
            return;
        }
        d.picture = PictureName(TPicture::Normal);
        d.effect = fallbackEffect;
        const TPngPicture& normal = Picture(TPicture::Normal);
        switch (fallbackEffect) {
            case TPictureEffect::Grey: d.image = Greyed(normal); break;
            case TPictureEffect::Darker: d.image = AdjustLuminance(normal, -kLuminanceSteps); break;
            case TPictureEffect::Lighter: d.image = AdjustLuminance(normal, kLuminanceSteps); break;
            default: d.image = normal; break;
        }
    };
    // The order sets the priority: disabled hides a press, and a press hides the hot look, as the
    // pointer is usually over the button during both.
    if (!EffectivelyEnabled())
        use(TPicture::Disabled, TPictureEffect::Grey);
    else if (pressed_)
        use(TPicture::Down, TPictureEffect::Darker);
    else if (hot_)
        use(TPicture::Hot, TPictureEffect::Lighter);
    else
        use(TPicture::Normal, TPictureEffect::None);
    d.focusRect = Focused();
    last_ = d;
    Report(*this, d);
    return d;
}

// ---- TAeroBackButton

TAeroBackButton::TAeroBackButton(std::string className, TComponent* owner) : TAeroPngButton(std::move(className), owner) {}

// The larger set starts at 120 pixels per inch, so 96 gives AEROBUTTONS_BACK_100 and 120 gives
// AEROBUTTONS_BACK_125. The names come in the order normal, disabled, down, hot, which
// LoadPictures pairs by index with its own array; the two must change together.
std::vector<std::string> TAeroBackButton::ResourceNames(int32_t pixelsPerInch) {
    const std::string base = pixelsPerInch >= 120 ? "AEROBUTTONS_BACK_125" : "AEROBUTTONS_BACK_100";
    return {base, base + "_DISABLED", base + "_DOWN", base + "_HOT"};
}

// A resource that cannot be found or loaded leaves an empty picture, which is still set, so Paint
// falls back to an effect on the normal one. Win32 resource memory belongs to the module and is
// not freed here.
void TAeroBackButton::LoadPictures() {
    const std::vector<std::string> names = ResourceNames(machine::GetProfile().screen_dpi);
    const TPicture order[4] = {TPicture::Normal, TPicture::Disabled, TPicture::Down, TPicture::Hot};
    for (size_t i = 0; i < 4; ++i) {
        TPngPicture picture;
        if (HRSRC found = FindResourceA(nullptr, names[i].c_str(), RT_RCDATA)) {
            if (HGLOBAL data = LoadResource(nullptr, found))
                picture = LoadPngPicture(LockResource(data), SizeofResource(nullptr, found));
        }
        SetPicture(order[i], std::move(picture));
    }
}

void TAeroBackButton::CreateWnd() {
    Handle();
    LoadPictures();
}

void TAeroBackButton::Loaded() {
    // The inherited step comes first, and the resources then replace all four pictures, so
    // streamed ones do not survive in a back button.
    TAeroPngButton::Loaded();
    CreateWnd();
}

// ---- TAeroButton

TAeroButton::TAeroButton(std::string className, TComponent* owner) : TControl(std::move(className), owner) {
    // With the owner-draw style the system leaves the button's look to the program, here to Paint.
    Style |= BS_OWNERDRAW;
}

void TAeroButton::Loaded() { UpdateDoubleBuffered(); }
void TAeroButton::ParentChanged() { UpdateDoubleBuffered(); }
void TAeroButton::UpdateDoubleBuffered() { SetDoubleBuffered(*this, !ControlOnGlass(*this)); }

void TAeroButton::Changed(const TPropDef& def, const std::string& old) {
    TControl::Changed(def, old);
    const std::string_view name = def.name;
    if (name == "Enabled" || name == "Caption") Paint();
}

void TAeroButton::SetSelected(bool selected) {
    selected_ = selected;
    Paint();
}

void TAeroButton::MouseEnter() {
    if (!GlassThemesOn()) return;
    hot_ = true;
    Paint();
}

void TAeroButton::MouseLeave() {
    if (!GlassThemesOn()) return;
    hot_ = false;
    Paint();
}

// Windows reports the second click of a fast pair on an owner-drawn button as a double click.
// Firing OnClick here keeps that click from being lost.
void TAeroButton::DoubleClick() { Fire("OnClick"); }

void TAeroButton::DialogKey(uint16_t key) {
    // Alt can bring hidden keyboard cues into view, and both the caption's "&" marks and the focus
    // rectangle depend on HideCues.
    if (key == VK_MENU) Paint();
}

// The first match wins, so a selected button stays "pressed" under the pointer, and the hot look
// covers the default one.
std::string TAeroButton::ThemeState() {
    if (!EffectivelyEnabled()) return "disabled";
    if (selected_) return "pressed";
    if (hot_) return "hot";
    if (GetBool("Default") || Focused()) return "defaulted";
    return "normal";
}

std::string TAeroButton::DisplayCaption(const std::string& caption, bool hideAccelerators) {
    return hideAccelerators ? WithoutAccelerators(caption) : caption;
}

// Only the default button shows a focus rectangle, and only while focused with cues visible.
// Without themes a disabled caption is embossed; with themes the state already carries the
// disabled look.
void TAeroButton::DrawNormal(TGlassDrawing& d) {
    const bool focusCue = !HideCues && GetBool("Default") && Focused();
    if (GlassThemesOn()) {
        d.background = "parent";
        d.textStyle = "plain";
    } else {
        d.background = "ordinary";
        d.textStyle = EffectivelyEnabled() ? "plain" : "embossed";
    }
    d.focusRect = focusCue;
}

// Under desktop composition black with zero alpha lets the glass show through, and themed text is
// the kind that writes its own alpha.
void TAeroButton::DrawGlass(TGlassDrawing& d) {
    d.background = "black";
    d.textStyle = "theme";
}

TGlassDrawing TAeroButton::Paint() {
    TGlassDrawing d;
    d.state = ThemeState();
    d.text = DisplayCaption(Get("Caption"), HideCues);
    d.rect = Client(*this);
    if (ControlOnGlass(*this))
        DrawGlass(d);
    else
        DrawNormal(d);
    // The drawing is kept even while the form is loading; only the report waits.
    last_ = d;
    if (TForm* form = OwningForm(); !form || !form->IsLoading()) Report(*this, d);
    return d;
}

// ---- TVistaGlass

TVistaGlass::TVistaGlass(std::string className, TComponent* owner) : TControl(std::move(className), owner) {}

// The match is on the exact class name, case included, so a class derived from one of these does
// not follow the glass unless it is listed itself.
bool TVistaGlass::FollowsGlass(const std::string& cls) {
    static const char* const kClasses[] = {
        "TEdit",         "TMemo",         "TButton",          "TBitBtn",        "TListBox",        "TComboBox",
        "TGroupBox",     "TPanel",        "TRzBmpButton",     "TMaskEdit",      "TStaticText",     "TPageControl",
        "TUpDown",       "TAnimate",      "TCheckListBox",    "TTreeView",      "THTMLViewer",     "TFlashFrame",
        "TFileListBox",  "TDirectoryListBox", "TDriveComboBox", "TFilterComboBox", "TPTShellTree", "TPTShellList",
        "TPTShellCombo"};
    for (const char* c : kClasses)
        if (cls == c) return true;
    return false;
}

// Reading a frame property answers from the form's frame, so it also shows changes made elsewhere.
// No value, as for other names, without a form or while rawRead_ is set, leaves the stored text to
// be used.
std::optional<std::string> TVistaGlass::ReadProperty(const TPropDef& def) const {
    const std::string_view name = def.name;
    const bool mapped = name == "GlassBottom" || name == "GlassTop" || name == "GlassLeft" || name == "GlassRight" ||
                        name == "SheetofGlass";
    if (!mapped || rawRead_) return std::nullopt;
    TForm* form = const_cast<TVistaGlass*>(this)->OwningForm();
    if (!form) return std::nullopt;
    const TGlassFrame f = form->GlassFrame();
    if (name == "GlassBottom") return std::to_string(f.bottom);
    if (name == "GlassTop") return std::to_string(f.top);
    if (name == "GlassLeft") return std::to_string(f.left);
    if (name == "GlassRight") return std::to_string(f.right);
    return f.sheetOfGlass ? "True" : "False";
}

void TVistaGlass::Changed(const TPropDef& def, const std::string& old) {
    TControl::Changed(def, old);
    const std::string_view name = def.name;
    TForm* form = OwningForm();
    if (!form) return;
    if (name == "GlassEnabled") {
        // No component equals the null end mark, so a change of GlassEnabled reaches the whole
        // component list.
        ApplyGlassEnabled(GetBool("GlassEnabled"), nullptr);
        return;
    }
    // The text just written: the stored one (reading answers the form's frame).
    rawRead_ = true;
    // Without rawRead_, setting GlassTop to 30 on a frame whose top is 0 would read back 0 and the
    // frame would not change. The flag must be cleared before anything else reads these
    // properties.
    const int32_t number = GetInt(def.name);
    const bool flag = GetBool(def.name);
    rawRead_ = false;
    // Starting from the form's current frame changes one field and keeps the rest.
    TGlassFrame f = form->GlassFrame();
    if (name == "GlassBottom") f.bottom = number;
    else if (name == "GlassTop") f.top = number;
    else if (name == "GlassLeft") f.left = number;
    else if (name == "GlassRight") f.right = number;
    else if (name == "SheetofGlass") f.sheetOfGlass = flag;
    else return;
    form->SetGlassFrame(f);
}

// Switches the frame and gives the listed classes the same buffering. A form whose Tag is 1 opts
// out of both. The walk stops before upTo, so that component and those after it are left alone.
void TVistaGlass::ApplyGlassEnabled(bool enabled, const TComponent* upTo) {
    TForm* form = OwningForm();
    if (!form || form->Tag() == 1) return;
    TGlassFrame f = form->GlassFrame();
    f.enabled = enabled;
    form->SetGlassFrame(f);
    for (TComponent* c : form->Components()) {
        if (c == upTo) break;
        if (FollowsGlass(c->ClassName())) SetDoubleBuffered(*c, enabled);
    }
}

void TVistaGlass::Loaded() {
    // Passing itself as the end mark limits the buffering to components listed ahead of this one.
    // A stored False does nothing at load.
    if (GetBool("GlassEnabled")) ApplyGlassEnabled(true, this);
}

// ---- TGlowLabel

TGlowLabel::TGlowLabel(std::string className, TComponent* owner) : TControl(std::move(className), owner) {}

// Half the glow size rounded up, plus one: sizes 9 and 10 both give 6, and 0 gives 1.
int32_t TGlowLabel::GlowMargin(int32_t glowSize) { return (glowSize + 1) / 2 + 1; }

// Takes the old margin off the bounds, measures the bare text if AutoSize is set, then adds the
// new margin, so the text keeps its place when the glow changes. Turning on a glow of size 10 at
// left 20, width 60 gives left 14, width 72. The adjusting_ flag keeps a nested call from working
// on half-written bounds.
void TGlowLabel::AdjustBounds() {
    if (adjusting_) return;
    adjusting_ = true;
    int32_t left = GetInt("Left"), top = GetInt("Top"), width = GetInt("Width"), height = GetInt("Height");
    left += margin_, top += margin_, width -= 2 * margin_, height -= 2 * margin_;
    if (GetBool("AutoSize")) {
        // Measured as a label: 6 pixels a character, 13 a line.
        const std::string text = WithoutAccelerators(Get("Caption"));
        // Only line feeds start a new line, and carriage returns add no width. "Name" measures 24
        // by 13, or 36 by 25 with a margin of 6. With WordWrap the width is kept and wrapped lines
        // are not counted.
        size_t longest = 0, lines = 1, run = 0;
        for (char ch : text) {
            if (ch == '\n') {
                ++lines;
                run = 0;
                continue;
            }
            if (ch != '\r') longest = std::max(longest, ++run);
        }
        if (!GetBool("WordWrap")) width = static_cast<int32_t>(longest * 6);
        height = static_cast<int32_t>(lines * 13);
    }
    margin_ = Glowing() ? GlowMargin(GetInt("GlowSize")) : 0;
    left -= margin_, top -= margin_, width += 2 * margin_, height += 2 * margin_;
    SetInt("Left", left);
    SetInt("Top", top);
    SetInt("Width", width);
    SetInt("Height", height);
    adjusting_ = false;
}

void TGlowLabel::Loaded() {
    // The stored bounds include the margin the label had when it was saved.
    margin_ = Glowing() ? GlowMargin(GetInt("GlowSize")) : 0;
    // With margin_ already set from the stored glow, the call takes off as much as it adds, so
    // without AutoSize the bounds stay as saved. Starting from zero would widen the label at each
    // load.
    AdjustBounds();
}

void TGlowLabel::Changed(const TPropDef& def, const std::string& old) {
    TControl::Changed(def, old);
    const std::string_view name = def.name;
    if (name == "Glow" || name == "GlowSize" || name == "Caption" || name == "AutoSize" || name == "WordWrap")
        AdjustBounds();
}

TGlassDrawing TGlowLabel::Paint() {
    TGlassDrawing d;
    d.rect = Client(*this);
    d.text = WithoutAccelerators(Get("Caption"));
    if (Glowing()) {
        // The rectangle moves as a whole, away from the edge the text is aligned to, leaving room
        // for the glow there. With a margin of 6, left-aligned text in a width of 72 is drawn from
        // 6 to 78; centred text needs no shift.
        const int32_t m = margin_;
        const std::string align = Get("Alignment"), layout = Get("Layout");
        const int32_t dx = align == "taLeftJustify" ? m : align == "taRightJustify" ? -m : 0;
        const int32_t dy = layout == "tlTop" ? m : layout == "tlBottom" ? -m : 0;
        d.rect = {d.rect.left + dx, d.rect.top + dy, d.rect.right + dx, d.rect.bottom + dy};
    }
    // A disabled label is embossed and has no glow, even on glass. Off glass the glow is not drawn
    // either, though the margin stays in the bounds.
    if (!EffectivelyEnabled()) {
        d.textStyle = "embossed";
    } else if (ControlOnGlass(*this)) {
        d.textStyle = "theme";
        d.glow = Glowing();
        d.glowSize = d.glow ? GetInt("GlowSize") : 0;
    } else {
        d.textStyle = "plain";
    }
    last_ = d;
    Report(*this, d);
    return d;
}

// ---- TAeroPngImage

TAeroPngImage::TAeroPngImage(std::string className, TComponent* owner) : TControl(std::move(className), owner) {
    StoreDefault(*this, "Width", "32");
    StoreDefault(*this, "Height", "32");
}

// The control takes the picture's exact size, with no border. An empty picture clears the image
// but keeps the size. During loading the paint is skipped.
void TAeroPngImage::SetPngImage(TPngPicture picture) {
    picture_ = std::move(picture);
    if (!picture_.Empty()) {
        SetInt("Width", picture_.width);
        SetInt("Height", picture_.height);
    }
    if (TForm* form = OwningForm(); !form || !form->IsLoading()) Paint();
}

void TAeroPngImage::Loaded() {
    if (Unmodelled.count("PngImage.Data")) SetPngImage(StreamedPicture(*this, "PngImage"));
}

void TAeroPngImage::Changed(const TPropDef& def, const std::string& old) {
    TControl::Changed(def, old);
    if (std::string_view(def.name) == "Enabled") Paint();
}

TGlassDrawing TAeroPngImage::Paint() {
    TGlassDrawing d;
    d.rect = Client(*this);
    d.picture = "PngImage";
    if (EffectivelyEnabled()) {
        d.image = picture_;
    } else {
        // There is no separate disabled picture here: the disabled look is the same picture at
        // half its opacity.
        d.effect = TPictureEffect::HalfTransparent;
        d.image = HalfTransparent(picture_);
    }
    last_ = d;
    Report(*this, d);
    return d;
}

// ---- factory

std::unique_ptr<TControl> CreateGlassControl(const std::string& className, TComponent* owner) {
    if (className == "TAeroPngButton") return std::make_unique<TAeroPngButton>(className, owner);
    if (className == "TAeroBackButton") return std::make_unique<TAeroBackButton>(className, owner);
    if (className == "TAeroButton") return std::make_unique<TAeroButton>(className, owner);
    if (className == "TVistaGlass") return std::make_unique<TVistaGlass>(className, owner);
    if (className == "TGlowLabel") return std::make_unique<TGlowLabel>(className, owner);
    if (className == "TAeroPngImage") return std::make_unique<TAeroPngImage>(className, owner);
    return nullptr;
}

}  // namespace vcl
