// The glass controls on the Qt back end offscreen: a dialog with each of them is saved as a
// picture through TARVEX_UI_SHOTS, and the picture shows what the controls worked out.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <filesystem>

#include "OffscreenQt.h"
#include "vcl/Backend.h"
#include "vcl/GlassControls.h"
#include "win32/resource.h"

namespace fs = std::filesystem;

namespace {

// Builds one-colour PNGs in memory, gives them to glass controls on a form, saves the form as
// picture files and samples single pixels to see what was drawn. The same bytes serve two ways:
// registered as named resources before the back button is created, and decoded into pictures set
// directly on the picture button and the image. The sample points follow from the positions and
// sizes given to the controls, so moving a control means moving its point too. A second shot,
// taken with the button held down and the window inactive, is compared with the known colours of
// the first state.
std::string PngBytes(int side, QColor color) {
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// The PNG bytes are local and go away on return, so the picture handed back has to stand without
// them.
vcl::TPngPicture Picture(int side, QColor color) {
    const std::string png = PngBytes(side, color);
    return vcl::LoadPngPicture(png.data(), png.size());
}

class GlassShots : public vcl::test::OffscreenQt {
protected:
    GlassShots() : OffscreenQt(true) {}
    // Saves the form and reads the file back. The number is not passed to the back end, so the
    // caller must give the one the file will carry: 1 and "Glass" look for "01-Glass.png". If
    // loading fails, the test records it and a null image is returned.
    QImage Shot(vcl::TForm& form, const std::string& name, int number) {
        vcl::Ui().SaveShot(form, name);
        char file[64];
        std::snprintf(file, sizeof file, "%02d-%s.png", number, name.c_str());
        QImage image;
        EXPECT_TRUE(image.load(QString::fromStdString((shots_ / file).string()))) << file;
        return image;
    }
};

TEST_F(GlassShots, DialogWithEachGlassControl) {
    ASSERT_EQ(vcl::Ui().Name(), "qt");
    // Static, so the bytes stay in place after the test body ends; registration is given only a
    // pointer and a size.
    static const std::string back = PngBytes(24, QColor(0, 0, 200));
    for (const char* name : {"AEROBUTTONS_BACK_100", "AEROBUTTONS_BACK_100_DISABLED", "AEROBUTTONS_BACK_100_DOWN",
                             "AEROBUTTONS_BACK_100_HOT"})
        win32::RegisterDataResource(name, RT_RCDATA, back.data(), back.size());

    vcl::TForm form("TPoolTemplate");
    form.SetInt("ClientWidth", 320);
    form.SetInt("ClientHeight", 200);
    form.SetBool("WindowIsActive", true);
    vcl::TGlassFrame frame;
    frame.enabled = true;
    // The strip takes rows 0 to 39, which is why row 35 is sampled as glass and row 45 as form.
    frame.top = 40;
    form.SetGlassFrame(frame);
    const auto make = [&](const char* cls, const char* name, int left, int top) {
        vcl::TComponent* c = form.CreateComponent(cls, nullptr);
        c->SetPropText("Name", name);
        c->SetInt("Left", left);
        c->SetInt("Top", top);
        return c->AsControl();
    };
    auto* button = dynamic_cast<vcl::TAeroPngButton*>(make("TAeroPngButton", "AeroPngButton1", 10, 60));
    button->SetPicture(vcl::TAeroPngButton::TPicture::Normal, Picture(24, QColor(200, 40, 40)));
    make("TAeroBackButton", "AeroBackButton1", 4, 4);
    auto* image = dynamic_cast<vcl::TAeroPngImage*>(make("TAeroPngImage", "AeroPngImage1", 100, 60));
    image->SetPngImage(Picture(32, QColor(40, 160, 40)));
    auto* label = make("TGlowLabel", "GlowLabel1", 60, 8);
    // Turned off before the size is set, so that the label's box is the 200 by 24 given here and
    // not one fitted to the caption.
    label->SetBool("AutoSize", false);
    label->SetInt("Width", 200);
    label->SetInt("Height", 24);
    label->SetPropText("Caption", "Glass dialog");
    label->SetBool("Glow", true);
    auto* aero = make("TAeroButton", "AeroButton1", 230, 160);
    aero->SetPropText("Caption", "&Next >");
    aero->SetInt("Width", 75);
    aero->SetInt("Height", 25);
    make("TVistaGlass", "VistaGlass1", 0, 0);

    vcl::Ui().ShowForm(form);
    const QImage first = Shot(form, "Glass", 1);
    // The picture is exactly the client area, so form coordinates serve directly as pixel
    // coordinates.
    ASSERT_EQ(first.size(), QSize(320, 200));
    // The glass strip at the top shows the active caption gradient; below it the form.
    EXPECT_EQ(first.pixelColor(300, 35).rgb(), QColor(0xB9, 0xD1, 0xEA).rgb());
    EXPECT_NE(first.pixelColor(300, 45).rgb(), QColor(0xB9, 0xD1, 0xEA).rgb());
    // The centre of the 24-pixel picture placed at 10,60: 10 + 12 and 60 + 12. The 32-pixel image
    // at 100,60 gives 116,76 in the same way.
    EXPECT_EQ(first.pixelColor(22, 72).rgb(), QColor(200, 40, 40).rgb());   // the picture button
    EXPECT_EQ(first.pixelColor(116, 76).rgb(), QColor(40, 160, 40).rgb());  // the picture
    EXPECT_EQ(first.pixelColor(18, 18).rgb(), QColor(0, 0, 200).rgb());     // the back arrow

    // Pressed, the button's picture is darker; an inactive window's glass changes colour.
    button->MouseDown(vcl::TMouseButton::Left, 5, 5);
    // Changed while the button is still down, so one shot shows both effects.
    form.SetBool("WindowIsActive", false);
    const QImage pressed = Shot(form, "GlassPressed", 2);
    // 200 is the red of the button's own picture, so any lower value means it was darkened.
    EXPECT_LT(pressed.pixelColor(22, 72).red(), 200);
    EXPECT_EQ(pressed.pixelColor(300, 35).rgb(), QColor(0xD7, 0xE4, 0xF2).rgb());
    // The release at the point of the press completes the click, and the pair must count as
    // exactly one.
    button->MouseUp(vcl::TMouseButton::Left, 5, 5);
    EXPECT_EQ(button->Clicks(), 1);
    vcl::Ui().HideForm(form);
}

}  // namespace
