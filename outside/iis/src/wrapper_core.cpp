/*
 * Reads and writes single properties of sites, folders and their pools as plain text, for the
 * exported wrapper calls. GetProperty and SetProperty first turn site and folder into a store
 * path, or into the path of the pool when extended is set. TextOf and ValueOf then convert between
 * the stored kind and text, and CopyOut hands a text to a caller's fixed buffer.
 */
#include "wrapper_core.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "machine/iis_store.h"

namespace iis::wrapper {

namespace {

using machine::IisValue;
using machine::IisValueKind;

constexpr const char* kHost = "localhost";

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// An empty folder means the site object "1", not its root; "shop" gives "1/Root/shop".
std::string ObjectPath(int32_t site, const std::string& folder) {
  const std::string s = std::to_string(site);
  return folder.empty() ? s : s + "/Root/" + folder;
}

// The pool object the site or folder runs in; empty when it is not there.
std::string PoolPath(int32_t site, const std::string& folder) {
  const std::string path = ObjectPath(site, folder);
  if (!machine::FindIisObject(kHost, path)) return {};
  // The pool name may be inherited from a parent; a missing or empty one falls back to
  // DefaultAppPool.
  const auto id = machine::IisInheritedProperty(kHost, path, "AppPoolId");
  const std::string pool = "AppPools/" + (id && !id->text.empty() ? id->text : std::string("DefaultAppPool"));
  return machine::FindIisObject(kHost, pool) ? pool : std::string();
}

std::string TextOf(const IisValue& v) {
  switch (v.kind) {
    case IisValueKind::flag:
      return v.text == "1" ? "True" : "False";
    case IisValueKind::list: {
      std::string out;
      for (const auto& e : v.Entries()) out += (out.empty() ? "" : ";") + e;
      return out;
    }
    default:
      return v.text;
  }
}

// A written text keeps the kind the property had: numbers and flags stay what they are.
bool ValueOf(const std::string& text, IisValueKind kind, IisValue& v) {
  switch (kind) {
    case IisValueKind::number: {
      if (text.empty()) return false;
      size_t used = 0;
      try {
        const long long n = std::stoll(text, &used);
        // The whole text must be used up: "12a" stops after two of three characters and is
        // refused. Text without digits or out of range throws and is refused as well.
        if (used != text.size()) return false;
        v = IisValue::Number(n);
        return true;
      } catch (const std::exception&) {
        return false;
      }
    }
    case IisValueKind::flag: {
      const std::string t = Lower(text);
      // Any other word counts as false and is not refused.
      v = IisValue::Flag(t == "true" || t == "1" || t == "-1");
      return true;
    }
    case IisValueKind::list: {
      std::vector<std::string> entries;
      size_t start = 0;
      // An empty text must give an empty list, not a list with one empty entry. "a;b" gives two
      // entries, the reverse of TextOf.
      while (!text.empty()) {
        const size_t end = text.find(';', start);
        entries.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
      }
      v = IisValue::List(entries);
      return true;
    }
    case IisValueKind::text:
      break;
  }
  v = IisValue::Text(text);
  return true;
}

}  // namespace

void CopyOut(const std::string& text, char* buffer, int32_t size) {
  if (!buffer || size <= 0) return;
  // One byte is kept for the final zero: size 4 turns "hello" into "hel".
  const size_t n = std::min(text.size(), static_cast<size_t>(size) - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

bool GetProperty(int32_t site, const std::string& folder, const std::string& property, bool extended,
                 std::string& value) {
  const std::string path = extended ? PoolPath(site, folder) : ObjectPath(site, folder);
  if (path.empty() || !machine::FindIisObject(kHost, path)) return false;
  const auto v = machine::IisInheritedProperty(kHost, path, property);
  // On failure the caller's value stays untouched.
  if (!v) return false;
  value = TextOf(*v);
  return true;
}

bool SetProperty(int32_t site, const std::string& folder, const std::string& property, bool extended,
                 const std::string& value) {
  const std::string path = extended ? PoolPath(site, folder) : ObjectPath(site, folder);
  if (path.empty() || property.empty()) return false;
  const auto found = machine::FindIisObject(kHost, path);
  if (!found) return false;
  // An inherited value also decides the kind, though the write goes to this object. A property
  // found nowhere is stored as text.
  const auto old = machine::IisInheritedProperty(kHost, path, property);
  IisValue v;
  if (!ValueOf(value, old ? old->kind : IisValueKind::text, v)) return false;
  // The present class is passed back, so the write keeps the object's class.
  return machine::PutIisObject(kHost, path, found->class_name, {{property, v}});
}

}  // namespace iis::wrapper
