/*
 * Converts GUIDs to and from text and makes random ones. parse_guid is the single text reader: the
 * wide and narrow API calls first check the length that their form demands, then hand the text to
 * it. format is the matching writer, with braces and upper case for the COM calls and bare lower
 * case for the RPC one. A malformed text comes back as nullopt or an error code, except in guid(),
 * which ends the process.
 */
#include "com/guid.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "com/unknown.h"

bool operator==(const GUID& a, const GUID& b) {
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
         std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

namespace {

std::string format(const GUID& g, bool braces, bool upper) {
  // 32 digits, 4 dashes and the terminator need 37 bytes; the braces are added outside this
  // buffer.
  char text[40];
  const char* f = upper ? "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X"
                        : "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x";
  std::snprintf(text, sizeof text, f, g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return braces ? "{" + std::string(text) + "}" : std::string(text);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The caller must have checked the length, since s[pos + i] is not checked here. Up to 8 digits
// fit into out: "1f" gives 1, then 1 * 16 + 15 = 31.
bool read_hex(std::string_view s, size_t pos, size_t digits, uint32_t& out) {
  out = 0;
  for (size_t i = 0; i < digits; ++i) {
    const int d = hex_digit(s[pos + i]);
    if (d < 0) return false;
    out = out << 4 | static_cast<uint32_t>(d);
  }
  return true;
}

}  // namespace

namespace com {

std::string guid_to_string(const GUID& guid) { return format(guid, true, true); }

std::optional<GUID> parse_guid(std::string_view s) {
  // Once the braces are cut off, the offsets below fit both accepted forms.
  if (s.size() == 38) {
    if (s.front() != '{' || s.back() != '}') return std::nullopt;
    s = s.substr(1, 36);
  }
  if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-')
    return std::nullopt;
  GUID g{};
  uint32_t v = 0;
  if (!read_hex(s, 0, 8, v)) return std::nullopt;
  g.Data1 = v;
  if (!read_hex(s, 9, 4, v)) return std::nullopt;
  g.Data2 = static_cast<uint16_t>(v);
  if (!read_hex(s, 14, 4, v)) return std::nullopt;
  g.Data3 = static_cast<uint16_t>(v);
  // These are the starts of the byte pairs; the step from 21 to 24 skips the dash at 23.
  const size_t byte_pos[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (int i = 0; i < 8; ++i) {
    if (!read_hex(s, byte_pos[i], 2, v)) return std::nullopt;
    g.Data4[i] = static_cast<uint8_t>(v);
  }
  return g;
}

GUID guid(std::string_view text) {
  const auto g = parse_guid(text);
  if (!g) std::abort();  // a malformed identifier in the source
  return *g;
}

std::u16string widen(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (unsigned char c : text) out.push_back(static_cast<char16_t>(c));
  return out;
}

std::string narrow(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  // One char per unit keeps the length, so a length checked before narrowing still holds. '?' is
  // no digit, dash or brace, so a character above 0xFF makes parse_guid fail.
  for (char16_t c : text) out.push_back(c < 0x100 ? static_cast<char>(c) : '?');
  return out;
}

}  // namespace com

INT StringFromGUID2(REFGUID guid, LPOLESTR text, INT room) {
  // 38 characters and the terminator make 39 units; a smaller buffer is left untouched and the
  // result is 0.
  if (!text || room < 39) return 0;
  const std::string s = com::guid_to_string(guid);
  for (size_t i = 0; i < s.size(); ++i) text[i] = static_cast<OLECHAR>(s[i]);
  text[s.size()] = 0;
  return 39;
}

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* out) {
  if (!text || !out) return E_INVALIDARG;
  std::u16string_view v(text);
  // This length leaves only the braced form, although parse_guid would also take the bare one.
  if (v.size() != 38) return CO_E_CLASSSTRING;
  const auto g = com::parse_guid(com::narrow(v));
  if (!g) return CO_E_CLASSSTRING;
  *out = *g;
  return S_OK;
}

HRESULT IIDFromString(LPCOLESTR text, IID* out) {
  const HRESULT hr = CLSIDFromString(text, out);
  return hr == CO_E_CLASSSTRING ? E_INVALIDARG : hr;
}

RPC_STATUS UuidCreate(UUID* out) {
  if (!out) return RPC_S_INVALID_STRING_UUID;
  // Each thread has its own engine, so drawing numbers needs no lock.
  static thread_local std::mt19937_64 engine{std::random_device{}()};
  const uint64_t a = engine(), b = engine();
  out->Data1 = static_cast<uint32_t>(a >> 32);
  out->Data2 = static_cast<uint16_t>(a >> 16);
  // The low 12 bits stay random and the top digit becomes 4: 0x0ABC turns into 0x4ABC.
  out->Data3 = static_cast<uint16_t>((a & 0x0FFF) | 0x4000);  // version 4
  for (int i = 0; i < 8; ++i) out->Data4[i] = static_cast<uint8_t>(b >> (8 * i));
  // The top two bits become 10, which puts the byte in 0x80 to 0xBF: 0xFF turns into 0xBF.
  out->Data4[0] = static_cast<uint8_t>((out->Data4[0] & 0x3F) | 0x80);  // variant 1
  return RPC_S_OK;
}

RPC_STATUS UuidToStringA(const UUID* uuid, unsigned char** out) {
  if (!uuid || !out) return RPC_S_INVALID_STRING_UUID;
  const std::string s = format(*uuid, false, false);
  // Taken with malloc because RpcStringFreeA gives it back with free.
  auto* block = static_cast<unsigned char*>(std::malloc(s.size() + 1));
  if (!block) return RPC_S_OUT_OF_MEMORY;
  std::memcpy(block, s.c_str(), s.size() + 1);
  *out = block;
  return RPC_S_OK;
}

RPC_STATUS UuidFromStringA(const unsigned char* text, UUID* out) {
  if (!out) return RPC_S_INVALID_STRING_UUID;
  // A null text is no error here: it stands for the nil GUID.
  if (!text) {
    *out = GUID_NULL;
    return RPC_S_OK;
  }
  const std::string_view s(reinterpret_cast<const char*>(text));
  if (s.size() != 36) return RPC_S_INVALID_STRING_UUID;
  const auto g = com::parse_guid(s);
  if (!g) return RPC_S_INVALID_STRING_UUID;
  *out = *g;
  return RPC_S_OK;
}

RPC_STATUS RpcStringFreeA(unsigned char** text) {
  if (!text) return RPC_S_INVALID_STRING_UUID;
  // free accepts null, and the pointer is cleared afterwards, so a second call does no harm.
  std::free(*text);
  *text = nullptr;
  return RPC_S_OK;
}
