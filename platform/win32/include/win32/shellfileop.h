// Shell file operations, change notifications and special-folder paths.
// Moves run at once (there are no dialogs: confirmations are taken as yes);
// change notifications have no listener here and are recorded in the
// machine's action store instead, where tests read them.
#pragma once

#include <string>
#include <vector>

#include "win32/types.h"

constexpr UINT FO_MOVE = 0x0001;
constexpr UINT FO_COPY = 0x0002;
constexpr UINT FO_DELETE = 0x0003;
constexpr UINT FO_RENAME = 0x0004;

using FILEOP_FLAGS = WORD;
constexpr FILEOP_FLAGS FOF_MULTIDESTFILES = 0x0001;
constexpr FILEOP_FLAGS FOF_SILENT = 0x0004;
constexpr FILEOP_FLAGS FOF_RENAMEONCOLLISION = 0x0008;
constexpr FILEOP_FLAGS FOF_NOCONFIRMATION = 0x0010;
constexpr FILEOP_FLAGS FOF_ALLOWUNDO = 0x0040;
constexpr FILEOP_FLAGS FOF_FILESONLY = 0x0080;
constexpr FILEOP_FLAGS FOF_NOCONFIRMMKDIR = 0x0200;
constexpr FILEOP_FLAGS FOF_NOERRORUI = 0x0400;

struct SHFILEOPSTRUCTA {
  HWND hwnd;
  UINT wFunc;
  LPCSTR pFrom;  // names, each terminated, the list ended by a second terminator
  LPCSTR pTo;    // the same form
  FILEOP_FLAGS fFlags;
  BOOL fAnyOperationsAborted;
  LPVOID hNameMappings;
  LPCSTR lpszProgressTitle;
};
using LPSHFILEOPSTRUCTA = SHFILEOPSTRUCTA*;

// Result codes besides the Win32 error codes.
constexpr int DE_SAMEFILE = 0x71;
constexpr int DE_INVALIDFILES = 0x7C;

// FO_MOVE: every source (a name whose last part may hold "*" and "?") goes
// into the destination when that is an existing folder or there are several
// sources (the folder is then made), else it takes the destination's name;
// missing folders above the target are made. An existing file of that name
// is replaced; a folder moved onto an existing folder merges into it.
// Windows paths resolve through the drive map; "/..." paths are host paths.
// 0 on success; otherwise ERROR_FILE_NOT_FOUND (a source is missing),
// DE_INVALIDFILES (an empty list), DE_SAMEFILE (source and target are one),
// ERROR_ALREADY_EXISTS (a file and a folder of the same name),
// ERROR_ACCESS_DENIED (a drive's root, a failed move), ERROR_INVALID_FUNCTION
// for the other operations, which this layer does not carry out.
int SHFileOperationA(LPSHFILEOPSTRUCTA operation);

constexpr LONG SHCNE_RENAMEITEM = 0x00000001;
constexpr LONG SHCNE_CREATE = 0x00000002;
constexpr LONG SHCNE_DELETE = 0x00000004;
constexpr LONG SHCNE_MKDIR = 0x00000008;
constexpr LONG SHCNE_RMDIR = 0x00000010;
constexpr LONG SHCNE_UPDATEDIR = 0x00001000;
constexpr LONG SHCNE_RENAMEFOLDER = 0x00020000;
constexpr LONG SHCNE_ASSOCCHANGED = 0x08000000;
constexpr UINT SHCNF_IDLIST = 0x0000;
constexpr UINT SHCNF_PATHA = 0x0001;
constexpr UINT SHCNF_DWORD = 0x0003;
constexpr UINT SHCNF_PATHW = 0x0005;
constexpr UINT SHCNF_TYPE = 0x00FF;
constexpr UINT SHCNF_FLUSH = 0x1000;

// Records the notification as the action "SHChangeNotify" with the detail
// "<event as 0x%08X>|<item 1>|<item 2>"; the items are the paths (UTF-8) for
// SHCNF_PATHA and SHCNF_PATHW, else empty.
void SHChangeNotify(LONG event, UINT flags, LPCVOID item1, LPCVOID item2);

// The folder of a CSIDL number (260 characters with the terminator): FALSE
// for an unknown number, for a path that does not fit, and for a missing
// folder unless `create` is set, which makes it.
BOOL SHGetSpecialFolderPathA(HWND owner, LPSTR path, int csidl, BOOL create);

namespace win32 {
// The details of the recorded change notifications, oldest first.
std::vector<std::string> RecordedShellNotifications();
}  // namespace win32
