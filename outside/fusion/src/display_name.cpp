/*
 * Reads an assembly display name such as "Demo, Version=1.2" into a DisplayName and compares one
 * with a stored identity. The parser splits the text at commas, takes the first part as the name
 * and reads each later part as key=value, handing versions and tokens to their own readers. Name,
 * culture and token compare without regard to case. Fields that were not given stay unset, and the
 * matcher skips them, so a shorter name matches more assemblies.
 */
#include "fusion/display_name.h"

#include <cctype>

namespace fusion {

namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Takes one to four dotted numbers: "1.2" gives {1, 2}. Empty parts ("1..2", "1.") and a fifth
// part fail.
bool ParseVersion(std::string_view text, std::vector<unsigned>& out) {
    out.clear();
    size_t start = 0;
    while (true) {
        const size_t dot = text.find('.', start);
        const std::string_view part = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
        // Five digits at most keep value at 99999 or less, so the sum below cannot overflow before
        // the range check.
        if (part.empty() || part.size() > 5 || out.size() == 4) return false;
        unsigned value = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value > 65535) return false;
        out.push_back(value);
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

// "null" succeeds with an empty token, which differs from a token not given: it matches only
// assemblies without one.
bool ParseToken(std::string_view text, std::string& out) {
    out = Lower(text);
    if (out == "null") {
        out.clear();
        return true;
    }
    if (out.size() != 16) return false;
    for (char c : out)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// A part of the name with no quote inside: quotes may only enclose a whole value.
bool Unquote(std::string_view& value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value.find('"') == std::string_view::npos;
}

}  // namespace

bool ParseDisplayName(std::string_view text, DisplayName& out) {
    out = DisplayName{};
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        // Commas split before quotes are looked at, so a quoted value cannot contain one.
        const size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    std::string_view name = Trim(parts[0]);
    if (!Unquote(name) || name.empty() || name.find('=') != std::string_view::npos) return false;
    out.name = std::string(name);
    for (size_t i = 1; i < parts.size(); ++i) {
        const std::string_view part = parts[i];
        const size_t eq = part.find('=');
        if (eq == std::string_view::npos) return false;
        const std::string key = Lower(Trim(part.substr(0, eq)));
        std::string_view value = Trim(part.substr(eq + 1));
        if (key.empty() || !Unquote(value)) return false;
        // A repeated key of these three fails, even with the same value. Other keys, such as
        // processorArchitecture, pass unused once their syntax is right.
        if (key == "version") {
            if (out.version) return false;
            std::vector<unsigned> numbers;
            if (!ParseVersion(value, numbers)) return false;
            out.version = std::move(numbers);
        } else if (key == "culture") {
            if (out.culture) return false;
            const std::string culture = Lower(value);
            out.culture = culture.empty() ? "neutral" : culture;
        } else if (key == "publickeytoken") {
            if (out.token) return false;
            std::string token;
            if (!ParseToken(value, token)) return false;
            out.token = std::move(token);
        }
    }
    return true;
}

bool MatchesDisplayName(const DisplayName& name, const std::string& assembly_name, const std::string& version,
                        const std::string& culture, const std::string& token) {
    if (Lower(name.name) != Lower(assembly_name)) return false;
    if (name.version) {
        std::vector<unsigned> have;
        if (!ParseVersion(version, have)) return false;
        for (size_t i = 0; i < name.version->size(); ++i)
            if (i >= have.size() || have[i] != (*name.version)[i]) return false;
    }
    if (name.culture) {
        const std::string c = culture.empty() ? "neutral" : Lower(culture);
        if (*name.culture != c) return false;
    }
    if (name.token && *name.token != Lower(token)) return false;
    return true;
}

}  // namespace fusion
