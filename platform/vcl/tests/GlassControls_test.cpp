/*
 * Drives the glass controls by direct calls for mouse, keys and properties, and checks their
 * state, their bounds and the record of their last drawing. Pictures are made in memory as
 * one-colour PNG files and decoded by the loader under test, so a single pixel tells which effect
 * was applied. The fixture installs a headless back end before it makes the form, and the controls
 * paint through it. Screen resolution, composition and themes come from the machine profile, which
 * tests change before the step that depends on them.
 */
#include "vcl/GlassControls.h"

#include <gtest/gtest.h>
#include <png.h>

#include "machine/testing.h"
#include "vcl/Backend.h"
#include "vcl/FormFile.h"
#include "win32/resource.h"

namespace {

using vcl::TAeroPngButton;
using vcl::TMouseButton;
using vcl::TPictureEffect;
using vcl::TPngPicture;
using Pic = TAeroPngButton::TPicture;

// A PNG file of a picture filled with one colour (0xAARRGGBB).
std::vector<uint8_t> MakePng(int width, int height, uint32_t argb) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    // BGRA names the byte order in memory; on a little-endian machine that is the 0xAARRGGBB value
    // of a uint32_t, so the pixels need no conversion.
    image.format = PNG_FORMAT_BGRA;
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height, argb);
    png_alloc_size_t size = 0;
    // With no buffer, this call only reports the size needed; the second call writes the file. A
    // row stride of 0 means tightly packed rows.
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr));
    std::vector<uint8_t> out(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr));
    // The second call sets the size to the bytes really written, so any surplus is cut off.
    out.resize(size);
    return out;
}

TPngPicture Picture(int width, int height, uint32_t argb) {
    const std::vector<uint8_t> png = MakePng(width, height, argb);
    return vcl::LoadPngPicture(png.data(), png.size());
}

int Red(uint32_t p) { return static_cast<int>((p >> 16) & 0xFF); }
int Green(uint32_t p) { return static_cast<int>((p >> 8) & 0xFF); }
int Blue(uint32_t p) { return static_cast<int>(p & 0xFF); }
// A plain measure of brightness from 0 to 765. Alpha is left out, so a change of transparency
// alone does not move it.
int Sum(uint32_t p) { return Red(p) + Green(p) + Blue(p); }

class GlassTest : public machine::test::MachineTest {
protected:
    void SetUp() override {
        vcl::SetUi(std::make_unique<vcl::THeadlessBackend>());
        form_ = std::make_unique<vcl::TForm>("TPoolTemplate");
        form_->SetInt("ClientWidth", 400);
        form_->SetInt("ClientHeight", 300);
    }
    void TearDown() override {
        // The form goes first, so its controls are gone before the back end they draw through.
        form_.reset();
        vcl::SetUi(nullptr);
    }
    // Creates the control by its class name, as a form stream would, and checks that the result
    // has the expected C++ type. On a mismatch the test is marked as failed and null is returned.
    // The form owns the control, so callers must not delete it.
    template <class T>
    T* Make(const char* cls, const char* name, vcl::TControl* parent = nullptr) {
        auto* c = dynamic_cast<T*>(form_->CreateComponent(cls, parent));
        EXPECT_NE(c, nullptr) << cls;
        if (c) c->SetPropText("Name", name);
        return c;
    }
    std::unique_ptr<vcl::TForm> form_;
};

TEST(GlassPictures, PngDecodesAndBrokenFilesGiveEmptyPictures) {
    const std::vector<uint8_t> png = MakePng(3, 2, 0x80102030);
    const TPngPicture p = vcl::LoadPngPicture(png.data(), png.size());
    ASSERT_EQ(p.width, 3);
    ASSERT_EQ(p.height, 2);
    // Index 5 is the last pixel of a 3 by 2 picture. The colour comes back unchanged at half
    // alpha, so it is not stored multiplied by the alpha.
    EXPECT_EQ(p.pixels[5], 0x80102030u);
    std::vector<uint8_t> truncated(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2));
    std::vector<uint8_t> corrupt = png;
    // The file ends with the 12-byte IEND chunk, preceded by the 4-byte checksum of the IDAT
    // chunk. Byte 20 from the end is therefore among the last four bytes of the compressed data,
    // and the header still reads well.
    corrupt[png.size() - 20] ^= 0xFF;  // inside the image data
    const std::string text = "not a picture";
    EXPECT_TRUE(vcl::LoadPngPicture(truncated.data(), truncated.size()).Empty());
    EXPECT_TRUE(vcl::LoadPngPicture(corrupt.data(), corrupt.size()).Empty());
    EXPECT_TRUE(vcl::LoadPngPicture(text.data(), text.size()).Empty());
    EXPECT_TRUE(vcl::LoadPngPicture(nullptr, 0).Empty());
    EXPECT_TRUE(vcl::LoadPngPictureFile("/nonexistent/x.png").Empty());
}

