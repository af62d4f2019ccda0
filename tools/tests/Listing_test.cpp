/*
 * Feeds small listing texts, written inline as strings, to the listing reader and compares either
 * the script it returns or the exact text of the ListingError it throws. After the first test the
 * cases sit in tables: a row holds an input and its expected outcome, and one loop runs the rows.
 * Line numbers in the expected messages count from 1 over the whole text, so adding a line to an
 * input shifts them. ParseListing and CheckListingCodes are separate steps: the first takes a code
 * such as {P}, or no [Setup] at all, while the second judges the codes.
 */
#include <gtest/gtest.h>

#include "Listing.h"

using tvxbuild::ListingError;
using tvxbuild::ParseListing;

// Goes from text to the script, then through the compiled bytes and back, so a value lost by the
// reader, the writer or the loader shows up. The input mixes CRLF and LF line ends, and both must
// read alike.
TEST(Listing, EveryItemReachesTheCompiledForm) {
    // The entry H1 = 1 names Display Dialog, the second statement, since statements count from 0.
    // Moving or adding a statement before it would make the header point elsewhere.
    const std::string text =
        "; a comment\r\n"
        "[Setup]\r\n"
        "ProductCode = {P}\r\n"
        "ProductTitle = My  Product \r\n"
        "Publisher = Pub\r\nContact = C\r\nHelpLink = H\r\nURLUpdateInfo = U\r\nComments = =x\r\n"
        "Version = 2.0\r\nBuildMode = 2\r\nRevisionCode = {R}\r\nLanguageDialog = TRUE\r\n"
        "DefaultLanguage = German\r\nFileNameCodePage = 1251\r\nPayloadTotal = 123456789012\r\n"
        "[PluginCommands]\nLine = Zip It\n"
        "[WebBlockValues]\nBLOCK1 = scrambled\n"
        "[FeatureSizes]\nMain = 1024\n"
        "[MediaFileTable]\nLine = BLOCK1\nLine = 1\\a.txt\nLine =\n"
        "[CommandHeaders]\nH1 = 1\n"
        "[Constants]\n#SINGLEINSTANCE# = TRUE\n"
        "[FileHeaders]\nLine = H1\nLine = NEWHEADER\nLine = OFFLINE\\H1\\1\\a.txt\nLine =\n"
        "[Statement]\nCommand = Set Variable\nParam = X\nParam = $\nParam =\n"
        "[Statement]\nCommand = Display Dialog\nId = {D}\nDisabled = C\nMediaFolder = m\nSource = p*9\nParam = Welcome\n";
    const auto s = ParseListing(text, "demo.tvs");
    // The double space inside and the space at the end are part of the value. What goes is the
    // blank after the equals sign and the carriage return before the newline.
    EXPECT_EQ(s.ProductTitle, "My  Product ");
    // A line splits at its first equals sign, so "Comments = =x" leaves "=x" as the value.
    EXPECT_EQ(s.Comments, "=x");
    EXPECT_EQ(s.BuildMode, 2);
    // This total is far above 2147483647, the largest signed 32-bit number, so it must travel in a
    // 64-bit field.
    EXPECT_EQ(s.PayloadTotal, 123456789012LL);
    EXPECT_EQ(s.FileNameCodePage, 1251);
    // At this stage the setting is still the listing's text. It turns into a bool once the
    // compiled form is read back, which the check on back.LanguageDialog covers.
    EXPECT_EQ(s.LanguageDialogLine, "TRUE");
    // A section of named keys becomes one flat list with key and value in turn, so one line gives
    // two items. A section of Line entries, such as the media table below, gives one item a line
    // and keeps "Line =" as an empty item.
    EXPECT_EQ(s.WebBlockValues.Items(), (std::vector<std::string>{"BLOCK1", "scrambled"}));
    EXPECT_EQ(s.MediaFileTable.Items(), (std::vector<std::string>{"BLOCK1", "1\\a.txt", ""}));
    EXPECT_EQ(s.Constants.Items(), (std::vector<std::string>{"#SINGLEINSTANCE#", "TRUE"}));
    EXPECT_EQ(s.Commands.Items(), (std::vector<std::string>{"Set Variable", "Display Dialog"}));
    // The first statement has no Id and is given a generated one. The second keeps the Id from its
    // own line.
    EXPECT_EQ(s.Identifiers[0], "{00000000-0000-0000-0000-000000000001}");
    EXPECT_EQ(s.Identifiers[1], "{D}");
    // All statements share this list: an identifier, then that statement's parameters, with no
    // count stored. The next identifier is what ends a block, so a parameter that equals an
    // identifier would look like the start of another statement. Empty parameters must stay, or
    // the later ones would move up.
    EXPECT_EQ(s.ParamBlocks.Items(),
              (std::vector<std::string>{"{00000000-0000-0000-0000-000000000001}", "X", "$", "", "{D}", "Welcome"}));
    // The lists with one item per statement stay in step by index: a statement that lacks the key
    // adds an empty item. Here index 1 belongs to Display Dialog in this list, in MediaFolders and
    // in SourceLocations.
    EXPECT_EQ(s.DisabledFlags.Items(), (std::vector<std::string>{"", "C"}));
    EXPECT_EQ(s.MediaFolders.Items(), (std::vector<std::string>{"", "m"}));
    // Without a Source key the location is made from the name passed to ParseListing, an asterisk
    // and a number. A given Source is taken as it stands.
    EXPECT_EQ(s.SourceLocations.Items(), (std::vector<std::string>{"demo.tvs*35", "p*9"}));

    tarvex::TLoadedScript back;
    tarvex::ReadCompiledScript(tarvex::WriteCompiledScript(s), back);
    EXPECT_EQ(back.ParamBlocks.Items(), s.ParamBlocks.Items());
    EXPECT_TRUE(back.LanguageDialog);
    EXPECT_EQ(back.FileHeaders.Items(), s.FileHeaders.Items());
}

