/*
 * Turns RTF into plain text in the ANSI code page; input without the RTF opening comes back
 * unchanged. Read goes through the bytes with a stack of group states and sends what is text to
 * Byte, Wide, Unicode or Break. Plain bytes gather in bytes_ until a character of another kind, a
 * break or a code page change makes Flush convert them into the UTF-16 text_, which keeps
 * everything in order. Ansi converts text_ as a whole at the end.
 */
#include "vcl/RichText.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string_view>
#include <vector>

#include "win32/codepage.h"

namespace vcl {

namespace {

// A new group starts with a copy of the outer state, and its own changes vanish when it closes.
struct TGroupState {
    bool skip = false;  // a destination that is no text
    int32_t uc = 1;     // fallback characters after \uN
};

bool SkippedDestination(std::string_view word) {
    for (const char* d : {"fonttbl", "colortbl", "stylesheet", "info", "pict", "header", "footer", "headerl",
                          "headerr", "headerf", "footerl", "footerr", "footerf", "object", "themedata",
                          "colorschememapping", "latentstyles", "datastore", "xmlnstbl", "listtable",
                          "listoverridetable", "rsidtbl", "generator", "filetbl", "revtbl", "fldinst"})
        if (word == d) return true;
    return false;
}

// Keeps a reference to the input, which must outlive the reader. Position and text are not reset,
// so one reader serves one Read.
class TRtfReader {
public:
    explicit TRtfReader(const std::string& rtf) : in_(rtf) {}

    std::string Read() {
        // The bottom entry stands for the space outside all groups, so stack.back() is valid
        // throughout.
        std::vector<TGroupState> stack{TGroupState{}};
        size_t skipFallback = 0;  // fallback characters still to skip after a \uN
        while (pos_ < in_.size()) {
            const char c = in_[pos_];
            if (c == '{') {
                ++pos_;
                if (stack.size() >= static_cast<size_t>(kMaxRtfDepth)) break;  // too deep: what was read stays
                stack.push_back(stack.back());
                // Fallback characters do not reach across the edge of a group, so an unfinished
                // count is dropped here and at the closing brace.
                skipFallback = 0;
                // "{\*\dest" is a destination the reader may not know: skipped.
                if (in_.compare(pos_, 2, "\\*") == 0) {
                    stack.back().skip = true;
                    pos_ += 2;
                }
                continue;
            }
            if (c == '}') {
                ++pos_;
                // The document's own group ends the document.
                if (stack.size() <= 2) break;
                stack.pop_back();
                skipFallback = 0;
                continue;
            }
            // Raw line ends only lay out the RTF source. They are neither text nor counted as
            // fallback characters.
            if (c == '\r' || c == '\n') {
                ++pos_;
                continue;
            }
            TGroupState& g = stack.back();
            if (c != '\\') {
                ++pos_;
                if (skipFallback > 0) {
                    --skipFallback;
                    continue;
                }
                if (!g.skip) Byte(static_cast<uint8_t>(c));
                continue;
            }
            // A control symbol or word.
            ++pos_;
            if (pos_ >= in_.size()) break;
            const char s = in_[pos_];
            if (!std::isalpha(static_cast<unsigned char>(s))) {
                ++pos_;
                // A byte in hex: \'e9 gives 14 * 16 + 9 = 233, read later in the document's code
                // page. While fallback is being skipped, the whole escape counts as one character.
                if (s == '\'') {
                    const int hi = pos_ < in_.size() ? Hex(in_[pos_]) : -1;
                    const int lo = pos_ + 1 < in_.size() ? Hex(in_[pos_ + 1]) : -1;
                    if (hi < 0 || lo < 0) {
                        pos_ = in_.size();  // a cut escape ends the text
                        break;
                    }
                    pos_ += 2;
                    if (skipFallback > 0) {
                        --skipFallback;
                        continue;
                    }
                    if (!g.skip) Byte(static_cast<uint8_t>(hi * 16 + lo));
                } else if (skipFallback > 0) {
                    // A control symbol also counts as one fallback character.
                    --skipFallback;
                } else if (g.skip) {
                } else if (s == '\\' || s == '{' || s == '}') {
                    Byte(static_cast<uint8_t>(s));
                } else if (s == '~') {
                    Byte(0xA0);
                } else if (s == '_') {
                    Byte('-');
                } else if (s == '\r' || s == '\n') {
                    // A backslash before a line end is a paragraph break. With CR LF the CR makes
                    // the break and the LF is then passed over as a raw line end, so only one
                    // break results.
                    Break();
                }
                continue;
            }
            const size_t start = pos_;
            while (pos_ < in_.size() && std::isalpha(static_cast<unsigned char>(in_[pos_])) && pos_ - start < 32) ++pos_;
            const std::string_view word(in_.data() + start, pos_ - start);
            bool hasParam = false;
            int64_t param = 0;
            bool negative = false;
            if (pos_ < in_.size() && in_[pos_] == '-') {
                negative = true;
                ++pos_;
            }
            const size_t digits = pos_;
            // Ten digits at most keep param far inside 64 bits, so the multiplication cannot
            // overflow.
            while (pos_ < in_.size() && std::isdigit(static_cast<unsigned char>(in_[pos_])) && pos_ - digits < 10) {
                param = param * 10 + (in_[pos_] - '0');
                ++pos_;
            }
            hasParam = pos_ > digits;
            if (negative) param = -param;
            if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;  // the delimiting blank belongs to the word
            // Has to come before the skip test below, because braces inside binary data would
            // otherwise be taken for groups even in a skipped destination. The length is compared
            // with the bytes left, so a count of 50 with 10 left stops at the end of the input.
            if (word == "bin" && hasParam && param > 0) {
                // Binary data: passed over whole.
                pos_ = static_cast<size_t>(param) > in_.size() - pos_ ? in_.size() : pos_ + static_cast<size_t>(param);
                continue;
            }
            if (SkippedDestination(word)) {
                // Holds for the rest of this group and the groups opened in it.
                g.skip = true;
                continue;
            }
            if (word == "ansicpg" && hasParam && param > 0 && param < 65536 &&
                IsValidCodePage(static_cast<UINT>(param))) {
                // Bytes gathered so far belong to the old code page and must be converted before
                // it changes.
                Flush();
                codePage_ = static_cast<UINT>(param);
                continue;
            }
            if (word == "uc" && hasParam) {
                // Held to 0 to 16, so a huge or negative count cannot swallow the text that
                // follows.
                g.uc = static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(param, 16)));
                continue;
            }
            if (word == "u" && hasParam) {
                const auto code = static_cast<uint16_t>(param < 0 ? param + 65536 : param);
                if (!g.skip) Unicode(code, g.uc);
                // Unicode only looks ahead and leaves pos_ where it is. The main loop therefore
                // passes over the fallback here, whether it was used or not, and it does not
                // appear twice.
                skipFallback = static_cast<size_t>(g.uc);
                continue;
            }
            if (g.skip) continue;
            if (word == "par" || word == "line" || word == "sect" || word == "page") {
                Break();
            } else if (word == "tab") {
                Byte('\t');
            } else if (word == "emdash") {
                // Named characters go in as UTF-16, so they do not depend on the document's code
                // page.
                Wide(0x2014);
            } else if (word == "endash") {
                Wide(0x2013);
            } else if (word == "bullet") {
                Wide(0x2022);
            } else if (word == "lquote") {
                Wide(0x2018);
            } else if (word == "rquote") {
                Wide(0x2019);
            } else if (word == "ldblquote") {
                Wide(0x201C);
            } else if (word == "rdblquote") {
                Wide(0x201D);
            }
        }
        return Ansi();
    }

private:
    static int Hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Bytes of the document's code page wait here until a character of another kind comes.
    void Byte(uint8_t b) { bytes_ += static_cast<char>(b); }

