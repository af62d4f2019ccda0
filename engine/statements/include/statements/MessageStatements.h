// "MessageBox", "MessageBalloon", "System Tray" and the reboot statements ("Reboot Computer",
// "Reboot and Resume", "Reboot and Login"): boxes and balloons outside the wizard dialogs, the
// wizard in and out of the notification area, and the ends of a run that restart Windows.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "script/CommandTable.h"

namespace vcl {
class TTrayIcon;
}

namespace tarvex {

std::span<const TCommandEntry> MessageStatementRows();

// The result word of a message box answer ("OK", "CANCEL", "ABORT", "RETRY", "IGNORE", "YES",
// "NO"); "" for any other answer.
std::string MessageBoxResultWord(int32_t answer);
// MessageBox flags of the script's icon (0 to 3) and button (0 to 5) codes.
uint32_t MessageBoxFlags(int32_t icon, int32_t buttons);
// The balloon's time in milliseconds: the seconds' text limited to 10 to 30 (10 for a text
// that is not a number).
uint32_t BalloonTimeout(const std::string& seconds);

// The host form's tray icons: Tray, and TrayEx that shows balloons on Windows before 4.90.
vcl::TTrayIcon& Tray();
vcl::TTrayIcon& TrayEx();

}  // namespace tarvex
