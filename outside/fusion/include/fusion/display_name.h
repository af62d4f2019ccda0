// Assembly display names: the name, then comma-separated attributes written attribute=value,
// such as "Demo, Version=1.0.0.0, Culture=neutral, PublicKeyToken=0123456789abcdef".
// Blanks around names and values are dropped and a value may stand in double quotes.
// Version is one to four numbers 0..65535 separated by dots; Culture "neutral" (or empty)
// is the neutral culture; PublicKeyToken is 16 hex digits, or "null" for none. Other
// attributes are read past. An attribute given twice, a part without "=", an empty name or
// a malformed value makes the whole name invalid.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fusion {

struct DisplayName {
    std::string name;
    std::optional<std::vector<unsigned>> version;  // the numbers given
    std::optional<std::string> culture;            // lower case; "neutral" for the neutral culture
    std::optional<std::string> token;              // lower-case hex digits; empty for "null"
};

bool ParseDisplayName(std::string_view text, DisplayName& out);

// Whether an assembly of this identity answers the name: same name (without case), and
// every attribute the name gives equal (a version given in fewer than four numbers
// compares those only).
bool MatchesDisplayName(const DisplayName& name, const std::string& assembly_name, const std::string& version,
                        const std::string& culture, const std::string& token);

}  // namespace fusion
