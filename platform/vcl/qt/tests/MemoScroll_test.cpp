// A read-only memo scrolled by its user on Qt offscreen: the memo's scroll position (the
// model's, in lines, as a licence page's "read to the end" gate reads it) reaches the end
// when the widget's does, by Page Down, Ctrl+End, the mouse wheel or the scroll bar's thumb,
// for a short text and for long ones whose paragraphs wrap over several lines.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QWheelEvent>

#include "OffscreenQt.h"
#include "vcl/Backend.h"
#include "vcl/Components.h"
#include "vcl/FormFile.h"

namespace {

const char* kPage = R"(object Licence: TPoolTemplate
  Caption = 'Licence gate'
  ClientWidth = 497
  ClientHeight = 300
  object LicenseText: TMemo
    Left = 24
    Top = 20
    Width = 450
    Height = 200
    ReadOnly = True
    ScrollBars = ssVertical
    TabOrder = 0
  end
end
)";

// A text of `paragraphs` paragraphs, each long enough to wrap over two or three lines.
std::string Licence(int paragraphs) {
    std::string text;
    for (int i = 0; i < paragraphs; ++i)
        text += std::to_string(i + 1) + ". The licensee may use the software on any number of machines it owns, "
                "and may make copies for backup; every other use needs the maker's written consent.\r\n";
    return text;
}

using MemoScroll = vcl::test::OffscreenQt;

TEST_F(MemoScroll, KeysWheelAndThumbReachTheEnd) {
    ASSERT_EQ(vcl::Ui().Name(), "qt");
    enum class How { PageDown, CtrlEnd, Wheel, Thumb };
    for (int paragraphs : {12, 300, 20000}) {
        for (How how : {How::PageDown, How::CtrlEnd, How::Wheel, How::Thumb}) {
            // A long text is read to its end by the jumps; paging through it is the short ones'.
            if (paragraphs > 1000 && (how == How::PageDown || how == How::Wheel)) continue;
            const std::string what = std::to_string(paragraphs) + " paragraphs, way " + std::to_string(static_cast<int>(how));
            vcl::TForm form("TPoolTemplate");
            vcl::LoadFormObjects(form, vcl::ParseFormText(kPage));
            vcl::TControl& c = *form.FindComponent("LicenseText")->AsControl();
            c.SetLinesText(Licence(paragraphs));
            // The gate of a licence page: open once a scroll message leaves no more than a
            // page below the top line.
            bool open = false;
            const vcl::TWndMethod previous = c.WindowProc;
            c.WindowProc = [&](vcl::TMessage& m) {
                if (previous) previous(m);
                if (m.msg != vcl::WM_KEYDOWN && m.msg != vcl::WM_VSCROLL && m.msg != vcl::WM_MOUSEWHEEL) return;
                const int64_t left = static_cast<int64_t>(c.VScroll.max) - c.VScroll.pos;
                if (left <= static_cast<int64_t>(c.VScroll.page)) open = true;
            };
            vcl::Ui().ShowForm(form);
            QPlainTextEdit* memo = nullptr;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible() && w->windowTitle() == "Licence gate") memo = w->findChild<QPlainTextEdit*>();
            ASSERT_NE(memo, nullptr) << what;
            QScrollBar* bar = memo->verticalScrollBar();
            memo->setFocus();
            vcl::Ui().ProcessEvents(0);
            // Up to as many turns as the text has paragraphs: each is one Page Down or one
            // turn of the wheel; the loop turns of the page go on between them.
            for (int turn = 0; turn < paragraphs * 3 && !open; ++turn) {
                if (how == How::PageDown) {
                    QKeyEvent press(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
                    QApplication::sendEvent(memo, &press);
                } else if (how == How::CtrlEnd) {
                    QKeyEvent press(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier);
                    QApplication::sendEvent(memo, &press);
                } else if (how == How::Wheel) {
                    const QPointF at(20, 20);
                    QWheelEvent wheel(at, memo->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                                      Qt::NoModifier, Qt::NoScrollPhase, false);
                    QApplication::sendEvent(memo->viewport(), &wheel);
                } else {
                    bar->setSliderDown(true);
                    bar->setSliderPosition(bar->maximum());
                    bar->setSliderDown(false);
                }
                vcl::Ui().ProcessEvents(0);
            }
            EXPECT_TRUE(open) << what << ": the bar stands at " << bar->value() << " of " << bar->maximum()
                              << ", the memo's line " << c.VScroll.pos << " of " << c.VScroll.max;
            vcl::Ui().HideForm(form);
        }
    }
}

}  // namespace
