/*
 * Converts component forms between a binary stream, a text form and a tree of TFormObject, and
 * builds live components from that tree. Reader and TextParser both produce the tree; Writer and
 * the Print functions turn it back, so the two sides of each pair must agree on every value kind.
 * LoadFormObjects walks a tree into a form: it sets properties, binds events, creates children,
 * numbers tab orders and last calls Loaded on the components. Malformed input ends in an exception
 * that names the component or the text line.
 */
#include "vcl/FormFile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "vcl/Components.h"
#include "win32/codepage.h"

namespace vcl {

// A collection item holds named TFormValue entries and a TFormValue holds collection items, so
// each type contains the other. These members are defined here, where both types are complete.
TCollectionItem::TCollectionItem() = default;
TCollectionItem::TCollectionItem(const TCollectionItem&) = default;
TCollectionItem::TCollectionItem(TCollectionItem&&) noexcept = default;
TCollectionItem& TCollectionItem::operator=(const TCollectionItem&) = default;
TCollectionItem& TCollectionItem::operator=(TCollectionItem&&) noexcept = default;
TCollectionItem::~TCollectionItem() = default;

namespace {

// ---------------------------------------------------------------- UTF helpers

// Code points of UTF-8 text; a byte that starts no valid sequence stands for itself.
std::vector<uint32_t> Utf8CodePoints(const std::string& s) {
    std::vector<uint32_t> out;
    size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        // The high bits of the first byte give the length: 110 means two bytes, 1110 three, 11110
        // four. Length 0 marks a byte that cannot start a sequence.
        int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        bool ok = len > 0 && i + static_cast<size_t>(len) <= s.size();
        for (int k = 1; ok && k < len; ++k) {
            const auto c = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
            if ((c & 0xC0) != 0x80) ok = false;
            // Each following byte adds six bits: C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
            cp = (cp << 6) | (c & 0x3F);
        }
        // After a bad sequence only its first byte is consumed, so the bytes behind it are tried
        // again as starts of their own.
        if (!ok) {
            out.push_back(b);
            ++i;
        } else {
            out.push_back(cp);
            i += static_cast<size_t>(len);
        }
    }
    return out;
}

// A wide string of a form in the machine's ANSI code page, the text every control holds; a
// character the code page cannot hold becomes "?".
std::string Utf16ToAnsi(const std::u16string& w) {
    if (w.empty()) return {};
    const int size = static_cast<int>(std::min<size_t>(w.size(), INT32_MAX));
    // The first call only measures. As the length is passed explicitly, neither the input nor n
    // includes a terminating zero.
    const int n = WideCharToMultiByte(CP_ACP, 0, w.data(), size, nullptr, 0, nullptr, nullptr);
    // If the conversion fails altogether, the result still has one "?" for each UTF-16 unit.
    if (n <= 0) return std::string(static_cast<size_t>(size), '?');
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, w.data(), size, out.data(), n, nullptr, nullptr);
    return out;
}

std::vector<uint32_t> Utf16CodePoints(const std::u16string& w) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < w.size(); ++i) {
        uint32_t cp = w[i];
        // A high surrogate counts as half of a pair only if a low one follows; a lone surrogate is
        // passed on as its own value. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (w[i + 1] - 0xDC00);
            ++i;
        }
        out.push_back(cp);
    }
    return out;
}

std::u16string CodePointsToUtf16(const std::vector<uint32_t>& cps) {
    std::u16string w;
    for (uint32_t cp : cps) {
        if (cp >= 0x10000) {
            // The reverse of the pairing above: 0x1F600 less 0x10000 is 0xF600, whose upper part
            // 0x3D and lower ten bits 0x200 give D83D DE00.
            cp -= 0x10000;
            w.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            w.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            w.push_back(static_cast<char16_t>(cp));
        }
    }
    return w;
}

// ---------------------------------------------------------------- binary reader

class Reader {
public:
    explicit Reader(const std::vector<uint8_t>& bytes) : b_(bytes) {}

    TFormObject Run() {
        SkipResourceHeader();
        if (Left() < 4 || std::memcmp(b_.data() + pos_, "TPF0", 4) != 0) Fail("no TPF0 signature");
        pos_ += 4;
        // Reading stops at the end of the root object; bytes behind it are not looked at.
        TFormObject root = Object(0);
        return root;
    }

private:
    // pos_ never passes the end of the bytes, because Need is checked before each advance;
    // otherwise this subtraction would wrap to a huge number.
    size_t Left() const { return b_.size() - pos_; }
    // The exception carries the component being read, which Object keeps up to date, and the
    // offset reached so far.
    [[noreturn]] void Fail(const std::string& message) const {
        throw EFormFileError(component_, message + " at offset " + std::to_string(pos_));
    }
    // Must come before any direct look at b_[pos_], since the vector access itself checks nothing.
    void Need(size_t n) const {
        if (Left() < n) Fail("unexpected end of data");
    }
    uint8_t U8() {
        Need(1);
        return b_[pos_++];
    }
    // The lowest byte comes first: 10 27 gives 0x2710, which is 10000. The result is unsigned, so
    // callers cast it to the width they read to get the sign back. n may be at most 8.
    uint64_t LE(size_t n) {
        Need(n);
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(b_[pos_ + i]) << (8 * i);
        pos_ += n;
        return v;
    }
    std::string Bytes(size_t n) {
        Need(n);
        std::string s(reinterpret_cast<const char*>(b_.data() + pos_), n);
        pos_ += n;
        return s;
    }
    std::string ShortString() { return Bytes(U8()); }

    void SkipResourceHeader() {
        // The header is optional: without its three opening bytes pos_ stays 0 and Run looks for
        // the signature right there. The fixed indexes are valid because this is the first read.
        if (Left() < 3 || b_[0] != 0xFF || b_[1] != 0x0A || b_[2] != 0x00) return;
        pos_ = 3;
        // Skips the zero-terminated resource name without checking it. U8 throws at the end of the
        // data, so a missing zero cannot run past it.
        while (U8() != 0) {
        }
        Need(2);
        if (b_[pos_] != 0x30 || b_[pos_ + 1] != 0x10) Fail("bad resource flags");
        pos_ += 2;
        const uint64_t size = LE(4);
        // The size is only an upper bound check; the objects themselves decide where reading ends.
        if (size > Left()) Fail("resource size beyond the end of data");
    }

