// tvx_rc: builds the resource section of a library from its resource script.
//
//   tvx_rc <script> <output>
//
// The script has one resource a line: `<type> <name> <form> <argument>`; empty lines and
// lines starting with ";" are skipped. Type and name are texts or numbers ("TYPELIB 1",
// "BITMAP 207"; the standard types BITMAP, DIALOG, STRING and VERSION stand for their
// numbers). The form says how the argument becomes the resource's bytes:
//   file <path>     the bytes of the file (a path relative to the script's folder)
//   text <text>     the rest of the line, as it is (strings: the ANSI text)
//   bitmap <path>   a text picture: one row of hexadecimal digits per pixel row, top row
//                   first, each digit an index into the 16 standard colours; a 4-bit DIB
//   dialog <path>   a dialog written as lines "style <n>", "exstyle <n>", "rect <x> <y> <cx> <cy>",
//                   "caption <text>", "font <points> <face>" and, per control,
//                   "item <style> <x> <y> <cx> <cy> <id> <class atom> <text>"; a dialog template
//   version <path>  lines "<key>=<value>": FILEVERSION and PRODUCTVERSION (a.b.c.d) make the
//                   fixed information, every other key a string of the 040904B0 table; a
//                   VS_VERSIONINFO block
// The output is the section's bytes (win32/resource.h describes the form).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "win32/bitmap.h"
#include "win32/dialog.h"
#include "win32/resource.h"
#include "win32/version.h"

