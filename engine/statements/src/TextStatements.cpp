/*
 * Carries out the script statements that work on text: variables, path and case conversion, string
 * replacement and splitting, line-wise text files, integer arithmetic and expressions.
 * TextStatementRows pairs statement names with handlers; a handler gets an identifier, fetches
 * numbered parameters through TParams and works on their expanded text. Where expansion may take
 * in outside data, TDataWatch detects it and StoreFor picks the storing function. The open text
 * file and the random generator are kept between statements, so their results depend on the order
 * in which statements run.
 */
#include "statements/TextStatements.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "machine/paths.h"
#include "rtl/exceptions.h"
#include "script/CommandTable.h"
#include "script/CompiledScript.h"
#include "script/EngineWorkers.h"
#include "script/ExpressionEvaluator.h"
#include "script/ScriptDispatcher.h"
#include "script/ScriptLocalization.h"
#include "script/ScriptValues.h"
#include "script/ThreadProgress.h"
#include "script/VariableManager.h"
#include "statements/RedirectionOff.h"
#include "system/SystemInfo.h"
#include "system/uRegEx.h"
#include "win32/files.h"

namespace tarvex {

// Changed by Set Variable when the script assigns QELT_TIMEOUT; a value that is not an integer
// puts it back to 10.
std::atomic<int32_t> ReceiveTimeoutSeconds{10};

namespace {

// Separates the variable name from the persist flag in the first parameter of Set Variable:
// "NAME$QELT$QELT$TRUE" means variable NAME, persisted.
constexpr const char* kPersistMarker = "$QELT$QELT$";
// Looked for only at the very start of the normalized path; it is cut off before the file is
// opened.
constexpr const char* kReadAllPrefix = "#READALL\\";

// The running script's own lists come first; the global lists serve only when no run is current.
const TStatementParamLists& ActiveParamLists() {
    const TScriptRun* run = CurrentScriptRun();
    return run ? run->ParamLists() : StatementParamLists();
}

// Parameter n of a statement.
class TParams {
public:
    // Both arguments are kept as references, so they must outlive this object. A handler meets
    // this by passing its own identifier argument and keeping the object local.
    TParams(const TStatementParamLists& lists, const std::string& identifier) : lists_(lists), id_(identifier) {}
    std::string operator()(int32_t n) const { return GetStatementParam(lists_, id_, n); }
    const std::string& Identifier() const { return id_; }

private:
    const TStatementParamLists& lists_;
    const std::string& id_;
};

std::string Origin(const char* command) { return std::string(command) + " Action"; }

// "Created first": an undefined result variable is defined empty under its upper-cased name.
void CreateFirst(const std::string& name, const std::string& origin) {
    // A variable that is already defined keeps its value here, so a statement can still read the
    // old one before it stores its result.
    if (!IsVarDefined(name)) DefineVar(rtl::AnsiUpperCase(name), "", origin);
}

// A translatable text: translated when a language is in force, then expanded.
std::string TranslatedParam(const std::string& text, std::string_view key) {
    if (LanguageInForce()) return ExpandVars(LocalizeScriptText(text, key, 1));
    return ExpandVars(text);
}

// ---- text files ----

struct TScriptTextFile {
    std::string path;      // as the script named it; empty when no file is open
    std::string content;   // the file's text up to a Ctrl-Z
    // Byte offset in content at which the next line starts.
    size_t position = 0;
    // Holds at once for an empty file, which therefore yields no line at all.
    bool AtEnd() const { return position >= content.size(); }
};
// One file is open at a time for the whole process. Its text is loaded once, so changes on disk
// are not seen until the file is closed and opened again.
TScriptTextFile gTextFile;

// Binary mode keeps the line ends as they are for NextLine to judge. An empty file counts as read,
// since only the input stream's state is tested; on failure content is left untouched.
bool ReadHostFile(const std::filesystem::path& host, std::string& content) {
    std::ifstream in(host, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) return false;
    content = buffer.str();
    return true;
}

// The next line from `position`: a line ends at CR LF, a lone CR or a lone LF.
std::string NextLine(const std::string& text, size_t& position) {
    // The position must not exceed the text's size, or substr throws. From 0 in "a\r\nb" this
    // returns "a" and moves the position to 3, the start of "b".
    size_t end = text.find_first_of("\r\n", position);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(position, end - position);
    position = end;
    if (position < text.size()) {
        // CR LF is taken as one break; stepping over the CR alone would make the LF yield an extra
        // empty line.
        if (text[position] == '\r' && position + 1 < text.size() && text[position + 1] == '\n')
            position += 2;
        else
            position += 1;
    }
    return line;
}

// A break at the very end adds no empty line: "a\r\n" gives one line, while "a\n\nb" gives three,
// the middle one empty. Empty text gives none.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t position = 0;
    while (position < text.size()) lines.push_back(NextLine(text, position));
    return lines;
}

// Compares the spelling only, without regard to case; neither path is resolved.
bool SamePathForFile(const std::string& a, const std::string& b) {
    return rtl::AnsiLowerCase(a) == rtl::AnsiLowerCase(b);
}

// Strips control characters as well as spaces. The casts matter where char is signed: bytes from
// 0x80 up would be negative there and count as blanks.
std::string Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
    return std::string(s.substr(b, e - b));
}

