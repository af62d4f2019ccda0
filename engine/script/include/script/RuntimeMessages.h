// The engine's own captions, button texts and messages: one process-wide table with
// English defaults, replaced block by block from a runtime message file; the language
// table, the wizard caption, and ANSI file-existence checks.
#pragma once

#include <array>
#include <cstdint>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace tarvex {

// The 105 texts, in the order of the lines of a message block that carry them.
enum class TMessageId : uint8_t {
    CommonControlsUpdate,  // line 1
    SetupResourceNotFound,  // line 2
    SetupResourceDecompressionFailure,  // line 3
    SetupDatabaseNotFound,  // line 4
    RuntimeErrorInInstall,  // line 5
    Bytes,  // line 6
    KB,  // line 7
    MB,  // line 8
    GetUndefinedVariable,  // line 9
    SetUndefinedVariable,  // line 10
    Copying,  // line 11
    UnableToCopyInstallationData,  // line 12
    DownloadingWebMedia,  // line 13
    UnableToDownloadInstallationData,  // line 14
    ExtractingWebMedia,  // line 15
    UnableToExtractInstallationData,  // line 16
    LocateOriginalSources,  // line 17
    OriginalSourcesNotFound,  // line 18
    GeneralSetupFailure,  // line 19
    RuntimeErrorInSetupScript,  // line 20
    PercentComplete,  // line 21
    BytesReceived,  // line 22
    CorvanaWizard,  // line 23
    PreparingWizardText,  // line 24
    RetryDownload,  // line 25
    RetryDownloadText,  // line 26
    ProxyInformationOptional,  // line 27
    ProxyServer,  // line 28
    ProxyPort,  // line 29
    RetryDownloadNote,  // line 30
    Yes,  // line 31
    No,  // line 32
    RetryExtraction,  // line 33
    RetryExtractionText,  // line 34
    DownloadFreshCopy,  // line 35
    ExtractExistingAgain,  // line 36
    RetryExtractionNote,  // line 37
    OK,  // line 38
    Cancel,  // line 39
    ConfirmCancel,  // line 40
    ProxyUser,  // line 41
    ProxyPassword,  // line 42
    FatalError,  // line 43
    Error,  // line 44
    Warning,  // line 45
    Message,  // line 46
    FilesInUse,  // line 47
    OutOfDiskSpace,  // line 48
    ProxyExText,  // line 49
    ProxyExQuestion,  // line 50
    ResumeBrokenDownload,  // line 51
    DownloadNewCopy,  // line 52
    ProxyExNote,  // line 53
    DownloadStatus0,  // line 54
    DownloadStatus1,  // line 55
    DownloadStatus2,  // line 56
    DownloadStatus3,  // line 57
    DownloadStatus4,  // line 58
    DownloadStatus5,  // line 59
    DownloadStatus6,  // line 60
    DownloadStatus7,  // line 61
    DownloadStatus8,  // line 62
    DownloadStatus9,  // line 63
    DownloadStatus10,  // line 64
    DownloadStatus11,  // line 65
    DownloadStatus12,  // line 66
    DownloadStatus13,  // line 67
    DownloadStatus14,  // line 68
    DownloadStatus15,  // line 69
    DownloadStatus16,  // line 70
    DownloadStatus17,  // line 71
    DownloadStatus18,  // line 72
    DownloadStatus19,  // line 73
    DownloadStatus20,  // line 74
    DownloadStatus21,  // line 75
    DownloadStatus22,  // line 76
    DownloadStatus23,  // line 77
    DownloadStatus24,  // line 78
    DownloadStatus25,  // line 79
    DownloadStatus26,  // line 80
    DownloadStatus27,  // line 81
    DownloadStatus28,  // line 82
    DownloadStatus29,  // line 83
    DownloadStatus30,  // line 84
    DownloadStatus31,  // line 85
    DownloadStatus32,  // line 86
    DownloadStatus33,  // line 87
    PendingOperationsRestart,  // line 88
    SelectSetupLanguage,  // line 89
    SelectLanguagePrompt,  // line 90
    UnableToPlayFlashMovie,  // line 112
    InstallOnLocalDrive,  // line 113
    InstallEntireFeature,  // line 114
    EntireFeatureUnavailable,  // line 115
    SetupCancelled,  // line 116
    TryAgainQuestion,  // line 117
    UnableToCreateShortcut,  // line 118
    OldFileDate,  // line 119
    OldFileVersion,  // line 120
    NewFileDate,  // line 121
    NewFileVersion,  // line 122
    Overwrite,  // line 123
    OverwriteQuestion,  // line 124
    UnknownDate,  // line 125
    NoVersionInformation,  // line 126
};

