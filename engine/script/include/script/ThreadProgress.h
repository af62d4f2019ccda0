// Progress and cancel variables: what workers report and the main thread shows.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace tarvex {

// The tick count of the application loop's clock (milliseconds, wrapping at 32 bits).
uint32_t CurrentTickCount();

// Any thread. Beats the heartbeat (QELT_LastDelegateTick), then stores position, maximum and
// minimum (unless position is -1) and the text (unless it is "$IGNORE$"); "$QELT$" as text
// re-reports the stored values. Values go into the store directly, each write under the
// store's lock on its own.
void SetThreadProgress(const std::string& text, int64_t position, int64_t maximum, int64_t minimum);

// The position the script asks for in PROGRESS; a value that is no number shows as complete
// (100), as the dialogs show it.
int64_t ScriptProgressPosition();

// Main thread: copies the progress into the dialog being shown and answers whether the user
// cancelled. The dialogs install the real form; without one only the cancel state is read
// (and copied into QELT_thCancelled when asked).
using TProgressDialogUpdater =
    std::function<bool(const std::string& text, bool copyCancel, int64_t position, int64_t maximum, int64_t minimum)>;
void SetProgressDialogUpdater(TProgressDialogUpdater updater);
bool UpdateProgressDialog(const std::string& text, bool copyCancel, int64_t position, int64_t maximum,
                          int64_t minimum);

}  // namespace tarvex
