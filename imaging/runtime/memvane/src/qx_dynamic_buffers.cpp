// Dynamic buffers and their narrow and 16-bit string forms.
#include "memvane/qx_dynamic_buffers.h"

#include "classlib/string_conversion.h"
#include "gravix/qx_critical_errors.h"
#include "win32/codepage.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

namespace {

// Given as the source name in each report from this code.
constexpr const char* source_location = "qx_dynamic_buffers";
// Both the first size of a line buffer and the amount it grows by, in characters, not bytes.
constexpr uint32_t line_block_chars = 1000;

// A macro so that __LINE__ is the line of the failed check. Each use is followed by code that
// copes with the report returning.
#define REPORT(expression) report_logic_error(source_location, __LINE__, expression)

// The length without the terminator, for both character types. The pointer must not be null and
// the text must be terminated.
template <typename T>
size_t length_of(const T* s)
{
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

// Goes through the buffer's void* conversion; null while the buffer has no block.
template <typename T>
T* text_of(const dynamic_buffer_class& b)
{
    return static_cast<T*>(static_cast<void*>(b));
}

// Counts the terminator in: 5 characters take 6 bytes as char and 12 as char16_t.
template <typename T>
uint32_t bytes_for(size_t chars)
{
    return static_cast<uint32_t>((chars + 1) * sizeof(T));
}

// Sets the text to the n characters at s. The source is copied first, so it
// may lie inside the buffer's own block.
template <typename T>
void assign_text(dynamic_buffer_class& b, const T* s, size_t n)
{
    const std::basic_string<T> source(s, n);
    // If the allocation fails this throws before any character is written, so the old text
    // survives.
    b.set_size(bytes_for<T>(n));
    T* t = text_of<T>(b);
    std::copy(source.begin(), source.end(), t);
    t[n] = 0;
}

// A single character as a string: the zero character is the empty string,
// so the text stays exactly as long as its block.
template <typename T>
size_t char_length(T c)
{
    return c == T(0) ? 0 : 1;
}

// The present text ends at its first terminator, and a missing block counts as empty. Appending
// "ab" to itself gives own = 2 and n = 2, so the block becomes 5 bytes.
template <typename T>
void append_text(dynamic_buffer_class& b, const T* s, size_t n)
{
    // Copied before set_size, which may move the block that s points into.
    const std::basic_string<T> source(s, n);
    const size_t own = text_of<T>(b) ? length_of(text_of<T>(b)) : 0;
    b.set_size(bytes_for<T>(own + n));
    T* t = text_of<T>(b);
    std::copy(source.begin(), source.end(), t + own);
    t[own + n] = 0;
}

// A copy of the text up to its first terminator; empty when there is no block. Callers change the
// copy and assign it back.
template <typename T>
std::basic_string<T> current(const dynamic_buffer_class& b)
{
    const T* t = text_of<T>(b);
    return t ? std::basic_string<T>(t) : std::basic_string<T>();
}

template <typename T>
std::basic_string<T> commaized(const std::basic_string<T>& s)
{
    std::basic_string<T> out;
    for (size_t i = 0; i < s.size(); ++i) {
        out += s[i];
        // The characters still to come decide where a comma goes, which groups from the right. In
        // "1234567" they number 6 after the '1' and 3 after the '4', giving "1,234,567"; after the
        // last one they are 0, so no comma ends the text.
        const size_t remaining = s.size() - 1 - i;
        if (remaining > 0 && remaining % 3 == 0)
            out += static_cast<T>(',');
    }
    return out;
}

// Plain ASCII ranges, so the result does not depend on the locale.
template <typename T>
bool is_ascii_alnum(T c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Counts the text up like an odometer (see the header of the string classes).
template <typename T>
std::basic_string<T> incremented(std::basic_string<T> s)
{
    if (s.empty())
        return s;
    // Runs from the last character to the left for as long as there is a carry. In "Az9" the '9'
    // becomes '0', the 'z' becomes 'a' and the 'A' becomes 'B', which ends the loop with "Ba0".
    for (size_t i = s.size(); i-- > 0;) {
        T& c = s[i];
        // Any other character stops the carry and stays as it is: "a-9" becomes "a-0", and "9." is
        // not changed at all.
        if (!is_ascii_alnum(c))
            return s;
        if (c == '9')
            c = '0';
        else if (c == 'Z')
            c = 'A';
        else if (c == 'z')
            c = 'a';
        else {
            ++c;
            return s;
        }
    }
    // Reached only when each character wrapped, so the first is now '0', 'A' or 'a'. The new
    // leading character is one step above it: "99" gives "100" and "zz" gives "baa".
    const T first = s[0];
    const T lead = first == '0' ? T('1') : first == 'A' ? T('B') : T('b');
    return lead + s;
}

template <typename T>
std::basic_string<T> substring(const std::basic_string<T>& s, size_t start, size_t count)
{
    // substr throws for a start beyond the end, so that case is answered with an empty string
    // here. A count that is too large is cut down by substr itself.
    if (start >= s.size())
        return {};
    return s.substr(start, count);
}

template <typename T>
int compare(const T* a, const T* b)
{
    // Stands in for a null pointer, so a buffer without a block compares equal to "".
    static const T empty[1] = {0};
    if (!a)
        a = empty;
    if (!b)
        b = empty;
    // No test for the end of b is needed: there its terminator differs from the character in a,
    // and the loop stops.
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a < *b ? -1 : *a > *b ? 1 : 0;
}

// Reads characters (16-bit units little-endian for char16_t) up to and
// including a line feed, or until `room` - 1 have been stored, and ends them
// with a terminator; the count stored, 0 when nothing could be read. A NUL
// read on the way is stored like any character, so the read goes on to the
// line feed of its line and the next line starts after it; the NUL ends the
// line's text.
template <typename T>
int read_line_part(T* into, int room, FILE* stream)
{
    int n = 0;
    // The stream is locked once for the whole part, which is what permits the unlocked reads
    // below.
    flockfile(stream);
    // One place is kept free for the terminator.
    while (n < room - 1) {
        const int lo = getc_unlocked(stream);
        if (lo == EOF)
            break;
        T c = static_cast<T>(lo);
        // The low byte comes first: 0x0A then 0x00 is a line feed. A single byte left at the end
        // of the file is dropped.
        if constexpr (sizeof(T) == 2) {
            const int hi = getc_unlocked(stream);
            if (hi == EOF)
                break;
            c = static_cast<T>(lo | (hi << 8));
        }
        into[n++] = c;
        if (c == T('\n'))
            break;
    }
    funlockfile(stream);
    // With nothing read the block is left alone, so a terminator already standing there remains.
    if (n > 0)
        into[n] = 0;
    return n;
}

// The line reading of fgets and fgetws: a block of 1,000 characters grown by
// 1,000 while no line feed has been read.
template <typename T>
T* read_line(dynamic_buffer_class& b, FILE* stream)
{
    b.set_size(line_block_chars * sizeof(T));
    uint32_t fill = 0;
    for (;;) {
        // The first part can take 999 characters. After growing to 2000 the next one starts at 999
        // and can take 1000 more.
        const uint32_t chars = b.get_buffer_size() / sizeof(T);
        T* at = text_of<T>(b) + fill;
        const int read = read_line_part<T>(at, static_cast<int>(chars - fill), stream);
        if (read == 0) {
            // Nothing was read for this line at all: the text becomes empty and null tells the
            // caller that the file has ended. If an earlier part exists, that part is the last
            // line, without a line feed.
            if (fill == 0) {
                static const T empty[1] = {0};
                assign_text<T>(b, empty, 0);
                return nullptr;
            }
            break;
        }
        // Looks at the last character stored instead of searching the text, because a NUL may
        // stand in the middle of the line.
        if (at[read - 1] == T('\n'))
            break;
        // Points at the terminator of a full part, so the next part overwrites it and the text has
        // no gap. After a shorter part, cut off by the end of the file, that part's own terminator
        // still ends the text.
        fill = chars - 1;
        b.set_size((chars + line_block_chars) * sizeof(T));
    }
    return text_of<T>(b);
}

// Checks that the first terminator is the last character of the block. The search stays within the
// block, so text without a terminator gives chars == room and is reported instead of being read
// past its end.
void verify_text_size(const dynamic_buffer_class& b, size_t char_size, const char* expression)
{
    const void* p = b;
    if (!p)
        return; // the base check has reported a missing block already
    size_t chars = 0;
    const size_t room = b.get_buffer_size() / char_size;
    if (char_size == 1)
        chars = strnlen(static_cast<const char*>(p), room);
    else
        while (chars < room && static_cast<const char16_t*>(p)[chars])
            ++chars;
    if ((chars + 1) * char_size != b.get_buffer_size())
        REPORT(expression);
}

} // namespace

// ---- dynamic_buffer_exception ----

dynamic_buffer_exception::dynamic_buffer_exception()
{
    // The whole array is filled because copies take all 256 bytes, not only the text.
    std::memset(message_text, 0, sizeof message_text);
    std::strcpy(message_text, "*** NONINIT ***");
}

dynamic_buffer_exception::dynamic_buffer_exception(const char* message)
{
    std::memset(message_text, 0, sizeof message_text);
    // Cuts a message to 255 characters and its terminator; a null message becomes the empty text.
    std::snprintf(message_text, sizeof message_text, "%s", message ? message : "");
}

dynamic_buffer_exception::dynamic_buffer_exception(const dynamic_buffer_exception& other)
    : std::exception(other)
{
    // The message sits in a fixed array, so copying the exception allocates nothing and cannot
    // fail while an allocation error is being passed on.
    std::memcpy(message_text, other.message_text, sizeof message_text);
}

dynamic_buffer_exception& dynamic_buffer_exception::operator=(const dynamic_buffer_exception& other)
{
    std::exception::operator=(other);
    std::memcpy(message_text, other.message_text, sizeof message_text);
    return *this;
}

dynamic_buffer_exception::~dynamic_buffer_exception() = default;

const char* dynamic_buffer_exception::what() const noexcept
{
    return message_text;
}

// ---- dynamic_buffer_class ----

dynamic_buffer_class::dynamic_buffer_class(const dynamic_buffer_class& other)
{
    // A source without a block leaves the new object in its initial state, null and 0.
    if (other.buffer_ptr)
        copy_to_dynamic_buffer(other.buffer_ptr, other.buffer_size);
}

dynamic_buffer_class::~dynamic_buffer_class()
{
    delete_buffer();
}

dynamic_buffer_class& dynamic_buffer_class::operator=(const dynamic_buffer_class& other)
{
    if (this == &other)
        return *this;
    // An empty source frees the block here too, so the target ends up as empty as the source.
    if (other.buffer_size > 0)
        copy_to_dynamic_buffer(other.buffer_ptr, other.buffer_size);
    else
        delete_buffer();
    return *this;
}

// Finds one broken state, a size without a block, and reports it as two failed conditions. The
// string classes run this check before their own.
void dynamic_buffer_class::verify_integrity() const
{
    if (buffer_size > 0 && !buffer_ptr) {
        REPORT("buffer_size == 0");
        REPORT("buffer_ptr");
    }
}

void dynamic_buffer_class::set_size(uint32_t size)
{
    // Handled apart because what realloc does for size 0 depends on the library.
    if (size == 0) {
        delete_buffer();
        return;
    }
    // Kept in a local until it is known to be valid, so a failure leaves the old block and size in
    // place. On success earlier pointers into the buffer must no longer be used, and bytes gained
    // by growing are not initialised.
    void* block = std::realloc(buffer_ptr, size);
    if (!block) {
        char message[160];
        std::snprintf(message, sizeof message,
                      "dynamic_buffer_class::set_size(): Memory allocation failed -- could not "
                      "allocate %d bytes.",
                      static_cast<int>(size));
        throw dynamic_buffer_exception(message);
    }
    buffer_ptr = block;
    buffer_size = size;
}

void dynamic_buffer_class::delete_buffer()
{
    if (!buffer_ptr)
        return;
    std::free(buffer_ptr);
    // Cleared so that a second call or the destructor does nothing, and the next set_size
    // allocates a fresh block.
    buffer_ptr = nullptr;
    buffer_size = 0;
}

void dynamic_buffer_class::copy_to_dynamic_buffer(const void* source, uint32_t length)
{
    if (!source) {
        REPORT("new_buffer_ptr");
        return;
    }
    // The source may lie in this buffer's own block, which set_size moves.
    const auto* bytes = static_cast<const unsigned char*>(source);
    const std::vector<unsigned char> copy(bytes, bytes + length);
    // A length of 0 frees the block, and the copy below is then skipped because there is nowhere
    // to write.
    set_size(length);
    if (length > 0)
        std::memcpy(buffer_ptr, copy.data(), length);
}

// Takes no size, so the destination must have room for get_buffer_size() bytes. Without a block
// nothing is written.
void dynamic_buffer_class::copy_from_dynamic_buffer(void* destination) const
{
    if (!destination) {
        REPORT("destination_ptr");
        return;
    }
    if (buffer_ptr)
        std::memcpy(destination, buffer_ptr, buffer_size);
}

bool dynamic_buffer_class::read_from_file(FILE* file)
{
    if (!file) {
        REPORT("file_handle");
        return false;
    }
    unsigned char prefix[4];
    if (std::fread(prefix, 1, 4, file) != 4)
        return false;
    // The bytes 00 00 01 02 give 258. The casts come before the shifts so that these are done on
    // unsigned 32-bit values.
    const uint32_t n = (uint32_t{prefix[0]} << 24) | (uint32_t{prefix[1]} << 16) |
                       (uint32_t{prefix[2]} << 8) | uint32_t{prefix[3]};
    if (n > max_record_size)
        return false;
    // Read in steps, so that a length the file cannot back allocates no more
    // than the bytes that are really there.
    std::vector<unsigned char> bytes;
    constexpr size_t step = 64 * 1024;
    // A length of 100,000 is read as 65,536 and then 34,464 bytes. Everything is gathered in a
    // local vector, so a short read leaves the buffer as it was, although the file position has
    // moved.
    while (bytes.size() < n) {
        const size_t want = std::min<size_t>(step, n - bytes.size());
        const size_t had = bytes.size();
        bytes.resize(had + want);
        const size_t got = std::fread(bytes.data() + had, 1, want, file);
        if (got != want)
            return false;
    }
    // An empty vector may have a null data pointer, which copy_to_dynamic_buffer would report as
    // an error.
    if (n == 0)
        delete_buffer();
    else
        copy_to_dynamic_buffer(bytes.data(), n);
    return true;
}

bool dynamic_buffer_class::write_to_file(FILE* file) const
{
    if (!file) {
        REPORT("file_handle");
        return false;
    }
    // Each cast keeps the low 8 bits of the shifted size, the reverse of how read_from_file joins
    // them. An empty buffer is written as four zero bytes and nothing else.
    const unsigned char prefix[4] = {
        static_cast<unsigned char>(buffer_size >> 24), static_cast<unsigned char>(buffer_size >> 16),
        static_cast<unsigned char>(buffer_size >> 8), static_cast<unsigned char>(buffer_size)};
    if (std::fwrite(prefix, 1, 4, file) != 4)
        return false;
    if (buffer_size > 0 && std::fwrite(buffer_ptr, 1, buffer_size, file) != buffer_size)
        return false;
    return true;
}

// ---- dynamic_buffer_char_class ----

dynamic_buffer_char_class::dynamic_buffer_char_class()
{
    // Even the empty string gets a block, holding just the terminator.
    assign_text<char>(*this, "", 0);
}

// Delegating first gives the object a valid empty text. A null argument is then reported by
// strcpy, and the empty text stays.
dynamic_buffer_char_class::dynamic_buffer_char_class(const char* text) : dynamic_buffer_char_class()
{
    *this = text;
}

dynamic_buffer_char_class::dynamic_buffer_char_class(const char16_t* text)
    : dynamic_buffer_char_class()
{
    *this = text;
}

dynamic_buffer_char_class::dynamic_buffer_char_class(int number) : dynamic_buffer_char_class()
{
    char digits[32];
    std::snprintf(digits, sizeof digits, "%ld", static_cast<long>(number));
    *this = digits;
}

// The base copies the block as it is. If the source has none, for example after delete_buffer, the
// copy gets an empty string so that its text is never null.
dynamic_buffer_char_class::dynamic_buffer_char_class(const dynamic_buffer_char_class& other)
    : dynamic_buffer_class(other)
{
    if (!buffer_ptr)
        assign_text<char>(*this, "", 0);
}

dynamic_buffer_char_class::~dynamic_buffer_char_class() = default;

void dynamic_buffer_char_class::verify_integrity() const
{
    dynamic_buffer_class::verify_integrity();
    verify_text_size(*this, sizeof(char),
                     "(strlen((char *) buffer_ptr) + 1) * sizeof(char) == buffer_size");
}

// The zero character gives the empty string, stored in one byte.
dynamic_buffer_char_class& dynamic_buffer_char_class::operator=(char c)
{
    assign_text<char>(*this, &c, char_length(c));
    return *this;
}

dynamic_buffer_char_class& dynamic_buffer_char_class::operator=(const char* text)
{
    strcpy(text);
    return *this;
}

// The buffer is sized by what the code page makes of the text (a character may take up to
// four bytes under UTF-8), asked of the code page before converting. A text it cannot
// convert becomes the empty text, which names no file: a call that uses it fails rather than
// taking some other text for the name.
dynamic_buffer_char_class& dynamic_buffer_char_class::operator=(const char16_t* text)
{
    // Copied first because the text may lie in the block that set_size is about to reallocate.
    // Null counts as empty and is not reported.
    const std::u16string source = text ? std::u16string(text) : std::u16string();
    // The length -1 makes the result count the terminator: "ab" needs 3 bytes.
    const int needed = source.empty()
                           ? 0
                           : WideCharToMultiByte(CP_ACP, 0, source.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) {
        assign_text<char>(*this, "", 0);
        return *this;
    }
    set_size(static_cast<uint32_t>(needed));
    // The second call must fill exactly the size the first one announced; anything else is treated
    // as a failed conversion.
    if (WideCharToMultiByte(CP_ACP, 0, source.c_str(), -1, this->text(), needed, nullptr, nullptr) != needed) {
        assign_text<char>(*this, "", 0);
        return *this;
    }
    // Brings the block back to exactly the text and its terminator.
    set_size(static_cast<uint32_t>(std::strlen(this->text()) + 1));
    return *this;
}

dynamic_buffer_char_class& dynamic_buffer_char_class::operator=(const dynamic_buffer_char_class& other)
{
    if (this != &other)
        strcpy(other.text());
    return *this;
}

dynamic_buffer_char_class& dynamic_buffer_char_class::operator+=(char c)
{
    // A zero character appends nothing.
    append_text<char>(*this, &c, char_length(c));
    return *this;
}

dynamic_buffer_char_class& dynamic_buffer_char_class::operator+=(const char* text)
{
    strcat(text);
    return *this;
}

BSTR dynamic_buffer_char_class::allocate_bstr() const
{
    return allocate_bstr_from_ansi(text());
}

void dynamic_buffer_char_class::commaize_string()
{
    const std::string s = commaized(current<char>(*this));
    assign_text<char>(*this, s.data(), s.size());
}

void dynamic_buffer_char_class::increment_string()
{
    const std::string s = incremented(current<char>(*this));
    assign_text<char>(*this, s.data(), s.size());
}

dynamic_buffer_char_class dynamic_buffer_char_class::left(uint32_t count) const
{
    return mid(0, count);
}

dynamic_buffer_char_class dynamic_buffer_char_class::right(uint32_t count) const
{
    // Keeps the last count characters, or the whole text if it is shorter: "hello" with 2 starts
    // at 3 and gives "lo". The temporary string lives until the returned object has copied it.
    const std::string s = current<char>(*this);
    return s.size() <= count ? s.c_str() : s.substr(s.size() - count).c_str();
}

// A start at or beyond the end gives an empty string. "hello" with start 1 and count 3 gives
// "ell".
dynamic_buffer_char_class dynamic_buffer_char_class::mid(uint32_t start, uint32_t count) const
{
    return substring(current<char>(*this), start, count).c_str();
}

dynamic_buffer_char_class dynamic_buffer_char_class::mid(uint32_t start) const
{
    // The count is a fixed upper bound, so at most 999,999 characters are returned.
    return mid(start, 999999);
}

// A null source is reported and the text stays as it was. The returned pointer holds only until
// the next call that resizes the buffer.
char* dynamic_buffer_char_class::strcpy(const char* source)
{
    if (!source) {
        REPORT("string2");
        return text();
    }
    assign_text<char>(*this, source, std::strlen(source));
    return text();
}

// Unlike the C function it adds no padding and always terminates: "hello" with 3 becomes "hel" in
// a block of 4 bytes. The source needs no terminator within its first count characters.
char* dynamic_buffer_char_class::strncpy(const char* source, uint32_t count)
{
    if (!source) {
        REPORT("string2");
        return text();
    }
    // Copying at most `count` characters and trimming to the terminator
    // keeps min(count, strlen) characters; no block beyond that is needed.
    assign_text<char>(*this, source, strnlen(source, count));
    return text();
}

char* dynamic_buffer_char_class::_tcsncpy(const char* source, uint32_t count)
{
    return strncpy(source, count);
}

char* dynamic_buffer_char_class::strcat(const char* source)
{
    if (!source) {
        REPORT("string2");
        return text();
    }
    append_text<char>(*this, source, std::strlen(source));
    return text();
}

char* dynamic_buffer_char_class::_strupr()
{
    // Changes the text in place, as the length stays the same. The cast to unsigned char is needed
    // because toupper is undefined for negative values other than EOF. Letters follow the C locale
    // in force.
    for (char* p = text(); p && *p; ++p)
        *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    return text();
}

char* dynamic_buffer_char_class::_strlwr()
{
    for (char* p = text(); p && *p; ++p)
        *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    return text();
}

char* dynamic_buffer_char_class::fgets(FILE* stream)
{
    // The null result is the same as at the end of a file, so a reading loop stops here as well.
    if (!stream) {
        REPORT("stream");
        return nullptr;
    }
    return read_line<char>(*this, stream);
}

// ---- dynamic_buffer_wchar_class ----

dynamic_buffer_wchar_class::dynamic_buffer_wchar_class()
{
    assign_text<char16_t>(*this, u"", 0);
}

dynamic_buffer_wchar_class::dynamic_buffer_wchar_class(const char* text)
    : dynamic_buffer_wchar_class()
{
    *this = text;
}

dynamic_buffer_wchar_class::dynamic_buffer_wchar_class(const char16_t* text)
    : dynamic_buffer_wchar_class()
{
    *this = text;
}

dynamic_buffer_wchar_class::dynamic_buffer_wchar_class(int number) : dynamic_buffer_wchar_class()
{
    char digits[32];
    std::snprintf(digits, sizeof digits, "%ld", static_cast<long>(number));
    // Digits and the minus sign are ASCII, so each char widens to the 16-bit unit of the same
    // value without a conversion.
    const std::u16string wide(digits, digits + std::strlen(digits));
    *this = wide.c_str();
}

dynamic_buffer_wchar_class::dynamic_buffer_wchar_class(const dynamic_buffer_wchar_class& other)
    : dynamic_buffer_class(other)
{
    if (!buffer_ptr)
        assign_text<char16_t>(*this, u"", 0);
}

dynamic_buffer_wchar_class::~dynamic_buffer_wchar_class() = default;

void dynamic_buffer_wchar_class::verify_integrity() const
{
    dynamic_buffer_class::verify_integrity();
    verify_text_size(*this, sizeof(char16_t),
                     "(wcslen((wchar_t *) buffer_ptr) + 1) * sizeof(wchar_t) == buffer_size");
}

dynamic_buffer_wchar_class& dynamic_buffer_wchar_class::operator=(char16_t c)
{
    assign_text<char16_t>(*this, &c, char_length(c));
    return *this;
}

dynamic_buffer_wchar_class& dynamic_buffer_wchar_class::operator=(const char* text)
{
    // Null is reported here and leaves the text alone, whereas the assignment from 16-bit text
    // takes null as empty.
    if (!text) {
        REPORT("character_string");
        return *this;
    }
    const std::string source(text);
    // Room for one unit per source byte and the terminator, 8 bytes for "abc". Characters made of
    // several bytes need fewer units, which is why the block is cut to the real length afterwards.
    set_size(static_cast<uint32_t>(2 * source.size() + 2));
    convert_ansi_to_unicode(source.c_str(), this->text(), source.size() + 1);
    set_size(bytes_for<char16_t>(length_of(this->text())));
    return *this;
}

dynamic_buffer_wchar_class& dynamic_buffer_wchar_class::operator=(const char16_t* text)
{
    // Null is replaced before the call because wcscpy would report it and keep the old text.
    wcscpy(text ? text : u"");
    return *this;
}

dynamic_buffer_wchar_class& dynamic_buffer_wchar_class::operator=(
    const dynamic_buffer_wchar_class& other)
{
    if (this != &other)
        wcscpy(other.text());
    return *this;
}

dynamic_buffer_wchar_class& dynamic_buffer_wchar_class::operator+=(char16_t c)
{
    append_text<char16_t>(*this, &c, char_length(c));
    return *this;
}

dynamic_buffer_wchar_class& dynamic_buffer_wchar_class::operator+=(const char16_t* text)
{
    wcscat(text);
    return *this;
}

// The caller owns the returned string and releases it with SysFreeString.
BSTR dynamic_buffer_wchar_class::allocate_bstr() const
{
    return SysAllocString(text());
}

void dynamic_buffer_wchar_class::commaize_string()
{
    const std::u16string s = commaized(current<char16_t>(*this));
    assign_text<char16_t>(*this, s.data(), s.size());
}

void dynamic_buffer_wchar_class::increment_string()
{
    const std::u16string s = incremented(current<char16_t>(*this));
    assign_text<char16_t>(*this, s.data(), s.size());
}

dynamic_buffer_wchar_class dynamic_buffer_wchar_class::left(uint32_t count) const
{
    return mid(0, count);
}

dynamic_buffer_wchar_class dynamic_buffer_wchar_class::right(uint32_t count) const
{
    const std::u16string s = current<char16_t>(*this);
    return s.size() <= count ? s.c_str() : s.substr(s.size() - count).c_str();
}

dynamic_buffer_wchar_class dynamic_buffer_wchar_class::mid(uint32_t start, uint32_t count) const
{
    return substring(current<char16_t>(*this), start, count).c_str();
}

dynamic_buffer_wchar_class dynamic_buffer_wchar_class::mid(uint32_t start) const
{
    return mid(start, 999999);
}

char16_t* dynamic_buffer_wchar_class::wcscpy(const char16_t* source)
{
    if (!source) {
        REPORT("string2");
        return text();
    }
    assign_text<char16_t>(*this, source, length_of(source));
    return text();
}

char16_t* dynamic_buffer_wchar_class::wcsncpy(const char16_t* source, uint32_t count)
{
    if (!source) {
        REPORT("string2");
        return text();
    }
    // Stops at count before looking at the next unit, so a source without a terminator is not read
    // beyond count units.
    size_t n = 0;
    while (n < count && source[n])
        ++n;
    assign_text<char16_t>(*this, source, n);
    return text();
}

char16_t* dynamic_buffer_wchar_class::wcscat(const char16_t* source)
{
    if (!source) {
        REPORT("string2");
        return text();
    }
    append_text<char16_t>(*this, source, length_of(source));
    return text();
}

char16_t* dynamic_buffer_wchar_class::_wcsupr()
{
    // Converts ASCII letters only and ignores the locale, unlike the narrow _strupr; other letters
    // stay as they are.
    for (char16_t* p = text(); p && *p; ++p)
        if (*p >= u'a' && *p <= u'z')
            *p = static_cast<char16_t>(*p - u'a' + u'A');
    return text();
}

char16_t* dynamic_buffer_wchar_class::_wcslwr()
{
    for (char16_t* p = text(); p && *p; ++p)
        if (*p >= u'A' && *p <= u'Z')
            *p = static_cast<char16_t>(*p - u'A' + u'a');
    return text();
}

char16_t* dynamic_buffer_wchar_class::fgetws(FILE* stream)
{
    if (!stream) {
        REPORT("stream");
        return nullptr;
    }
    return read_line<char16_t>(*this, stream);
}

// ---- free operators ----

bool operator==(const dynamic_buffer_char_class& a, const char* b)
{
    // Naming the template type makes the object convert to its text pointer, so contents are
    // compared and not addresses.
    return compare<char>(a, b) == 0;
}
bool operator==(const char* a, const dynamic_buffer_char_class& b)
{
    return compare<char>(a, b) == 0;
}
bool operator==(const dynamic_buffer_char_class& a, const dynamic_buffer_char_class& b)
{
    return compare<char>(a, b) == 0;
}
bool operator!=(const dynamic_buffer_char_class& a, const char* b)
{
    return !(a == b);
}
bool operator!=(const char* a, const dynamic_buffer_char_class& b)
{
    return !(a == b);
}
bool operator!=(const dynamic_buffer_char_class& a, const dynamic_buffer_char_class& b)
{
    return !(a == b);
}

dynamic_buffer_char_class operator+(const dynamic_buffer_char_class& a, char b)
{
    dynamic_buffer_char_class r(a);
    r += b;
    return r;
}
// A zero character in front leaves r empty, so the result is then just b.
dynamic_buffer_char_class operator+(char a, const dynamic_buffer_char_class& b)
{
    dynamic_buffer_char_class r;
    r = a;
    r += static_cast<const char*>(b);
    return r;
}
dynamic_buffer_char_class operator+(const dynamic_buffer_char_class& a, const char* b)
{
    dynamic_buffer_char_class r(a);
    r += b;
    return r;
}
// A null a is reported by the constructor and counts as empty, so the result is b alone.
dynamic_buffer_char_class operator+(const char* a, const dynamic_buffer_char_class& b)
{
    dynamic_buffer_char_class r(a);
    r += static_cast<const char*>(b);
    return r;
}
dynamic_buffer_char_class operator+(const dynamic_buffer_char_class& a,
                                    const dynamic_buffer_char_class& b)
{
    dynamic_buffer_char_class r(a);
    r += static_cast<const char*>(b);
    return r;
}

bool operator==(const dynamic_buffer_wchar_class& a, const char16_t* b)
{
    return compare<char16_t>(a, b) == 0;
}
bool operator==(const char16_t* a, const dynamic_buffer_wchar_class& b)
{
    return compare<char16_t>(a, b) == 0;
}
bool operator==(const dynamic_buffer_wchar_class& a, const dynamic_buffer_wchar_class& b)
{
    return compare<char16_t>(a, b) == 0;
}
bool operator!=(const dynamic_buffer_wchar_class& a, const char16_t* b)
{
    return !(a == b);
}
bool operator!=(const char16_t* a, const dynamic_buffer_wchar_class& b)
{
    return !(a == b);
}
bool operator!=(const dynamic_buffer_wchar_class& a, const dynamic_buffer_wchar_class& b)
{
    return !(a == b);
}

dynamic_buffer_wchar_class operator+(const dynamic_buffer_wchar_class& a, char16_t b)
{
    dynamic_buffer_wchar_class r(a);
    r += b;
    return r;
}
// Built from an empty string, because the 16-bit class has no constructor meant for a single
// character; the assignment handles the zero character.
dynamic_buffer_wchar_class operator+(char16_t a, const dynamic_buffer_wchar_class& b)
{
    dynamic_buffer_wchar_class r;
    r = a;
    r += static_cast<const char16_t*>(b);
    return r;
}
dynamic_buffer_wchar_class operator+(const dynamic_buffer_wchar_class& a, const char16_t* b)
{
    dynamic_buffer_wchar_class r(a);
    r += b;
    return r;
}
dynamic_buffer_wchar_class operator+(const char16_t* a, const dynamic_buffer_wchar_class& b)
{
    dynamic_buffer_wchar_class r(a);
    r += static_cast<const char16_t*>(b);
    return r;
}
dynamic_buffer_wchar_class operator+(const dynamic_buffer_wchar_class& a,
                                     const dynamic_buffer_wchar_class& b)
{
    dynamic_buffer_wchar_class r(a);
    r += static_cast<const char16_t*>(b);
    return r;
}
