// The start-up windows: the splash, shown when "setup.bmp" lies beside the setup, and the
// preparing window, whose bar advances with each loaded dialog. Start-up makes them unless
// the run is silent or an update; the wizard dialogs fill these in.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace tarvex {

// Chooses the user-interface back end and creates both windows: the splash loads the bitmap
// (empty: none) and stays hidden without one; the preparing window is shown.
void CreateStartupWindows(const std::string& splashBitmap);
bool StartupWindowsExist();
// The preparing window's handle, 0 when there is none: it owns the boxes of a start-up that
// fails before the run.
uint32_t StartupWindowHandle();
// The support archive was extracted: the preparing window's picture is loaded again (the
// archive may replace "corvana.png").
void StartupWindowsArchiveExtracted();
// The bar counts the dialogs to load: minimum 0, maximum count, position 1.
void StartupWindowsDialogsCounted(int32_t count);
// One dialog loaded: the bar advances by one.
void StartupWindowsDialogLoaded();
// Hides and frees the preparing window, then the splash.
void FreeStartupWindows();

// What the windows show (tests).
struct TStartupWindowsView {
    bool exist = false;
    bool splashVisible = false;
    int32_t splashLeft = 0, splashTop = 0, splashWidth = 0, splashHeight = 0;
    bool initVisible = false;
    int32_t initLeft = 0, initTop = 0, initWidth = 0, initHeight = 0;
    std::string caption, glowText, picture;
    bool glowVisible = false, labelVisible = false;
    int32_t barMin = 0, barMax = 0, barPosition = 0;
};
TStartupWindowsView StartupWindowsView();

// Width and height of a BMP file from the first bytes of the file; (0, 0) when they are not
// a bitmap's header.
std::pair<int32_t, int32_t> BitmapHeaderSize(std::string_view bytes);

// Writes the engine's default start-up picture (data resource "ANTIVB", type RCDATA) to the
// path, creating or replacing the file. False when it cannot be written.
bool ExtractSplashPng(const std::string& path);

}  // namespace tarvex
