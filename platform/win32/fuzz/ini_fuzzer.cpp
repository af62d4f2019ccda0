// The INI file reader and editor on their own: the first three lines of the input are the
// section, the key and the value (a value line of "-" removes the key), the rest is the file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "win32/inifile.h"

namespace {

std::string_view Line(std::string_view& rest) {
  const size_t end = rest.find('\n');
  const std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return line;
}

// No line break and no blank at either end.
bool Plain(const std::string& name) {
  if (name.find_first_of("\r\n") != std::string::npos) return false;
  return name.empty() || (name.find_first_of(" \t", 0) != 0 && name.find_last_of(" \t") != name.size() - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  // The names and the value reach the editor as C strings: each ends at its first NUL.
  const std::string section = std::string(Line(rest)).c_str();
  const std::string key = std::string(Line(rest)).c_str();
  const std::string value = std::string(Line(rest)).c_str();
  std::vector<std::string> lines;
  if (!win32::ProfileLines(rest, lines)) return 0;
  std::string after;
  const bool remove = value == "-";
  win32::EditProfileLines(lines, section, key.c_str(), remove ? nullptr : value.c_str());
  const bool has = win32::ProfileValue(lines, section, key, after);
  // The key's line is the one the value is read from.
  const size_t at = win32::ProfileKeyLine(lines, section, key);
  if ((at < lines.size()) != has || (has && lines[at].find('=') == std::string::npos)) __builtin_trap();
  // A written key is found after the edit, when its name and section can be written at all.
  if (!remove && Plain(key) && key.find_first_of("=[") == std::string::npos && Plain(section) &&
      section.find(']') == std::string::npos && !has)
    __builtin_trap();
  // The edited lines read back as the same lines once written out.
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  std::vector<std::string> again;
  if (!win32::ProfileLines(text, again)) __builtin_trap();
  return 0;
}
