// Path strings: splitting, separators, relative paths, safe names, command lines.
#include <strings.h>

#include <cstring>
#include <string>

#include "stdfunc/path_strings.h"
#include "stdfunc/utilon.h"
#include "utilon_internal.h"
#include "win32/mbstring.h"
#include "win32/types.h"

namespace {

// Takes path texts apart and rewrites them without touching the disk. The find_ functions copy the
// path, cut it at the last separator or dot and hand the piece to put_text, whose output fits a
// MAX_PATH buffer. convert_slashes and the sanitize functions work in place and keep the length.
// Both kinds of slash separate parts, except in absolute_to_relative_pathname, which first turns
// its copies to backslashes.
constexpr size_t kLongestText = MAX_PATH - 1;

bool is_separator(char c) { return c == '\\' || c == '/'; }

// Copies a text that fits a MAX_PATH buffer; a longer one gives the empty text.
void put_text(const std::string& text, char* out) {
  if (text.size() > kLongestText) {
    out[0] = '\0';
    return;
  }
  std::memcpy(out, text.c_str(), text.size() + 1);
}

void clear(char* out) { out[0] = '\0'; }

void replace_all(char* text, char from, char to) {
  if (!text) return;
  // _mbschr steps over whole multibyte characters, so a second byte that happens to equal a
  // backslash is not replaced.
  auto* p = reinterpret_cast<unsigned char*>(text);
  while ((p = _mbschr(p, static_cast<unsigned char>(from))) != nullptr) *p++ = static_cast<unsigned char>(to);
}

std::string base_name_of(const std::string& path) {
  for (size_t i = path.size(); i > 0; --i)
    if (is_separator(path[i - 1])) return path.substr(i);
  return path;
}

bool too_long(const char*& text) {
  // The pointer is taken by reference, so after this check the caller can use a null path as an
  // empty text.
  if (!text) text = "";
  return std::strlen(text) > kLongestText;
}

// A path over 259 characters breaks the MAX_PATH contract of the functions
// without a result: it is reported as a logic error, and the caller's text is
// left as it is.
bool reported_too_long(const char*& text, int32_t line) {
  if (!too_long(text)) return false;
  utilon_report_logic_error("_tcslen(pathname) < MAX_PATH", line);
  return true;
}

}  // namespace

int prefix_separators(const std::string& path) {
  // Counts the separators that belong to the root. "\\server\share\x" has four: the leading pair,
  // the one after the server and the one after the share.
  if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') return 4;
  if (path.size() >= 2 && path[1] == ':') return 1;
  if (!path.empty() && path[0] == '/') return 1;
  return 0;
}

namespace {

bool ci_equal_prefix(const std::string& a, const std::string& b, size_t n) {
  return a.size() >= n && b.size() >= n && ::strncasecmp(a.c_str(), b.c_str(), n) == 0;
}

bool has_drive(const std::string& p) { return p.size() >= 3 && p[1] == ':' && p[2] == '\\'; }

error_class* length_error(const char* condition, int32_t line) {
  return utilon_new_error(UTILON_ERR_ASSERTION_FAILURE, condition, line);
}

error_class* message_error(int message, int32_t line) {
  utilon_ensure_resource_dlls_loaded();
  return utilon_new_error(UTILON_ERR_INVALID_PARAM, utilon_message(message), line);
}

}  // namespace

void convert_slashes(char* text) { replace_all(text, '/', '\\'); }

void backslashes_to_forward_slashes(char* text) { replace_all(text, '\\', '/'); }

void find_base_filename(const char* path, char* out) {
  if (reported_too_long(path, __LINE__)) return clear(out);
  put_text(base_name_of(path), out);
}

// Keeps the final separator: "C:\a\b.txt" gives "C:\a\", and a name without a separator gives the
// empty text.
void find_path(const char* path, char* out) {
  if (reported_too_long(path, __LINE__)) return clear(out);
  const std::string p(path);
  for (size_t i = p.size(); i > 0; --i)
    if (is_separator(p[i - 1])) return put_text(p.substr(0, i), out);
  put_text("", out);
}

void find_filename_stem(const char* path, char* out) {
  if (reported_too_long(path, __LINE__)) return clear(out);
  // Taking the base name first keeps a dot in a folder name from being mistaken for the
  // extension's. "a.tar.gz" gives "a.tar" here and "gz" in find_filename_extension.
  const std::string base = base_name_of(path);
  const size_t dot = base.rfind('.');
  put_text(dot == std::string::npos ? base : base.substr(0, dot), out);
}

