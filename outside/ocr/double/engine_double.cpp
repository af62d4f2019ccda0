// A scripted stand-in for the OCR engine, for tests that must know exactly
// what the engine answers: the result block's words, each item's text,
// rectangle and alternatives, failure codes of chosen calls, exceptions, and
// a log of every call with the values it was given.
//
// The script (drs_double_script) is a text of lines:
//   handle N                 drs7_init returns N (default 7; 0 is a failed start)
//   fail NAME CODE           the entry point NAME returns CODE (set_param: "set_param:CODE")
//   throw NAME               do_zones or do_ocr throws
//   orientation N            what set_param 50 writes
//   zone N                   what set_param 100 writes
//   words W W ...            the item words of the result block (decimal or 0x hex)
//   count N                  the count written at the block's start (default: the words')
//   item K TEXT L T R B      item K's text and rectangle; in TEXT, \t is the character 31,
//                            \s a blank, \uXXXX any unit
//   alt K TEXT SCORE         an alternative of item K (the first one is number 0)
// Built with DRS_DOUBLE_WITHOUT_ALTERNATIVE it lacks drs7_read_alternative.
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ocr/drs_engine.h"

#define DRS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct double_item {
  std::u16string text;
  uint16_t rect[4] = {0, 0, 0, 0};
  std::vector<std::pair<std::u16string, int32_t>> alternatives;
};

struct double_state {
  int32_t handle = 7;
  std::map<std::string, int32_t> failures;
  std::map<std::string, bool> throws;
  int32_t orientation = 0;
  int32_t zone = 0;
  std::vector<uint16_t> words;
  int64_t count = -1;
  std::map<int32_t, double_item> items;
  std::string log;
};

std::mutex g_mu;  // guards g_state
double_state g_state;

std::u16string parse_text(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      const char c = s[++i];
      if (c == 't') {
        out.push_back(DRS_UNREADABLE);
      } else if (c == 's') {
        out.push_back(u' ');
      } else if (c == 'u' && i + 4 < s.size()) {
        out.push_back(static_cast<char16_t>(std::stoul(s.substr(i + 1, 4), nullptr, 16)));
        i += 4;
      } else {
        out.push_back(static_cast<char16_t>(c));
      }
    } else if (s[i] == '-' && s.size() == 1) {
      // "-" alone is the empty text
    } else {
      out.push_back(static_cast<char16_t>(static_cast<unsigned char>(s[i])));
    }
  }
  return out;
}

void log_line(const std::string& line) {
  std::lock_guard lock(g_mu);
  g_state.log += line;
  g_state.log += '\n';
}

int32_t failure(const std::string& name) {
  std::lock_guard lock(g_mu);
  auto it = g_state.failures.find(name);
  return it == g_state.failures.end() ? 0 : it->second;
}

bool throws(const std::string& name) {
  std::lock_guard lock(g_mu);
  return g_state.throws.count(name) != 0;
}

const double_item* find_item(int32_t k) {
  std::lock_guard lock(g_mu);
  auto it = g_state.items.find(k);
  return it == g_state.items.end() ? nullptr : &it->second;
}

void copy_text(const std::u16string& text, char16_t* buffer) {
  size_t n = 0;
  for (; n < text.size() && n < DRS_TEXT_BUFFER - 1; ++n) buffer[n] = text[n];
  buffer[n] = 0;
}

std::string hex_bytes(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s.push_back(digits[p[i] >> 4]);
    s.push_back(digits[p[i] & 15]);
  }
  return s;
}

}  // namespace

DRS_EXPORT void drs_double_script(const char* script) {
  double_state s;
  std::istringstream in(script ? script : "");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    std::string word;
    if (!(l >> word)) continue;
    if (word == "handle") {
      l >> s.handle;
    } else if (word == "fail") {
      std::string name;
      int32_t code = 0;
      l >> name >> code;
      s.failures[name] = code;
    } else if (word == "throw") {
      std::string name;
      l >> name;
      s.throws[name] = true;
    } else if (word == "orientation") {
      l >> s.orientation;
    } else if (word == "zone") {
      l >> s.zone;
    } else if (word == "count") {
      l >> s.count;
    } else if (word == "words") {
      std::string w;
      while (l >> w) s.words.push_back(static_cast<uint16_t>(std::stoul(w, nullptr, 0)));
    } else if (word == "item") {
      int32_t k = 0;
      std::string text;
      l >> k >> text;
      double_item& it = s.items[k];
      it.text = parse_text(text);
      for (uint16_t& v : it.rect) l >> v;
    } else if (word == "alt") {
      int32_t k = 0, score = 0;
      std::string text;
      l >> k >> text >> score;
      s.items[k].alternatives.emplace_back(parse_text(text), score);
    }
  }
  std::lock_guard lock(g_mu);
  g_state = std::move(s);
}

