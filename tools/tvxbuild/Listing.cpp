/*
 * Reads a listing, text made of bracketed sections with KEY = VALUE lines, into a
 * tarvex::TLoadedScript. ParseListing first scans the text for the setup's code page, then takes
 * it line by line, converting a line before splitting it. Statements are gathered aside, while the
 * other sections go straight into the script or a list of passwords. After the last line the
 * statements are checked and copied into the script's parallel lists, and CheckFileTable then
 * compares those lists with the file table, so it has to run after the copy. CheckListingCodes is
 * a separate pass over the same text for two codes that ParseListing accepts unchecked. Problems
 * in the listing are thrown as ListingError, with a line number where one is known.
 */
#include "Listing.h"

#include <cstdio>
#include <set>
#include <sstream>

#include "install/FileTable.h"
#include "install/ProductState.h"
#include "install/WebMedia.h"
#include "machine/codepage.h"
#include "script/CommandTable.h"
#include "rtl/strings.h"

namespace tvxbuild {

namespace {

// Lines and Pairs differ in what a line adds to the section's list: a Lines section takes "Line =
// TEXT" and adds TEXT alone, a Pairs section adds the key and then the value, so its list always
// has an even count.
enum class Section { None, Setup, Statement, Lines, Pairs };

// The place reached in the listing, counted from 1 once the first line is read. Fail never
// returns, which lets Number and the parser's switch end a branch with it.
struct Cursor {
    int lineNo = 0;
    [[noreturn]] void Fail(const std::string& what) const {
        throw ListingError("line " + std::to_string(lineNo) + ": " + what);
    }
};

// Strips blanks and tabs alone; the callers take the carriage return of a CRLF line off
// themselves.
std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// The whole of `v` has to be the number: for "12x" stoll stops after 2 of 3 characters and the
// value is refused. Empty text and a value beyond 64 bits make stoll throw invalid_argument or
// out_of_range, both logic_errors, and end in the same message.
int64_t Number(const std::string& v, const Cursor& c) {
    try {
        size_t used = 0;
        long long n = std::stoll(v, &used, 10);
        if (used != v.size()) c.Fail("not a number: " + v);
        return n;
    } catch (const std::logic_error&) {
        c.Fail("not a number: " + v);
    }
}

// The code page the setup's script is written in: the listing's FileNameCodePage when it
// names one, else the Western code page the engine's machines use by default.
constexpr uint32_t kDefaultCodePage = 1252;

// Runs before the real parse, because text that needs the code page may stand above the line that
// names it. The first usable value in a [Setup] section wins. A commented-out line does not match,
// since its key still begins with ";".
uint32_t SetupCodePage(const std::string& text) {
    std::istringstream in(text);
    std::string raw;
    bool setup = false;
    while (std::getline(in, raw)) {
        const std::string t = Trim(!raw.empty() && raw.back() == '\r' ? raw.substr(0, raw.size() - 1) : raw);
        if (!t.empty() && t.front() == '[' && t.back() == ']') {
            setup = rtl::AnsiLowerCase(t) == "[setup]";
            continue;
        }
        const size_t eq = t.find('=');
        if (!setup || eq == std::string::npos || rtl::AnsiLowerCase(Trim(t.substr(0, eq))) != "filenamecodepage")
            continue;
        // A value that cannot be used, whether text, zero, above 65535, 1200 or a page IsKnown
        // does not know, is passed over and the scan goes on. Text that is no number is not lost
        // by this: ParseListing hands the same value to Number, which refuses it with its line.
        try {
            const long long n = std::stoll(Trim(t.substr(eq + 1)));
            if (n > 0 && n <= 0xFFFF && n != 1200 && machine::cp::IsKnown(static_cast<uint32_t>(n))) return static_cast<uint32_t>(n);
        } catch (const std::logic_error&) {
        }
    }
    return kDefaultCodePage;
}

// The length of the UTF-8 sequence at `s[i]`, or 0 when none starts there.
size_t Utf8Length(const std::string& s, size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the length: 0xC3 >> 5 is 6, so two bytes. A continuation byte
    // in this place, such as 0xA9, matches no case and gives 0.
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // The length is held against the end of the text before the loop below reads on, so a sequence
    // cut off at the end gives 0 instead of a read past it.
    if (n == 0 || i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    return n;
}

// A line of the listing (UTF-8) in the setup's code page; a line that is not UTF-8, or a
// character the code page cannot spell, is a problem of that line.
std::string ToSetupCodePage(const std::string& line, uint32_t codePage, const Cursor& c) {
    bool ascii = true;
    for (char ch : line) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
    // Plain ASCII lines skip the conversion and come back byte for byte; single ASCII bytes within
    // a mixed line are copied in the same way further down.
    if (ascii) return line;
    std::string out;
    for (size_t i = 0; i < line.size();) {
        const size_t n = Utf8Length(line, i);
        if (n == 0) c.Fail("not UTF-8 text (a listing is read as UTF-8)");
        // Characters are converted one at a time so that the message can show the very one that
        // has no spelling. The length may change on the way: "é" is two bytes in UTF-8 and one,
        // 0xE9, in code page 1252.
        const std::string ch = line.substr(i, n);
        std::string spelt;
        bool lost = false;
        if (n == 1) {
            spelt = ch;
        } else if (!machine::cp::FromUtf16(codePage, machine::cp::Utf8ToUtf16(ch), spelt, '?', &lost) || lost ||
                   spelt.empty()) {
            c.Fail("\"" + ch + "\" cannot be written in the setup's code page " + std::to_string(codePage));
        }
        out += spelt;
        i += n;
    }
    return out;
}

// Builds an identifier from the statement's position, counted from 1: index 0 gives the one ending
// in 000000000001. The text is 38 characters long, which with its closing zero fits the buffer,
// and 12 digits hold any int32_t index.
std::string DefaultIdentifier(int32_t index) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "{00000000-0000-0000-0000-%012d}", index + 1);
    return buf;
}

// The statements that install payload files: each reads the block of its command header
// from the file table.
bool PayloadCommand(const std::string& command) {
    return command == "Install Files" || command == "Install Assembly" || command == "Install Service" ||
           command == "Install ODBC Driver";
}

// The file table against the command headers: a payload statement's header needs a block
// that starts with the header and its NEWHEADER line, and every block belongs to a header.
// (A header of another statement switches an installer feature and has no block.)
// Each entry of [CommandHeaders] names a statement by its number, counted from 0 in the
// listing's order; every payload statement has an entry (the engine reads its block by it and
// ends the run without one, which no rebuild mends).
void CheckFileTable(const tarvex::TLoadedScript& s, const std::vector<int>& headerLines,
                    const std::vector<int>& fileLines, const std::vector<int>& statementLines) {
    // CommandHeaders alternates header and statement number, so entry i belongs to listing line
    // headerLines[i / 2]. FileHeaders has one entry per listing line, so its index goes into
    // fileLines undivided.
    const rtl::TStringList& headers = s.CommandHeaders;
    const rtl::TStringList& table = s.FileHeaders;
    const auto at = [](int line) { return "line " + std::to_string(line) + ": "; };
    std::set<std::string> named;
    std::set<int64_t> numbered;
    for (int32_t i = 0; i + 1 < headers.Count(); i += 2) named.insert(headers[i]);
    for (int32_t i = 0; i + 1 < headers.Count(); i += 2) {
        const std::string& header = headers[i];
        const int line = headerLines[static_cast<size_t>(i / 2)];
        int64_t index = -1;
        const std::string& number = headers[i + 1];
        const bool digits = !number.empty() && number.find_first_not_of("0123456789") == std::string::npos;
        try {
            // Fewer than 10 digits keeps the number at 999999999 or below, so the cast to int32_t
            // further down cannot overflow. Anything else leaves index at -1 and is refused by the
            // range check.
            if (digits && number.size() < 10) index = std::stoll(number);
        } catch (const std::logic_error&) {
        }
        if (index < 0 || index >= s.Commands.Count())
            throw ListingError(at(line) + "the command header " + header + " names \"" + number +
                               "\", which is no statement's number (statements count from 0, in the listing's "
                               "order; a \";\" after a value is part of the value, not a comment)");
        numbered.insert(index);
        // The number is known to be in range here, and Commands has to be filled already. Entries
        // of statements that install no payload are done at this point, as they need no block.
        const std::string& command = s.Commands[static_cast<int32_t>(index)];
        if (!PayloadCommand(command)) continue;
        // The block as the engine reads it.
        std::vector<tarvex::TFileTablePair> pairs;
        std::string error;
        if (tarvex::ReadFileTableBlock(table, header, pairs, error)) continue;
        // From here on the block is known to be unreadable, and the rest works out which message
        // fits: no such header, no NEWHEADER after it, or a last pair cut in half. The search goes
        // in steps of two because the table is laid out in pairs, so a header stands at an even
        // index.
        int32_t start = -1;
        for (int32_t k = 0; k < table.Count() && start < 0; k += 2)
            if (table[k] == header) start = k;
        if (start < 0)
            throw ListingError(at(line) + "the command header " + header + " of " + command +
                               " has no block in [FileHeaders]");
        if (start + 1 >= table.Count() || table[start + 1] != "NEWHEADER")
            throw ListingError(at(fileLines[static_cast<size_t>(start)]) + "the [FileHeaders] block " + header +
                               " has no NEWHEADER line after its header");
        throw ListingError(at(fileLines.back()) + "the [FileHeaders] block " + header + " ends with half a pair");
    }
    // The opposite direction: the loop above went from entries to statements, this one finds
    // payload statements that no entry numbered.
    for (int32_t i = 0; i < s.Commands.Count(); ++i)
        if (PayloadCommand(s.Commands[i]) && !numbered.count(i))
            throw ListingError(at(statementLines[static_cast<size_t>(i)]) + s.Commands[i] + " (statement " +
                               std::to_string(i) + ", counted from 0) has no entry in [CommandHeaders]: its files "
                               "could not be found");
    // A block starts where the second half of a pair is NEWHEADER. One whose first half is missing
    // from `named` would never be looked up by any header.
    for (int32_t k = 0; k + 1 < table.Count(); k += 2)
        if (table[k + 1] == "NEWHEADER" && !named.count(table[k]))
            throw ListingError(at(fileLines[static_cast<size_t>(k)]) + "the [FileHeaders] block " + table[k] +
                               " is named by no command header in [CommandHeaders]");
}

}  // namespace

