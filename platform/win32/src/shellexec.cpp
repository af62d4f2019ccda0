/*
 * Starts a program, or opens a document or URL with the command registered for it, and answers in
 * Win32 shell result codes. ShellExecuteA packs its arguments into the structure that
 * ShellExecuteExA takes, and that one builds a command line in one of two ways. Programs are
 * quoted and run directly; other files and URLs lead through HKEY_CLASSES_ROOT to a command
 * template that receives the file and the parameters. Both ways end in the same CreateProcessA
 * call.
 */
#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "win32/cmdline.h"
#include "win32/error.h"
#include "win32/files.h"
#include "win32/library.h"
#include "win32/process.h"
#include "win32/registry.h"
#include "win32/shell.h"

namespace {

std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The dot must come after the last separator: C:\a.b\tool gives an empty result, x.tar.gz gives
// .gz with its dot.
std::string ExtensionOf(const std::string& path) {
  const size_t slash = path.find_last_of("\\/:");
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return path.substr(dot);
}

bool ReadDefault(HKEY root, const std::string& key, std::string& value) {
  HKEY h = nullptr;
  if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  char buffer[2048] = {};
  // One byte is held back so that the zeroed buffer keeps a terminator even if the stored string
  // has none; data longer than 2047 bytes makes the query and so the read fail.
  DWORD size = sizeof buffer - 1, type = 0;
  const LSTATUS rc = RegQueryValueExA(h, nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
  RegCloseKey(h);
  if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
  value.assign(buffer, strnlen(buffer, size));
  return true;
}

std::vector<std::string> SubKeys(HKEY root, const std::string& key) {
  std::vector<std::string> out;
  HKEY h = nullptr;
  if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return out;
  for (DWORD i = 0;; ++i) {
    char name[256];
    DWORD len = sizeof name;
    if (RegEnumKeyExA(h, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    out.emplace_back(name, len);
  }
  RegCloseKey(h);
  return out;
}

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not expanded again. The searched text must not be empty.
void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

bool Exists(const std::string& path) {
  const DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

std::string Quoted(const std::string& s) { return win32::QuoteArgument(s, true); }

// Every `token` of an associated command replaced by the file, escaped as one piece of an
// argument (a file name with double quotes cannot end the command's own quotes).
void ReplaceFileToken(std::string& command, const std::string& token, const std::string& file) {
  for (size_t at = 0; (at = command.find(token, at)) != std::string::npos;) {
    const size_t after = at + token.size();
    const std::string value = win32::EscapeCommandLineValue(file, after < command.size() && command[after] == '"');
    command.replace(at, token.size(), value);
    // Steps over the inserted value, so a file name that contains the token cannot keep the loop
    // going.
    at += value.size();
  }
}

// "http:", "mailto:" ...: the scheme of a URL (two characters at least, so that a drive
// letter is none); empty for a path.
std::string SchemeOf(const std::string& file) {
  const size_t colon = file.find(':');
  if (colon == std::string::npos || colon < 2) return {};
  for (size_t i = 0; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(file[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return {};
  }
  return file.substr(0, colon);
}

// The command of the file's type (or of the URL's scheme) for the verb; false with the
// error when there is none.
bool AssociatedCommand(const std::string& file, const char* verb, std::string& command, DWORD& error) {
  error = ERROR_NO_ASSOCIATION;
  // A scheme is itself the key name, so http: looks under http\shell. A path first maps its
  // extension to a class name through the default value of the extension's key, for example .txt
  // to txtfile.
  std::string progid = SchemeOf(file);
  const std::string ext = ExtensionOf(file);
  if (progid.empty() && (ext.empty() || !ReadDefault(HKEY_CLASSES_ROOT, ext, progid) || progid.empty())) return false;
  const std::string shell = progid + "\\shell";
  std::string chosen;
  // Order of choice: the caller's verb, the default value of the shell key, a subkey called open
  // in whatever case, then the first subkey listed. A caller's verb without a command key fails
  // and does not fall back to the others.
  if (verb && *verb) {
    chosen = verb;
  } else {
    const std::vector<std::string> verbs = SubKeys(HKEY_CLASSES_ROOT, shell);
    std::string preferred;
    if (ReadDefault(HKEY_CLASSES_ROOT, shell, preferred) && !preferred.empty()) {
      chosen = preferred;
    } else {
      for (const auto& v : verbs)
        if (strcasecmp(v.c_str(), "open") == 0) chosen = v;
      if (chosen.empty() && !verbs.empty()) chosen = verbs.front();
    }
  }
  if (chosen.empty()) return false;
  return ReadDefault(HKEY_CLASSES_ROOT, shell + "\\" + chosen + "\\command", command) && !command.empty();
}

}  // namespace

BOOL ShellExecuteExA(LPSHELLEXECUTEINFOA info) {
  if (!info || info->cbSize != sizeof(SHELLEXECUTEINFOA) || !info->lpFile || !*info->lpFile) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  info->hProcess = nullptr;
  info->hInstApp = nullptr;
  std::string file = info->lpFile;
  const std::string parameters = info->lpParameters ? info->lpParameters : "";
  const std::string directory = info->lpDirectory ? info->lpDirectory : "";
  // A colon or a leading backslash makes the name not relative. A relative one is joined to the
  // directory only if the file is there: with C:\docs, a.txt becomes C:\docs\a.txt, else it stays
  // as given.
  const bool relative = file.find(':') == std::string::npos && file.rfind("\\\\", 0) != 0 && file[0] != '\\';
  if (relative && !directory.empty()) {
    const std::string inside = directory + (directory.back() == '\\' ? "" : "\\") + file;
    if (Exists(inside)) file = inside;
  }
  const std::string ext = Upper(ExtensionOf(file));
  const bool url = !SchemeOf(file).empty();
  // A name without an extension counts as a program, so it goes to CreateProcessA and not to the
  // registry.
  const bool program = !url && (ext == ".EXE" || ext == ".COM" || ext == ".BAT" || ext == ".CMD" || ext.empty());
  std::string command;
  if (program) {
    // The parameters go in as given, since they may hold several arguments; quoting them would
    // make them one.
    command = Quoted(file) + (parameters.empty() ? "" : " " + parameters);
  } else {
    // Checked before the association, so a missing document reports not found even when its type
    // has no command.
    if (!url && !Exists(file)) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(ERROR_FILE_NOT_FOUND));
      return FALSE;
    }
    DWORD error = 0;
    if (!AssociatedCommand(file, info->lpVerb, command, error)) {
      SetLastError(error);
      info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(31));  // SE_ERR_NOASSOC
      return FALSE;
    }
    // Noted before the tokens are replaced, as they are gone afterwards; a template with neither
    // gets the quoted file appended.
    const bool had_file = command.find("%1") != std::string::npos || command.find("%L") != std::string::npos;
    ReplaceFileToken(command, "%1", file);
    ReplaceFileToken(command, "%L", file);
    ReplaceAll(command, "%*", parameters);
    if (!had_file) command += " " + Quoted(file);
  }
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = static_cast<WORD>(info->nShow);
  PROCESS_INFORMATION pi{};
  // The command line must be writable for CreateProcessA, hence data() of a local string. With a
  // null first argument the program is taken from the start of the command.
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      directory.empty() ? nullptr : directory.c_str(), &si, &pi)) {
    const DWORD error = GetLastError();
    info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(error == ERROR_FILE_NOT_FOUND ? 2 : 0));
    SetLastError(error);
    return FALSE;
  }
  // Both handles belong to this call; the process handle passes to the caller only when the mask
  // asks for it, and the caller then has to close it.
  CloseHandle(pi.hThread);
  if (info->fMask & SEE_MASK_NOCLOSEPROCESS)
    info->hProcess = pi.hProcess;
  else
    CloseHandle(pi.hProcess);
  // Windows callers read a value above 32 as success and a lower one as an error code.
  info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(42));
  return TRUE;
}

// The zeroed structure has no mask flags, so the process handle is closed inside. hInstApp also
// starts as null, which is the answer when the file name is null or empty.
HINSTANCE ShellExecuteA(HWND owner, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory, int show) {
  SHELLEXECUTEINFOA info{};
  info.cbSize = sizeof info;
  info.hwnd = owner;
  info.lpVerb = verb;
  info.lpFile = file;
  info.lpParameters = parameters;
  info.lpDirectory = directory;
  info.nShow = show;
  ShellExecuteExA(&info);
  return info.hInstApp;
}

namespace {
const win32::Builtins kShell32("shell32.dll", {{"ShellExecuteExA", win32::Proc(&ShellExecuteExA)},
                                               {"ShellExecuteA", win32::Proc(&ShellExecuteA)}});
}  // namespace
