// Locale queries answered from the machine profile.
#pragma once

#include "win32/types.h"

using LCTYPE = DWORD;

constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr LCID LOCALE_NEUTRAL = 0x0000;

constexpr LCTYPE LOCALE_ILANGUAGE = 0x0001;
constexpr LCTYPE LOCALE_SLANGUAGE = 0x0002;
constexpr LCTYPE LOCALE_SABBREVLANGNAME = 0x0003;
constexpr LCTYPE LOCALE_SNATIVELANGNAME = 0x0004;
constexpr LCTYPE LOCALE_ICOUNTRY = 0x0005;
constexpr LCTYPE LOCALE_SENGCOUNTRY = 0x1002;
constexpr LCTYPE LOCALE_SENGLANGUAGE = 0x1001;
constexpr LCTYPE LOCALE_IDEFAULTANSICODEPAGE = 0x1004;
constexpr LCTYPE LOCALE_IDEFAULTCODEPAGE = 0x000B;
constexpr LCTYPE LOCALE_SDECIMAL = 0x000E;
constexpr LCTYPE LOCALE_STHOUSAND = 0x000F;
constexpr LCTYPE LOCALE_SISO639LANGNAME = 0x0059;
constexpr LCTYPE LOCALE_SISO3166CTRYNAME = 0x005A;
constexpr LCTYPE LOCALE_SSHORTDATE = 0x001F;
constexpr LCTYPE LOCALE_STIMEFORMAT = 0x1003;

LCID GetUserDefaultLCID();
LCID GetSystemDefaultLCID();
LANGID GetUserDefaultLangID();
LANGID GetSystemDefaultLangID();
UINT GetACP();
UINT GetOEMCP();
// Copies the locale item into `data` (cch_data characters, terminator
// included) and returns the characters written with the terminator; with
// cch_data 0 returns the size needed. 0 on failure (ERROR_INVALID_PARAMETER
// for an unknown locale or item, ERROR_INSUFFICIENT_BUFFER). The short-date
// and time pictures are known for more locales than the other items: those
// of every language the engine's runtime messages come in.
int GetLocaleInfoA(LCID locale, LCTYPE type, LPSTR data, int cch_data);
// The language name of a language id ("English (United States)"), as
// VerLanguageNameA gives it: the length written, 0 for an unknown id.
DWORD VerLanguageNameA(DWORD lang, LPSTR buffer, DWORD size);