// ---- "Mathematics" ----

struct TRandomState {
    // Mathematics code 13 sets multiplier and increment, 14 sets the state and 15 draws the next
    // number.
    int32_t multiplier = 0, increment = 0, state = 0;
};
TRandomState gRandom;

// Keeps the low 32 bits by going through unsigned types: 4294967297 becomes 1.
int32_t Low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// Sums, differences and products are formed unsigned and brought back here, so they wrap around
// where signed overflow would be undefined: the largest value plus 1 gives the smallest.
int64_t Wrap(uint64_t v) { return static_cast<int64_t>(v); }

// Returns false for an unknown code, an operand that is not a number or an undefined operation;
// MathematicsResult turns that into an empty result.
bool Compute(const std::string& first, const std::string& second, const std::string& codeText, std::string& out) {
    int64_t code = 0;
    if (!TryStrToInt64(codeText, code)) return false;
    if (code < 0 || code > 15) return false;
    int64_t a = 0, b = 0;
    // Code 11 works on the characters of the first operand, so it is the one code that does not
    // need a number there.
    if (code != 11 && !TryStrToInt64(first, a)) return false;
    // Codes 10, 11, 12, 14 and 15 ignore the second operand, which may then hold anything.
    if ((code <= 9 || code == 13) && !TryStrToInt64(second, b)) return false;
    const uint64_t ua = static_cast<uint64_t>(a), ub = static_cast<uint64_t>(b);
    int64_t r = 0;
    switch (code) {
        case 0: r = Wrap(ua + ub); break;
        case 1: r = Wrap(ua - ub); break;
        case 2: r = Wrap(ua * ub); break;
        case 3:
            if (b == 0) return false;
            // The smallest value divided by -1 does not fit in 64 bits and would be undefined, so
            // it wraps to itself.
            r = (a == INT64_MIN && b == -1) ? INT64_MIN : a / b;
            break;
        case 4:
            if (b == 0) return false;
            // The remainder by -1 is 0 for every number; answering directly avoids the same
            // overflow as in the division.
            r = (b == -1) ? 0 : a % b;
            break;
        case 5: r = a & b; break;
        case 6: r = a | b; break;
        case 7: r = a ^ b; break;
        // Shift counts outside 0 to 63 are undefined in C++, so here and in code 9 they give 0.
        case 8: r = (b >= 0 && b <= 63) ? Wrap(ua << b) : 0; break;
        // Shifts the unsigned value, so zeros enter from the left: -1 shifted by 1 gives
        // 9223372036854775807.
        case 9: r = (b >= 0 && b <= 63) ? Wrap(ua >> b) : 0; break;
        case 10: r = ~a; break;
        case 11: {
            if (first.empty()) return false;
            // Only the first byte counts, read as unsigned: "AB" gives 65.
            r = static_cast<unsigned char>(first[0]);
            break;
        }
        // The result is the byte itself and not its number, hence the return ahead of to_string.
        // Only the low 8 bits count: 321 gives "A", as 65 does.
        case 12: out.assign(1, static_cast<char>(ua & 0xFF)); return true;
        case 13:
            gRandom.multiplier = Low32(a);
            gRandom.increment = Low32(b);
            // The result is the full 64-bit sum, although the generator keeps only the low 32 bits
            // of each operand.
            r = Wrap(ua + ub);
            break;
        case 14:
            gRandom.state = Low32(a);
            r = gRandom.state;
            break;
        case 15: {
            // Unsigned arithmetic makes the step wrap at 32 bits. With multiplier 1000, increment
            // 1 and state 1000 the product is 1000001, the new state is 16991, and an operand of
            // 100 gives the result 1.
            const uint32_t product = static_cast<uint32_t>(gRandom.multiplier) * static_cast<uint32_t>(gRandom.state) +
                                     static_cast<uint32_t>(gRandom.increment);
            const int32_t v = static_cast<int32_t>(product);
            // The result below is taken from the unreduced v, not from this state. Both remainders
            // carry the sign of v, so either may be negative.
            gRandom.state = v % 32767;
            // The state has already moved on here, so a draw with operand 0 gives no result but
            // still changes the following draws.
            if (a == 0) return false;
            r = (a == -1) ? 0 : static_cast<int64_t>(v) % a;
            break;
        }
    }
    out = std::to_string(r);
    return true;
}

