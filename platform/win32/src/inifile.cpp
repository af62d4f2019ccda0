/*
 * Serves the two profile-string calls by treating a file as a list of text lines. Both resolve the
 * path and load the lines through ReadLines; a write then edits the list in memory and replaces
 * the whole file, holding one update lock from before the read until it returns, while a read
 * takes no lock. Locate is the one search behind editing, value lookup and key-line lookup, so
 * they agree on which line belongs to a key.
 */
#include "win32/inifile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iterator>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "machine/codepage.h"
#include "machine/fault.h"
#include "machine/paths.h"
#include "win32/error.h"
#include "win32/library.h"

namespace {

// A string of blanks gives npos for both ends, so the empty case is tested before substr. The
// newline is not in the set because ProfileLines has already split on it.
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  size_t e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// The size test must come first: std::equal reads as many characters of b as a has. The casts keep
// bytes above 0x7F from reaching tolower as negative values.
bool IEq(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Reads the file's lines; false when it exists but cannot be read as text, with the error a
// write reports: a folder (or anything else that is no file) in the file's place is access
// denied, as opening it is; a file that is no text is invalid data.
bool ReadLines(const std::filesystem::path& host, std::vector<std::string>& lines, DWORD* error = nullptr) {
  lines.clear();
  // Preset even when the call succeeds, so the code means something only after a false return.
  if (error) *error = ERROR_INVALID_DATA;
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(host, ec);
  // A missing file counts as an empty one: a write starts from no lines and a read keeps its
  // default.
  if (!std::filesystem::exists(status)) return true;
  if (!std::filesystem::is_regular_file(status)) {
    if (error) *error = ERROR_ACCESS_DENIED;
    return false;
  }
  std::ifstream in(host, std::ios::binary);
  if (!in) return false;
  std::string bytes;
  try {
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::exception&) {
    if (error) *error = ERROR_READ_FAULT;
    return false;  // a read error of the file system
  }
  if (in.bad()) return false;
  return win32::ProfileLines(bytes, lines);
}

// Index of the line of [section] and of the key inside it (npos when missing).
struct Place {
  // end is where a new key of the section goes: the index of the next header, or the line count.
  // For "[A]", "x=1", "[B]" and key x of A, section is 0, key is 1 and end is 2.
  size_t section = std::string::npos, key = std::string::npos, end = 0;
};

// One pass in which the first match wins: a second section of the same name is not searched, nor
// does a repeated key replace the first.
Place Locate(const std::vector<std::string>& lines, const std::string& section, const std::string& key) {
  Place p;
  p.end = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string t = Trim(lines[i]);
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
      // The section is already found, so whatever header comes next closes it, even one with the
      // same name.
      if (p.section != std::string::npos) {
        p.end = i;
        break;
      }
      if (IEq(Trim(t.substr(1, t.size() - 2)), section)) p.section = i;
      continue;
    }
    // Once the key is found the scan goes on only to reach the next header, which sets end.
    if (p.section == std::string::npos || p.key != std::string::npos) continue;
    auto eq = t.find('=');
    // The name is what stands before the first '=', so a value may contain more of them. A line
    // such as ";x=1" has the name ";x" and does not match x.
    if (eq != std::string::npos && IEq(Trim(t.substr(0, eq)), key)) p.key = i;
  }
  return p;
}

}  // namespace

BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file_name) {
  if (!section || !file_name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  machine::HostPath h = machine::ResolveAnsi(file_name);
  if (!h) {
    SetLastError(h.error);
    return FALSE;
  }
  const machine::FileUpdateLock update(h.host.native());  // another run's change is read, not lost
  if (update.GaveUp()) {
    // Another process holds the folder and the run was cancelled meanwhile.
    SetLastError(ERROR_OPERATION_ABORTED);
    return FALSE;
  }
  std::vector<std::string> lines;
  DWORD error = 0;
  if (!ReadLines(h.host, lines, &error)) {
    // A file that is not text (binary data, or text in a wide encoding) is left as it is.
    SetLastError(error);
    return FALSE;
  }
  win32::EditProfileLines(lines, section, key, value);
  // A non-zero code stops the call while only the lines in memory have changed; the file is still
  // untouched.
  if (const uint32_t code = machine::fault::Change("file.write", h.host.native())) {
    SetLastError(code);
    return FALSE;
  }
  std::string text;
  // Each line gets CR LF, the last one too, so a file that used bare LF comes out converted after
  // a write.
  for (const auto& l : lines) {
    text += l;
    text += "\r\n";
  }
  if (const DWORD error = win32::ReplaceFileBytes(h.host, text)) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR default_value, LPSTR out, DWORD size,
                               LPCSTR file_name) {
  // Also protects the size - 1 below, which would wrap round for a size of 0.
  if (!out || size == 0) return 0;
  std::string value = default_value ? default_value : "";
  machine::HostPath h = file_name ? machine::ResolveAnsi(file_name) : machine::HostPath{};
  if (h && section && key) {
    std::vector<std::string> lines;
    std::string found;
    // The default gives way as soon as the key exists, even with nothing after its '=': "x="
    // yields an empty string.
    if (ReadLines(h.host, lines) && win32::ProfileValue(lines, section, key, found)) value = found;
  }
  // A long value is cut to fit and the count leaves out the terminator: "hello" with size 4 stores
  // "hel" and returns 3.
  const size_t n = std::min<size_t>(value.size(), size - 1);
  std::memcpy(out, value.data(), n);
  out[n] = '\0';
  return static_cast<DWORD>(n);
}

namespace win32 {

namespace {

DWORD WriteErrorOf(int e) {
  switch (e) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ERROR_DISK_FULL;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case ENOENT:
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    default: return ERROR_WRITE_FAULT;
  }
}

}  // namespace

DWORD ReplaceFileBytes(const std::filesystem::path& host, std::string_view bytes) {
  // A link is kept: the file it leads to is the one replaced, beside itself.
  if (const int failure = machine::ReplaceFileContents(host.native(), bytes)) return WriteErrorOf(failure);
  return 0;
}

bool ProfileLines(std::string_view bytes, std::vector<std::string>& lines) {
  lines.clear();
  // Text in a two-byte encoding has zero bytes in its ASCII characters, so this test turns it away
  // along with binary data. The list is left empty.
  if (bytes.find('\0') != std::string_view::npos) return false;
  size_t start = 0;
  // A final newline adds no empty line: for "a\n" start becomes 2, past the size of 2 bytes is not
  // needed, and the loop ends with one line. Repeated writes therefore do not lengthen the file.
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    std::string line(bytes.substr(start, end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return true;
}

// A null value removes the key, or does nothing when the key is absent. An existing line is
// rebuilt whole, so its old spacing and letter case give way to the caller's.
void EditProfileLines(std::vector<std::string>& lines, const std::string& section, const char* key,
                      const char* value) {
  if (!key) return;
  const std::string k = key;
  Place p = Locate(lines, section, k);
  if (p.key != std::string::npos) {
    if (value)
      lines[p.key] = k + "=" + value;
    else
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(p.key));
  } else if (value) {
    // The new header goes last and end moves behind it: with 3 lines the header gets index 3 and
    // the key is inserted at 4.
    if (p.section == std::string::npos) {
      lines.push_back("[" + section + "]");
      p.end = lines.size();
    }
    // Inserting at end puts the key after the section's last line, including blank lines that
    // stand before the next header.
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(p.end), k + "=" + value);
  }
}

// The line count stands for "not found", so compare the result with lines.size() before using it
// as an index.
size_t ProfileKeyLine(const std::vector<std::string>& lines, const std::string& section, const std::string& key) {
  const Place p = Locate(lines, section, key);
  return p.key == std::string::npos ? lines.size() : p.key;
}

bool ProfileValue(const std::vector<std::string>& lines, const std::string& section, const std::string& key,
                  std::string& value) {
  const Place p = Locate(lines, section, key);
  if (p.key == std::string::npos) return false;
  // Locate accepts only lines with an '=', so find succeeds here. The line "a = b=c" gives "b=c";
  // quotation marks stay part of the value.
  value = Trim(lines[p.key].substr(lines[p.key].find('=') + 1));
  return true;
}

}  // namespace win32

namespace {
const win32::Builtins kKernel32("kernel32.dll",
                                {{"WritePrivateProfileStringA", win32::Proc(&WritePrivateProfileStringA)},
                                 {"GetPrivateProfileStringA", win32::Proc(&GetPrivateProfileStringA)}});
}
