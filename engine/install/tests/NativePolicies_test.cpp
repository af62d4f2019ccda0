// The error and overwrite policies: every policy and prompt answer, versions and dates,
// silent runs.
#include <filesystem>

#include "../../system/tests/pe_builder.h"
#include "../src/native/NativeAction.h"
#include "NativeFixture.h"
#include "script/RuntimeMessages.h"
#include "machine/fault.h"
#include "win32/msgbox.h"
#include "win32/sleep.h"
#include "system/uRegEx.h"

namespace {

using namespace tarvex;

// Keeps prompts and the silent flag from leaking between tests. The message box record is emptied
// on both sides of a test, and silent mode, which several cases switch off, is put back on
// afterwards.
class NativePolicyTest : public nativetest::NativeTest {
protected:
    void SetUp() override {
        NativeTest::SetUp();
        tvx::win32::clear_message_boxes();
    }
    void TearDown() override {
        tvx::win32::clear_message_boxes();
        SilentMode = true;
    }
    // A file with a version resource (0 = none) and a last-write time in seconds from now.
    void MakeFile(const std::string& win, uint64_t version, int64_t age) {
        const std::filesystem::path host = Host(win);
        std::filesystem::create_directories(host.parent_path());
        if (version) {
            // The packed version is split into its high and low 32 bits: V(1, 2, 3, 4) is passed
            // as 0x00010002 and 0x00030004.
            const auto bytes = testpe::Image(static_cast<uint32_t>(version >> 32), static_cast<uint32_t>(version), 0x409);
            std::ofstream(host, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                        static_cast<std::streamsize>(bytes.size()));
        } else {
            std::ofstream(host, std::ios::binary) << "plain";
        }
        // Set last, because writing the content would renew the time. The age counts backwards, so
        // 100 means 100 seconds ago and the smaller age is the newer file.
        std::filesystem::last_write_time(host, std::filesystem::file_time_type::clock::now() -
                                                   std::chrono::seconds(age));
    }
    // Handed to each TActionRun built here. The policy tests call the run's methods directly and
    // never start this thread.
    TNativeThread thread_;
};

// Packs four 16-bit parts with the most significant first, so comparing the plain integers orders
// versions: V(1, 3, 0, 0) is greater than V(1, 2, 9, 9). A part above 65535 would spill into its
// neighbour.
constexpr uint64_t V(uint64_t a, uint64_t b, uint64_t c, uint64_t d) { return a << 48 | b << 32 | c << 16 | d; }

// Feeds ProcessError a nonzero code under each policy and checks four results: the returned abort
// flag, the retry reference, the policy variable and the cancel flag. Policy names match in either
// letter case. A silent run under PROMPT or an empty policy passes over the step, and only the
// answers that apply to all rewrite the policy.
TEST_F(NativePolicyTest, ErrorPolicyAndEveryAnswer) {
    struct Case {
        const char* policy;
        bool silent;
        int answer;  // queued prompt answer; -1 = no prompt expected
        bool abort, retry;
        const char* policyAfter;
        const char* cancelledAfter;
    } cases[] = {
        {"retry", false, -1, false, true, "retry", "FALSE"},
        {"IGNORE", false, -1, false, false, "IGNORE", "FALSE"},
        {"Abort", false, -1, true, false, "Abort", "TRUE"},
        {"PROMPT", true, -1, false, false, "PROMPT", "FALSE"},
        {"", true, -1, false, false, "", "FALSE"},
        {"PROMPT", false, IDYES, false, true, "PROMPT", "FALSE"},
        {"PROMPT", false, IDNO, false, false, "PROMPT", "FALSE"},
        {"PROMPT", false, IDCANCEL, true, false, "PROMPT", "TRUE"},
        {"PROMPT", false, kPromptYesToAll, false, true, "RETRY", "FALSE"},
        {"PROMPT", false, kPromptNoToAll, false, false, "IGNORE", "FALSE"},
        {"PROMPT", false, kPromptAll, false, true, "RETRY", "FALSE"},
    };
    for (const Case& c : cases) {
        SetVar("NATIVE_ERROR", c.policy, "Test");
        // An aborting row leaves this at TRUE, which would spoil the check in the next row.
        SetVar("QELT_IsCancelled", "FALSE", "Test");
        SilentMode = c.silent;
        // Also empties the list of shown boxes, so the count below belongs to this row alone.
        tvx::win32::clear_message_boxes();
        if (c.answer >= 0) tvx::win32::queue_message_box_answer(c.answer);
        TActionRun run(thread_, {});
        // Starts as the opposite of the expected value, so the check also fails if ProcessError
        // leaves the flag unwritten.
        bool retry = !c.retry;
        EXPECT_EQ(run.ProcessError("Access is denied.\r\rC:\\x", retry, 5), c.abort) << c.policy << c.answer;
        EXPECT_EQ(retry, c.retry) << c.policy << c.answer;
        EXPECT_EQ(GetVar("NATIVE_ERROR"), c.policyAfter) << c.policy << c.answer;
        EXPECT_EQ(GetVar("QELT_IsCancelled"), c.cancelledAfter) << c.policy << c.answer;
        const auto shown = tvx::win32::shown_message_boxes();
        ASSERT_EQ(shown.size(), c.answer >= 0 ? 1u : 0u) << c.policy << c.answer;
        if (!shown.empty()) {
            EXPECT_EQ(shown[0].text, "Access is denied.\r\rC:\\x\r\rWould you like to try again?");
            EXPECT_EQ(shown[0].caption, "Error");
        }
    }
    // Code 0: nothing is asked, the step counts as passed over.
    SetVar("NATIVE_ERROR", "RETRY", "Test");
    TActionRun run(thread_, {});
    // Starts true under a RETRY policy, so a false afterwards shows that code 0 cleared it and the
    // policy did not apply.
    bool retry = true;
    EXPECT_FALSE(run.ProcessError("x", retry, 0));
    EXPECT_FALSE(retry);
}

TEST_F(NativePolicyTest, OverwriteDecisionTable) {
    // Versions and ages (seconds) of the new (source) and existing (target) file.
    struct Case {
        const char* mode;
        // With FALSE, a source that is not newer leaves the target alone without a prompt, even
        // under ALWAYS. With TRUE, an older source goes on to the mode's own decision.
        const char* older;
        uint64_t sourceVersion, targetVersion;
        // Ages as MakeFile takes them: 0 against 100 makes the source the newer file.
        int64_t sourceAge, targetAge;
        bool silent;
        int answer;  // -1: no prompt expected
        // cancel is expected both as the return value and in QELT_IsCancelled.
        bool overwrite, cancel;
        const char* modeAfter;
    } cases[] = {
        {"NEVER", "TRUE", V(2, 0, 0, 0), V(1, 0, 0, 0), 0, 100, false, -1, false, false, "NEVER"},
        {"ALWAYS", "TRUE", V(1, 0, 0, 0), V(2, 0, 0, 0), 100, 0, false, -1, true, false, "ALWAYS"},
        {"ALWAYS", "FALSE", V(1, 2, 3, 5), V(1, 2, 3, 4), 100, 0, false, -1, true, false, "ALWAYS"},
        {"ALWAYS", "FALSE", V(1, 2, 3, 4), V(1, 2, 3, 4), 0, 100, false, -1, false, false, "ALWAYS"},
        // Same version stays without asking; a newer one is asked about.
        {"PROMPT", "FALSE", V(1, 2, 3, 4), V(1, 2, 3, 4), 0, 100, false, -1, false, false, "PROMPT"},
        {"PROMPT", "FALSE", V(1, 3, 0, 0), V(1, 2, 9, 9), 0, 0, false, IDYES, true, false, "PROMPT"},
        {"PROMPT", "FALSE", V(1, 3, 0, 0), V(1, 2, 9, 9), 0, 0, false, IDNO, false, false, "PROMPT"},
        {"PROMPT", "FALSE", V(1, 3, 0, 0), V(1, 2, 9, 9), 0, 0, false, IDCANCEL, false, true, "PROMPT"},
        {"PROMPT", "FALSE", V(1, 3, 0, 0), V(1, 2, 9, 9), 0, 0, false, kPromptYesToAll, true, false, "ALWAYS"},
        {"PROMPT", "FALSE", V(1, 3, 0, 0), V(1, 2, 9, 9), 0, 0, false, kPromptNoToAll, false, false, "NEVER"},
        // Older flag: an older file is asked about too.
        {"PROMPT", "TRUE", V(1, 0, 0, 0), V(2, 0, 0, 0), 0, 0, false, IDYES, true, false, "PROMPT"},
        // No version over a versioned file is never newer, whatever the dates.
        {"PROMPT", "FALSE", 0, V(1, 0, 0, 0), 0, 1000, false, -1, false, false, "PROMPT"},
        {"ALWAYS", "FALSE", 0, V(1, 0, 0, 0), 0, 1000, false, -1, false, false, "ALWAYS"},
        // A version over none, and neither: the dates decide, in 2-second steps.
        {"ALWAYS", "FALSE", V(1, 0, 0, 0), 0, 100, 0, false, -1, false, false, "ALWAYS"},
        {"ALWAYS", "FALSE", V(1, 0, 0, 0), 0, 0, 100, false, -1, true, false, "ALWAYS"},
        {"ALWAYS", "FALSE", 0, 0, 0, 100, false, -1, true, false, "ALWAYS"},
        {"ALWAYS", "FALSE", 0, 0, 100, 0, false, -1, false, false, "ALWAYS"},
        // A silent run takes the default answer (Yes) without showing the prompt.
        {"PROMPT", "FALSE", V(1, 3, 0, 0), V(1, 2, 9, 9), 0, 0, true, -1, true, false, "PROMPT"},
    };
    for (const Case& c : cases) {
        const std::string where = std::string(c.mode) + " " + c.older + " " + std::to_string(c.sourceVersion) + "/" +
                                  std::to_string(c.targetVersion) + " answer " + std::to_string(c.answer);
        // Both files are rewritten for every row, since versions and ages differ. The target has
        // to exist, because a missing one skips the policy.
        MakeFile("C:\\New\\f.dll", c.sourceVersion, c.sourceAge);
        MakeFile("C:\\Old\\f.dll", c.targetVersion, c.targetAge);
        // Set again for each row, because the answers for all replace the mode with ALWAYS or
        // NEVER.
        SetVar("NATIVE_OVERWRITE", c.mode, "Test");
        SetVar("NATIVE_OVERWRITE_OLDER", c.older, "Test");
        SetVar("QELT_IsCancelled", "FALSE", "Test");
        SilentMode = c.silent;
        tvx::win32::clear_message_boxes();
        if (c.answer >= 0) tvx::win32::queue_message_box_answer(c.answer);
        TActionRun run(thread_, {});
        bool overwrite = !c.overwrite;
        EXPECT_EQ(run.ProcessOverwrite("C:\\New\\f.dll", "C:\\Old\\f.dll", overwrite), c.cancel) << where;
        EXPECT_EQ(overwrite, c.overwrite) << where;
        EXPECT_EQ(GetVar("NATIVE_OVERWRITE"), c.modeAfter) << where;
        EXPECT_EQ(GetVar("QELT_IsCancelled"), c.cancel ? "TRUE" : "FALSE") << where;
        EXPECT_EQ(tvx::win32::shown_message_boxes().size(), c.answer >= 0 ? 1u : 0u) << where;
    }
    // A missing target is always written, without a look at the policy.
    SetVar("NATIVE_OVERWRITE", "NEVER", "Test");
    TActionRun run(thread_, {});
    bool overwrite = false;
    EXPECT_FALSE(run.ProcessOverwrite("C:\\New\\f.dll", "C:\\Old\\missing.dll", overwrite));
    EXPECT_TRUE(overwrite);
}

TEST_F(NativePolicyTest, OverwritePromptShowsVersionsAndDates) {
    MakeFile("C:\\New\\f.dll", V(1, 3, 0, 7), 0);
    MakeFile("C:\\Old\\g.dll", 0, 0);
    std::string sv, tv, sd, td;
    // The strings come back as source version, target version, source date, target date.
    CompareFilesForOverwrite("C:\\New\\f.dll", "C:\\Old\\g.dll", sv, tv, sd, td);
    EXPECT_EQ(sv, "1.3.0.7");
    EXPECT_EQ(tv, "<no version information>");
    EXPECT_EQ(sd, FormatFileDate("C:\\New\\f.dll"));
    EXPECT_NE(sd.find('/'), std::string::npos) << sd;
    EXPECT_EQ(FormatFileDate("C:\\Old\\missing.dll"), "<unknown date>");
    MakeFile("C:\\Old\\f.dll", V(1, 2, 0, 0), 0);
    // A silent run would take the default answer and show no box to inspect.
    SilentMode = false;
    tvx::win32::queue_message_box_answer(IDYES);
    TActionRun run(thread_, {});
    bool overwrite = false;
    run.ProcessOverwrite("C:\\New\\f.dll", "C:\\Old\\f.dll", overwrite);
    const auto shown = tvx::win32::shown_message_boxes();
    // Stops the test here if no box was shown, since the lines below read shown[0].
    ASSERT_EQ(shown.size(), 1u);
    const std::string date = FormatFileDate("C:\\Old\\f.dll");
    // The target is listed first as the old file. The source's date can be reused from above
    // because that file has not been rewritten since.
    EXPECT_EQ(shown[0].text, "C:\\Old\\f.dll\r\rOld file version: 1.2.0.0\rOld file date: " + date +
                                 "\r\rNew file version: 1.3.0.7\rNew file date: " + sd +
                                 "\r\rWould you like to overwrite this file?");
    EXPECT_EQ(shown[0].caption, "Overwrite");
}

}  // namespace

