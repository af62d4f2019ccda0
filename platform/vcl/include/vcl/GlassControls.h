// Controls made for dialogs with a glass frame: a picture button (TAeroPngButton), a
// back-arrow button (TAeroBackButton), a push button that paints on glass (TAeroButton), a
// component that maps its properties onto the owner form's glass frame (TVistaGlass), a
// label with glowing text (TGlowLabel) and a picture (TAeroPngImage).
//
// Pictures are PNG files decoded to 32-bit pixels. Painting is worked out here, the same for
// every back end: each Paint says which picture was drawn, with which effect (darker or
// lighter by luminance steps, grey, half transparent), where and over which background; the
// headless back end records it, the Qt back end draws it.
//
// "On glass" means: visual themes on, desktop composition on, and the control's form has an
// enabled glass frame that the control's rectangle reaches into. Themes and composition are
// the machine profile's.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vcl/Components.h"

namespace vcl {

// A picture: straight-alpha pixels 0xAARRGGBB, row by row from the top.
struct TPngPicture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels;
    bool Empty() const { return width <= 0 || height <= 0; }
};

// Decodes a PNG file's bytes; an empty picture when they are not a readable PNG.
TPngPicture LoadPngPicture(const void* data, size_t size);
// Reads a PNG file from a host path (empty when it cannot be read or decoded).
TPngPicture LoadPngPictureFile(const std::string& hostPath);

// Pixel operations; transparency is kept.
// Luminance moved by `steps` on the 0..240 scale of hue, luminance and saturation
// (positive lightens, negative darkens).
TPngPicture AdjustLuminance(const TPngPicture& picture, int32_t steps);
TPngPicture Greyed(const TPngPicture& picture);
TPngPicture HalfTransparent(const TPngPicture& picture);

enum class TPictureEffect { None, Darker, Lighter, Grey, HalfTransparent };
const char* EffectName(TPictureEffect effect);
inline constexpr int32_t kLuminanceSteps = 20;

struct TRect32 {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    int32_t Width() const { return right - left; }
    int32_t Height() const { return bottom - top; }
};

// What a glass control painted.
struct TGlassDrawing {
    // The background: "ordinary", "parent" (the parent's background drawn behind), or the
    // caption-gradient colour painted where the glass frame cannot be shown.
    std::string background = "ordinary";
    std::string picture;  // property name of the picture drawn ("" none)
    TPictureEffect effect = TPictureEffect::None;
    TRect32 rect;         // where, in client coordinates
    TPngPicture image;    // the pixels drawn (effect applied)
    bool focusRect = false;
    // Text controls.
    std::string text;
    std::string textStyle;  // "plain", "embossed", "theme" (composited on glass)
    bool glow = false;
    int32_t glowSize = 0;
    // Push buttons: the theme state of the button.
    std::string state;
};
// One line describing the drawing, as the headless back end records it.
std::string DescribeDrawing(const std::string& controlName, const TGlassDrawing& drawing);

// Desktop state from the machine profile.
bool GlassVistaOrLater();   // NT family, major version above 5
bool GlassThemesOn();       // visual themes on (Windows XP and later)
bool GlassCompositionOn();  // desktop composition on (Windows Vista and later)

// The control's rectangle in its form's client coordinates.
TRect32 RectInForm(TControl& control);
// The form's inner (non-glass) rectangle.
TRect32 InnerGlassRect(TForm& form, const TGlassFrame& frame);
// Whether the control lies on its form's glass frame (see above).
bool ControlOnGlass(TControl& control);

// Virtual-key codes the buttons react to.
inline constexpr uint16_t VK_RETURN = 0x0D;
inline constexpr uint16_t VK_SPACE = 0x20;
inline constexpr uint16_t VK_MENU = 0x12;

enum class TMouseButton { Left, Right, Middle };

class TAeroPngButton : public TControl {
public:
    enum class TPicture { Normal, Disabled, Down, Hot };

    TAeroPngButton(std::string className, TComponent* owner);

    const TPngPicture& Picture(TPicture which) const { return pictures_[static_cast<int>(which)]; }
    // The setters of PngImage, PngImageDisabled, PngImageDown and PngImageHot.
    void SetPicture(TPicture which, TPngPicture picture);
    static const char* PictureName(TPicture which);

    bool Pressed() const { return pressed_; }
    bool Hot() const { return hot_; }
    bool Tracking() const { return tracking_; }