    TFormObject Object(int depth) {
        // Each nested object is a recursive call, so this limit keeps damaged or extreme input
        // from exhausting the stack.
        if (depth >= kMaxObjectDepth) Fail("objects nested too deeply");
        TFormObject o;
        Need(1);
        // The byte is only peeked at, because without the prefix it is already the length of the
        // class name. Its low four bits are the flags, and bit 2 says that a child position
        // follows as an ordinary integer value.
        if ((b_[pos_] & 0xF0) == 0xF0) {
            o.hasFlags = true;
            o.flags = U8() & 0x0F;
            if (o.flags & 2) o.childPos = IntegerValue(ReadValue(0));
        }
        o.className = ShortString();
        o.name = ShortString();
        // The enclosing component is put back at the end, so an error found after a child names
        // the parent again and not the child.
        const std::string outer = component_;
        component_ = o.name.empty() ? o.className : o.name;
        for (;;) {
            Need(1);
            // A property starts with the length byte of its name, so a zero in that place can
            // serve as the end mark. The children below end in the same way.
            if (b_[pos_] == 0) {
                ++pos_;
                break;
            }
            std::string prop = ShortString();
            // std::move is only a cast here; the name is moved when the pair is built, after
            // ReadValue has returned.
            o.props.emplace_back(std::move(prop), ReadValue(0));
        }
        for (;;) {
            Need(1);
            if (b_[pos_] == 0) {
                ++pos_;
                break;
            }
            o.children.push_back(Object(depth + 1));
        }
        component_ = outer;
        return o;
    }

    // Accepts any of the four integer widths, so positions and indexes may be stored in whichever
    // is shortest.
    int64_t IntegerValue(const TFormValue& v) {
        if (!v.IsInteger()) Fail("integer expected");
        return v.integer;
    }

    TFormValue ReadValue(int depth) {
        if (depth >= kMaxValueDepth) Fail("values nested too deeply");
        TFormValue v;
        const uint8_t t = U8();
        // Checked before the cast, so the switch below never sees a number outside the known
        // kinds.
        if (t > 0x14) Fail("unknown value type " + std::to_string(t));
        v.type = static_cast<TValueType>(t);
        switch (v.type) {
            case TValueType::Null:
                // Fail does not return, so this case cannot run on into the list case.
                Fail("value expected");
            case TValueType::List:
                // Elements follow one another without a count until a zero byte stands where the
                // next type byte would be.
                for (;;) {
                    Need(1);
                    if (b_[pos_] == 0) {
                        ++pos_;
                        break;
                    }
                    v.list.push_back(ReadValue(depth + 1));
                }
                break;
            case TValueType::Int8:
                // The cast to the stored width extends the sign: the byte FE becomes -2, not 254.
                v.integer = static_cast<int8_t>(LE(1));
                break;
            case TValueType::Int16:
                v.integer = static_cast<int16_t>(LE(2));
                break;
            case TValueType::Int32:
                v.integer = static_cast<int32_t>(LE(4));
                break;
            case TValueType::Int64:
                v.integer = static_cast<int64_t>(LE(8));
                break;
            case TValueType::Extended: {
                Need(10);
                long double x = 0;
                // Copies the ten stored bytes over the start of a long double. This needs a
                // compiler whose long double is the 80-bit x87 format, as with GCC on x86; Writer
                // relies on the same layout.
                std::memcpy(&x, b_.data() + pos_, 10);
                pos_ += 10;
                v.real = x;
                break;
            }
            case TValueType::Single: {
                const auto bits = static_cast<uint32_t>(LE(4));
                float f = 0;
                std::memcpy(&f, &bits, 4);
                v.real = f;
                break;
            }
            case TValueType::Date: {
                const uint64_t bits = LE(8);
                double d = 0;
                std::memcpy(&d, &bits, 8);
                v.real = d;
                break;
            }
            case TValueType::Currency:
                // A currency is kept as an integer count of ten-thousandths, so 12500 means 1.25
                // and no rounding takes place.
                v.integer = static_cast<int64_t>(LE(8));
                break;
            case TValueType::String:
            case TValueType::Ident:
                v.text = ShortString();
                break;
            case TValueType::False:
            case TValueType::True:
            case TValueType::Nil:
                break;
            case TValueType::Binary:
            case TValueType::LString:
            case TValueType::Utf8String:
                // Bytes checks the length against the data left before it builds the string, so a
                // false length fails without a large allocation.
                v.text = Bytes(LE(4));
                break;
            case TValueType::WString: {
                const uint64_t count = LE(4);
                // The count is in UTF-16 units of two bytes each. Comparing with half of what is
                // left avoids a multiplication and refuses a false count before the loop starts.
                if (count > Left() / 2) Fail("wide string longer than the data left");
                for (uint64_t i = 0; i < count; ++i) v.wide.push_back(static_cast<char16_t>(LE(2)));
                break;
            }
            case TValueType::Set:
                for (;;) {
                    std::string member = ShortString();
                    // An empty name, which is a single zero byte, ends the set.
                    if (member.empty()) break;
                    v.members.push_back(std::move(member));
                }
                break;
            case TValueType::Collection:
                for (;;) {
                    Need(1);
                    if (b_[pos_] == 0) {
                        ++pos_;
                        break;
                    }
                    TCollectionItem item;
                    // An item may start with its index. Any byte other than the list mark is
                    // therefore read as an integer value, after which the list mark must follow.
                    if (b_[pos_] != static_cast<uint8_t>(TValueType::List)) {
                        item.hasIndex = true;
                        item.index = IntegerValue(ReadValue(depth + 1));
                    }
                    if (U8() != static_cast<uint8_t>(TValueType::List)) Fail("collection item expected");
                    for (;;) {
                        Need(1);
                        // This zero ends one item's properties; the zero tested at the top of the
                        // outer loop ends the whole collection.
                        if (b_[pos_] == 0) {
                            ++pos_;
                            break;
                        }
                        std::string prop = ShortString();
                        item.props.emplace_back(std::move(prop), ReadValue(depth + 1));
                    }
                    v.items.push_back(std::move(item));
                }
                break;
        }
        return v;
    }

