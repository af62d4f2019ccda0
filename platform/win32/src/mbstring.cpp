/*
 * Searches and compares strings of the active ANSI code page by character, so the second byte of a
 * pair is not mistaken for a character. LeadByteIn decides where a pair starts, and both functions
 * join it as lead * 256 + trail. The comparison also folds single bytes through a table that
 * LowerTableOf builds once per code page and keeps.
 */
#include "win32/mbstring.h"

#include <locale.h>
#include <wctype.h>

#include <array>
#include <map>
#include <mutex>
#include <string>

#include "machine/codepage.h"
#include "machine/machine.h"
#include "win32/library.h"

namespace {

uint32_t AnsiCodePage() { return machine::GetProfile().ansi_code_page; }

bool LeadByteIn(uint32_t code_page, unsigned char b) {
  switch (code_page) {
    // The gap from 0xA0 to 0xDF is deliberate: it holds the single-byte half-width katakana.
    case 932: return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    case 936:
    case 949:
    case 950: return b >= 0x81 && b <= 0xFE;
    default: return false;
  }
}

// The lower-case byte of every single byte of a code page.
using LowerTable = std::array<unsigned char, 256>;

// The reference stays valid after the lock is released: map nodes do not move when others are
// added, and entries are neither changed nor erased.
const LowerTable& LowerTableOf(uint32_t code_page) {
  static std::mutex mu;  // guards tables
  static std::map<uint32_t, LowerTable> tables;
  std::lock_guard lock(mu);
  auto it = tables.find(code_page);
  if (it != tables.end()) return it->second;
  LowerTable t;
  for (int b = 0; b < 256; ++b) {
    // Each byte starts as its own lower case, so every continue below leaves it unchanged.
    t[b] = static_cast<unsigned char>(b);
    if (b >= 'A' && b <= 'Z') {
      t[b] = static_cast<unsigned char>(b + 32);
      continue;
    }
    if (b < 0x80 || LeadByteIn(code_page, static_cast<unsigned char>(b))) continue;
    const std::string in(1, static_cast<char>(b));
    std::u16string wide;
    if (!machine::cp::ToUtf16(code_page, in, wide, true) || wide.size() != 1) continue;
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    // Uses a fixed locale, so the process's own setting has no influence. If it could not be
    // created, bytes from 0x80 up stay unfolded.
    const char16_t lower = utf8 ? static_cast<char16_t>(towlower_l(wide[0], utf8)) : wide[0];
    if (lower == wide[0]) continue;
    std::string back;
    bool lossy = false;
    // Folds only when the lower-case letter is exactly one byte in the same page: in 1252, 0xC4
    // becomes U+00C4, then U+00E4, then 0xE4.
    if (machine::cp::FromUtf16(code_page, std::u16string(1, lower), back, '?', &lossy) && !lossy && back.size() == 1)
      t[b] = static_cast<unsigned char>(back[0]);
  }
  return tables.emplace(code_page, t).first->second;
}

}  // namespace

BOOL IsDBCSLeadByte(BYTE byte) { return LeadByteIn(AnsiCodePage(), byte) ? TRUE : FALSE; }

unsigned char* _mbschr(const unsigned char* text, unsigned int c) {
  if (!text) return nullptr;
  const uint32_t cp = AnsiCodePage();
  for (const unsigned char* p = text;; ++p) {
    unsigned int ch = *p;
    const unsigned char* at = p;
    // A lead byte right before the terminator counts as a single character; pairing it would step
    // over the end of the string.
    if (LeadByteIn(cp, *p) && p[1]) {
      ch = (static_cast<unsigned int>(p[0]) << 8) | p[1];
      ++p;
    }
    // Tested before the end check, so searching for 0 returns the terminator's address. In page
    // 932 the pair 0x95 0x5C is compared as 0x955C, so a search for 0x5C passes it by.
    if (ch == c) return const_cast<unsigned char*>(at);
    if (!*p) return nullptr;
  }
}

int _mbsicmp(const unsigned char* a, const unsigned char* b) {
  const uint32_t cp = AnsiCodePage();
  const LowerTable& lower = LowerTableOf(cp);
  for (;;) {
    unsigned int ca = *a++, cb = *b++;
    // Pairs are compared exactly, without case folding. A joined pair exceeds 0xFF, so it sorts
    // after every single byte.
    if (LeadByteIn(cp, static_cast<unsigned char>(ca)) && *a) ca = (ca << 8) | *a++;
    else ca = lower[ca];
    if (LeadByteIn(cp, static_cast<unsigned char>(cb)) && *b) cb = (cb << 8) | *b++;
    else cb = lower[cb];
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
}

namespace {
const win32::Builtins kMsvcrtMb("msvcrt.dll",
                                {{"_mbschr", win32::Proc(&_mbschr)}, {"_mbsicmp", win32::Proc(&_mbsicmp)}});
const win32::Builtins kKernel32Lead("kernel32.dll", {{"IsDBCSLeadByte", win32::Proc(&IsDBCSLeadByte)}});
}  // namespace