TEST(GlassPictures, EffectsKeepTransparencyAndMoveLuminance) {
    struct Case {
        // One opaque colour, one half-transparent mid grey and one mostly transparent colour, so
        // the alpha checks do not rest on 0xFF alone.
        uint32_t in;
    } cases[] = {{0xFF3366CC}, {0x80808080}, {0x40C02010}};
    for (const Case& c : cases) {
        TPngPicture p;
        p.width = p.height = 1;
        p.pixels = {c.in};
        const uint32_t dark = vcl::AdjustLuminance(p, -20).pixels[0];
        const uint32_t light = vcl::AdjustLuminance(p, 20).pixels[0];
        const uint32_t grey = vcl::Greyed(p).pixels[0];
        const uint32_t half = vcl::HalfTransparent(p).pixels[0];
        EXPECT_LT(Sum(dark), Sum(c.in));
        EXPECT_GT(Sum(light), Sum(c.in));
        for (uint32_t out : {dark, light, grey}) EXPECT_EQ(out >> 24, c.in >> 24);
        EXPECT_TRUE(Red(grey) == Green(grey) && Green(grey) == Blue(grey));
        // The halving is integer division: 0xFF becomes 0x7F and 0x80 becomes 0x40, while the
        // colour stays as it was.
        EXPECT_EQ(half >> 24, (c.in >> 24) / 2);
        EXPECT_EQ(half & 0xFFFFFF, c.in & 0xFFFFFF);
        // 20 of 240 luminance steps move a mid grey by about 21 levels per channel.
        if (c.in == 0x80808080) {
            // 20 / 240 * 255 is 21.25. A grey has no saturation, so each channel moves by the full
            // step, and the tolerance of 2 covers rounding.
            EXPECT_NEAR(Red(light) - 128, 21, 2);
            EXPECT_NEAR(128 - Red(dark), 21, 2);
        }
    }
    TPngPicture white;
    white.width = white.height = 1;
    white.pixels = {0xFFFFFFFF};
    // White is already at the top of the scale, so the luminance must stop there and not wrap
    // round.
    EXPECT_EQ(vcl::AdjustLuminance(white, 20).pixels[0], 0xFFFFFFFFu);
}

TEST_F(GlassTest, PngButtonWithOnlyItsPictureShowsStatesByEffect) {
    auto* b = Make<TAeroPngButton>("TAeroPngButton", "AeroPngButton1");
    EXPECT_EQ(b->GetInt("Width"), 36);
    EXPECT_TRUE(b->GetBool("TabStop"));
    b->SetPicture(Pic::Normal, Picture(24, 20, 0xFF3366CC));
    // The button fits itself to the normal picture with 2 pixels on each side: 24 + 4 = 28 and 20
    // + 4 = 24.
    EXPECT_EQ(b->GetInt("Width"), 28);
    EXPECT_EQ(b->GetInt("Height"), 24);

    const uint32_t base = 0xFF3366CC;
    // Paint is called here, but the later checks read LastDrawing without it, because a change of
    // state must repaint the button by itself.
    EXPECT_EQ(b->Paint().effect, TPictureEffect::None);
    EXPECT_EQ(b->LastDrawing().rect.left, 2);
    EXPECT_EQ(b->LastDrawing().rect.right, 26);

    b->MouseEnter();
    EXPECT_EQ(b->LastDrawing().effect, TPictureEffect::Lighter);
    EXPECT_GT(Sum(b->LastDrawing().image.pixels[0]), Sum(base));

    b->MouseDown(TMouseButton::Left, 5, 5);
    // No down picture was set, so the normal one is drawn and the effect alone shows the press.
    EXPECT_EQ(b->LastDrawing().picture, "PngImage");
    EXPECT_EQ(b->LastDrawing().effect, TPictureEffect::Darker);
    EXPECT_LT(Sum(b->LastDrawing().image.pixels[0]), Sum(base));
    // Pressing with the mouse also gives the button the focus.
    EXPECT_TRUE(b->LastDrawing().focusRect);
    b->MouseUp(TMouseButton::Left, 5, 5);

    b->SetBool("Enabled", false);
    EXPECT_EQ(b->LastDrawing().effect, TPictureEffect::Grey);

    // Pictures of its own win over the effects.
    b->SetPicture(Pic::Disabled, Picture(24, 20, 0xFF000000));
    EXPECT_EQ(b->Paint().picture, "PngImageDisabled");
    EXPECT_EQ(b->LastDrawing().effect, TPictureEffect::None);

    // The headless back end keeps what was drawn where.
    const std::vector<std::string> calls = vcl::Ui().Calls();
    ASSERT_FALSE(calls.empty());
    // The rectangle is the 24 by 20 picture moved in by 2: right is 26 and bottom is 22. The focus
    // gained by the earlier press is still recorded.
    EXPECT_EQ(calls.back(), "paint AeroPngButton1 picture=PngImageDisabled effect=none at=2,2,26,22 background=ordinary focus");
}

