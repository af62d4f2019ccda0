/*
 * Wraps Win32 calls in mostly independent helpers for processes, services, windows, COM
 * registration and facts about the machine. Failure usually comes back as false, an empty string,
 * 0 or -1; the type library and EXE registration paths can also throw, and RegisterLibrary, which
 * picks between them by extension, turns such a throw into false. Entry points that an older
 * system may lack are looked up by name through TBoundLibrary, and each caller decides what a null
 * pointer means. Nothing is remembered between calls here, but some helpers change process-wide
 * state such as the current folder or the token's privileges.
 */
#include "system/kscriptexec.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

#include "Owned.h"
#include "PeImage.h"
#include "com/guid.h"
#include "com/runtime.h"
#include "com/typelib.h"
#include "machine/codepage.h"
#include "system/FileUtils.h"
#include "system/ProcessLaunch.h"
#include "system/WidePaths.h"
#include "win32/cmdline.h"
#include "win32/desktop.h"
#include "win32/error.h"
#include "win32/files.h"
#include "win32/library.h"
#include "win32/process.h"
#include "win32/registry.h"
#include "win32/services.h"
#include "win32/sysinfo.h"

namespace tarvex::sys {

namespace {

using Handle = Owned<HANDLE, CloseHandle>;

// The cast to unsigned char matters: toupper is undefined for negative values, which a plain char
// above 127 may be.
std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A library bound by name for one call, freed afterwards.
class TBoundLibrary {
 public:
  // A failed load leaves module_ null; Bind then answers nullptr, so callers need only test the
  // pointer they asked for.
  explicit TBoundLibrary(const char* name) : module_(LoadLibraryA(name)) {}
  ~TBoundLibrary() {
    if (module_) FreeLibrary(module_);
  }
  // Two owners of one handle would free the library twice.
  TBoundLibrary(const TBoundLibrary&) = delete;
  TBoundLibrary& operator=(const TBoundLibrary&) = delete;
  // The pointer may be called only while this object lives, because the destructor can unmap the
  // code behind it. Callers therefore keep the object in a local variable until their last call.
  template <class F>
  F Bind(const char* entry) const {
    return module_ ? reinterpret_cast<F>(GetProcAddress(module_, entry)) : nullptr;
  }
  HMODULE get() const { return module_; }

 private:
  HMODULE module_;
};

// GetKeyboardState gives the calling thread's view of the keys, which moves on as the thread takes
// messages from its queue. The high bit means "held down"; the low bit is the toggle state of keys
// such as Caps Lock and is masked away. The key must lie within 0 to 255.
bool KeyDown(int key) {
  BYTE state[256] = {};
  if (!GetKeyboardState(state)) return false;
  return (state[key] & 0x80) != 0;
}

// Hands the processes of one snapshot to visit until it returns true. If no snapshot can be taken,
// visit never runs, so callers start from the answer that means "not found". Processes started
// after the snapshot are not seen.
template <class F>
void ForEachProcess(F&& visit) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  PROCESSENTRY32 entry{};
  // Process32First fails unless the structure's size is filled in beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
    if (visit(entry)) break;
  CloseHandle(snapshot);
}

// Only the entry's side is reduced to a file name, so name should come without a folder. Letter
// case is ignored.
bool SameExeName(const PROCESSENTRY32& entry, const std::string& name) {
  return strcasecmp(ExtractFileName(entry.szExeFile).c_str(), name.c_str()) == 0;
}

// Puts back the current folder and ends OLE on every road out of RegisterLibrary.
class TRegistrationScope {
 public:
  // Enters the library's own folder so that files it looks up by relative name can be found there.
  // The old folder is read before the change; if that read fails, previous_ stays empty and the
  // destructor leaves the folder alone.
  explicit TRegistrationScope(const std::string& file) {
    OleInitialize(nullptr);
    char current[MAX_PATH + 1] = {};
    if (GetCurrentDirectoryA(sizeof current, current)) previous_ = current;
    const std::string folder = ExtractFilePath(file);
    if (!folder.empty()) SetCurrentDirectoryA(folder.c_str());
  }
  ~TRegistrationScope() {
    if (!previous_.empty()) SetCurrentDirectoryA(previous_.c_str());
    OleUninitialize();
  }
  TRegistrationScope(const TRegistrationScope&) = delete;
  TRegistrationScope& operator=(const TRegistrationScope&) = delete;

