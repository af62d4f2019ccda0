// XML files: the reader and writer in their encodings, the path walk of every operation,
// and "Edit XML File" / GetXmlFileSetting on the machine's drive files.
#include "statements/XmlStatements.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "install/SetupLog.h"
#include "machine/testing.h"
#include "script/CompiledScript.h"
#include "script/ScriptDispatcher.h"
#include "script/VariableManager.h"
#include "statements/XmlFile.h"

using namespace tarvex;

namespace {

using TAttributes = std::vector<std::pair<std::string, std::string>>;

// UTF-16 bytes of the text, little-endian unless `big`.
std::string Wide(std::u16string_view text, bool big = false) {
    // Each char16_t becomes two bytes, so "<" (U+003C) gives 3C 00, or 00 3C when `big` is set. No
    // byte order mark is added; a case that needs one puts it in front itself, which lets the
    // UTF-16BE case test detection without a mark.
    std::string out;
    for (const char16_t c : text) {
        const char low = static_cast<char>(c & 0xFF), high = static_cast<char>(c >> 8);
        out += big ? high : low;
        out += big ? low : high;
    }
    return out;
}

// Loads, edits and writes a document in UTF-8, format 0, white space kept.
std::string Edit(const std::string& text, const std::string& path, int32_t op, bool all, const std::string& value = "",
                 const TAttributes& attributes = {}, bool* saved = nullptr) {
    // Runs load, edit and save in memory, with no machine or file involved. A load or save that
    // throws passes straight through to the calling test.
    xml::TXmlFile file;
    xml::LoadXml(file, text, true);
    xml::TXmlEdit edit;
    edit.levels = xml::SplitElementPath(path);
    // The raw number goes through XmlOperation, so a case can also pass one that names no
    // operation, such as 7, and see how it is treated.
    edit.operation = xml::XmlOperation(op);
    edit.allMatches = all;
    edit.text = value;
    edit.attributes = attributes;
    const bool changed = xml::ApplyXmlEdit(file.doc, edit);
    if (saved) *saved = changed;
    // When nothing changed, the input comes back without passing through the writer. A case with
    // `saved` false therefore proves only the return value of ApplyXmlEdit, whereas one with
    // `saved` true also compares what SaveXml produced.
    return changed ? xml::SaveXml(file, 0) : text;
}

std::string Find(const std::string& text, const std::string& path, const std::string& attribute) {
    xml::TXmlFile file;
    // White space is not kept here, unlike in Edit, since only the values found matter and nothing
    // is written back.
    xml::LoadXml(file, text, false);
    return xml::FindXmlSetting(file.doc, xml::SplitElementPath(path), attribute);
}

TEST(XmlPathWalk, OperationsOnTheLastLevel) {
    // The first and third elements are identical on purpose: a removal that leaves a="1" followed
    // by a="2" must have taken the third, while taking the first would leave a="2" followed by
    // a="1".
    const std::string items = "<r><s a=\"1\">x</s><s a=\"2\">y</s><s a=\"1\">x</s></r>";
    // One row is one call of Edit on `path`. The rows show the operations by number: 0 updates or
    // creates, 1 only updates, 2 adds, 3 removes elements and 4 removes attributes.
    struct Case {
        const char* name;
        std::string input, path;
        int32_t op;
        bool all;
        std::string value;
        TAttributes attributes;
        std::string expected;
        // What ApplyXmlEdit must return, which is not the same as whether the text differs:
        // operation 1 on a missing element returns true with the document as it was, while
        // operation 2 that finds an identical element returns false.
        bool saved;
    } cases[] = {
        {"0 creates the missing levels", "<configuration/>", "configuration\\appSettings\\add", 0, false, "",
         {{"key", "k"}, {"value", "v"}},
         "<configuration><appSettings><add key=\"k\" value=\"v\"/></appSettings></configuration>", true},
        {"0 updates the last counted child", items, "r\\s", 0, false, "z", {{"a", "9"}, {"b", "3"}},
         "<r><s a=\"1\">x</s><s a=\"2\">y</s><s a=\"9\" b=\"3\">z</s></r>", true},
        {"0 with all matches updates each", items, "\\r\\\\s\\", 0, true, "", {{"a", "0"}},
         "<r><s a=\"0\">x</s><s a=\"0\">y</s><s a=\"0\">x</s></r>", true},
        {"an unknown number acts as 0", "<r/>", "r\\s", 7, false, "t", {}, "<r><s>t</s></r>", true},
        {"1 adds no attribute", items, "r\\s", 1, false, "", {{"a", "5"}, {"new", "n"}},
         "<r><s a=\"1\">x</s><s a=\"2\">y</s><s a=\"5\">x</s></r>", true},
        {"1 on a missing element saves it unchanged", items, "r\\missing", 1, false, "t", {{"a", "1"}}, items, true},
        {"2 adds a new element", items, "r\\s", 2, false, "x", {{"a", "1"}},
         "<r><s a=\"1\">x</s><s a=\"2\">y</s><s a=\"1\">x</s><s a=\"1\">x</s></r>", true},
        {"2 with all matches keeps an identical one", items, "r\\s", 2, true, "x", {{"a", "1"}}, items, false},
        {"2 leaves attributes it finds", "<r><s/></r>", "r", 2, false, "", {{"k", "1"}}, "<r k=\"1\"><s/></r>",
         true},
        {"3 removes the last match only", items, "r\\s", 3, false, "x", {{"a", "1"}},
         "<r><s a=\"1\">x</s><s a=\"2\">y</s></r>", true},
        {"3 with all matches removes each", items, "r\\s", 3, true, "x", {{"a", "1"}}, "<r><s a=\"2\">y</s></r>",
         true},
        {"3 needs exactly the attributes", items, "r\\s", 3, true, "x", {}, items, true},
        {"3 on the root alone removes it", "<?xml version=\"1.0\"?><r><s/></r>", "r", 3, false, "", {},
         "<?xml version=\"1.0\"?>", true},
        {"4 without entries removes every attribute", items, "r\\s", 4, true, "", {},
         "<r><s>x</s><s>y</s><s>x</s></r>", true},
        {"4 removes the listed ones", "<r a=\"1\" b=\"2\" c=\"3\"/>", "r", 4, false, "", {{"b", ""}, {"x", ""}},
         "<r a=\"1\" c=\"3\"/>", true},
        {"names count their letter case", "<r><S/></r>", "r\\s", 0, false, "t", {}, "<r><S/><s>t</s></r>", true},
        {"a middle level goes on in the first in document order", "<r><m i=\"1\"/><m i=\"2\"/></r>", "r\\m\\e", 0,
         true, "", {}, "<r><m i=\"1\"><e/></m><m i=\"2\"/></r>", true},
        {"comments and text are no children", "<r><!--s--><s>1</s>s</r>", "r\\s", 0, false, "2", {},
         "<r><!--s--><s>2</s>s</r>", true},
        {"an empty path changes nothing", items, "\\\\", 0, false, "t", {}, items, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool saved = false;
        EXPECT_EQ(Edit(c.input, c.path, c.op, c.all, c.value, c.attributes, &saved), c.expected);
        EXPECT_EQ(saved, c.saved);
    }
}

// An XML document has just one root element, so a path whose first level names another root cannot
// be met by adding a second one. These cases check that such an edit returns false, and that
// operation 0 makes the root only where there is none.
TEST(XmlPathWalk, TheRoot) {
    struct Case {
        const char* name;
        std::string input;
        int32_t op;
        std::string expected;
        bool saved;
    } cases[] = {
        {"a missing root is made", "<?xml version=\"1.0\"?><!--c-->", 0, "<?xml version=\"1.0\"?><!--c--><root><s/></root>",
         true},
        {"a root of another name stays (2)", "<!--c--><other/><!--d-->", 2, "<!--c--><other/><!--d-->", false},
        {"a root of another name stays (0)", "<other><s/></other>", 0, "<other><s/></other>", false},
        {"a root of other letter case stays (0)", "<ROOT><s/></ROOT>", 0, "<ROOT><s/></ROOT>", false},
        {"a root of other letter case stays (2)", "<Root/>", 2, "<Root/>", false},
        {"another root ends operation 1", "<other/>", 1, "<other/>", false},
        {"another root ends operation 3", "<other/>", 3, "<other/>", false},
        {"no root ends operation 4", "<!--c-->", 4, "<!--c-->", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool saved = false;
        // The path is fixed, so only the document and the operation vary. The missing root is
        // appended behind the declaration and the comment, and the walk then goes on to create <s>
        // in it.
        EXPECT_EQ(Edit(c.input, "root\\s", c.op, false, "", {}, &saved), c.expected);
        EXPECT_EQ(saved, c.saved);
    }
}

TEST(XmlPathWalk, MatchTestTakesLineFeedsAsCrLf) {
    const std::string doc = "<r><s a=\"1\">one\ntwo</s><s a=\"1\">one\r\ntwo</s></r>";
    // Both texts read "one\ntwo" once loaded; the test compares them as "one\r\ntwo".
    EXPECT_EQ(Edit(doc, "r\\s", 3, true, "one\r\ntwo", {{"a", "1"}}), "<r/>");
    // A text with a bare line feed differs from the "one\r\ntwo" form that the match test builds,
    // so neither element goes. The document is still written, and that is why the CR LF of the
    // second element shows up as a plain line feed in the expected text.
    EXPECT_EQ(Edit(doc, "r\\s", 3, true, "one\ntwo", {{"a", "1"}}), "<r><s a=\"1\">one\ntwo</s><s a=\"1\">one\ntwo</s></r>");
    // The text would match here, but the attribute name A is not a, so both elements stay.
    EXPECT_EQ(Edit(doc, "r\\s", 3, true, "one\r\ntwo", {{"A", "1"}}), "<r><s a=\"1\">one\ntwo</s><s a=\"1\">one\ntwo</s></r>");
}

// Covers the reading side: the values of the matching elements are joined with the literal
// $NEWLINE$, beginning with the last element in the document.
TEST(XmlPathWalk, SettingsAreReadLastFirst) {
    const std::string doc =
        "<r><m><s a=\"1\">x\ny</s><t/><s a=\"2\">z</s><s>w</s><s a=\"3\"/></m><m><s a=\"9\"/></m></r>";
    // The four <s> of the first <m> hold 1, 2, no a, and 3. Read from the end they give 3, 2, 1;
    // the one without the attribute adds neither a value nor a separator. The 9 is absent because
    // the middle level follows the first <m> only.
    EXPECT_EQ(Find(doc, "r\\m\\s", "a"), "3$NEWLINE$2$NEWLINE$1");
    // For texts an element without one still counts: the last <s> has none, which gives the
    // leading separator. The line feed inside "x\ny" turns into $NEWLINE$ as well, but x stays
    // before y because only the elements are reversed, not their lines.
    EXPECT_EQ(Find(doc, "r\\m\\s", ""), "$NEWLINE$w$NEWLINE$z$NEWLINE$x$NEWLINE$y");
    EXPECT_EQ(Find(doc, "r\\m\\s", "none"), "");
    EXPECT_EQ(Find(doc, "r\\x\\s", "a"), "");
    EXPECT_EQ(Find(doc, "R\\m\\s", "a"), "");
    // A path of one level reads the root itself; a document without a root gives an empty result
    // instead of an error.
    EXPECT_EQ(Find("<r>top</r>", "r", ""), "top");
    EXPECT_EQ(Find("<!--no root-->", "r", ""), "");
}

TEST(XmlEncodings, LoadAndSaveInTheDeclaredEncoding) {
    struct Case {
        // Each row is loaded and written without an edit, so `written` shows what the round trip
        // alone alters: quotes in the declaration become double, a UTF-8 mark is kept, and
        // big-endian input that had no mark gets FE FF.
        const char* name;
        std::string bytes;
        std::string encoding;
        std::string written;  // white space outside the root goes; the declaration is rewritten
    } cases[] = {
        {"none named", "<r>\xC3\xA9</r>", "UTF-8", "<r>\xC3\xA9</r>"},
        {"UTF-8 mark", "\xEF\xBB\xBF<r>\xC3\xA9</r>\n", "UTF-8", "\xEF\xBB\xBF<r>\xC3\xA9</r>"},
        {"windows-1252", "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n<r a=\"caf\xE9\">\x80</r>",
         "windows-1252", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><r a=\"caf\xE9\">\x80</r>"},
        {"single quotes", "<?xml version='1.0' encoding = 'ISO-8859-1' ?><r>\xE9</r>", "ISO-8859-1",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xE9</r>"},
        {"declaration after white space", "\t\n<?xml version=\"1.0\" encoding=\"windows-1253\"?><r>\xE9\x80</r>",
         "windows-1253", "<?xml version=\"1.0\" encoding=\"windows-1253\"?><r>\xE9\x80</r>"},
        {"UTF-16 mark", "\xFF\xFE" + Wide(u"<r>\u00E9\u20AC</r>"), "UTF-16LE", "\xFF\xFE" + Wide(u"<r>\u00E9\u20AC</r>")},
        {"UTF-16BE without a mark", Wide(u"<?xml ?><r/>", true), "UTF-16BE", "\xFE\xFF" + Wide(u"<?xml?><r/>", true)},
        {"declared UTF-16", "\xFF\xFE" + Wide(u"<?xml encoding='utf-16'?><r/>"), "UTF-16LE",
         "\xFF\xFE" + Wide(u"<?xml encoding=\"utf-16\"?><r/>")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Detection works on the raw bytes before any parsing, so it is checked apart from the
        // loader.
        EXPECT_EQ(xml::DetectEncoding(c.bytes), c.encoding);
        xml::TXmlFile file;
        xml::LoadXml(file, c.bytes, true);
        EXPECT_EQ(xml::SaveXml(file, 0), c.written);
    }
    // Row 2 of the table is the windows-1252 case, so a row inserted before it would break these
    // checks. They show that the document is held in UTF-8 whatever the file used: byte E9 becomes
    // C3 A9, and byte 80, the euro sign in windows-1252, becomes E2 82 AC.
    xml::TXmlFile latin;
    xml::LoadXml(latin, cases[2].bytes, false);
    EXPECT_STREQ(latin.doc.document_element().attribute("a").value(), "caf\xC3\xA9");
    EXPECT_STREQ(latin.doc.document_element().child_value(), "\xE2\x82\xAC");
}

TEST(XmlEncodings, CharactersTheEncodingLacksBecomeReferences) {
    xml::TXmlFile file;
    xml::LoadXml(file, "<?xml version=\"1.0\" encoding=\"windows-1252\"?><r a=\"\xE9\"><s>\x80</s></r>", true);
    pugi::xml_node root = file.doc.document_element();
    // windows-1252 has no Omega, so U+03A9 must be written as &#937; (0x3A9 is 937), while the e
    // acute next to it fits and goes out as the single byte E9.
    root.attribute("a").set_value("\xCE\xA9\xC3\xA9");            // Omega, e acute
    // The emoji is U+1F600, decimal 128512. It has to come out as one reference for the whole
    // character, not as two for its UTF-16 halves. The euro sign exists in windows-1252 as byte
    // 80.
    root.child("s").text().set("x\xF0\x9F\x98\x80y \xE2\x82\xAC");  // an emoji, the euro sign
    EXPECT_EQ(xml::SaveXml(file, 0),
              "<?xml version=\"1.0\" encoding=\"windows-1252\"?><r a=\"&#937;\xE9\"><s>x&#128512;y \x80</s></r>");
    // Where a reference cannot stand, the document is not written rather than changed.
    root.set_name("\xCE\xA9");
    EXPECT_THROW(xml::SaveXml(file, 0), xml::EXmlFileError);
    // The name is put back first, so that the next throw can only come from the comment. XML does
    // not expand references in comments, so one written there would be read as plain characters.
    root.set_name("r");
    root.prepend_child(pugi::node_comment).set_value("\xCE\xA9");
    EXPECT_THROW(xml::SaveXml(file, 0), xml::EXmlFileError);
}

TEST(XmlEncodings, BadInput) {
    // Among the byte cases, E9 before "<" is a cut-off UTF-8 sequence, C0 80 an overlong form and
    // ED A0 80 an encoded surrogate. The UTF-16 row gives its length because the string holds a
    // zero byte: its 4 bytes are the mark and a lone "<". Text outside the root is refused,
    // although a document of comments alone loads.
    for (const std::string& bytes :
         {std::string("<r><s></r>"), std::string("<?xml version=\"1.0\" encoding=\"no-such-set\"?><r/>"),
          std::string("<?xml version=\"1.0\" encoding=\"UTF-16\"?><r/>"), std::string("\xFF\xFE<\0r", 4),
          std::string("text"), std::string("<r>caf\xE9</r>"), std::string("<r a=\"\xC0\x80\"/>"),
          // Declarations the language does not allow (the first one the fuzz target found:
          // its value ends the declaration early once written back).
          std::string("<?xml v=\"?>?>encoding=\"/>"), std::string("<?xml encoding=\"UTF-8\" version=\"1.0\"?><r/>"),
          std::string("<?xml version=\"1.0\" standalone=\"maybe\"?><r/>"),
          std::string("<?xml version=\"1.0\" encoding=\"a?>b\"?><r/>"),
          std::string("<r>\xED\xA0\x80</r>"), std::string("<!--c-->text"), std::string("<?xml version=\"1.0\"?><a")}) {
        SCOPED_TRACE(bytes);
        xml::TXmlFile file;
        EXPECT_THROW(xml::LoadXml(file, bytes, false), xml::EXmlFileError);
    }
}

// Inputs the fuzz target found: whatever is written must load again.
TEST(XmlEncodings, WhatIsWrittenLoadsAgain) {
    // The second literal is split after \x16 because the d that follows is a hex digit and would
    // otherwise become part of the escape.
    for (const std::string& bytes :
         {std::string("\t<?xml version=\"1.0\" encoding=\"windows-1253\"?>\r\n<root><item>na\xEFve \x80</item></root>"),
          std::string("<?xml versio\xFF=\"1.0\" encoding=\"win\x16" "dows-1252\"?>?><root>\xFF\xFF</root>")}) {
        SCOPED_TRACE(bytes);
        xml::TXmlFile file;
        try {
            xml::LoadXml(file, bytes, true);
        } catch (const xml::EXmlFileError&) {
            // Refusing an input is allowed, at loading here and at saving below. Only bytes that
            // SaveXml did return have to load again, so a row that is refused ends without a
            // check.
            continue;
        }
        // The added characters force the writer to convert: windows-1253 has the euro sign but
        // neither e acute nor the emoji, so text and attribute both need references there.
        pugi::xml_node added = file.doc.document_element().append_child("added");
        added.text().set("t\xC3\xA9\xE2\x82\xAC");
        added.append_attribute("a").set_value("\xF0\x9F\x98\x80");
        std::string saved;
        try {
            saved = xml::SaveXml(file, 0);
        } catch (const xml::EXmlFileError&) {
            continue;
        }
        xml::TXmlFile again;
        EXPECT_NO_THROW(xml::LoadXml(again, saved, true)) << saved;
    }
}

TEST(XmlEncodings, WhiteSpaceAndFormats) {
    const std::string doc = "<r>\n  <s> a </s>\n  <t/>\n</r>";
    xml::TXmlFile kept, dropped;
    xml::LoadXml(kept, doc, true);
    xml::LoadXml(dropped, doc, false);
    // Keeping white space with format 0 gives the input back byte for byte. Without it, the nodes
    // made up only of blanks and line feeds are gone, but " a " survives because it also holds a
    // letter.
    EXPECT_EQ(xml::SaveXml(kept, 0), doc);
    EXPECT_EQ(xml::SaveXml(dropped, 0), "<r><s> a </s><t/></r>");
    // Format 1 lays the document out anew with two blanks per level, " />" for empty elements and
    // a line feed at the end. Format 2 must give the same result.
    EXPECT_EQ(xml::SaveXml(dropped, 1), "<r>\n  <s> a </s>\n  <t />\n</r>\n");
    EXPECT_EQ(xml::SaveXml(dropped, 2), xml::SaveXml(dropped, 1));
}

TEST(XmlEncodings, BackupNames) {
    const std::vector<std::string> present = {"C:\\a.xml.backup. 0", "C:\\a.xml.backup. 1"};
    // BackupCopyName asks this callback whether a name is taken, so the numbering can be tested
    // without a disk. With 0 and 1 present the answer is 2; another file starts at 0, since the
    // numbers are counted per file name.
    const auto exists = [&](const std::string& name) {
        return std::find(present.begin(), present.end(), name) != present.end();
    };
    EXPECT_EQ(xml::BackupCopyName("C:\\a.xml", exists), "C:\\a.xml.backup. 2");
    EXPECT_EQ(xml::BackupCopyName("C:\\b.xml", exists), "C:\\b.xml.backup. 0");
}

// ---- the statement on the machine ----

class EditXmlFile : public machine::test::MachineTest {
protected:
    void SetUp() override {
        // Variables, script and parameter lists are reached through global accessors, so whatever
        // an earlier test left behind has to go first.
        ClearAllVariables();
        LoadedScript().Clear();
        // A pointer to the list is registered, not a copy, so parameters that Add appends later
        // are reached through it without registering again.
        StatementParamLists() = {&LoadedScript().ParamBlocks};
        DefineVar("APP", "Demo", "Test");
    }
    void TearDown() override {
        // The run was built from the script's lists, so it is dropped before they are cleared. The
        // registered pointer goes as well, and the log is reset because some tests direct it to a
        // file on their own machine.
        run_.reset();
        ClearAllVariables();
        LoadedScript().Clear();
        StatementParamLists().clear();
        ResetSetupLog();
    }

    // Adds a statement with these parameters; returns its index.
    int32_t Add(const std::string& command, const std::vector<std::string>& params) {
        TLoadedScript& s = LoadedScript();
        // Commands, Identifiers, DisabledFlags and MediaFolders are parallel lists. Each gets
        // exactly one entry per statement, so that the same index fits them all.
        const int32_t index = s.Commands.Count();
        // Adding the index to a twelve-digit number keeps the last group at twelve digits and
        // makes the identifier unique: index 3 ends in 100000000003.
        const std::string id = "{5A5A0000-0000-0000-0000-" + std::to_string(100000000000 + index) + "}";
        s.Commands.Add(command);
        s.Identifiers.Add(id);
        s.DisabledFlags.Add("");
        s.MediaFolders.Add("");
        // ParamBlocks is one flat list: the identifier heads the block and the parameters follow
        // it in order, the first directly behind it.
        s.ParamBlocks.Add(id);
        for (const std::string& p : params) s.ParamBlocks.Add(p);
        return index;
    }
    TScriptRun& Run() {
        TLoadedScript& s = LoadedScript();
        // Builds a new run and destroys the one before, so a reference returned by an earlier call
        // must not be used after the next one.
        run_ = std::make_unique<TScriptRun>(s.Commands, s.Identifiers, s.DisabledFlags, "C:\\Setup\\setup.msi",
                                            StatementParamLists(), s.MediaFolders);
        return *run_;
    }
    // Runs "Edit XML File" with parameters 1 to 10.
    void EditFile(const std::vector<std::string>& params) {
        // The order, as the tests use it: file, encoding for a new file, format, element path,
        // text, attribute list, operation, all matches, keep white space, make a backup. The
        // statement is added before the run is built over the script's lists.
        const int32_t index = Add("Edit XML File", params);
        TScriptRun& run = Run();
        // The handler is given only the run, so the run has to be told first which statement is
        // the current one.
        run.BeginStatement(index);
        const TStatementHandler handler = FindCommandHandler("Edit XML File");
        // ASSERT_NE returns from this function on failure, so a missing handler fails the test
        // instead of being called.
        ASSERT_NE(handler, nullptr);
        handler(run);
    }
    void Write(const std::string& winPath, const std::string& bytes) {
        // Makes the parent folders, which some tests rely on. The stream is a temporary that
        // closes at the end of its statement, so the bytes are in the file before the handler
        // opens it; binary mode keeps CR LF as given.
        std::filesystem::create_directories(machine_.Host(winPath).parent_path());
        std::ofstream(machine_.Host(winPath), std::ios::binary) << bytes;
    }
    std::string Read(const std::string& winPath) {
        // A file that cannot be opened reads as an empty string, the same as an empty file. Use
        // Exists where the difference matters.
        std::ifstream in(machine_.Host(winPath), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool Exists(const std::string& winPath) { return std::filesystem::exists(machine_.Host(winPath)); }

    // Owns the latest run, because callers receive only a reference to it.
    std::unique_ptr<TScriptRun> run_;
};

TEST_F(EditXmlFile, CreatesANewFileInTheEncodingGiven) {
    // $APP$ is defined as Demo in SetUp and is replaced in the file name as well as inside the
    // attribute list, which is why the file lands in C:\Demo and key becomes "Demo".
    const std::vector<std::string> params = {"C:\\$APP$\\app.config", "windows-1252", "0", "configuration\\appSettings\\add",
                                             "caf\xE9", "\"key,$APP$\",\"value,\xE9t\xE9\"", "0", "FALSE", "FALSE", "TRUE"};
    EXPECT_THROW(EditFile(params), rtl::EFCreateError);  // no folder is made for the file
    // The content of this file is irrelevant; writing it creates the C:\Demo folder whose absence
    // made the first attempt throw.
    Write("C:\\Demo\\other.txt", "");
    EditFile(params);
    EXPECT_EQ(Read("C:\\Demo\\app.config"),
              "<?xml version=\"1.0\" encoding=\"windows-1252\"?><configuration><appSettings><add key=\"Demo\" "
              "value=\"\xE9t\xE9\">caf\xE9</add></appSettings></configuration>");
    EXPECT_FALSE(Exists("C:\\Demo\\app.config.backup. 0"));  // nothing to copy

    EditFile({"C:\\Demo\\new.xml", "", "1", "r", "", "", "0", "FALSE", "FALSE", "FALSE"});
    EXPECT_EQ(Read("C:\\Demo\\new.xml"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r />\n");
}

TEST_F(EditXmlFile, EditsAnExistingFileWithNumberedBackups) {
    const std::string original =
        "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n<config>\r\n  <item name=\"caf\xE9\">na\xEFve</item>\r\n"
        "</config>\r\n";
    Write("C:\\App\\c.xml", original);
    // Three edits of the same file: the first adds n="1", the next two change it to 2 and 3. Each
    // one copies the file before writing, so backup 0 is the original, backup 1 the state after
    // the first edit, and no backup 3 may exist.
    for (const char* value : {"1", "2", "3"})
        EditFile({"C:\\App\\c.xml", "", "0", "config\\item", "", std::string("\"n,") + value + "\"", "0", "FALSE",
                  "TRUE", "TRUE"});
    EXPECT_EQ(Read("C:\\App\\c.xml.backup. 0"), original);
    // CR LF inside the root has become a plain line feed, since XML parsing normalizes line ends,
    // and the line break after the declaration is gone because it lies outside the root.
    EXPECT_EQ(Read("C:\\App\\c.xml.backup. 1"),
              "<?xml version=\"1.0\" encoding=\"windows-1252\"?><config>\n  <item name=\"caf\xE9\" n=\"1\">na\xEFve</item>\n"
              "</config>");
    EXPECT_FALSE(Exists("C:\\App\\c.xml.backup. 3"));
    EXPECT_EQ(Read("C:\\App\\c.xml"),
              "<?xml version=\"1.0\" encoding=\"windows-1252\"?><config>\n  <item name=\"caf\xE9\" n=\"3\">na\xEFve</item>\n"
              "</config>");

    const int32_t get = Add("Get XML File Settings", {"", "C:\\App\\c.xml", "config\\item", "name"});
    // The value comes back in the one-byte form used for parameters, E9, and not as the UTF-8 pair
    // C3 A9.
    EXPECT_EQ(GetXmlFileSetting(Run(), get), "caf\xE9");
}

TEST_F(EditXmlFile, FilesItMustNotChangeStayByteForByte) {
    // A day-old time exposes a rewrite that happens to produce the same bytes, which comparing the
    // content alone would miss.
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> params;
    } cases[] = {
        {"not well-formed", "<config><item></config>",
         {"C:\\f.xml", "", "0", "config\\item", "x", "", "0", "FALSE", "FALSE", "FALSE"}},
        {"root of other letter case", "<Config>\n<item/></Config>",
         {"C:\\f.xml", "", "1", "config\\item", "x", "", "0", "FALSE", "FALSE", "FALSE"}},
        {"identical element there", "<r><s a=\"1\"/></r>",
         {"C:\\f.xml", "", "0", "r\\s", "", "\"a,1\"", "2", "TRUE", "TRUE", "FALSE"}},
        {"update of a missing root", "<r/>", {"C:\\f.xml", "", "0", "x\\s", "", "", "1", "FALSE", "FALSE", "FALSE"}},
        {"path into another root (0)", "<configuration><a/></configuration>",
         {"C:\\f.xml", "", "0", "appSettings\\add", "v", "", "0", "FALSE", "FALSE", "FALSE"}},
        {"path into another root (2)", "<configuration><a/></configuration>",
         {"C:\\f.xml", "", "0", "appSettings\\add", "v", "", "2", "FALSE", "FALSE", "FALSE"}},
        {"a declaration that would not load again", std::string("<?xml v=\"?>?>encoding=\"/>"),
         {"C:\\f.xml", "", "0", "added", "t", "\"a,v\"", "0", "FALSE", "TRUE", "FALSE"}},
        // What would be written must be well-formed by the language's strict rules.
        {"a reference to a character XML forbids", "<r>&#1;</r>",
         {"C:\\f.xml", "", "0", "r\\s", "x", "", "0", "FALSE", "FALSE", "FALSE"}},
        {"a character XML forbids in the new text", "<r/>",
         {"C:\\f.xml", "", "0", "r\\s", "a\x01", "", "0", "FALSE", "FALSE", "FALSE"}},
        {"an entity no declaration names", "<r><s>&nbsp;</s></r>",
         {"C:\\f.xml", "", "0", "r\\t", "x", "", "0", "FALSE", "FALSE", "FALSE"}},
        {"an element name the language does not allow", "<r/>",
         {"C:\\f.xml", "", "0", "r\\1s", "x", "", "0", "FALSE", "FALSE", "FALSE"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write("C:\\f.xml", c.bytes);
        // Set after Write, because writing the file gives it the current time.
        std::filesystem::last_write_time(machine_.Host("C:\\f.xml"), old);
        // The statement must return normally for these inputs. An exception from the handler would
        // fail the test, even for the file that is not well-formed.
        EditFile(c.params);
        EXPECT_EQ(Read("C:\\f.xml"), c.bytes);
        EXPECT_EQ(std::filesystem::last_write_time(machine_.Host("C:\\f.xml")), old);
    }
}

TEST_F(EditXmlFile, ReferencesItDoesNotTouchAreWrittenAsTheyWere) {
    // Declares the entity co inside the document, so &co; is well-formed there, unlike &nbsp; in
    // the test above, which no declaration names.
    const std::string dtd = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY co \"Company\">]>";
    struct Case {
        const char* name;
        std::string before;
        std::vector<std::string> params;
        std::string after;
    } cases[] = {
        {"an entity of the document type", dtd + "<r><name>&co;</name><s/></r>",
         {"C:\\f.xml", "", "0", "r\\s", "x & y <z>", "", "0", "FALSE", "FALSE", "FALSE"},
         dtd + "<r><name>&co;</name><s>x &amp; y &lt;z&gt;</s></r>"},
        {"character references and entities in attributes",
         "<r a='say \"&#233;&amp;\"' b=\"&#x20AC;\"><s>&#233;&lt;</s></r>",
         {"C:\\f.xml", "", "0", "r\\t", "", "\"c,<q&\"", "0", "FALSE", "FALSE", "FALSE"},
         "<r a=\"say &quot;&#233;&amp;&quot;\" b=\"&#x20AC;\"><s>&#233;&lt;</s><t c=\"&lt;q&amp;\"/></r>"},
        // The strict check takes a document whose root the edit removed.
        {"the root removed", "<?xml version=\"1.0\"?><r>&#233;</r>",
         {"C:\\f.xml", "", "0", "r", "&#233;", "", "3", "FALSE", "FALSE", "FALSE"}, "<?xml version=\"1.0\"?>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write("C:\\f.xml", c.before);
        EditFile(c.params);
        // Only new text is escaped: "x & y <z>" becomes "x &amp; y &lt;z&gt;", while the &#233;
        // already present stays numeric. Attributes are written in double quotes, so a plain
        // double quote inside a single-quoted value has to become &quot;.
        EXPECT_EQ(Read("C:\\f.xml"), c.after);
    }
    // Read back, the values are what the references stand for; another entity stays as written.
    Write("C:\\g.xml", dtd + "<r><s a=\"&lt;&#233;&quot;\">&co; &amp; &#x41;</s></r>");
    // &amp; reads as & and &#x41; (65) as A, but &co; is not replaced by Company.
    EXPECT_EQ(GetXmlFileSetting(Run(), Add("Get XML File Settings", {"", "C:\\g.xml", "r\\s", ""})), "&co; & A");
    EXPECT_EQ(GetXmlFileSetting(Run(), Add("Get XML File Settings", {"", "C:\\g.xml", "r\\s", "a"})), "<\xE9\"");
}

TEST_F(EditXmlFile, ABrokenFileIsLoggedAndTheRunGoesOn) {
    SetSetupLogFile("C:\\setup.log");
    Write("C:\\f.xml", "<config>");
    EditFile({"C:\\f.xml", "", "0", "config\\item", "x", "", "0", "FALSE", "FALSE", "TRUE"});
    EXPECT_EQ(Read("C:\\f.xml"), "<config>");
    // The backup exists although the edit failed, so the copy is taken before the file is found to
    // be broken.
    EXPECT_EQ(Read("C:\\f.xml.backup. 0"), "<config>");
    const std::string log = Read("C:\\setup.log");
    std::string narrow;
    // Keeping the even bytes leaves the low half of each character. The message is then searched
    // for and not compared whole, since the log may hold other text around it.
    for (size_t i = 0; i < log.size(); i += 2) narrow += log[i];  // UTF-16LE of ASCII text
    EXPECT_NE(narrow.find("Edit XML File: C:\\f.xml left unchanged"), std::string::npos) << narrow;
    Write("C:\\g.xml", "<configuration/>");
    // This file is well-formed, but its root is not the one the path names. The edit is refused
    // too, and the log has to name both elements so that the reason can be seen.
    EditFile({"C:\\g.xml", "", "0", "appSettings\\add", "x", "", "2", "FALSE", "FALSE", "FALSE"});
    EXPECT_EQ(Read("C:\\g.xml"), "<configuration/>");
    // The loop below appends, so the text of the first reading must go before the whole log is
    // read again.
    narrow.clear();
    const std::string again = Read("C:\\setup.log");
    for (size_t i = 0; i < again.size(); i += 2) narrow += again[i];
    EXPECT_NE(narrow.find("Edit XML File: C:\\g.xml left unchanged: its root element is <configuration>, the path "
                          "names <appSettings>"),
              std::string::npos)
        << narrow;
}

// An attribute value is everything after its name's comma: blanks and further commas belong to
// it, and a quoted value loses its quotes.
TEST_F(EditXmlFile, AttributeValuesAreTakenWhole) {
    Write("C:\\f.xml", "<r/>");
    // The list is split at the commas between quoted items, and a doubled quote inside an item
    // stands for one. So "q,""x, y""" is the item q,"x, y", whose value ends up as x, y, and
    // "list,a,b" gives list the value a,b.
    EditFile({"C:\\f.xml", "", "0", "r\\s", "", "\"name,New & Co\",\"list,a,b\",\"q,\"\"x, y\"\"\",\"k,v\"", "0",
              "FALSE", "TRUE", "FALSE"});
    EXPECT_EQ(Read("C:\\f.xml"), "<r><s name=\"New &amp; Co\" list=\"a,b\" q=\"x, y\" k=\"v\"/></r>");
    // The whole value also identifies the element that operation 3 removes.
    EditFile({"C:\\f.xml", "", "0", "r\\s", "", "\"name,New & Co\",\"list,a,b\",\"q,\"\"x, y\"\"\",\"k,v\"", "3",
              "FALSE", "TRUE", "FALSE"});
    EXPECT_EQ(Read("C:\\f.xml"), "<r/>");
}

// A removal whose text or attributes match no element leaves the document and says so.
TEST_F(EditXmlFile, ARemovalThatMatchesNothingIsLogged) {
    SetSetupLogFile("C:\\setup.log");
    Write("C:\\f.xml", "<r><add key=\"a\" value=\"1\"/></r>");
    // The element also has value="1", and a removal needs exactly the listed attributes, so key
    // alone is not enough. The second call below lists both and removes it.
    EditFile({"C:\\f.xml", "", "0", "r\\add", "", "\"key,a\"", "3", "FALSE", "TRUE", "FALSE"});
    EXPECT_EQ(Read("C:\\f.xml"), "<r><add key=\"a\" value=\"1\"/></r>");
    std::string narrow;
    const std::string log = Read("C:\\setup.log");
    for (size_t i = 0; i < log.size(); i += 2) narrow += log[i];
    EXPECT_NE(narrow.find("no element of C:\\f.xml matched add"), std::string::npos) << narrow;
    EditFile({"C:\\f.xml", "", "0", "r\\add", "", "\"key,a\",\"value,1\"", "3", "FALSE", "TRUE", "FALSE"});
    EXPECT_EQ(Read("C:\\f.xml"), "<r/>");
}

TEST_F(EditXmlFile, SavedTwiceWhenIndentedWithoutWhiteSpace) {
    Write("C:\\f.xml", "<r>\n\n\n<s>t</s>   </r>");
    EditFile({"C:\\f.xml", "", "1", "r\\s", "", "\"a,1\"", "0", "FALSE", "FALSE", "FALSE"});
    // With white space dropped, the blank lines and trailing blanks vanish and format 1 sets its
    // own indentation.
    EXPECT_EQ(Read("C:\\f.xml"), "<r>\n  <s a=\"1\">t</s>\n</r>\n");
    EditFile({"C:\\f.xml", "", "0", "r\\s", "", "\"b,2\"", "0", "FALSE", "TRUE", "FALSE"});
    // Format 0 adds no layout of its own; the indentation is the white space kept from the first
    // save. The final line feed is missing because it stood outside the root, where white space is
    // not kept.
    EXPECT_EQ(Read("C:\\f.xml"), "<r>\n  <s a=\"1\" b=\"2\">t</s>\n</r>");
}

TEST_F(EditXmlFile, SettingsOfMissingFilesAreEmptyAndBrokenOnesRaise) {
    Write("C:\\broken.xml", "<r>");
    const int32_t missing = Add("Get XML File Settings", {"", "C:\\none.xml", "r", ""});
    const int32_t broken = Add("Get XML File Settings", {"", "C:\\broken.xml", "r", ""});
    TScriptRun& run = Run();
    EXPECT_EQ(GetXmlFileSetting(run, missing), "");
    // Reading a broken file raises, whereas "Edit XML File" logs it and goes on. Only a file that
    // does not exist gives an empty setting.
    EXPECT_THROW(GetXmlFileSetting(run, broken), xml::EXmlFileError);
}

}  // namespace