TEST_F(GlassTest, PngButtonClicksOnlyWhenReleasedInside) {
    // With no picture the button keeps its default width of 36, so x = 50 lies outside and x = 12
    // inside.
    auto* b = Make<TAeroPngButton>("TAeroPngButton", "B");
    int fired = 0;
    b->BindEvent("OnClick", "AeroPngButton1Click", [&](vcl::TComponent&) { ++fired; });

    b->MouseDown(TMouseButton::Left, 10, 10);
    EXPECT_TRUE(b->Pressed());
    b->MouseMove(50, 10);  // outside
    EXPECT_FALSE(b->Pressed());
    // Tracking lasts from press to release, while Pressed follows the pointer. That difference
    // lets a press be resumed when the pointer comes back.
    EXPECT_TRUE(b->Tracking());
    b->MouseUp(TMouseButton::Left, 50, 10);
    EXPECT_EQ(fired, 0);
    EXPECT_FALSE(b->Tracking());

    b->MouseDown(TMouseButton::Left, 10, 10);
    b->MouseMove(50, 10);
    b->MouseMove(12, 12);  // back inside
    EXPECT_TRUE(b->Pressed());
    b->MouseUp(TMouseButton::Right, 12, 12);  // any button ends the press
    EXPECT_EQ(fired, 1);

    b->MouseDown(TMouseButton::Right, 10, 10);  // only the left button presses
    EXPECT_FALSE(b->Pressed());
    b->SetBool("Enabled", false);
    b->MouseDown(TMouseButton::Left, 10, 10);
    EXPECT_FALSE(b->Pressed());
    EXPECT_EQ(fired, 1);
}

// Space acts like the mouse: it presses on key down and clicks on key up. Return clicks at once on
// key down.
TEST_F(GlassTest, PngButtonKeys) {
    auto* b = Make<TAeroPngButton>("TAeroPngButton", "B");
    b->KeyDown(vcl::VK_SPACE);
    EXPECT_TRUE(b->Pressed());
    b->KeyDown(vcl::VK_SPACE);  // auto-repeat while held
    // A repeated key down must neither click nor start a second press, so the one release below
    // gives one click.
    EXPECT_EQ(b->Clicks(), 0);
    b->KeyUp(vcl::VK_SPACE);
    EXPECT_EQ(b->Clicks(), 1);
    b->KeyUp(vcl::VK_SPACE);  // nothing tracked any more
    EXPECT_EQ(b->Clicks(), 1);
    b->KeyDown(vcl::VK_RETURN);
    EXPECT_EQ(b->Clicks(), 2);
    b->SetBool("Enabled", false);
    b->KeyDown(vcl::VK_SPACE);
    EXPECT_FALSE(b->Pressed());
}

