// File times and calendar times, and their display texts.
//
// A FILETIME counts 100-nanosecond intervals since 1601-01-01 00:00 UTC.
// Local time is the host's time zone (TZ); as on the platform, the local
// conversions apply the zone's offset of the present moment (daylight
// saving included) whatever the date converted. Date and time texts are
// those of English (United States) for every locale.
#pragma once

#include "win32/types.h"

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;      // 1 = January
  WORD wDayOfWeek;  // 0 = Sunday
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
using LPSYSTEMTIME = SYSTEMTIME*;

// Failures give FALSE with ERROR_INVALID_PARAMETER: a null argument, a
// FILETIME above 0x7FFFFFFFFFFFFFFF, a calendar field out of range (years
// 1601 to 30827), or a conversion that would leave that range.
BOOL FileTimeToLocalFileTime(const FILETIME* file_time, LPFILETIME local_file_time);
BOOL LocalFileTimeToFileTime(const FILETIME* local_file_time, LPFILETIME file_time);
// The day of the week is set by the first and ignored by the second.
BOOL FileTimeToSystemTime(const FILETIME* file_time, LPSYSTEMTIME system_time);
BOOL SystemTimeToFileTime(const SYSTEMTIME* system_time, LPFILETIME file_time);

constexpr DWORD DATE_SHORTDATE = 0x00000001;
constexpr DWORD DATE_LONGDATE = 0x00000002;
constexpr DWORD TIME_NOMINUTESORSECONDS = 0x00000001;
constexpr DWORD TIME_NOSECONDS = 0x00000002;
constexpr DWORD TIME_NOTIMEMARKER = 0x00000004;
constexpr DWORD TIME_FORCE24HOURFORMAT = 0x00000008;

// The date (or time) as text: with a picture, its elements (d dd ddd dddd M
// MM MMM MMMM y yy yyyy gg, or h hh H HH m mm s ss t tt; 'quoted' text is
// copied, '' gives one quote); without one, the locale's short date and
// time pictures (LOCALE_SSHORTDATE, LOCALE_STIMEFORMAT; those of English
// (United States), "M/d/yyyy" and "h:mm:ss tt", for a locale the layer does
// not know), the long date "dddd, MMMM d, yyyy" with DATE_LONGDATE, and the
// time "h:mm:ss tt" as the flags trim it. A null time means the present local
// time. The result counts the characters with the terminator; with `size` 0
// it is the size needed and nothing is written. 0 on failure:
// ERROR_INVALID_PARAMETER (a field out of range, a negative size),
// ERROR_INSUFFICIENT_BUFFER (nothing usable is written then).
int GetDateFormatA(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCSTR picture, LPSTR out, int size);
int GetTimeFormatA(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCSTR picture, LPSTR out, int size);
