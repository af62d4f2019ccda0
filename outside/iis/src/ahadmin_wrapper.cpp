// "ahadmin_wrapper.dll": the web server administration calls of the engine for web servers
// of version 7 and later, on the local host's web server of the machine. Texts are
// zero-terminated ANSI, flags one byte, numbers 32-bit; a result of 1 is success, 0 failure.
// Site states are 2 running, 4 stopped, 6 paused. The further flag of CreateIISSite starts
// the site once it is made (the site starts with the server).
#include <cstdint>
#include <string>
#include <vector>

#include "machine/iis_store.h"
#include "wrapper_core.h"

// C linkage keeps the exported names unmangled, so a caller can look them up by plain name; it
// also means no two exports may share a name.
#define WRAPPER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using machine::IisValue;

constexpr const char* kHost = "localhost";

// Turns a null pointer into an empty text, since building a std::string from null is undefined.
// The exports pass their incoming texts through it, so null and "" mean the same to them.
std::string Text(const char* p) { return p ? p : ""; }

// Accepts digits only, with no sign or blank. The limit of nine digits keeps the largest value,
// 999999999, inside int32_t, so the std::stoi that follows a successful check cannot throw.
bool IsNumber(const std::string& s) {
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Tries the numbers upward from 1 and returns the first without an object, so gaps are filled:
// with 1 and 3 taken the result is 2. It gives -1 when the host has no key or 1 to 999999 are all
// taken.
int32_t FirstFreeSite() {
  if (!machine::IisHostKey(kHost)) return -1;
  for (int32_t n = 1; n < 1000000; ++n)
    if (!machine::FindIisObject(kHost, std::to_string(n))) return n;
  return -1;
}

// The class is checked as well as the presence, so an object of another class under that number
// does not pass as a site.
bool IsSite(int32_t site) {
  const auto found = machine::FindIisObject(kHost, std::to_string(site));
  return found && found->class_name == "IIsWebServer";
}

// A site for which no state is found counts as stopped (4). CreateIISSite relies on this when it
// makes a site without starting it.
int64_t SiteState(int32_t site) {
  const auto v = machine::IisInheritedProperty(kHost, std::to_string(site), "ServerState");
  return v ? std::stoll(v->text) : 4;
}

// For site 1, "shop/img" gives "1/Root/shop/img" and an empty folder gives "1/Root". ObjectPath in
// the wrapper core differs: there an empty folder means the site object itself.
std::string FolderPath(int32_t site, const std::string& folder) {
  return std::to_string(site) + (folder.empty() ? "/Root" : "/Root/" + folder);
}

}  // namespace

WRAPPER_EXPORT int32_t CreateIISSite(const char* comment, const char* site_text, const char* ip,
                                     const char* host_header, const char* port, const char* ssl_port,
                                     const char* timeout, uint8_t keep_alive, uint8_t logging, uint8_t enable_asp,
                                     uint8_t enable_exe, uint8_t unlimited, uint8_t start, int32_t max_connections,
                                     int32_t server_size) {
  const std::string number_text = Text(site_text);
  // A text that is not a plain number, the empty one included, asks for the first free number. "0"
  // passes IsNumber and is turned away by the next check, as is the -1 of a failed search.
  const int32_t site = IsNumber(number_text) ? std::stoi(number_text) : FirstFreeSite();
  if (site <= 0 || !machine::IisHostKey(kHost)) return 0;
  const std::string path = std::to_string(site);
  machine::IisProperties p;
  p["ServerComment"] = IisValue::Text(Text(comment));
  // The binding has the form address:port:host header, and empty parts keep their colons: port
  // "80" alone gives ":80:". Without a port no binding is written at all.
  if (!Text(port).empty()) p["ServerBindings"] = IisValue::Text(Text(ip) + ":" + Text(port) + ":" + Text(host_header));
  if (!Text(ssl_port).empty())
    p["SecureBindings"] = IisValue::Text(Text(ip) + ":" + Text(ssl_port) + ":" + Text(host_header));
  const std::string t = Text(timeout);
  // A timeout that is not a plain number is kept as text. The kind stored here matters later,
  // because SetProperty converts new values to the kind it finds.
  p["ConnectionTimeout"] = IsNumber(t) ? IisValue::Number(std::stoll(t)) : IisValue::Text(t);
  p["AllowKeepAlive"] = IisValue::Flag(keep_alive != 0);
  p["LogType"] = IisValue::Number(logging ? 1 : 0);
  if (logging) p["DontLog"] = IisValue::Flag(false);
  // The unlimited flag wins over max_connections and is stored as -1.
  p["MaxConnections"] = IisValue::Number(unlimited ? -1 : max_connections);
  p["ServerSize"] = IisValue::Number(server_size);
  p["ServerAutoStart"] = IisValue::Flag(start != 0);
  // Without the start flag no state is written, and SiteState then falls back to 4 unless it finds
  // an inherited one.
  if (start) p["ServerState"] = IisValue::Number(2);
  if (!machine::PutIisObject(kHost, path, "IIsWebServer", p)) return 0;
  // The root is made only when missing, so a root that is already there is not written again.
  if (!machine::FindIisObject(kHost, path + "/Root") && !machine::PutIisObject(kHost, path + "/Root", "IIsWebVirtualDir"))
    return 0;
  // Both switches are set for the host and not for this one site. A zero flag leaves the present
  // setting alone instead of turning it off, and the outcome does not change the result.
  if (enable_asp) machine::SetIisExtension(kHost, "WebSvcExtension", "ASP", true);
  if (enable_exe) machine::SetIisExtension(kHost, "ExtensionFile", "*.exe", true);
  return 1;
}

