/*
 * Tests the frame that plays a Flash movie, from reading the size in the movie's header bits to
 * loading, playing and releasing the player. The fixture puts a movie into a support folder and
 * one frame on a form, and a test then chooses which control file lies beside the movie.
 * Properties go in before LoadMovie, whose effect is checked on the frame, in the system folder
 * and in the player's calls, which Calls picks out of the machine's recorded actions.
 */
#include "dialogs/FlashFrame.h"

#include <gtest/gtest.h>

#include "../../system/tests/pe_builder.h"
#include "DialogTestForms.h"
#include "com/runtime.h"
#include "dialogs/DialogPreparation.h"
#include "flash/FlashPlayer.h"
#include "win32/files.h"
#include "win32/registry.h"

namespace {

using tarvex::TFlashFrame;

// The rectangle of a movie header: a 5-bit width n, then four n-bit fields.
std::string HeaderBits(unsigned n, uint32_t xmin, uint32_t xmax, uint32_t ymin, uint32_t ymax) {
    std::vector<bool> bits;
    const auto put = [&](uint32_t v, unsigned width) {
        // Highest bit first, the order in which the header packs its fields. A width of 0 adds no
        // bits.
        for (unsigned i = width; i-- > 0;) bits.push_back((v >> i) & 1u);
    };
    put(n, 5);
    for (uint32_t v : {xmin, xmax, ymin, ymax}) put(v, n);
    // Rounds up to whole bytes, with the spare low bits left 0: n = 15 gives 5 + 4 * 15 = 65 bits
    // in 9 bytes, n = 0 gives 5 bits in 1 byte.
    std::string out((bits.size() + 7) / 8, '\0');
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i]) out[i / 8] = static_cast<char>(out[i / 8] | (0x80 >> (i % 8)));
    return out;
}

// An uncompressed movie file: signature, version, length, then the rectangle.
std::string Movie(unsigned n, uint32_t xmax, uint32_t ymax) {
    // The explicit length 8 keeps the zero bytes of the literal; without it the string would end
    // after four bytes and the rectangle would not start at offset 8.
    return std::string("FWS\x0A\x00\x01\x00\x00", 8) + HeaderBits(n, 0, xmax, 0, ymax) + std::string(8, '\0');
}

// Sizes are stored in twentieths of a pixel: 11000 / 20 = 550 and 8000 / 20 = 400, while 11019 and
// 8039 lose their remainder. The cut header keeps 48 of 65 bits, which still hold the whole of
// xmax (bits 20 to 34), yet the width is empty too: a partial rectangle counts as none.
TEST(SwfHeader, FrameSizeInPixels) {
    struct Case {
        std::string bits;
        std::optional<int32_t> width, height;
    } cases[] = {
        {HeaderBits(15, 0, 11000, 0, 8000), 550, 400},
        {HeaderBits(15, 0, 11019, 0, 8039), 550, 401},  // integer division
        {HeaderBits(0, 0, 0, 0, 0), 0, 0},
        {HeaderBits(31, 0, 0x7FFFFFFF, 0, 20), 107374182, 1},
        {HeaderBits(15, 0, 11000, 0, 8000).substr(0, 6), std::nullopt, std::nullopt},  // cut short
        {"", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tarvex::SwfMovieWidth(c.bits), c.width);
        EXPECT_EQ(tarvex::SwfMovieHeight(c.bits), c.height);
    }
}

class FlashFrameTest : public dialogtest::DialogTest {
protected:
    // The base set-up runs first because it resets the engine globals; the two paths below are set
    // after that.
    void SetUp() override {
        DialogTest::SetUp();
        for (const char* folder : {"C:\\Support", "C:\\Windows\\System32", "C:\\Windows\\SysWOW64"})
            std::filesystem::create_directories(machine_.Host(folder));
        tarvex::BundledFlashControl = "C:\\Support\\flash.ocx";
        tarvex::DialogSupportFolder = "C:\\Support\\";
        form_ = std::make_unique<vcl::TForm>("TPoolTemplate");
        tarvex::RegisterFlashFrameClass();
        frame_ = dynamic_cast<TFlashFrame*>(form_->CreateComponent("TFlashFrame", nullptr));
        ASSERT_NE(frame_, nullptr);
        // A starting size unlike the movie's 550 by 400, so that a resized frame can be told from
        // an untouched one.
        frame_->SetInt("Width", 100);
        frame_->SetInt("Height", 80);
        Write("C:\\Support\\movie.swf", Movie(15, 11000, 8000));
    }
    void TearDown() override {
        form_.reset();
        tarvex::BundledFlashControl.clear();
        DialogTest::TearDown();
    }
    void Write(const std::string& path, const std::string& bytes) {
        std::ofstream(machine_.Host(path), std::ios::binary) << bytes;
    }
    // copy_file throws when the target exists, so a test can call this once and not after
    // BundleVersioned.
    void BundlePlayer() { std::filesystem::copy_file(TVX_FLASH_PLAYER, machine_.Host("C:\\Support\\flash.ocx")); }
    // Writes a control that has a version but cannot be loaded as a player. The major number goes
    // into the upper 16 bits, so 9 becomes 0x00090000. A second call replaces the file of the
    // first.
    void BundleVersioned(uint32_t major) {
        const testpe::Bytes pe = testpe::Image(major << 16, 0, 0x0409);
        Write("C:\\Support\\flash.ocx", std::string(pe.begin(), pe.end()));
    }
    static bool SystemFileExists(const std::string& name) {
        char folder[MAX_PATH] = {};
        GetSystemDirectoryA(folder, MAX_PATH);
        return GetFileAttributesA((std::string(folder) + "\\" + name).c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    // The player's recorded calls.
    static std::vector<std::string> Calls(size_t from = 0) {
        // The start index counts recorded actions of all kinds, not flash calls, so it has to come
        // from RecordedActions().size().
        std::vector<std::string> out;
        for (const std::string& a : Actions(from))
            if (a.rfind("flash ", 0) == 0) out.push_back(a.substr(6));
        return out;
    }
    // The player takes the percentage it reports from this registry value, so it must be written
    // before LoadMovie.
    static void SetPercentLoaded(DWORD percent) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, flash::kSettingsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(key, "PercentLoaded", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&percent), sizeof percent);
        RegCloseKey(key);
    }
    std::unique_ptr<vcl::TForm> form_;
    TFlashFrame* frame_ = nullptr;
};

