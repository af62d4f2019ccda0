/*
 * Checks the windows shown while a setup starts: an optional splash picture and the preparing
 * window with its progress bar. Each test creates the windows, reads their state through a view
 * and compares it with positions worked out for a 1920 by 1080 screen. The windows are shared
 * state, so they are freed before the next set is created and again in TearDown. The last test
 * needs no windows and checks how a bitmap's size is read from its header bytes.
 */
#include "script/StartupWindows.h"

#include <gtest/gtest.h>

#include "DialogTestForms.h"
#include "script/RuntimeMessages.h"

namespace {

// A BMP file header with the given size (the pixels are not read).
void WriteBitmap(const std::filesystem::path& file, int32_t width, int32_t height) {
    // 54 bytes are the 14-byte file header and the 40-byte info header. The width starts at offset
    // 18 and the height at 22, lowest byte first: 400 is stored as 90 01 00 00.
    std::string h(54, '\0');
    h[0] = 'B';
    h[1] = 'M';
    for (int i = 0; i < 4; ++i) {
        h[static_cast<size_t>(18 + i)] = static_cast<char>((width >> (8 * i)) & 0xFF);
        h[static_cast<size_t>(22 + i)] = static_cast<char>((height >> (8 * i)) & 0xFF);
    }
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << h;
}

class StartupWindowsTest : public dialogtest::DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        // The support folder must exist before the windows are created, because the default
        // picture is written into it.
        tarvex::SupportFolderPath = "C:\\Temp\\zet1\\";
        std::filesystem::create_directories(machine_.Host("C:\\Temp\\zet1"));
    }
    void TearDown() override {
        tarvex::FreeStartupWindows();
        DialogTest::TearDown();
    }
};

TEST_F(StartupWindowsTest, PreparingWindowAloneIsCentredAndCountsTheDialogs) {
    tarvex::CreateStartupWindows("");
    const auto v = tarvex::StartupWindowsView();
    ASSERT_TRUE(v.exist);
    EXPECT_FALSE(v.splashVisible);
    EXPECT_TRUE(v.initVisible);
    EXPECT_EQ(v.initLeft, (1920 - v.initWidth) / 2);
    EXPECT_EQ(v.initTop, (1080 - v.initHeight) / 2);
    EXPECT_EQ(v.caption, "Corvana Wizard");
    EXPECT_EQ(v.glowText, tarvex::RuntimeMessage(tarvex::TMessageId::PreparingWizardText));
    EXPECT_TRUE(v.glowVisible);
    EXPECT_FALSE(v.labelVisible);
    // The default picture, read from the engine's data resource, lies in the support folder.
    EXPECT_EQ(v.picture, "C:\\Temp\\zet1\\corvana.png");
    std::ifstream png(machine_.Host("C:\\Temp\\zet1\\corvana.png"), std::ios::binary);
    char magic[4] = {};
    png.read(magic, 4);
    EXPECT_EQ(std::string(magic + 1, 3), "PNG");

    tarvex::StartupWindowsDialogsCounted(3);
    // The bar already stands at 1 when the dialogs are counted, so with three dialogs two loads
    // fill it.
    EXPECT_EQ(tarvex::StartupWindowsView().barPosition, 1);
    EXPECT_EQ(tarvex::StartupWindowsView().barMax, 3);
    tarvex::StartupWindowsDialogLoaded();
    tarvex::StartupWindowsDialogLoaded();
    EXPECT_EQ(tarvex::StartupWindowsView().barPosition, 3);
    tarvex::FreeStartupWindows();
    EXPECT_FALSE(tarvex::StartupWindowsExist());
    const std::vector<std::string> expected = {"show SetupInit", "hide SetupInit"};
    EXPECT_EQ(vcl::Ui().Calls(), expected);
}