 private:
  std::string previous_;
};

// Deleter for unique_ptr, so that the library is released even when Check throws halfway through
// RegisterTypeLibFile.
struct TypeLibRelease {
  void operator()(ITypeLib* lib) const {
    if (lib) lib->Release();
  }
};

// Only failure codes throw; success codes other than S_OK, such as S_FALSE, pass.
void Check(HRESULT hr) {
  if (FAILED(hr)) throw std::runtime_error("OLE call failed");
}

}  // namespace

// Mode 1 enables the privilege and any other value disables it. Where IsWindowsNT says no, there
// is nothing to adjust and the answer is true.
bool EnablePrivilege(const std::string& name, int32_t mode) {
  if (!IsWindowsNT()) return true;
  Handle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.out())) return false;
  TOKEN_PRIVILEGES tp{};
  if (LookupPrivilegeValueA(nullptr, name.c_str(), &tp.Privileges[0].Luid)) {
    tp.PrivilegeCount = 1;
    tp.Privileges[0].Attributes = mode == 1 ? SE_PRIVILEGE_ENABLED : 0;
    AdjustTokenPrivileges(token.get(), FALSE, &tp, sizeof tp, nullptr, nullptr);
  }
  // AdjustTokenPrivileges reports success even when the account does not hold the privilege, and
  // shows this only through the last error (ERROR_NOT_ALL_ASSIGNED). Hence the result is read from
  // there, and no other call may come in between. A failed lookup of the name ends here too, with
  // its own error code.
  return GetLastError() == ERROR_SUCCESS;
}

// Ends a process from the inside: a thread is started in it at the address of ExitProcess, with
// the exit code as its argument. The target thus runs its normal shutdown, including the detach
// calls of its DLLs. The address is looked up in this process, which relies on kernel32 being
// mapped at the same place in both.
bool KillProcessRemote(DWORD process_id, DWORD exit_code) {
  Handle process;
  *process.out() = OpenProcess(0x43A, FALSE, process_id);
  if (!process.get()) return false;
  if (!IsWindowsNT()) return false;
  Handle duplicate;
  if (!DuplicateHandle(GetCurrentProcess(), process.get(), GetCurrentProcess(), duplicate.out(), PROCESS_ALL_ACCESS,
                       FALSE, 0))
    return false;
  DWORD code = 0;
  if (!GetExitCodeProcess(duplicate.get(), &code)) return false;
  TBoundLibrary kernel32("kernel32.dll");
  auto exit_process = kernel32.Bind<LPTHREAD_START_ROUTINE>("ExitProcess");
  DWORD thread_id = 0;
  HANDLE thread = exit_process ? CreateRemoteThread(duplicate.get(), nullptr, 0, exit_process,
                                                    reinterpret_cast<LPVOID>(static_cast<uintptr_t>(exit_code)), 0,
                                                    &thread_id)
                               : nullptr;
  if (!thread) {
    SetLastError(GetLastError());
    return false;
  }
  // The outcome of the wait is not looked at: true means that the thread was started, not that the
  // process ended within kKillWaitMs.
  WaitForSingleObject(process.get(), kKillWaitMs);
  CloseHandle(thread);
  return true;
}

bool IsCtrlDown() { return KeyDown(VK_CONTROL); }
bool IsShiftDown() { return KeyDown(VK_SHIFT); }
bool IsAltDown() { return KeyDown(VK_MENU); }
bool IsCtrlAltShiftDown() { return IsCtrlDown() && IsAltDown() && IsShiftDown(); }

// Desktop composition arrived with major version 6, so older systems answer false before
// dwmapi.dll is even loaded.
bool IsDwmCompositionEnabled() {
  OSVERSIONINFOA v{};
  v.dwOSVersionInfoSize = sizeof v;
  if (!GetVersionExA(&v) || v.dwPlatformId != VER_PLATFORM_WIN32_NT || v.dwMajorVersion < 6) return false;
  TBoundLibrary dwm("dwmapi.dll");
  auto fn = dwm.Bind<HRESULT (*)(BOOL*)>("DwmIsCompositionEnabled");
  BOOL enabled = FALSE;
  return fn && fn(&enabled) == 0 && enabled;
}