TEST_F(GlassTest, BackButtonPicturesFollowThePixelsPerInch) {
    // Distinct sizes per set tell the loaded set by the button's size.
    static const std::vector<uint8_t> small = MakePng(24, 24, 0xFF2050A0);
    // Static, because registration is handed only a pointer and a size; the bytes then stay in
    // place after the test ends.
    static const std::vector<uint8_t> large = MakePng(30, 30, 0xFF2050A0);
    for (const char* suffix : {"", "_DISABLED", "_DOWN", "_HOT"}) {
        win32::RegisterDataResource((std::string("AEROBUTTONS_BACK_100") + suffix).c_str(), RT_RCDATA, small.data(),
                                    small.size());
        win32::RegisterDataResource((std::string("AEROBUTTONS_BACK_125") + suffix).c_str(), RT_RCDATA, large.data(),
                                    large.size());
    }
    // The switch lies between 119 and 120. With the 2-pixel border the 24-pixel set gives a
    // 28-pixel button and the 30-pixel set gives 34.
    struct Case {
        int32_t dpi;
        int32_t size;
    } cases[] = {{96, 28}, {119, 28}, {120, 34}, {144, 34}};
    for (const Case& c : cases) {
        // The resolution must be set before the button is made and its window created, since it
        // decides which set is loaded.
        machine::UpdateProfile([&](machine::Profile& p) { p.screen_dpi = c.dpi; });
        auto* b = Make<vcl::TAeroBackButton>("TAeroBackButton", ("Back" + std::to_string(c.dpi)).c_str());
        b->CreateWnd();
        EXPECT_EQ(b->GetInt("Width"), c.size) << c.dpi;
        EXPECT_FALSE(b->Picture(Pic::Hot).Empty());
    }
    EXPECT_EQ(vcl::TAeroBackButton::ResourceNames(144)[2], "AEROBUTTONS_BACK_125_DOWN");
}

TEST_F(GlassTest, GlowLabelGrowsByItsMarginOnEverySide) {
    auto* l = Make<vcl::TGlowLabel>("TGlowLabel", "GlowLabel1");
    // Automatic sizing is off so that the caption cannot change the bounds checked below.
    l->SetBool("AutoSize", false);
    l->SetInt("Left", 50);
    l->SetInt("Top", 10);
    l->SetInt("Width", 100);
    l->SetInt("Height", 20);
    EXPECT_EQ(l->GetInt("GlowSize"), 10);
    l->SetBool("Glow", true);
    // The margin is half the glow size, rounded up, plus 1: 10 gives 6. Left goes from 50 to 44,
    // and the width from 100 to 100 + 2 * 6 = 112.
    EXPECT_EQ(l->CurrentMargin(), 6);
    EXPECT_EQ(l->GetInt("Left"), 44);
    EXPECT_EQ(l->GetInt("Top"), 4);
    EXPECT_EQ(l->GetInt("Width"), 112);
    EXPECT_EQ(l->GetInt("Height"), 32);
    EXPECT_EQ(l->Paint().rect.left, 6);  // left alignment, top layout: moved right and down
    EXPECT_EQ(l->LastDrawing().rect.top, 6);
    l->SetInt("GlowSize", 3);  // ceil(3 / 2) + 1
    // The new margin of 3 replaces the old 6 and is not added to it: 50 - 3 = 47.
    EXPECT_EQ(l->GetInt("Left"), 47);
    l->SetBool("Glow", false);
    // Turning the glow off gives back the exact bounds, so repeated switching does not make the
    // label drift or grow.
    EXPECT_EQ(l->GetInt("Left"), 50);
    EXPECT_EQ(l->GetInt("Top"), 10);
    EXPECT_EQ(l->GetInt("Width"), 100);
    EXPECT_EQ(l->GetInt("Height"), 20);
    EXPECT_EQ(vcl::TGlowLabel::GlowMargin(0), 1);
}

