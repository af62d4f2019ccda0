/*
 * Answers locale queries from two constant tables, one with names, codes and separators, the other
 * with date and time pictures. Resolve turns the default identifiers into the machine profile's
 * own before Find or FindPictures searches its table. GetLocaleInfoA chooses the table by the
 * requested type and hands the text to CopyOut, which applies the buffer rules. VerLanguageNameA
 * searches the first table directly and follows a different rule for short buffers.
 */
#include "win32/locale.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "machine/machine.h"
#include "win32/error.h"
#include "win32/library.h"

namespace {

struct LocaleRow {
  // Must fit in 16 bits: Resolve cuts the wanted identifier to that width, so a row with higher
  // bits set would not be found.
  LCID lcid;
  const char* language;  // English language name with the country
  const char* eng_language;
  const char* eng_country;
  const char* abbrev;
  const char* iso639;
  const char* iso3166;
  int country_code;
  // Both code pages are kept as numbers and become decimal text on request: 1252 is returned as
  // "1252".
  int ansi_cp;
  int oem_cp;
  // Separators are copied out byte for byte, so they must be written in the row's own ANSI code
  // page. "\xA0" is the no-break space in 1252, 1250 and 1251, the pages of the rows that use it.
  const char* decimal;
  const char* thousand;
};

// Searched from the top by lcid. A locale added here also needs a row in kPictures, or its date
// and time requests fail while the others succeed.
const LocaleRow kLocales[] = {
    {0x0409, "English (United States)", "English", "United States", "ENU", "en", "US", 1, 1252, 437, ".", ","},
    {0x0809, "English (United Kingdom)", "English", "United Kingdom", "ENG", "en", "GB", 44, 1252, 850, ".", ","},
    {0x0407, "German (Germany)", "German", "Germany", "DEU", "de", "DE", 49, 1252, 850, ",", "."},
    {0x040C, "French (France)", "French", "France", "FRA", "fr", "FR", 33, 1252, 850, ",", "\xA0"},
    {0x0410, "Italian (Italy)", "Italian", "Italy", "ITA", "it", "IT", 39, 1252, 850, ",", "."},
    {0x0C0A, "Spanish (Spain)", "Spanish", "Spain", "ESN", "es", "ES", 34, 1252, 850, ",", "."},
    {0x080A, "Spanish (Mexico)", "Spanish", "Mexico", "ESM", "es", "MX", 52, 1252, 850, ".", ","},
    {0x0413, "Dutch (Netherlands)", "Dutch", "Netherlands", "NLD", "nl", "NL", 31, 1252, 850, ",", "."},
    {0x0416, "Portuguese (Brazil)", "Portuguese", "Brazil", "PTB", "pt", "BR", 55, 1252, 850, ",", "."},
    {0x0415, "Polish (Poland)", "Polish", "Poland", "PLK", "pl", "PL", 48, 1250, 852, ",", "\xA0"},
    {0x0419, "Russian (Russia)", "Russian", "Russia", "RUS", "ru", "RU", 7, 1251, 866, ",", "\xA0"},
    {0x0411, "Japanese (Japan)", "Japanese", "Japan", "JPN", "ja", "JP", 81, 932, 932, ".", ","},
    {0x0804, "Chinese (Simplified, PRC)", "Chinese", "People's Republic of China", "CHS", "zh", "CN", 86, 936, 936,
     ".", ","},
    {0x0412, "Korean (Korea)", "Korean", "Korea", "KOR", "ko", "KR", 82, 949, 949, ".", ","},
};

// The short-date and time pictures of a locale, as its regional settings give them.
struct PictureRow {
  LCID lcid;
  // Both pictures are returned as they stand; nothing here formats a date or a time with them.
  const char* short_date;
  const char* time;
};

// Covers more locales than kLocales. Czech, 0x0405, has its pictures here, yet a request for its
// language name fails because the other table has no such row.
const PictureRow kPictures[] = {
    {0x0401, "dd/MM/yy", "hh:mm:ss tt"},       // Arabic (Saudi Arabia)
    {0x0403, "dd/MM/yyyy", "H:mm:ss"},         // Catalan
    {0x0404, "yyyy/M/d", "tt hh:mm:ss"},       // Chinese (Taiwan)
    {0x0804, "yyyy/M/d", "H:mm:ss"},           // Chinese (PRC)
    {0x0405, "d.M.yyyy", "H:mm:ss"},           // Czech
    {0x0406, "dd-MM-yyyy", "HH:mm:ss"},        // Danish
    {0x0407, "dd.MM.yyyy", "HH:mm:ss"},        // German
    {0x0408, "d/M/yyyy", "h:mm:ss tt"},        // Greek
    {0x0409, "M/d/yyyy", "h:mm:ss tt"},        // English (United States)
    {0x0809, "dd/MM/yyyy", "HH:mm:ss"},        // English (United Kingdom)
    {0x0C0A, "dd/MM/yyyy", "H:mm:ss"},         // Spanish (Spain)
    {0x080A, "dd/MM/yyyy", "hh:mm:ss tt"},     // Spanish (Mexico)
    {0x0425, "d.MM.yyyy", "H:mm:ss"},          // Estonian
    {0x040B, "d.M.yyyy", "H:mm:ss"},           // Finnish
    {0x040C, "dd/MM/yyyy", "HH:mm:ss"},        // French
    {0x040D, "dd/MM/yyyy", "HH:mm:ss"},        // Hebrew
    {0x040E, "yyyy.MM.dd.", "H:mm:ss"},        // Hungarian
    {0x0410, "dd/MM/yyyy", "HH:mm:ss"},        // Italian
    {0x0411, "yyyy/MM/dd", "H:mm:ss"},         // Japanese
    {0x0412, "yyyy-MM-dd", "tt h:mm:ss"},      // Korean
    {0x0427, "yyyy.MM.dd", "HH:mm:ss"},        // Lithuanian
    {0x0426, "yyyy.MM.dd.", "H:mm:ss"},        // Latvian
    {0x0413, "d-M-yyyy", "H:mm:ss"},           // Dutch
    {0x0414, "dd.MM.yyyy", "HH:mm:ss"},        // Norwegian
    {0x0415, "yyyy-MM-dd", "HH:mm:ss"},        // Polish
    {0x0416, "dd/MM/yyyy", "HH:mm:ss"},        // Portuguese (Brazil)
    {0x0816, "dd-MM-yyyy", "HH:mm:ss"},        // Portuguese (Portugal)
    {0x0418, "dd.MM.yyyy", "HH:mm:ss"},        // Romanian
    {0x0419, "dd.MM.yyyy", "H:mm:ss"},         // Russian
    {0x041A, "d.M.yyyy.", "H:mm:ss"},          // Croatian
    {0x041B, "d. M. yyyy", "H:mm:ss"},         // Slovak
    {0x041D, "yyyy-MM-dd", "HH:mm:ss"},        // Swedish
    {0x041E, "d/M/yyyy", "H:mm:ss"},           // Thai
    {0x041F, "dd.MM.yyyy", "HH:mm:ss"},        // Turkish
    {0x0424, "d.M.yyyy", "H:mm:ss"},           // Slovenian
    {0x042A, "dd/MM/yyyy", "h:mm:ss tt"},      // Vietnamese
    {0x042D, "yyyy/MM/dd", "H:mm:ss"},         // Basque
};

LCID Resolve(LCID lcid) {
  // The default identifiers are compared before the mask is applied, so they are recognised only
  // in their exact form. The neutral identifier follows the user's locale, not the system's.
  if (lcid == LOCALE_USER_DEFAULT || lcid == LOCALE_NEUTRAL || lcid == LOCALE_SYSTEM_DEFAULT) {
    const machine::Profile p = machine::GetProfile();
    lcid = lcid == LOCALE_SYSTEM_DEFAULT ? p.system_lcid : p.user_lcid;
  }
  // Drops the sort order held above the language: 0x00010407 becomes 0x0407 and finds the German
  // row. Identifiers taken from the profile are cut the same way.
  return lcid & 0xFFFF;
}

// Needs an exact match after Resolve, with no fallback to another country of the same language:
// 0x0C07 gives null although 0x0407 is listed. The result points into the constant table, so the
// caller has nothing to free.
const LocaleRow* Find(LCID lcid) {
  lcid = Resolve(lcid);
  for (const auto& row : kLocales)
    if (row.lcid == lcid) return &row;
  return nullptr;
}

// Independent of Find: a result here does not mean that the locale has a LocaleRow.
const PictureRow* FindPictures(LCID lcid) {
  lcid = Resolve(lcid);
  for (const auto& row : kPictures)
    if (row.lcid == lcid) return &row;
  return nullptr;
}

int CopyOut(const std::string& text, LPSTR data, int cch) {
  // Counts bytes and includes the terminator, so "ENU" needs 4.
  const int need = static_cast<int>(text.size()) + 1;
  // A size of 0 is a query: it returns the needed count before data is looked at, so data may be
  // null.
  if (cch == 0) return need;
  // Text is never cut short. With "ENU" and room for 3 the call fails, returns 0 and leaves the
  // buffer as it was.
  if (!data || cch < need) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(data, text.c_str(), static_cast<size_t>(need));
  return need;
}

// The mask keeps the result at four digits, which fit the buffer with their terminator. Letters
// come out in lower case: 0x0409 gives "0409" and 0x040C gives "040c".
std::string Hex4(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "%04x", v & 0xFFFF);
  return b;
}

}  // namespace

