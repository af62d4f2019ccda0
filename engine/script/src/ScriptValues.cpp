#include "script/ScriptValues.h"

#include <algorithm>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "rtl/exceptions.h"
#include "script/CompiledScript.h"
#include "script/VariableManager.h"
#include "win32/cmdline.h"
#include "win32/files.h"

namespace tarvex {
namespace {

thread_local uint64_t t_dataSubstitutions = 0;

// A defined variable's value, read under the store's lock in one step.
bool Lookup(TVariableManager& store, const std::string& name, std::string& value) {
    if (name.empty()) return false;
    store.Lock(false);
    bool found = store.Table().TryGetValue(name, value);
    store.Unlock(false);
    return found;
}

std::string DoubleQuotes(const std::string& value) {
    std::string out;
    out.reserve(value.size() + 2);
    out += '"';
    for (char c : value) {
        out += c;
        if (c == '"') out += '"';
    }
    out += '"';
    return out;
}

// The scan keeps the text in two parts: `done`, everything before the scan position,
// and `rest`, everything from it on, stored back to front. A token at the scan position
// then comes off the end of `rest` and its value goes on in its place, so each step
// costs the length of the token and the value, not of the whole text, and long lists
// of $NEWLINE$-separated items expand in linear time.
enum class TInsert { Plain, Quoted, CommandLine };

// `dataRanges`, when given, receives where each data value stands in the result.
void ExpandWith(TVariableManager& store, std::string_view text, std::string& out, TInsert insert,
                std::vector<std::pair<size_t, size_t>>* dataRanges = nullptr) {
    const bool quoted = insert == TInsert::Quoted;
    out.assign(text);
    if (out.find('$') == std::string::npos) return;
    std::string done;
    std::string rest(text.rbegin(), text.rend());
    std::string name, value;
    for (int32_t substitutions = 0;
         substitutions < kMaxSubstitutions && done.size() + rest.size() <= kMaxExpandedLength;) {
        const size_t open = rest.rfind('$');  // the first dollar sign from the scan position
        if (open == std::string::npos) break;
        done.append(rest.rbegin(), rest.rbegin() + static_cast<std::ptrdiff_t>(rest.size() - 1 - open));
        rest.resize(open + 1);
        const size_t close = open == 0 ? std::string::npos : rest.rfind('$', open - 1);
        if (close == std::string::npos) break;  // nothing after it can close a token
        const auto length = static_cast<std::ptrdiff_t>(open - close);  // dollar sign and name
        name.assign(rest.rbegin() + 1, rest.rbegin() + length);
        if (Lookup(store, name, value)) {
            rest.resize(close);
            if (quoted) value = DoubleQuotes(value);
            if (IsDataVariable(name)) {
                if (IsDataLinesVariable(name)) value = NewlineTokenToCRLF(value);
                // In a command line a value from outside is one piece of an argument: its quotes
                // escaped so it neither ends the author's quoted part nor opens one.
                if (insert == TInsert::CommandLine)
                    value = win32::EscapeCommandLineValue(value, !rest.empty() && rest.back() == '"');
                if (dataRanges) dataRanges->emplace_back(done.size(), done.size() + value.size());
                done += value;  // a value from outside is data: what looks like a reference stays
                ++t_dataSubstitutions;
            } else
                rest.append(value.rbegin(), value.rend());  // scanned again from its start
            ++substitutions;
        } else {
            done.append(rest.rbegin(), rest.rbegin() + length);  // on to the closing dollar sign
            rest.resize(close + 1);
        }
    }
    out.swap(done);
    out.append(rest.rbegin(), rest.rend());
}

// Case-insensitive (A-Z) search.
size_t FindNoCase(std::string_view hay, std::string_view needle, size_t from) {
    if (needle.empty() || hay.size() < needle.size()) return std::string_view::npos;
    for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
        size_t k = 0;
        while (k < needle.size() && rtl::AnsiUpperChar(hay[i + k]) == rtl::AnsiUpperChar(needle[k])) ++k;
        if (k == needle.size()) return i;
    }
    return std::string_view::npos;
}

// Every occurrence, left to right, letter case ignored, replaced text not scanned again.
std::string ReplaceAllNoCase(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    size_t start = 0;
    for (size_t at; (at = FindNoCase(text, from, start)) != std::string_view::npos; start = at + from.size()) {
        out.append(text.substr(start, at - start));
        out.append(to);
    }
    out.append(text.substr(start));
    return out;
}

// The name of a $NAME$ reference (one dollar sign first, one last, none between),
// else the text itself.
std::string ReferenceName(std::string_view text) {
    if (text.size() >= 2 && text.front() == '$' && text.back() == '$' &&
        text.substr(1, text.size() - 2).find('$') == std::string_view::npos)
        return std::string(text.substr(1, text.size() - 2));
    return std::string(text);
}

template <typename T>
bool TryParseInteger(std::string_view text, T& value) {
    using U = std::make_unsigned_t<T>;
    value = 0;
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    bool hex = false;
    if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    if (i >= text.size()) return false;
    U magnitude = 0;
    const U limit = hex ? static_cast<U>(~U{0})
                        : static_cast<U>(static_cast<U>(std::numeric_limits<T>::max()) + (negative ? 1 : 0));
    for (; i < text.size(); ++i) {
        char c = text[i];
        unsigned digit;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (hex && c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else return false;
        // magnitude * base + digit, refused past the limit (an overflow of U is past it too):
        // checked without a division, as every progress report parses its counter.
        const U base = hex ? 16 : 10;
        U next;
        if (__builtin_mul_overflow(magnitude, base, &next) || __builtin_add_overflow(next, U{digit}, &next) ||
            next > limit)
            return false;
        magnitude = next;
    }
    if (negative) magnitude = static_cast<U>(U{0} - magnitude);
    value = static_cast<T>(magnitude);
    return true;
}

}  // namespace

bool NextVariableToken(std::string_view text, std::string& name, size_t& position) {
    size_t open = text.find('$', position);
    if (open == std::string_view::npos) {
        name.clear();
        return false;
    }
    position = open;
    size_t close = text.find('$', open + 1);
    if (close == std::string_view::npos)
        name.clear();
    else
        name.assign(text.substr(open + 1, close - open - 1));
    return true;
}

void SpliceToken(std::string_view text, std::string_view name, std::string_view replacement,
                 size_t position, std::string& out) {
    size_t end = std::min(text.size(), position + name.size() + 2);
    out.clear();
    out.reserve(text.size() - (end - position) + replacement.size());
    out.append(text.substr(0, position));
    out.append(replacement);
    out.append(text.substr(end));
}

void Expand(TVariableManager& store, std::string_view text, std::string& out) {
    ExpandWith(store, text, out, TInsert::Plain);
}

void ExpandQuoted(TVariableManager& store, std::string_view text, std::string& out) {
    ExpandWith(store, text, out, TInsert::Quoted);
}

std::string ExpandVars(std::string_view text) {
    std::string out;
    Expand(VariableStore(), text, out);
    return out;
}

uint64_t DataSubstitutions() { return t_dataSubstitutions; }

std::string ExpandVarsQuoted(std::string_view text) {
    std::string out;
    ExpandQuoted(VariableStore(), text, out);
    return out;
}

std::string ResolveVarRef(std::string_view nameOrReference) {
    std::string value;
    const std::string name = ReferenceName(nameOrReference);
    if (!Lookup(VariableStore(), name, value)) return {};
    return IsDataVariable(name) ? value : ExpandVars(value);
}

std::string ResolveVarRefMarked(std::string_view nameOrReference) {
    std::string value;
    const std::string name = ReferenceName(nameOrReference);
    if (!Lookup(VariableStore(), name, value)) return kUndefinedMarker;
    return IsDataVariable(name) ? value : ExpandVars(value);
}

void ExpandBuildConstants(std::string_view text, const rtl::TStringList& constants, std::string& out) {
    out.assign(text);
    if (out.find('#') == std::string::npos) return;
    for (int32_t pass = 0; pass < kMaxConstantPasses; ++pass) {
        std::string input = out;
        for (int32_t i = 0; i + 1 < constants.Count(); i += 2) {
            const std::string token = "#" + constants[i] + "#";
            if (token.size() <= 2) continue;
            // A constant whose value holds its own token more than once doubles the text with
            // every pass; the size the replacement would reach is checked before it is made.
            const std::string& value = constants[i + 1];
            size_t count = 0;
            for (size_t at = 0; (at = FindNoCase(out, token, at)) != std::string::npos; at += token.size()) ++count;
            if (count == 0) continue;
            if (value.size() > token.size() &&
                (value.size() - token.size()) > (kMaxExpandedLength - std::min(out.size(), kMaxExpandedLength)) / count)
                throw rtl::Exception("The build constant " + token + " expands without end: its text passes " +
                                     std::to_string(kMaxExpandedLength >> 20) + " MB while \"" +
                                     std::string(text.substr(0, 256)) + "\" is expanded");
            out = ReplaceAllNoCase(out, token, value);
        }
        if (out.find('#') == std::string::npos || out == input) return;
    }
}

void ExpandBuildConstants(std::string_view text, std::string& out) {
    ExpandBuildConstants(text, LoadedScript().Constants, out);
}

std::string ExpandBuildConstants(std::string_view text) {
    std::string out;
    ExpandBuildConstants(text, out);
    return out;
}

std::string NewlineTokenToCRLF(std::string_view text) { return ReplaceAllNoCase(text, kNewlineToken, "\r\n"); }

std::string CRLFToNewlineToken(std::string_view text) {
    std::string out;
    size_t start = 0;
    for (size_t at; (at = text.find("\r\n", start)) != std::string_view::npos; start = at + 2) {
        out.append(text.substr(start, at - start));
        out.append(kNewlineToken);
    }
    out.append(text.substr(start));
    return out;
}

bool IsTrueText(std::string_view text) { return rtl::AnsiUpperCase(text) == "TRUE" || text == "-1"; }

std::string BoolToText(bool value) { return value ? "TRUE" : "FALSE"; }

bool TryStrToInt32(std::string_view text, int32_t& value) { return TryParseInteger(text, value); }
bool TryStrToInt64(std::string_view text, int64_t& value) { return TryParseInteger(text, value); }

int32_t ScriptStrToInt(std::string_view text) {
    int32_t v;
    if (!TryStrToInt32(text, v)) throw rtl::EConvertError("'" + std::string(text) + "' is not a valid integer value");
    return v;
}

int64_t ScriptStrToInt64(std::string_view text) {
    int64_t v;
    if (!TryStrToInt64(text, v)) throw rtl::EConvertError("'" + std::string(text) + "' is not a valid integer value");
    return v;
}

namespace {
// Doubled backslashes made single, keeping the leading pair of a network path; a backslash
// inside one of `kept` (sorted ranges of the text) is never dropped.
std::string SingleBackslashes(std::string_view expanded, const std::vector<std::pair<size_t, size_t>>& kept = {}) {
    bool network = expanded.size() >= 2 && expanded[0] == '\\' && expanded[1] == '\\';
    std::string out;
    out.reserve(expanded.size());
    size_t range = 0;
    auto isKept = [&](size_t at) {
        while (range < kept.size() && kept[range].second <= at) ++range;
        return range < kept.size() && kept[range].first <= at;
    };
    for (size_t i = 0; i < expanded.size(); ++i) {
        out += expanded[i];
        if (expanded[i] == '\\' && i + 1 < expanded.size() && expanded[i + 1] == '\\' && !isKept(i + 1)) ++i;
    }
    if (network) out.insert(out.begin(), '\\');
    return out;
}
}  // namespace

std::string NormalizePath(std::string_view text) {
    SetFileApisToANSI();
    return SingleBackslashes(ExpandVars(text));
}

std::string CollapsePath(std::string_view expanded) {
    SetFileApisToANSI();
    return SingleBackslashes(expanded);
}

std::string ExpandCommandLine(std::string_view text, bool collapse) {
    SetFileApisToANSI();
    std::string out;
    std::vector<std::pair<size_t, size_t>> data;
    ExpandWith(VariableStore(), text, out, TInsert::CommandLine, &data);
    return collapse ? SingleBackslashes(out, data) : out;
}

std::string VariableAsPath(std::string_view name) {
    SetFileApisToANSI();
    const std::string value = GetVar(name);
    return SingleBackslashes(IsDataVariable(name) ? value : ExpandVars(value));
}

}  // namespace tarvex
