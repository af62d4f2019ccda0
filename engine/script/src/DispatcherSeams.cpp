// Stand-ins for the units the dispatcher calls that are not built yet.
#include "script/DispatcherSeams.h"

#include <ctime>

#include "install/WebMedia.h"
#include "script/CompiledScript.h"
#include "script/StartupSystem.h"
#include "vcl/GlassControls.h"
#include "win32/registry.h"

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
void SetTaskbarErrorState() {}

void QueryRegisteredOwner(std::string& owner, std::string& organization) {
    owner.clear();
    organization.clear();
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0,
                      KEY_READ | KEY_WOW64_64KEY, &key) != 0)
        return;
    const auto read = [key](const char* name) {
        char buffer[512] = {};
        DWORD size = sizeof(buffer) - 1, type = 0;
        if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size) != 0 ||
            type != REG_SZ)
            return std::string();
        return std::string(buffer);
    };
    owner = read("RegisteredOwner");
    organization = read("RegisteredOrganization");
    RegCloseKey(key);
}

namespace {
std::tm Now() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}
}  // namespace

// The English (United States) formats: M/d/yyyy and h:mm:ss AM/PM.
std::string ShortDateText() {
    const std::tm tm = Now();
    return std::to_string(tm.tm_mon + 1) + "/" + std::to_string(tm.tm_mday) + "/" + std::to_string(tm.tm_year + 1900);
}

std::string LongTimeText() {
    const std::tm tm = Now();
    char buffer[32];
    const int hour = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
    std::snprintf(buffer, sizeof(buffer), "%d:%02d:%02d %s", hour, tm.tm_min, tm.tm_sec, tm.tm_hour < 12 ? "AM" : "PM");
    return buffer;
}

}  // namespace tarvex