// Whether the expansions of a statement took in a data value (read from outside): their result
// is then data too, or what looks like a reference in it would be taken as one when it is
// expanded next.
class TDataWatch {
public:
    bool TookData() const { return DataSubstitutions() != before_; }

private:
    // The counter is noted on construction, so the object has to be declared before the expansions
    // it is to watch, and asked after them.
    uint64_t before_ = DataSubstitutions();
};

// How a statement stores its result: as data, or as script text by `plain`.
using TStore = void (*)(const std::string&, const std::string&, std::string_view);
// Data always goes through SetDataVar; the second argument matters only for results that are not
// data.
TStore StoreFor(bool data, TStore plain = SetVar) { return data ? SetDataVar : plain; }

}  // namespace

// ---- shared state ----

void CloseScriptTextFile() { gTextFile = TScriptTextFile(); }
const std::string& ScriptTextFilePath() { return gTextFile.path; }

// Set Variable adds names here, each spelling checked with IndexOf first so that it is not listed
// twice.
rtl::TStringList& PersistedVariableList() {
    static rtl::TStringList list;
    return list;
}

// The members may be left unset; Set Variable tests each one before calling it.
TTextStatementServices& TextStatementServices() {
    static TTextStatementServices services;
    return services;
}

// ---- pure parts ----

TParseResult ParseStringParts(const std::string& source, const std::string& separator, int32_t mode, bool trim,
                              bool ignoreCase) {
    // The lowered copies serve the search alone and the parts are cut from source, so that case
    // survives. This relies on lowering keeping every byte at its position.
    const std::string src = ignoreCase ? rtl::AnsiLowerCase(source) : source;
    const std::string sep = ignoreCase ? rtl::AnsiLowerCase(separator) : separator;
    const int64_t length = static_cast<int64_t>(src.size());
    // The cut is described by p, a position counted from 1. The first part holds the p - c
    // characters from the start, the second begins at p + s, and p equal to 0 leaves both empty.
    int64_t p = 0, s = 1, c = 1;
    bool wholeToSecond = false;
    switch (mode) {
        // Cuts at the first separator: "a=b=c" with "=" gives p = 2, hence "a" and "b=c". Without
        // a match p lies past the end, so the whole text becomes the first part.
        case 0: {
            s = static_cast<int64_t>(sep.size());
            const size_t at = sep.empty() ? std::string::npos : src.find(sep);
            p = at == std::string::npos ? length + 1 : static_cast<int64_t>(at) + 1;
            break;
        }
        // Cuts at the last separator: "a=b=c" with "=" gives p = 4, hence "a=b" and "c". Without a
        // match the whole text becomes the second part, the opposite of mode 0.
        case 1: {
            s = static_cast<int64_t>(sep.size());
            const size_t at = sep.empty() ? std::string::npos : src.rfind(sep);
            if (at == std::string::npos) {
                p = 1;
                s = 0;
            } else {
                p = static_cast<int64_t>(at) + 1;
            }
            break;
        }
        // The separator is a count from the left: "abcdef" with 2 gives "ab" and "cdef". A count
        // of 0 needs values of its own, because p = 0 stands for no result; it puts everything in
        // the second part.
        case 2: {
            c = 0;
            int32_t n = 0;
            if (!TryStrToInt32(sep, n)) {
                p = 0;
            } else if (n == 0) {
                p = 1;
                c = 1;
                s = -1;
            } else {
                p = n;
            }
            break;
        }
        // The separator is a count from the right: "abcdef" with 2 gives p = 4, hence "abcd" and
        // "ef". A count equal to the length would give p = 0, so a flag marks that case.
        case 3: {
            c = 0;
            int32_t n = 0;
            if (!TryStrToInt32(sep, n)) {
                p = 0;
            } else {
                p = length - n;
                wholeToSecond = (p == 0);
            }
            break;
        }
        default: p = 0; break;
    }
    TParseResult result;
    if (wholeToSecond) {
        result.Second = source;
    } else if (p != 0) {
        // Characters counted from 1; a start below 1 counts as 1, a negative length as 0.
        auto copy = [&](int64_t start, int64_t count) -> std::string {
            if (start < 1) start = 1;
            if (count <= 0 || start > static_cast<int64_t>(source.size())) return {};
            return source.substr(static_cast<size_t>(start - 1), static_cast<size_t>(count));
        };
        result.First = copy(1, p - c);
        // The huge count means "to the end"; substr cuts it to what is there.
        result.Second = copy(p + s, INT64_MAX / 2);
    }
    if (trim) {
        result.First = Trim(result.First);
        result.Second = Trim(result.Second);
    }
    return result;
}