    // Held by reference, so the bytes must outlive the reader; ParseFormBinary uses it up within
    // one expression.
    const std::vector<uint8_t>& b_;
    size_t pos_ = 0;
    std::string component_;
};

// ---------------------------------------------------------------- binary writer

class Writer {
public:
    std::vector<uint8_t> out;

    void U8(uint8_t v) { out.push_back(v); }
    // Writes the low n bytes and drops the rest, so the caller must pick a width that holds the
    // value. A negative number arrives as two's complement: -2 in one byte is FE.
    void LE(uint64_t v, size_t n) {
        for (size_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void Short(const std::string& s) {
        // The length has to fit the single byte in front of the text, so longer names are refused
        // and not cut.
        if (s.size() > 255) throw EFormFileError("", "name longer than 255 bytes: " + s.substr(0, 32) + "...");
        U8(static_cast<uint8_t>(s.size()));
        out.insert(out.end(), s.begin(), s.end());
    }
    void Long(const std::string& s) {
        LE(s.size(), 4);
        out.insert(out.end(), s.begin(), s.end());
    }

    // Mirrors Reader::ReadValue case by case: the type byte first, then the content. A change to
    // one kind's layout has to be made in both.
    void Value(const TFormValue& v) {
        U8(static_cast<uint8_t>(v.type));
        switch (v.type) {
            case TValueType::Null:
                break;
            case TValueType::List:
                for (const TFormValue& e : v.list) Value(e);
                // The zero stands where the reader expects the next type byte and so ends the
                // list.
                U8(0);
                break;
            case TValueType::Int8:
                LE(static_cast<uint64_t>(v.integer), 1);
                break;
            case TValueType::Int16:
                LE(static_cast<uint64_t>(v.integer), 2);
                break;
            case TValueType::Int32:
                LE(static_cast<uint64_t>(v.integer), 4);
                break;
            case TValueType::Int64:
            case TValueType::Currency:
                LE(static_cast<uint64_t>(v.integer), 8);
                break;
            case TValueType::Extended: {
                uint8_t raw[sizeof(long double)] = {};
                long double x = v.real;
                std::memcpy(raw, &x, sizeof(long double));
                // Only the first ten bytes hold the number; the rest of a long double is padding
                // and is not stored.
                out.insert(out.end(), raw, raw + 10);
                break;
            }
            case TValueType::Single: {
                const auto f = static_cast<float>(v.real);
                uint32_t bits = 0;
                std::memcpy(&bits, &f, 4);
                LE(bits, 4);
                break;
            }
            case TValueType::Date: {
                const auto d = static_cast<double>(v.real);
                uint64_t bits = 0;
                std::memcpy(&bits, &d, 8);
                LE(bits, 8);
                break;
            }
            case TValueType::String:
            case TValueType::Ident:
                Short(v.text);
                break;
            case TValueType::False:
            case TValueType::True:
            case TValueType::Nil:
                break;
            case TValueType::Binary:
            case TValueType::LString:
            case TValueType::Utf8String:
                Long(v.text);
                break;
            case TValueType::WString:
                LE(v.wide.size(), 4);
                for (char16_t c : v.wide) LE(c, 2);
                break;
            case TValueType::Set:
                for (const std::string& m : v.members) Short(m);
                U8(0);
                break;
            case TValueType::Collection:
                for (const TCollectionItem& item : v.items) {
                    // The index is written in the shortest integer kind, which may be narrower
                    // than the one it was read from; the reader accepts either.
                    if (item.hasIndex) Value(IntValue(item.index));
                    U8(static_cast<uint8_t>(TValueType::List));
                    for (const auto& [name, value] : item.props) {
                        Short(name);
                        Value(value);
                    }
                    U8(0);
                }
                U8(0);
                break;
        }
    }

    // Picks the narrowest kind that holds the number: 127 becomes Int8, 200 Int16 and 40000 Int32.
    // The text parser uses it too, so compiled text gets the same widths.
    static TFormValue IntValue(int64_t i) {
        TFormValue v;
        v.integer = i;
        v.type = i >= -128 && i <= 127           ? TValueType::Int8
                 : i >= -32768 && i <= 32767     ? TValueType::Int16
                 : i >= INT32_MIN && i <= INT32_MAX ? TValueType::Int32
                                                    : TValueType::Int64;
        return v;
    }

    void Object(const TFormObject& o) {
        // A class name of 240 bytes or more starts with a length byte the reader would take
        // for a flags prefix; an empty prefix in front keeps such an object readable.
        if (o.hasFlags || o.flags || o.className.size() >= 0xF0) {
            U8(static_cast<uint8_t>(0xF0 | (o.flags & 0x0F)));
            // The position is written only when flag bit 2 is set, because the reader expects it
            // under that same condition.
            if (o.flags & 2) Value(IntValue(o.childPos));
        }
        Short(o.className);
        Short(o.name);
        for (const auto& [name, value] : o.props) {
            Short(name);
            Value(value);
        }
        U8(0);
        for (const TFormObject& c : o.children) Object(c);
        // The first zero ended the properties and this one ends the children, so an object with
        // neither closes with two zero bytes.
        U8(0);
    }
};

// ---------------------------------------------------------------- text printer

std::string RealText(long double x, TValueType type) {
    char buf[64];
    if (std::isnan(x) || std::isinf(x)) {
        std::snprintf(buf, sizeof buf, "%Lg", x);
        return buf;
    }
    // Finds the shortest decimal text that reads back to the same number at the stored precision.
    // A single nearest to 0.1 prints as "0.1" after one digit, although its long double value
    // differs from 0.1. Should no length match, the 21-digit text is kept.
    for (int digits = 1; digits <= 21; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*Lg", digits, x);
        const long double back = std::strtold(buf, nullptr);
        bool same = false;
        switch (type) {
            case TValueType::Single:
                same = static_cast<float>(back) == static_cast<float>(x);
                break;
            case TValueType::Date:
                same = static_cast<double>(back) == static_cast<double>(x);
                break;
            default:
                same = back == x;
        }
        if (same) break;
    }
    std::string s = buf;
    // A whole number such as "5" becomes "5.0", so that the parser reads a real and not an
    // integer. 100 comes out as "1e+02", which already shows that it is real.
    if (s.find_first_of(".eE") == std::string::npos) s += ".0";
    return s;
}

std::string CurrencyText(int64_t scaled) {
    const bool neg = scaled < 0;
    // Negating in unsigned arithmetic also works for the lowest int64 value, whose positive
    // counterpart does not fit an int64_t.
    const uint64_t mag = neg ? 0 - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
    std::string frac = std::to_string(mag % 10000);
    // Leading zeros count in a fraction: 10500 leaves 500, which is padded to "0500" and trimmed
    // to "05", giving "1.05". The trimming keeps at least one digit, so 10000 prints as "1.0".
    frac.insert(0, 4 - frac.size(), '0');
    while (frac.size() > 1 && frac.back() == '0') frac.pop_back();
    return (neg ? "-" : "") + std::to_string(mag / 10000) + "." + frac;
}

// A string as quoted runs and #N characters.
std::string QuoteCodePoints(const std::vector<uint32_t>& cps) {
    if (cps.empty()) return "''";
    std::string out;
    bool inQuote = false;
    for (uint32_t cp : cps) {
        // Printable ASCII goes inside quotes and everything else becomes a number outside them.
        // The text It's followed by a tab prints as 'It''s'#9, with the inner quote doubled.
        if (cp >= 32 && cp < 127) {
            if (!inQuote) out += '\'';
            inQuote = true;
            if (cp == '\'') out += '\'';
            out += static_cast<char>(cp);
        } else {
            if (inQuote) out += '\'';
            inQuote = false;
            out += "#" + std::to_string(cp);
        }
    }
    if (inQuote) out += '\'';
    return out;
}

std::vector<uint32_t> ByteCodePoints(const std::string& s) {
    std::vector<uint32_t> out;
    // Without the unsigned cast, a byte above 127 could turn negative and become a huge code; 0xE9
    // must come out as 233.
    for (char c : s) out.push_back(static_cast<unsigned char>(c));
    return out;
}

// Declared ahead because PrintProps and PrintValue call each other for collections.
void PrintValue(std::ostringstream& os, const TFormValue& v, const std::string& indent);

void PrintProps(std::ostringstream& os, const std::vector<std::pair<std::string, TFormValue>>& props,
                const std::string& indent) {
    for (const auto& [name, value] : props) {
        os << indent << name << " = ";
        PrintValue(os, value, indent);
        os << "\n";
    }
}

// indent belongs to the line that holds the property; nested lines add to it. The text printed
// here is what TextParser::Value has to read back.
void PrintValue(std::ostringstream& os, const TFormValue& v, const std::string& indent) {
    switch (v.type) {
        case TValueType::Null:
            os << "''";
            break;
        case TValueType::List:
            os << "(";
            for (const TFormValue& e : v.list) {
                os << "\n" << indent << "  ";
                PrintValue(os, e, indent + "  ");
            }
            os << ")";
            break;
        case TValueType::Int8:
        case TValueType::Int16:
        case TValueType::Int32:
        case TValueType::Int64:
            os << v.integer;
            break;
        case TValueType::Extended:
            os << RealText(v.real, v.type);
            break;
        case TValueType::Single:
            // The suffixes s, d and c tell the parser which stored kind to restore; a real without
            // one is read as Extended.
            os << RealText(v.real, v.type) << "s";
            break;
        case TValueType::Date:
            os << RealText(v.real, v.type) << "d";
            break;
        case TValueType::Currency:
            os << CurrencyText(v.integer) << "c";
            break;
        case TValueType::String:
        case TValueType::LString:
            // These kinds print byte by byte, with no decoding, so the bytes do not depend on any
            // code page.
            os << QuoteCodePoints(ByteCodePoints(v.text));
            break;
        case TValueType::Utf8String:
            os << QuoteCodePoints(Utf8CodePoints(v.text));
            break;
        case TValueType::WString:
            os << QuoteCodePoints(Utf16CodePoints(v.wide));
            break;
        case TValueType::Ident:
            os << v.text;
            break;
        case TValueType::False:
            os << "False";
            break;
        case TValueType::True:
            os << "True";
            break;
        case TValueType::Nil:
            os << "nil";
            break;
        case TValueType::Binary: {
            static const char* hex = "0123456789ABCDEF";
            os << "{";
            for (size_t i = 0; i < v.text.size(); ++i) {
                // A new line starts after every 32 bytes, which is 64 digits. The parser skips
                // blanks between digits, so the breaks carry no meaning.
                if (i % 32 == 0) os << "\n" << indent << "  ";
                const auto b = static_cast<unsigned char>(v.text[i]);
                os << hex[b >> 4] << hex[b & 15];
            }
            os << "}";
            break;
        }
        case TValueType::Set:
            os << "[";
            for (size_t i = 0; i < v.members.size(); ++i) os << (i ? ", " : "") << v.members[i];
            os << "]";
            break;
        case TValueType::Collection:
            os << "<";
            for (const TCollectionItem& item : v.items) {
                os << "\n" << indent << "  item";
                if (item.hasIndex) os << " " << item.index;
                os << "\n";
                PrintProps(os, item.props, indent + "    ");
                os << indent << "  end";
            }
            os << ">";
            break;
    }
}

void PrintObject(std::ostringstream& os, const TFormObject& o, const std::string& indent) {
    // Flag 1 goes before flag 4 when both are set, as the text has room for one keyword. Flag 2 is
    // shown separately by the position in brackets.
    os << indent << ((o.flags & 1) ? "inherited " : (o.flags & 4) ? "inline " : "object ");
    if (!o.name.empty()) os << o.name << ": ";
    os << o.className;
    if (o.flags & 2) os << " [" << o.childPos << "]";
    os << "\n";
    PrintProps(os, o.props, indent + "  ");
    for (const TFormObject& c : o.children) PrintObject(os, c, indent + "  ");
    os << indent << "end\n";
}

// ---------------------------------------------------------------- text parser

enum class Tok { End, Ident, Integer, Real, String, Sym, Hex };

// For a string the value is in chars, for other kinds in text. A default token is the end of the
// input, which is what Next leaves when nothing follows.
struct Token {
    Tok kind = Tok::End;
    std::string text;              // identifier, symbol, hex digits, number text
    std::vector<uint32_t> chars;   // string code points
    int line = 1;
};

class TextParser {
public:
    // Reads one token ahead, so tok_ is always the next one not yet used. Each parse method starts
    // with its first token in tok_ and leaves the token behind its last. The text is held by
    // reference and must outlive the parser.
    explicit TextParser(const std::string& text) : s_(text) { Next(); }

    TFormObject Run() {
        TFormObject root = Object(0);
        // Unlike the binary reader, the text form does not accept anything after the root object.
        if (tok_.kind != Tok::End) Fail("text after the last end");
        return root;
    }

private:
    [[noreturn]] void Fail(const std::string& message) const { throw EFormTextError(tok_.line, message); }

    void SkipBlank() {
        for (;;) {
            while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\r' || s_[p_] == '\n')) {
                if (s_[p_] == '\n') ++line_;
                ++p_;
            }
            // A comment stops before its line break, so the loop above counts that line; going
            // round again also handles several comments in a row.
            if (p_ + 1 < s_.size() && s_[p_] == '/' && s_[p_ + 1] == '/') {
                while (p_ < s_.size() && s_[p_] != '\n') ++p_;
                continue;
            }
            break;
        }
    }

    static bool IdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
    // The dot belongs to a name, so "Lines.Strings" is a single token.
    static bool IdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }

