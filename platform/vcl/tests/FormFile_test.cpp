/*
 * Checks the form-file code from three sides: form text and its errors, the binary stream's bytes,
 * and the loading of a parsed tree into a live form. Text and binary both parse into the same
 * object tree, so most tests go from text to tree to bytes and back and compare the ends.
 * Malformed text must fail with the line, and malformed bytes or definitions with an error that
 * can name the component. The loading tests publish their handlers on the form first, because the
 * loader looks up event handlers by name.
 */
#include "vcl/FormFile.h"

#include <gtest/gtest.h>

#include "vcl/Components.h"

namespace {

using vcl::EFormFileError;
using vcl::EFormTextError;
using vcl::ParseFormBinary;
using vcl::ParseFormText;
using vcl::WriteFormBinary;

// Takes ints so that characters, byte values and a computed size can share one list. Each is cut
// to its low eight bits, so a size passed here must stay below 256.
std::vector<uint8_t> Bytes(std::initializer_list<int> v) {
    std::vector<uint8_t> b;
    for (int x : v) b.push_back(static_cast<uint8_t>(x));
    return b;
}

// Goes from text to tree to bytes with the resource header, then back to tree and text, so a loss
// in any of the four steps shows in the result.
std::string RoundTrip(const std::string& text) {
    return vcl::FormObjectToText(ParseFormBinary(WriteFormBinary(ParseFormText(text))));
}

TEST(FormFileText, EveryValueKindSurvivesTextBinaryText) {
    // Each value is spelled exactly as the text writer prints it, line breaks and indentation
    // included, because the result is compared with the input character by character.
    const char* values[] = {
        "0", "-128", "127", "-32768", "32767", "100000", "-2147483648", "10000000000", "1.5", "0.1", "-2.0",
        "1e+300", "0.25s", "12.34c", "-0.5c", "45000.5d", "'plain'", "'it''s'", "'a'#13#10'b'", "#0",
        "'x'#1055'y'", "''", "bsDialog", "True", "False", "nil", "[akLeft, akTop]", "[]",
        "(\n    'one'\n    2\n    (\n      a))", "{\n    00FF10}", "<\n    item\n      A = 1\n    end\n    item 3\n      B = 'x'\n    end>"};
    for (const char* v : values) {
        const std::string text = std::string("object F: TForm\n  P = ") + v + "\nend\n";
        const std::string once = RoundTrip(text);
        // This check asks only for a stable result; the next one also asks for the same spelling.
        // If only the next fails, the value was rewritten once and then stayed put.
        EXPECT_EQ(RoundTrip(once), once) << v;
        EXPECT_EQ(once, text) << v;
    }
    // A long string becomes a long string and back.
    const std::string longText = "object F: TForm\n  P = '" + std::string(300, 'x') + "'\nend\n";
    // 300 characters are more than a one-byte length can count (255), so the value needs the long
    // kind, and the text must still come back as one literal.
    EXPECT_EQ(RoundTrip(longText), longText);
    EXPECT_EQ(ParseFormText(longText).props[0].second.type, vcl::TValueType::LString);
    // Class names whose length byte looks like a flags prefix (240 to 255 bytes), with and
    // without an object name.
    for (size_t n : {239u, 240u, 255u}) {
        // 239 is 0xEF, just below the range that looks like a prefix; 240 is 0xF0, its first
        // value, and 255 is 0xFF, its last.
        const std::string cls(n, 'T');
        for (const std::string& head : {"object F: " + cls, "object " + cls}) {
            const std::string text = head + "\n  P = 1\nend\n";
            EXPECT_EQ(RoundTrip(text), text) << n;
        }
    }
}

// Each number is just too big for the kind before it: 300 passes 127, 70000 passes 32767 and
// 5000000000 passes 2147483647. The string pieces join across the line break, and #65 adds the
// letter A.
TEST(FormFileText, IntegersTakeTheSmallestKindAndStringsJoin) {
    const auto root = ParseFormText(
        "object F: TForm\n  A = 5\n  B = 300\n  C = 70000\n  D = 5000000000\n"
        "  S = 'ab' +\n    'cd' + #65\nend\n");
    EXPECT_EQ(root.props[0].second.type, vcl::TValueType::Int8);
    EXPECT_EQ(root.props[1].second.type, vcl::TValueType::Int16);
    EXPECT_EQ(root.props[2].second.type, vcl::TValueType::Int32);
    EXPECT_EQ(root.props[3].second.type, vcl::TValueType::Int64);
    EXPECT_EQ(root.props[4].second.AsText(), "abcdA");
}

TEST(FormFileText, ErrorsNameTheirLine) {
    struct Case {
        const char* text;
        int line;
    } cases[] = {
        {"object F: TForm\n  X = \nend\n", 3},
        {"object F: TForm\n  X = 'open\nend\n", 2},
        {"object F: TForm\n  X = 1\n", 3},
        {"thing F: TForm\nend\n", 1},
        {"object F: TForm\n  object G: TEdit\n  end\n  X = 1\nend\n", 4},
        {"object F: TForm\n  X = { 0G }\nend\n", 2},
        {"object F: TForm\n  X = [a,]\nend\n", 2},
        {"object F: TForm\nend\nend\n", 3},
        // Reals that overflow their kind (no text form compiles back from an infinity), and
        // a real with text left over.
        {"object F: TForm\n  X = -1e99999\nend\n", 2},
        {"object F: TForm\n  X = 1e39s\nend\n", 2},
        {"object F: TForm\n  X = 1e309d\nend\n", 2},
        {"object F: TForm\n  X = 1e99999c\nend\n", 2},
        {"object F: TForm\n  X = 1.2.3\nend\n", 2},
    };
    for (const auto& c : cases) {
        try {
            ParseFormText(c.text);
            // Reached only when the parser accepts the bad text.
            ADD_FAILURE() << c.text;
        } catch (const EFormTextError& e) {
            EXPECT_EQ(e.Line(), c.line) << c.text << ": " << e.what();
        }
    }
}

TEST(FormFileBinary, LayoutWithResourceHeader) {
    const auto bytes = WriteFormBinary(ParseFormText("object Ab: TF\n  T = 1\n  object B: TEdit\n  end\nend\n"));
    // Names are a length byte and their characters. After T = 1 (kind 2, value 1) a zero ends the
    // form's properties; the last three zeros end B's properties, B's children and the form's
    // children.
    const auto body = Bytes({'T', 'P', 'F', '0', 2, 'T', 'F', 2, 'A', 'b', 1, 'T', 2, 1, 0,
                             5, 'T', 'E', 'd', 'i', 't', 1, 'B', 0, 0, 0});
    // The header holds the class name with a closing zero, two flag bytes and the body's size in
    // four bytes, low byte first. Here the size is 26.
    auto expected = Bytes({0xFF, 0x0A, 0x00, 'T', 'F', 0, 0x30, 0x10, static_cast<int>(body.size()), 0, 0, 0});
    expected.insert(expected.end(), body.begin(), body.end());
    EXPECT_EQ(bytes, expected);
    // Without the header it reads the same.
    EXPECT_EQ(vcl::FormObjectToText(ParseFormBinary(body)), vcl::FormObjectToText(ParseFormBinary(bytes)));
}

TEST(FormFileBinary, BadBytesFailWithoutReadingPastTheEnd) {
    // Many cases share the start 1, 'T', 0, 1, 'P': class T, no object name, one property P, whose
    // value kind comes next. The wide count of 0x7FFFFFFF would overflow a signed 32-bit size once
    // doubled to bytes.
    const std::vector<uint8_t> cases[] = {
        Bytes({}),
        Bytes({'T', 'P', 'F'}),
        Bytes({'T', 'P', 'F', '0', 5, 'T'}),                                   // class name beyond the end
        Bytes({'T', 'P', 'F', '0', 1, 'T', 0, 1, 'P', 0x0C, 0xFF, 0xFF, 0, 0}),  // long string beyond the end
        Bytes({'T', 'P', 'F', '0', 1, 'T', 0, 1, 'P', 0x12, 0xFF, 0xFF, 0xFF, 0x7F, 'a', 0}),  // wide count
        Bytes({'T', 'P', 'F', '0', 1, 'T', 0, 1, 'P', 0x15, 0, 0}),              // unknown value type
        Bytes({'T', 'P', 'F', '0', 1, 'T', 0, 1, 'P', 0x0A, 9, 0, 0, 0, 1}),     // binary beyond the end
        Bytes({'T', 'P', 'F', '0', 1, 'T', 0, 1, 'P', 0x0B, 1, 'a'}),            // set without its end
        Bytes({0xFF, 0x0A, 0x00, 'X', 0, 0x31, 0x10, 0, 0, 0, 0}),               // bad resource flags
        Bytes({0xFF, 0x0A, 0x00, 'X', 0, 0x30, 0x10, 99, 0, 0, 0, 'T', 'P', 'F', '0'}),  // size too big
    };
    for (const auto& c : cases) EXPECT_THROW(ParseFormBinary(c), EFormFileError) << c.size();

    // Nesting is bounded: lists and objects.
    std::vector<uint8_t> deepList = Bytes({'T', 'P', 'F', '0', 1, 'T', 0, 1, 'P'});
    // Each 0x01 opens a list inside the one before it, 5000 deep.
    for (int i = 0; i < 5000; ++i) deepList.push_back(0x01);
    EXPECT_THROW(ParseFormBinary(deepList), EFormFileError);
    std::vector<uint8_t> deepObjects = Bytes({'T', 'P', 'F', '0'});
    for (int i = 0; i < 5000; ++i) {
        // Class T, no name, no properties. With no zero to end the children, the next four bytes
        // are read as a child, one level deeper.
        for (int b : {1, int{'T'}, 0, 0}) deepObjects.push_back(static_cast<uint8_t>(b));
    }
    EXPECT_THROW(ParseFormBinary(deepObjects), EFormFileError);
}

TEST(FormFileBinary, FaultsNameTheComponent) {
    // The header is left out so that the cut is met inside the component and not by the header's
    // size check.
    auto bytes =
        WriteFormBinary(ParseFormText("object F: TForm\n  object Edit7: TEdit\n    Text = 'abc'\n  end\nend\n"), false);
    // The stream ends in three closing zeros, so five bytes also take 'b' and 'c', while the
    // length byte still promises three characters.
    bytes.resize(bytes.size() - 5);  // cut inside Edit7's text
    try {
        ParseFormBinary(bytes);
        ADD_FAILURE();
    } catch (const EFormFileError& e) {
        EXPECT_EQ(e.Component(), "Edit7");
    }
}

// Gives each test a form whose two published handlers log the sender's name, which shows both that
// an event fired and for which component.
class FormLoad : public ::testing::Test {
protected:
    vcl::TForm form{"TPoolTemplate"};
    void SetUp() override {
        form.PublishHandler("Button1Click", [this](vcl::TComponent& s) { clicks.push_back(s.Name()); });
        form.PublishHandler("Edit1Change", [this](vcl::TComponent& s) { changes.push_back(s.Name()); });
    }
    std::vector<std::string> clicks, changes;
};

// The root's streamed name and class are not used: its properties go to the existing TPoolTemplate
// form.
TEST_F(FormLoad, ObjectsBecomeOwnedComponentsWithParentsAndHandlers) {
    vcl::LoadFormObjects(form, ParseFormText(R"(object Ignored: TSomething
  Caption = 'Welcome'
  ClientWidth = 400
  GlassFrame.Top = 30
  object Panel1: TPanel
    object Next: TButton
      Tag = 1
      Enabled = false
      OnClick = button1click
      Font.Style = [fsBold]
    end
  end
  object Edit1: TEdit
    Text = 'x'
    OnChange = Edit1Change
  end
  object Memo1: TMemo
    Lines.Strings = (
      'one'
      'two')
  end
end
)"));
    EXPECT_EQ(form.Get("Caption"), "Welcome");
    EXPECT_EQ(form.GetInt("ClientWidth"), 400);
    EXPECT_EQ(form.Unmodelled["GlassFrame.Top"], "30");
    // The form owns Next too, although Next's parent is Panel1.
    ASSERT_EQ(form.Components().size(), 4u);
    auto* next = form.FindComponent("NEXT")->AsControl();
    EXPECT_EQ(next->Parent(), form.FindComponent("Panel1"));
    EXPECT_EQ(next->Get("Enabled"), "False");
    EXPECT_EQ(next->Unmodelled["Font.Style"], "[fsBold]");
    // The handler name keeps its streamed spelling, yet it is matched without case to
    // Button1Click, as the click below shows.
    EXPECT_EQ(next->EventHandlerName("OnClick"), "button1click");
    EXPECT_TRUE(changes.empty()) << "loading fires no events";
    next->Fire("OnClick");
    EXPECT_EQ(clicks, std::vector<std::string>{"Next"});
    EXPECT_EQ(form.FindComponent("Memo1")->AsControl()->LinesText(), "one\r\ntwo");
    // Tab orders count up per parent in stream order.
    EXPECT_EQ(form.FindComponent("Panel1")->GetInt("TabOrder"), 0);
    // Next lies between the two in the stream but counts under Panel1, so Edit1 gets 1 and not 2.
    EXPECT_EQ(form.FindComponent("Edit1")->GetInt("TabOrder"), 1);
}

// Panels load in the test above, so Designer and ShellResources are refused for their names. Names
// also clash without regard to case, and the later component, b, is the one blamed.
TEST_F(FormLoad, BadDefinitionsFailNamingTheComponent) {
    struct Case {
        const char* body;
        const char* component;
    } cases[] = {
        {"object X: TCheckBox\n end", "X"},
        {"object B: TButton\n OnClick = Nowhere\n end", "B"},
        {"object B: TButton\n end\n object b: TEdit\n end", "b"},
        {"object Designer: TPanel\n end", "Designer"},
        {"object ShellResources: TPanel\n end", "ShellResources"},
        {"object B: TButton\n Tag = 'abc'\n end", "B"},
        {"object B: TButton\n Enabled = Maybe\n end", "B"},
    };
    for (const auto& c : cases) {
        // A fresh form for each case, so components left by one failed load cannot clash with the
        // next.
        vcl::TForm f("TPoolTemplate");
        f.PublishHandler("Button1Click", [](vcl::TComponent&) {});
        try {
            vcl::LoadFormObjects(f, ParseFormText(std::string("object F: TF\n") + c.body + "\nend\n"));
            ADD_FAILURE() << c.body;
        } catch (const EFormFileError& e) {
            EXPECT_EQ(e.Component(), c.component) << c.body << ": " << e.what();
        }
        // Loading must also end when it fails, or the form would go on acting as if it were still
        // being streamed.
        EXPECT_FALSE(f.IsLoading());
    }
}

}  // namespace
