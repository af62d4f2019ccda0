// Picture controls on the Qt back end offscreen: the picture a dialog loaded from a file of
// the machine, and the one the definition holds, drawn where the control is and as large as
// its Stretch says, in the dialog's saved picture.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QColor>
#include <QImage>
#include <filesystem>
#include <fstream>

#include "machine/testing.h"
#include "vcl/Backend.h"
#include "vcl/Components.h"
#include "vcl/FormFile.h"

namespace fs = std::filesystem;

namespace {

// A 24-bit bitmap file of one colour.
std::string Bitmap(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
    const int stride = (width * 3 + 3) / 4 * 4;
    const uint32_t size = 54 + static_cast<uint32_t>(stride * height);
    std::string out;
    const auto u16 = [&](uint32_t v) { out += static_cast<char>(v & 0xFF), out += static_cast<char>((v >> 8) & 0xFF); };
    const auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    out += "BM";
    u32(size), u32(0), u32(54);
    u32(40), u32(static_cast<uint32_t>(width)), u32(static_cast<uint32_t>(height)), u16(1), u16(24), u32(0);
    u32(static_cast<uint32_t>(stride * height)), u32(2835), u32(2835), u32(0), u32(0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) out += {static_cast<char>(b), static_cast<char>(g), static_cast<char>(r)};
        out.append(static_cast<size_t>(stride - width * 3), '\0');
    }
    return out;
}

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
    return out;
}

class Pictures : public machine::test::MachineTest {
protected:
    void SetUp() override {
        shots_ = machine_.root().parent_path() / "shots";
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("TARVEX_UI_SHOTS", shots_.c_str(), 1);
        ::setenv("TARVEX_UI", "qt", 1);
        vcl::ChooseUi(false);
    }
    void TearDown() override {
        vcl::SetUi(nullptr);
        for (const char* v : {"TARVEX_UI", "TARVEX_UI_SHOTS"}) ::unsetenv(v);
    }
    fs::path shots_;
};

TEST_F(Pictures, ImagesDrawTheirPictures) {
    ASSERT_EQ(vcl::Ui().Name(), "qt");
    // The dialog's file: red, 10 x 10, stretched over 40 x 30. The definition's own: a
    // bitmap behind its class name and length, blue, drawn at its size.
    fs::create_directories(machine_.Host("C:\\Pics"));
    std::ofstream(machine_.Host("C:\\Pics\\logo.bmp"), std::ios::binary) << Bitmap(10, 10, 255, 0, 0);
    const std::string blue = Bitmap(8, 6, 0, 0, 255);
    std::string data = std::string("\x07TBitmap");
    const uint32_t length = static_cast<uint32_t>(blue.size());
    for (int i = 0; i < 4; ++i) data += static_cast<char>((length >> (8 * i)) & 0xFF);
    data += blue;
    const std::string text = "object Page: TPoolTemplate\n  ClientWidth = 200\n  ClientHeight = 100\n"
                             "  object Logo: TImage\n    Left = 10\n    Top = 10\n    Width = 40\n    Height = 30\n"
                             "    Stretch = True\n  end\n"
                             "  object Mark: TImage\n    Left = 100\n    Top = 10\n    Width = 50\n    Height = 50\n"
                             "    Picture.Data = {" + Hex(data) + "}\n  end\nend\n";
    vcl::TForm form("TPoolTemplate");
    vcl::LoadFormObjects(form, vcl::ParseFormText(text));
    form.FindComponent("Logo")->AsControl()->Unmodelled["Picture.File"] = "c:\\pics\\LOGO.bmp";
    vcl::Ui().ShowForm(form);
    vcl::Ui().SaveShot(form, "Page");
    vcl::Ui().HideForm(form);
    const QImage shot((shots_ / "01-Page.png").c_str());
    ASSERT_FALSE(shot.isNull());
    struct Point {
        int x, y;
        QColor colour;
    } points[] = {
        {12, 12, Qt::red},   {48, 38, Qt::red},   {52, 20, QColor(0xF0, 0xF0, 0xF0)},  // stretched
        {101, 11, Qt::blue}, {107, 15, Qt::blue}, {109, 20, QColor(0xF0, 0xF0, 0xF0)},  // as it is
    };
    for (const Point& p : points) EXPECT_EQ(shot.pixelColor(p.x, p.y), p.colour) << p.x << "," << p.y;
}

}  // namespace