    // One string: quoted runs and #N characters, joined by '+' (also across lines).
    void ReadString() {
        tok_.kind = Tok::String;
        for (;;) {
            while (p_ < s_.size() && (s_[p_] == '\'' || s_[p_] == '#')) {
                if (s_[p_] == '\'') {
                    ++p_;
                    std::string run;
                    for (;;) {
                        // A quoted run must close on its own line; longer strings are continued
                        // with '+'.
                        if (p_ >= s_.size() || s_[p_] == '\n') Fail("unterminated string");
                        if (s_[p_] == '\'') {
                            // Two quotes in a row stand for one quote in the text; a single one
                            // ends the run.
                            if (p_ + 1 < s_.size() && s_[p_ + 1] == '\'') {
                                run += '\'';
                                p_ += 2;
                                continue;
                            }
                            ++p_;
                            break;
                        }
                        run += s_[p_++];
                    }
                    // Decoded only when the run is complete, so that characters of several bytes
                    // stay together. Bytes that are not valid UTF-8 keep their own values.
                    for (uint32_t cp : Utf8CodePoints(run)) tok_.chars.push_back(cp);
                } else {
                    ++p_;
                    uint64_t cp = 0;
                    size_t digits = 0;
                    while (p_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[p_]))) {
                        cp = cp * 10 + static_cast<uint64_t>(s_[p_++] - '0');
                        // Tested after each digit, so a long row of digits fails before cp can
                        // overflow.
                        if (cp > 0x10FFFF) Fail("character code out of range");
                        ++digits;
                    }
                    if (!digits) Fail("digits expected after #");
                    tok_.chars.push_back(static_cast<uint32_t>(cp));
                }
            }
            // A '+' continues the string.
            const size_t save = p_;
            const int saveLine = line_;
            // Looks past blanks and line breaks for a '+'. If there is none, position and line
            // count both go back; otherwise Next would count the same line breaks twice.
            SkipBlank();
            if (p_ < s_.size() && s_[p_] == '+') {
                ++p_;
                SkipBlank();
                if (p_ < s_.size() && (s_[p_] == '\'' || s_[p_] == '#')) continue;
                Fail("string expected after +");
            }
            p_ = save;
            line_ = saveLine;
            return;
        }
    }

    void Next() {
        SkipBlank();
        tok_ = Token{};
        tok_.line = line_;
        if (p_ >= s_.size()) return;
        const char c = s_[p_];
        if (IdentStart(c)) {
            const size_t start = p_;
            while (p_ < s_.size() && IdentChar(s_[p_])) ++p_;
            tok_.kind = Tok::Ident;
            tok_.text = s_.substr(start, p_ - start);
            return;
        }
        // A minus sign starts a number only if a digit follows directly; there is no separate
        // minus symbol.
        if (std::isdigit(static_cast<unsigned char>(c)) || (c == '-' && p_ + 1 < s_.size() &&
                                                            std::isdigit(static_cast<unsigned char>(s_[p_ + 1])))) {
            const size_t start = p_++;
            bool real = false;
            while (p_ < s_.size()) {
                const char d = s_[p_];
                if (std::isdigit(static_cast<unsigned char>(d))) {
                    ++p_;
                } else if (d == '.' || ((d == 'e' || d == 'E') && p_ + 1 < s_.size() &&
                                        (std::isdigit(static_cast<unsigned char>(s_[p_ + 1])) || s_[p_ + 1] == '-' ||
                                         s_[p_ + 1] == '+'))) {
                    // An exponent takes its letter and the character after it in one step, so a
                    // sign is accepted only there. The scan lets "1.2.3" through, and Value
                    // refuses it when strtold stops early.
                    real = true;
                    p_ += (d == '.') ? 1 : 2;
                } else {
                    break;
                }
            }
            tok_.text = s_.substr(start, p_ - start);
            // A suffix counts only when the word ends there: "5s" is a single, while in "5sec" the
            // number ends at 5. A suffix makes even a whole number real.
            if (p_ < s_.size() && (s_[p_] == 's' || s_[p_] == 'c' || s_[p_] == 'd') &&
                !(p_ + 1 < s_.size() && IdentChar(s_[p_ + 1]))) {
                tok_.text += s_[p_++];
                real = true;
            }
            tok_.kind = real ? Tok::Real : Tok::Integer;
            return;
        }
        if (c == '\'' || c == '#') {
            ReadString();
            return;
        }
        if (c == '{') {
            ++p_;
            tok_.kind = Tok::Hex;
            while (p_ < s_.size() && s_[p_] != '}') {
                const char h = s_[p_++];
                // Binary values run over many lines, so lines are counted here as well, and a
                // wrong digit is reported at line_ rather than at the line where the value began.
                if (h == '\n') ++line_;
                if (std::isxdigit(static_cast<unsigned char>(h)))
                    tok_.text += h;
                else if (!(h == ' ' || h == '\t' || h == '\r' || h == '\n'))
                    throw EFormTextError(line_, "hexadecimal digit expected");
            }
            if (p_ >= s_.size()) Fail("unterminated binary value");
            ++p_;
            // Every byte takes two digits, and Value reads them in pairs.
            if (tok_.text.size() % 2) Fail("odd number of hexadecimal digits");
            return;
        }
        if (std::strchr("=:[](),<>+", c)) {
            tok_.kind = Tok::Sym;
            tok_.text = std::string(1, c);
            ++p_;
            return;
        }
        Fail(std::string("unexpected character '") + c + "'");
    }

    bool IsSym(const char* sym) const { return tok_.kind == Tok::Sym && tok_.text == sym; }
    // Keywords match without regard to case, as do the names True, False and nil.
    bool IsWord(const char* word) const { return tok_.kind == Tok::Ident && SameText(tok_.text, word); }
    void Expect(const char* sym) {
        if (!IsSym(sym)) Fail(std::string("'") + sym + "' expected");
        Next();
    }

    TFormObject Object(int depth) {
        if (depth >= kMaxObjectDepth) Fail("objects nested too deeply");
        TFormObject o;
        if (IsWord("object"))
            o.flags = 0;
        else if (IsWord("inherited"))
            o.flags = 1;
        else if (IsWord("inline"))
            o.flags = 4;
        else
            Fail("'object' expected");
        // A plain object needs no prefix in the binary form; any other keyword does.
        o.hasFlags = o.flags != 0;
        Next();
        if (tok_.kind != Tok::Ident) Fail("object name or class expected");
        // Whether this is a name or a class shows only at the next token: "object Button1:
        // TButton" has both, while "object TButton" leaves the name empty.
        std::string first = tok_.text;
        Next();
        if (IsSym(":")) {
            Next();
            if (tok_.kind != Tok::Ident) Fail("class name expected");
            o.name = first;
            o.className = tok_.text;
            Next();
        } else {
            o.className = first;
        }
        // Writer::Short cannot store more than 255 bytes, so the error is raised here, where the
        // line is known.
        if (o.className.size() > 255 || o.name.size() > 255) Fail("name longer than 255 characters");
        if (IsSym("[")) {
            Next();
            if (tok_.kind != Tok::Integer) Fail("child position expected");
            o.childPos = Integer(tok_.text);
            o.flags |= 2;
            o.hasFlags = true;
            Next();
            Expect("]");
        }
        bool childSeen = false;
        for (;;) {
            if (tok_.kind == Tok::End) Fail("'end' expected");
            if (IsWord("end")) {
                Next();
                break;
            }
            if (IsWord("object") || IsWord("inherited") || IsWord("inline")) {
                o.children.push_back(Object(depth + 1));
                childSeen = true;
                continue;
            }
            // The tree and the binary form hold all properties before the children, so a later
            // property would lose its place.
            if (childSeen) Fail("property after a child object");
            o.props.push_back(Property(0));
        }
        return o;
    }

    std::pair<std::string, TFormValue> Property(int depth) {
        if (tok_.kind != Tok::Ident) Fail("property name expected");
        std::string name = tok_.text;
        if (name.size() > 255) Fail("name longer than 255 characters");
        Next();
        Expect("=");
        return {std::move(name), Value(depth)};
    }

    int64_t Integer(const std::string& text) {
        // strtoll sets errno on overflow but does not clear it, so an old ERANGE would otherwise
        // look like a failure here.
        errno = 0;
        char* end = nullptr;
        const long long v = std::strtoll(text.c_str(), &end, 10);
        if (errno == ERANGE || *end) Fail("integer out of range");
        return v;
    }

    TFormValue Value(int depth) {
        if (depth >= kMaxValueDepth) Fail("values nested too deeply");
        TFormValue v;
        if (tok_.kind == Tok::Integer) {
            v = Writer::IntValue(Integer(tok_.text));
            Next();
            return v;
        }
        if (tok_.kind == Tok::Real) {
            std::string t = tok_.text;
            // The suffix has to come off before strtold, which must use up the whole remaining
            // text.
            const char suffix = t.back();
            if (suffix == 's' || suffix == 'c' || suffix == 'd') t.pop_back();
            char* end = nullptr;
            const long double x = std::strtold(t.c_str(), &end);
            if (*end) Fail("bad real number " + tok_.text);
            if (suffix == 'c') {
                v.type = TValueType::Currency;
                // The reverse of CurrencyText: 1.25c becomes 12500. Rounding is needed because a
                // decimal fraction is often not exact in binary.
                const long double scaled = std::round(x * 10000.0L);
                // Written as a negated comparison so that a NaN fails too. The limit lies just
                // under the int64_t maximum of about 9.22e18, which keeps the cast within range.
                if (!(std::fabs(scaled) < 9.2e18L)) Fail("currency out of range");
                v.integer = static_cast<int64_t>(scaled);
            } else {
                v.type = suffix == 's' ? TValueType::Single : suffix == 'd' ? TValueType::Date : TValueType::Extended;
                // Infinities have no text form to compile back from: a real that overflows
                // its stored kind is refused.
                const bool finite = v.type == TValueType::Single ? std::isfinite(static_cast<float>(x))
                                    : v.type == TValueType::Date ? std::isfinite(static_cast<double>(x))
                                                                 : std::isfinite(x);
                if (!finite) Fail("real number out of range: " + tok_.text);
                v.real = x;
            }
            Next();
            return v;
        }
        if (tok_.kind == Tok::String) {
            bool wide = false;
            // One character above 255 makes the whole string wide. Otherwise each code is stored
            // as one byte, and only the length decides between the kinds: up to 255 bytes fit a
            // String, more need an LString.
            for (uint32_t cp : tok_.chars) wide = wide || cp > 255;
            if (wide) {
                v.type = TValueType::WString;
                v.wide = CodePointsToUtf16(tok_.chars);
            } else {
                v.type = tok_.chars.size() > 255 ? TValueType::LString : TValueType::String;
                for (uint32_t cp : tok_.chars) v.text += static_cast<char>(cp);
            }
            Next();
            return v;
        }
        if (tok_.kind == Tok::Hex) {
            v.type = TValueType::Binary;
            for (size_t i = 0; i < tok_.text.size(); i += 2)
                v.text += static_cast<char>(std::stoi(tok_.text.substr(i, 2), nullptr, 16));
            Next();
            return v;
        }
        // These words are kept out so that a missing value, as in "Caption = end", is reported as
        // such and not taken for an identifier.
        if (tok_.kind == Tok::Ident && !SameText(tok_.text, "end") && !SameText(tok_.text, "object") &&
            !SameText(tok_.text, "item")) {
            if (SameText(tok_.text, "True"))
                v.type = TValueType::True;
            else if (SameText(tok_.text, "False"))
                v.type = TValueType::False;
            else if (SameText(tok_.text, "nil"))
                v.type = TValueType::Nil;
            else {
                if (tok_.text.size() > 255) Fail("identifier longer than 255 characters");
                v.type = TValueType::Ident;
                v.text = tok_.text;
            }
            Next();
            return v;
        }
        if (IsSym("[")) {
            v.type = TValueType::Set;
            Next();
            // An empty set "[]" is allowed, but a comma must be followed by another member.
            while (!IsSym("]")) {
                if (tok_.kind != Tok::Ident) Fail("set member expected");
                if (tok_.text.size() > 255) Fail("identifier longer than 255 characters");
                v.members.push_back(tok_.text);
                Next();
                if (IsSym(",")) {
                    Next();
                    if (IsSym("]")) Fail("set member expected");
                } else if (!IsSym("]")) {
                    Fail("',' or ']' expected");
                }
            }
            Next();
            return v;
        }
        if (IsSym("(")) {
            v.type = TValueType::List;
            Next();
            while (!IsSym(")")) {
                if (tok_.kind == Tok::End) Fail("')' expected");
                // Elements have no separator. Strings on successive lines stay separate entries,
                // because ReadString joins them only across a '+'.
                v.list.push_back(Value(depth + 1));
            }
            Next();
            return v;
        }
        if (IsSym("<")) {
            v.type = TValueType::Collection;
            Next();
            while (!IsSym(">")) {
                if (!IsWord("item")) Fail("'item' or '>' expected");
                Next();
                TCollectionItem item;
                // The number after "item" is optional, and hasIndex records that it was there, so
                // an index of 0 differs from none.
                if (tok_.kind == Tok::Integer) {
                    item.hasIndex = true;
                    item.index = Integer(tok_.text);
                    Next();
                }
                while (!IsWord("end")) {
                    if (tok_.kind == Tok::End) Fail("'end' expected");
                    item.props.push_back(Property(depth + 1));
                }
                Next();
                v.items.push_back(std::move(item));
            }
            Next();
            return v;
        }
        Fail("value expected");
    }

    const std::string& s_;
    size_t p_ = 0;
    int line_ = 1;
    Token tok_;
};