// The least number of Param lines a statement must have; more are accepted. "If" needs 3, so
// ParseListing refuses it with two. An empty "Param =" counts as given. Names are compared with
// their letter case, and a command that is not in the table, such as a plug-in's, gives 0 and so
// passes with none.
int RequiredParameterCount(const std::string& command) {
    // Each count runs through the last parameter whose absence would change what the
    // statement does without a word: a name, a path, a number, a result variable, a flag
    // whose false value does something else (a move instead of a copy, an uninstall).
    struct Need {
        const char* command;
        int count;
    };
    static const Need needs[] = {
        {"Set Variable", 2}, {"Localization Variable", 2}, {"Convert Path", 1}, {"Convert Case", 1},
        {"Replace String", 3}, {"Parse String", 5}, {"Read from Text File", 2}, {"Write to Text File", 2},
        {"Mathematics", 3}, {"Evaluate Expression", 2},
        {"If", 3}, {"Else If", 3}, {"While", 3}, {"Until", 3}, {"GoTo Label", 1},
        {"Display Dialog", 1}, {"Terminate with Exit Code", 1},
        {"Write Registry", 5}, {"Delete Registry", 2}, {"Create File Type", 2}, {"Advertised File Type", 1},
        {"Create Folder", 1}, {"Create Shortcut", 3}, {"Copy/Move Local Files", 5}, {"Delete Files", 3},
        {"Install Files", 3}, {"Edit INI File", 5}, {"Edit XML File", 4}, {"Set Environment", 4},
        {"Check Service", 3}, {"Control Service", 3}, {"Install Service", 5}, {"Create ODBC DSN", 2},
        {"Install ODBC Driver", 4}, {"Schedule Task", 10}, {"Delete Scheduled Task", 1},
        {"Create Group", 1}, {"Delete Group", 1}, {"Create User", 1}, {"Delete User", 1},
        {"Create Share", 2}, {"Delete Share", 1}, {"Set Access Control", 1},
        {"Check Process", 2}, {"Terminate Process", 1}, {"Terminate Program", 1},
        {"Run Program", 1}, {"Run Program As", 5}, {"Run Light Mode Setup", 1},
        {"Extract 7Zip Archive", 2}, {"Register Library", 2}, {"System Restore", 1},
        {"Is MSI Setup Installed", 2}, {"Create Media Center", 1}, {"Delete Media Center", 1},
        {"Create Games Explorer", 2}, {"Delete Games Explorer", 1},
        {"Save Feature Selections", 1}, {"Load Feature Selections", 1},
        {"MessageBox", 4}, {"MessageBalloon", 2}, {"Get Environment", 2}, {"Read Registry", 3},
        {"Get OS or SP Level", 1}, {"Get System Settings", 2}, {"Get Folder Location", 2},
        {"Does File/Folder Exist", 3}, {"Get File Version", 2}, {"Check File Version", 3},
        {"Check Disk Space", 2}, {"Get Temporary File", 1}, {"Extract Path", 2},
        {"Get INI File Settings", 4}, {"Get XML File Settings", 3}, {"Find All Files", 4},
        {"Delete Files Recursive", 1}, {"Define Component", 1}, {"Delete Component", 1},
        {"Get Component Space", 2}, {"Get Component State", 2}, {"Set Component State", 2},
        {"Set Component Space", 2}, {"Set Component Choice", 2}, {"Set Component Visibility", 2},
        {"Apply Changes", 3}, {"Web Media Block", 2},
        {"Get IIS Site List", 1}, {"Get IIS Site Index", 2}, {"Get IIS Property", 6}, {"Create IIS Site", 1},
        {"Create Virtual Folder", 18}, {"Delete IIS Site", 1}, {"Delete Virtual Folder", 2},
        {"Control IIS Site", 2}, {"IIS Anonymous User", 1},
        {"Install Assembly", 3}, {"Generate Native Images", 1}, {"Run .NET Installer Class", 2},
        {"Register Assembly", 1},
    };
    for (const Need& n : needs)
        if (command == n.command) return n.count;
    return 0;
}