TEST_F(StartupWindowsTest, SplashPlacesThePreparingWindowBelowIt) {
    // A 400 by 300 splash is centred at (1920 - 400) / 2 = 760 and (1080 - 300) / 2 = 390.
    struct Case {
        int32_t width, height;
        int32_t splashLeft, splashTop;
        bool pulledBack;
    } cases[] = {{400, 300, 760, 390, false}, {1800, 1000, 60, 40, true}};
    for (const auto& c : cases) {
        WriteBitmap(machine_.Host("C:\\Setup\\setup.bmp"), c.width, c.height);
        tarvex::CreateStartupWindows("C:\\Setup\\setup.bmp");
        const auto v = tarvex::StartupWindowsView();
        EXPECT_TRUE(v.splashVisible);
        EXPECT_EQ(v.splashLeft, c.splashLeft);
        EXPECT_EQ(v.splashTop, c.splashTop);
        EXPECT_EQ(v.splashWidth, c.width);
        EXPECT_EQ(v.initLeft, c.splashLeft + c.width / 2 + 50);
        // Below the small splash the top is 390 + 300 + 25 = 715. Below the large one it would be
        // 40 + 1000 + 25 = 1065, just 15 pixels above the screen's bottom, so the window is pulled
        // up to end 45 pixels above it.
        EXPECT_EQ(v.initTop, c.pulledBack ? 1080 - v.initHeight - 45 : c.splashTop + c.height + 25);
        tarvex::FreeStartupWindows();
    }
}

TEST_F(StartupWindowsTest, BeforeWindowsXPThePlainTextAndNoPicture) {
    machine::UpdateProfile([](machine::Profile& p) {
        p.major = 5;
        p.minor = 0;
    });
    tarvex::CreateStartupWindows("");
    const auto v = tarvex::StartupWindowsView();
    EXPECT_FALSE(v.glowVisible);
    EXPECT_TRUE(v.labelVisible);
    // Version 5.0 gets the plain label, and the default picture is not even written to the support
    // folder.
    EXPECT_EQ(v.picture, "");
    EXPECT_FALSE(std::filesystem::exists(machine_.Host("C:\\Temp\\zet1\\corvana.png")));
}

}  // namespace

namespace {

TEST(BitmapHeader, SizesOfBottomUpAndTopDownBitmaps) {
    const auto header = [](int32_t width, int32_t height) {
        // 26 bytes is the shortest header that holds the whole height field, offsets 22 to 25.
        std::string h(26, '\0');
        h[0] = 'B';
        h[1] = 'M';
        for (int i = 0; i < 4; ++i) {
            h[static_cast<size_t>(18 + i)] = static_cast<char>((static_cast<uint32_t>(width) >> (8 * i)) & 0xFF);
            h[static_cast<size_t>(22 + i)] = static_cast<char>((static_cast<uint32_t>(height) >> (8 * i)) & 0xFF);
        }
        return h;
    };
    using Size = std::pair<int32_t, int32_t>;
    EXPECT_EQ(tarvex::BitmapHeaderSize(header(400, 300)), (Size{400, 300}));
    // A negative height marks a bitmap stored from the top down; its size is the positive value.
    EXPECT_EQ(tarvex::BitmapHeaderSize(header(400, -300)), (Size{400, 300}));
    // INT32_MIN has no positive counterpart in 32 bits, so the header is refused with a size of
    // zero.
    EXPECT_EQ(tarvex::BitmapHeaderSize(header(400, INT32_MIN)), (Size{0, 0}));
    EXPECT_EQ(tarvex::BitmapHeaderSize(header(-4, 3)), (Size{0, 0}));
    EXPECT_EQ(tarvex::BitmapHeaderSize(header(400, 300).substr(0, 25)), (Size{0, 0}));
    // The text is long enough, so it is the missing BM at the start that refuses it.
    EXPECT_EQ(tarvex::BitmapHeaderSize("PNG" + header(4, 3)), (Size{0, 0}));
}

}  // namespace
