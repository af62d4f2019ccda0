/*
 * Keeps the texts the engine shows, starting from built-in English ones and replacing them from a
 * language file. A load goes from path to bytes to a line reader; the file's first block is
 * applied, then its named blocks are tried until one matches the user's Windows language. The
 * message id, the table index and the line number within a block are tied together by kDefaults
 * and IndexOfLine, which have to agree. Reads and writes of the table go through its shared mutex.
 * The rest covers language ids and names, window captions, ANSI path checks and the handler for an
 * unhandled exception.
 */
#include "script/RuntimeMessages.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "machine/paths.h"
#include "rtl/strings.h"
#include "script/EngineGlobals.h"
#include "win32/files.h"
#include "win32/locale.h"

namespace tarvex {
namespace {

struct DefaultText {
    int32_t line;
    const char* text;
};

const DefaultText kDefaults[kRuntimeMessageCount] = {
    {1, "Please install the common controls update from Microsoft before attempting to install this product."},
    {2, "Setup resource not found"},
    {3, "Setup resource decompression failure"},
    {4, "Setup database not found"},
    {5, "Runtime error in install: "},
    {6, "bytes"},
    {7, "KB"},
    {8, "MB"},
    {9, "Attempting to get value of undefined variable "},
    {10, "Attempting to set value of undefined variable "},
    {11, "Copying: "},
    {12, "Unable to copy installation data to local folders"},
    {13, "Downloading Web Media: "},
    {14, "Unable to download installation data from the web"},
    {15, "Extracting Web Media: "},
    {16, "Unable to extract installation data downloaded from the web"},
    {17, "Please locate your original setup sources to continue operation"},
    {18, "Original setup sources required to complete operation, sources not found"},
    {19, "General setup failure"},
    {20, "Runtime error in setup script:"},
    {21, "% complete"},
    {22, "bytes received"},
    {23, "Corvana Wizard"},
    {24, "Corvana is preparing the Corvana Wizard which will install this application. Please wait."},
    {25, "Retry Download?"},
    {26, "Downloading of installation data from the web has failed. Would you like to try again?"},
    {27, " Proxy Information (optional) "},
    {28, "Proxy &Server:"},
    {29, "Proxy &Port:"},
    {30, "If you choose No, setup will exit. However, you will be able to resume your download from where it left off when you re-run setup."},
    {31, "&Yes"},
    {32, "&No"},
    {33, "Retry Extraction?"},
    {34, "Extraction of installation data downloaded from the web has failed. What would you like to do?"},
    {35, "&Download a fresh copy of the installation data."},
    {36, "Try to &extract the existing download data again."},
    {37, "If you choose Cancel, setup will exit. Your existing download data will be preserved."},
    {38, "&OK"},
    {39, "&Cancel"},
    {40, "Are you sure you want to cancel?"},
    {41, "Proxy &User:"},
    {42, "Proxy Pass&word:"},
    {43, "Fatal Error"},
    {44, "Error"},
    {45, "Warning"},
    {46, "Message"},
    {47, "Files in Use"},
    {48, "Out of Disk Space"},
    {49, "Downloading of installation data from the web has failed. Please make sure you are connected to the Internet."},
    {50, "Would you like to:"},
    {51, "Try to &resume the broken download?"},
    {52, "Download a &new copy of the data instead?"},
    {53, "If you choose Cancel, setup will exit. However, you will be able to resume your download from where it left off when you re-run setup."},
    {54, ""},
    {55, "Locating resource"},
    {56, "Connecting to"},
    {57, "Redirecting to"},
    {58, "Beginning data transfer"},
    {59, "Transferring data"},
    {60, "Finishing data transfer"},
    {61, "Beginning component download"},
    {62, "Installing components"},
    {63, "Finishing component download"},
    {64, "Resuming broken download"},
    {65, "Requesting data"},
    {66, "CLASSID available"},
    {67, "Download data recognized"},
    {68, "Saving download information"},
    {69, "Beginning synchronous operation"},
    {70, "Finishing synchronous operation"},
    {71, "Beginning data upload"},
    {72, "Uploading data"},
    {73, "Finishing data upload"},
    {74, "Protocol CLASSID"},
    {75, "Encoding"},
    {76, "Download data recognized and verified"},
    {77, "Class install location"},
    {78, "Decoding"},
    {79, "Loading data handler"},
    {80, "Content disposition attach"},
    {81, "Download data filtered"},
    {82, "CLSID can instantiate"},
    {83, "COM services unavailable"},
    {84, "Direct bind"},
    {85, "Unrecognized download data"},
    {86, "Detecting proxy information"},
    {87, "Accept ranges"},
    {88, "A previously executed setup still has pending operations on the system. Please restart your computer before attempting to install this product."},
    {89, "Select Setup Language"},
    {90, "Please select the language to use during the installation:"},
    {112, "Unable to play Flash movie"},
    {113, "Will be &installed on local hard drive"},
    {114, "&Entire feature will be installed on local hard drive"},
    {115, "Entire feature will be &unavailable"},
    {116, "Setup cancelled"},
    {117, "Would you like to try again?"},
    {118, "Unable to create shortcut"},
    {119, "Old file date: "},
    {120, "Old file version: "},
    {121, "New file date: "},
    {122, "New file version: "},
    {123, "Overwrite"},
    {124, "Would you like to overwrite this file?"},
    {125, "<unknown date>"},
    {126, "<no version information>"},
};

constexpr int32_t kFirstDroppedLine = 91;
constexpr int32_t kLastDroppedLine = 111;
constexpr int32_t kFirstDownloadStatusLine = 54;
constexpr int32_t kDownloadStatusCount = 34;
constexpr LCTYPE kLocaleIDefaultLanguage = 0x0009;
constexpr int kLocaleBufferSize = 260;

// The table index of a block line, or -1 for a dropped line.
int32_t IndexOfLine(int32_t line) {
    if (line < kFirstDroppedLine) return line - 1;
    if (line <= kLastDroppedLine) return -1;
    return line - 1 - (kLastDroppedLine - kFirstDroppedLine + 1);
}

// A path that begins with '/' is converted as a short-form host path, any other is resolved as an
// ANSI path. One that cannot be resolved gives an empty path, which LoadLanguageFile turns into a
// failure.
std::filesystem::path HostOf(const std::string& path) {
    if (!path.empty() && path[0] == '/') return machine::HostPathFromShortForm(path);
    machine::HostPath host = machine::ResolveAnsi(path);
    return host ? host.host : std::filesystem::path();
}

// Runtime message files are ANSI text; UTF-16 and byte-order-marked files are not.
bool LooksLikeAnsiText(std::string_view data) {
    if (data.size() >= 2 && ((data[0] == '\xFF' && data[1] == '\xFE') || (data[0] == '\xFE' && data[1] == '\xFF')))
        return false;
    if (data.size() >= 3 && data.substr(0, 3) == "\xEF\xBB\xBF") return false;
    // A NUL byte gives away UTF-16 without a mark. Only the part before the first Ctrl-Z is
    // searched, since the reader stops there too; without a Ctrl-Z, end is npos and substr takes
    // all the data.
    size_t end = data.find('\x1A');
    return data.substr(0, end).find('\0') == std::string_view::npos;
}

}  // namespace

const char* DefaultRuntimeMessage(TMessageId id) { return kDefaults[static_cast<size_t>(id)].text; }

int32_t MessageBlockLine(TMessageId id) { return kDefaults[static_cast<size_t>(id)].line; }

// The defaults go in first, so a message has its English text before a language file is loaded and
// when none can be.
TRuntimeMessages::TRuntimeMessages() { ResetToDefaults(); }

// Returns a copy: the lock ends with the call, and a reference could be read while Set changes the
// text.
std::string TRuntimeMessages::Get(TMessageId id) const {
    std::shared_lock<std::shared_mutex> g(lock_);
    return texts_[static_cast<size_t>(id)];
}

void TRuntimeMessages::Set(TMessageId id, std::string text) {
    std::unique_lock<std::shared_mutex> g(lock_);
    texts_[static_cast<size_t>(id)] = std::move(text);
}

void TRuntimeMessages::ResetToDefaults() {
    std::unique_lock<std::shared_mutex> g(lock_);
    for (size_t i = 0; i < texts_.size(); ++i) texts_[i] = kDefaults[i].text;
}

TRuntimeMessages::Texts TRuntimeMessages::Snapshot() const {
    std::shared_lock<std::shared_mutex> g(lock_);
    return texts_;
}

// Replaces the whole table under one exclusive lock; LoadLanguageData uses it to go back to the
// first block.
void TRuntimeMessages::Restore(const Texts& texts) {
    std::unique_lock<std::shared_mutex> g(lock_);
    texts_ = texts;
}

// One table for the whole process, built on the first call; the language guarantees that
// concurrent first calls construct it once.
TRuntimeMessages& RuntimeMessages() {
    static TRuntimeMessages table;
    return table;
}

std::string RuntimeMessage(TMessageId id) { return RuntimeMessages().Get(id); }

std::string DownloadStatusText(int32_t status) {
    if (status < 0 || status >= kDownloadStatusCount) return {};
    return RuntimeMessage(static_cast<TMessageId>(IndexOfLine(kFirstDownloadStatusLine + status)));
}

TLanguageFileReader::TLanguageFileReader(std::string_view data) : data_(data) {
    // A Ctrl-Z ends the text, so nothing after it is read as a line.
    end_ = data_.find('\x1A');
    if (end_ == std::string_view::npos) end_ = data_.size();
}

// A blank line returns true with an empty text; false means the end of the data. A last line
// without a line break is still returned.
bool TLanguageFileReader::ReadLine(std::string& line) {
    line.clear();
    if (Eof()) return false;
    size_t stop = pos_;
    while (stop < end_ && data_[stop] != '\r' && data_[stop] != '\n') ++stop;
    line.assign(data_.substr(pos_, stop - pos_));
    if (stop >= end_) {
        pos_ = end_;
    } else if (data_[stop] == '\n') {
        pos_ = stop + 1;
    } else {
        // After a CR, everything up to and including the next LF is skipped.
        size_t lf = data_.find('\n', stop + 1);
        // For "A\rB\nC" the first call returns "A" and the second "C". A CR with no LF before the
        // end of the text finishes the reading.
        pos_ = (lf == std::string_view::npos || lf >= end_) ? end_ : lf + 1;
    }
    return true;
}

void ReadMessageBlock(TLanguageFileReader& file, TRuntimeMessages& table) {
    std::string line;
    for (int32_t n = 1; n <= kMessageBlockLines; ++n) {
        if (!file.ReadLine(line)) return;  // cut short: the texts in force stay
        int32_t index = IndexOfLine(n);
        // A dropped line is read but not stored, so that the lines after it keep their numbers.
        if (index >= 0) table.Set(static_cast<TMessageId>(index), line);
    }
}

// Expects one unnamed block, then pairs of a name line and a block. Returns false, with the table
// untouched, only for data that is not ANSI text; a file without the user's language still counts
// as loaded.
bool LoadLanguageData(std::string_view data, TRuntimeMessages& table) {
    if (!LooksLikeAnsiText(data)) return false;
    TLanguageFileReader file(data);
    ReadMessageBlock(file, table);
    const TRuntimeMessages::Texts first = table.Snapshot();
    // Both names are upper-cased, so case does not matter. A user locale of "0407" is 1031, which
    // gives "German" and here "GERMAN".
    const std::string userLanguage = rtl::AnsiUpperCase(LCIDToLanguageName(GetDefaultLangID(true, false)));
    std::string name;
    while (!file.Eof()) {
        file.ReadLine(name);
        // Each named block is read over the first one, so lines a short block does
        // not reach keep the first block's texts.
        table.Restore(first);
        ReadMessageBlock(file, table);
        // Compared only after the block is read, because the reader has to pass its lines anyway
        // to reach the next name.
        if (rtl::AnsiUpperCase(name) == userLanguage) return true;
    }
    table.Restore(first);  // no block for the user's language: the first one holds
    return true;
}

// Binary mode hands the line breaks and any Ctrl-Z to the reader as they are in the file. A
// failure to resolve or open the path leaves the texts in force.
bool LoadLanguageFile(const std::string& path) {
    std::filesystem::path host = HostOf(path);
    if (host.empty()) return false;
    std::ifstream in(host, std::ios::binary);
    if (!in) return false;
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return LoadLanguageData(data, RuntimeMessages());
}

// The names are compared with the block names in language files, so a changed spelling here stops
// a block with the old one from being found. The ids are decimal: 1031 is 0x0407.
const std::array<TLanguageEntry, 35> LanguageTable = {{
    {"Arabic", 1025},
    {"Catalan", 1027},
    {"Chinese (Taiwan)", 1028},
    {"Chinese (PRC)", 2052},
    {"Czech", 1029},
    {"Danish", 1030},
    {"German", 1031},
    {"Greek", 1032},
    {"English", 1033},
    {"Spanish", 3082},
    {"Estonian", 1061},
    {"Finnish", 1035},
    {"French", 1036},
    {"Hebrew", 1037},
    {"Hungarian", 1038},
    {"Italian", 1040},
    {"Japanese", 1041},
    {"Korean", 1042},
    {"Lithuanian", 1063},
    {"Latvian", 1062},
    {"Dutch", 1043},
    {"Norwegian", 1044},
    {"Polish", 1045},
    {"Portugese (Brazil)", 1046},
    {"Portugese (Portugal)", 2070},
    {"Romanian", 1048},
    {"Russian", 1049},
    {"Croatian", 1050},
    {"Slovak", 1051},
    {"Swedish", 1053},
    {"Thai", 1054},
    {"Turkish", 1055},
    {"Slovenian", 1060},
    {"Vietnamese", 1066},
    {"Basque", 1069},
}};

// The system gives the id as hexadecimal digits, hence base 16: "0407" becomes 1031. Returns 0
// when the query fails or the text is not a plain hexadecimal number.
uint32_t GetDefaultLangID(bool user, bool defaultLanguage) {
    char buffer[kLocaleBufferSize] = {};
    if (GetLocaleInfoA(user ? LOCALE_USER_DEFAULT : LOCALE_SYSTEM_DEFAULT,
                       defaultLanguage ? kLocaleIDefaultLanguage : LOCALE_ILANGUAGE, buffer,
                       kLocaleBufferSize) == 0)
        return 0;
    buffer[kLocaleBufferSize - 1] = '\0';
    char* end = nullptr;
    unsigned long v = std::strtoul(buffer, &end, 16);
    // Rejects text with no digits or with something after them; the range test matters where
    // unsigned long has 64 bits.
    if (end == buffer || *end != '\0' || v > 0xFFFFFFFFul) return 0;
    return static_cast<uint32_t>(v);
}

// An id outside the table is looked up again by the language's English name, which brings regional
// variants to their main entry: 3079, German for Austria, is named "German" and so ends at the
// entry for 1031.
std::string LCIDToLanguageName(uint32_t lcid) {
    for (const TLanguageEntry& e : LanguageTable)
        if (e.lcid == lcid) return e.name;
    char buffer[kLocaleBufferSize] = {};
    if (GetLocaleInfoA(lcid, LOCALE_SENGLANGUAGE, buffer, kLocaleBufferSize) != 0) {
        buffer[kLocaleBufferSize - 1] = '\0';
        std::string code = LanguageNameToLCID(buffer);
        // "1033" stands for English and for an unknown name alike; both end at the final return,
        // so no second search is needed.
        if (code != "1033") {
            uint32_t other = static_cast<uint32_t>(std::strtoul(code.c_str(), nullptr, 10));
            for (const TLanguageEntry& e : LanguageTable)
                if (e.lcid == other) return e.name;
        }
    }
    return "English";
}

// Returns the id as decimal text. An unknown name gives "1033", so the result alone does not tell
// whether the name was found.
std::string LanguageNameToLCID(std::string_view name) {
    for (const TLanguageEntry& e : LanguageTable)
        if (rtl::SameText(e.name, name)) return std::to_string(e.lcid);
    return "1033";
}

std::string WizardTitle;
bool WizardTitleOnly = false;

namespace {
// The program's string resource; the rest of the caption is built in.
constexpr const char* kWizardWord = " Wizard";
constexpr const char* kProductName = "Corvana";
}  // namespace

// With the title "Demo" the caption is "Demo - Corvana Wizard", or just "Demo" when
// WizardTitleOnly is set. That flag is tested first, so it holds for an empty title too.
std::string GetWizardCaption() {
    if (WizardTitleOnly) return WizardTitle;
    if (!WizardTitle.empty()) return WizardTitle + " - " + kProductName + kWizardWord;
    return std::string(kProductName) + kWizardWord;
}

// The same text that GetWizardCaption puts after a title; the two have to change together.
std::string GetWizardCaptionSuffix() { return std::string(" - ") + kProductName + kWizardWord; }

bool AnsiFileExists(const std::string& path) {
    SetFileApisToANSI();
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool AnsiDirectoryExists(const std::string& path) {
    SetFileApisToANSI();
    const DWORD attributes = GetFileAttributesA(path.c_str());
    // The first test is needed: INVALID_FILE_ATTRIBUTES has every bit set, the directory bit
    // included, so a missing path would otherwise pass as a folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void IgnoreExceptProc() {}

// Replaces the process-wide terminate handler. Such a handler must not return, so it ends in
// _Exit, which runs no destructors and no atexit functions.
void InstallIgnoreExceptProc() {
    std::set_terminate([] {
        // What ended the run is said on the error stream, as every ending error is: a failure
        // before the run's own handlers exist (the machine cannot be opened) has no other trace.
        if (const std::exception_ptr error = std::current_exception()) {
            // Rethrowing is the way to get at the text of an exception_ptr. Anything not derived
            // from std::exception is swallowed without a message, since nothing may escape from
            // this handler.
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "tarvex: %s\n", e.what());
            } catch (...) {
            }
        }
        IgnoreExceptProc();
        // Quietly, with the exit code the run left, or that of an unhandled error.
        int32_t code = ProcessExitCode.load();
        // A code of 0 would report success, so it is replaced by 11; a code the run has already
        // set is kept.
        std::_Exit(code != 0 ? code : 11);
    });
}

}  // namespace tarvex
