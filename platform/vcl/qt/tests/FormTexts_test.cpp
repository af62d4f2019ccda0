// A form's texts in every code page, on the Qt back end offscreen: a text the form file holds
// as a wide string (any character beyond the first 256) is the same text as the code-page
// bytes that stand for it, in the model, on the widgets and in the page's picture.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <filesystem>

#include "machine/machine.h"
#include "OffscreenQt.h"
#include "vcl/Backend.h"
#include "vcl/Components.h"
#include "vcl/FormFile.h"

namespace fs = std::filesystem;

namespace {

// Each test sets the machine's code page first and then chooses the back end.
class FormTexts : public vcl::test::OffscreenQt {
protected:
    FormTexts() : OffscreenQt(true, false) {}
    // The picture saved under `name`.
    QImage Shot(const std::string& name) const {
        for (const auto& e : fs::directory_iterator(shots_)) {
            const std::string file = e.path().filename().string();
            if (file.size() > name.size() + 4 && file.ends_with("-" + name + ".png")) return QImage(e.path().c_str());
        }
        return {};
    }
};

// A page with a label, a list and an edit, each holding `literal` as the text form writes it.
std::string Page(const std::string& literal) {
    return "object Page: TPoolTemplate\n  Caption = " + literal +
           "\n  ClientWidth = 240\n  ClientHeight = 120\n"
           "  object Title: TLabel\n    Left = 8\n    Top = 8\n    Width = 220\n    Height = 16\n"
           "    Caption = " + literal + "\n  end\n"
           "  object Choices: TListBox\n    Left = 8\n    Top = 30\n    Width = 220\n    Height = 40\n"
           "    Items.Strings = (\n      " + literal + ")\n  end\n"
           "  object Field: TEdit\n    Left = 8\n    Top = 80\n    Width = 220\n    Height = 21\n"
           "    Text = " + literal + "\n  end\nend\n";
}

TEST_F(FormTexts, WideTextsDrawAsTheirCodePageBytes) {
    struct Case {
        uint32_t codePage;
        const char* wide;    // the text form's literal with characters beyond Latin-1
        const char* bytes;   // the same text as code-page bytes
        std::string ansi;    // the text every control holds
        std::u16string shown;
    } cases[] = {
        {1252, "'Gr\xC3\xB6\xC3\x9F" "e \xE2\x80\x93 5 \xE2\x82\xAC'", "'Gr'#246#223'e '#150' 5 '#128",
         "Gr\xF6\xDF" "e \x96 5 \x80", u"Gr\u00F6\u00DFe \u2013 5 \u20AC"},
        {1251, "'\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE2\x80\x93 5 \xE2\x82\xAC'",
         "#207#240#232#226#229#242' '#150' 5 '#136", "\xCF\xF0\xE8\xE2\xE5\xF2 \x96 5 \x88",
         u"\u041F\u0440\u0438\u0432\u0435\u0442 \u2013 5 \u20AC"},
        // The second byte of 本 is "{".
        {932, "'\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E 5'", "#147#250#150#123#140#234' 5'", "\x93\xFA\x96{\x8C\xEA 5",
         u"\u65E5\u672C\u8A9E 5"},
    };
    for (const auto& c : cases) {
        machine::UpdateProfile([&](machine::Profile& p) { p.ansi_code_page = c.codePage; });
        vcl::ChooseUi(false);
        ASSERT_EQ(vcl::Ui().Name(), "qt");
        const std::string name = std::to_string(c.codePage);
        for (const char* literal : {c.wide, c.bytes}) {
            vcl::TForm form("TPoolTemplate");
            vcl::LoadFormObjects(form, vcl::ParseFormText(Page(literal)));
            EXPECT_EQ(form.Get("Caption"), c.ansi) << name << " " << literal;
            EXPECT_EQ(form.FindComponent("Title")->Get("Caption"), c.ansi) << name << " " << literal;
            EXPECT_EQ(form.FindComponent("Field")->Get("Text"), c.ansi) << name << " " << literal;
            ASSERT_EQ(form.FindComponent("Choices")->AsControl()->Items, std::vector<std::string>{c.ansi});
            vcl::Ui().ShowForm(form);
            const QString shown = QString::fromStdU16String(c.shown);
            QWidget* top = nullptr;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible() && w->findChild<QListWidget*>()) top = w;
            ASSERT_NE(top, nullptr);
            EXPECT_EQ(top->windowTitle(), shown) << name;
            EXPECT_EQ(top->findChild<QLabel*>()->text(), shown) << name;
            EXPECT_EQ(top->findChild<QListWidget*>()->item(0)->text(), shown) << name;
            vcl::Ui().SaveShot(form, name + (literal == c.wide ? "-wide" : "-bytes"));
            vcl::Ui().HideForm(form);
        }
        const QImage wide = Shot(name + "-wide"), bytes = Shot(name + "-bytes");
        ASSERT_FALSE(wide.isNull()) << name;
        EXPECT_EQ(wide, bytes) << name << ": the two forms draw different pixels";
    }
}

}  // namespace

namespace {

TEST_F(FormTexts, ListItemsOfTheUtf8CodePage) {
    // Items given by character code: the machine's code page is UTF-8.
    machine::UpdateProfile([](machine::Profile& p) { p.ansi_code_page = 65001; });
    vcl::ChooseUi(false);
    ASSERT_EQ(vcl::Ui().Name(), "qt");
    vcl::TForm form("TPoolTemplate");
    vcl::LoadFormObjects(form, vcl::ParseFormText(
                                   "object Page: TPoolTemplate\n  ClientWidth = 240\n  ClientHeight = 120\n"
                                   "  object Choices: TListBox\n    Left = 8\n    Top = 30\n    Width = 220\n"
                                   "    Height = 60\n    Items.Strings = (\n      #196\n      #1025\n      #12477)\n  end\nend\n"));
    vcl::Ui().ShowForm(form);
    QListWidget* list = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->findChild<QListWidget*>()) list = w->findChild<QListWidget*>();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 3);
    // A lone byte of no character shows as the replacement character; the list keeps its
    // items from one turn to the next (a user's selection stays, nothing flickers).
    QListWidgetItem* first = list->item(0);
    form.FindComponent("Choices")->AsControl()->SetInt("ItemIndex", 2);
    vcl::Ui().ProcessEvents(0);
    EXPECT_EQ(list->item(0), first);
    EXPECT_TRUE(list->item(2)->isSelected());
    EXPECT_EQ(list->item(0)->text(), QString(QChar(0xFFFD)));
    EXPECT_EQ(list->item(1)->text(), QString(QChar(0x0401)));
    EXPECT_EQ(list->item(2)->text(), QString(QChar(0x30BD)));
    vcl::Ui().HideForm(form);
}

}  // namespace
