// Processes of the machine: small executable scripts on drive C started by Windows paths,
// their exit codes, arguments, environment and folder, the process store, Toolhelp,
// opening, terminating and remote ExitProcess, tokens and privileges, the shell's
// associations, services, windows, the keyboard and shutdowns.
#include "win32/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <signal.h>
#include <fstream>
#include <sstream>
#include <thread>

#include "machine/stores.h"
#include "machine/testing.h"
#include "win32/desktop.h"
#include "win32/error.h"
#include "win32/files.h"
#include "win32/library.h"
#include "win32/registry.h"
#include "win32/services.h"
#include "win32/shell.h"
#include "win32/sysinfo.h"

namespace {

namespace fs = std::filesystem;

// Scripts stand for Windows programs: Script writes one to the host file behind a Windows path,
// Start or RunToEnd launches it by its Windows command line, and the test then reads the files or
// the exit code it left.
class ProcessTest : public machine::test::MachineTest {
 protected:
  // Writes an executable script at a Windows path of the machine.
  void Script(const std::string& win_path, const std::string& body) {
    const fs::path host = machine_.Host(win_path);
    fs::create_directories(host.parent_path());
    // The stream is a temporary, so the file is closed when this statement ends. A file still open
    // for writing could not be executed on Linux (ETXTBSY).
    std::ofstream(host) << "#!/bin/sh\n" << body << "\n";
    ::chmod(host.c_str(), 0755);
  }
  std::string Read(const std::string& win_path) {
    std::ifstream in(machine_.Host(win_path));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Starts a command line; the process handle, or null with the error.
  HANDLE Start(std::string line, const char* env = nullptr, const char* folder = nullptr, DWORD* error = nullptr) {
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    // The show value counts only because STARTF_USESHOWWINDOW is set; the first test finds SW_HIDE
    // again in the process store.
    si.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION pi{};
    // The command line is passed by value because CreateProcessA takes a writable buffer, which
    // line.data() gives.
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, const_cast<char*>(env),
                        folder, &si, &pi)) {
      if (error) *error = GetLastError();
      return nullptr;
    }
    // Only the process handle goes to the caller, who has to close it.
    CloseHandle(pi.hThread);
    return pi.hProcess;
  }
  // Starts a command line, waits up to 20 seconds for its end and returns its exit code.
  DWORD RunToEnd(const std::string& line, const char* env = nullptr, const char* folder = nullptr) {
    HANDLE p = Start(line, env, folder);
    EXPECT_NE(p, nullptr);
    // EXPECT_NE records the failure but does not leave the function, so a null handle must be
    // stopped here before it is waited on.
    if (!p) return 0xFFFFFFFF;
    EXPECT_EQ(WaitForSingleObject(p, 20000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(p, &code));
    CloseHandle(p);
    return code;
  }
  // Takes a fresh snapshot on each call, so calling it again after a process ends shows the
  // change. The name is compared exactly, case included.
  bool Listed(const std::string& name) {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 e{};
    // Process32First needs the structure's size filled in beforehand.
    e.dwSize = sizeof e;
    bool found = false;
    for (BOOL more = Process32First(snap, &e); more; more = Process32Next(snap, &e))
      if (name == e.szExeFile) found = true;
    CloseHandle(snap);
    return found;
  }
};

TEST_F(ProcessTest, ExitCodeArgumentsFolderAndStoreRecord) {
  // printf repeats its format for each argument, so a bar closes every one and the quoted "two
  // words" shows up as a single argument. The output names are relative, which puts the files in
  // the child's working folder.
  Script("C:\\Tools\\echoer.exe", "printf '%s|' \"$@\" > args.txt; pwd > folder.txt; exit 7");
  CreateDirectoryA("C:\\Work", nullptr);
  EXPECT_EQ(RunToEnd("\"C:\\Tools\\echoer.exe\" one \"two words\" three", nullptr, "C:\\Work"), 7u);
  EXPECT_EQ(Read("C:\\Work\\args.txt"), "one|two words|three|");
  // pwd ends its line with a newline, which substr cuts off. The expected path is made canonical
  // because the shell may print the folder with symbolic links resolved.
  EXPECT_EQ(fs::path(Read("C:\\Work\\folder.txt").substr(0, Read("C:\\Work\\folder.txt").size() - 1)),
            fs::canonical(machine_.Host("C:\\Work")));
  const auto records = machine::Processes();
  // Only the started child is recorded here; processes such as explorer.exe, which Listed finds in
  // another test, are not in this store.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].image, "C:\\Tools\\echoer.exe");
  EXPECT_EQ(records[0].show, SW_HIDE);
  EXPECT_EQ(records[0].flags, CREATE_NEW_CONSOLE);
  ASSERT_TRUE(records[0].exit_code);
  EXPECT_EQ(*records[0].exit_code, 7u);
  // 0x3000 is the high integrity level, the same one IntegrityOfEngineAndShell expects of the
  // engine itself.
  EXPECT_NE(records[0].token.find("integrity=0x3000"), std::string::npos);
}

TEST_F(ProcessTest, FolderDefaultsToTheCurrentOne) {
  Script("C:\\Tools\\here.exe", "pwd > where.txt");
  CreateDirectoryA("C:\\Cur", nullptr);
  ASSERT_TRUE(SetCurrentDirectoryA("C:\\Cur"));
  // No folder is passed, so the script's relative where.txt must land in the current folder,
  // C:\Cur.
  EXPECT_EQ(RunToEnd("C:\\Tools\\here.exe"), 0u);
  EXPECT_FALSE(Read("C:\\Cur\\where.txt").empty());
  SetCurrentDirectoryA("C:\\");
}

TEST_F(ProcessTest, BareNamesSearchCurrentSystemAndWindowsFoldersWithExe) {
  Script("C:\\Windows\\System32\\systool.exe", "exit 3");
  Script("C:\\Windows\\wintool.exe", "exit 4");
  PVOID old = nullptr;
  Wow64DisableWow64FsRedirection(&old);  // System32 as itself, not SysWOW64
  // The name has neither folder nor extension: ".exe" is added and the system folder searched.
  // Redirection has to be off, or a 32-bit process would be sent to SysWOW64, where no script was
  // written.
  EXPECT_EQ(RunToEnd("systool"), 3u);
  Wow64RevertWow64FsRedirection(old);
  EXPECT_EQ(RunToEnd("wintool.exe"), 4u);
  DWORD error = 0;
  // A bare name that no searched folder holds gives "file not found", while a path whose folder is
  // missing gives "path not found".
  EXPECT_EQ(Start("nosuchtool", nullptr, nullptr, &error), nullptr);
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Start("C:\\Missing\\x.exe", nullptr, nullptr, &error), nullptr);
  EXPECT_EQ(error, ERROR_PATH_NOT_FOUND);
}