// Every failure, exceptions included, comes out as an empty string, so the caller has no error to
// handle.
std::string MathematicsResult(const std::string& first, const std::string& second, const std::string& code) {
    std::string out;
    try {
        if (!Compute(first, second, code, out)) out.clear();
    } catch (const std::exception&) {
        out.clear();
    }
    return out;
}

void ResetRandomGenerator() { gRandom = TRandomState(); }

std::string ReplaceInText(const std::string& source, const std::string& find, const std::string& replacement,
                          bool ignoreCase, bool replaceAll) {
    // An empty search text would match at every position without moving on, so it has to be ruled
    // out before the loop.
    if (source.empty() || find.empty() || source.size() < find.size()) return source;
    const std::string hay = ignoreCase ? rtl::AnsiUpperCase(source) : source;
    const std::string needle = ignoreCase ? rtl::AnsiUpperCase(find) : find;
    std::string out;
    size_t start = 0;
    for (;;) {
        const size_t at = hay.find(needle, start);
        if (at == std::string::npos) break;
        out.append(source, start, at - start);
        out.append(replacement);
        // The search resumes behind the match and never looks into the replacement: "aaa" with "a"
        // replaced by "aa" ends as "aaaaaa".
        start = at + needle.size();
        if (!replaceAll) break;
    }
    out.append(source, start, std::string::npos);
    return out;
}

// ---- handlers ----

