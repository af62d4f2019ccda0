// The support-library layer of the web server administration: web servers of version 7 and
// later are driven through "ahadmin_wrapper.dll" and "ahadmin_wrapper_ex.dll", which the
// engine carries as its data resources "DLL" and "DLLEX" (RCDATA) and writes into the support
// folder on first need. Every call loads its library from the stored path, binds the export
// by name and frees the library again; a missing library or export gives the call's failure
// value (0, -1 or an empty text) without calling anything.
#pragma once

#include <cstdint>
#include <string>

namespace tarvex::sys {

// Size of the text buffers handed to the libraries.
inline constexpr int32_t kIisTextBufferSize = 102400;

// HKLM\SOFTWARE\Microsoft\INetStp (read without the registry view flag): MajorVersion x 10 +
// MinorVersion is 70 or more. The first true answer of a run writes the libraries into the
// SUPPORTDIR folder (ExtractIISHelpers), which raises when they cannot be written.
bool IsIIS7OrLater();

// Writes resource "DLL" of the program into "ahadmin_wrapper.dll" and "DLLEX" into
// "ahadmin_wrapper_ex.dll" in the folder, created or overwritten; raises rtl::EFCreateError
// when a file cannot be written (or the resource is missing). Remembers both paths.
void ExtractIISHelpers(const std::string& folder);

// The stored paths of the libraries (empty before ExtractIISHelpers) and whether they were
// extracted in this run.
std::string IisHelperPath();
std::string IisHelperExPath();
bool IisHelpersExtracted();

// When the engine ends: deletes the libraries if they were extracted, forgets their paths and
// clears the web server host text.
void IisEngineEnd();

// ---- the exports, called as the engine calls them ----
struct TIisSiteSettings {
    std::string comment;
    std::string siteNumber;  // a text that is not a number selects the first free number
    std::string ipAddress;
    std::string hostHeader;
    std::string port;
    std::string securePort;
    std::string connectionTimeout;
    bool keepAlive = false;
    bool logging = false;
    bool enableAsp = false;
    bool enableExe = false;
    bool unlimitedConnections = false;
    bool further = false;  // used by the support library only
    int32_t maxConnections = 0;
    int32_t serverSize = 0;
};

struct TIisFolderSettings {
    std::string folder;  // below the site root; empty for the root
    int32_t site = 0;
    std::string physicalPath;
    bool accessSource = false;
    bool accessRead = false;
    bool accessWrite = false;
    bool directoryBrowsing = false;
    bool logVisits = false;
    bool contentIndexed = false;
    int32_t isolation = 0;  // 0 none, 1 in-process, 2 pooled, 3 out-of-process
    int32_t execute = 0;    // 0 none, 1 scripts, 2 scripts and executables
    bool enableDefaultDoc = false;
    std::string defaultDocs;
    std::string footer;
    bool anonymous = false;
    bool ntlm = false;
    bool basic = false;
    std::string mimeMap;  // comma text of extension=type entries
    std::string appPool;
};

int32_t KiisCreateSite(const TIisSiteSettings& s);
int32_t KiisCreateSiteFolder(const TIisFolderSettings& s);
int32_t KiisDeleteSiteFolder(int32_t site, const std::string& folder);
int32_t KiisDeleteSite(int32_t site);
int32_t KiisControlSite(int32_t site, int32_t action);
int32_t KiisGetSiteState(int32_t site);
int32_t KiisGetSiteIndex(const std::string& comment);
int32_t KiisGetUniqueAccountID();
bool KiisGetProperty(int32_t site, const std::string& folder, const std::string& property, bool extended,
                     std::string& value);
int32_t KiisSetProperty(int32_t site, const std::string& folder, const std::string& property,
                        const std::string& value, bool extended);
std::string KiisGetSiteList();
std::string KiisGetAnonUser();

}  // namespace tarvex::sys
