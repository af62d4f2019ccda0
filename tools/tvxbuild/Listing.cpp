#include "Listing.h"

#include <cstdio>
#include <set>
#include <sstream>

#include "install/ProductState.h"
#include "install/WebMedia.h"
#include "script/CommandTable.h"
#include "rtl/strings.h"

namespace tvxbuild {

namespace {

enum class Section { None, Setup, Statement, Lines, Pairs };

struct Cursor {
    int lineNo = 0;
    [[noreturn]] void Fail(const std::string& what) const {
        throw ListingError("line " + std::to_string(lineNo) + ": " + what);
    }
};

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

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

std::string DefaultIdentifier(int32_t index) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "{00000000-0000-0000-0000-%012d}", index + 1);
    return buf;
}

}  // namespace

tarvex::TLoadedScript ParseListing(const std::string& text, const std::string& sourceName) {
    tarvex::TLoadedScript s;
    s.LanguageDialogLine = "FALSE";
    s.BuildMode = 1;

    struct Statement {
        std::string command, id, disabled, mediaFolder, source;
        std::vector<std::string> params;
        int line = 0;  // of its "[Statement]"
    };
    std::vector<Statement> statements;
    Section section = Section::None;
    rtl::TStringList* list = nullptr;
    std::set<std::string> seenListSections;
    // Plain block passwords, scrambled into the web-block value list after the listing is read.
    rtl::TStringList passwords;

    std::istringstream in(text);
    std::string raw;
    Cursor c;
    while (std::getline(in, raw)) {
        ++c.lineNo;
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        const std::string t = Trim(raw);
        if (t.empty() || t[0] == ';') continue;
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
                if (!seenListSections.insert(name).second) c.Fail("section [" + name + "] given twice");
            }
            continue;
        }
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
            break;
        case Section::Pairs:
            list->Add(Trim(raw.substr(0, eq)));
            list->Add(value);
            break;
        }
    }

    const auto fail = [](const Statement& st, const std::string& what) {
        throw ListingError("line " + std::to_string(st.line) + ": " + what);
    };
    std::set<std::string> ids;
    for (size_t i = 0; i < statements.size(); ++i) {
        Statement& st = statements[i];
        if (st.command.empty()) fail(st, "statement without Command");
        // The engine runs a statement by its command name, letter case included, or as a
        // plug-in command: any other name would be passed over without a word.
        if (!tarvex::IsScriptCommand(st.command) && s.PluginCommands.IndexOf(st.command) < 0)
            fail(st, "unknown command \"" + st.command + "\"");
        if (st.id.empty()) st.id = DefaultIdentifier(static_cast<int32_t>(i));
        if (!ids.insert(rtl::AnsiLowerCase(st.id)).second) fail(st, "identifier " + st.id + " used twice");
        s.Commands.Add(st.command);
        s.Identifiers.Add(st.id);
        s.DisabledFlags.Add(st.disabled);
        s.MediaFolders.Add(st.mediaFolder);
        s.SourceLocations.Add(st.source);
        s.ParamBlocks.Add(st.id);
        for (const auto& p : st.params) s.ParamBlocks.Add(p);
    }
    // Parameters are found by searching for the statement's identifier line: a parameter line
    // spelling an identifier would be taken for that statement's start.
    for (const Statement& st : statements)
        for (const auto& p : st.params)
            if (ids.count(rtl::AnsiLowerCase(p))) fail(st, "parameter " + p + " is a statement identifier");
    for (int32_t i = 0; i + 1 < passwords.Count(); i += 2) {
        s.WebBlockValues.Add(passwords[i]);
        s.WebBlockValues.Add(tarvex::ScrambleBlockKey(passwords[i + 1]));
    }
    // The listing is also loaded directly as a script: the flag reads its line as the reader does.
    s.LanguageDialog = s.LanguageDialogLine == "TRUE";
    return s;
}

void CheckListingCodes(const std::string& text) {
    struct Code {
        const char* key;
        const char* name;
        int line = 0;  // of its last "KEY = VALUE"
        std::string value;
    } codes[] = {{"productcode", "product code", 0, {}}, {"revisioncode", "revision code", 0, {}}};
    int setupLine = 0, lineNo = 0;
    bool inSetup = false;
    std::istringstream in(text);
    std::string raw;
    while (std::getline(in, raw)) {
        ++lineNo;
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        const std::string t = Trim(raw);
        if (t.empty() || t[0] == ';') continue;
        if (t.front() == '[' && t.back() == ']') {
            inSetup = rtl::AnsiLowerCase(t.substr(1, t.size() - 2)) == "setup";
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
    for (const Code& c : codes) {
        if (c.line == 0) {
            const std::string where = setupLine ? "line " + std::to_string(setupLine) + ": " : std::string();
            throw ListingError(where + "[Setup] has no " + (c.key == std::string("productcode") ? "ProductCode" : "RevisionCode") +
                               "; the " + c.name + " is a GUID in braces");
        }
        const std::string problem = tarvex::ScriptCodeProblem(c.name, c.value);
        if (!problem.empty())
            throw ListingError("line " + std::to_string(c.line) + ": " + problem +
                               "; the engine names its cache folders after it");
    }
}

}  // namespace tvxbuild