void SetVariableStatement(const std::string& identifier) {
    const TParams param(ActiveParamLists(), identifier);
    const std::string origin = Origin("Set Variable");
    const TDataWatch watch;
    const std::string translated = TranslatedParam(param(2), param.Identifier());
    // Asked right after the translation, so that only what the value itself took in decides how it
    // is stored.
    const bool holdsData = watch.TookData();
    std::string value = translated;

    std::string spec = param(1);
    bool persist = false;
    if (size_t at = spec.find(kPersistMarker); at != std::string::npos) {
        // Only the exact text "TRUE" after the marker persists the variable; the marker and what
        // follows are removed either way.
        persist = spec.substr(at + std::string_view(kPersistMarker).size()) == "TRUE";
        spec.erase(at);
    }
    std::string name = StripVarDelimiters(spec);
    if (name.empty()) name = spec;
    CreateFirst(name, origin);

    TTextStatementServices& services = TextStatementServices();
    // Compares with the stored value, so this has to run before the new one is stored. "FALSE" is
    // stored without a flush, and a value for which NativeLogsExist is unset or returns false is
    // stored as empty.
    if (rtl::SameText(name, "NATIVE_LOGGING") && GetVar(name) != value) {
        if (value.empty()) {
            if (services.FlushNativeLogs) services.FlushNativeLogs();
        } else if (!rtl::SameText(value, "FALSE")) {
            if (services.NativeLogsExist && services.NativeLogsExist(value)) {
                if (services.FlushNativeLogs) services.FlushNativeLogs();
            } else {
                value.clear();
            }
        }
    }

    StoreFor(holdsData)(name, value, origin);

    // Names are collected after the store, so one whose store raised an error is not added.
    if (persist && PersistedVariableList().IndexOf(name) < 0) PersistedVariableList().Add(name);
    if (rtl::SameText(name, "ABORT")) SetVar("QELT_IsCancelled", value, "Set Variable Tricke");
    if (rtl::SameText(name, "QELT_TIMEOUT")) {
        int32_t seconds = 0;
        // Zero and negative numbers are taken as they are; only text that is not an integer falls
        // back to 10.
        ReceiveTimeoutSeconds = TryStrToInt32(value, seconds) ? seconds : 10;
    }
    if (rtl::SameText(name, "PROGRESS") || rtl::SameText(name, "PROGRESSTEXT")) {
        // Declared in this block so that it lasts through the dialog update and is gone right
        // after it.
        TWorkerRunningRaised raised;
        UpdateProgressDialog(GetVar("PROGRESSTEXT"), false, ScriptProgressPosition(), 100, 0);
    }
}

void LocalizationVariableStatement(const std::string& identifier) {
    const TParams param(ActiveParamLists(), identifier);
    const std::string origin = Origin("Localization Variable");
    const std::string spec = param(1);
    std::string name = StripVarDelimiters(spec);
    if (name.empty()) name = spec;
    // Done before the text is expanded, so a reference to the variable itself meets a defined one.
    CreateFirst(name, origin);
    const TDataWatch watch;
    const std::string value = TranslatedParam(param(2), LocalizationVariableKey(name));
    StoreFor(watch.TookData())(name, value, origin);
}

void ConvertPathStatement(const std::string& identifier) {
    const TParams param(ActiveParamLists(), identifier);
    TRedirectionOff redirection;
    const std::string name = param(1);
    const std::string path = VariableAsPath(name);
    // Only the conversion to a long path trims the text first; the short path is queried with the
    // text as it stands.
    const std::string result =
        IsTrueText(param(2)) ? sys::QueryShortPathName(path) : sys::ExpandLongPathName(Trim(path));
    // A data variable changed in place stays data.
    StoreFor(IsDataVariable(name))(name, result, Origin("Convert Path"));
}

void ConvertCaseStatement(const std::string& identifier) {
    const TParams param(ActiveParamLists(), identifier);
    const std::string name = param(1);
    const std::string text = VariableAsPath(name);
    const std::string result = IsTrueText(param(2)) ? rtl::AnsiUpperCase(text) : rtl::AnsiLowerCase(text);
    StoreFor(IsDataVariable(name))(name, result, Origin("Convert Case"));
}

void ReplaceStringStatement(const std::string& identifier) {
    const TParams param(ActiveParamLists(), identifier);
    const std::string spec = param(1);
    std::string name = StripVarDelimiters(spec);
    if (name.empty()) name = spec;
    // Has to precede both expansions, or a data value in the search or replacement text would go
    // unnoticed.
    const TDataWatch watch;
    const std::string replacement = CRLFToNewlineToken(ExpandVars(param(3)));
    // All three texts get the same line break form; otherwise a break in the search text could
    // miss one in the source.
    const std::string find = CRLFToNewlineToken(ExpandVars(param(2)));
    // Text that took in a data value is stored as data, so the variable's own text is then
    // taken expanded, as it would have been when used.
    const bool tookData = watch.TookData();
    const std::string source =
        CRLFToNewlineToken(tookData && !IsDataVariable(name) ? ExpandVars(GetVar(name)) : GetVar(name));
    const std::string result =
        ReplaceInText(source, find, replacement, IsTrueText(param(4)), IsTrueText(param(5)));
    StoreFor(tookData || IsDataVariable(name), DefineVar)(rtl::AnsiUpperCase(name), result, Origin("Replace String"));
}

