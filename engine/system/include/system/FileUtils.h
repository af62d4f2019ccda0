// File and folder routines shared by the whole engine: path texts, recursive
// listings and deletion, deletion at the next start, the folder picker, free
// space, the screen's pixel density, NTFS compression and the per-user work
// folder. Paths are ANSI texts; listings hold full paths.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win32/types.h"

namespace tarvex::sys {

std::string AddBackslash(const std::string& text);
std::string IncludeBackslash(const std::string& text);
std::string RemoveBackslash(const std::string& text);
std::string ExtractFileExtNoDot(const std::string& path);
// The file name without its extension (from the last dot of the name, removed at the end).
std::string ExtractFileNameNoExt(const std::string& path);
std::string FileNameWithoutExt(const std::string& path);

bool DirExistsAnsi(const std::string& path);
bool ForceDirectoriesAnsi(const std::string& path);
uint64_t GetDiskFreeBytes(const std::string& path);
int32_t GetScreenDPI();

// Folder links are listed like folders but never entered, so a link cannot
// lead a walk out of the tree or round in a loop.
std::vector<std::string> ScanFilesRecursive(const std::string& path_with_mask, bool recurse);
std::vector<std::string> ListSubFolders(const std::string& folder, bool recurse);
std::vector<std::string> FindFilesRecursive(const std::string& path_with_mask, bool recurse);
// Empties the folder; with recurse, subfolders are emptied and removed too.
// A link to a folder is removed as a link, never entered.
void DeleteFolderContents(const std::string& folder, bool recurse);
void DeleteFileAtReboot(const std::string& path);
// `initial_folder` roots the picker when not empty. True when the user chose a folder.
bool BrowseForFolder(const std::string& title, const std::u16string& initial_folder, std::string& path,
                     HWND owner);
bool SetCompressionFormat(const std::string& path, uint16_t format);
int32_t SetNtfsCompression(const std::string& path, bool on);

// The per-user work folder "Velmora\" under the user's application-data
// folder: created at start-up (which also resets the registry view), held
// for the process lifetime.
bool CreateUserWorkFolder();
std::string UserWorkFolder();

// Delphi-style path parts: up to and including the last "\" or ":", and the rest.
std::string ExtractFilePath(const std::string& path);
std::string ExtractFileName(const std::string& path);
std::string ExtractFileDrive(const std::string& path);

}  // namespace tarvex::sys
