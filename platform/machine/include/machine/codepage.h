// Text in Windows code pages, converted through iconv. UTF-16 text is char16_t.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace machine::cp {

constexpr uint32_t kUtf8 = 65001;

// The iconv name of a Windows code page ("CP1252", "UTF-8" ...); empty when unknown.
std::string IconvName(uint32_t code_page);
bool IsKnown(uint32_t code_page);

// Multi-byte text to UTF-16. With `strict`, a byte sequence that is not valid
// in the code page fails (false); otherwise it becomes U+FFFD (single bytes
// of a single-byte code page that have no mapping keep their value).
bool ToUtf16(uint32_t code_page, std::string_view in, std::u16string& out, bool strict);

// UTF-16 to multi-byte text. A character the code page cannot hold becomes
// `default_char` and sets *used_default. False only for an unknown code page.
bool FromUtf16(uint32_t code_page, std::u16string_view in, std::string& out, char default_char = '?',
               bool* used_default = nullptr);

// The machine's ANSI code page (from the profile) to and from UTF-8.
std::string AnsiToUtf8(std::string_view ansi);
std::string Utf8ToAnsi(std::string_view utf8, bool* lossy = nullptr);
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace machine::cp