inline constexpr int32_t kRuntimeMessageCount = 105;
// Lines of one message block; lines 91 to 111 are read and dropped.
inline constexpr int32_t kMessageBlockLines = 126;

// The English default of a text, and the block line that carries it.
const char* DefaultRuntimeMessage(TMessageId id);
int32_t MessageBlockLine(TMessageId id);

// The table. Written by LoadLanguageFile on the main thread while no worker runs;
// read from any thread.
class TRuntimeMessages {
public:
    using Texts = std::array<std::string, kRuntimeMessageCount>;

    TRuntimeMessages();  // English defaults
    std::string Get(TMessageId id) const;
    void Set(TMessageId id, std::string text);
    void ResetToDefaults();
    Texts Snapshot() const;
    void Restore(const Texts& texts);

private:
    mutable std::shared_mutex lock_;  // guards texts_
    Texts texts_;
};

TRuntimeMessages& RuntimeMessages();
// The text in force.
std::string RuntimeMessage(TMessageId id);
// The text of a download status (0 to 33); empty for any other status.
std::string DownloadStatusText(int32_t status);

// Reads runtime message files: lines end at CR or LF (after a CR everything up to and
// including the next LF is skipped), a Ctrl-Z ends the file.
class TLanguageFileReader {
public:
    explicit TLanguageFileReader(std::string_view data);
    bool Eof() const { return pos_ >= end_; }
    // The next line; false (and an empty line) at the end of the file.
    bool ReadLine(std::string& line);

private:
    std::string_view data_;
    size_t pos_ = 0;
    size_t end_ = 0;
};

// Reads the next block of 126 lines into the table. Lines the file does not reach
// leave their texts as they are.
void ReadMessageBlock(TLanguageFileReader& file, TRuntimeMessages& table);

// Loads a runtime message file (a Windows path of the machine, or a host path): the
// first block, then the named blocks until the one of the user's Windows language.
// When no block matches, the first block stays in force. A file that cannot be opened,
// or one in UTF-16 or with a byte-order mark (not ANSI text), changes nothing. True
// when the file was read.
bool LoadLanguageFile(const std::string& path);
bool LoadLanguageData(std::string_view data, TRuntimeMessages& table);

// The language table: English names and their LCIDs.
struct TLanguageEntry {
    const char* name;
    uint32_t lcid;
};
extern const std::array<TLanguageEntry, 35> LanguageTable;

// The user's (or the system's) locale, current or default language, from Windows;
// 0 when Windows gives no valid answer.
uint32_t GetDefaultLangID(bool user, bool defaultLanguage);
// The table name of an LCID, or of another LCID of the same language; else "English".
std::string LCIDToLanguageName(uint32_t lcid);
// The LCID of a table name (letter case ignored) as decimal text; "1033" when unknown.
std::string LanguageNameToLCID(std::string_view name);

// The product title for captions, and whether it stands alone; the dispatcher sets
// both before every statement (main thread).
extern std::string WizardTitle;
extern bool WizardTitleOnly;
std::string GetWizardCaption();
std::string GetWizardCaptionSuffix();

// A file (not a folder) or a folder exists at the path.
bool AnsiFileExists(const std::string& path);
bool AnsiDirectoryExists(const std::string& path);

// The empty handler for exceptions that escape every handler, and its installation:
// the process then ends quietly with the exit code the run left, and the engine's own
// handlers stay the only ones that report errors.
void IgnoreExceptProc();
void InstallIgnoreExceptProc();

}  // namespace tarvex
