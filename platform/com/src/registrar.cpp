// The registrar script reader and the registration of a type library read from a file.
#include <cctype>

#include "com/runtime.h"
#include "com/typelib.h"
#include "machine/codepage.h"

namespace com {

namespace {

constexpr size_t kMaxScript = 64 * 1024;
constexpr int kMaxDepth = 32;

// Splits the script into tokens and keeps only a position in the text. It holds a view, so the
// script must outlive the reader.
class ScriptReader {
 public:
  explicit ScriptReader(std::string_view text) : text_(text) {}

  // The next token: a brace, "=", a quoted text (without quotes) or a bare word. Nothing at
  // the end or on a bad token.
  std::optional<std::string> next(bool* quoted = nullptr) {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    // The flag lets callers tell a quoted '}' or 'val', which is a plain name, from the brace or
    // keyword.
    if (quoted) *quoted = false;
    if (pos_ >= text_.size()) return std::nullopt;
    const char c = text_[pos_];
    // "{" followed directly by a word is a name in braces (a class identifier), through "}".
    if (c == '{' && pos_ + 1 < text_.size() && std::isxdigit(static_cast<unsigned char>(text_[pos_ + 1]))) {
      // The test looks at one hex digit only, so a brace that opens a body needs a blank after it
      // when the first name inside starts with 0-9 or a-f.
      const size_t close = text_.find('}', pos_);
      if (close == std::string_view::npos) return std::nullopt;
      const std::string word(text_.substr(pos_, close + 1 - pos_));
      pos_ = close + 1;
      return word;
    }
    if (c == '{' || c == '}' || c == '=') {
      ++pos_;
      return std::string(1, c);
    }
    if (c == '\'') {
      std::string out;
      for (++pos_; pos_ < text_.size(); ++pos_) {
        if (text_[pos_] == '\'') {
          // A doubled quote does not end the text: 'it''s' is read as it's.
          if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '\'') {  // '' stands for '
            out += '\'';
            ++pos_;
            continue;
          }
          ++pos_;
          if (quoted) *quoted = true;
          return out;
        }
        out += text_[pos_];
      }
      return std::nullopt;
    }
    // The word has at least one character, because blanks, braces, "=" and quotes were dealt with
    // above; the loop therefore moves forward.
    const size_t start = pos_;
    while (pos_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[pos_])) && text_[pos_] != '{' &&
           text_[pos_] != '}' && text_[pos_] != '=' && text_[pos_] != '\'')
      ++pos_;
    return std::string(text_.substr(start, pos_ - start));
  }
  // Reads a token and sets the position back, so the next call to next() returns the same one.
  std::optional<std::string> peek() {
    const size_t saved = pos_;
    auto t = next();
    pos_ = saved;
    return t;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// Compares without regard to letter case. Both texts must end together, so "value" does not match
// "val".
bool Same(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return i == a.size() && !b[i];
}

// "= s '<value>'" after the name; false on anything else.
bool ReadStringValue(ScriptReader& r, std::string& value) {
  auto type = r.next();
  if (!type || !Same(*type, "s")) return false;
  bool quoted = false;
  auto v = r.next(&quoted);
  if (!v || !quoted) return false;
  value = *v;
  return true;
}

// The keys of a body up to its closing brace (or, at depth 0, the end of the text).
bool ReadBody(ScriptReader& r, const std::string& parent, RegistryEntry* owner, std::vector<RegistryEntry>& out,
              int depth) {
  // Each nested body is a recursive call, so this bounds the stack that a deeply nested script can
  // use.
  if (depth > kMaxDepth) return false;
  for (;;) {
    bool quoted = false;
    auto token = r.next(&quoted);
    // Text that runs out before the closing brace is an error at every depth, the root body
    // included.
    if (!token) return false;
    if (!quoted && *token == "}") return true;
    if (!quoted && (*token == "{" || *token == "=")) return false;
    bool force_remove = false, no_remove = false;
    if (!quoted && Same(*token, "val")) {
      auto name = r.next(&quoted);
      auto eq = r.next();
      std::string value;
      // Quoted names may look like punctuation, unquoted ones may not. A "val" line adds to the
      // owner and makes no entry of its own.
      if (!owner || !name || (!quoted && (*name == "{" || *name == "}" || *name == "=")) || !eq || *eq != "=" ||
          !ReadStringValue(r, value))
        return false;
      owner->values.emplace_back(*name, value);
      continue;
    }
    // The word is a modifier only when unquoted, and the key name must follow it.
    if (!quoted && (Same(*token, "ForceRemove") || Same(*token, "NoRemove"))) {
      force_remove = Same(*token, "ForceRemove");
      no_remove = !force_remove;
      token = r.next(&quoted);
      if (!token || (!quoted && (*token == "{" || *token == "}" || *token == "="))) return false;
    }
    if (token->empty()) return false;
    RegistryEntry entry;
    // Keys are stored as full paths below the root: "Shell" inside "CLSID" becomes "CLSID\Shell".
    entry.key = parent.empty() ? *token : parent + "\\" + *token;
    entry.force_remove = force_remove;
    entry.no_remove = no_remove;
    auto after = r.peek();
    if (after && *after == "=") {
      r.next();
      if (!ReadStringValue(r, entry.default_value)) return false;
      entry.has_default = true;
      after = r.peek();
    }
    const size_t at = out.size();
    out.push_back(std::move(entry));
    if (after && *after == "{") {
      r.next();
      // The children go into a list of their own because the recursive call holds a reference and
      // a pointer into out[at]; growing out meanwhile could move that entry. They are appended
      // once the body is done.
      std::vector<RegistryEntry> children;
      if (!ReadBody(r, out[at].key, &out[at], children, depth + 1)) return false;
      for (RegistryEntry& child : children) out.push_back(std::move(child));
    }
  }
}

}  // namespace