// The calls made since the last script, one a line; the text stays valid until the next call.
// (No per-thread copy: the tests read the log from one thread, and a library with thread-local
// data leaves a slot in the thread's TLS table that the leak checker's exit scan trips on.)
DRS_EXPORT const char* drs_double_log() {
  static std::string copy;
  std::lock_guard lock(g_mu);
  copy = g_state.log;
  return copy.c_str();
}

DRS_EXPORT int32_t drs7_init(drs_callback a, const char* folder, int32_t, drs_callback b, int32_t) {
  log_line(std::string("drs7_init ") + (folder ? folder : "(null)"));
  // What the two callbacks return ("null" for a missing one).
  auto result = [](drs_callback f) { return f ? std::to_string(f()) : std::string("null"); };
  log_line("drs7_init callbacks " + result(a) + " " + result(b));
  std::lock_guard lock(g_mu);
  return g_state.handle;
}

DRS_EXPORT int32_t drs7_upset(int32_t handle) {
  log_line("drs7_upset " + std::to_string(handle));
  return failure("drs7_upset");
}

DRS_EXPORT int32_t do_ocr(int32_t handle, HGLOBAL block) {
  log_line("do_ocr " + std::to_string(handle));
  if (throws("do_ocr")) throw std::runtime_error("scripted failure");
  if (int32_t f = failure("do_ocr")) return f;
  std::vector<uint16_t> words;
  int64_t count = 0;
  {
    std::lock_guard lock(g_mu);
    words = g_state.words;
    count = g_state.count < 0 ? int64_t(words.size()) : g_state.count;
  }
  const SIZE_T bytes = 4 + words.size() * 2;
  if (!GlobalReAlloc(block, bytes, GMEM_MOVEABLE)) return DRS_ERR_RESULT_BLOCK;
  auto* p = static_cast<uint8_t*>(GlobalLock(block));
  if (!p) return DRS_ERR_RESULT_BLOCK;
  p[0] = static_cast<uint8_t>(count & 0xFF);
  p[1] = static_cast<uint8_t>((count >> 8) & 0xFF);
  p[2] = p[3] = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    p[4 + 2 * i] = static_cast<uint8_t>(words[i] & 0xFF);
    p[5 + 2 * i] = static_cast<uint8_t>(words[i] >> 8);
  }
  GlobalUnlock(block);
  return 0;
}

DRS_EXPORT int32_t do_zones(int32_t handle) {
  log_line("do_zones " + std::to_string(handle));
  if (throws("do_zones")) throw std::runtime_error("scripted failure");
  return failure("do_zones");
}