    // Input, positions in client coordinates.
    void MouseDown(TMouseButton button, int32_t x, int32_t y);
    void MouseMove(int32_t x, int32_t y);
    void MouseUp(TMouseButton button, int32_t x, int32_t y);
    void KeyDown(uint16_t key);
    void KeyUp(uint16_t key);
    void MouseEnter();
    void MouseLeave();
    void FocusEnter() { Repaint(); }
    void FocusExit() { Repaint(); }
    virtual void Click();
    // Clicks made so far (tests read it; OnClick fires with each).
    int32_t Clicks() const { return clicks_; }

    TGlassDrawing Paint();
    const TGlassDrawing& LastDrawing() const { return last_; }
    void Loaded() override;

protected:
    virtual void UpdateDoubleBuffered();
    void ParentChanged() override;
    void Changed(const TPropDef& def, const std::string& old) override;
    void Repaint();
    bool Inside(int32_t x, int32_t y);
    std::string Background();

private:
    TPngPicture pictures_[4];
    bool pressed_ = false;
    bool hot_ = false;
    bool tracking_ = false;
    int32_t clicks_ = 0;
    TGlassDrawing last_;
};

class TAeroBackButton : public TAeroPngButton {
public:
    TAeroBackButton(std::string className, TComponent* owner);
    // After the window is made: the pictures for the pixels per inch of its device context.
    void CreateWnd();
    void Loaded() override;
    // The resource names of the four pictures for that many pixels per inch.
    static std::vector<std::string> ResourceNames(int32_t pixelsPerInch);

protected:
    virtual void LoadPictures();
};

class TAeroButton : public TControl {
public:
    TAeroButton(std::string className, TComponent* owner);

    bool Hot() const { return hot_; }
    bool Selected() const { return selected_; }
    void SetSelected(bool selected);
    void MouseEnter();
    void MouseLeave();
    void DoubleClick();
    // A dialog key: Alt repaints for the accelerator cues.
    void DialogKey(uint16_t key);
    // The measure-item answer.
    int32_t MeasureWidth() { return GetInt("Width"); }
    int32_t MeasureHeight() { return GetInt("Height"); }
    // The theme state name: "disabled", "pressed", "hot", "defaulted" or "normal".
    std::string ThemeState();
    // The caption as drawn; with accelerator cues hidden a single "&" goes and "&&" shows one.
    static std::string DisplayCaption(const std::string& caption, bool hideAccelerators);
    // Whether the window hides accelerator and focus cues (the form's state).
    bool HideCues = false;

    TGlassDrawing Paint();
    const TGlassDrawing& LastDrawing() const { return last_; }
    void Loaded() override;

protected:
    virtual void UpdateDoubleBuffered();
    virtual void DrawNormal(TGlassDrawing& drawing);
    virtual void DrawGlass(TGlassDrawing& drawing);
    void ParentChanged() override;
    void Changed(const TPropDef& def, const std::string& old) override;

private:
    bool hot_ = false;
    bool selected_ = false;
    TGlassDrawing last_;
};

class TVistaGlass : public TControl {
public:
    TVistaGlass(std::string className, TComponent* owner);
    void Loaded() override;
    // The classes whose DoubleBuffered follows GlassEnabled.
    static bool FollowsGlass(const std::string& className);

protected:
    std::optional<std::string> ReadProperty(const TPropDef& def) const override;
    void Changed(const TPropDef& def, const std::string& old) override;

private:
    void ApplyGlassEnabled(bool enabled, const TComponent* upTo);
    bool rawRead_ = false;
};

class TGlowLabel : public TControl {
public:
    TGlowLabel(std::string className, TComponent* owner);

    bool Glowing() { return GetBool("Glow") && GetInt("GlowSize") > 0; }
    // ceil(GlowSize / 2) + 1.
    static int32_t GlowMargin(int32_t glowSize);
    int32_t CurrentMargin() const { return margin_; }
    void AdjustBounds();
    // The rectangle the text is drawn in (client coordinates) and how.
    TGlassDrawing Paint();
    const TGlassDrawing& LastDrawing() const { return last_; }
    void Loaded() override;

protected:
    void Changed(const TPropDef& def, const std::string& old) override;

private:
    int32_t margin_ = 0;
    bool adjusting_ = false;
    TGlassDrawing last_;
};

class TAeroPngImage : public TControl {
public:
    TAeroPngImage(std::string className, TComponent* owner);
    const TPngPicture& PngImage() const { return picture_; }
    void SetPngImage(TPngPicture picture);
    TGlassDrawing Paint();
    const TGlassDrawing& LastDrawing() const { return last_; }
    void Loaded() override;

protected:
    void Changed(const TPropDef& def, const std::string& old) override;

private:
    TPngPicture picture_;
    TGlassDrawing last_;
};

// The glass control of a registered glass class, or nullptr for any other class.
std::unique_ptr<TControl> CreateGlassControl(const std::string& className, TComponent* owner);

}  // namespace vcl
