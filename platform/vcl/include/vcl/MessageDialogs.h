// Message dialogs beyond the plain message box: the five-button prompt (Yes, No, Cancel,
// No to All, Yes to All).
#pragma once
#include <cstdint>
#include <string>

namespace vcl {

// A prompt of MB_YESNOCANCEL (with its icon and default button in `type`) that also offers
// "No to All" (kIdNoToAll) and "Yes to All" (kIdYesToAll). It goes through MessageBoxA like
// any box: scripted answers and MessageBoxA's own rules answer it headless; a back end that
// shows real boxes adds the two buttons.
int FiveButtonPrompt(uint32_t owner, const std::string& text, const std::string& caption, uint32_t type);

// True on this thread while a five-button prompt asks (the back end reads it).
bool FiveButtonPromptAsking();

}  // namespace vcl