DRS_EXPORT int32_t set_param(int32_t handle, int32_t code, ...) {
  std::ostringstream line;
  line << "set_param " << handle << " " << code;
  va_list args;
  va_start(args, code);
  int32_t* out = nullptr;
  int32_t out_value = 0;
  switch (code) {
    case DRS_PARAM_BITONAL: {
      const auto* bits = va_arg(args, const uint8_t*);
      const int32_t w = va_arg(args, int32_t), h = va_arg(args, int32_t), bpr = va_arg(args, int32_t);
      const int32_t z = va_arg(args, int32_t);
      line << " " << w << " " << h << " " << bpr << " " << z;
      // The first bytes of the top and the bottom row.
      if (bits && h > 0 && bpr > 0)
        line << " top=" << hex_bytes(bits, size_t(std::min(bpr, 4)))
             << " bottom=" << hex_bytes(bits + size_t(h - 1) * size_t(bpr), size_t(std::min(bpr, 4)));
      break;
    }
    case DRS_PARAM_GREY:
    case DRS_PARAM_COLOR: {
      auto supplier = va_arg(args, drs_row_supplier);
      void* context = va_arg(args, void*);
      const int32_t w = va_arg(args, int32_t), h = va_arg(args, int32_t), z = va_arg(args, int32_t);
      line << " " << w << " " << h << " " << z;
      // Every row is pulled as the engine would; the first and the last are logged.
      const size_t bytes = (size_t(w) * (code == DRS_PARAM_COLOR ? 3 : 1) + 3) & ~size_t{3};
      std::vector<uint8_t> row(bytes);
      for (int32_t y = 0; supplier && y < h; ++y) {
        if (supplier(context, y == 0 ? 0 : 1, row.data()) != 0) line << " supplier-failed";
        if (y == 0) line << " top=" << hex_bytes(row.data(), std::min<size_t>(bytes, 6));
        if (y == h - 1) line << " bottom=" << hex_bytes(row.data(), std::min<size_t>(bytes, 6));
      }
      break;
    }
    case DRS_PARAM_DIGITS: {
      const auto* chars = va_arg(args, const char16_t*);
      line << " ";
      for (size_t i = 0; chars && chars[i] && i < 64; ++i) line << static_cast<char>(chars[i]);
      line << " " << va_arg(args, int32_t);
      break;
    }
    case DRS_PARAM_READ_ORIENTATION: {
      out = va_arg(args, int32_t*);
      line << " ptr " << va_arg(args, int32_t);
      std::lock_guard lock(g_mu);
      out_value = g_state.orientation;
      break;
    }
    case DRS_PARAM_NEW_ZONE: {
      const int32_t a = va_arg(args, int32_t), b = va_arg(args, int32_t);
      out = va_arg(args, int32_t*);
      line << " " << a << " " << b << " ptr " << va_arg(args, int32_t);
      std::lock_guard lock(g_mu);
      out_value = g_state.zone;
      break;
    }
    case DRS_PARAM_DPI:
    case DRS_PARAM_SMOOTHING:
    case DRS_PARAM_DOT_MATRIX:
    case DRS_PARAM_ORIENTATION:
      for (int i = 0; i < 2; ++i) line << " " << va_arg(args, int32_t);
      break;
    case DRS_PARAM_PITCH:
    case DRS_PARAM_LINGUISTIC:
      for (int i = 0; i < 3; ++i) line << " " << va_arg(args, int32_t);
      break;
    case DRS_PARAM_ZONE_EDGE:
      for (int i = 0; i < 5; ++i) line << " " << va_arg(args, int32_t);
      break;
    default:
      break;
  }
  va_end(args);
  log_line(line.str());
  if (int32_t f = failure("set_param:" + std::to_string(code))) return f;
  if (out) *out = out_value;
  return 0;
}

DRS_EXPORT int32_t set_external_func(int32_t handle, int32_t value, int32_t zero) {
  log_line("set_external_func " + std::to_string(handle) + " " + std::to_string(value) + " " +
           std::to_string(zero));
  return failure("set_external_func");
}

DRS_EXPORT int32_t set_drs_language(int32_t handle, int32_t code) {
  log_line("set_drs_language " + std::to_string(handle) + " " + std::to_string(code));
  return failure("set_drs_language");
}

DRS_EXPORT int32_t drs7_prep_coords() {
  log_line("drs7_prep_coords");
  return failure("drs7_prep_coords");
}

DRS_EXPORT int32_t drs7_free_coords() {
  log_line("drs7_free_coords");
  return 0;
}

DRS_EXPORT int32_t drs7_read_one(uint16_t k, char16_t* text) {
  if (int32_t f = failure("drs7_read_one")) return f;
  const double_item* it = find_item(k);
  copy_text(it ? it->text : u"", text);
  return 0;
}

DRS_EXPORT int32_t drs7_read_coordinates(int32_t k, uint16_t* rect) {
  if (int32_t f = failure("drs7_read_coordinates")) return f;
  const double_item* it = find_item(k);
  for (int i = 0; i < 4; ++i) rect[i] = it ? it->rect[i] : 0;
  return 0;
}

DRS_EXPORT int32_t drs7_read_nbr_alternatives(int32_t k) {
  if (int32_t f = failure("drs7_read_nbr_alternatives")) return f;
  const double_item* it = find_item(k);
  return it ? static_cast<int32_t>(it->alternatives.size()) : 0;
}

#ifndef DRS_DOUBLE_WITHOUT_ALTERNATIVE
DRS_EXPORT int32_t drs7_read_alternative(int32_t k, int32_t index, char16_t* text, int32_t* value) {
  if (int32_t f = failure("drs7_read_alternative")) return f;
  const double_item* it = find_item(k);
  if (!it || index < 0 || size_t(index) >= it->alternatives.size()) {
    copy_text(u"", text);
    *value = 0;
    return 0;
  }
  copy_text(it->alternatives[size_t(index)].first, text);
  *value = it->alternatives[size_t(index)].second;
  return 0;
}
#endif