// Builds the script in two stages, because a statement can be judged only when its last line has
// been read and a plug-in command may be declared below the statement that uses it. The first
// problem met ends the parse by an exception, so a caller never gets a half-filled script.
tarvex::TLoadedScript ParseListing(const std::string& text, const std::string& sourceName) {
    tarvex::TLoadedScript s;
    // Values for a listing whose [Setup] does not give these two keys; a line there overwrites
    // them.
    s.LanguageDialogLine = "FALSE";
    s.BuildMode = 1;

    // One [Statement] section as read. Params keep the order of their lines, which is their order
    // in the script; for the other keys a repeated line replaces the earlier value.
    struct Statement {
        std::string command, id, disabled, mediaFolder, source;
        std::vector<std::string> params;
        int line = 0;  // of its "[Statement]"
    };
    std::vector<Statement> statements;
    Section section = Section::None;
    // The list that the current Lines or Pairs section fills. It is cleared at every section
    // header, and a section name that finds no list is refused, so it is never null in those two
    // cases of the switch.
    rtl::TStringList* list = nullptr;
    std::set<std::string> seenListSections;
    // Plain block passwords, scrambled into the web-block value list after the listing is read.
    rtl::TStringList passwords;
    // The lines of the file table's lines and of the command headers' pairs.
    std::vector<int> fileLines, headerLines;

    // The listing is UTF-8 text (a byte-order mark at its start is passed over); the script is
    // written in the setup's code page.
    const std::string body = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? text.substr(3) : text;
    const uint32_t codePage = SetupCodePage(body);
    std::istringstream in(body);
    std::string raw;
    Cursor c;
    while (std::getline(in, raw)) {
        ++c.lineNo;
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        // Conversion comes before the test for comments, so a character the code page cannot spell
        // is refused in a comment line as well.
        raw = ToSetupCodePage(raw, codePage, c);
        const std::string t = Trim(raw);
        // A ";" makes a comment only as the first character that is not blank; further along it
        // belongs to the value.
        if (t.empty() || t[0] == ';') continue;
        // This test comes before the split at "=", so a line that begins with "[" and ends with
        // "]" is taken as a header even if it has a "=" inside. Both characters must be there, so
        // the length is at least 2 and the subtraction below cannot wrap.
        if (t.front() == '[' && t.back() == ']') {
            const std::string name = rtl::AnsiLowerCase(t.substr(1, t.size() - 2));
            list = nullptr;
            if (name == "setup") {
                section = Section::Setup;
            } else if (name == "statement") {
                section = Section::Statement;
                statements.push_back({});
                statements.back().line = c.lineNo;
                statements.back().source = sourceName + "*" + std::to_string(c.lineNo - 1);
            } else {
                struct Named { const char* name; rtl::TStringList* list; bool pairs; };
                const Named lists[] = {{"plugincommands", &s.PluginCommands, false},
                                       {"webblockvalues", &s.WebBlockValues, true},
                                       {"webblockpasswords", &passwords, true},
                                       {"featuresizes", &s.FeatureSizes, true},
                                       {"mediafiletable", &s.MediaFileTable, false},
                                       {"commandheaders", &s.CommandHeaders, true},
                                       {"constants", &s.Constants, true},
                                       {"fileheaders", &s.FileHeaders, false}};
                for (const auto& n : lists)
                    if (name == n.name) {
                        list = n.list;
                        section = n.pairs ? Section::Pairs : Section::Lines;
                    }
                if (!list) c.Fail("unknown section [" + name + "]");
                // [Setup] and [Statement] may come again, but a list section may not: a second one
                // would append its entries to those of the first.
                if (!seenListSections.insert(name).second) c.Fail("section [" + name + "] given twice");
            }
            continue;
        }
        // The first "=" splits the line, so a value may hold more of them. The split works on the
        // untrimmed line to keep a value's own blanks: "Param =  a " gives " a ", with one blank
        // dropped in front.
        const size_t eq = raw.find('=');
        if (eq == std::string::npos) c.Fail("expected KEY = VALUE");
        const std::string key = rtl::AnsiLowerCase(Trim(raw.substr(0, eq)));
        std::string value = raw.substr(eq + 1);
        if (!value.empty() && value[0] == ' ') value.erase(0, 1);  // the one blank after "="

        switch (section) {
        case Section::None:
            c.Fail("KEY = VALUE outside a section");
        case Section::Setup: {
            struct Field { const char* key; std::string* text; };
            const Field fields[] = {{"productcode", &s.ProductCode},     {"producttitle", &s.ProductTitle},
                                    {"publisher", &s.Publisher},         {"contact", &s.Contact},
                                    {"helplink", &s.HelpLink},           {"urlupdateinfo", &s.URLUpdateInfo},
                                    {"comments", &s.Comments},           {"version", &s.Version},
                                    {"revisioncode", &s.RevisionCode},   {"languagedialog", &s.LanguageDialogLine},
                                    {"defaultlanguage", &s.DefaultLanguage}};
            bool done = false;
            // The text fields are taken as they stand, blanks included; the numeric keys below are
            // trimmed first, since Number would refuse a trailing blank.
            for (const auto& f : fields)
                if (key == f.key) {
                    *f.text = value;
                    done = true;
                }
            if (done) break;
            if (key == "buildmode") s.BuildMode = static_cast<int32_t>(Number(Trim(value), c));
            else if (key == "filenamecodepage") s.FileNameCodePage = static_cast<int32_t>(Number(Trim(value), c));
            else if (key == "payloadtotal") s.PayloadTotal = Number(Trim(value), c);
            else c.Fail("unknown key \"" + key + "\" in [Setup]");
            break;
        }
        case Section::Statement: {
            // There is always a last statement here, because the section is entered together with
            // a push_back.
            Statement& st = statements.back();
            if (key == "command") st.command = value;
            else if (key == "id") st.id = value;
            else if (key == "disabled") st.disabled = value;
            else if (key == "mediafolder") st.mediaFolder = value;
            else if (key == "source") st.source = value;
            else if (key == "param") st.params.push_back(value);
            else c.Fail("unknown key \"" + key + "\" in [Statement]");
            break;
        }
        case Section::Lines:
            if (key != "line") c.Fail("expected Line = TEXT");
            list->Add(value);
            // Keeps fileLines in step with the list, one line number per entry; CheckFileTable
            // uses the entry's index to name the line.
            if (list == &s.FileHeaders) fileLines.push_back(c.lineNo);
            break;
        case Section::Pairs:
            // The key is cut from the line again because `key` is in lower case, and
            // CheckFileTable compares headers with their letter case.
            list->Add(Trim(raw.substr(0, eq)));
            list->Add(value);
            if (list == &s.CommandHeaders) headerLines.push_back(c.lineNo);
            break;
        }
    }

    const auto fail = [](const Statement& st, const std::string& what) {
        throw ListingError("line " + std::to_string(st.line) + ": " + what);
    };
    // Holds the identifiers in lower case, so two that differ in case alone count as the same. The
    // set is complete before the parameters are compared with it, as a parameter may spell the
    // identifier of a later statement.
    std::set<std::string> ids;
    for (size_t i = 0; i < statements.size(); ++i) {
        Statement& st = statements[i];
        if (st.command.empty()) fail(st, "statement without Command");
        // The engine runs a statement by its command name, letter case included, or as a
        // plug-in command: any other name would be passed over without a word.
        if (!tarvex::IsScriptCommand(st.command) && s.PluginCommands.IndexOf(st.command) < 0)
            fail(st, "unknown command \"" + st.command + "\"");
        if (const int need = RequiredParameterCount(st.command); static_cast<int>(st.params.size()) < need)
            fail(st, st.command + " needs " + std::to_string(need) + " parameters, " +
                         std::to_string(st.params.size()) + " given");
        // The default follows the position, so defaults never clash with one another; a clash
        // needs an identifier in the listing that spells the same text, and the next line catches
        // it.
        if (st.id.empty()) st.id = DefaultIdentifier(static_cast<int32_t>(i));
        if (!ids.insert(rtl::AnsiLowerCase(st.id)).second) fail(st, "identifier " + st.id + " used twice");
        // One entry goes into each of these five lists per statement, even when it is empty, so
        // that one index means the same statement in all of them.
        s.Commands.Add(st.command);
        s.Identifiers.Add(st.id);
        s.DisabledFlags.Add(st.disabled);
        s.MediaFolders.Add(st.mediaFolder);
        s.SourceLocations.Add(st.source);
        // ParamBlocks is flat: an identifier followed by its parameters. A statement {A} with the
        // parameters x and y adds three lines, {A}, x and y, and a block has no other mark of
        // where it starts.
        s.ParamBlocks.Add(st.id);
        for (const auto& p : st.params) s.ParamBlocks.Add(p);
    }
    // Parameters are found by searching for the statement's identifier line: a parameter line
    // spelling an identifier would be taken for that statement's start.
    for (const Statement& st : statements)
        for (const auto& p : st.params)
            if (ids.count(rtl::AnsiLowerCase(p))) fail(st, "parameter " + p + " is a statement identifier");
    std::vector<int> statementLines;
    for (const Statement& st : statements) statementLines.push_back(st.line);
    // Needs s.Commands filled, as the numbers in [CommandHeaders] index it, and statementLines in
    // the same order.
    CheckFileTable(s, headerLines, fileLines, statementLines);
    // The scrambled passwords come after all pairs of [WebBlockValues], whichever of the two
    // sections the listing gives first. The name before each password is added unchanged.
    for (int32_t i = 0; i + 1 < passwords.Count(); i += 2) {
        s.WebBlockValues.Add(passwords[i]);
        s.WebBlockValues.Add(tarvex::ScrambleBlockKey(passwords[i + 1]));
    }
    // The listing is also loaded directly as a script: the flag reads its line as the reader does.
    s.LanguageDialog = s.LanguageDialogLine == "TRUE";
    return s;
}

