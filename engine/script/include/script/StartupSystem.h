// The system services that start-up calls, in the shape the engine uses them: engine paths are
// Windows paths on the machine ("C:\...", a rooted path on the current drive, a relative one
// below the current folder). A host path ("/...", as the platform reports a program outside
// the machine) names that host file for reading only, backslashes added to it read as "/":
// every write, create and delete stays on the machine.
// Where the system services offer a call, it is handed on to them.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "rtl/streams.h"

namespace tarvex {

// The host file behind an engine path, as the machine's file functions resolve it for a write:
// empty for a host path or a path the machine cannot name.
std::filesystem::path HostPathOf(const std::string& enginePath);
// The host file a read of the engine path opens: a host path as it is, else HostPathOf.
std::filesystem::path ReadHostPathOf(const std::string& enginePath);

// The process's raw command line (program path first), and the arguments split from it:
// blanks separate, double quotes group and are dropped. The arguments themselves, and the
// running executable's path as argument 0, come from sys::ParamStrSafe.
std::string RawCommandLine();
void SetRawCommandLine(const std::string& line);
int32_t ParamCount();
std::vector<std::string> SplitCommandLine(const std::string& line);

// The temporary folder (GetTempPath), trailing backslash.
std::string TempPath();
// Windows version of the machine as major * 100 + minor (601 = Windows 7).
uint32_t WindowsVersion();

bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
// True when anything has that name: a file, a folder or a link, even one that leads nowhere.
bool PathEntryExists(const std::string& path);
bool ForceDirectories(const std::string& path);
bool CreateDir(const std::string& path);
bool RemoveDir(const std::string& path);
bool DeleteFileAt(const std::string& path);
bool CopyFileReplacing(const std::string& source, const std::string& target);
void SetAttributesNormal(const std::string& path);
void SetAttributesHidden(const std::string& path);
void SetNtfsCompression(const std::string& path, bool on);
// Empties the folder (sub-folders too when recursive); links are removed, never followed.
void DeleteFolderContents(const std::string& folder, bool recursive);
// Names (not paths) of the folder's sub-folders.
std::vector<std::string> ListSubFolders(const std::string& folder);

std::string ExtractFilePath(const std::string& path);   // up to the last "\", "/" or ":", inclusive
std::string ExtractFileName(const std::string& path);
std::string ExtractFileNameNoExt(const std::string& path);

// A new file with a name no other process holds: folder + prefix + random part + extension,
// created exclusively. Returns the engine path; the open stream is handed out.
std::string CreateFreshFile(const std::string& folder, const std::string& prefix, const std::string& extension,
                            std::unique_ptr<rtl::TFileStream>& stream);

}  // namespace tarvex