// A location has the form text*line and is split at its first star: in "main*42" the part "main"
// is used here and StatementSourceLine reads 42. Without a star the result is empty.
std::string StatementSourceFile(const std::string& location) {
  const size_t star = location.find('*');
  if (star == std::string::npos) return {};
  return ExtractFileNameNoExt(location.substr(0, star));
}

int32_t StatementSourceLine(const std::string& location) {
  const size_t star = location.find('*');
  if (star == std::string::npos) return 0;
  const std::string rest = location.substr(star + 1);
  // At most ten characters, sign included, get through, so stoll below cannot overflow a long long
  // and throw.
  if (rest.empty() || rest.size() > 10) return 0;
  size_t i = rest[0] == '-' || rest[0] == '+' ? 1 : 0;
  // A lone sign has no digits, and stoll would throw on it.
  if (i == rest.size()) return 0;
  for (size_t k = i; k < rest.size(); ++k)
    if (!std::isdigit(static_cast<unsigned char>(rest[k]))) return 0;
  const long long v = std::stoll(rest);
  // Ten digits can still exceed 32 bits: 2147483647 is returned as it is, while 9999999999 gives
  // 0.
  return v > INT32_MAX || v < INT32_MIN ? 0 : static_cast<int32_t>(v);
}

std::string GetSystemWow64Dir() {
  TBoundLibrary kernel32("kernel32.dll");
  auto fn = kernel32.Bind<UINT (*)(LPSTR, UINT)>("GetSystemWow64DirectoryA");
  if (!fn) return {};
  char buffer[261] = {};
  const UINT n = fn(buffer, sizeof buffer);
  // The call returns 0 on failure, as on 32-bit Windows, and the needed size when the buffer is
  // too small. Only 1 to 260 is therefore a real length without the terminator.
  return n >= 1 && n <= 260 ? std::string(buffer, n) : std::string();
}

bool IsServerOS() {
  OSVERSIONINFOEXA v{};
  // The size of the larger structure tells GetVersionExA to fill in the product type as well.
  v.dwOSVersionInfoSize = sizeof v;
  if (!GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&v))) return false;
  // Product type 1 is a workstation, so domain controllers count as servers too.
  return v.wProductType != 1;
}

// Asks for the real processor, which GetSystemInfo would hide from a 32-bit process on 64-bit
// Windows. A system without the entry point is taken to be plain X86.
std::string GetNativeArchitecture() {
  TBoundLibrary kernel32("kernel32.dll");
  auto fn = kernel32.Bind<void (*)(SYSTEM_INFO*)>("GetNativeSystemInfo");
  if (!fn) return "X86";
  SYSTEM_INFO info{};
  fn(&info);
  switch (info.wProcessorArchitecture) {
    case 0: return "X86";
    case 6: return "IA64";
    case 9: return "AMD64";
    default: return "UNKNOWN";
  }
}

bool IsProcessRunning(const std::string& exe_name) {
  bool found = false;
  // The lambda returns the value it stores, so the walk ends at the first match and found stays
  // true.
  ForEachProcess([&](const PROCESSENTRY32& e) { return found = SameExeName(e, exe_name); });
  return found;
}

// With several processes of the same name, the first one in snapshot order wins; 0 means that none
// was found.
DWORD GetProcessIdByName(const std::string& exe_name) {
  DWORD pid = 0;
  ForEachProcess([&](const PROCESSENTRY32& e) {
    if (!SameExeName(e, exe_name)) return false;
    pid = e.th32ProcessID;
    return true;
  });
  return pid;
}