// Refuses a listing whose product or revision code is missing or malformed, which ParseListing
// lets through. It reads the text as UTF-8, without converting it, and passes over lines it has no
// use for, leaving complaints about their form to ParseListing.
void CheckListingCodes(const std::string& text) {
    // A line of 0 means the key was never given, which is told apart from a key given with an
    // empty value. The last line for a key wins, as it does in ParseListing.
    struct Code {
        const char* key;
        const char* name;
        int line = 0;  // of its last "KEY = VALUE"
        std::string value;
    } codes[] = {{"productcode", "product code", 0, {}}, {"revisioncode", "revision code", 0, {}}};
    int setupLine = 0, lineNo = 0;
    bool inSetup = false;
    // A UTF-8 byte-order mark before the first line is no part of it.
    std::istringstream in(text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? text.substr(3) : text);
    std::string raw;
    while (std::getline(in, raw)) {
        ++lineNo;
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        const std::string t = Trim(raw);
        if (t.empty() || t[0] == ';') continue;
        if (t.front() == '[' && t.back() == ']') {
            inSetup = rtl::AnsiLowerCase(t.substr(1, t.size() - 2)) == "setup";
            // Remembers the first [Setup] header, so that a missing code can be reported at a
            // line; with no [Setup] at all the message goes without one.
            if (inSetup && setupLine == 0) setupLine = lineNo;
            continue;
        }
        const size_t eq = raw.find('=');
        if (!inSetup || eq == std::string::npos) continue;
        const std::string key = rtl::AnsiLowerCase(Trim(raw.substr(0, eq)));
        std::string value = raw.substr(eq + 1);
        if (!value.empty() && value[0] == ' ') value.erase(0, 1);  // the one blank after "=", as read
        for (Code& c : codes)
            if (key == c.key) {
                c.line = lineNo;
                c.value = value;
            }
    }
    // The product code is checked first, and the first problem ends the check, so a listing with
    // two bad codes names one at a time.
    for (const Code& c : codes) {
        if (c.line == 0) {
            const std::string where = setupLine ? "line " + std::to_string(setupLine) + ": " : std::string();
            throw ListingError(where + "[Setup] has no " + (c.key == std::string("productcode") ? "ProductCode" : "RevisionCode") +
                               "; the " + c.name + " is a GUID in braces");
        }
        // An empty result means the code is accepted. A key given without a value gets here too,
        // with an empty text to judge.
        const std::string problem = tarvex::ScriptCodeProblem(c.name, c.value);
        if (!problem.empty())
            throw ListingError("line " + std::to_string(c.line) + ": " + problem +
                               "; the engine names its cache folders after it");
    }
}

}  // namespace tvxbuild
