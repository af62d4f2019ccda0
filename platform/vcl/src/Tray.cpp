/*
 * Hands a tray icon's visibility, hint and balloon settings to the current back end.
 */
#include "vcl/Tray.h"

#include "vcl/Backend.h"

namespace vcl {

void TTrayIcon::SetVisible(bool visible) {
    visible_ = visible;
    Ui().TrayIcon(name_, visible, Hint);
}

void TTrayIcon::ShowBalloonHint() { Ui().Balloon(name_, BalloonTitle, BalloonHint, BalloonFlags, BalloonTimeout); }

}  // namespace vcl