TEST_F(ProcessTest, EnvironmentBlockReplacesAllButTheMachineRoot) {
  Script("C:\\Tools\\env.exe", "env | sort > env.txt");
  CreateDirectoryA("C:\\E", nullptr);
  ::setenv("TVX_PROCESS_TEST_OUTER", "outer", 1);
  // The written \0 ends the last string and the literal's own terminator follows it; the empty
  // string this makes closes the block.
  static const char block[] = "A=1\0B=two words\0";
  EXPECT_EQ(RunToEnd("C:\\Tools\\env.exe", block, "C:\\E"), 0u);
  const std::string env = Read("C:\\E\\env.txt");
  EXPECT_NE(env.find("A=1\n"), std::string::npos);
  EXPECT_NE(env.find("B=two words\n"), std::string::npos);
  // The block does not name TARVEX_MACHINE, yet the child must still receive it with the root of
  // this test's machine.
  EXPECT_NE(env.find("TARVEX_MACHINE=" + machine_.root().string()), std::string::npos);
  EXPECT_EQ(env.find("TVX_PROCESS_TEST_OUTER"), std::string::npos);
  // No block: the child inherits.
  EXPECT_EQ(RunToEnd("C:\\Tools\\env.exe", nullptr, "C:\\E"), 0u);
  EXPECT_NE(Read("C:\\E\\env.txt").find("TVX_PROCESS_TEST_OUTER=outer"), std::string::npos);
  ::unsetenv("TVX_PROCESS_TEST_OUTER");
}