void ParseStringStatement(const std::string& identifier) {
    const TParams param(ActiveParamLists(), identifier);
    const std::string origin = Origin("Parse String");
    const std::string firstName = param(3);
    const std::string secondName = param(4);
    // Either name may be empty, in which case that part is dropped.
    if (!firstName.empty()) CreateFirst(firstName, origin);
    if (!secondName.empty()) CreateFirst(secondName, origin);
    const int32_t mode = ScriptStrToInt(param(5));
    const TDataWatch watch;
    const TParseResult parts =
        ParseStringParts(NormalizePath(param(1)), NormalizePath(param(2)), mode,
                         IsTrueText(param(6)), IsTrueText(param(7)));
    // Parts of text that took in a data value are data too.
    const TStore store = StoreFor(watch.TookData(), DefineVar);
    if (!firstName.empty()) store(rtl::AnsiUpperCase(firstName), parts.First, origin);
    // Stored last, so this part wins when both parameters name the same variable.
    if (!secondName.empty()) store(rtl::AnsiUpperCase(secondName), parts.Second, origin);
}

void ReadFromTextFileStatement(const std::string& identifier) {
    const TParams param(ActiveParamLists(), identifier);
    TRedirectionOff redirection;
    const std::string origin = Origin("Read from Text File");
    const std::string textName = param(2);
    const std::string flagName = param(3);
    CreateFirst(textName, origin);
    if (!flagName.empty()) CreateFirst(flagName, origin);

    std::string path = NormalizePath(param(1));
    const bool readAll = path.rfind(kReadAllPrefix, 0) == 0;
    if (readAll) path.erase(0, std::string_view(kReadAllPrefix).size());

    // The same path continues where the last read stopped. The test for an empty path is needed
    // because an empty parameter would otherwise match the state in which no file is open.
    if (!SamePathForFile(path, gTextFile.path) || gTextFile.path.empty()) {
        CloseScriptTextFile();
        std::string content;
        // Read as the file functions read: a file in the setup's own host folder too.
        DWORD error = 0;
        const std::string host = win32::HostPathForReading(path.c_str(), &error);
        if (host.empty() || !ReadHostFile(host, content)) {
            // A file that cannot be read looks like one at its end: the flag is TRUE and the text
            // variable keeps its value.
            if (!flagName.empty()) SetVar(flagName, "TRUE", origin);
            return;
        }
        if (size_t eof = content.find('\x1A'); eof != std::string::npos) content.erase(eof);
        gTextFile.path = path;
        gTextFile.content = std::move(content);
    }

    if (!gTextFile.AtEnd()) {
        std::string text;
        if (readAll) {
            bool firstLine = true;
            while (!gTextFile.AtEnd()) {
                // The token goes between lines and not behind the last one.
                if (!firstLine) text += kNewlineToken;
                text += NextLine(gTextFile.content, gTextFile.position);
                firstLine = false;
            }
        } else {
            text = NextLine(gTextFile.content, gTextFile.position);
        }
        SetDataVar(textName, text, origin);
    }
    std::string flag = "FALSE";
    // The read that takes the last line already reports TRUE and closes the file. For two lines
    // the flag is FALSE, then TRUE, and a third read starts again at the first line.
    if (gTextFile.AtEnd()) {
        flag = "TRUE";
        CloseScriptTextFile();
    }
    if (!flagName.empty()) SetVar(flagName, flag, origin);
}