// Returns the SERVICE_* state number, for example 4 for a running service, or -1 if any step
// fails. An empty machine name means the local machine. Only connect and query rights are
// requested, so the call does not depend on full control of the service.
int32_t QueryServiceState(const std::string& machine_name, const std::string& service_name) {
  SC_HANDLE manager = OpenSCManagerA(machine_name.empty() ? nullptr : machine_name.c_str(), nullptr, SC_MANAGER_CONNECT);
  if (!manager) return -1;
  int32_t state = -1;
  if (SC_HANDLE service = OpenServiceA(manager, service_name.c_str(), SERVICE_QUERY_STATUS)) {
    SERVICE_STATUS status{};
    if (QueryServiceStatus(service, &status)) state = static_cast<int32_t>(status.dwCurrentState);
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  return state;
}

// Splits at the first match: "a=b=c" with "=" gives "a" and "b=c". The variable passed as head
// must not be text itself, because tail is cut from text after head has been written.
void SplitAtText(const std::string& text, std::string& head, std::string& tail, const std::string& separator) {
  // Searching for an empty string would match at position 0, so an empty separator is treated as
  // not found.
  const size_t at = separator.empty() ? std::string::npos : text.find(separator);
  if (at == std::string::npos) {
    head = text;
    tail.clear();
    return;
  }
  head = text.substr(0, at);
  tail = text.substr(at + separator.size());
}

std::string NewGuidString() {
  GUID g{};
  if (FAILED(CoCreateGuid(&g))) return {};
  return com::guid_to_string(g);  // the registry form, in upper case
}

// The string already comes in upper case, so no further conversion is needed.
std::string NewGuidStringUpper() { return NewGuidString(); }

// Looks only for characters that Windows bans in a name; an empty name passes, and length is not
// checked.
bool IsValidFileName(const std::string& path) {
  return ExtractFileName(path).find_first_of("\\/:*?\"<>|") == std::string::npos;
}

// A missing file or a folder gives false, while a failing OLE call throws through Check, so a
// direct caller has to handle both. Unregistering also reads the file, because the library's
// identity is taken from it.
bool RegisterTypeLibFile(const std::string& file, bool reg) {
  const DWORD attributes = GetFileAttributesA(file.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  const std::u16string wide = machine::cp::Utf8ToUtf16(machine::cp::AnsiToUtf8(file));
  ITypeLib* raw = nullptr;
  Check(LoadTypeLib(wide.c_str(), &raw));
  std::unique_ptr<ITypeLib, TypeLibRelease> lib(raw);
  TLIBATTR* attr = nullptr;
  Check(lib->GetLibAttr(&attr));
  // The attributes are plain values, so a copy lets the original go back to the library at once,
  // before any later Check can throw.
  const TLIBATTR a = *attr;
  lib->ReleaseTLibAttr(attr);
  if (reg) {
    BSTR help = nullptr;
    // Index -1 asks about the library itself rather than one of its types, and only the help
    // file's name is requested.
    Check(lib->GetDocumentation(-1, nullptr, nullptr, nullptr, &help));
    const std::string help_file = help ? machine::cp::Utf8ToAnsi(machine::cp::Utf16ToUtf8(help)) : std::string();
    SysFreeString(help);
    const std::u16string help_dir = machine::cp::Utf8ToUtf16(machine::cp::AnsiToUtf8(ExtractFilePath(help_file)));
    Check(RegisterTypeLib(lib.get(), wide.c_str(), help_dir.c_str()));
    return true;
  }
  // Looked up by name, so a system without the entry point gives false. The library to remove is
  // identified by GUID, version, language and system kind together.
  TBoundLibrary oleaut("oleaut32.dll");
  auto unregister = oleaut.Bind<HRESULT (*)(REFGUID, WORD, WORD, LCID, SYSKIND)>("UnRegisterTypeLib");
  if (!unregister) return false;
  Check(unregister(a.guid, a.wMajorVerNum, a.wMinorVerNum, a.lcid, a.syskind));
  return true;
}

// Throws if the process cannot be started, and returns false if it ran but ended with another exit
// code.
bool RegisterServerExe(const std::string& file, bool reg, TChildProcess* child) {
  // The path is quoted (it may hold blanks), and the registration counts only once the
  // server has run it and ended with exit code 0.
  std::string line = win32::QuoteArgument(file, true) + (reg ? " /regserver" : " /unregserver");
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  const win32::TTiedSpawns tied;  // waited for: it ends with the run
  // CreateProcessA needs a writable command line, hence a non-const string. Passing the file as
  // application name too makes Windows start exactly that file instead of searching for one by the
  // first word of the line.
  if (!CreateProcessA(file.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
    throw std::runtime_error("The server did not start");
  return WaitForExitCode(pi, true, child) == 0;
}

// Only S_OK counts as success, so S_FALSE means failure here, unlike in Check. OLE is not started
// here; RegisterLibrary's scope does that before the DLL's entry runs.
bool RegisterServerDll(const std::string& file, bool reg) {
  HMODULE module = LoadLibraryA(file.c_str());
  if (!module) return false;
  auto entry = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, reg ? "DllRegisterServer" : "DllUnregisterServer"));
  const bool ok = entry && entry() == S_OK;
  // The library goes only after its entry has returned, as its code must stay mapped until then.
  FreeLibrary(module);
  return ok;
}

// TLB and EXE have their own routes, in any letter case; every other extension, OCX for example,
// is treated as a DLL. The scope object stands outside the try block, so folder and OLE are put
// back after success, failure and exception alike.
bool RegisterLibrary(const std::string& file, bool reg) {
  TRegistrationScope scope(file);
  try {
    const std::string ext = Upper(ExtractFileExtNoDot(file));
    if (ext == "TLB") return RegisterTypeLibFile(file, reg);
    if (ext == "EXE") return RegisterServerExe(file, reg);
    return RegisterServerDll(file, reg);
  } catch (...) {
    return false;
  }
}

// Reads just the two headers that are needed. False also covers a file that cannot be opened, is
// too short or has no usable header offset, so it does not prove a 32-bit image.
bool Is64BitImage(const std::string& file) {
  DWORD error = 0;
  const std::string host = win32::HostPathOf(file.c_str(), &error);
  if (host.empty()) return false;
  std::ifstream in(host, std::ios::binary);
  uint8_t dos[pe::kDosHeader];
  if (!in.read(reinterpret_cast<char*>(dos), sizeof dos)) return false;
  const int64_t offset = pe::HeaderOffset(dos);
  if (offset == 0) return false;
  uint8_t nt[pe::kNtHeaders];
  // Seeking beyond the end need not fail by itself; the full-size read that follows then does.
  if (!in.seekg(offset) || !in.read(reinterpret_cast<char*>(nt), sizeof nt)) return false;
  return pe::IsPe64Headers(nt);
}

// Produces the 32-character packed form that Windows Installer uses in its registry keys.
// {12345678-9ABC-DEF0-1234-56789ABCDEF0} becomes 87654321CBA90FED21436587A9CBED0F. Anything not in
// the braced form gives an empty string, and letter case is kept.
std::string PackGuid(const std::string& guid) {
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}: 38 characters, dashes at 9, 14, 19, 24.
  if (guid.size() != 38 || guid.front() != '{' || guid.back() != '}') return {};
  for (size_t i = 1; i < 37; ++i) {
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? guid[i] != '-' : !std::isxdigit(static_cast<unsigned char>(guid[i]))) return {};
  }
  const std::string g1 = guid.substr(1, 8), g2 = guid.substr(10, 4), g3 = guid.substr(15, 4);
  const std::string g4 = guid.substr(20, 4), g5 = guid.substr(25, 12);
  std::string out;
  out.reserve(32);
  // The first three groups are reversed as a whole: 9ABC becomes CBA9.
  for (const std::string* g : {&g1, &g2, &g3}) out.append(g->rbegin(), g->rend());
  // The last two groups keep their order of bytes and only swap the digits within each pair: 1234
  // becomes 2143.
  for (const std::string* g : {&g4, &g5})
    for (size_t i = 0; i + 1 < g->size(); i += 2) {
      out += (*g)[i + 1];
      out += (*g)[i];
    }
  return out;
}

