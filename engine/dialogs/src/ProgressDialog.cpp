#include "dialogs/ProgressDialog.h"

#include "dialogs/PoolTemplate.h"
#include "script/DispatcherSeams.h"
#include "system/kscriptexec.h"
#include "win32/sysinfo.h"

namespace tarvex {

int32_t MarqueeStep = 0;

namespace {

struct TVersion {
    uint32_t major = 0, minor = 0;
};

TVersion Version() {
    OSVERSIONINFOA v{};
    v.dwOSVersionInfoSize = sizeof v;
    if (!GetVersionExA(&v)) return {};
    return {v.dwMajorVersion, v.dwMinorVersion};
}

}  // namespace

bool IsPreVista() { return Version().major < 6; }

bool IsWindows7OrLater() {
    const TVersion v = Version();
    return v.major > 6 || (v.major == 6 && v.minor != 0);
}

bool IsXPOrLater() {
    const TVersion v = Version();
    return v.major > 5 || (v.major > 4 && v.minor != 0);
}

bool VisualThemesOn() { return AreVisualThemesEnabled(); }
bool CompositionOn() { return sys::IsDwmCompositionEnabled(); }

bool IsGlassActive(vcl::TForm& form, bool themeOverride) {
    if (IsPreVista()) return false;
    const auto* dialog = dynamic_cast<TPoolTemplate*>(&form);
    if (!dialog || !dialog->GlassEnabled) return false;
    return themeOverride ? VisualThemesOn() : CompositionOn();
}

}  // namespace tarvex
