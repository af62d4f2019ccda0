// The back end's message-box presenter and the loop's event pump, on the headless back end.
#include "vcl/Backend.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "vcl/MessageLoop.h"
#include "win32/msgbox.h"

namespace {

TEST(BackendBoxes, EngineBoxesTakeTheScriptedAnswersOfTheMainThread) {
    vcl::SetUi(std::make_unique<vcl::THeadlessBackend>());
    vcl::Ui().SetActions(vcl::ParseInputScript("answer No\nanswer Ignore\nclick Next\n"));
    tvx::win32::clear_message_boxes();
    EXPECT_EQ(MessageBoxA(nullptr, "Go on?", "Setup", MB_YESNO), IDNO);
    // Another thread's box is no dialog's: it takes its default button, the script waits.
    int worker = 0;
    std::thread([&] { worker = MessageBoxA(nullptr, "Retry?", "Setup", MB_ABORTRETRYIGNORE | MB_DEFBUTTON2); }).join();
    EXPECT_EQ(worker, IDRETRY);
    EXPECT_EQ(MessageBoxA(nullptr, "Skip?", "Setup", MB_ABORTRETRYIGNORE), IDIGNORE);
    // The next action is no answer: the box's default button, the click stays queued.
    EXPECT_EQ(MessageBoxA(nullptr, "Cancel?", "Setup", MB_YESNO | MB_DEFBUTTON2), IDNO);
    EXPECT_EQ(vcl::Ui().ActionsLeft(), 1u);
    // A dialog's box goes the same way and is recorded by the back end.
    vcl::Ui().SetActions(vcl::ParseInputScript("answer Yes\n"));
    EXPECT_EQ(vcl::Ui().MessageBox(0, "Sure?", "Setup", MB_YESNO | MB_DEFBUTTON2), IDYES);
    EXPECT_EQ(vcl::Ui().Calls().back(), "box Setup: Sure?");
    EXPECT_EQ(tvx::win32::shown_message_boxes().size(), 5u);
    vcl::SetUi(nullptr);
    tvx::win32::clear_message_boxes();
}

// A pump that counts its deliveries and waits on a condition until woken.
class TTestPump final : public vcl::TEventPump {
public:
    bool DeliverEvents() override {
        ++delivered;
        return false;
    }
    void WaitForEvents(std::optional<uint32_t>) override {
        std::unique_lock lock(m_);
        cv_.wait(lock, [this] { return woken_; });
        woken_ = false;
        ++waits;
    }
    void WakeUp() override {
        {
            std::lock_guard g(m_);
            woken_ = true;
        }
        cv_.notify_all();
    }
    int delivered = 0;
    int waits = 0;

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool woken_ = false;
};

TEST(BackendPump, StepsDeliverItsEventsAndPostWakesItsWait) {
    vcl::TMessageLoop loop;
    TTestPump pump;
    loop.SetEventPump(&pump);
    bool ran = false;
    std::thread poster([&] { loop.Post([&] { ran = true; }); });
    EXPECT_TRUE(loop.HandleMessage(true));
    poster.join();
    EXPECT_TRUE(ran);
    EXPECT_GE(pump.delivered, 1);
    EXPECT_LE(pump.waits, 1);  // none when the post came before the step looked
    loop.ProcessMessages();
    EXPECT_GE(pump.delivered, 2);
    loop.SetEventPump(nullptr);
}

}  // namespace