TEST_F(GlassTest, VistaGlassMapsOntoTheFormAndSkipsTagOneForms) {
    auto* edit = form_->CreateComponent("TEdit", nullptr);
    auto* aero = form_->CreateComponent("TAeroButton", nullptr);
    auto* label = form_->CreateComponent("TLabel", nullptr);
    auto* flash = form_->CreateComponent("TFlashFrame", nullptr);
    auto* glass = Make<vcl::TVistaGlass>("TVistaGlass", "VistaGlass1");
    // Set beforehand so that the last checks can tell a value left alone from one overwritten.
    aero->Unmodelled["DoubleBuffered"] = "False";

    glass->SetInt("GlassTop", 40);
    glass->SetBool("SheetofGlass", true);
    // The component passes its values on to the form's frame; the check of GlassBottom below shows
    // the reading direction.
    EXPECT_EQ(form_->GlassFrame().top, 40);
    EXPECT_TRUE(form_->GlassFrame().sheetOfGlass);
    vcl::TGlassFrame f = form_->GlassFrame();
    f.bottom = 7;
    form_->SetGlassFrame(f);
    EXPECT_EQ(glass->GetInt("GlassBottom"), 7);  // reads the form's frame

    // With Tag 1 the component remembers GlassEnabled, but the form's frame stays off and the
    // controls' buffering is not touched.
    form_->SetInt("Tag", 1);
    glass->SetBool("GlassEnabled", true);
    EXPECT_TRUE(glass->GetBool("GlassEnabled"));
    EXPECT_FALSE(form_->GlassFrame().enabled);
    EXPECT_EQ(edit->Unmodelled.count("DoubleBuffered"), 0u);

    form_->SetInt("Tag", 0);
    // Switched off first, so that setting it to true again is a real change, now with Tag 0.
    glass->SetBool("GlassEnabled", false);
    glass->SetBool("GlassEnabled", true);
    EXPECT_TRUE(form_->GlassFrame().enabled);
    EXPECT_EQ(edit->Unmodelled["DoubleBuffered"], "True");
    EXPECT_EQ(flash->Unmodelled["DoubleBuffered"], "True");
    EXPECT_EQ(aero->Unmodelled["DoubleBuffered"], "False");  // TAeroButton keeps its own
    // The label gets no entry at all, unlike the edit and the flash frame.
    EXPECT_EQ(label->Unmodelled.count("DoubleBuffered"), 0u);
}

// Builds the object tree by hand, because the picture data are raw bytes carried in the value's
// text.
TEST_F(GlassTest, StreamedGlassValuesAreIgnoredWhileLoadingAndPicturesLoad) {
    vcl::TFormObject root;
    root.className = "TPoolTemplate";
    root.props.push_back({"ClientWidth", {}});
    root.props.back().second.type = vcl::TValueType::Int16;
    root.props.back().second.integer = 300;
    vcl::TFormObject glass;
    glass.className = "TVistaGlass";
    glass.name = "VistaGlass1";
    vcl::TFormValue top;
    top.type = vcl::TValueType::Int8;
    top.integer = 50;
    glass.props.push_back({"GlassTop", top});
    vcl::TFormObject button;
    button.className = "TAeroPngButton";
    button.name = "AeroPngButton1";
    vcl::TFormValue data;
    data.type = vcl::TValueType::Binary;
    const std::vector<uint8_t> png = MakePng(16, 16, 0xFF00FF00);
    data.text.assign(png.begin(), png.end());
    button.props.push_back({"PngImage.Data", data});
    // A copy of the good button, so that only the name and the picture bytes differ.
    vcl::TFormObject broken = button;
    broken.name = "AeroPngButton2";
    broken.props.back().second.text = "\x89PNG broken";
    root.children = {glass, button, broken};

    vcl::TForm form("TPoolTemplate");
    vcl::LoadFormObjects(form, root);
    // The stream says 50, but the form's frame keeps its 0.
    EXPECT_EQ(form.GlassFrame().top, 0);
    auto* b1 = dynamic_cast<TAeroPngButton*>(form.FindComponent("AeroPngButton1"));
    auto* b2 = dynamic_cast<TAeroPngButton*>(form.FindComponent("AeroPngButton2"));
    ASSERT_TRUE(b1 && b2);
    EXPECT_EQ(b1->GetInt("Width"), 20);
    EXPECT_TRUE(b2->Picture(Pic::Normal).Empty());
    // A broken picture does not stop the load: the button stays empty at its default width of 36,
    // while the good one above is 16 + 4 = 20.
    EXPECT_EQ(b2->GetInt("Width"), 36);
}

