// Option lists: "key=value" or "key value" pairs separated by blanks; a
// value in braces may hold blanks and nested braces, and is taken as it
// stands (backslashes included).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace pdflib_detail {

struct option_list {
  std::vector<std::pair<std::string, std::string>> options;
  // The value of the last option named `key`; empty when there is none.
  std::string value(const std::string& key) const;
};

// False for a malformed list (an unbalanced brace, a key without a value).
bool parse_option_list(const std::string& text, option_list* out = nullptr);

}  // namespace pdflib_detail