TEST(Listing, ProblemsNameTheirLine) {
    struct Case { const char* text; const char* message; };
    const Case cases[] = {
        {"[Setup]\nBuildMode = two\n", "line 2: not a number: two"},
        {"[Setup]\nColour = red\n", "line 2: unknown key \"colour\" in [Setup]"},
        {"Loose = 1\n", "line 1: KEY = VALUE outside a section"},
        {"[Nonsense]\n", "line 1: unknown section [nonsense]"},
        {"[Statement]\nParam\n", "line 2: expected KEY = VALUE"},
        {"[Setup]\n[Statement]\nParam = x\n", "line 2: statement without Command"},
        {"[Statement]\nCommand = Comment\nId = {X}\n\n[Statement]\nCommand = Comment\nId = {x}\n",
         "line 5: identifier {x} used twice"},
        {"[Constants]\nA = 1\n[Constants]\n", "line 3: section [constants] given twice"},
        {"[Statement]\nCommand = Comment\nParam = {B}\n[Statement]\nCommand = Comment\nId = {b}\n",
         "line 1: parameter {B} is a statement identifier"},
        // Command names compare as the engine compares them: exactly, letter case included.
        {"[Statement]\nCommand = Set Variable\nParam = A\nParam = 1\n[Statement]\nCommand = Set Varible\n",
         "line 5: unknown command \"Set Varible\""},
        {"[Statement]\nCommand = Write To Text File\n", "line 1: unknown command \"Write To Text File\""},
        {"[PluginCommands]\nLine = Zip It\n[Statement]\nCommand = Unzip It\n", "line 3: unknown command \"Unzip It\""},
    };
    for (const auto& c : cases) {
        try {
            ParseListing(c.text, "t");
            // Reached when the text was accepted. An exception of another type is not caught here
            // and fails the test by itself.
            ADD_FAILURE() << c.text;
        } catch (const ListingError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// The file table against the command headers: each mistake is refused at the line that makes
// it, since the engine would install nothing for such a statement.
TEST(Listing, FileTableMistakesNameTheirLine) {
    // Line 1 a payload statement (index 0), line 6 a statement without payload (index 1).
    const std::string statements =
        "[Statement]\nCommand = Install Files\nParam =\nParam =\nParam = C:\\App\n"
        "[Statement]\nCommand = Create Folder\nParam = C:\\App\n";
    // Two statements without payload (for the cases about blocks no payload statement reads).
    const std::string withoutPayload = "[Statement]\nCommand = Create Folder\nParam = C:\\App\n"
                                       "[Statement]\nCommand = Create Folder\nParam = C:\\App\n";
    struct Case {
        const char* what;
        std::string sections;  // from line 9 on
        const char* message;   // nullptr: taken
        const std::string* others = nullptr;  // statements in place of `statements`
    };
    const Case cases[] = {
        {"sound", "[CommandHeaders]\n0000000A = 0\n[FileHeaders]\nLine = 0000000A\nLine = NEWHEADER\n"
                  "Line = OFFLINE\\0000000A\\0\\a.txt\nLine =\n",
         nullptr},
        // The header of a statement without payload switches an installer feature: no block.
        {"header of a statement without payload", "[CommandHeaders]\n0000000B = 1\n", nullptr, &withoutPayload},
        // Every payload statement needs its command header, by its number counted from 0.
        {"payload statement without a command header", "[CommandHeaders]\n0000000B = 1\n",
         "line 1: Install Files (statement 0, counted from 0) has no entry in [CommandHeaders]: its files could not "
         "be found"},
        {"statement number counted from 1",
         "[CommandHeaders]\n0000000A = 1\n[FileHeaders]\nLine = 0000000A\nLine = NEWHEADER\n"
         "Line = OFFLINE\\0000000A\\0\\a.txt\nLine =\n",
         "line 1: Install Files (statement 0, counted from 0) has no entry in [CommandHeaders]: its files could not "
         "be found"},
        {"a comment after the number", "[CommandHeaders]\n0000000A = 0 ; statement 0\n",
         "line 10: the command header 0000000A names \"0 ; statement 0\", which is no statement's number (statements "
         "count from 0, in the listing's order; a \";\" after a value is part of the value, not a comment)"},
        {"a number past the last statement", "[CommandHeaders]\n0000000B = 2\n",
         "line 10: the command header 0000000B names \"2\", which is no statement's number (statements count from 0, "
         "in the listing's order; a \";\" after a value is part of the value, not a comment)"},
        {"command header without its block", "[CommandHeaders]\n0000000A = 0\n",
         "line 10: the command header 0000000A of Install Files has no block in [FileHeaders]"},
        {"block under a name no command header has",
         "[CommandHeaders]\n0000000A = 0\n[FileHeaders]\nLine = 0000000X\nLine = NEWHEADER\n"
         "Line = OFFLINE\\0000000X\\0\\a.txt\nLine =\n",
         "line 10: the command header 0000000A of Install Files has no block in [FileHeaders]"},
        {"block that no command header names",
         "[CommandHeaders]\n0000000A = 0\n[FileHeaders]\nLine = 0000000A\nLine = NEWHEADER\n"
         "Line = OFFLINE\\0000000A\\0\\a.txt\nLine =\nLine = 0000000B\nLine = NEWHEADER\n",
         "line 16: the [FileHeaders] block 0000000B is named by no command header in [CommandHeaders]"},
        {"block without its NEWHEADER line",
         "[CommandHeaders]\n0000000A = 0\n[FileHeaders]\nLine = 0000000A\nLine = OFFLINE\\0000000A\\0\\a.txt\n"
         "Line =\nLine = OFFLINE\\0000000A\\0\\b.txt\n",
         "line 12: the [FileHeaders] block 0000000A has no NEWHEADER line after its header"},
        {"table ending with half a pair",
         "[CommandHeaders]\n0000000A = 0\n[FileHeaders]\nLine = 0000000A\nLine = NEWHEADER\n"
         "Line = OFFLINE\\0000000A\\0\\a.txt\n",
         "line 14: the [FileHeaders] block 0000000A ends with half a pair"},
        // A list that ends with half a pair after the blocks of payload statements is no
        // block's: the engine reads no further than each block.
        {"half a pair no block reaches", "[CommandHeaders]\n0000000B = 1\n[FileHeaders]\nLine = stray\n", nullptr,
         &withoutPayload},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            ParseListing((c.others ? *c.others : statements) + c.sections, "t");
            // Runs when the listing was accepted, so a row that expects a message fails here.
            EXPECT_EQ(c.message, nullptr);
        } catch (const ListingError& e) {
            // A refusal of a row marked as sound stops the whole test, and the later rows do not
            // run. The message the reader gave is printed with it.
            ASSERT_NE(c.message, nullptr) << e.what();
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// A statement that leaves out a parameter its command needs is refused with its line; the
// parameters after the last needed one may be left out.
TEST(Listing, StatementsGiveEveryParameterTheirCommandNeeds) {
    struct Case {
        const char* command;
        int given;
        const char* message;  // nullptr: taken
    };
    // An If with 3 parameters is taken although no End follows: these rows concern the number of
    // parameters, and the reader does not ask for the closing statement.
    const Case cases[] = {
        {"Write Registry", 3, "line 1: Write Registry needs 5 parameters, 3 given"},
        {"Write Registry", 5, nullptr},
        {"If", 1, "line 1: If needs 3 parameters, 1 given"},
        {"If", 3, nullptr},
        {"Until", 0, "line 1: Until needs 3 parameters, 0 given"},
        {"Copy/Move Local Files", 4, "line 1: Copy/Move Local Files needs 5 parameters, 4 given"},
        {"Does File/Folder Exist", 2, "line 1: Does File/Folder Exist needs 3 parameters, 2 given"},
        {"Read from Text File", 1, "line 1: Read from Text File needs 2 parameters, 1 given"},
        {"Read from Text File", 2, nullptr},
        // The dialog's condition and its other parameters may be left out.
        {"Display Dialog", 1, nullptr},
        {"Display Dialog", 0, "line 1: Display Dialog needs 1 parameters, 0 given"},
        {"Set 64 Bit Mode", 0, nullptr},
        {"Comment", 0, nullptr},
        {"End", 0, nullptr},
    };
    for (const Case& c : cases) {
        std::string text = std::string("[Statement]\nCommand = ") + c.command + "\n";
        // The parameters are the texts "1", "2" and so on, which cannot be mistaken for an
        // identifier in braces.
        for (int i = 0; i < c.given; ++i) text += "Param = " + std::to_string(i + 1) + "\n";
        SCOPED_TRACE(text);
        try {
            const auto s = ParseListing(text, "t");
            EXPECT_EQ(c.message, nullptr);
            // The extra item is the statement's identifier, which stands before its parameters.
            EXPECT_EQ(s.ParamBlocks.Count(), c.given + 1);
        } catch (const ListingError& e) {
            ASSERT_NE(c.message, nullptr) << e.what();
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // An unknown name needs 0 parameters, so the count alone would let it pass. Refusing such a
    // command rests on the separate check of command names.
    EXPECT_EQ(tvxbuild::RequiredParameterCount("Nonsense"), 0);
}

// The product and revision codes name the engine cache's folders: a listing without them, or
// with one that is not a GUID in braces, is refused at the line that gives it.
TEST(Listing, CodesAreBracedGuidsOrTheListingIsRefused) {
    const std::string product = "ProductCode = {7A1C0C4E-0000-4000-8000-000000000001}\n";
    const std::string revision = "RevisionCode = {7a1c0c4e-0000-4000-8000-0000000000b2}\n";
    struct Case {
        std::string text;
        const char* message;  // nullptr: accepted
    };
    // When both codes are absent the product code is the one reported. A missing code is placed at
    // the first [Setup] line, as in the row with two such sections, and the message has no line
    // number when there is no [Setup]. The row with a blank after the closing brace is refused
    // because values keep their trailing spaces.
    const Case cases[] = {
        {"[Setup]\n" + product + revision, nullptr},
        {"; lower-case hex digits too\n[Setup]\n" + revision + product, nullptr},
        {"[Setup]\n" + product, "line 1: [Setup] has no RevisionCode; the revision code is a GUID in braces"},
        {"[Setup]\nBuildMode = 2\n[Setup]\n" + revision,
         "line 1: [Setup] has no ProductCode; the product code is a GUID in braces"},
        {"[Statement]\nCommand = Comment\n", "[Setup] has no ProductCode; the product code is a GUID in braces"},
        {"[Setup]\n" + product + "RevisionCode =\n",
         "line 3: The revision code is empty; the engine names its cache folders after it"},
        {"[Setup]\n" + product + "RevisionCode = ..\\Users\\Public\n",
         "line 3: The revision code \"..\\Users\\Public\" is not a GUID in braces; the engine names its cache "
         "folders after it"},
        {"[Setup]\nProductCode = ..\\..\\Users\\Public\\Evil\n" + revision,
         "line 2: The product code \"..\\..\\Users\\Public\\Evil\" is not a GUID in braces; the engine names its "
         "cache folders after it"},
        {"[Setup]\n" + revision + "ProductCode = {7A1C0C4E-0000-4000-8000-000000000001} \n",
         "line 3: The product code \"{7A1C0C4E-0000-4000-8000-000000000001} \" is not a GUID in braces; the engine "
         "names its cache folders after it"},
        // The last line of a key counts, as the reader keeps the last value.
        {"[Setup]\n" + product + revision + "RevisionCode = {R}\n",
         "line 4: The revision code \"{R}\" is not a GUID in braces; the engine names its cache folders after it"},
        // A code given outside [Setup] is no code.
        {"[Setup]\n" + product + "[Constants]\nRevisionCode = {7A1C0C4E-0000-4000-8000-0000000000B2}\n",
         "line 1: [Setup] has no RevisionCode; the revision code is a GUID in braces"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A null message marks a row that must pass. It has to leave the loop body here, since the
        // code below counts acceptance as a failure.
        if (!c.message) {
            EXPECT_NO_THROW(tvxbuild::CheckListingCodes(c.text));
            continue;
        }
        try {
            tvxbuild::CheckListingCodes(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const ListingError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(Listing, Utf8TextIsWrittenInTheSetupCodePage) {
    struct Case { const char* what; std::string setup, param, written; };
    // The literals are split before "ber" because a \x escape takes in every hex digit that
    // follows: b and e would otherwise join the escape. In the first row the bytes C3 A9 become
    // the single byte E9, as no code page is given and 1252 applies.
    const Case cases[] = {
        {"Western by default", "", "C:\\Caf\xC3\xA9\\\xC3\x9C" "ber", "C:\\Caf\xE9\\\xDC" "ber"},
        {"Cyrillic", "FileNameCodePage = 1251\n", "\xD0\x9F\xD1\x80\xD0\xB8", "\xCF\xF0\xE8"},
        {"Japanese", "FileNameCodePage = 932\n", "\xE6\x97\xA5\xE6\x9C\xAC", "\x93\xFA\x96\x7B"},
        {"UTF-8 itself", "FileNameCodePage = 65001\n", "\xE6\x97\xA5", "\xE6\x97\xA5"},
        {"plain ASCII", "FileNameCodePage = 1251\n", "C:\\App", "C:\\App"},
    };
    for (const auto& c : cases) {
        // Each row runs with and without a UTF-8 byte order mark. The mark must not become part of
        // the first line, or [Setup] would not be recognised.
        for (const std::string bom : {"", "\xEF\xBB\xBF"}) {
            const auto s = ParseListing(bom + "[Setup]\n" + c.setup + "[Statement]\nCommand = Set Variable\nParam = X\nParam = " +
                                            c.param + "\n",
                                        "t");
            // The three items are the identifier, X and the value. The count is asserted first so
            // that index 2 is known to exist.
            ASSERT_EQ(s.ParamBlocks.Count(), 3) << c.what;
            EXPECT_EQ(s.ParamBlocks[2], c.written) << c.what;
        }
    }
}

TEST(Listing, CharactersTheCodePageCannotSpellNameTheirLine) {
    struct Case { std::string text, message; };
    // In the first row \xC3\xA9 fits code page 1252, so the message quotes just the character that
    // does not. The last two rows are not valid UTF-8: a lone E9, which is how 1252 spells that
    // same letter, and a lead byte C3 whose second byte is missing.
    const Case cases[] = {
        {"[Setup]\nProductTitle = ok\n[Statement]\nCommand = Create Folder\nParam = C:\\Caf\xC3\xA9\\\xE6\x97\xA5\n",
         "line 5: \"\xE6\x97\xA5\" cannot be written in the setup's code page 1252"},
        {"[Setup]\nFileNameCodePage = 1251\nProductTitle = \xF0\x9F\x98\x80\n",
         "line 3: \"\xF0\x9F\x98\x80\" cannot be written in the setup's code page 1251"},
        {"[Setup]\nProductTitle = caf\xE9\n", "line 2: not UTF-8 text (a listing is read as UTF-8)"},
        {"[Setup]\nProductTitle = cut \xC3\n", "line 2: not UTF-8 text (a listing is read as UTF-8)"},
    };
    for (const auto& c : cases) {
        try {
            ParseListing(c.text, "t");
            ADD_FAILURE() << c.text;
        } catch (const ListingError& e) {
            // The expected message is a std::string here, so EXPECT_EQ compares the text. The
            // tables that hold it as const char* need EXPECT_STREQ, as EXPECT_EQ would compare the
            // pointers.
            EXPECT_EQ(e.what(), c.message);
        }
    }
}