void find_filename_extension(const char* path, char* out) {
  if (reported_too_long(path, __LINE__)) return clear(out);
  const std::string base = base_name_of(path);
  const size_t dot = base.rfind('.');
  put_text(dot == std::string::npos ? std::string() : base.substr(dot + 1), out);
}

// Base "C:\a\b\c.txt" and target "C:\a\d\e.txt" lose the shared "C:\a\", leaving "b\c.txt" and
// "d\e.txt". The one backslash left in the base becomes "..\", so the result is "..\d\e.txt". A
// base that is a folder must end with a separator, or its last part is taken for a file name.
error_class* absolute_to_relative_pathname(const char* base, const char* target, char* out) {
  if (too_long(base)) return length_error("_tcslen(base_pathname) < MAX_PATH", __LINE__);
  if (too_long(target)) return length_error("_tcslen(target_pathname) < MAX_PATH", __LINE__);
  std::string b(base), t(target);
  convert_slashes(b.data());
  convert_slashes(t.data());

  // No relative path leads from one drive to another, so if either path has a drive, both must
  // begin with the same one.
  if ((has_drive(b) || has_drive(t)) && !ci_equal_prefix(b, t, 3))
    return message_error(UTILON_MSG_RELATIVE_DIFFERENT_DRIVES, __LINE__);

  if (b.rfind("\\\\", 0) == 0 || t.rfind("\\\\", 0) == 0) {
    const size_t n = b.find('\\', 2);
    if (n == std::string::npos) return message_error(UTILON_MSG_RELATIVE_NO_SERVER_SEPARATOR, __LINE__);
    // The separator test keeps "\\srv" from matching the start of "\\srv2".
    if (!ci_equal_prefix(b, t, n) || t.size() <= n || t[n] != '\\')
      return message_error(UTILON_MSG_RELATIVE_DIFFERENT_SERVERS, __LINE__);
  }

  for (;;) {
    const size_t n = b.find('\\');
    // Whole parts are compared without case. "ab\" against "abc\" stops here, because the target
    // has no backslash at position 2.
    if (n == std::string::npos || !ci_equal_prefix(b, t, n) || t.size() <= n || t[n] != '\\') break;
    b.erase(0, n + 1);
    t.erase(0, n + 1);
  }

  std::string relative;
  for (char c : b)
    if (c == '\\') relative += "..\\";
  relative += t;
  if (relative.size() > kLongestText) return length_error("_tcslen(relative_pathname) < MAX_PATH", __LINE__);
  std::memcpy(out, relative.c_str(), relative.size() + 1);
  return nullptr;
}

void sanitize_filename(char* name) {
  if (!name) return;
  const size_t n = std::strlen(name);
  for (size_t i = 0; i < n; ++i) {
    // Unsigned, so that bytes from 0x80 up land above 0x7E instead of comparing as negative. Each
    // bad byte becomes one "~", and the length stays the same.
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c > 0x7E || std::strchr("*?/\\<>:\"|", c)) name[i] = '~';
  }
  // Blanks at the end are replaced one by one: "a" with two blanks becomes "a~~".
  for (size_t i = n; i > 0 && name[i - 1] == ' '; --i) name[i - 1] = '~';
  // "." and ".." (and longer runs of dots) would name a folder above.
  if (n > 0 && std::strspn(name, ".") == n) std::memset(name, '~', n);
}

void sanitize_pathname(char* path) {
  const char* text = path;
  if (!path || reported_too_long(text, __LINE__)) return;
  const size_t n = std::strlen(path);
  int prefix = prefix_separators(path);
  size_t start = 0;
  // Runs to n inclusive so that the last part, ended by the terminator, is handled as well.
  for (size_t i = 0; i <= n; ++i) {
    if (i < n && !is_separator(path[i])) continue;
    // Parts within the prefix are left as they are, or the colon of a drive would be replaced:
    // "C:\a?b\c" becomes "C:\a~b\c".
    if (prefix > 0) {
      --prefix;
    } else if (i > start) {
      std::string part(path + start, i - start);
      sanitize_filename(part.data());
      std::memcpy(path + start, part.data(), part.size());
    }
    start = i + 1;
  }
}

// Skips the program name, which ends at the first blank outside quotes: "C:\My App\x.exe" in
// quotes followed by -a b gives "-a b". Only that one blank is dropped. A null command line or one
// without arguments gives the empty text.
void get_command_line_argument_list(const char* command_line, char* out) {
  bool in_quotes = false;
  for (const char* p = command_line; p && *p; ++p) {
    if (*p == '"') in_quotes = !in_quotes;
    else if (*p == ' ' && !in_quotes) return put_text(p + 1, out);
  }
  put_text("", out);
}