LCID GetUserDefaultLCID() { return machine::GetProfile().user_lcid; }
LCID GetSystemDefaultLCID() { return machine::GetProfile().system_lcid; }
// A language identifier is the low 16 bits of the locale identifier, so the sort order is dropped
// here, while the LCID calls above return the profile's value whole.
LANGID GetUserDefaultLangID() { return static_cast<LANGID>(machine::GetProfile().user_lcid & 0xFFFF); }
LANGID GetSystemDefaultLangID() { return static_cast<LANGID>(machine::GetProfile().system_lcid & 0xFFFF); }
UINT GetACP() { return machine::GetProfile().ansi_code_page; }
UINT GetOEMCP() { return machine::GetProfile().oem_code_page; }

int GetLocaleInfoA(LCID locale, LCTYPE type, LPSTR data, int cch_data) {
  // Handled before Find, because kPictures knows locales that kLocales lacks; behind the row check
  // below, those would be refused. The mask removes option flags in the upper half of type, so
  // they do not affect the choice.
  if ((type & 0xFFFF) == LOCALE_SSHORTDATE || (type & 0xFFFF) == LOCALE_STIMEFORMAT) {
    const PictureRow* pictures = FindPictures(locale);
    // A negative size is refused here as an invalid parameter; CopyOut would report it as a buffer
    // that is too small.
    if (!pictures || cch_data < 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    return CopyOut((type & 0xFFFF) == LOCALE_SSHORTDATE ? pictures->short_date : pictures->time, data, cch_data);
  }
  const LocaleRow* row = Find(locale);
  // The locale is checked before the type, so an unknown locale gives this error even when the
  // type is unknown as well.
  if (!row || cch_data < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string text;
  switch (type & 0xFFFF) {
    // Uses the row's identifier and not the argument, so a caller passing a default identifier
    // learns which locale it stands for.
    case LOCALE_ILANGUAGE: text = Hex4(row->lcid); break;
    case LOCALE_SLANGUAGE: text = row->language; break;
    case LOCALE_SABBREVLANGNAME: text = row->abbrev; break;
    case LOCALE_SNATIVELANGNAME:
    case LOCALE_SENGLANGUAGE: text = row->eng_language; break;
    case LOCALE_ICOUNTRY: text = std::to_string(row->country_code); break;
    case LOCALE_SENGCOUNTRY: text = row->eng_country; break;
    case LOCALE_IDEFAULTANSICODEPAGE: text = std::to_string(row->ansi_cp); break;
    case LOCALE_IDEFAULTCODEPAGE: text = std::to_string(row->oem_cp); break;
    case LOCALE_SDECIMAL: text = row->decimal; break;
    case LOCALE_STHOUSAND: text = row->thousand; break;
    case LOCALE_SISO639LANGNAME: text = row->iso639; break;
    case LOCALE_SISO3166CTRYNAME: text = row->iso3166; break;
    // Leaves before CopyOut, so an unsupported type fails even when the caller only asks for the
    // size.
    default: SetLastError(ERROR_INVALID_FLAGS); return 0;
  }
  return CopyOut(text, data, cch_data);
}

// The identifier is masked but not passed through Resolve, so default identifiers such as 0x0400
// match no row. An unknown language returns 0 and leaves the buffer alone.
DWORD VerLanguageNameA(DWORD lang, LPSTR buffer, DWORD size) {
  for (const auto& row : kLocales)
    if (row.lcid == (lang & 0xFFFF)) {
      const std::string name = row.language;
      // Unlike CopyOut, the count leaves out the terminator: "English (United States)" gives 23,
      // and a buffer for all of it needs 24 bytes.
      if (!buffer || size == 0) return static_cast<DWORD>(name.size());
      // A short buffer gets a cut name instead of an error: with size 8 it receives "English" and
      // the result is 7.
      const size_t n = std::min<size_t>(name.size(), size - 1);
      std::memcpy(buffer, name.data(), n);
      buffer[n] = '\0';
      return static_cast<DWORD>(n);
    }
  return 0;
}

namespace {
const win32::Builtins kKernel32("kernel32.dll", {{"GetUserDefaultLCID", win32::Proc(&GetUserDefaultLCID)},
                                                 {"GetSystemDefaultLCID", win32::Proc(&GetSystemDefaultLCID)},
                                                 {"GetUserDefaultLangID", win32::Proc(&GetUserDefaultLangID)},
                                                 {"GetSystemDefaultLangID", win32::Proc(&GetSystemDefaultLangID)},
                                                 {"GetACP", win32::Proc(&GetACP)},
                                                 {"GetOEMCP", win32::Proc(&GetOEMCP)},
                                                 {"GetLocaleInfoA", win32::Proc(&GetLocaleInfoA)}});
// Registered apart from the table above because callers look this function up in version.dll, not
// in kernel32.dll.
const win32::Builtins kVersion("version.dll", {{"VerLanguageNameA", win32::Proc(&VerLanguageNameA)}});
}  // namespace