// ---------------------------------------------------------------- loading

void ApplyProperty(TForm& form, TComponent& target, const std::string& name, const TFormValue& value) {
    const std::string who = target.Name().empty() ? target.ClassName() : target.Name();
    TControl* control = target.AsControl();
    if (name.find('.') != std::string::npos) {
        // String lists go straight into the control's Items. Other dotted names are kept as text
        // in Unmodelled, where lists and collections leave an empty entry because AsText has no
        // form for them.
        if (control && (SameText(name, "Lines.Strings") || SameText(name, "Items.Strings"))) {
            if (value.type != TValueType::List) throw EFormFileError(who, name + " is not a list");
            control->Items.clear();
            for (const TFormValue& e : value.list) {
                if (!e.IsString()) throw EFormFileError(who, name + " holds a value that is not a string");
                control->Items.push_back(e.AsText());
            }
            // Selected and Checked hold one entry per item, so they are sized anew whenever Items
            // is replaced.
            control->Selected.assign(control->Items.size(), false);
            control->Checked.assign(control->Items.size(), false);
            return;
        }
        target.Unmodelled[name] = value.AsText();
        return;
    }
    const TPropDef* def = target.FindProperty(name);
    if (!def) {
        // An unknown property does not stop the load; its name and text are kept with the
        // component.
        target.Unmodelled[name] = value.AsText();
        return;
    }
    if (def->kind == TPropKind::Event) {
        if (value.type != TValueType::Ident && !value.IsString())
            throw EFormFileError(who, "event " + name + " is not bound to a handler name");
        const std::string handler = value.AsText();
        // The handler is looked up on the form, also for events of its children. A name that is
        // not found ends the load, so no event is left silently unbound.
        const THandler* fn = form.FindHandler(handler);
        if (!fn) throw EFormFileError(who, "event " + name + " names " + handler + ", which the form does not publish");
        target.BindEvent(def->name, handler, *fn);
        return;
    }
    try {
        target.SetPropText(def->name, value.AsText());
    } catch (const EConvertError& e) {
        // A conversion error does not say which component it concerns, so it is thrown again with
        // that name. Other exceptions pass through unchanged.
        throw EFormFileError(who, e.what());
    }
}

