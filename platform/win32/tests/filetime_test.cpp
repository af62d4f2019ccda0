/*
 * Checks the conversions between FILETIME, SYSTEMTIME and local time, and the date and time texts
 * built from them. Ft, Ticks and St build and take apart the values, while Date and Time wrap the
 * formatting calls so that a test compares plain strings. Two pieces of outside state steer the
 * results: the TZ variable, which ScopedZone sets and restores, and the user's locale in the
 * machine profile. A tick is 100 nanoseconds, counted from the start of 1601.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

#include "win32/error.h"
#include "win32/filetime.h"
#include "win32/locale.h"
#include "machine/profile.h"
#include "machine/testing.h"

namespace {

// Runs the test under a fixed time zone and restores the previous one.
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) {
    // The old value is copied before setenv, which may invalidate the pointer that getenv
    // returned.
    if (const char* old = std::getenv("TZ")) previous_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  // Runs even when a failed ASSERT leaves the test early. A variable that was unset before is
  // removed again instead of being set to an empty text, and tzset makes the C library read the
  // change.
  ~ScopedZone() {
    if (previous_)
      ::setenv("TZ", previous_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> previous_;
};

// The low half comes first in FILETIME and the cast drops the upper bits: 0x8000000000000000 gives
// low 0 and high 0x80000000.
FILETIME Ft(uint64_t ticks) { return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)}; }
uint64_t Ticks(const FILETIME& t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

// wDayOfWeek stays 0 whatever the date is. Tests therefore state the expected weekday separately,
// and the calls must work it out from the date.
SYSTEMTIME St(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0, WORD s = 0, WORD ms = 0) {
  SYSTEMTIME t{};
  t.wYear = y, t.wMonth = mo, t.wDay = d, t.wHour = h, t.wMinute = mi, t.wSecond = s, t.wMilliseconds = ms;
  return t;
}

// 2001-09-09 01:46:40 UTC, a Sunday, is 1000000000 seconds after 1970.
constexpr uint64_t kBillion = (1000000000ull + 11644473600ull) * 10000000ull;

TEST(FileTimes, CalendarConversionBothWays) {
  struct Row {
    uint64_t ticks;
    SYSTEMTIME time;
    WORD day_of_week;
  };
  // The rows cover the first tick of the range, a fraction of a second, a leap day in 2000, which
  // is divisible by 400, and the last second of February in 2100, which is not a leap year.
  const Row rows[] = {
      {0, St(1601, 1, 1), 1},
      {kBillion + 1234567, St(2001, 9, 9, 1, 46, 40, 123), 0},
      {(11644473600ull + 951782400ull) * 10000000ull, St(2000, 2, 29), 2},
      {(11644473600ull + 4107542399ull) * 10000000ull, St(2100, 2, 28, 23, 59, 59), 0},
  };
  for (const Row& r : rows) {
    SYSTEMTIME t{};
    const FILETIME f = Ft(r.ticks);
    ASSERT_TRUE(FileTimeToSystemTime(&f, &t)) << r.ticks;
    EXPECT_EQ(t.wYear, r.time.wYear);
    EXPECT_EQ(t.wMonth, r.time.wMonth);
    EXPECT_EQ(t.wDay, r.time.wDay);
    EXPECT_EQ(t.wHour, r.time.wHour);
    EXPECT_EQ(t.wMinute, r.time.wMinute);
    EXPECT_EQ(t.wSecond, r.time.wSecond);
    EXPECT_EQ(t.wMilliseconds, r.time.wMilliseconds);
    EXPECT_EQ(t.wDayOfWeek, r.day_of_week) << r.ticks;
    FILETIME back;
    ASSERT_TRUE(SystemTimeToFileTime(&r.time, &back));
    // SYSTEMTIME stops at milliseconds, which are 10000 ticks each. In the second row 1234567
    // extra ticks become 123 ms, and the remaining 4567 are lost on the way back.
    EXPECT_EQ(Ticks(back), r.ticks - r.ticks % 10000);
  }
}

TEST(FileTimes, RefusalsSetInvalidParameter) {
  SYSTEMTIME t{};
  FILETIME f;
  // The smallest value with the top bit set, which is the first one refused as a time.
  const FILETIME too_big = Ft(0x8000000000000000ull);
  EXPECT_FALSE(FileTimeToSystemTime(&too_big, &t));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Each entry breaks one rule: a year before 1601, 29 February outside a leap year, month 13,
  // hour 24, minute 60 and millisecond 1000.
  for (const SYSTEMTIME& bad : {St(1600, 12, 31), St(2023, 2, 29), St(2024, 13, 1), St(2024, 1, 1, 24),
                                St(2024, 1, 1, 0, 60), St(2024, 1, 1, 0, 0, 0, 1000)}) {
    // Clears the code left by the previous pass, which would otherwise satisfy the check even if
    // this call set nothing.
    SetLastError(0);
    EXPECT_FALSE(SystemTimeToFileTime(&bad, &f));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  EXPECT_FALSE(FileTimeToLocalFileTime(nullptr, &f));
}

TEST(FileTimes, LocalTimeFollowsTheZoneOffset) {
  FILETIME local, back;
  const FILETIME utc = Ft(kBillion);
  {
    ScopedZone zone("EST5");  // five hours west, no daylight saving
    ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
    // Local time is behind UTC, so the subtraction stays positive: 5 hours are 180000000000 ticks.
    EXPECT_EQ(Ticks(utc) - Ticks(local), 5ull * 3600 * 10000000);
    ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
    EXPECT_EQ(Ticks(back), Ticks(utc));
    // One hour after the start of 1601, less five hours, would be a negative time, so the
    // conversion must fail instead of wrapping around.
    const FILETIME early = Ft(3600ull * 10000000);  // would fall before 1601
    EXPECT_FALSE(FileTimeToLocalFileTime(&early, &local));
  }
  {
    ScopedZone zone("UTC0");
    ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
    EXPECT_EQ(Ticks(local), Ticks(utc));
  }
}

// Formats for the default locale 0x0400, so the text follows user_lcid in the profile. The call
// returns 0 on failure, which becomes a marker that no expected text matches.
std::string Date(const SYSTEMTIME& t, DWORD flags = 0, const char* picture = nullptr) {
  char out[256];
  const int n = GetDateFormatA(0x0400, flags, &t, picture, out, sizeof out);
  return n > 0 ? std::string(out) : "<failed>";
}

std::string Time(const SYSTEMTIME& t, DWORD flags = 0, const char* picture = nullptr) {
  char out[256];
  const int n = GetTimeFormatA(0x0400, flags, &t, picture, out, sizeof out);
  return n > 0 ? std::string(out) : "<failed>";
}

TEST(DateTimeTexts, EnglishUnitedStatesFormats) {
  const SYSTEMTIME t = St(2024, 3, 5, 14, 7, 9);
  EXPECT_EQ(Date(t), "3/5/2024");
  EXPECT_EQ(Date(t, DATE_LONGDATE), "Tuesday, March 5, 2024");
  // Text in single quotes is copied as it stands, and a doubled quote inside it yields one quote.
  EXPECT_EQ(Date(t, 0, "dd.MM.yy ddd MMM gg 'o''clock'"), "05.03.24 Tue Mar A.D. o'clock");
  // On the 12-hour clock 14 becomes 2 PM, while hours 0 and 12 both show as 12, told apart only by
  // AM and PM.
  EXPECT_EQ(Time(t), "2:07:09 PM");
  EXPECT_EQ(Time(St(2024, 3, 5, 0, 0, 5)), "12:00:05 AM");
  EXPECT_EQ(Time(St(2024, 3, 5, 12, 30)), "12:30:00 PM");
  EXPECT_EQ(Time(t, TIME_FORCE24HOURFORMAT), "14:07:09");
  EXPECT_EQ(Time(t, TIME_NOSECONDS), "2:07 PM");
  // Upper-case HH keeps the 24-hour value even beside a marker, and a single t gives only the
  // marker's first letter.
  EXPECT_EQ(Time(t, 0, "HH'h'mm t"), "14h07 P");
}

TEST(DateTimeTexts, SizesAndRefusals) {
  const SYSTEMTIME t = St(2024, 12, 25, 9, 5, 0);
  EXPECT_EQ(GetDateFormatA(0x0400, 0, &t, nullptr, nullptr, 0), 11);  // "12/25/2024" and the terminator
  // One byte short: the ten characters fit but the terminator does not, and that already counts as
  // failure.
  char small[10];
  SetLastError(0);
  EXPECT_EQ(GetDateFormatA(0x0400, 0, &t, nullptr, small, sizeof small), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  char exact[11];
  EXPECT_EQ(GetDateFormatA(0x0400, 0, &t, nullptr, exact, sizeof exact), 11);
  EXPECT_STREQ(exact, "12/25/2024");
  const SYSTEMTIME bad = St(2024, 2, 30);
  EXPECT_EQ(GetDateFormatA(0x0400, 0, &bad, nullptr, exact, sizeof exact), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  const SYSTEMTIME bad_time = St(2024, 2, 3, 25);
  EXPECT_EQ(GetTimeFormatA(0x0400, 0, &bad_time, nullptr, exact, sizeof exact), 0);
  EXPECT_GT(GetTimeFormatA(0x0400, 0, nullptr, nullptr, nullptr, 0), 0);  // the present time
}

// Adds nothing to MachineTest. The locale test needs that fixture because it edits the machine's
// profile.
class LocaleDateTimeTexts : public machine::test::MachineTest {};

// Without a picture the texts follow the locale's short-date and time pictures: the user's
// (the profile's) for the default locale, English (United States) for one the layer lacks.
TEST_F(LocaleDateTimeTexts, PicturesOfTheLocale) {
  const SYSTEMTIME t = St(2024, 3, 5, 14, 7, 9);
  struct Case {
    LCID lcid;
    const char* date;
    const char* time;
  };
  // The Korean row puts the marker before the hour. 0x0C07 is a locale without pictures, as the
  // last check of the test confirms, so its texts equal those of 0x0409.
  const Case cases[] = {
      {0x0407, "05.03.2024", "14:07:09"},  {0x040C, "05/03/2024", "14:07:09"}, {0x0411, "2024/03/05", "14:07:09"},
      {0x0412, "2024-03-05", "PM 2:07:09"}, {0x041B, "5. 3. 2024", "14:07:09"}, {0x0809, "05/03/2024", "14:07:09"},
      {0x040E, "2024.03.05.", "14:07:09"}, {0x0409, "3/5/2024", "2:07:09 PM"}, {0x0C07, "3/5/2024", "2:07:09 PM"},
  };
  for (const Case& c : cases) {
    machine::UpdateProfile([&](machine::Profile& p) { p.user_lcid = c.lcid; });
    EXPECT_EQ(Date(t), c.date) << std::hex << c.lcid;
    EXPECT_EQ(Time(t), c.time) << std::hex << c.lcid;
    char out[64];
    // Naming the locale outright must give the same text as reaching it through the user's
    // default.
    ASSERT_GT(GetDateFormatA(c.lcid, DATE_SHORTDATE, &t, nullptr, out, sizeof out), 0);
    EXPECT_STREQ(out, c.date);
    // The flags that trim the time keep their fixed form.
    EXPECT_EQ(Time(t, TIME_FORCE24HOURFORMAT), "14:07:09");
  }
  char picture[32];
  // The user's locale is still 0x0C07 from the last pass, so these pictures come from the locale
  // asked for and not from the profile.
  EXPECT_GT(GetLocaleInfoA(0x0419, LOCALE_SSHORTDATE, picture, sizeof picture), 0);
  EXPECT_STREQ(picture, "dd.MM.yyyy");
  EXPECT_GT(GetLocaleInfoA(0x0419, LOCALE_STIMEFORMAT, picture, sizeof picture), 0);
  EXPECT_STREQ(picture, "H:mm:ss");
  // Asking for the picture itself fails for a missing locale; only the formatting calls fall back
  // to English.
  EXPECT_EQ(GetLocaleInfoA(0x0C07, LOCALE_SSHORTDATE, picture, sizeof picture), 0);
}

}  // namespace