TEST_F(FlashFrameTest, UnregisteredPlayerIsRegisteredFromTheSetupsCopyAndSizesTheFrame) {
    BundlePlayer();
    frame_->SetBool("AutoSize", true);
    frame_->LoadMovie("C:\\Support\\movie.swf");
    ASSERT_NE(frame_->Player(), nullptr);
    EXPECT_TRUE(SystemFileExists("flash.ocx"));
    EXPECT_FALSE(SystemFileExists("myflash.ocx"));
    EXPECT_EQ(frame_->GetInt("Width"), 550);
    EXPECT_EQ(frame_->GetInt("Height"), 400);
    EXPECT_EQ(frame_->Player()->GetInt("Width"), 550);  // scaled to the frame
    EXPECT_EQ(frame_->Player()->Parent(), frame_);
    // Registration comes earlier in the list, so the exact order is checked for the last five
    // calls alone. Play is not among them: loading does not start the movie, the frame's own Play
    // below does.
    const std::vector<std::string> calls = Calls();
    const std::vector<std::string> tail(calls.end() - 5, calls.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"Create", "Movie C:\\Support\\movie.swf", "PercentLoaded 100",
                                              "Loop False", "Message 513 1 0"}));
    EXPECT_NE(std::find(calls.begin(), calls.end(), "DllRegisterServer"), calls.end());

    const size_t before = machine::RecordedActions().size();
    frame_->Play();
    // Stop reaches the player as two calls, Stop and then Release, and the frame drops its
    // pointer.
    frame_->Stop();
    EXPECT_EQ(frame_->Player(), nullptr);
    EXPECT_EQ(Calls(before), (std::vector<std::string>{"Play", "Stop", "Release"}));
}

// The player gets 550 - 2 = 548 by 400 - 2 = 398 and may be larger than the frame, which keeps its
// width of 100.
TEST_F(FlashFrameTest, WithoutScalingThePlayerTakesTheMovieSizeLessTwo) {
    BundlePlayer();
    frame_->SetBool("AutoScale", false);
    frame_->SetBool("Loop", true);
    frame_->LoadMovie("C:\\Support\\movie.swf");
    ASSERT_NE(frame_->Player(), nullptr);
    EXPECT_EQ(frame_->Player()->GetInt("Left"), 0);
    EXPECT_EQ(frame_->Player()->GetInt("Top"), 0);
    EXPECT_EQ(frame_->Player()->GetInt("Width"), 548);
    EXPECT_EQ(frame_->Player()->GetInt("Height"), 398);
    EXPECT_EQ(frame_->GetInt("Width"), 100);  // AutoSize off
    const auto calls = Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "Loop True"), calls.end());
}

TEST_F(FlashFrameTest, UnreadableOrShortHeaderLeavesTheSize) {
    BundlePlayer();
    frame_->SetBool("AutoSize", true);
    // Keeps the 8 bytes before the rectangle and 4 of its 9 bytes: 32 bits where 65 are needed.
    // ReadSwfHeaderBits leaves out the first 8 bytes, hence the size of 4 below.
    Write("C:\\Support\\short.swf", Movie(15, 11000, 8000).substr(0, 12));
    for (const char* movie : {"C:\\Support\\short.swf", "C:\\Support\\missing.swf"}) {
        frame_->LoadMovie(movie);
        EXPECT_NE(frame_->Player(), nullptr) << movie;
        EXPECT_EQ(frame_->GetInt("Width"), 100) << movie;
        EXPECT_EQ(frame_->GetInt("Height"), 80) << movie;
        // Without this the second round could pass on the player left from the first.
        frame_->Stop();
    }
    EXPECT_EQ(tarvex::ReadSwfHeaderBits("C:\\Support\\missing.swf"), "");
    EXPECT_EQ(tarvex::ReadSwfHeaderBits("C:\\Support\\short.swf").size(), 4u);
}

