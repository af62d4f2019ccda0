// Form files: the binary streamed component tree (optionally behind a resource header), its
// readable text form, and loading a tree into a form.
//
// Binary layout: optional resource header (FF 0A 00, upper-case name, 00, 30 10, u32 size of
// the rest), "TPF0", one object: optional F0|flags byte, class and name as short strings
// (u8 length, bytes), (short-string name, value) pairs up to 00, children up to 00. A value
// is a type byte and its payload (see TValueType). Every length and count is checked
// against the bytes left and nesting is bounded; a bad file raises EFormFileError.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace vcl {

class TForm;

class EFormFileError : public std::runtime_error {
public:
    EFormFileError(std::string component, const std::string& message)
        : std::runtime_error(message), component_(std::move(component)) {}
    // The component being read when the fault was found ("" before the first one).
    const std::string& Component() const { return component_; }

private:
    std::string component_;
};

enum class TValueType : uint8_t {
    Null = 0x00,
    List = 0x01,
    Int8 = 0x02,
    Int16 = 0x03,
    Int32 = 0x04,
    Extended = 0x05,
    String = 0x06,
    Ident = 0x07,
    False = 0x08,
    True = 0x09,
    Binary = 0x0A,
    Set = 0x0B,
    LString = 0x0C,
    Nil = 0x0D,
    Collection = 0x0E,
    Single = 0x0F,
    Currency = 0x10,
    Date = 0x11,
    WString = 0x12,
    Int64 = 0x13,
    Utf8String = 0x14,
};

// One item of a collection (defined below: its properties hold values, and a pair needs
// its value type complete).
struct TCollectionItem;

struct TFormValue {
    TValueType type = TValueType::Null;
    int64_t integer = 0;                 // Int8..Int64; Currency (scaled by 10000)
    long double real = 0;                // Extended, Single, Date
    std::string text;                    // String, LString, Ident, Utf8String (UTF-8), Binary bytes
    std::u16string wide;                 // WString
    std::vector<std::string> members;    // Set
    std::vector<TFormValue> list;        // List
    std::vector<TCollectionItem> items;  // Collection

    bool IsInteger() const;
    bool IsString() const;
    // The value as the text of a property (integers in decimal, identifiers as they are,
    // byte strings as they are, wide strings in the machine's ANSI code page as every control
    // holds its text, sets as "[a,b]", Booleans as False/True).
    std::string AsText() const;
};

// One item of a collection: an optional order value and its properties.
// Its special members are defined out of line, where every type of the tree is complete.
struct TCollectionItem {
    bool hasIndex = false;
    int64_t index = 0;
    std::vector<std::pair<std::string, TFormValue>> props;

    TCollectionItem();
    TCollectionItem(const TCollectionItem&);
    TCollectionItem(TCollectionItem&&) noexcept;
    TCollectionItem& operator=(const TCollectionItem&);
    TCollectionItem& operator=(TCollectionItem&&) noexcept;
    ~TCollectionItem();
};

struct TFormObject {
    uint8_t flags = 0;  // 1 inherited, 2 child position, 4 inline
    bool hasFlags = false;
    int64_t childPos = 0;
    std::string className;
    std::string name;
    std::vector<std::pair<std::string, TFormValue>> props;
    std::vector<TFormObject> children;
};

// Limits of the reader.
inline constexpr int kMaxObjectDepth = 32;
inline constexpr int kMaxValueDepth = 16;

// Binary form (with or without the resource header) to its object tree.
TFormObject ParseFormBinary(const std::vector<uint8_t>& bytes);
// Object tree to binary; with a resource header named after the root class in upper case.
std::vector<uint8_t> WriteFormBinary(const TFormObject& root, bool resourceHeader = true);

// Text form to object tree: raises EFormTextError with the line of the fault.
class EFormTextError : public std::runtime_error {
public:
    EFormTextError(int line, const std::string& message) : std::runtime_error(message), line_(line) {}
    int Line() const { return line_; }

private:
    int line_;
};
TFormObject ParseFormText(const std::string& text);
std::string FormObjectToText(const TFormObject& root);

// Loads the tree into the form: the root's class is ignored and its properties go to the
// form; every object becomes a component owned by the form in stream order, nesting gives
// the parent; events bind to the form's published handlers. A class outside the 44, an
// event naming no published handler, a duplicate name and the names "Designer" and
// "ShellResources" fail the load (EFormFileError naming the component). Properties the
// class does not model are kept as text.
void LoadFormObjects(TForm& form, const TFormObject& root);
// Reads a form file from disk (host path) and loads it.
void LoadFormFile(TForm& form, const std::string& hostPath);

}  // namespace vcl
