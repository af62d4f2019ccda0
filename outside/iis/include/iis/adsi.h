// The web server stand-in of a machine: its directory-service provider "adsiis.dll" (the
// automation objects "IISNamespace" and "MimeMap") and the machine set-up that gives a
// machine a web server of a given version.
#pragma once
#include <cstdint>
#include <string>

#include "com/guid.h"

namespace iis {

extern const CLSID CLSID_IISNamespace;
extern const CLSID CLSID_MimeMap;

// Gives the machine a web server of version major.minor: the version in
// HKLM\SOFTWARE\Microsoft\INetStp (MajorVersion, MinorVersion, in both registry views),
// the local host's web service with "IUSR_" + the computer name as its anonymous user,
// the site 1 "Default Web Site" (running, bound to port 80, its root folder
// C:\Inetpub\wwwroot), the pool "DefaultAppPool", and the provider's classes registered.
// False when a step fails.
bool InstallWebServer(uint32_t major, uint32_t minor);

// Another host with a web server of its own, with the same default site; its anonymous user
// is "IUSR_" + the host name in capitals.
bool AddWebServerHost(const std::string& host);

}  // namespace iis
