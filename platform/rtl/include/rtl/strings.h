// String lists: ordered lines with case-insensitive search, NAME=VALUE pairs and the comma-text
// exchange form. Characters are single bytes of the ANSI code page; case folding covers A-Z.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace rtl {

// ASCII case folding, as the engine's case-insensitive comparisons use it.
inline char AnsiLowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c; }
inline char AnsiUpperChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c; }
std::string AnsiLowerCase(std::string_view s);
std::string AnsiUpperCase(std::string_view s);
// Equal ignoring the case of A-Z; no other byte is folded. Inline, as it sits on every
// name lookup of the engine.
inline bool SameText(std::string_view a, std::string_view b);

namespace fold_detail {

inline uint64_t Load8(const char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// 1 to 7 bytes as one word, from two loads that overlap where n is not a power of two. Both
// operands of a comparison have the same length, so they are read the same way, every byte
// lands somewhere in the word, and the words are equal exactly when the bytes are.
inline uint64_t LoadShort(const char* p, size_t n) {
    if (n >= 4) {
        uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + n - 4, 4);
        return lo | (static_cast<uint64_t>(hi) << 32);
    }
    if (n >= 2) {
        uint16_t lo, hi;
        std::memcpy(&lo, p, 2);
        std::memcpy(&hi, p + n - 2, 2);
        return lo | (static_cast<uint64_t>(hi) << 16);
    }
    return n ? static_cast<unsigned char>(p[0]) : 0;
}

// Adds 0x20 to every byte from 0x41 to 0x5A (A to Z) of x; every other byte is left alone.
// No sum crosses a byte: the high bit of each byte is cleared before the additions.
inline uint64_t LowerAscii8(uint64_t x) {
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full, kHigh = 0x8080808080808080ull;
    const uint64_t low = x & kLow7;
    const uint64_t atLeastA = low + 0x3F3F3F3F3F3F3F3Full;  // high bit set from 0x41 up
    const uint64_t pastZ = low + 0x2525252525252525ull;     // high bit set from 0x5B up
    const uint64_t upper = atLeastA & ~pastZ & ~x & kHigh;  // ~x: bytes 0x80 and above stay
    return x | (upper >> 2);                                // 0x80 >> 2 == 0x20
}

inline bool SameWord(uint64_t x, uint64_t y) { return x == y || LowerAscii8(x) == LowerAscii8(y); }

}  // namespace fold_detail

// Eight bytes at a time, folded only where they differ; the last word overlaps the one before.
inline bool SameText(std::string_view a, std::string_view b) {
    using namespace fold_detail;
    const size_t n = a.size();
    if (n != b.size()) return false;
    const char* p = a.data();
    const char* q = b.data();
    if (n < 8) return SameWord(LoadShort(p, n), LoadShort(q, n));
    for (size_t i = 0; i + 8 < n; i += 8)
        if (!SameWord(Load8(p + i), Load8(q + i))) return false;
    return SameWord(Load8(p + n - 8), Load8(q + n - 8));
}

class TStringList {
public:
    TStringList() = default;
    virtual ~TStringList() = default;
    TStringList(const TStringList&) = default;
    TStringList& operator=(const TStringList&) = default;

    int32_t Count() const { return static_cast<int32_t>(items_.size()); }
    const std::string& operator[](int32_t index) const;
    const std::string& Strings(int32_t index) const { return (*this)[index]; }
    void Put(int32_t index, const std::string& s);
    int32_t Add(const std::string& s);
    void Insert(int32_t index, const std::string& s);
    void Delete(int32_t index);
    void Clear();

    // First line equal to s ignoring case, -1 when none.
    virtual int32_t IndexOf(std::string_view s) const;

    // NAME=VALUE lines: the name is the text before the first "=".
    std::string Names(int32_t index) const;
    int32_t IndexOfName(std::string_view name) const;
    std::string Values(std::string_view name) const;
    void SetValue(std::string_view name, const std::string& value);

    std::string CommaText() const;
    void SetCommaText(std::string_view text);
    // Lines joined by CR LF, each one closed by CR LF.
    std::string Text() const;

    const std::vector<std::string>& Items() const { return items_; }

protected:
    virtual void Changed() {}
    std::vector<std::string> items_;
};

// A string list whose IndexOf is served by a hash of the folded lines, built on the first
// search after a change. Searches may run on several threads at once; changes may not.
class THashedStringList : public TStringList {
public:
    THashedStringList() = default;
    THashedStringList(const THashedStringList& other) : TStringList(other) {}
    THashedStringList& operator=(const THashedStringList& other) {
        TStringList::operator=(other);
        Changed();
        return *this;
    }
    int32_t IndexOf(std::string_view s) const override;

protected:
    void Changed() override;

private:
    // Hash and equality of the index ignore the case of A-Z, so a search needs no folded copy
    // of the text it looks for.
    struct FoldedHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const;
    };
    struct FoldedEqual {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const { return SameText(a, b); }
    };

    std::unique_ptr<std::mutex> indexMutex_ = std::make_unique<std::mutex>();  // guards index_, indexValid_
    mutable std::unordered_map<std::string, int32_t, FoldedHash, FoldedEqual> index_;
    mutable bool indexValid_ = false;
};

// Comma text on its own, for callers that hold items in other containers.
std::string ToCommaText(const std::vector<std::string>& items);
std::vector<std::string> FromCommaText(std::string_view text);

}  // namespace rtl
