/*
 * Keeps ordered lines, finds them ignoring case and converts them to and from comma text. Methods
 * that alter items_ call Changed afterwards; the hashed list overrides it to mark its index stale,
 * and its next IndexOf rebuilds the index under the mutex. SetValue edits through Put, Add and
 * Delete, so it gives that notice as well. The comma text functions need no list object; CommaText
 * and SetCommaText wrap them.
 */
#include "rtl/strings.h"

#include "rtl/exceptions.h"

namespace rtl {

std::string AnsiLowerCase(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = AnsiLowerChar(c);
    return r;
}

std::string AnsiUpperCase(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = AnsiUpperChar(c);
    return r;
}

const std::string& TStringList::operator[](int32_t index) const {
    if (index < 0 || index >= Count()) throw EArgumentOutOfRangeException("List index out of bounds (" + std::to_string(index) + ")");
    return items_[static_cast<size_t>(index)];
}

// The discarded operator[] call is there for its range check, which throws before items_ is
// touched.
void TStringList::Put(int32_t index, const std::string& s) {
    (void)(*this)[index];
    items_[static_cast<size_t>(index)] = s;
    Changed();
}

int32_t TStringList::Add(const std::string& s) {
    items_.push_back(s);
    Changed();
    return Count() - 1;
}

void TStringList::Insert(int32_t index, const std::string& s) {
    // Index Count() is allowed here and appends, so the stricter check of operator[] cannot be
    // used.
    if (index < 0 || index > Count()) throw EArgumentOutOfRangeException("List index out of bounds (" + std::to_string(index) + ")");
    items_.insert(items_.begin() + index, s);
    Changed();
}

void TStringList::Delete(int32_t index) {
    (void)(*this)[index];
    items_.erase(items_.begin() + index);
    Changed();
}

void TStringList::Clear() {
    items_.clear();
    Changed();
}

int32_t TStringList::IndexOf(std::string_view s) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (SameText(items_[i], s)) return static_cast<int32_t>(i);
    return -1;
}

std::string TStringList::Names(int32_t index) const {
    const std::string& line = (*this)[index];
    size_t eq = line.find('=');
    return eq == std::string::npos ? std::string() : line.substr(0, eq);
}

int32_t TStringList::IndexOfName(std::string_view name) const {
    for (size_t i = 0; i < items_.size(); ++i) {
        size_t eq = items_[i].find('=');
        // A line without "=" is passed over even when its whole text equals the name.
        if (eq != std::string::npos && SameText(std::string_view(items_[i]).substr(0, eq), name))
            return static_cast<int32_t>(i);
    }
    return -1;
}

std::string TStringList::Values(std::string_view name) const {
    int32_t i = IndexOfName(name);
    // A missing name and an empty value look the same to the caller; IndexOfName tells them apart.
    if (i < 0) return {};
    const std::string& line = items_[static_cast<size_t>(i)];
    // IndexOfName has made sure that "=" exists. Only the first one splits, so "Path=a=b" yields
    // "a=b".
    return line.substr(line.find('=') + 1);
}

void TStringList::SetValue(std::string_view name, const std::string& value) {
    int32_t i = IndexOfName(name);
    // An empty value removes the first line of that name instead of storing "NAME=".
    if (value.empty()) {
        if (i >= 0) Delete(i);
        return;
    }
    std::string line = std::string(name) + "=" + value;
    if (i >= 0) Put(i, line);
    else Add(line);
}

std::string TStringList::CommaText() const { return ToCommaText(items_); }

void TStringList::SetCommaText(std::string_view text) {
    items_ = FromCommaText(text);
    Changed();
}

std::string TStringList::Text() const {
    std::string r;
    for (const auto& s : items_) {
        r += s;
        r += "\r\n";
    }
    return r;
}

void THashedStringList::Changed() {
    // The lock covers the flag, not items_, which the caller has already edited by now.
    std::lock_guard<std::mutex> g(*indexMutex_);
    indexValid_ = false;
}