TEST_F(ProcessTest, RunningChildIsStillActiveListedAndTerminatedWithItsGroup) {
  // The shell puts sleep in the background and waits, so two host processes run. Ending only the
  // shell would leave the sleep behind, which the group check below would notice.
  Script("C:\\Tools\\sleeper.exe", "sleep 30 & wait");
  HANDLE p = Start("C:\\Tools\\sleeper.exe");
  ASSERT_NE(p, nullptr);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(p, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  // A wait of 0 milliseconds only polls: it reports the state at once and does not block.
  EXPECT_EQ(WaitForSingleObject(p, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(Listed("sleeper.exe"));
  EXPECT_TRUE(Listed("explorer.exe"));
  // Taken while the child is alive. The number also names its process group, which is why it is
  // negated for kill below.
  const long group = win32::HostProcessId(p);
  ASSERT_TRUE(TerminateProcess(p, 42));
  EXPECT_EQ(WaitForSingleObject(p, 10000), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeProcess(p, &code));
  // The code given to TerminateProcess becomes the exit code, whatever the script would have
  // returned.
  EXPECT_EQ(code, 42u);
  EXPECT_FALSE(Listed("sleeper.exe"));
  // The whole group went, the sleeping grandchild with it.
  for (int i = 0; i < 200 && ::kill(-static_cast<pid_t>(group), 0) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Signal 0 delivers nothing and only asks whether the group can be signalled. The loop above
  // allows about 2 seconds (200 tries of 10 ms), since members may take a moment to disappear
  // after the child's handle is signalled.
  EXPECT_NE(::kill(-static_cast<pid_t>(group), 0), 0);
  CloseHandle(p);
  // A closed handle makes the wait fail instead of reporting the process as ended.
  EXPECT_EQ(WaitForSingleObject(p, 0), WAIT_FAILED);
}

TEST_F(ProcessTest, RemoteThreadRunsOnlyAtExitProcessAndEndsTheChild) {
  // exec replaces the shell with sleep, so the child is a single process.
  Script("C:\\Tools\\sleeper.exe", "exec sleep 30");
  HANDLE p = Start("C:\\Tools\\sleeper.exe");
  ASSERT_NE(p, nullptr);
  HANDLE opened = OpenProcess(0x43A, FALSE, GetProcessId(p));
  ASSERT_NE(opened, nullptr);
  HMODULE kernel32 = LoadLibraryA("kernel32.dll");
  auto other = reinterpret_cast<LPTHREAD_START_ROUTINE>(GetProcAddress(kernel32, "GetCurrentProcessId"));
  // A start address other than ExitProcess is refused with a null handle, even though it is a real
  // kernel32 function.
  EXPECT_EQ(CreateRemoteThread(opened, nullptr, 0, other, nullptr, 0, nullptr), nullptr);
  auto exit_process = reinterpret_cast<LPTHREAD_START_ROUTINE>(GetProcAddress(kernel32, "ExitProcess"));
  // The thread's parameter is the argument of ExitProcess, so the child has to end with code 5.
  HANDLE thread = CreateRemoteThread(opened, nullptr, 0, exit_process, reinterpret_cast<LPVOID>(5), 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForSingleObject(opened, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(p, &code);
  EXPECT_EQ(code, 5u);
  // The store must agree with the process handle about the exit code.
  EXPECT_EQ(*machine::Processes().back().exit_code, 5u);
  for (HANDLE h : {thread, opened, p}) CloseHandle(h);
}

TEST_F(ProcessTest, OtherUsersProcessesOpenOnlyWithDebugPrivilege) {
  Script("C:\\Tools\\sleeper.exe", "exec sleep 30");
  // The wide call also takes a writable command line, here the string's own buffer.
  std::u16string line = u"C:\\Tools\\sleeper.exe";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessWithLogonW(u"Other", u"DOM", u"secret", LOGON_WITH_PROFILE, nullptr, line.data(), 0,
                                      nullptr, nullptr, &si, &pi));
  const auto record = machine::Processes().back();
  EXPECT_EQ(record.logon_user, "Other");
  EXPECT_EQ(record.logon_domain, "DOM");
  // The password passed to the call must not turn up in the token text that the store keeps.
  EXPECT_EQ(record.token.find("secret"), std::string::npos);
  EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pi.dwProcessId), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Opening the other user's process takes two steps: the profile must hold the privilege, and the
  // token must then have it enabled. Adjusting a token enables privileges it holds but does not
  // add new ones.
  machine::UpdateProfile([](machine::Profile& p) { p.privileges.push_back("SeDebugPrivilege"); });
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
  TOKEN_PRIVILEGES tp{};
  ASSERT_TRUE(LookupPrivilegeValueA(nullptr, "SeDebugPrivilege", &tp.Privileges[0].Luid));
  tp.PrivilegeCount = 1;
  tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &tp, sizeof tp, nullptr, nullptr));
  HANDLE opened = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pi.dwProcessId);
  ASSERT_NE(opened, nullptr);
  // Ends the sleeper now, as it would otherwise run on for its 30 seconds.
  TerminateProcess(pi.hProcess, 0);
  for (HANDLE h : {opened, token, pi.hThread, pi.hProcess}) CloseHandle(h);
}

TEST_F(ProcessTest, PrivilegesLookupAdjustRemoveAndDuplicate) {
  LUID luid{};
  EXPECT_FALSE(LookupPrivilegeValueA(nullptr, "SeNoSuchPrivilege", &luid));
  EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_PRIVILEGE);
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &token));
  // Sets one privilege and returns the last error, or 0xFFFFFFFF when the call itself fails. The
  // error matters even on success, because AdjustTokenPrivileges returns TRUE when the token lacks
  // the privilege and reports it only as ERROR_NOT_ALL_ASSIGNED.
  auto adjust = [&](const char* name, DWORD attributes) {
    TOKEN_PRIVILEGES tp{};
    LookupPrivilegeValueA(nullptr, name, &tp.Privileges[0].Luid);
    tp.PrivilegeCount = 1;
    tp.Privileges[0].Attributes = attributes;
    const BOOL ok = AdjustTokenPrivileges(token, FALSE, &tp, sizeof tp, nullptr, nullptr);
    return ok ? GetLastError() : 0xFFFFFFFFu;
  };
  EXPECT_EQ(adjust("SeDebugPrivilege", SE_PRIVILEGE_ENABLED), ERROR_NOT_ALL_ASSIGNED);
  EXPECT_EQ(adjust("SeBackupPrivilege", SE_PRIVILEGE_ENABLED), ERROR_SUCCESS);
  HANDLE copy = nullptr;
  // The copy must be made between enabling and removing the privilege, so that it holds the
  // enabled state when the two tokens are compared.
  ASSERT_TRUE(DuplicateTokenEx(token, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary, &copy));
  EXPECT_EQ(adjust("SeBackupPrivilege", SE_PRIVILEGE_REMOVED), ERROR_SUCCESS);
  // Removal is final for this token: a privilege taken out cannot be enabled again, unlike one
  // that is only disabled.
  EXPECT_EQ(adjust("SeBackupPrivilege", SE_PRIVILEGE_ENABLED), ERROR_NOT_ALL_ASSIGNED);
  auto privileges = [](HANDLE t) {
    // 64 elements of 8 bytes make the 512 passed below; 64-bit elements also give the buffer the
    // alignment the cast needs.
    std::vector<uint64_t> buffer(64);
    DWORD need = 0;
    EXPECT_TRUE(GetTokenInformation(t, TokenPrivileges, buffer.data(), 512, &need));
    const auto* tp = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
    // Maps the low part of each LUID to its attributes. The 17 looked up below is
    // SeBackupPrivilege.
    std::map<DWORD, DWORD> out;
    for (DWORD i = 0; i < tp->PrivilegeCount; ++i) out[tp->Privileges[i].Luid.LowPart] = tp->Privileges[i].Attributes;
    return out;
  };
  // The copy kept the enabled privilege that the engine's token then lost.
  EXPECT_EQ(privileges(copy).at(17), SE_PRIVILEGE_ENABLED);
  EXPECT_EQ(privileges(token).count(17), 0u);
  // Without TOKEN_ADJUST_PRIVILEGES nothing changes.
  HANDLE query = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &query));
  TOKEN_PRIVILEGES tp{};
  // The entry can stay zeroed: the handle was opened with TOKEN_QUERY only, and the missing access
  // right alone must refuse the call.
  tp.PrivilegeCount = 1;
  EXPECT_FALSE(AdjustTokenPrivileges(query, FALSE, &tp, sizeof tp, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  for (HANDLE h : {query, copy, token}) CloseHandle(h);
}

TEST_F(ProcessTest, IntegrityOfEngineAndShell) {
  // Returns the integrity level of a process, read from its token.
  auto rid = [](HANDLE process) {
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(process, TOKEN_QUERY, &token));
    std::vector<uint64_t> buffer(16);
    DWORD need = 0;
    EXPECT_TRUE(GetTokenInformation(token, TokenIntegrityLevel, buffer.data(), 128, &need));
    PSID sid = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buffer.data())->Label.Sid;
    // The level is the last sub-authority of the label's SID, hence index count - 1; with one
    // sub-authority that is index 0.
    const DWORD r = *GetSidSubAuthority(sid, *GetSidSubAuthorityCount(sid) - 1u);
    CloseHandle(token);
    return r;
  };
  EXPECT_EQ(rid(GetCurrentProcess()), SECURITY_MANDATORY_HIGH_RID);
  DWORD shell = 0;
  GetWindowThreadProcessId(FindWindowA("Progman", nullptr), &shell);
  EXPECT_EQ(shell, win32::kShellProcessId);
  HANDLE p = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, shell);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(rid(p), SECURITY_MANDATORY_MEDIUM_RID);
  CloseHandle(p);
  // Stopping the shell must remove both its window and its process, so the id that opened a moment
  // ago no longer does.
  machine::UpdateProfile([](machine::Profile& pr) { pr.shell_running = false; });
  EXPECT_EQ(FindWindowA("Progman", nullptr), nullptr);
  EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, shell), nullptr);
}

