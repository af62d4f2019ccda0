// The text of an RTF document as a rich edit shows it: paragraphs (\par) and line breaks
// (\line) become CR LF, \tab a tab, \'hh a character of the document's code page (\ansicpg,
// else 1252), \uN a Unicode character (its fallback characters, \ucN of them, are skipped;
// they are used instead where the ANSI code page cannot hold the character). Destinations
// that are no text (font, colour and style tables, document information, pictures, and
// every "\*" destination) are skipped. The text comes back in the ANSI code page.
//
// Broken input is read as far as it goes: unbalanced braces, a cut escape or a group depth
// past kMaxRtfDepth end the reading or are passed over, and what was read is the text.
#pragma once
#include <string>

namespace vcl {

inline constexpr int kMaxRtfDepth = 256;

// Whether the bytes start as an RTF document ("{\rtf").
bool IsRtf(const std::string& bytes);
std::string RtfToText(const std::string& rtf);

}  // namespace vcl
