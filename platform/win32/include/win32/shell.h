// Shell folders of the machine (by CSIDL number), item lists, and the folder
// picker. Folders of the profile's user live under C:\Users\<user>; a folder
// asked for is created when missing. The picker has no window here: its
// answer is scripted (win32::SetFolderPickerAnswer).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "win32/types.h"

constexpr int CSIDL_DESKTOP = 0x0000;
constexpr int CSIDL_PROGRAMS = 0x0002;
constexpr int CSIDL_PERSONAL = 0x0005;
constexpr int CSIDL_FAVORITES = 0x0006;
constexpr int CSIDL_STARTUP = 0x0007;
constexpr int CSIDL_RECENT = 0x0008;
constexpr int CSIDL_SENDTO = 0x0009;
constexpr int CSIDL_STARTMENU = 0x000B;
constexpr int CSIDL_MYMUSIC = 0x000D;
constexpr int CSIDL_MYVIDEO = 0x000E;
constexpr int CSIDL_DESKTOPDIRECTORY = 0x0010;
constexpr int CSIDL_NETHOOD = 0x0013;
constexpr int CSIDL_FONTS = 0x0014;
constexpr int CSIDL_TEMPLATES = 0x0015;
constexpr int CSIDL_COMMON_STARTMENU = 0x0016;
constexpr int CSIDL_COMMON_PROGRAMS = 0x0017;
constexpr int CSIDL_COMMON_STARTUP = 0x0018;
constexpr int CSIDL_COMMON_DESKTOPDIRECTORY = 0x0019;
constexpr int CSIDL_APPDATA = 0x001A;
constexpr int CSIDL_PRINTHOOD = 0x001B;
constexpr int CSIDL_LOCAL_APPDATA = 0x001C;
constexpr int CSIDL_COMMON_FAVORITES = 0x001F;
constexpr int CSIDL_INTERNET_CACHE = 0x0020;
constexpr int CSIDL_COOKIES = 0x0021;
constexpr int CSIDL_HISTORY = 0x0022;
constexpr int CSIDL_COMMON_APPDATA = 0x0023;
constexpr int CSIDL_WINDOWS = 0x0024;
constexpr int CSIDL_SYSTEM = 0x0025;
constexpr int CSIDL_PROGRAM_FILES = 0x0026;
constexpr int CSIDL_MYPICTURES = 0x0027;
constexpr int CSIDL_PROFILE = 0x0028;
constexpr int CSIDL_SYSTEMX86 = 0x0029;
constexpr int CSIDL_PROGRAM_FILESX86 = 0x002A;
constexpr int CSIDL_PROGRAM_FILES_COMMON = 0x002B;
constexpr int CSIDL_PROGRAM_FILES_COMMONX86 = 0x002C;
constexpr int CSIDL_COMMON_TEMPLATES = 0x002D;
constexpr int CSIDL_COMMON_DOCUMENTS = 0x002E;
constexpr int CSIDL_COMMON_ADMINTOOLS = 0x002F;
constexpr int CSIDL_ADMINTOOLS = 0x0030;
constexpr int CSIDL_COMMON_MUSIC = 0x0035;
constexpr int CSIDL_COMMON_PICTURES = 0x0036;
constexpr int CSIDL_COMMON_VIDEO = 0x0037;
constexpr int CSIDL_CDBURN_AREA = 0x003B;
constexpr int CSIDL_COMMON_OEM_LINKS = 0x003E;
constexpr int CSIDL_FLAG_CREATE = 0x8000;

// An item list names one folder of the machine.
struct ITEMIDLIST;
using LPITEMIDLIST = ITEMIDLIST*;
using LPCITEMIDLIST = const ITEMIDLIST*;

// HRESULT 0 (S_OK) with a new item list, freed with ILFree; E_INVALIDARG for
// an unknown folder number.
HRESULT SHGetSpecialFolderLocation(HWND owner, int csidl, LPITEMIDLIST* pidl);
void ILFree(LPITEMIDLIST pidl);
// The path of an item list (260 characters); characters the ANSI code page
// cannot hold come back as "?".
BOOL SHGetPathFromIDListA(LPCITEMIDLIST pidl, LPSTR path);
BOOL SHGetPathFromIDListW(LPCITEMIDLIST pidl, LPWSTR path);
HRESULT SHGetFolderPathA(HWND owner, int csidl, HANDLE token, DWORD flags, LPSTR path);
HRESULT SHGetFolderPathW(HWND owner, int csidl, HANDLE token, DWORD flags, LPWSTR path);

