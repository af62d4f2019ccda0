/*
 * Turns the compiled script text into a TLoadedScript and back, and answers lookups on the loaded
 * one. The text has no field names: ReadCompiledScript and WriteCompiledScript must handle the
 * same fields in the same order, with lists closed by a line "$". LoadCompiledScriptFile fills the
 * process-wide script and registers its parameter lines, which GetStatementParam then searches.
 * The variable helpers at the end take names out of $NAME$ texts and ask the variable store.
 */
#include "script/CompiledScript.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>

#include "rtl/streams.h"
#include "script/VariableManager.h"

namespace tarvex {

TLoadedScript& LoadedScript() {
    static TLoadedScript script;
    return script;
}

TStatementParamLists& StatementParamLists() {
    static TStatementParamLists lists;
    return lists;
}

namespace {

const char* kReadPastEnd = "Read beyond end of file";
const char* kBadNumber = "Invalid numeric input";

// Text-file reading over a byte buffer: a line's text ends at its first CR or LF, and the line
// is left after the next LF.
class TextReader {
public:
    explicit TextReader(std::string_view text) : t_(text) {}

    // The text "ab", CR, "cd", LF gives "ab" and drops "cd". A last line without LF is still
    // returned; only a read with nothing left throws.
    std::string Line() {
        if (p_ >= t_.size()) throw rtl::EInOutError(kReadPastEnd);
        size_t start = p_;
        while (p_ < t_.size() && t_[p_] != '\r' && t_[p_] != '\n') ++p_;
        std::string line(t_.substr(start, p_ - start));
        SkipLineEnd();
        return line;
    }

    // The closing "$" is required: without it Line runs into the end of the text and throws. An
    // empty list is the "$" alone.
    void List(rtl::TStringList& list) {
        list.Clear();
        for (;;) {
            std::string line = Line();
            if (line == "$") return;
            list.Add(line);
        }
    }

    // Skips blanks and empty lines before the number and drops the rest of its line, so "12 abc"
    // gives 12.
    int64_t Number(int64_t lo, int64_t hi) {
        while (p_ < t_.size() && static_cast<unsigned char>(t_[p_]) <= 0x20) ++p_;
        if (p_ >= t_.size()) throw rtl::EInOutError(kReadPastEnd);
        size_t start = p_;
        while (p_ < t_.size() && static_cast<unsigned char>(t_[p_]) > 0x20) ++p_;
        std::string_view tok = t_.substr(start, p_ - start);
        SkipLineEnd();
        bool neg = false;
        if (!tok.empty() && (tok[0] == '-' || tok[0] == '+')) {
            neg = tok[0] == '-';
            tok.remove_prefix(1);
        }
        if (tok.empty()) throw rtl::EInOutError(kBadNumber);
        // Accumulate as a negative number so the lowest value fits.
        int64_t v = 0;
        for (char c : tok) {
            if (c < '0' || c > '9') throw rtl::EInOutError(kBadNumber);
            int d = c - '0';
            // Tests for overflow before it happens. With v = -922337203685477580, digit 8 passes
            // and gives the lowest 64-bit value; for digit 9 the limit is -922337203685477579, so
            // it is refused.
            if (v < (std::numeric_limits<int64_t>::min() + d) / 10) throw rtl::EInOutError(kBadNumber);
            v = v * 10 - d;
        }
        if (!neg) {
            if (v == std::numeric_limits<int64_t>::min()) throw rtl::EInOutError(kBadNumber);
            v = -v;
        }
        if (v < lo || v > hi) throw rtl::EInOutError(kBadNumber);
        return v;
    }

private:
    void SkipLineEnd() {
        while (p_ < t_.size() && t_[p_] != '\n') ++p_;
        if (p_ < t_.size()) ++p_;
    }