// Walks the top-level windows and stops at the first one whose class and title contain both parts,
// case-sensitively. True means that such a window was found, not that it has closed.
bool CloseWindowsByText(const std::string& class_part, const std::string& title_part, bool close) {
  // An empty part matches every text, so two empty parts would pick whatever window comes first.
  if (class_part.empty() && title_part.empty()) return false;
  for (HWND w = GetWindow(GetDesktopWindow(), GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT)) {
    char class_name[260] = {}, title[260] = {};
    GetClassNameA(w, class_name, sizeof class_name);
    GetWindowTextA(w, title, sizeof title);
    if (std::string(class_name).find(class_part) == std::string::npos ||
        std::string(title).find(title_part) == std::string::npos)
      continue;
    if (close) {
      // Cancels a menu or mouse capture first, so that the window can act on the close request
      // after it. Both messages are posted, not sent, so a hung program cannot block this call.
      PostMessageA(w, WM_CANCELMODE, 0, 0);
      PostMessageA(w, WM_CLOSE, 0, 0);
    }
    return true;
  }
  return false;
}

// Accounts hold the shutdown privilege disabled by default, so it is switched on first. Failures
// on the way are ignored, because ExitWindowsEx then fails by itself and supplies the result.
bool ExitWindowsPrivileged(UINT flags) {
  if (IsWindowsNT()) {
    Handle token;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.out())) {
      TOKEN_PRIVILEGES tp{};
      if (LookupPrivilegeValueA(nullptr, "SeShutdownPrivilege", &tp.Privileges[0].Luid)) {
        tp.PrivilegeCount = 1;
        tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        AdjustTokenPrivileges(token.get(), FALSE, &tp, 0, nullptr, nullptr);
      }
    }
  }
  return ExitWindowsEx(flags, 0) != FALSE;
}

