// Calls the dispatcher makes into other units: web media blocks, the theme state, the date and time.
#include "script/DispatcherSeams.h"

#include "install/WebMedia.h"
#include "script/CompiledScript.h"
#include "script/StartupSystem.h"
#include "vcl/GlassControls.h"
#include "win32/filetime.h"
#include "win32/locale.h"

namespace tarvex {

std::function<bool(const std::string&, rtl::THashedStringList&, TWebBlockState&)>& WebMediaBlockSeam() {
    static std::function<bool(const std::string&, rtl::THashedStringList&, TWebBlockState&)> seam;
    return seam;
}

bool AcquireWebMediaBlock(const std::string& block, rtl::THashedStringList& urls, TWebBlockState& state) {
    const auto& seam = WebMediaBlockSeam();
    return seam ? seam(block, urls, state) : AcquireWebMediaBlockOfRun(block, urls, state);
}

// The machine's theme state, as the glass controls read it.
bool AreVisualThemesEnabled() { return vcl::GlassThemesOn(); }

// The user's short date and long time, as the regional settings of the user's locale give them.
std::string ShortDateText() {
    char buffer[128] = {};
    return GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, nullptr, nullptr, buffer, sizeof buffer) > 0
               ? std::string(buffer)
               : std::string();
}

std::string LongTimeText() {
    char buffer[128] = {};
    return GetTimeFormatA(LOCALE_USER_DEFAULT, 0, nullptr, nullptr, buffer, sizeof buffer) > 0 ? std::string(buffer)
                                                                                              : std::string();
}

}  // namespace tarvex