void LoadChildren(TForm& form, TControl& parent, const TFormObject& object) {
    for (const TFormObject& child : object.children) {
        const std::string who = child.name.empty() ? child.className : child.name;
        if (SameText(child.name, "Designer") || SameText(child.name, "ShellResources"))
            throw EFormFileError(who, "the name " + child.name + " is reserved by the form");
        // The class and the name are both checked before anything is created, so a refused child
        // leaves no half-made component behind.
        if (!IsRegisteredClass(child.className))
            throw EFormFileError(who, "class " + child.className + " is not registered");
        if (!child.name.empty() && form.FindComponent(child.name))
            throw EFormFileError(who, "a component named " + child.name + " already exists");
        TComponent* made = form.CreateComponent(child.className, &parent);
        TControl* control = made->AsControl();
        // The name is set before the other properties so that errors from ApplyProperty can use
        // it. It comes from the object's header, which is why a Name property in the stream is
        // skipped.
        if (!child.name.empty()) made->SetPropText("Name", child.name);
        for (const auto& [name, value] : child.props) {
            if (SameText(name, "Name")) continue;
            ApplyProperty(form, *made, name, value);
        }
        LoadChildren(form, *control, child);
    }
}

// Tab order: windowed controls of one parent without an explicit order count up in
// stream order.
void NumberTabOrders(TControl& parent) {
    int32_t next = 0;
    for (TControl* c : parent.Children()) {
        if (!c->Windowed()) continue;
        if (c->GetInt("TabOrder") < 0) c->SetInt("TabOrder", next);
        // An explicit order moves the count on: -1, 5, -1 become 0, 5, 6. Numbering restarts at 0
        // for each parent, and the children of a control without a window are not visited.
        next = std::max(next, c->GetInt("TabOrder") + 1);
        NumberTabOrders(*c);
    }
}

}  // namespace