std::string GetEnvironmentBlock() {
  LPSTR block = GetEnvironmentStringsA();
  if (!block) return {};
  std::string out;
  // The block is a run of zero-terminated strings closed by an empty one: A=1, B=2 and the empty
  // string give "A=1$NEWLINE$B=2". Each step skips a string and its terminator.
  for (const char* p = block; *p; p += std::strlen(p) + 1) {
    if (!out.empty()) out += "$NEWLINE$";
    out += p;
  }
  FreeEnvironmentStringsA(block);
  return out;
}

std::string GetIEVersion() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Internet Explorer", 0, KEY_READ, &key) != ERROR_SUCCESS)
    return {};
  char buffer[256] = {};
  // One byte is held back, so the zeroed buffer stays terminated even if the stored text is not.
  DWORD size = sizeof buffer - 1, type = 0;
  const LSTATUS rc = RegQueryValueExA(key, "Version", nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return {};
  // The stored size normally counts the terminator; strnlen cuts it off and never reads beyond
  // what was returned.
  return std::string(buffer, strnlen(buffer, size));
}

// Figure 0 is the memory load in percent; 1 to 6 pick a size in megabytes, for example 2 for
// available physical memory. A figure out of range or a failed query gives -1.
int64_t GetMemoryFigure(int32_t figure) {
  if (figure < 0 || figure > 6) return -1;
  // Adding half a megabyte rounds to the nearest: 1572864 bytes, exactly 1.5 MB, give 2, and one
  // byte less gives 1.
  auto mb = [](uint64_t bytes) { return static_cast<int64_t>((bytes + 524288) / 1048576); };
  TBoundLibrary kernel32("kernel32.dll");
  if (auto ex = kernel32.Bind<BOOL (*)(MEMORYSTATUSEX*)>("GlobalMemoryStatusEx")) {
    MEMORYSTATUSEX m{};
    m.dwLength = sizeof m;
    if (!ex(&m)) return -1;
    const uint64_t sizes[] = {m.ullTotalPhys, m.ullAvailPhys, m.ullTotalPageFile, m.ullAvailPageFile,
                              m.ullTotalVirtual, m.ullAvailVirtual};
    return figure == 0 ? static_cast<int64_t>(m.dwMemoryLoad) : mb(sizes[figure - 1]);
  }
  // Used only where the newer call does not exist. The array below must keep the same order as the
  // one above, since figure indexes both.
  MEMORYSTATUS m{};
  m.dwLength = sizeof m;
  GlobalMemoryStatus(&m);
  const uint64_t sizes[] = {m.dwTotalPhys, m.dwAvailPhys, m.dwTotalPageFile, m.dwAvailPageFile, m.dwTotalVirtual,
                            m.dwAvailVirtual};
  return figure == 0 ? static_cast<int64_t>(m.dwMemoryLoad) : mb(sizes[figure - 1]);
}

}  // namespace tarvex::sys