WRAPPER_EXPORT int32_t CreateIISSiteFolder(const char* folder, int32_t site, const char* physical, uint8_t source,
                                           uint8_t read, uint8_t write, uint8_t browse, uint8_t log_visits,
                                           uint8_t indexed, int32_t isolation, int32_t execute,
                                           uint8_t enable_default_doc, const char* default_docs, const char* footer,
                                           uint8_t anonymous, uint8_t ntlm, uint8_t basic, const char* mime_map,
                                           const char* pool) {
  if (!IsSite(site)) return 0;
  // The missing parents are made first, then the properties are gathered in p and written with one
  // call at the end. A failure in that last write leaves the parents and a newly made pool in
  // place.
  const std::string path = FolderPath(site, Text(folder));
  // Folders between the root and this one are made as plain folders.
  const std::string root = std::to_string(site) + "/Root";
  if (!machine::FindIisObject(kHost, root) && !machine::PutIisObject(kHost, root, "IIsWebVirtualDir")) return 0;
  // The search starts behind "1/Root/", so only slashes inside the folder name count. For
  // "1/Root/a/b" it makes "1/Root/a" and leaves the last part to the final write; an empty folder
  // gives no round of the loop.
  for (size_t slash = path.find('/', root.size() + 1); slash != std::string::npos; slash = path.find('/', slash + 1))
    if (!machine::FindIisObject(kHost, path.substr(0, slash)) &&
        !machine::PutIisObject(kHost, path.substr(0, slash), "IIsWebVirtualDir"))
      return 0;
  machine::IisProperties p;
  p["Path"] = IisValue::Text(Text(physical));
  p["AccessSource"] = IisValue::Flag(source != 0);
  p["AccessRead"] = IisValue::Flag(read != 0);
  p["AccessWrite"] = IisValue::Flag(write != 0);
  p["EnableDirBrowsing"] = IisValue::Flag(browse != 0);
  // The stored property has the opposite sense of the parameter, hence the test for zero.
  p["DontLog"] = IisValue::Flag(log_visits == 0);
  p["ContentIndexed"] = IisValue::Flag(indexed != 0);
  const std::string pool_name = Text(pool);
  if (!pool_name.empty()) {
    // The pool is made when missing because PoolPath in the wrapper core finds a pool only if its
    // object exists.
    if (!machine::FindIisObject(kHost, "AppPools/" + pool_name))
      machine::PutIisObject(kHost, "AppPools/" + pool_name, "IIsApplicationPool");
    p["AppPoolId"] = IisValue::Text(pool_name);
  }
  // The values 1, 2 and 3 are stored as 0, 2 and 1 through the table. Any other value writes none
  // of the three application properties, and the range test also guards the table index.
  if (isolation >= 1 && isolation <= 3) {
    static const int32_t modes[] = {0, 2, 1};
    p["AppIsolated"] = IisValue::Number(modes[isolation - 1]);
    p["AppRoot"] = IisValue::Text("/LM/W3SVC/" + path);
    p["AppFriendlyName"] = IisValue::Text(pool_name);
  }
  // The levels build on each other: 0 allows neither, 1 scripts only, 2 and above scripts and
  // programs.
  p["AccessScript"] = IisValue::Flag(execute >= 1);
  p["AccessExecute"] = IisValue::Flag(execute >= 2);
  p["EnableDefaultDoc"] = IisValue::Flag(enable_default_doc != 0);
  p["DefaultDoc"] = IisValue::Text(Text(default_docs));
  const std::string foot = Text(footer);
  // An empty footer switches the footer off without writing a footer text.
  p["EnableDocFooter"] = IisValue::Flag(!foot.empty());
  if (!foot.empty()) p["DefaultDocFooter"] = IisValue::Text(foot);
  p["AuthAnonymous"] = IisValue::Flag(anonymous != 0);
  p["AuthNTLM"] = IisValue::Flag(ntlm != 0);
  p["AuthBasic"] = IisValue::Flag(basic != 0);
  const std::string mime = Text(mime_map);
  if (!mime.empty()) {
    // The list starts from the map already in force, so the given entries are added to it and do
    // not replace it. A folder that does not exist yet takes the map of the root.
    const auto current = machine::IisInheritedProperty(kHost, machine::FindIisObject(kHost, path) ? path : root, "MimeMap");
    std::vector<std::string> entries = current ? current->Entries() : std::vector<std::string>();
    size_t start = 0;
    while (true) {
      const size_t comma = mime.find(',', start);
      const std::string item = mime.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      const size_t eq = item.find('=');
      // Input pairs use "=" and stored entries a comma: ".a=x/y,.b" adds ".a,x/y" and ".b,".
      // Duplicates are not looked for, so a repeated extension is appended after the earlier one.
      entries.push_back(item.substr(0, eq) + "," + (eq == std::string::npos ? "" : item.substr(eq + 1)));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    p["MimeMap"] = IisValue::List(entries);
  }
  return machine::PutIisObject(kHost, path, "IIsWebVirtualDir", p) ? 1 : 0;
}

WRAPPER_EXPORT int32_t DeleteIISSiteFolder(int32_t site, const char* folder) {
  if (!IsSite(site)) return 0;
  // An empty folder addresses the root of the site, so that is what gets removed then.
  return machine::RemoveIisObject(kHost, FolderPath(site, Text(folder))) ? 1 : 0;
}

WRAPPER_EXPORT int32_t DeleteIISSite(int32_t site) {
  if (!IsSite(site)) return 0;
  return machine::RemoveIisObject(kHost, std::to_string(site)) ? 1 : 0;
}

// 0 start, 1 stop, 2 pause, 3 continue; a stopped site is started before it pauses or
// continues.
WRAPPER_EXPORT int32_t ControlIISSite(int32_t site, int32_t action) {
  // The range test must come before the table below, which is indexed by the action.
  if (!IsSite(site) || action < 0 || action > 3) return 0;
  // Continue stores the same 2 as start. The former state is not read, so an action gives the same
  // result from any state.
  static const int64_t states[] = {2, 4, 6, 2};
  return machine::PutIisObject(kHost, std::to_string(site), "IIsWebServer",
                               {{"ServerState", IisValue::Number(states[action])}})
             ? 1
             : 0;
}

WRAPPER_EXPORT void GetIISSiteState(int32_t site, int32_t* state) {
  // Here -1 means there is no such site, while 4 also covers a site without a stored state.
  if (state) *state = IsSite(site) ? static_cast<int32_t>(SiteState(site)) : -1;
}

WRAPPER_EXPORT void GetIISSiteIndex(const char* comment, int32_t* number) {
  if (!number) return;
  *number = 0;
  for (const auto& child : machine::IisChildObjects(kHost, "")) {
    // The class test comes first because the path is later read as a number, and std::stoi throws
    // on a name.
    if (child.class_name != "IIsWebServer") continue;
    const auto c = machine::IisInheritedProperty(kHost, child.path, "ServerComment");
    // The comparison is exact, including case, and the first match wins. A site without a comment
    // is never matched, not even by an empty text; 0 is left when nothing fits.
    if (c && c->text == Text(comment)) {
      *number = std::stoi(child.path);
      return;
    }
  }
}

WRAPPER_EXPORT void GetIISUniqueAccountID(int32_t* number) {
  // Nothing is reserved: until a site is made under the number, the next call gives the same one.
  if (number) *number = FirstFreeSite();
}

WRAPPER_EXPORT uint8_t GetIISProperty(int32_t site, const char* folder, const char* property, char* buffer,
                                      int32_t size) {
  std::string value;
  const bool ok = iis::wrapper::GetProperty(site, Text(folder), Text(property), false, value);
  // A failure leaves an empty text in the buffer, so only the result tells it from an empty value.
  // A value cut to fit still returns 1.
  iis::wrapper::CopyOut(ok ? value : std::string(), buffer, size);
  return ok ? 1 : 0;
}

WRAPPER_EXPORT int32_t SetIISProperty(int32_t site, const char* folder, const char* property, const char* value) {
  // A null value is written as an empty text, which SetProperty refuses for a number property.
  return iis::wrapper::SetProperty(site, Text(folder), Text(property), false, Text(value)) ? 1 : 0;
}

WRAPPER_EXPORT void GetIISSiteList(char* buffer, int32_t size) {
  std::string list;
  for (const auto& child : machine::IisChildObjects(kHost, "")) {
    if (child.class_name != "IIsWebServer") continue;
    const auto c = machine::IisInheritedProperty(kHost, child.path, "ServerComment");
    // The separator is this literal marker, not a line break, so the reader has to split on it.
    list += (list.empty() ? "" : "$NEWLINE$") + (c ? c->text : std::string());
  }
  iis::wrapper::CopyOut(list, buffer, size);
}

WRAPPER_EXPORT void GetIISAnonUser(char* buffer, int32_t size) {
  // The empty path stands for the host's own object, above all sites.
  const auto user = machine::IisInheritedProperty(kHost, "", "AnonymousUserName");
  iis::wrapper::CopyOut(user ? user->text : std::string(), buffer, size);
}
