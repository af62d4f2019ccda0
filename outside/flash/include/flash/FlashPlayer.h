// The movie player control that the Flash frame hosts: the class identifier it is created
// by and the dispatch members the frame uses. Flash movies cannot play on this machine: the
// player here is a stand-in server library of ours ("flash.ocx" when a setup bundles it) that
// answers the calls and records each one in the machine's recorded actions as kind "flash".
//
// The stand-in's PercentLoaded answers the DWORD value "PercentLoaded" of the machine key
// HKEY_LOCAL_MACHINE\SOFTWARE\Tarvex\Flash player (100 when it is not set), so tests can
// play a movie that does not finish loading.
#pragma once

#include <string>

#include "com/bstr.h"
#include "com/guid.h"
#include "com/unknown.h"
#include "win32/codepage.h"

namespace flash {

// The player control's class and its dispatch interface.
inline const CLSID CLSID_ShockwaveFlash = com::guid("{D27CDB6E-AE6D-11CF-96B8-444553540000}");
inline const IID IID_IShockwaveFlash = com::guid("{D27CDB6C-AE6D-11CF-96B8-444553540000}");

inline constexpr DISPID kDispMovie = 102;
inline constexpr DISPID kDispLoop = 106;

inline constexpr const char* kSettingsKey = "SOFTWARE\\Tarvex\\Flash player";

// Texts cross as BSTRs; the engine's texts are in the ANSI code page.
inline std::string FromBstr(BSTR text) {
    const int length = text ? static_cast<int>(SysStringLen(text)) : 0;
    if (length == 0) return {};
    const int n = WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_ACP, 0, text, length, out.data(), n, nullptr, nullptr);
    return out;
}

inline BSTR ToBstr(const std::string& text) {
    const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::u16string w(static_cast<size_t>(n > 0 ? n : 0), u'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), w.data(), n);
    return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

}  // namespace flash