TEST_F(GlassTest, WithoutCompositionTheButtonOnGlassFillsTheCaptionGradient) {
    machine::UpdateProfile([](machine::Profile& p) { p.dwm_composition = false; });
    vcl::TGlassFrame f;
    f.enabled = true;
    f.top = 40;
    form_->SetGlassFrame(f);
    auto* onGlass = Make<TAeroPngButton>("TAeroPngButton", "OnGlass");
    // Top 2 lies within the 40-pixel glass strip; the other button, at 100, 100, is clear of it.
    onGlass->SetInt("Top", 2);
    auto* inside = Make<TAeroPngButton>("TAeroPngButton", "Inside");
    inside->SetInt("Top", 100);
    inside->SetInt("Left", 100);
    form_->SetBool("WindowIsActive", true);
    EXPECT_EQ(onGlass->Paint().background, "clGradientActiveCaption");
    EXPECT_EQ(inside->Paint().background, "ordinary");
    form_->SetBool("WindowIsActive", false);
    EXPECT_EQ(onGlass->Paint().background, "clGradientInactiveCaption");
    machine::UpdateProfile([](machine::Profile& p) { p.visual_themes = false; });
    // The gradient needs visual themes as well: without them even the button on glass paints the
    // ordinary background.
    EXPECT_EQ(onGlass->Paint().background, "ordinary");

    // With composition the glass shows through: the parent's background, and no double
    // buffering for a control on glass.
    machine::UpdateProfile([](machine::Profile& p) { p.dwm_composition = true, p.visual_themes = true; });
    form_->SetBool("DoubleBuffered", true);
    EXPECT_EQ(onGlass->Paint().background, "parent");
    auto* later = Make<TAeroPngButton>("TAeroPngButton", "Later");
    // Leaving the parent and coming back runs the parent change again, now with the form's glass
    // and double buffering already set. The form still owns the control in between.
    later->SetParent(nullptr);
    later->SetParent(form_.get());
    EXPECT_EQ(later->Unmodelled["DoubleBuffered"], "False");
}

TEST_F(GlassTest, PngImageTakesItsPictureSizeAndFadesWhenDisabled) {
    auto* img = Make<vcl::TAeroPngImage>("TAeroPngImage", "AeroPngImage1");
    EXPECT_EQ(img->GetInt("Width"), 32);
    img->SetPngImage(Picture(48, 40, 0xFF112233));
    // Unlike the button, the image adds no border: its size is exactly the picture's.
    EXPECT_EQ(img->GetInt("Width"), 48);
    EXPECT_EQ(img->GetInt("Height"), 40);
    img->SetPngImage({});  // an empty picture keeps the size
    EXPECT_EQ(img->GetInt("Width"), 48);
    img->SetPngImage(Picture(8, 8, 0xFF112233));
    img->SetBool("Enabled", false);
    EXPECT_EQ(img->LastDrawing().effect, TPictureEffect::HalfTransparent);
    // Disabling repaints by itself, with the alpha halved from 0xFF to 0x7F.
    EXPECT_EQ(img->LastDrawing().image.pixels[0] >> 24, 0x7Fu);
}

TEST_F(GlassTest, AeroButtonStatesAndCaptions) {
    auto* b = Make<vcl::TAeroButton>("TAeroButton", "AeroButton1");
    // Cleared so that the first state read does not depend on which control has the focus.
    form_->ActiveControl = nullptr;
    EXPECT_EQ(b->ThemeState(), "normal");
    // From here each step adds a condition and removes none, so the checks give the order of
    // precedence: disabled over pressed over hot over defaulted.
    b->SetBool("Default", true);
    EXPECT_EQ(b->ThemeState(), "defaulted");
    b->MouseEnter();
    EXPECT_EQ(b->ThemeState(), "hot");
    b->SetSelected(true);
    EXPECT_EQ(b->ThemeState(), "pressed");
    b->SetBool("Enabled", false);
    EXPECT_EQ(b->ThemeState(), "disabled");
    // With true, a single & is dropped as an accelerator mark and && becomes one &; with false the
    // caption is left as written.
    EXPECT_EQ(vcl::TAeroButton::DisplayCaption("&Next && go", true), "Next & go");
    EXPECT_EQ(vcl::TAeroButton::DisplayCaption("&Next", false), "&Next");
    int fired = 0;
    b->BindEvent("OnClick", "AeroButton1Click", [&](vcl::TComponent&) { ++fired; });
    // A double click fires OnClick, and just once.
    b->DoubleClick();
    EXPECT_EQ(fired, 1);
}

}  // namespace