    void Flush() {
        if (bytes_.empty()) return;
        // The first call only asks for the length, the second converts. Converting a whole run at
        // once matters in double-byte code pages: \'82\'a0 is a single character in 932, and
        // neither byte could be converted alone.
        const int n = MultiByteToWideChar(codePage_, 0, bytes_.data(), static_cast<int>(bytes_.size()), nullptr, 0);
        std::u16string wide(static_cast<size_t>(std::max(n, 0)), u'\0');
        if (n > 0) MultiByteToWideChar(codePage_, 0, bytes_.data(), static_cast<int>(bytes_.size()), wide.data(), n);
        bytes_.clear();
        text_ += wide;
    }

    // A character of the text; it goes into the ANSI code page once the reading ends.
    void Wide(char16_t w) {
        // Waiting bytes come before this character, so they go into text_ first.
        Flush();
        text_ += w;
    }

    // Whether the ANSI code page holds the character.
    static bool InAnsi(char16_t w) {
        char buffer[8] = {};
        BOOL usedDefault = FALSE;
        // The conversion reports through usedDefault when it had to put in a substitute, which
        // means the character has no place of its own.
        const int n = WideCharToMultiByte(CP_ACP, 0, &w, 1, buffer, sizeof buffer, nullptr, &usedDefault);
        return n > 0 && !usedDefault;
    }

    std::string Ansi() {
        Flush();
        if (text_.empty()) return {};
        const int size = static_cast<int>(text_.size());
        const int n = WideCharToMultiByte(CP_ACP, 0, text_.data(), size, nullptr, 0, nullptr, nullptr);
        std::string out(static_cast<size_t>(std::max(n, 0)), '\0');
        if (n > 0) WideCharToMultiByte(CP_ACP, 0, text_.data(), size, out.data(), n, nullptr, nullptr);
        return out;
    }

    // \uN: the character, or where the ANSI code page cannot hold it its fallback (the
    // next `uc` characters, read as text of the document's code page).
    void Unicode(uint16_t code, int32_t uc) {
        if (InAnsi(static_cast<char16_t>(code))) {
            Wide(static_cast<char16_t>(code));
            return;
        }
        size_t p = pos_;
        for (int32_t i = 0; i < uc && p < in_.size(); ++i) {
            if (in_[p] == '\\' && p + 3 < in_.size() && in_[p + 1] == '\'' && Hex(in_[p + 2]) >= 0 && Hex(in_[p + 3]) >= 0) {
                Byte(static_cast<uint8_t>(Hex(in_[p + 2]) * 16 + Hex(in_[p + 3])));
                p += 4;
            } else if (in_[p] != '\\' && in_[p] != '{' && in_[p] != '}') {
                Byte(static_cast<uint8_t>(in_[p]));
                ++p;
            } else {
                // A brace or any other control ends the fallback early, even if fewer than uc
                // characters were found.
                break;
            }
        }
        Flush();
    }

    void Break() {
        Flush();
        text_ += u"\r\n";
    }

    const std::string& in_;
    size_t pos_ = 0;
    // Used until the document names a valid page with \ansicpg.
    UINT codePage_ = 1252;
    std::string bytes_;
    std::u16string text_;
};

}  // namespace

// compare cuts the range to the string's length, so input shorter than five bytes is simply
// unequal.
bool IsRtf(const std::string& bytes) { return bytes.compare(0, 5, "{\\rtf") == 0; }

std::string RtfToText(const std::string& rtf) {
    if (!IsRtf(rtf)) return rtf;
    return TRtfReader(rtf).Read();
}

}  // namespace vcl
