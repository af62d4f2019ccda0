// Pictures on the Qt back end offscreen. Picture controls: the picture a dialog loaded from a
// file of the machine, and the one the definition holds, drawn where the control is and as
// large as its Stretch says, in the dialog's saved picture. A modeless dialog of the Win32
// layer: a window of its own from its creation to DestroyWindow, whose texts follow the
// dialog's items while its owner pumps, whose button's click reaches the dialog through that
// pump, and which is saved as a picture when it comes up and when its texts change.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "OffscreenQt.h"
#include "vcl/Backend.h"
#include "vcl/Components.h"
#include "vcl/FormFile.h"
#include "win32/dialog.h"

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

// A template of a 120 x 40 unit dialog "Progress" with a text (101) above a Cancel button (102).
std::vector<uint8_t> ProgressTemplate() {
    std::vector<uint8_t> t(sizeof(DLGTEMPLATE));
    const DLGTEMPLATE head{WS_POPUP | WS_CAPTION | DS_SETFONT, 0, 2, 0, 0, 120, 40};
    std::memcpy(t.data(), &head, sizeof head);
    const auto put = [&t](std::initializer_list<uint16_t> words) {
        for (uint16_t w : words) t.insert(t.end(), {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8)});
    };
    const auto text = [&put](const char* s) {
        for (; *s; ++s) put({static_cast<uint8_t>(*s)});
        put({0});
    };
    put({0, 0});
    text("Progress");
    put({8});
    text("MS Sans Serif");
    const struct {
        DLGITEMTEMPLATE item;
        uint16_t atom;
        const char* text;
    } items[] = {{{WS_CHILD | WS_VISIBLE | SS_CENTER, 0, 5, 5, 110, 10, 101}, 0x0082, "Waiting"},
                 {{WS_CHILD | WS_VISIBLE, 0, 35, 20, 50, 14, 102}, 0x0080, "Cancel"}};
    for (const auto& i : items) {
        t.resize((t.size() + 3) / 4 * 4);
        const size_t at = t.size();
        t.resize(at + sizeof i.item);
        std::memcpy(t.data() + at, &i.item, sizeof i.item);
        put({0xFFFF, i.atom});
        text(i.text);
        put({0});
    }
    return t;
}

std::vector<WPARAM>* g_commands = nullptr;

INT_PTR Procedure(HWND, UINT message, WPARAM wparam, LPARAM) {
    if (message == WM_COMMAND && g_commands) g_commands->push_back(wparam);
    return message == WM_INITDIALOG || message == WM_COMMAND ? TRUE : FALSE;
}

QWidget* WindowTitled(const QString& title) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == title) return w;
    return nullptr;
}

class Pictures : public vcl::test::OffscreenQt {
protected:
    Pictures() : OffscreenQt(true) {}
    void SetUp() override {
        OffscreenQt::SetUp();
        g_commands = &commands_;
    }
    void TearDown() override {
        g_commands = nullptr;
        OffscreenQt::TearDown();
    }
    // What the owner of a modeless dialog does between steps of its work.
    static void Pump() {
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    }
    std::vector<WPARAM> commands_;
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

TEST_F(Pictures, AModelessDialogIsAWindowWhileItsOwnerPumps) {
    ASSERT_EQ(vcl::Ui().Name(), "qt");
    const std::vector<uint8_t> t = ProgressTemplate();
    HWND d = CreateDialogIndirectParamA(nullptr, reinterpret_cast<const DLGTEMPLATE*>(t.data()), t.size(), nullptr,
                                        &Procedure, 0);
    ASSERT_NE(d, nullptr);
    QWidget* window = WindowTitled("Progress");
    ASSERT_NE(window, nullptr) << "the dialog shows when it is made";
    EXPECT_EQ(window->size(), QSize(180, 65));

    SetDlgItemTextA(d, 101, "Page 1 of 2");
    Pump();
    QLabel* label = nullptr;
    for (QLabel* l : window->findChildren<QLabel*>())
        if (l->text() == "Page 1 of 2") label = l;
    ASSERT_NE(label, nullptr) << "the text follows the item";
    EXPECT_EQ(label->geometry(), QRect(7, 8, 165, 16));

    // A real click on Cancel reaches the dialog as its command once the owner pumps.
    QPushButton* cancel = window->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), "Cancel");
    const QPointF at = QRectF(cancel->rect()).center();
    QMouseEvent press(QEvent::MouseButtonPress, at, cancel->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(cancel, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, cancel->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(cancel, &release);
    EXPECT_TRUE(commands_.empty()) << "not before the owner pumps";
    Pump();
    ASSERT_EQ(commands_.size(), 1u);
    EXPECT_EQ(LOWORD(commands_[0]), 102);

    ASSERT_TRUE(DestroyWindow(d));
    EXPECT_EQ(WindowTitled("Progress"), nullptr) << "DestroyWindow takes the window away";
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(shots_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"01-Progress.png", "02-Progress.png"}));
}

}  // namespace