void WriteToTextFileStatement(const std::string& identifier) {
    const TParams param(ActiveParamLists(), identifier);
    TRedirectionOff redirection;
    const std::string path = NormalizePath(param(1));
    // Drops the loaded copy, so a later read sees the file as written here, from its first line.
    if (!gTextFile.path.empty() && SamePathForFile(path, gTextFile.path)) CloseScriptTextFile();

    const machine::HostPath host = machine::ResolveAnsi(path);
    if (!host) return;
    const machine::FileUpdateLock update(host.host.native());  // another run's lines are read, not lost
    if (update.GaveUp()) return;  // another process holds the folder and the run was cancelled
    const DWORD attributes = GetFileAttributesA(path.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return;

    // A file that is there but cannot be read is left alone rather than replaced by one line.
    std::vector<std::string> lines;
    if (exists) {
        std::string content;
        if (!ReadHostFile(host.host, content)) return;
        lines = SplitLines(content);
    }
    // The line to add, as lines of its own where it holds line breaks; one ending in a break
    // is followed by an empty line, as the break and the line's own CR LF both go out.
    const std::string addedText = ExpandVars(param(2));
    std::vector<std::string> newLines = SplitLines(addedText);
    // Empty text splits into no lines, so this is also what makes it add one blank line; testing
    // it first keeps back() off an empty string.
    if (addedText.empty() || addedText.back() == '\r' || addedText.back() == '\n') newLines.emplace_back();
    if (IsTrueText(ExpandVars(param(3))))
        lines.insert(lines.begin(), newLines.begin(), newLines.end());
    else
        lines.insert(lines.end(), newLines.begin(), newLines.end());

    std::string text;
    for (const std::string& line : lines) {
        text += line;
        // Each line gets CR LF, so existing lone CR or LF ends are changed as well.
        text += "\r\n";
    }

    // Written beside the file and moved into place, so a failed write leaves it as it was.
    std::string tempName;
    // Being in the same folder lets the rename replace the target in one step, without copying
    // across file systems.
    const int fd = machine::MakeFileBeside(host.host.string(), "tvxtext", tempName);
    if (fd < 0) return;
    // The copy beside goes however the statement ends (a store that fails raises an error).
    struct TTemp {
        const std::string& name;
        // After a successful rename the name no longer exists and the call simply fails, which is
        // ignored.
        ~TTemp() { ::unlink(name.c_str()); }
    } temp{tempName};
    struct stat original {};
    ::fchmod(fd, (exists && ::stat(host.host.c_str(), &original) == 0) ? (original.st_mode & 07777) : 0644);
    bool written = true;
    size_t done = 0;
    while (done < text.size()) {
        // A write may take fewer bytes than offered, so the loop goes on from what was taken.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            written = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // Flushed before the rename, so the name does not come to stand for contents that have not
    // reached the disk.
    if (::fsync(fd) != 0) written = false;
    if (::close(fd) != 0) written = false;
    std::error_code ec;
    if (written) {
        if (exists) SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        // The error_code form keeps a failed rename from throwing, so the attributes are put back
        // in either case.
        std::filesystem::rename(tempName, host.host, ec);
        if (exists) SetFileAttributesA(path.c_str(), attributes);
    }
}

void MathematicsStatement(const std::string& identifier) {
    const TParams param(ActiveParamLists(), identifier);
    const std::string origin = Origin("Mathematics");
    const std::string resultName = param(4);
    if (!resultName.empty()) CreateFirst(resultName, origin);
    const std::string code = param(3);
    // Computed even when no result variable is named, since codes 13 to 15 also change the random
    // generator.
    const std::string result = MathematicsResult(ExpandVars(param(1)), ExpandVars(param(2)), code);
    if (!resultName.empty()) SetVar(resultName, result, origin);
}

void EvaluateExpressionStatement(const std::string& identifier) {
    const TParams param(ActiveParamLists(), identifier);
    const std::string origin = Origin("Evaluate Expression");
    const std::string resultName = param(2);
    CreateFirst(resultName, origin);
    const std::string expression = ExpandVarsQuoted(param(1));
    SetVar(resultName, EvaluateCondition(expression), origin);
}

}  // namespace tarvex

namespace tarvex {

std::span<const TCommandEntry> TextStatementRows() {
    // Static storage keeps the rows alive after the return, as the span only refers to them.
    static constexpr TCommandEntry rows[] = {
        {"Set Variable", ById<SetVariableStatement>},
        {"Localization Variable", ById<LocalizationVariableStatement>},
        {"Convert Path", ById<ConvertPathStatement>},
        {"Convert Case", ById<ConvertCaseStatement>},
        {"Replace String", ById<ReplaceStringStatement>},
        {"Parse String", ById<ParseStringStatement>},
        {"Read from Text File", ById<ReadFromTextFileStatement>},
        {"Write to Text File", ById<WriteToTextFileStatement>},
        {"Mathematics", ById<MathematicsStatement>},
        {"Evaluate Expression", ById<EvaluateExpressionStatement>},
    };
    return rows;
}

}  // namespace tarvex
