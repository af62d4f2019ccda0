// The executor thread against the main thread: a cancel that ends a large copy through the
// copy callback, and a replay of the queue, both also under ThreadSanitizer.
#include <gtest/gtest.h>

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