bool TFormValue::IsInteger() const {
    return type == TValueType::Int8 || type == TValueType::Int16 || type == TValueType::Int32 ||
           type == TValueType::Int64;
}

bool TFormValue::IsString() const {
    return type == TValueType::String || type == TValueType::LString || type == TValueType::WString ||
           type == TValueType::Utf8String;
}

std::string TFormValue::AsText() const {
    switch (type) {
        case TValueType::Int8:
        case TValueType::Int16:
        case TValueType::Int32:
        case TValueType::Int64:
            return std::to_string(integer);
        case TValueType::String:
        case TValueType::LString:
        case TValueType::Ident:
        case TValueType::Utf8String:
        case TValueType::Binary:
            return text;
        case TValueType::WString:
            return Utf16ToAnsi(wide);
        case TValueType::False:
            return "False";
        case TValueType::True:
            return "True";
        case TValueType::Set: {
            std::string s = "[";
            // The members are joined by a comma alone, unlike the printed form, which adds a
            // blank.
            for (size_t i = 0; i < members.size(); ++i) s += (i ? "," : "") + members[i];
            return s + "]";
        }
        case TValueType::Extended:
        case TValueType::Single:
        case TValueType::Date:
            // No kind suffix is added here; the suffixes belong to the text form of a file, not to
            // a property's value.
            return RealText(real, type);
        case TValueType::Currency:
            return CurrencyText(integer);
        case TValueType::Nil:
        case TValueType::Null:
        case TValueType::List:
        case TValueType::Collection:
            return {};
    }
    return {};
}

