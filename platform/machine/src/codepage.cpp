#include "machine/codepage.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <vector>

#include "machine/machine.h"

namespace machine::cp {

namespace {

class Converter {
 public:
  Converter(const std::string& to, const std::string& from) : cd_(iconv_open(to.c_str(), from.c_str())) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

// Every code page known here but UTF-16 gives the ASCII characters as their own bytes: a text
// of ASCII only is converted without a converter. Opening one loads the C library's conversion
// module and closing the last one unloads it again, which cost a name's conversion far more than
// the conversion itself (and every other thread a flush of its address translations).
bool AsciiIsItself(uint32_t cp) { return cp != 1200; }

bool SingleByte(uint32_t cp) {
  return cp != kUtf8 && cp != 932 && cp != 936 && cp != 949 && cp != 950;
}

// Runs the converter over the bytes from `src`, appending what it makes to
// `out`. At a sequence it cannot convert, `skip` either moves `src` and `left`
// past it (after putting a replacement into `out`) and returns true, or
// returns false, which ends the run as a failure.
template <class Skip>
bool Run(iconv_t cd, char* src, size_t left, std::string& out, Skip&& skip) {
  char chunk[1024];
  while (left > 0) {
    char* dst = chunk;
    size_t room = sizeof chunk;
    const size_t r = iconv(cd, &src, &left, &dst, &room);
    out.append(chunk, static_cast<size_t>(dst - chunk));
    if (r != static_cast<size_t>(-1) || errno == E2BIG) continue;
    if (!skip(src, left)) return false;
  }
  return true;
}

}  // namespace

std::string IconvName(uint32_t code_page) {
  switch (code_page) {
    case kUtf8: return "UTF-8";
    case 20127: return "ASCII";
    case 28591: return "ISO-8859-1";
    case 28592: return "ISO-8859-2";
    case 28605: return "ISO-8859-15";
    case 1200: return "UTF-16LE";
    default: break;
  }
  static const uint32_t kPlain[] = {437, 737, 775, 850, 852, 855, 857, 860, 861, 862, 863, 865, 866, 869,
                                    874, 932, 936, 949, 950, 1250, 1251, 1252, 1253, 1254, 1255, 1256,
                                    1257, 1258};
  for (auto c : kPlain)
    if (c == code_page) return "CP" + std::to_string(code_page);
  return {};
}

bool IsKnown(uint32_t code_page) { return !IconvName(code_page).empty(); }

bool ToUtf16(uint32_t code_page, std::string_view in, std::u16string& out, bool strict) {
  out.clear();
  const std::string name = IconvName(code_page);
  if (name.empty()) return false;
  if (AsciiIsItself(code_page) &&
      std::all_of(in.begin(), in.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    out.assign(in.begin(), in.end());
    return true;
  }
  Converter cv("UTF-16LE", name);
  if (!cv.ok()) return false;
  std::string buf;
  const bool converted = Run(cv.get(), const_cast<char*>(in.data()), in.size(), buf, [&](char*& src, size_t& left) {
    if (strict) return false;
    // Invalid or truncated sequence: take one byte.
    char16_t repl = SingleByte(code_page) ? static_cast<unsigned char>(*src) : u'\uFFFD';
    buf.append(reinterpret_cast<const char*>(&repl), 2);
    ++src;
    --left;
    return true;
  });
  if (!converted) return false;
  out.resize(buf.size() / 2);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char16_t>(static_cast<unsigned char>(buf[2 * i]) |
                                   (static_cast<unsigned char>(buf[2 * i + 1]) << 8));
  return true;
}

bool FromUtf16(uint32_t code_page, std::u16string_view in, std::string& out, char default_char,
               bool* used_default) {
  out.clear();
  if (used_default) *used_default = false;
  const std::string name = IconvName(code_page);
  if (name.empty()) return false;
  if (AsciiIsItself(code_page) && std::all_of(in.begin(), in.end(), [](char16_t c) { return c < 0x80; })) {
    out.assign(in.begin(), in.end());
    return true;
  }
  // The text goes to the converter as whole code points in the C library's own wide form,
  // a single conversion step: a character the code page cannot hold costs one step, not
  // a restart of a chain of them. A lone surrogate stays as it is, which no code page
  // holds.
  static_assert(sizeof(wchar_t) == 4, "wide characters are whole code points");
  Converter cv(name, "WCHAR_T");
  if (!cv.ok()) return false;
  std::vector<wchar_t> points;
  points.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const char32_t c = in[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] < 0xE000) {
      points.push_back(static_cast<wchar_t>(0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00)));
      ++i;
    } else {
      points.push_back(static_cast<wchar_t>(c));
    }
  }
  Run(cv.get(), reinterpret_cast<char*>(points.data()), points.size() * sizeof(wchar_t), out,
      [&](char*& src, size_t& left) {
        // A character the code page cannot hold (or a lone surrogate): the default
        // character in its place.
        out.push_back(default_char);
        if (used_default) *used_default = true;
        src += sizeof(wchar_t);
        left -= sizeof(wchar_t);
        return true;
      });
  return true;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  ToUtf16(kUtf8, utf8, out, false);
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  FromUtf16(kUtf8, text, out, '?', nullptr);
  return out;
}

std::string AnsiToUtf8(std::string_view ansi) {
  const uint32_t acp = GetProfile().ansi_code_page;
  if (acp == kUtf8) return std::string(ansi);
  bool ascii = true;
  for (char c : ansi) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return std::string(ansi);
  std::u16string wide;
  if (!ToUtf16(acp, ansi, wide, false)) return std::string(ansi);
  return Utf16ToUtf8(wide);
}

std::string Utf8ToAnsi(std::string_view utf8, bool* lossy) {
  if (lossy) *lossy = false;
  bool ascii = true;
  for (char c : utf8) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return std::string(utf8);
  const uint32_t acp = GetProfile().ansi_code_page;
  if (acp == kUtf8) return std::string(utf8);
  std::string out;
  FromUtf16(acp, Utf8ToUtf16(utf8), out, '?', lossy);
  return out;
}

}  // namespace machine::cp
