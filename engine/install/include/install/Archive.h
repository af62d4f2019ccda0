// The engine's wrapper around the archive library zet.lib: listing and extraction
// with error texts, and the default callbacks handed to the library.
#pragma once

#include <cstdint>
#include <string>

#include "rtl/strings.h"
#include "zet/zet.h"

namespace tarvex {

// Texts of the opening failures (string resources of the engine).
inline constexpr const char* kArchiveNotFoundText = "The archive file was not found";
inline constexpr const char* kArchiveIllegalPathText = "Illegal path used in a wildcard expression";
inline constexpr const char* kArchiveCannotOpenText =
    "The archive cannot be opened: unsupported archive or incorrect password";
inline constexpr const char* kArchiveGeneralFailureText = "General failure opening archive";

// Lists the archive. Every given list is cleared first, then gets one line per item:
// name, size, packed size and attributes in decimal, file time as local date-time text.
// On failure the error text names the cause and the result is false.
bool ListArchiveFiles(const std::string& archive, const std::string& password, std::string& errorText,
                      ZetPasswordCallback passwordCallback = nullptr, rtl::TStringList* names = nullptr,
                      rtl::TStringList* sizes = nullptr, rtl::TStringList* packedSizes = nullptr,
                      rtl::TStringList* fileTimes = nullptr, rtl::TStringList* attributes = nullptr);

// Extracts the named files (every file of the archive when `files` is null) into the
// destination folder. With `pathOption` set the files keep their folders; with
// `overwriteAll` set the default overwrite callback replaces every existing file.
bool ExtractArchiveFiles(const std::string& archive, const std::string& password,
                         const std::string& destination, bool pathOption, bool overwriteAll,
                         std::string& errorText, const rtl::TStringList* files = nullptr,
                         ZetProgressCallback progressCallback = nullptr,
                         ZetOverwriteCallback overwriteCallback = nullptr,
                         ZetAcceptCallback acceptCallback = nullptr,
                         ZetPasswordCallback passwordCallback = nullptr);

// "#" followed by the code in decimal.
std::string ArchiveErrorText(int32_t code);
// The opening-failure text of a code.
std::string ArchiveOpenErrorText(int32_t code);

// The password the default password callback hands to the library once.
void SetArchivePassword(const std::string& password);
// Whether the default overwrite callback answers "overwrite all".
void SetArchiveOverwriteAll(bool overwriteAll);

// Default callbacks.
int32_t ArchivePasswordCallback(char* buffer);
int32_t ArchiveAcceptCallback(int32_t index, int32_t count);
int32_t ArchiveProgressCallback(const char* name, int32_t done, int32_t total, int32_t kibDone,
                                int32_t kibTotal);
int32_t ArchiveOverwriteCallback(const char* existing, uint32_t sizeLo, uint32_t sizeHi, uint32_t timeLo,
                                 uint32_t timeHi, const char* entry, uint32_t newSizeLo,
                                 uint32_t newSizeHi, uint32_t newTimeLo, uint32_t newTimeHi);

// A FILETIME (UTC) as the engine's date-time value (days since 1899-12-30) in local
// time, through a DOS date and time, so seconds come out even.
double FileTimeToDateTime(uint64_t fileTime);
// The default date-time text of a date-time value ("12/14/2026 8:05:02 AM").
std::string DateTimeToText(double dateTime);

}  // namespace tarvex
