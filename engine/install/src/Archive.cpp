/*
 * Lists the entries of an archive and extracts them through the archive library, turning its
 * failures into texts for the caller. Both operations take optional callbacks and fall back on the
 * ones here, which answer the library from process-wide state: a password handed out once, and a
 * flag for existing files. That state is therefore set just before each library call that relies
 * on it. Extraction without a file list runs the listing first and extracts every name it returns.
 * The date helpers turn an entry's file time into a day count, then into text for the listing.
 */
#include "install/Archive.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

namespace tarvex {
namespace {

// The stored password and the overwrite-all flag are process-wide; one extraction
// runs at a time, the lock only keeps the texts whole.
std::mutex g_archiveLock;  // guards g_password, g_passwordStored
std::string g_password;
bool g_passwordStored = false;
std::atomic<bool> g_overwriteAll{false};

// Clears the stored password when the program ends.
struct PasswordWiper {
    // Runs before the password and the lock are destroyed, because statics of one file are
    // destroyed in reverse order of definition; keep this object defined after both.
    ~PasswordWiper() {
        std::lock_guard<std::mutex> g(g_archiveLock);
        std::fill(g_password.begin(), g_password.end(), '\0');
        g_password.clear();
        g_passwordStored = false;
    }
} g_passwordWiper;

struct ListCloser {
    void operator()(void* h) const { CloseListArchive(h); }
};

// Days from 1899-12-30 to a civil date (proleptic Gregorian).
int64_t DaysFromEpoch(int32_t y, int32_t m, int32_t d) {
    // The year is counted from March, so January and February belong to the year before and a leap
    // day falls at its end. 1980-01-01 becomes year 1979 with day of year 306, and the result is
    // 29221.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t unixDays = era * 146097 + doe - 719468;
    return unixDays + 25569;  // 1970-01-01 is day 25569
}

}  // namespace

// The number keeps its sign, so a code of -5 gives "#-5".
std::string ArchiveErrorText(int32_t code) {
    std::string text(1, '#');
    text += std::to_string(code);
    return text;
}

std::string ArchiveOpenErrorText(int32_t code) {
    switch (code) {
        case ZET_ERROR_NOT_FOUND: return kArchiveNotFoundText;
        case ZET_ERROR_ILLEGAL_PATH: return kArchiveIllegalPathText;
        case ZET_ERROR_CANNOT_OPEN: return kArchiveCannotOpenText;
        default: return kArchiveGeneralFailureText;
    }
}

// An empty password clears the stored one, and the default callback then answers 0. A stored
// password stays until the callback hands it out, another call replaces it or the program ends.
void SetArchivePassword(const std::string& password) {
    std::lock_guard<std::mutex> g(g_archiveLock);
    g_password = password;
    g_passwordStored = !password.empty();
}

void SetArchiveOverwriteAll(bool overwriteAll) { g_overwriteAll = overwriteAll; }

// Hands the password over once: the stored copy is zeroed and dropped, so a second request gets 0
// until SetArchivePassword runs again. A password too long for the buffer is cut to fit.
int32_t ArchivePasswordCallback(char* buffer) {
    std::lock_guard<std::mutex> g(g_archiveLock);
    if (!g_passwordStored || !buffer) return 0;
    // The library's buffer holds ZET_PASSWORD_BUFFER_SIZE bytes, terminating zero included.
    size_t n = std::min<size_t>(g_password.size(), ZET_PASSWORD_BUFFER_SIZE - 1);
    std::memcpy(buffer, g_password.data(), n);
    buffer[n] = '\0';
    std::fill(g_password.begin(), g_password.end(), '\0');
    g_password.clear();
    g_passwordStored = false;
    return 1;
}

int32_t ArchiveAcceptCallback(int32_t, int32_t) { return 1; }

int32_t ArchiveProgressCallback(const char*, int32_t, int32_t, int32_t, int32_t) { return 1; }

int32_t ArchiveOverwriteCallback(const char*, uint32_t, uint32_t, uint32_t, uint32_t, const char*,
                                 uint32_t, uint32_t, uint32_t, uint32_t) {
    // Without the flag an existing file is kept.
    return g_overwriteAll ? ZET_OVERWRITE_ALL : ZET_OVERWRITE_SKIP;
}

double FileTimeToDateTime(uint64_t fileTime) {
    constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ULL;
    // The subtraction below is unsigned, so a time before 1970 would wrap round to a huge value.
    if (fileTime < kUnixEpochAsFileTime) return 0;
    std::time_t t = static_cast<std::time_t>((fileTime - kUnixEpochAsFileTime) / 10000000ULL);
    std::tm local{};
    if (!localtime_r(&t, &local)) return 0;
    int32_t year = local.tm_year + 1900;
    if (year < 1980 || year > 2107) return 0;  // outside what a DOS date holds
    int32_t seconds = (local.tm_sec / 2) * 2;  // DOS times count two-second steps
    double days = static_cast<double>(DaysFromEpoch(year, local.tm_mon + 1, local.tm_mday));
    // The day is the whole part and the time its fraction: 13:30:45 is first cut to 13:30:44,
    // which is 48644 / 86400, about 0.563.
    return days + (local.tm_hour * 3600 + local.tm_min * 60 + seconds) / 86400.0;
}

// 29221.5 gives "1/1/1980 12:00:00 PM". The 0 that FileTimeToDateTime returns for a time it cannot
// use gives "12/30/1899".
std::string DateTimeToText(double dateTime) {
    int64_t days = static_cast<int64_t>(std::floor(dateTime));
    int64_t secs = std::llround((dateTime - static_cast<double>(days)) * 86400.0);
    // Rounding can reach a full day: a fraction of 0.999999 is 86399.91 seconds, rounded to 86400,
    // which is midnight of the next day.
    if (secs >= 86400) {
        ++days;
        secs -= 86400;
    }
    // Civil date from days since 1899-12-30.
    int64_t z = days - 25569 + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March here, 0 to 11, so 10 and 11 are January and February; the year is
    // raised by one for these two below.
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    const int64_t y = yoe + era * 400 + (m <= 2);
    std::string text = std::to_string(m) + "/" + std::to_string(d) + "/" + std::to_string(y);
    if (secs == 0) return text;  // midnight: the date alone
    int64_t h = secs / 3600, mi = secs / 60 % 60, s = secs % 60;
    char buf[32];
    std::snprintf(buf, sizeof buf, " %lld:%02lld:%02lld %s", static_cast<long long>(h % 12 == 0 ? 12 : h % 12),
                  static_cast<long long>(mi), static_cast<long long>(s), h < 12 ? "AM" : "PM");
    return text + buf;
}

bool ListArchiveFiles(const std::string& archive, const std::string& password, std::string& errorText,
                      ZetPasswordCallback passwordCallback, rtl::TStringList* names,
                      rtl::TStringList* sizes, rtl::TStringList* packedSizes,
                      rtl::TStringList* fileTimes, rtl::TStringList* attributes) {
    errorText.clear();
    // The lists are emptied before the archive is opened, so a failed call leaves no entries of an
    // earlier one.
    for (rtl::TStringList* l : {names, sizes, packedSizes, fileTimes, attributes})
        if (l) l->Clear();
    try {
        if (!passwordCallback) {
            SetArchivePassword(password);
            passwordCallback = ArchivePasswordCallback;
        }
        ZetItem* items = nullptr;
        int32_t count = 0;
        // The handle closes the archive on every way out, exceptions included, and stays open
        // while the items are read.
        std::unique_ptr<void, ListCloser> handle(OpenListArchive(
            archive.c_str(), 0, passwordCallback, 0, 0, 0, password.c_str(), &items, &count));
        if (!handle) {
            errorText = ArchiveOpenErrorText(GetLastArchiveError(0));
            return false;
        }
        for (int32_t i = 0; i < count; ++i) {
            const ZetItem& it = items[i];
            // An entry without a name is added as an empty text, so that the same index means the
            // same entry in all the lists.
            if (names) names->Add(it.name ? it.name : "");
            if (attributes) attributes->Add(std::to_string(it.attributes));
            if (sizes) sizes->Add(std::to_string(it.size));
            if (packedSizes) packedSizes->Add(std::to_string(it.packed_size));
            if (fileTimes) fileTimes->Add(DateTimeToText(FileTimeToDateTime(it.file_time)));
        }
        return true;
    } catch (const std::exception& e) {
        errorText = e.what();
        return false;
    }
}

bool ExtractArchiveFiles(const std::string& archive, const std::string& password,
                         const std::string& destination, bool pathOption, bool overwriteAll,
                         std::string& errorText, const rtl::TStringList* files,
                         ZetProgressCallback progressCallback, ZetOverwriteCallback overwriteCallback,
                         ZetAcceptCallback acceptCallback, ZetPasswordCallback passwordCallback) {
    errorText.clear();
    try {
        rtl::TStringList listed;
        if (!files) {
            // The listing sets the error text itself when it fails. A list given by the caller
            // skips this step, even an empty one.
            if (!ListArchiveFiles(archive, password, errorText, passwordCallback, &listed)) return false;
            files = &listed;
        }
        // Every name copied for the library; the copies live until the call returns.
        std::vector<std::string> copies(files->Items());
        std::vector<char*> pointers;
        pointers.reserve(copies.size());
        // The pointers lead into the strings of `copies`, which must not be changed or resized
        // from here until the extraction returns.
        for (std::string& s : copies) pointers.push_back(s.data());
        TSZW_TARGETFILES targets{pointers.data(), static_cast<uint32_t>(pointers.size())};

        if (!overwriteCallback) {
            SetArchiveOverwriteAll(overwriteAll);
            overwriteCallback = ArchiveOverwriteCallback;
        }
        if (!passwordCallback) {
            // Stored again even after a listing, since the default callback wipes the password as
            // soon as the library asks for it.
            SetArchivePassword(password);
            passwordCallback = ArchivePasswordCallback;
        }
        if (!progressCallback) progressCallback = ArchiveProgressCallback;
        if (!acceptCallback) acceptCallback = ArchiveAcceptCallback;

        int32_t ok = ExtractArchive(archive.c_str(), ZET_EXTRACT, destination.c_str(), &targets,
                                    pathOption ? ZET_KEEP_PATHS : ZET_NO_PATHS, password.c_str(),
                                    passwordCallback, progressCallback, acceptCallback, overwriteCallback);
        if (ok) return true;
        errorText = ArchiveErrorText(GetLastArchiveError(0));
        return false;
    } catch (const std::exception& e) {
        errorText = e.what();
        return false;
    }
}

}  // namespace tarvex