// Accepts one root block, HKCR or its long name, and nothing after its closing brace. The returned
// keys leave the root out, and a script with an error gives no entries at all.
std::optional<std::vector<RegistryEntry>> parse_registrar_script(std::string_view text) {
  if (text.size() > kMaxScript) return std::nullopt;
  ScriptReader r(text);
  auto root = r.next();
  auto open = r.next();
  if (!root || (!Same(*root, "HKCR") && !Same(*root, "HKEY_CLASSES_ROOT")) || !open || *open != "{")
    return std::nullopt;
  std::vector<RegistryEntry> entries;
  if (!ReadBody(r, "", nullptr, entries, 0) || r.next()) return std::nullopt;
  return entries;
}

std::optional<TypeLibRegistration> type_library_registration(const std::string& path) {
  const std::u16string wide = machine::cp::Utf8ToUtf16(machine::cp::AnsiToUtf8(path));
  ComPtr<ITypeLib> lib;
  if (FAILED(LoadTypeLib(wide.c_str(), lib.put()))) return std::nullopt;
  TypeLibRegistration out;
  TLIBATTR* attr = nullptr;
  if (FAILED(lib->GetLibAttr(&attr))) return std::nullopt;
  // The fields are copied out before ReleaseTLibAttr, since the structure belongs to the library.
  out.libid = attr->guid;
  out.major = attr->wMajorVerNum;
  out.minor = attr->wMinorVerNum;
  lib->ReleaseTLibAttr(attr);
  // Takes over the BSTR: it is freed here, and a null one gives an empty string.
  auto narrow_of = [](BSTR s) {
    std::string n = s ? machine::cp::Utf8ToAnsi(machine::cp::Utf16ToUtf8(std::u16string(s, SysStringLen(s)))) : "";
    SysFreeString(s);
    return n;
  };
  BSTR name = nullptr, doc = nullptr;
  // Index -1 asks for the texts of the library itself. The name serves as the description when
  // there is no documentation text.
  lib->GetDocumentation(-1, &name, &doc, nullptr, nullptr);
  const std::string lib_name = narrow_of(name), lib_doc = narrow_of(doc);
  out.description = lib_doc.empty() ? lib_name : lib_doc;
  for (UINT i = 0; i < lib->GetTypeInfoCount(); ++i) {
    TYPEKIND kind{};
    // Only interfaces and dispinterfaces are collected. A type that cannot be read is skipped and
    // does not fail the whole library.
    if (FAILED(lib->GetTypeInfoType(i, &kind)) || (kind != TKIND_INTERFACE && kind != TKIND_DISPATCH)) continue;
    ComPtr<ITypeInfo> info;
    if (FAILED(lib->GetTypeInfo(i, info.put()))) continue;
    TYPEATTR* type = nullptr;
    if (FAILED(info->GetTypeAttr(&type))) continue;
    BSTR type_name = nullptr;
    info->GetDocumentation(MEMBERID_NIL, &type_name, nullptr, nullptr, nullptr);
    // A dispatch type that also carries the dual flag is stored with false here, which makes
    // register_type_library pick the dual marshaler for it.
    out.interfaces.push_back(
        {type->guid, narrow_of(type_name), kind == TKIND_DISPATCH && !(type->wTypeFlags & TYPEFLAG_FDUAL)});
    info->ReleaseTypeAttr(type);
  }
  return out;
}

}  // namespace com
