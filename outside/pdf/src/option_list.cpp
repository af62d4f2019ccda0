/*
 * Scans the option text once from left to right, keeping pairs in text order, duplicates included.
 */
#include "option_list.h"

namespace pdflib_detail {

namespace {
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
}  // namespace

std::string option_list::value(const std::string& key) const {
  std::string found;
  for (const auto& [k, v] : options)
    if (k == key) found = v;
  return found;
}

bool parse_option_list(const std::string& text, option_list* out) {
  option_list list;
  size_t i = 0;
  const size_t n = text.size();
  for (;;) {
    while (i < n && blank(text[i])) ++i;
    if (i >= n) break;
    const size_t key_start = i;
    while (i < n && !blank(text[i]) && text[i] != '=' && text[i] != '{' && text[i] != '}') ++i;
    if (i == key_start) return false;  // a brace or '=' where a key belongs
    std::string key = text.substr(key_start, i - key_start);
    while (i < n && blank(text[i])) ++i;
    // The '=' is optional, so "a b" and "a = b" give the same pair; in "a==b" the second '='
    // starts the value.
    if (i < n && text[i] == '=') ++i;
    while (i < n && blank(text[i])) ++i;
    if (i >= n) return false;
    std::string value;
    if (text[i] == '{') {
      int depth = 1;
      const size_t value_start = ++i;
      while (i < n && depth > 0) {
        if (text[i] == '{') ++depth;
        else if (text[i] == '}') --depth;
        ++i;
      }
      if (depth != 0) return false;
      // i stands one past the closing brace: for "k {ab}" it is 6 and value_start 3, giving length
      // 2. No blank need follow the brace.
      value = text.substr(value_start, i - 1 - value_start);
    } else {
      const size_t value_start = i;
      while (i < n && !blank(text[i]) && text[i] != '{' && text[i] != '}') ++i;
      if (i < n && !blank(text[i])) return false;  // a stray brace
      value = text.substr(value_start, i - value_start);
    }
    list.options.emplace_back(std::move(key), std::move(value));
  }
  // Reached only when the whole text parsed, so a failed call leaves *out untouched.
  if (out) *out = std::move(list);
  return true;
}

}  // namespace pdflib_detail