TEST_F(FlashFrameTest, StopWithoutAMovieDoesNothing) {
    frame_->Stop();
    frame_->Play();
    EXPECT_EQ(frame_->Player(), nullptr);
    EXPECT_TRUE(Calls().empty());
}

TEST_F(FlashFrameTest, WithoutAutoRegisterAndNoPlayerTheFrameShowsTheFailure) {
    // The control lies ready in the support folder, so it is the flag alone that keeps it from
    // being copied and registered.
    BundlePlayer();
    frame_->SetBool("AutoRegisterFlash", false);
    frame_->LoadMovie("C:\\Support\\movie.swf");
    EXPECT_EQ(frame_->Player(), nullptr);
    EXPECT_EQ(frame_->Get("Caption"), "Unable to play Flash movie");
    EXPECT_FALSE(SystemFileExists("flash.ocx"));
    EXPECT_FALSE(SystemFileExists("myflash.ocx"));
    EXPECT_TRUE(Calls().empty());
}

TEST_F(FlashFrameTest, MovieThatNeverFinishesLoadingFails) {
    BundlePlayer();
    SetPercentLoaded(40);
    frame_->LoadMovie("C:\\Support\\movie.swf");
    EXPECT_EQ(frame_->Player(), nullptr);
    EXPECT_EQ(frame_->Get("Caption"), "Unable to play Flash movie");
    const auto calls = Calls();
    // Tried twice, registering in between; both players are gone.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "PercentLoaded 40"), 2);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Create"), std::count(calls.begin(), calls.end(), "Release"));
}

TEST_F(FlashFrameTest, NewerBundledControlIsRegisteredOverOlderOnes) {
    // A working player registered from elsewhere, and an older control in the system folder.
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    // Registered straight from its own path, not from the system folder, so a flash.ocx found
    // there later must come from LoadMovie.
    ASSERT_EQ(com::register_server(TVX_FLASH_PLAYER), S_OK);
    std::filesystem::create_directories(machine_.Host("C:\\Windows\\SysWOW64\\Macromed\\Flash"));
    std::filesystem::create_directories(machine_.Host("C:\\Windows\\System32\\Macromed\\Flash"));
    // Version 10 lies between the two bundled ones: 9 is not installed beside it, 11 is.
    const testpe::Bytes old = testpe::Image(10u << 16, 0, 0x0409);
    for (const char* f : {"C:\\Windows\\SysWOW64\\Macromed\\Flash\\flash10.ocx",
                          "C:\\Windows\\System32\\Macromed\\Flash\\flash10.ocx"})
        Write(f, std::string(old.begin(), old.end()));

    BundleVersioned(9);
    frame_->LoadMovie("C:\\Support\\movie.swf");
    EXPECT_NE(frame_->Player(), nullptr);
    EXPECT_FALSE(SystemFileExists("flash.ocx"));  // older: left alone
    frame_->Stop();

    BundleVersioned(11);
    frame_->LoadMovie("C:\\Support\\movie.swf");
    EXPECT_NE(frame_->Player(), nullptr);  // this copy cannot be loaded; the registered player still works
    EXPECT_TRUE(SystemFileExists("flash.ocx"));
    EXPECT_FALSE(SystemFileExists("myflash.ocx"));
    frame_->Stop();
    CoUninitialize();
}

TEST_F(FlashFrameTest, PreparedDialogPlaysItsMovieAndUnpreparationStopsIt) {
    BundlePlayer();
    auto page = Make(R"(object F: TPoolTemplate
  object Flash1: TFlashFrame
    Tag = 1
    Width = 200
    Height = 100
  end
  object Flash2: TFlashFrame
    Tag = 1
    AutoRegisterFlash = False
  end
end
)");
    // The test names no movie to the frame: preparation takes movie.swf from the support folder,
    // loads it and starts it.
    tarvex::PrepareDialogForm(*page);
    auto* frame = dynamic_cast<TFlashFrame*>(page->FindComponent("Flash1"));
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(frame->Player(), nullptr);
    EXPECT_EQ(tarvex::BundledFlashControl, "C:\\Support\\flash.ocx");
    auto calls = Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "Play"), calls.end());
    tarvex::UnprepareDialogForm(*page);
    EXPECT_EQ(frame->Player(), nullptr);
    calls = Calls();
    EXPECT_EQ(calls.back(), "Release");

    // Without a movie file the frame shows what to add.
    std::filesystem::remove(machine_.Host("C:\\Support\\movie.swf"));
    // The same dialog can be prepared again. With the file gone the frame gets a text and no
    // player, unlike a direct LoadMovie of a missing file, which still creates one.
    tarvex::PrepareDialogForm(*page);
    EXPECT_EQ(frame->Get("Caption"), "Add a movie.swf file to your project to display it here.");
    EXPECT_EQ(frame->Player(), nullptr);
}

}  // namespace