size_t THashedStringList::FoldedHash::operator()(std::string_view s) const {
    // FNV-1a over the folded words (the same words for any spelling of the text)
    uint64_t h = 14695981039346656037ull;
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) h = (h ^ fold_detail::LowerAscii8(fold_detail::Load8(s.data() + i))) * 1099511628211ull;
    // The tail of 1 to 7 bytes makes one more word: 11 bytes are hashed as a word of 8 and one of
    // 3.
    if (i < s.size()) h = (h ^ fold_detail::LowerAscii8(fold_detail::LoadShort(s.data() + i, s.size() - i))) * 1099511628211ull;
    // The length separates texts whose words coincide: "abcd" loads as the same word as
    // "abcdabcd", since LoadShort reads its four bytes twice.
    return static_cast<size_t>(h ^ s.size());
}

int32_t THashedStringList::IndexOf(std::string_view s) const {
    // Held for the lookup as well as the rebuild, because a const search may write index_ while
    // others search.
    std::lock_guard<std::mutex> g(*indexMutex_);
    if (!indexValid_) {
        index_.clear();
        for (size_t i = 0; i < items_.size(); ++i) index_.emplace(items_[i], static_cast<int32_t>(i));  // first one wins
        // Set only once the index is complete; if the build throws, the next search starts it
        // afresh.
        indexValid_ = true;
    }
    auto it = index_.find(s);
    return it == index_.end() ? -1 : it->second;
}

// An item holding a blank, a control character, a quote or a comma is quoted. A code-0
// character counts too: unquoted, the reader would end the whole text there.
static bool NeedsQuotes(const std::string& s) {
    // Unsigned, so that bytes from 0x80 up do not compare as negative and get quoted.
    for (unsigned char c : s)
        if (c <= 0x20 || c == '"' || c == ',') return true;
    return false;
}

std::string ToCommaText(const std::vector<std::string>& items) {
    // Without this, one empty item would give an empty text, which reads back as no items at all.
    if (items.size() == 1 && items[0].empty()) return "\"\"";
    std::string r;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) r += ',';
        const std::string& s = items[i];
        if (!NeedsQuotes(s)) {
            r += s;
            continue;
        }
        r += '"';
        for (char c : s) {
            // A quote inside the item is doubled: a"b is written as "a""b".
            if (c == '"') r += '"';
            r += c;
        }
        r += '"';
    }
    return r;
}

// Blanks separate items just as commas do, so "a b,c" gives three items.
std::vector<std::string> FromCommaText(std::string_view text) {
    std::vector<std::string> items;
    size_t i = 0;
    const size_t n = text.size();
    auto isBlank = [&](size_t k) {
        unsigned char c = static_cast<unsigned char>(text[k]);
        // Code 0 is left out, so that the skipping loops stop at a NUL and the test below can end
        // the text.
        return c >= 0x01 && c <= 0x20;
    };
    while (i < n && isBlank(i)) ++i;
    while (i < n) {
        std::string item;
        // A quote opens a quoted item only as its first character; later in an unquoted item it is
        // ordinary text.
        if (text[i] == '"') {
            ++i;
            while (i < n) {
                if (text[i] == '"') {
                    if (i + 1 < n && text[i + 1] == '"') {
                        item += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                // Commas, blanks and NULs are taken as they are here; with no closing quote the
                // item runs to the end of the text.
                item += text[i++];
            }
        } else {
            while (i < n && static_cast<unsigned char>(text[i]) > 0x20 && text[i] != ',') item += text[i++];
        }
        items.push_back(std::move(item));
        while (i < n && isBlank(i)) ++i;
        if (i < n && text[i] == ',') {
            ++i;
            while (i < n && isBlank(i)) ++i;
            // A comma at the very end still announces an item: "a," gives "a" and an empty one.
            if (i == n) items.emplace_back();
        } else if (i < n && text[i] == '\0') {
            break;  // a NUL ends the text
        }
    }
    return items;
}

}  // namespace rtl
