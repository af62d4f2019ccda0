// Web sites and virtual folders of the web server of the host that IisHost names. Every
// operation asks IsIIS7OrLater first: web servers before version 7 are driven through the
// directory-service automation object "IISNamespace" (the web service "<host>/w3svc" with its
// IIsWebServer and IIsWebVirtualDir objects), later ones through the support libraries
// (system/kiis.h). No operation raises but for the writing of the support libraries:
// failures come back as the operation's result (false, -1, 0 or an empty text).
#pragma once

#include <cstdint>
#include <string>

#include "system/kiis.h"

namespace tarvex::sys {

// The host whose web server the operations address ("localhost" until set; cleared when the
// engine ends). The statements copy the script variable IISHOST into it.
std::string GetIisHost();
void SetIisHost(const std::string& host);

bool IisCreateSite(const TIisSiteSettings& settings);
bool IisCreateSiteFolder(const TIisFolderSettings& settings);
bool IisDeleteSiteFolder(int32_t site, const std::string& folder);
bool IisDeleteSite(int32_t site);
// Action 0 start, 1 stop, 2 pause, 3 continue; pause and continue start the site first.
bool IisControlSite(int32_t site, int32_t action);
// The site's Status; -1 on failure.
int32_t IisGetSiteState(int32_t site);
// The ServerComment of every site, in the order the web service lists them, joined with
// "$NEWLINE$"; empty on failure.
std::string IisGetSiteList();
// The number of the first site whose ServerComment equals the text; 0 when none or on failure.
int32_t IisGetSiteIndex(const std::string& comment);
// The property of the site (siteLevel) or of its folder "Root/<folder>" ("Root" for an empty
// folder) as text; false with "!ERROR!" on failure. The extended flag selects the extended
// call of the support libraries.
bool IisGetProperty(int32_t site, bool siteLevel, const std::string& folder, const std::string& property,
                    std::string& value, bool extended);
bool IisSetProperty(int32_t site, bool siteLevel, const std::string& folder, const std::string& property,
                    const std::string& value, bool extended);
// The user name the web server gives new sites for anonymous access: read from a scratch
// site made at the first free number and deleted again; empty on failure.
std::string IisGetAnonUser();
// The first site number from 1 upward that no site has; -1 when the web service cannot be
// reached.
int32_t IisGetUniqueAccountID();

}  // namespace tarvex::sys
