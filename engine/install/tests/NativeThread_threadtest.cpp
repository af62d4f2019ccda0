// The executor thread against the main thread: a cancel that ends a large copy through the
// copy callback, and a replay of the queue, both also under ThreadSanitizer.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "NativeFixture.h"
#include "script/ScriptValues.h"
#include "system/uRegEx.h"

using namespace tarvex;
using nativetest::NativeTest;
namespace fs = std::filesystem;

namespace {

class NativeThreadTest : public NativeTest {};

TEST_F(NativeThreadTest, CancelEndsALargeCopy) {
    const fs::path data = machine_.root().parent_path() / "setup" / "data";
    const fs::path big = data / "OFFLINE" / "0000000A" / "0" / "big.bin";
    fs::create_directories(big.parent_path());
    {
        std::ofstream out(big, std::ios::binary);
        const std::string block(1 << 20, 'x');
        for (int i = 0; i < 64; ++i) out << block;
    }
    DataFolder = data.string() + "/";
    fs::create_directories(Host("C:\\App"));  // a nested folder action would make the bytes count 0
    for (const char* line : {"0000000A", "NEWHEADER", "OFFLINE\\0000000A\\0\\big.bin", ""})
        LoadedScript().FileHeaders.Add(line);

    auto thread = std::make_shared<TNativeThread>();
    thread->Action = "Install Files";
    thread->Parameters = "0000000A,C:\\App";
    NativeResultCode = 1;
    thread->Start();
    // Cancel as soon as the first copied bytes were reported.
    int64_t reported = 0;
    while (!thread->Finished()) {
        if (TryStrToInt64(GetVar("NATIVE_PROGRESS"), reported) && reported > 0) {
            thread->Terminate();
            break;
        }
        rtl::CheckSynchronize();  // the thread's last act waits for the main thread
        std::this_thread::yield();
    }
    thread->WaitFor();
    if (reported == 0) GTEST_SKIP() << "the copy ended before a report was seen";
    EXPECT_EQ(NativeResultCode, 0);
    EXPECT_FALSE(fs::exists(Host("C:\\App\\big.bin")));
    EXPECT_TRUE(NativeUndoEntries().empty());
}

// A registration program that hangs is the thread's recorded child: the stop a watchdog makes
// before it gives the thread up ends the program, and the thread finishes.
TEST_F(NativeThreadTest, AStopFromOutsideEndsAHangingRegistration) {
    const fs::path note = machine_.root().parent_path() / "started.txt";
    for (const char* folder : {"C:\\Windows\\System32", "C:\\Windows\\SysWOW64"}) {
        const fs::path program = Host(std::string(folder) + "\\regsvr32.exe");
        fs::create_directories(program.parent_path());
        std::ofstream(program) << "#!/bin/sh\necho started >> '" << note.string() << "'\nexec sleep 60\n";
        fs::permissions(program, fs::perms::owner_all);
    }
    const fs::path data = machine_.root().parent_path() / "setup" / "data";
    std::string image(64 + 248, '\0');  // the headers of a 64-bit Windows image
    image[0] = 'M';
    image[1] = 'Z';
    image[0x3C] = 64;
    image.replace(64, 4, std::string("PE\0\0", 4));
    image[68] = static_cast<char>(0x64);
    image[69] = static_cast<char>(0x86);
    WriteHost(data / "OFFLINE" / "0000000A" / "0" / "server.dll", image);
    DataFolder = data.string() + "/";
    for (const char* line : {"0000000A", "NEWHEADER", "OFFLINE\\0000000A\\0\\server.dll", ""})
        LoadedScript().FileHeaders.Add(line);

    auto thread = std::make_shared<TNativeThread>();
    thread->Action = "Install Files";
    thread->Parameters = rtl::ToCommaText({"0000000A", "C:\\App", "FALSE", "FALSE", "FALSE", "FALSE", "TRUE"});
    NativeResultCode = 1;
    thread->Start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(50);
    while (!fs::exists(note) && !thread->Finished() && std::chrono::steady_clock::now() < deadline) {
        rtl::CheckSynchronize();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(fs::exists(note));
    thread->StopFromOutside();
    while (!thread->Finished() && std::chrono::steady_clock::now() < deadline) {
        rtl::CheckSynchronize();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Ended by the stop, long before the program's own minute.
    EXPECT_TRUE(thread->Finished());
    thread->WaitFor();
}

TEST_F(NativeThreadTest, ReplayRunsTheQueueInOrder) {
    SetVar("DELAYUNTIL_APPLYCHANGES", "TRUE", "Test");
    rtl::TStringList block;
    block.Add("{ID}");
    for (const char* p : {"", "1", "Software\\Replay", "V", "1", "TRUE", ""}) block.Add(p);
    const TStatementParamLists lists{&block};
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(NativeSpool("Write Registry", lists, "{ID}", i, true));
    rtl::TStringList folder;
    folder.Add("{ID2}");
    folder.Add("C:\\Replay");
    EXPECT_TRUE(NativeSpool("Create Folder", {&folder}, "{ID2}", 3, true));
    EXPECT_TRUE(RunDelayedInstall());
    EXPECT_EQ(NativeResultCode, 1);
    EXPECT_TRUE(sys::RegValueExists(HKEY_CURRENT_USER, "Software\\Replay", "V"));
    EXPECT_TRUE(fs::is_directory(Host("C:\\Replay")));
    EXPECT_EQ(GetVar("NATIVE_PROGRESS"), std::to_string(3 * 512 + 1024));
}

}  // namespace
