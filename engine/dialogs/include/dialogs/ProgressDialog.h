// Progress on the shown dialog and on its taskbar button, and the Windows tests the dialog
// code shares.
#pragma once
#include <cstdint>
#include <string>

namespace vcl {
class TForm;
class TControl;
}  // namespace vcl

namespace tarvex {

// Windows version tests (GetVersionEx, basic version record).
bool IsPreVista();
bool IsWindows7OrLater();
bool IsXPOrLater();
// Visual themes and desktop composition as the machine reports them.
bool VisualThemesOn();
bool CompositionOn();
// False before Vista and for a form without an enabled glass frame; then, with the theme
// override, whether themes are on, else whether composition is on.
bool IsGlassActive(vcl::TForm& form, bool themeOverride);

// The dialog side of UpdateProgressDialog: the taskbar steps, the progress controls of the
// current dialog and its rules. Installed as the script engine's progress updater by
// CreateDialogPool.
bool UpdateProgressDialogImpl(const std::string& text, bool copyCancel, int64_t position, int64_t maximum,
                              int64_t minimum);
void InstallProgressDialogUpdater();

// One progress bar or gauge of the current dialog brought to the reported numbers.
void UpdateProgressControl(vcl::TControl& control, const std::string& text, int64_t position, int64_t maximum,
                           int64_t minimum);

// PBS_MARQUEE and PBM_SETMARQUEE.
inline constexpr uint32_t PBS_MARQUEE = 0x08;
inline constexpr uint32_t PBM_SETMARQUEE = 0x40A;
// The pre-XP marquee imitation's counter (0 to 9).
extern int32_t MarqueeStep;

}  // namespace tarvex