namespace {

// The rows of an area that hold ink (pixels unlike the area's background), grouped into
// bands of consecutive rows; for each band its first row and the leftmost inked column.
struct TBand {
    int top = 0, left = 0;
};
std::vector<TBand> InkBands(const QImage& image, const QRect& area, const QColor& background) {
    std::vector<TBand> bands;
    bool inBand = false;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        int left = -1;
        for (int x = area.left(); x <= area.right() && left < 0; ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                    std::abs(c.blue() - background.blue()) > 150)
                left = x;
        }
        if (left < 0) {
            inBand = false;
            continue;
        }
        if (!inBand) bands.push_back({y, left});
        bands.back().left = std::min(bands.back().left, left);
        inBand = true;
    }
    return bands;
}

TEST_F(Pictures, StaticTextsStartAtTheTopAndFolderListsShowTheirLevels) {
    ASSERT_EQ(vcl::Ui().Name(), "qt");
    fs::create_directories(machine_.Host("C:\\Program Files\\Maker\\Tool"));
    const std::string text = "object Page: TPoolTemplate\n  ClientWidth = 320\n  ClientHeight = 200\n"
                             "  object About: TStaticText\n    Left = 10\n    Top = 10\n    Width = 120\n"
                             "    Height = 100\n    AutoSize = False\n    Caption = 'Xy'\n  end\n"
                             "  object Folders: TDirectoryListBox\n    Left = 150\n    Top = 10\n    Width = 160\n"
                             "    Height = 150\n  end\nend\n";
    vcl::TForm form("TPoolTemplate");
    vcl::LoadFormObjects(form, vcl::ParseFormText(text));
    form.FindComponent("Folders")->SetPropText("Directory", "C:\\Program Files\\Maker");
    form.FindComponent("Folders")->SetPropText("ItemIndex", "-1");  // no highlight over the rows
    vcl::Ui().ShowForm(form);
    vcl::Ui().SaveShot(form, "Page");
    vcl::Ui().HideForm(form);
    const QImage shot((shots_ / "01-Page.png").c_str());
    ASSERT_FALSE(shot.isNull());
    // The text's ink lies in the top rows of its box, none of it in the middle.
    const std::vector<TBand> about = InkBands(shot, QRect(10, 10, 120, 100), QColor(0xF0, 0xF0, 0xF0));
    ASSERT_EQ(about.size(), 1u);
    EXPECT_LT(about[0].top, 10 + 20);
    // The folders down to Maker each one step further in; Maker's subfolder one more.
    const std::vector<TBand> rows = InkBands(shot, QRect(153, 13, 150, 140), Qt::white);
    // (The first row may carry the list's frame of its current item as a band of its own.)
    std::string seen;
    for (const TBand& b : rows) seen += " (" + std::to_string(b.top) + "," + std::to_string(b.left) + ")";
    ASSERT_GE(rows.size(), 4u) << seen;  // C:\, Program Files, Maker, Tool
    const std::vector<TBand> levels = {rows.front(), rows[rows.size() - 3], rows[rows.size() - 2], rows.back()};
    for (size_t i = 1; i < levels.size(); ++i)
        EXPECT_GE(levels[i].left - levels[i - 1].left, 8) << "row " << i << " is not indented below row " << i - 1 << seen;
}

}  // namespace
