/*
 * MessageBoxA is answered from a queue, then by the box's default button, and keeps a record of
 * what it showed; OutputDebugStringA adds to a list that can be read back. Both records outlast
 * the calls, so a test clears them first and again at its end.
 */
#include "win32/debugout.h"
#include "win32/msgbox.h"

#include <gtest/gtest.h>

namespace {

using namespace tvx::win32;

TEST(MessageBox, QueuedAnswersComeFirstThenTheDefaultButton)
{
    clear_message_boxes();
    queue_message_box_answer(IDYES);
    // Zero counts as a queued answer: the second box must return 0, not the IDNO that
    // MB_DEFBUTTON2 would give.
    queue_message_box_answer(0);
    EXPECT_EQ(MessageBoxA(nullptr, "one", "Cap", MB_YESNO | MB_DEFBUTTON2), IDYES);
    EXPECT_EQ(MessageBoxA(nullptr, "two", "Cap", MB_YESNO | MB_DEFBUTTON2), 0);

    struct { UINT type; int expected; } defaults[] = {
        {MB_OK, IDOK},
        {MB_YESNO, IDYES},
        {MB_YESNO | MB_DEFBUTTON2 | MB_ICONERROR, IDNO},
        {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, IDIGNORE},
        {MB_RETRYCANCEL, IDRETRY},
    };
    for (const auto& d : defaults)
        EXPECT_EQ(MessageBoxA(nullptr, "x", "y", d.type), d.expected) << d.type;

    const auto shown = shown_message_boxes();
    ASSERT_EQ(shown.size(), 2u + std::size(defaults));
    EXPECT_EQ(shown[0].text, "one");
    EXPECT_EQ(shown[0].caption, "Cap");
    EXPECT_EQ(shown[1].answer, 0);
    clear_message_boxes();
    EXPECT_TRUE(shown_message_boxes().empty());
}

TEST(DebugOutput, SinkKeepsTextsInOrderAndIgnoresNull)
{
    clear_debug_output();
    OutputDebugStringA("first");
    OutputDebugStringA(nullptr);
    OutputDebugStringA("second\n");
    EXPECT_EQ(debug_output(), (std::vector<std::string>{"first", "second\n"}));
    clear_debug_output();
    EXPECT_TRUE(debug_output().empty());
}

} // namespace