namespace {

// Disarms in the destructor, so an armed fault is cleared however the test ends, including the
// early return of a failed ASSERT, and cannot hit a later test.
struct DisarmFault {
    ~DisarmFault() { machine::fault::Arm(std::nullopt); }
};

// Arms a fault that lets the first action through and stops the second, then compares policies.
// ABORT gives result 0 and sets the cancel flag; IGNORE gives 1 and leaves it alone, although the
// folder is still missing.
TEST_F(NativePolicyTest, FaultSwitchFailsTheArmedActionThroughThePolicy) {
    DisarmFault disarm;
    struct Case {
        const char* policy;
        int32_t result;
        const char* cancelled;
    } cases[] = {{"ABORT", 0, "TRUE"}, {"IGNORE", 1, "FALSE"}};
    for (const Case& c : cases) {
        ResetNativeEngine();
        SetVar("NATIVE_ERROR", c.policy, "Test");
        SetVar("QELT_IsCancelled", "FALSE", "Test");
        machine::fault::Arm(machine::fault::Spec{2, 2, 1062});
        // The policy name in the path gives each row its own folders, so those left by the ABORT
        // row cannot satisfy the checks of the IGNORE row.
        const std::string a = std::string("C:\\") + c.policy + "A", b = std::string("C:\\") + c.policy + "B\\Sub";
        EXPECT_EQ(Run("Create Folder", {a}), 1) << c.policy;
        // The second action fails at its second folder level.
        EXPECT_EQ(Run("Create Folder", {b}), c.result) << c.policy;
        EXPECT_EQ(GetVar("QELT_IsCancelled"), c.cancelled) << c.policy;
        EXPECT_TRUE(std::filesystem::is_directory(Host(a))) << c.policy;
        EXPECT_TRUE(std::filesystem::is_directory(Host(std::string("C:\\") + c.policy + "B"))) << c.policy;
        EXPECT_FALSE(std::filesystem::exists(Host(b))) << c.policy;
        // The failed step keeps its undo entry: the level it made before the failure goes
        // with an undo, the one it never made is passed over.
        const auto entries = NativeUndoEntries();
        // One entry per action, the completed one first. ASSERT guards the access to entries[1].
        ASSERT_EQ(entries.size(), 2u) << c.policy;
        EXPECT_EQ(entries[1].action, "Delete Folder");
        // The deepest level comes first, because an undo has to remove Sub before the folder that
        // holds it.
        EXPECT_EQ(rtl::FromCommaText(entries[1].data),
                  (std::vector<std::string>{b, std::string("C:\\") + c.policy + "B"}));
    }
}

// RETRY pauses between tries (100 ms, doubling up to 1 s) for at most 30 s: a lock that goes
// within that time is ridden out; one that stays fails the step as ABORT does. The pauses are
// counted through the sleep hook, so no test time passes.
TEST_F(NativePolicyTest, RetryPausesAndGivesUpAfterThirtySeconds) {
    DisarmFault disarm;
    struct Case {
        uint32_t releasedAfter;  // ms of pauses until the lock goes; 0: it stays
        int32_t result;
        const char* cancelled;
        std::vector<uint32_t> pauses;
    };
    // Builds the pauses expected when the lock stays. The first four add up to 1500 ms; 28 pauses
    // of 1000 bring that to 29500, and the cap trims the last one to 500, so 33 pauses make
    // exactly 30000.
    std::vector<uint32_t> full = {100, 200, 400, 800};
    while (true) {
        uint32_t sum = 0;
        for (uint32_t p : full) sum += p;
        if (sum >= 30000) break;
        full.push_back(std::min<uint32_t>(1000, 30000 - sum));
    }
    // In the first row the lock goes during the second pause, as 100 + 200 reaches 300, so the
    // third try succeeds.
    const Case cases[] = {{300, 1, "FALSE", {100, 200}}, {0, 0, "TRUE", full}};
    for (const Case& c : cases) {
        ResetNativeEngine();
        SetVar("NATIVE_ERROR", "RETRY", "Test");
        SetVar("QELT_IsCancelled", "FALSE", "Test");
        std::vector<uint32_t> pauses;
        uint32_t waited = 0;
        // The hook holds references to this pass's locals, so it has to be removed before they go
        // out of scope.
        win32::SetSleepHook([&](DWORD ms) {
            pauses.push_back(ms);
            waited += ms;
            // Disarming inside the pause means the next try already finds the lock gone. With
            // releasedAfter at 0 the fault stays armed until the retries give up.
            if (c.releasedAfter && waited >= c.releasedAfter) machine::fault::Arm(std::nullopt);
        });
        machine::fault::Arm(machine::fault::Spec{2, 1, 32});
        const std::string folder = "C:\\Locked" + std::to_string(c.releasedAfter);
        // Uses up the first action, which this fault lets pass, so that the folder under test is
        // the one that meets it.
        EXPECT_EQ(Run("Create Folder", {folder + "Warm"}), 1);
        EXPECT_EQ(Run("Create Folder", {folder}), c.result);
        win32::SetSleepHook(nullptr);
        EXPECT_EQ(GetVar("QELT_IsCancelled"), c.cancelled);
        EXPECT_EQ(pauses, c.pauses);
        EXPECT_EQ(std::filesystem::is_directory(Host(folder)), c.result == 1);
    }
}

}  // namespace