TFormObject ParseFormBinary(const std::vector<uint8_t>& bytes) { return Reader(bytes).Run(); }

std::vector<uint8_t> WriteFormBinary(const TFormObject& root, bool resourceHeader) {
    // The body is built first because the resource header must state its size.
    Writer body;
    body.out = {'T', 'P', 'F', '0'};
    body.Object(root);
    if (!resourceHeader) return body.out;
    Writer w;
    w.U8(0xFF);
    w.U8(0x0A);
    w.U8(0x00);
    // The resource is named after the root's class in capitals. The reader skips this name, so it
    // has no effect on what is loaded.
    for (char c : root.className) w.U8(static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(c))));
    w.U8(0);
    w.U8(0x30);
    w.U8(0x10);
    w.LE(body.out.size(), 4);
    w.out.insert(w.out.end(), body.out.begin(), body.out.end());
    return w.out;
}

TFormObject ParseFormText(const std::string& text) { return TextParser(text).Run(); }

std::string FormObjectToText(const TFormObject& root) {
    std::ostringstream os;
    PrintObject(os, root, "");
    return os.str();
}

void LoadFormObjects(TForm& form, const TFormObject& root) {
    // The flag stays set while properties and children arrive. It is cleared on both ways out, but
    // components made before a failure are not removed here.
    form.SetLoading(true);
    try {
        form.SetPropText("Name", "");
        for (const auto& [name, value] : root.props) {
            if (SameText(name, "Name")) continue;
            ApplyProperty(form, form, name, value);
        }
        LoadChildren(form, form, root);
        // Runs after all children are complete, since an explicit tab order may stand on any of
        // them.
        NumberTabOrders(form);
    } catch (...) {
        form.SetLoading(false);
        throw;
    }
    form.SetLoading(false);
    // A component may make others as it finishes; walk a copy of the list.
    const std::vector<TComponent*> loaded = form.Components();
    // Loaded runs with the loading flag already off and all properties in place; the folder views,
    // for example, fill their items at this point. Components created during this loop are not in
    // the copy and get no call from here.
    for (TComponent* c : loaded) c->Loaded();
}

void LoadFormFile(TForm& form, const std::string& hostPath) {
    // Binary mode matters on Windows, where text mode would change line-end bytes and could stop
    // at a 0x1A byte.
    std::ifstream in(hostPath, std::ios::binary);
    if (!in) throw EFormFileError("", "cannot open " + hostPath);
    // The extra parentheses keep this from being read as a function declaration.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LoadFormObjects(form, ParseFormBinary(bytes));
}

}  // namespace vcl