    std::string_view t_;
    size_t p_ = 0;
};

// Undoes the escape of PutList: a bare "$" would close the list, so a parameter that is just "$"
// travels as "$DOLLAR$". Only whole lines are replaced, in any letter case.
void ReplaceEscapes(rtl::TStringList& list) {
    for (const char* escape : {"$WILD_DOLLAR$", "$DOLLAR$"})
        for (int32_t i = 0; i < list.Count(); ++i)
            if (rtl::SameText(list[i], escape)) list.Put(i, "$");
}

}  // namespace

void ReadCompiledScript(std::string_view text, TLoadedScript& s) {
    TextReader r(text);
    r.List(s.Commands);
    r.List(s.Identifiers);
    r.List(s.ParamBlocks);
    r.List(s.DisabledFlags);
    ReplaceEscapes(s.ParamBlocks);
    s.ProductCode = r.Line();
    s.ProductTitle = r.Line();
    // Not a line of its own in the text; the writer leaves it out too.
    s.ProductTitleMtx = s.ProductTitle;
    r.List(s.PluginCommands);
    s.Publisher = r.Line();
    s.Contact = r.Line();
    s.HelpLink = r.Line();
    s.URLUpdateInfo = r.Line();
    s.Comments = r.Line();
    s.Version = r.Line();
    r.List(s.WebBlockValues);
    r.List(s.MediaFolders);
    s.BuildMode = static_cast<int32_t>(r.Number(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    r.List(s.FeatureSizes);
    s.RevisionCode = r.Line();
    r.List(s.MediaFileTable);
    s.LanguageDialogLine = r.Line();
    // Needs the exact text "TRUE"; the raw line is kept as well, so that the writer puts back what
    // was read.
    s.LanguageDialog = s.LanguageDialogLine == "TRUE";
    s.DefaultLanguage = r.Line();
    r.List(s.CommandHeaders);
    r.List(s.Constants);
    // Read as a 64-bit number, held as a 32-bit one.
    s.FileNameCodePage = static_cast<int32_t>(
        static_cast<uint32_t>(r.Number(std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max())));
    r.List(s.SourceLocations);
    s.PayloadTotal = r.Number(std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
    r.List(s.FileHeaders);
}

void LoadCompiledScriptFile(const std::string& path) {
    std::string text;
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) throw rtl::EInOutError("Cannot open file \"" + path + "\"");
        text = rtl::ReadRest(in);
    }
    TLoadedScript& s = LoadedScript();
    // Unregistered first: if the read below throws, no list is registered and the file stays on
    // disk.
    StatementParamLists().clear();
    s.Clear();
    ReadCompiledScript(text, s);
    StatementParamLists().push_back(&s.ParamBlocks);
    std::remove(path.c_str());
}

namespace {

void CheckLine(const std::string& line) {
    if (line.find_first_of("\r\n") != std::string::npos)
        throw rtl::EConvertError("A line of the compiled script cannot hold a line break: " + line);
}

void PutLine(std::string& out, const std::string& line) {
    CheckLine(line);
    out += line;
    out += "\r\n";
}

void PutList(std::string& out, const rtl::TStringList& list, bool escapeDollar, bool perStatement) {
    for (const auto& line : list.Items()) {
        // The reader turns these lines into "$": written as they are, they would not come back.
        if (escapeDollar && (rtl::SameText(line, "$DOLLAR$") || rtl::SameText(line, "$WILD_DOLLAR$")))
            throw rtl::EConvertError("A parameter line cannot be \"" + line + "\"");
        if (line == "$") {
            // The reader unescapes ParamBlocks alone, so in another list a "$" line cannot be
            // carried and is refused.
            if (perStatement) throw rtl::EConvertError("A per-statement line cannot be \"$\"");
            PutLine(out, escapeDollar ? "$DOLLAR$" : "$");
            continue;
        }
        PutLine(out, line);
    }
    out += "$\r\n";
}

}  // namespace

std::string WriteCompiledScript(const TLoadedScript& s) {
    std::string out;
    PutList(out, s.Commands, false, true);
    PutList(out, s.Identifiers, false, true);
    PutList(out, s.ParamBlocks, true, false);
    PutList(out, s.DisabledFlags, false, true);
    PutLine(out, s.ProductCode);
    PutLine(out, s.ProductTitle);
    PutList(out, s.PluginCommands, false, true);
    for (const auto* t : {&s.Publisher, &s.Contact, &s.HelpLink, &s.URLUpdateInfo, &s.Comments}) PutLine(out, *t);
    PutLine(out, s.Version);
    PutList(out, s.WebBlockValues, false, true);
    PutList(out, s.MediaFolders, false, true);
    PutLine(out, std::to_string(s.BuildMode));
    PutList(out, s.FeatureSizes, false, true);
    PutLine(out, s.RevisionCode);
    PutList(out, s.MediaFileTable, false, true);
    PutLine(out, s.LanguageDialogLine);
    PutLine(out, s.DefaultLanguage);
    PutList(out, s.CommandHeaders, false, true);
    PutList(out, s.Constants, false, true);
    // Comes back as the same 32 bits: 4294967295 in a text is held as -1, written as "-1" and read
    // as -1 again.
    PutLine(out, std::to_string(s.FileNameCodePage));
    PutList(out, s.SourceLocations, false, true);
    PutLine(out, std::to_string(s.PayloadTotal));
    PutList(out, s.FileHeaders, false, true);
    return out;
}

// Returns line n after the identifier's line: 1 is the first parameter. The first list that has
// the identifier decides; later ones are not tried even when the parameter is missing. The empty
// text stands for a missing parameter and for an empty one.
std::string GetStatementParam(const TStatementParamLists& lists, std::string_view identifier, int32_t n) {
    for (const rtl::TStringList* list : lists) {
        if (!list) continue;
        int32_t i = list->IndexOf(identifier);
        if (i < 0) continue;
        int64_t k = static_cast<int64_t>(i) + n;
        if (k < 0 || k >= list->Count()) return {};
        // The block ends where the next statement's identifier line starts: a parameter the
        // statement does not have is missing, not the next statement's line.
        const rtl::THashedStringList& identifiers = LoadedScript().Identifiers;
        for (int64_t j = i + 1; j <= k; ++j)
            if (identifiers.IndexOf((*list)[static_cast<int32_t>(j)]) >= 0) return {};
        return (*list)[static_cast<int32_t>(k)];
    }
    return {};
}

// "$ABC$" gives "ABC"; "ABC", "$" and "$A$B$" give the empty text, and so does "$$", whose name is
// empty.
std::string StripVarDelimiters(std::string_view text) {
    if (text.empty() || text[0] != '$') return {};
    std::string_view rest = text.substr(1);
    size_t d = rest.find('$');
    if (d == std::string_view::npos || d != rest.size() - 1) return {};
    return std::string(rest.substr(0, d));
}

bool IsVarDefined(std::string_view name) { return VariableStore().Exists(name); }

// When lenient, text that is not a reference counts as defined; otherwise such text is looked up
// as a bare name.
bool IsVariableReferenceDefined(std::string_view text, bool lenient) {
    std::string name = StripVarDelimiters(text);
    if (lenient) return name.empty() || IsVarDefined(name);
    // Tested apart from name, as an empty name has two causes: "$$" is a reference with an empty
    // name, while plain text is no reference and is looked up whole.
    const bool referenceForm = text.size() >= 2 && text.front() == '$' && text.find('$', 1) == text.size() - 1;
    return IsVarDefined(referenceForm ? std::string_view(name) : text);
}

}  // namespace tarvex