TEST_F(ProcessTest, ShellExecuteOpensByAssociationAndVerb) {
  Script("C:\\Tools\\viewer.exe", "printf '%s|' \"$@\" > seen.txt");
  // Writes a key's default value. A failing ASSERT_EQ leaves only this lambda, not the test.
  auto set = [](const std::string& key, const std::string& value) {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr), 0);
    // A null value name means the key's default value, which is where associations are looked up.
    // The size counts the terminating null.
    RegSetValueExA(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>(value.size() + 1));
    RegCloseKey(h);
  };
  set(".tvd", "TvDoc");
  set("TvDoc\\shell\\view\\command", "\"C:\\Tools\\viewer.exe\" \"%1\" %*");
  CreateDirectoryA("C:\\Docs", nullptr);
  std::ofstream(machine_.Host("C:\\Docs") / "a.tvd") << "x";
  SHELLEXECUTEINFOA info{};
  info.cbSize = sizeof info;
  // SEE_MASK_NOCLOSEPROCESS asks for the process handle in hProcess, which this test then has to
  // close.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = "open";
  info.lpFile = "a.tvd";
  info.lpParameters = "p1";
  info.lpDirectory = "C:\\Docs";
  info.nShow = SW_SHOW;
  // The lookup goes from .tvd to TvDoc and its shell key. Only "view" is registered there, so
  // asking for "open" finds no command.
  EXPECT_FALSE(ShellExecuteExA(&info));
  EXPECT_EQ(GetLastError(), ERROR_NO_ASSOCIATION);
  info.lpVerb = nullptr;  // the only verb is the first one
  ASSERT_TRUE(ShellExecuteExA(&info));
  ASSERT_NE(info.hProcess, nullptr);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 20000), WAIT_OBJECT_0);
  CloseHandle(info.hProcess);
  // %1 became the full path, although lpFile was relative to lpDirectory, and %* became the
  // parameter p1.
  EXPECT_EQ(Read("C:\\Docs\\seen.txt"), "C:\\Docs\\a.tvd|p1|");
  info.lpFile = "missing.tvd";
  // The extension is still associated, so the error must name the missing file rather than a
  // missing association.
  EXPECT_FALSE(ShellExecuteExA(&info));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A program runs as it is.
  Script("C:\\Tools\\prog.exe", "exit 9");
  info.lpFile = "C:\\Tools\\prog.exe";
  info.lpVerb = "open";
  ASSERT_TRUE(ShellExecuteExA(&info));
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 20000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  EXPECT_EQ(code, 9u);
  CloseHandle(info.hProcess);
  // WinExec reports success with a value above 31.
  EXPECT_GT(WinExec("C:\\Tools\\prog.exe", SW_SHOW), 31u);
  // A URL opens through its scheme, and fails without one.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(ShellExecuteA(nullptr, nullptr, "tvxurl://host/page", nullptr, nullptr, 1)),
            31u);
  set("tvxurl\\shell\\open\\command", "\"C:\\Tools\\viewer.exe\" \"%1\"");
  // ShellExecuteA reports success with a value above 32, here 42. The call before the scheme was
  // registered gave 31, the code for no association.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(ShellExecuteA(nullptr, nullptr, "tvxurl://host/page", nullptr, "C:\\Docs", 1)),
            42u);
  // The value 2 is the "file not found" error code.
  EXPECT_EQ(WinExec("C:\\Tools\\none.exe", SW_SHOW), 2u);
}