namespace {

using Bytes = std::vector<uint8_t>;

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "tvx_rc: " << message << "\n";
  std::exit(1);
}

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> read_lines(const std::filesystem::path& path) {
  const Bytes bytes = read_file(path);
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

void put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}
void put_text16(Bytes& b, const std::string& s) {
  for (unsigned char c : s) put16(b, c);
  put16(b, 0);
}
void align4(Bytes& b) {
  while (b.size() % 4) b.push_back(0);
}
void set16(Bytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

uint32_t number(const std::string& text) {
  try {
    size_t used = 0;
    const unsigned long v = std::stoul(text, &used, 0);
    if (used != text.size() || v > 0xFFFFFFFFul) fail("bad number " + text);
    return static_cast<uint32_t>(v);
  } catch (const std::exception&) {
    fail("bad number " + text);
  }
}

// The 16 standard colours of a 4-bit picture (blue, green, red).
constexpr uint8_t kColours[16][3] = {{0, 0, 0},       {0, 0, 128},     {0, 128, 0},   {0, 128, 128},
                                     {128, 0, 0},     {128, 0, 128},   {128, 128, 0}, {192, 192, 192},
                                     {128, 128, 128}, {0, 0, 255},     {0, 255, 0},   {0, 255, 255},
                                     {255, 0, 0},     {255, 0, 255},   {255, 255, 0}, {255, 255, 255}};

Bytes bitmap(const std::filesystem::path& path) {
  std::vector<std::string> rows;
  for (const std::string& line : read_lines(path))
    if (!line.empty() && line[0] != ';') rows.push_back(line);
  if (rows.empty()) fail(path.string() + ": no rows");
  const size_t width = rows[0].size();
  for (const std::string& r : rows)
    if (r.size() != width || r.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      fail(path.string() + ": rows must be hexadecimal digits of one length");
  Bytes b;
  put32(b, sizeof(BITMAPINFOHEADER));
  put32(b, static_cast<uint32_t>(width));
  put32(b, static_cast<uint32_t>(rows.size()));  // bottom-up
  put16(b, 1);
  put16(b, 4);
  put32(b, 0);  // BI_RGB
  const size_t stride = ((width * 4 + 31) / 32) * 4;
  put32(b, static_cast<uint32_t>(stride * rows.size()));
  put32(b, 0);
  put32(b, 0);
  put32(b, 16);
  put32(b, 0);
  for (const auto& c : kColours) {
    b.insert(b.end(), {c[0], c[1], c[2], 0});
  }
  for (size_t y = rows.size(); y-- > 0;) {
    Bytes row(stride, 0);
    for (size_t x = 0; x < width; ++x) {
      const uint8_t v = static_cast<uint8_t>(std::stoi(std::string(1, rows[y][x]), nullptr, 16));
      row[x / 2] |= static_cast<uint8_t>(x % 2 ? v : v << 4);
    }
    b.insert(b.end(), row.begin(), row.end());
  }
  return b;
}

std::vector<std::string> words(const std::string& line, size_t count) {
  // The first count - 1 words, then the rest of the line.
  std::vector<std::string> out;
  size_t pos = 0;
  while (out.size() + 1 < count) {
    pos = line.find_first_not_of(' ', pos);
    if (pos == std::string::npos) break;
    const size_t end = line.find(' ', pos);
    out.push_back(line.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    pos = end == std::string::npos ? line.size() : end + 1;
  }
  out.push_back(pos < line.size() ? line.substr(pos) : std::string());
  return out;
}

Bytes dialog(const std::filesystem::path& path) {
  DWORD style = 0, exstyle = 0;
  short rect[4] = {};
  std::string caption, face;
  uint32_t points = 0;
  Bytes items;
  uint16_t count = 0;
  for (const std::string& line : read_lines(path)) {
    if (line.empty() || line[0] == ';') continue;
    const std::vector<std::string> w = words(line, 2);
    if (w[0] == "style") {
      style = number(w[1]);
    } else if (w[0] == "exstyle") {
      exstyle = number(w[1]);
    } else if (w[0] == "rect") {
      const auto r = words(w[1], 4);
      for (int i = 0; i < 4; ++i) rect[i] = static_cast<short>(number(r[static_cast<size_t>(i)]));
    } else if (w[0] == "caption") {
      caption = w[1];
    } else if (w[0] == "font") {
      const auto f = words(w[1], 2);
      points = number(f[0]);
      face = f[1];
    } else if (w[0] == "item") {
      const auto f = words(w[1], 8);
      if (f.size() != 8) fail(path.string() + ": item needs 8 fields");
      items.resize((items.size() + 3) & ~size_t{3}, 0);
      put32(items, number(f[0]));
      put32(items, 0);
      for (int i = 1; i <= 4; ++i) put16(items, number(f[static_cast<size_t>(i)]) & 0xFFFF);
      put16(items, number(f[5]));
      put16(items, 0xFFFF);
      put16(items, number(f[6]));
      std::string text = f[7];
      if (text == "\"\"") text.clear();
      put_text16(items, text);
      put16(items, 0);  // no creation data
      ++count;
    } else {
      fail(path.string() + ": unknown line " + line);
    }
  }
  Bytes b;
  put32(b, style);
  put32(b, exstyle);
  put16(b, count);
  for (short v : rect) put16(b, static_cast<uint16_t>(v));
  put16(b, 0);  // no menu
  put16(b, 0);  // the standard dialog class
  put_text16(b, caption);
  if (style & 0x40) {  // DS_SETFONT
    put16(b, points);
    put_text16(b, face);
  }
  if (count) {
    align4(b);
    b.insert(b.end(), items.begin(), items.end());
  }
  return b;
}

// One node of a version block: length, value length, type, key, value, children.
Bytes version_node(const std::string& key, const Bytes& value, uint16_t value_length, uint16_t type,
                   const std::vector<Bytes>& children) {
  Bytes b;
  put16(b, 0);
  put16(b, value_length);
  put16(b, type);
  put_text16(b, key);
  align4(b);
  b.insert(b.end(), value.begin(), value.end());
  for (const Bytes& c : children) {
    align4(b);
    b.insert(b.end(), c.begin(), c.end());
  }
  set16(b, 0, static_cast<uint32_t>(b.size()));
  return b;
}

void version_number(const std::string& text, uint32_t& ms, uint32_t& ls) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (std::sscanf(text.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4) fail("bad version " + text);
  ms = (a << 16) | (b & 0xFFFF);
  ls = (c << 16) | (d & 0xFFFF);
}

Bytes version(const std::filesystem::path& path) {
  VS_FIXEDFILEINFO fixed{};
  fixed.dwSignature = 0xFEEF04BD;
  fixed.dwStrucVersion = 0x00010000;
  fixed.dwFileFlagsMask = 0x3F;
  fixed.dwFileOS = 0x00040004;  // VOS_NT_WINDOWS32
  fixed.dwFileType = 2;         // VFT_DLL
  std::vector<Bytes> strings;
  for (const std::string& line : read_lines(path)) {
    if (line.empty() || line[0] == ';') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) fail(path.string() + ": expected key=value");
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "FILEVERSION") {
      version_number(value, fixed.dwFileVersionMS, fixed.dwFileVersionLS);
    } else if (key == "PRODUCTVERSION") {
      version_number(value, fixed.dwProductVersionMS, fixed.dwProductVersionLS);
    } else {
      Bytes text;
      put_text16(text, value);
      strings.push_back(version_node(key, text, static_cast<uint16_t>(value.size() + 1), 1, {}));
    }
  }
  Bytes translation;
  put16(translation, 0x0409);
  put16(translation, 1200);
  const Bytes table = version_node("040904B0", {}, 0, 1, strings);
  const Bytes string_info = version_node("StringFileInfo", {}, 0, 1, {table});
  const Bytes var = version_node("Translation", translation, 4, 0, {});
  const Bytes var_info = version_node("VarFileInfo", {}, 0, 1, {var});
  Bytes fixed_bytes(sizeof fixed);
  std::memcpy(fixed_bytes.data(), &fixed, sizeof fixed);
  return version_node("VS_VERSION_INFO", fixed_bytes, sizeof fixed, 0, {string_info, var_info});
}

std::string key_of(const std::string& text) {
  static const std::pair<const char*, int> kStandard[] = {{"BITMAP", 2}, {"DIALOG", 5}, {"STRING", 6}, {"VERSION", 16}};
  for (const auto& [name, id] : kStandard)
    if (text == name) return "#" + std::to_string(id);
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) return "#" + std::to_string(number(text));
  return win32::ResourceKey(text.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) fail("usage: tvx_rc <script> <output>");
  const std::filesystem::path script = argv[1];
  const std::filesystem::path folder = script.parent_path();
  std::vector<Bytes> data;
  std::vector<win32::LibraryResource> entries;
  for (const std::string& line : read_lines(script)) {
    if (line.empty() || line[0] == ';') continue;
    const std::vector<std::string> w = words(line, 4);
    if (w.size() != 4 || w[3].empty()) fail("expected <type> <name> <form> <argument>: " + line);
    Bytes bytes;
    if (w[2] == "file")
      bytes = read_file(folder / w[3]);
    else if (w[2] == "text")
      bytes.assign(w[3].begin(), w[3].end());
    else if (w[2] == "bitmap")
      bytes = bitmap(folder / w[3]);
    else if (w[2] == "dialog")
      bytes = dialog(folder / w[3]);
    else if (w[2] == "version")
      bytes = version(folder / w[3]);
    else
      fail("unknown form " + w[2]);
    data.push_back(std::move(bytes));
    entries.push_back({key_of(w[0]), key_of(w[1]), nullptr, 0});
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    entries[i].data = data[i].data();
    entries[i].size = data[i].size();
  }
  const Bytes section = win32::FormatResourceSection(entries);
  std::ofstream out(argv[2], std::ios::binary);
  out.write(reinterpret_cast<const char*>(section.data()), static_cast<std::streamsize>(section.size()));
  if (!out) fail(std::string("cannot write ") + argv[2]);
  return 0;
}
