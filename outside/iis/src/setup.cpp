/*
 * Puts a web server in place on the emulated machine: its version in the registry, a default site
 * with root and pool in the store, and the registered adsiis.dll. InstallWebServer does this for
 * the local host and stops at the first step that fails, without undoing earlier ones.
 * AddWebServerHost gives a further host the same content but touches neither registry nor
 * registration.
 */
#include <algorithm>
#include <cctype>

#include "com/runtime.h"
#include "iis/adsi.h"
#include "machine/iis_store.h"
#include "machine/machine.h"
#include "win32/registry.h"

namespace iis {

namespace {

using machine::IisValue;

// The view flag selects the 64-bit or 32-bit side of the registry. Both results are gathered
// before the key is closed, so a failed write does not leak the handle.
bool WriteVersion(REGSAM view, uint32_t major, uint32_t minor) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\INetStp", 0, nullptr, 0, KEY_WRITE | view, nullptr,
                      &key, nullptr) != ERROR_SUCCESS)
    return false;
  const DWORD values[] = {major, minor};
  const bool ok =
      RegSetValueExA(key, "MajorVersion", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&values[0]), 4) == ERROR_SUCCESS &&
      RegSetValueExA(key, "MinorVersion", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&values[1]), 4) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

// The host entry comes first and parents go before children: service, site 1, then its root. The
// && chain skips the remaining objects after a failure.
bool DefaultContent(const std::string& host, const std::string& anonymous_user) {
  machine::PutIisHost(host, anonymous_user);
  return machine::PutIisObject(host, "", "IIsWebService",
                               {{"MimeMap", IisValue::List({".htm,text/html", ".txt,text/plain", ".gif,image/gif"})},
                                {"DefaultDoc", IisValue::Text("Default.htm,index.htm")},
                                {"AccessRead", IisValue::Flag(true)}}) &&
         machine::PutIisObject(host, "1", "IIsWebServer",
                               {{"ServerComment", IisValue::Text("Default Web Site")},
                                {"ServerBindings", IisValue::Text(":80:")},
                                {"ServerState", IisValue::Number(2)}}) &&
         machine::PutIisObject(host, "1/Root", "IIsWebVirtualDir",
                               {{"Path", IisValue::Text("C:\\Inetpub\\wwwroot")}}) &&
         machine::PutIisObject(host, "AppPools/DefaultAppPool", "IIsApplicationPool");
}

}  // namespace

bool InstallWebServer(uint32_t major, uint32_t minor) {
  // Both views are written, so programs of either width read the same version.
  if (!WriteVersion(KEY_WOW64_64KEY, major, minor) || !WriteVersion(KEY_WOW64_32KEY, major, minor)) return false;
  const std::string computer = machine::GetProfile().computer_name;
  if (!DefaultContent("localhost", "IUSR_" + Upper(computer))) return false;
  return SUCCEEDED(com::register_server("adsiis.dll"));
}

// The account name is built from the host name in capitals: "web1" gives "IUSR_WEB1".
bool AddWebServerHost(const std::string& host) { return DefaultContent(host, "IUSR_" + Upper(host)); }

}  // namespace iis