TEST_F(ProcessTest, ServicesWindowsKeyboardAndShutdown) {
  machine::PutService({"Spooler", "Print Spooler", SERVICE_RUNNING});
  SC_HANDLE m = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(OpenServiceA(m, "NoSuch", SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  // The service was stored as "Spooler", so the lower-case name shows that the lookup ignores
  // case.
  SC_HANDLE s = OpenServiceA(m, "spooler", SERVICE_QUERY_STATUS);
  ASSERT_NE(s, nullptr);
  SERVICE_STATUS st{};
  ASSERT_TRUE(QueryServiceStatus(s, &st));
  EXPECT_EQ(st.dwCurrentState, SERVICE_RUNNING);
  CloseServiceHandle(s);
  CloseServiceHandle(m);
  // Naming another computer must fail; the calls above passed null for the local one.
  EXPECT_EQ(OpenSCManagerA("\\\\ELSEWHERE", nullptr, SC_MANAGER_CONNECT), nullptr);

  const uint32_t note = machine::AddWindow("Notepad", "a.txt - Notepad", 1234);
  // Walks the top-level windows in their order: the shell's Progman window is the desktop's first
  // child and the window just added follows it.
  HWND top = GetWindow(GetDesktopWindow(), GW_CHILD);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(top), win32::kProgmanWindow);
  HWND next = GetWindow(top, GW_HWNDNEXT);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(next), note);
  char text[64];
  // The returned length leaves out the terminating null: "Notepad" has 7 characters.
  EXPECT_EQ(GetClassNameA(next, text, sizeof text), 7);
  EXPECT_STREQ(text, "Notepad");
  EXPECT_TRUE(PostMessageA(next, WM_CLOSE, 0, 0));
  // A posted message is recorded as window, message, wParam and lParam in decimal; WM_CLOSE is 16.
  EXPECT_EQ(machine::RecordedActions().back().second, std::to_string(note) + " 16 0 0");

  BYTE keys[256];
  machine::UpdateProfile([](machine::Profile& p) { p.keys_down = {VK_SHIFT}; });
  ASSERT_TRUE(GetKeyboardState(keys));
  // A key that is held down has the high bit of its byte set.
  EXPECT_EQ(keys[VK_SHIFT], 0x80);
  EXPECT_EQ(keys[VK_CONTROL], 0);

  // The same call must fail first and succeed later; enabling SeShutdownPrivilege in between is
  // what makes the difference.
  EXPECT_FALSE(ExitWindowsEx(EWX_REBOOT, 0));
  EXPECT_EQ(GetLastError(), ERROR_PRIVILEGE_NOT_HELD);
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token);
  TOKEN_PRIVILEGES tp{};
  LookupPrivilegeValueA(nullptr, "SeShutdownPrivilege", &tp.Privileges[0].Luid);
  tp.PrivilegeCount = 1;
  tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr);
  CloseHandle(token);
  EXPECT_TRUE(ExitWindowsEx(EWX_REBOOT, 0));
  // The action is recorded as flags and reason: EWX_REBOOT is 2 and the reason passed was 0.
  EXPECT_EQ(machine::RecordedActions().back(), (std::pair<std::string, std::string>{"ExitWindowsEx", "2 0"}));
}

}  // namespace
