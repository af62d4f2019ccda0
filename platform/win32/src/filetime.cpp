/*
 * Converts between 64-bit tick counts, calendar fields and formatted text. Ticks count from
 * 1601-01-01 while the calendar arithmetic counts days from 1970-01-01, so kDaysTo1970 bridges the
 * two in both directions. The formatting entry points take the caller's time or the present local
 * time, validate the fields they print, pick a picture, expand it and copy the result out.
 * Failures set the last error and return zero. A static table at the end pairs the public
 * functions with their names under kernel32.dll.
 */
#include "win32/filetime.h"
#include "win32/locale.h"

#include <sys/time.h>
#include <time.h>

#include <cstring>
#include <string>

#include "win32/error.h"
#include "win32/library.h"

namespace {

// A tick is 100 nanoseconds, so a microsecond is 10 ticks and a millisecond 10000.
constexpr uint64_t kTicksPerSecond = 10000000ull;
constexpr uint64_t kTicksPerDay = 86400ull * kTicksPerSecond;
// Largest count that still fits a signed 64-bit integer, which the local time conversions rely on
// when they add or subtract an offset.
constexpr uint64_t kMaxTicks = 0x7FFFFFFFFFFFFFFFull;
// Days from 1601-01-01 to 1970-01-01.
constexpr int64_t kDaysTo1970 = 134774;

// The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
uint64_t Ticks(const FILETIME& t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

FILETIME FromTicks(uint64_t ticks) {
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The offset of local time from UTC at this moment, in seconds east.
int64_t CurrentOffsetSeconds() {
  const time_t now = ::time(nullptr);
  struct tm local;
  // With no local time available the offset is 0, so local time is then treated as UTC.
  if (!::localtime_r(&now, &local)) return 0;
  return local.tm_gmtoff;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years run from March here, so January and February belong to the year before and a leap day
  // falls at the very end. For 1970-01-01 this gives y = 1969, era 4, yoe 369, doy 306 and doe
  // 135080; 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted by 399 to round down and keep
  // yoe within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // (153 * month + 2) / 5 is the number of days before a month counted from March = 0: 0 for
  // March, 31 for April, 61 for May. The -3 wraps in unsigned arithmetic and still lands on the
  // right month.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Removes the leap days before dividing by 365, so the last day of a leap cycle stays in its own
  // year: doe 1460 gives (1460 - 1) / 365 = 3, not 4.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // Moves January and February back into the calendar year that DaysFromCivil took them out of.
  y += m <= 2;
}

bool IsLeap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, since it indexes the table.
unsigned DaysInMonth(unsigned y, unsigned m) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

bool DateValid(const SYSTEMTIME& t) {
  // The month range is tested before DaysInMonth uses it. 30827 is the last year that fits
  // completely below kMaxTicks.
  return t.wYear >= 1601 && t.wYear <= 30827 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 &&
         t.wDay <= DaysInMonth(t.wYear, t.wMonth);
}

bool TimeValid(const SYSTEMTIME& t) {
  return t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60 && t.wMilliseconds < 1000;
}

// Returns false and leaves the output untouched above kMaxTicks. Within that limit the year
// reaches at most 30828, which fits a WORD.
bool ToSystemTime(uint64_t ticks, SYSTEMTIME& out) {
  if (ticks > kMaxTicks) return false;
  const int64_t days = static_cast<int64_t>(ticks / kTicksPerDay);
  uint64_t rest = ticks % kTicksPerDay;
  int64_t y;
  unsigned m, d;
  CivilFromDays(days - kDaysTo1970, y, m, d);
  out.wYear = static_cast<WORD>(y);
  out.wMonth = static_cast<WORD>(m);
  out.wDay = static_cast<WORD>(d);
  out.wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
  out.wHour = static_cast<WORD>(rest / (3600 * kTicksPerSecond));
  rest %= 3600 * kTicksPerSecond;
  out.wMinute = static_cast<WORD>(rest / (60 * kTicksPerSecond));
  rest %= 60 * kTicksPerSecond;
  out.wSecond = static_cast<WORD>(rest / kTicksPerSecond);
  // Anything finer than a millisecond is cut off, not rounded.
  out.wMilliseconds = static_cast<WORD>(rest % kTicksPerSecond / 10000);
  return true;
}

// The present local time.
SYSTEMTIME LocalNow() {
  struct timeval tv;
  ::gettimeofday(&tv, nullptr);
  const int64_t seconds = static_cast<int64_t>(tv.tv_sec) + CurrentOffsetSeconds();
  const uint64_t ticks = static_cast<uint64_t>(seconds + kDaysTo1970 * 86400) * kTicksPerSecond +
                         static_cast<uint64_t>(tv.tv_usec) * 10;
  SYSTEMTIME t{};
  ToSystemTime(ticks, t);
  return t;
}

constexpr const char* kMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};
constexpr const char* kDays[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Pads with zeros on the left but never shortens: 7 at width 2 gives "07", 2024 at width 1 stays
// "2024".
std::string Number(unsigned value, int width) {
  std::string s = std::to_string(value);
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<size_t>(width) - s.size(), '0');
  return s;
}

// Expands a picture; `date` chooses which letters are elements.
std::string Expand(const SYSTEMTIME& t, const std::string& picture, bool date) {
  std::string out;
  for (size_t i = 0; i < picture.size();) {
    const char c = picture[i];
    if (c == '\'') {
      // A doubled quote stands for one quote character, both outside and inside quoted text, and
      // an unclosed quote runs to the end of the picture. At three o'clock, h 'o''clock' becomes 3
      // o'clock.
      ++i;
      if (i < picture.size() && picture[i] == '\'') {
        out += '\'';
        ++i;
        continue;
      }
      while (i < picture.size()) {
        if (picture[i] == '\'') {
          if (i + 1 < picture.size() && picture[i + 1] == '\'') {
            out += '\'';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        out += picture[i++];
      }
      continue;
    }
    // The length of a run of one letter selects the form: d and dd are numbers, ddd the first
    // three letters of the name, dddd or longer the full name.
    size_t n = 1;
    while (i + n < picture.size() && picture[i + n] == c) ++n;
    const int count = static_cast<int>(n);
    bool element = true;
    if (date && c == 'd') {
      if (count <= 2)
        out += Number(t.wDay, count);
      else
        out += count == 3 ? std::string(kDays[t.wDayOfWeek % 7], 3) : kDays[t.wDayOfWeek % 7];
    } else if (date && c == 'M') {
      // The month indexes the name table unchecked, so a date picture needs a date that passed
      // DateValid.
      if (count <= 2)
        out += Number(t.wMonth, count);
      else
        out += count == 3 ? std::string(kMonths[t.wMonth - 1], 3) : kMonths[t.wMonth - 1];
    } else if (date && c == 'y') {
      // For 2005, y gives "5", yy gives "05" and any longer run gives "2005".
      if (count <= 2)
        out += Number(t.wYear % 100, count);
      else
        out += Number(t.wYear, 4);
    } else if (date && c == 'g') {
      out += "A.D.";
    } else if (!date && (c == 'h' || c == 'H')) {
      unsigned hour = t.wHour;
      // Midnight and noon both show as 12, and 13 becomes 1.
      if (c == 'h') hour = hour % 12 == 0 ? 12 : hour % 12;
      out += Number(hour, count >= 2 ? 2 : 1);
    } else if (!date && c == 'm') {
      out += Number(t.wMinute, count >= 2 ? 2 : 1);
    } else if (!date && c == 's') {
      out += Number(t.wSecond, count >= 2 ? 2 : 1);
    } else if (!date && c == 't') {
      const char* marker = t.wHour < 12 ? "AM" : "PM";
      out += count == 1 ? std::string(marker, 1) : marker;
    } else {
      element = false;
    }
    // Letters of the other kind and punctuation are copied through as they stand, with the whole
    // run kept.
    if (!element) out.append(n, c);
    i += n;
  }
  return out;
}

// The locale's own picture of the kind (the user's or system's when the locale says so);
// the English (United States) one for a locale the layer does not know.
std::string LocalePicture(LCID locale, LCTYPE kind, const char* fallback) {
  char buffer[80] = {};
  return GetLocaleInfoA(locale, kind, buffer, sizeof buffer) != 0 ? std::string(buffer) : std::string(fallback);
}

// Returns the length including the terminator. Size 0 is a query that never touches the buffer; a
// buffer that is too small gets nothing written, not a shortened text.
int CopyOut(const std::string& text, LPSTR out, int size) {
  const int needed = static_cast<int>(text.size()) + 1;
  if (size == 0) return needed;
  if (!out || size < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(out, text.c_str(), text.size() + 1);
  return needed;
}

}  // namespace

// Applies the offset in force now, not the one in force at the given date, so a summer timestamp
// converted in winter gets the winter offset. An offset of 7200 seconds adds 72000000000 ticks.
BOOL FileTimeToLocalFileTime(const FILETIME* file_time, LPFILETIME local_file_time) {
  if (!file_time || !local_file_time) return Fail(ERROR_INVALID_PARAMETER);
  const int64_t ticks = static_cast<int64_t>(Ticks(*file_time));
  const int64_t offset = CurrentOffsetSeconds() * static_cast<int64_t>(kTicksPerSecond);
  if (Ticks(*file_time) > kMaxTicks || ticks + offset < 0) return Fail(ERROR_INVALID_PARAMETER);
  if (offset > 0 && ticks > static_cast<int64_t>(kMaxTicks) - offset) return Fail(ERROR_INVALID_PARAMETER);
  *local_file_time = FromTicks(static_cast<uint64_t>(ticks + offset));
  return TRUE;
}

// Subtracts the same present offset, so it undoes FileTimeToLocalFileTime only while that offset
// stays unchanged between the two calls.
BOOL LocalFileTimeToFileTime(const FILETIME* local_file_time, LPFILETIME file_time) {
  if (!local_file_time || !file_time) return Fail(ERROR_INVALID_PARAMETER);
  const int64_t ticks = static_cast<int64_t>(Ticks(*local_file_time));
  const int64_t offset = CurrentOffsetSeconds() * static_cast<int64_t>(kTicksPerSecond);
  if (Ticks(*local_file_time) > kMaxTicks || ticks - offset < 0) return Fail(ERROR_INVALID_PARAMETER);
  if (offset < 0 && ticks > static_cast<int64_t>(kMaxTicks) + offset) return Fail(ERROR_INVALID_PARAMETER);
  *file_time = FromTicks(static_cast<uint64_t>(ticks - offset));
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* file_time, LPSYSTEMTIME system_time) {
  if (!file_time || !system_time) return Fail(ERROR_INVALID_PARAMETER);
  // Filled separately so that the caller's structure is not changed on failure.
  SYSTEMTIME t{};
  if (!ToSystemTime(Ticks(*file_time), t)) return Fail(ERROR_INVALID_PARAMETER);
  *system_time = t;
  return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* system_time, LPFILETIME file_time) {
  if (!system_time || !file_time || !DateValid(*system_time) || !TimeValid(*system_time))
    return Fail(ERROR_INVALID_PARAMETER);
  const SYSTEMTIME& t = *system_time;
  // Rebased to 1601, and never negative because DateValid refuses earlier years; the unsigned cast
  // below depends on that. The caller's wDayOfWeek plays no part.
  const int64_t days = DaysFromCivil(t.wYear, t.wMonth, t.wDay) + kDaysTo1970;
  const uint64_t ticks = static_cast<uint64_t>(days) * kTicksPerDay +
                         (t.wHour * 3600ull + t.wMinute * 60ull + t.wSecond) * kTicksPerSecond +
                         t.wMilliseconds * 10000ull;
  *file_time = FromTicks(ticks);
  return TRUE;
}

int GetDateFormatA(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCSTR picture, LPSTR out, int size) {
  if (size < 0) return Fail(ERROR_INVALID_PARAMETER);
  SYSTEMTIME t = date ? *date : LocalNow();
  if (!DateValid(t)) return Fail(ERROR_INVALID_PARAMETER);
  // The day of the week comes from the date, whatever the caller put there.
  t.wDayOfWeek = static_cast<WORD>((DaysFromCivil(t.wYear, t.wMonth, t.wDay) % 7 + 11) % 7);
  std::string format;
  // A caller's picture wins over the flags.
  if (picture) format = picture;
  else if (flags & DATE_LONGDATE) format = "dddd, MMMM d, yyyy";
  else format = LocalePicture(locale, LOCALE_SSHORTDATE, "M/d/yyyy");
  return CopyOut(Expand(t, format, true), out, size);
}

int GetTimeFormatA(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCSTR picture, LPSTR out, int size) {
  if (size < 0) return Fail(ERROR_INVALID_PARAMETER);
  const SYSTEMTIME t = time ? *time : LocalNow();
  // Only the time fields are checked, which is enough because a time picture never reads the date
  // fields.
  if (!TimeValid(t)) return Fail(ERROR_INVALID_PARAMETER);
  std::string format;
  if (picture) {
    format = picture;
  } else if ((flags & (TIME_NOMINUTESORSECONDS | TIME_NOSECONDS | TIME_NOTIMEMARKER | TIME_FORCE24HOURFORMAT)) == 0) {
    format = LocalePicture(locale, LOCALE_STIMEFORMAT, "h:mm:ss tt");
  } else {
    // Builds the picture piece by piece: TIME_NOSECONDS alone gives "h:mm tt",
    // TIME_NOMINUTESORSECONDS gives "h tt", and TIME_FORCE24HOURFORMAT gives "H:mm:ss" with no
    // marker.
    format = (flags & TIME_FORCE24HOURFORMAT) ? "H" : "h";
    if (!(flags & TIME_NOMINUTESORSECONDS)) format += ":mm";
    if (!(flags & (TIME_NOMINUTESORSECONDS | TIME_NOSECONDS))) format += ":ss";
    if (!(flags & (TIME_NOTIMEMARKER | TIME_FORCE24HOURFORMAT))) format += " tt";
  }
  return CopyOut(Expand(t, format, false), out, size);
}

namespace {
// Built during static initialization, without a call from the functions above. A new public
// function needs its own entry to be in this table.
const win32::Builtins kKernel32Times("kernel32.dll",
                                     {{"FileTimeToLocalFileTime", win32::Proc(&FileTimeToLocalFileTime)},
                                      {"LocalFileTimeToFileTime", win32::Proc(&LocalFileTimeToFileTime)},
                                      {"FileTimeToSystemTime", win32::Proc(&FileTimeToSystemTime)},
                                      {"SystemTimeToFileTime", win32::Proc(&SystemTimeToFileTime)},
                                      {"GetDateFormatA", win32::Proc(&GetDateFormatA)},
                                      {"GetTimeFormatA", win32::Proc(&GetTimeFormatA)}});
}  // namespace