constexpr UINT BIF_RETURNONLYFSDIRS = 0x0001;
constexpr UINT BIF_NEWDIALOGSTYLE = 0x0040;
using BFFCALLBACK = int (*)(HWND, UINT, LPARAM, LPARAM);
struct BROWSEINFOA {
  HWND hwndOwner;
  LPCITEMIDLIST pidlRoot;
  LPSTR pszDisplayName;
  LPCSTR lpszTitle;
  UINT ulFlags;
  BFFCALLBACK lpfn;
  LPARAM lParam;
  int iImage;
};
constexpr UINT BIF_EDITBOX = 0x0010;
// The answer of the pickers' presenter (win32/commdlg.h) when it gives one: a
// folder, a cancel (null), or a failure, which gives an item without a
// file-system path. Otherwise the scripted answer here: the chosen folder (a
// Windows path in UTF-8), or nothing for cancel. An answer outside pidlRoot,
// or one that is neither a folder nor a shortcut file, counts as cancel.
LPITEMIDLIST SHBrowseForFolderA(BROWSEINFOA* info);

// ---- file information ----
constexpr UINT SHGFI_DISPLAYNAME = 0x000000200;
constexpr UINT SHGFI_ATTRIBUTES = 0x000000800;
constexpr UINT SHGFI_ATTR_SPECIFIED = 0x000020000;
constexpr ULONG SFGAO_LINK = 0x00010000;
constexpr ULONG SFGAO_FOLDER = 0x20000000;
constexpr ULONG SFGAO_FILESYSTEM = 0x40000000;
struct SHFILEINFOA {
  void* hIcon;
  int iIcon;
  DWORD dwAttributes;
  char szDisplayName[MAX_PATH];
  char szTypeName[80];
};
// Of an existing file or folder: with SHGFI_ATTRIBUTES its attributes
// (SFGAO_FILESYSTEM, SFGAO_FOLDER for a folder, SFGAO_LINK for a shell-link
// file, known by its header), only those asked for in dwAttributes with
// SHGFI_ATTR_SPECIFIED; with SHGFI_DISPLAYNAME its name. Non-zero on
// success, 0 for a path that does not exist or an unknown flag.
DWORD_PTR SHGetFileInfoA(LPCSTR path, DWORD file_attributes, SHFILEINFOA* info, UINT info_size, UINT flags);
// Parses a Windows path (UTF-16) into an item list; HRESULT 0 on success.
HRESULT SHParseDisplayName(LPCWSTR name, void* bind_context, LPITEMIDLIST* pidl, ULONG sfgao_in, ULONG* sfgao_out);

namespace win32 {
void SetFolderPickerAnswer(std::optional<std::string> utf8_path);
// Answers for the next pickers, one each, before the standing answer serves again
// (SetFolderPickerAnswer drops those not used yet).
void QueueFolderPickerAnswers(std::vector<std::optional<std::string>> answers);
// The Windows path (UTF-8) of a special folder; empty for an unknown number.
std::string SpecialFolderUtf8(int csidl);
}  // namespace win32

// ---- starting files through the shell ----
constexpr ULONG SEE_MASK_NOCLOSEPROCESS = 0x00000040;
constexpr ULONG SEE_MASK_FLAG_NO_UI = 0x00000400;

struct SHELLEXECUTEINFOA {
  DWORD cbSize;
  ULONG fMask;
  HWND hwnd;
  LPCSTR lpVerb;
  LPCSTR lpFile;
  LPCSTR lpParameters;
  LPCSTR lpDirectory;
  int nShow;
  HINSTANCE hInstApp;
  void* lpIDList;
  LPCSTR lpClass;
  void* hkeyClass;
  DWORD dwHotKey;
  HANDLE hIcon;
  HANDLE hProcess;
};
using LPSHELLEXECUTEINFOA = SHELLEXECUTEINFOA*;

// A program (".exe", ".com", ".bat", ".cmd") starts as CreateProcessA would start it, with
// the parameters and the folder. Any other file opens through HKEY_CLASSES_ROOT: its
// extension's program identifier, "shell\<verb>\command" with "%1" replaced by the file and
// "%*" by the parameters. Without a verb the "shell" key's default value names it, else
// "open", else the first verb. A verb the type lacks fails with ERROR_NO_ASSOCIATION, a
// missing file with ERROR_FILE_NOT_FOUND. A relative file is looked for in lpDirectory
// first. A URL ("http://...", "mailto:...") opens through its scheme's key the same way.
// With SEE_MASK_NOCLOSEPROCESS, hProcess receives the process.
BOOL ShellExecuteExA(LPSHELLEXECUTEINFOA info);
// The same without the process handle: above 32 on success, else an error code.
HINSTANCE ShellExecuteA(HWND owner, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory, int show);
