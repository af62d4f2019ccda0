/*
 * Shows a message box with a per-thread flag raised, which FiveButtonPromptAsking reports to code
 * running inside the call.
 */
#include "vcl/MessageDialogs.h"

#include "win32/msgbox.h"

namespace vcl {

namespace {
thread_local bool t_fiveButtons = false;
}  // namespace

int FiveButtonPrompt(uint32_t owner, const std::string& text, const std::string& caption, uint32_t type) {
    struct TAsking {
        // Restoring the earlier value keeps the flag up for an outer prompt.
        bool saved = t_fiveButtons;
        TAsking() { t_fiveButtons = true; }
        ~TAsking() { t_fiveButtons = saved; }
    } asking;
    return MessageBoxA(reinterpret_cast<HWND>(static_cast<uintptr_t>(owner)), text.c_str(), caption.c_str(), type);
}

bool FiveButtonPromptAsking() { return t_fiveButtons; }

}  // namespace vcl
