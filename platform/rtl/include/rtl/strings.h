// String lists: ordered lines with case-insensitive search, NAME=VALUE pairs and the comma-text
// exchange form. Characters are single bytes of the ANSI code page; case folding covers A-Z.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace rtl {

// ASCII case folding, as the engine's case-insensitive comparisons use it.
char AnsiLowerChar(char c);
char AnsiUpperChar(char c);
std::string AnsiLowerCase(std::string_view s);
std::string AnsiUpperCase(std::string_view s);
bool SameText(std::string_view a, std::string_view b);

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
    std::unique_ptr<std::mutex> indexMutex_ = std::make_unique<std::mutex>();  // guards index_, indexValid_
    mutable std::unordered_map<std::string, int32_t> index_;
    mutable bool indexValid_ = false;
};

// Comma text on its own, for callers that hold items in other containers.
std::string ToCommaText(const std::vector<std::string>& items);
std::vector<std::string> FromCommaText(std::string_view text);

}  // namespace rtl
