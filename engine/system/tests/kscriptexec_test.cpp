// The operating-system routines of the statements: texts and GUIDs, the image test, memory
// figures, processes and services, privileges, the keyboard, composition, windows,
// shutdown, the environment and library registration (server library, script server and
// type library).
#include "system/kscriptexec.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <regex>

#include "com/typelib.h"
#include "machine/profile.h"
#include "machine/stores.h"
#include "program_fixture.h"
#include "system/uRegEx.h"
#include "win32/desktop.h"
#include "win32/library.h"
#include "win32/process.h"
#include "win32/services.h"

namespace {

using namespace tarvex::sys;

// A PE image: DOS header pointing at NT headers with the machine field.
std::string Image(uint16_t machine, uint32_t lfanew = 0x80, size_t size = 0x80 + 264) {
  // Zero-filled, so a field that is not set below reads as 0. The default size leaves 264 bytes
  // behind a header offset of 0x80.
  std::string b(size, '\0');
  b[0] = 'M';
  b[1] = 'Z';
  // Stores the header offset at byte 60 with the low byte first: 0x80 becomes 80 00 00 00.
  for (int i = 0; i < 4; ++i) b[60 + i] = static_cast<char>(lfanew >> (8 * i));
  // The signature and machine field take 6 bytes and are written just when they fit. An offset
  // such as 0x7FFFFFF0 therefore leaves an image whose DOS header points past its end.
  if (lfanew + 6 <= size) {
    // The explicit length keeps the two NULs, which would otherwise end the string after "PE".
    b.replace(lfanew, 4, std::string("PE\0\0", 4));
    b[lfanew + 4] = static_cast<char>(machine & 0xFF);
    b[lfanew + 5] = static_cast<char>(machine >> 8);
  }
  return b;
}

// A source location is a path, a '*' and a line number. The file part loses folder and extension,
// so "C:\Work\Scripts\setup.tvs*120" gives "setup" and 120; without the '*' the answers are an
// empty name and 0.
TEST(ScriptExecTexts, SourceLocationSplitAndFileNames) {
  EXPECT_EQ(StatementSourceFile("C:\\Work\\Scripts\\setup.tvs*120"), "setup");
  EXPECT_EQ(StatementSourceLine("C:\\Work\\Scripts\\setup.tvs*120"), 120);
  EXPECT_EQ(StatementSourceFile("C:\\Work\\setup.tvs"), "");
  EXPECT_EQ(StatementSourceLine("C:\\Work\\setup.tvs"), 0);
  // A number followed by other text counts as no number, and so does one beyond 32 bits: both give
  // 0, not a partial or wrapped value.
  EXPECT_EQ(StatementSourceLine("a*12x"), 0);
  EXPECT_EQ(StatementSourceLine("a*99999999999"), 0);
  std::string head, tail;
  // Splits at the first separator and leaves later ones in the tail. The second call reuses both
  // strings, so the empty tail shows that the old "b=c" is cleared when the separator is absent.
  SplitAtText("a=b=c", head, tail, "=");
  EXPECT_EQ(head, "a");
  EXPECT_EQ(tail, "b=c");
  SplitAtText("abc", head, tail, "=");
  EXPECT_EQ(head, "abc");
  EXPECT_EQ(tail, "");
  // Takes whole paths: the drive's colon and the backslashes pass, while '?' and '|' are refused.
  EXPECT_FALSE(IsValidFileName("C:\\Program Files\\a?b.txt"));
  EXPECT_TRUE(IsValidFileName("C:\\Program Files\\ab.txt"));
  EXPECT_FALSE(IsValidFileName("C:\\x\\a|b"));
}

TEST(ScriptExecTexts, PackedGuidsAndNewGuids) {
  // The first three groups are reversed by character (12345678 to 87654321, 9ABC to CBA9, DEF0 to
  // 0FED). In the last two the characters swap in pairs (1234 to 2143, 56789ABCDEF0 to
  // 6587A9CBED0F). Braces and dashes are dropped.
  EXPECT_EQ(PackGuid("{12345678-9ABC-DEF0-1234-56789ABCDEF0}"), "87654321CBA90FED21436587A9CBED0F");
  // Each text breaks one rule of the 38-character form, such as a missing brace, a short last
  // group, a wrong dash, a digit outside hex or a character after the end. The answer is then
  // empty, never a partly packed GUID.
  for (const char* bad : {"", "{12345678-9ABC-DEF0-1234-56789ABCDEF0", "12345678-9ABC-DEF0-1234-56789ABCDEF0",
                                "{12345678-9ABC-DEF0-1234-56789ABCDEF}", "{12345678+9ABC-DEF0-1234-56789ABCDEF0}",
                                "{1234567G-9ABC-DEF0-1234-56789ABCDEF0}", "{}", "{12345678-9ABC-DEF0-1234-56789ABCDEF0}x"})
    EXPECT_EQ(PackGuid(bad), "") << bad;
  // One pattern serves both functions: each must give braces and upper-case digits.
  const std::regex upper("\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}");
  EXPECT_TRUE(std::regex_match(NewGuidString(), upper));
  EXPECT_TRUE(std::regex_match(NewGuidStringUpper(), upper));
  EXPECT_NE(NewGuidString(), NewGuidString());
}

TEST(ScriptExecImages, SixtyFourBitImageTestOnBytes) {
  // The machine fields of x64, Itanium and 32-bit x86. Both 64-bit kinds count, so a test for
  // 0x8664 alone would not do.
  const std::string x64 = Image(0x8664), ia64 = Image(0x200), i386 = Image(0x14C);
  auto test = [](const std::string& b) { return Is64BitImageBytes(reinterpret_cast<const uint8_t*>(b.data()), b.size()); };
  EXPECT_TRUE(test(x64));
  EXPECT_TRUE(test(ia64));
  EXPECT_FALSE(test(i386));
  EXPECT_FALSE(test("plain text, not an image at all, long enough to hold a DOS header....."));
  EXPECT_FALSE(test(x64.substr(0, 40)));                     // shorter than the DOS header
  EXPECT_FALSE(test(x64.substr(0, 0x80 + 100)));             // NT headers cut short
  EXPECT_FALSE(test(Image(0x8664, 0x7FFFFFF0)));             // header offset past the end
  EXPECT_FALSE(test(Image(0x8664, 0x80000000u)));            // negative offset
  EXPECT_FALSE(test(Image(0x8664, 0)));                      // no offset
  std::string bad_signature = x64;
  // Offset 0x81 is the 'E' of "PE". The DOS header and the machine field stay valid, so the
  // signature alone decides this case.
  bad_signature[0x81] = 'X';
  EXPECT_FALSE(test(bad_signature));
}

class ScriptExecTest : public systest::ProgramTest {};

TEST_F(ScriptExecTest, SixtyFourBitImageTestOnFiles) {
  WriteFile("C:\\Bin\\x64.dll", Image(0x8664));
  WriteFile("C:\\Bin\\ia64.dll", Image(0x200));
  WriteFile("C:\\Bin\\x86.dll", Image(0x14C));
  WriteFile("C:\\Bin\\readme.txt", "just text\r\n");
  // The file is 392 bytes long and its header offset lies far behind that, so the reader must
  // treat a failed read as "not 64-bit".
  WriteFile("C:\\Bin\\far.dll", Image(0x8664, 0x7FFF0000));
  EXPECT_TRUE(Is64BitImage("C:\\Bin\\x64.dll"));
  EXPECT_TRUE(Is64BitImage("C:\\Bin\\ia64.dll"));
  EXPECT_FALSE(Is64BitImage("C:\\Bin\\x86.dll"));
  EXPECT_FALSE(Is64BitImage("C:\\Bin\\readme.txt"));
  EXPECT_FALSE(Is64BitImage("C:\\Bin\\far.dll"));
  EXPECT_FALSE(Is64BitImage("C:\\Bin\\missing.dll"));
}

TEST_F(ScriptExecTest, MemoryFiguresWithAndWithoutTheExtendedCall) {
  // In megabytes: 6 GB is 6144, 10 GB is 10240, and 3 GB plus 524288 bytes is 3072.5, reported as
  // 3073.
  machine::UpdateProfile([](machine::Profile& p) {
    p.total_phys = 6ull << 30;
    p.avail_phys = (3ull << 30) + 524288;  // rounds up
    p.total_page_file = 10ull << 30;
  });
  // The argument picks the figure: 0 the share of memory in use in percent, 1 total and 2 free
  // physical memory, 3 the total page file. Other numbers give -1.
  EXPECT_EQ(GetMemoryFigure(0), 50);
  EXPECT_EQ(GetMemoryFigure(1), 6144);
  EXPECT_EQ(GetMemoryFigure(2), 3073);
  EXPECT_EQ(GetMemoryFigure(3), 10240);
  EXPECT_EQ(GetMemoryFigure(7), -1);
  EXPECT_EQ(GetMemoryFigure(-1), -1);
  machine::UpdateProfile([](machine::Profile& p) { p.missing_entries = {"kernel32.dll!GlobalMemoryStatusEx"}; });
  EXPECT_EQ(GetMemoryFigure(1), 4096);  // the 32-bit record stops at 4 GB
  EXPECT_EQ(GetMemoryFigure(2), 3073);
}

TEST_F(ScriptExecTest, ArchitectureServerWow64FolderAndComposition) {
  EXPECT_EQ(GetNativeArchitecture(), "AMD64");
  EXPECT_FALSE(IsServerOS());
  EXPECT_EQ(GetSystemWow64Dir(), "C:\\Windows\\SysWOW64");
  EXPECT_TRUE(IsDwmCompositionEnabled());
  machine::UpdateProfile([](machine::Profile& p) {
    p.native_arch = machine::kArchIA64;
    // 3 is the Windows product type of a server.
    p.product_type = 3;
    p.dwm_composition = false;
  });
  EXPECT_EQ(GetNativeArchitecture(), "IA64");
  EXPECT_TRUE(IsServerOS());
  EXPECT_FALSE(IsDwmCompositionEnabled());
  machine::UpdateProfile([](machine::Profile& p) {
    p.dwm_composition = true;
    // Composition is switched on again in the same update, so the false answer below comes from
    // the missing entry point. The architecture likewise falls back to X86 though the profile
    // still says IA64.
    p.missing_entries = {"kernel32.dll!GetNativeSystemInfo", "dwmapi.dll!DwmIsCompositionEnabled",
                         "kernel32.dll!GetSystemWow64DirectoryA"};
  });
  EXPECT_EQ(GetNativeArchitecture(), "X86");
  EXPECT_FALSE(IsDwmCompositionEnabled());
  EXPECT_EQ(GetSystemWow64Dir(), "");
  machine::UpdateProfile([](machine::Profile& p) {
    // With the entry points back and composition still on, the major version 5 is the sole reason
    // left for the last answer.
    p.missing_entries.clear();
    p.major = 5;
  });
  EXPECT_FALSE(IsDwmCompositionEnabled());  // before Vista
}

TEST_F(ScriptExecTest, ProcessesAreSeenUntilTheyEndAndKilledRemotely) {
  // The worker sleeps for 30 seconds so that it is still alive for the lookups and the kill.
  Script("C:\\Tools\\Worker.exe", "exec sleep 30");
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessA takes the command line as a writable buffer, so it is a string's data and not a
  // literal.
  std::string line = "C:\\Tools\\Worker.exe";
  ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  // Process names are matched without regard to case.
  EXPECT_TRUE(IsProcessRunning("worker.EXE"));
  EXPECT_EQ(GetProcessIdByName("Worker.exe"), pi.dwProcessId);
  EXPECT_EQ(GetProcessIdByName("explorer.exe"), win32::kShellProcessId);
  EXPECT_FALSE(IsProcessRunning("other.exe"));
  EXPECT_TRUE(KillProcessRemote(pi.dwProcessId, 77));
  DWORD code = 0;
  // The open handle keeps the exit code readable after the process has ended; 77 is the code that
  // was handed to KillProcessRemote.
  GetExitCodeProcess(pi.hProcess, &code);
  EXPECT_EQ(code, 77u);
  EXPECT_FALSE(IsProcessRunning("Worker.exe"));
  // 0 means that no such process was found.
  EXPECT_EQ(GetProcessIdByName("Worker.exe"), 0u);
  EXPECT_FALSE(KillProcessRemote(pi.dwProcessId, 1));  // gone
  EXPECT_FALSE(KillProcessRemote(win32::kShellProcessId, 1));
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

TEST_F(ScriptExecTest, ServiceStates) {
  machine::PutService({"TvxSvc", "Tarvex test service", SERVICE_RUNNING});
  machine::PutService({"TvxPaused", "Paused one", SERVICE_PAUSED});
  // The results are the Windows state numbers, 4 for running and 7 for paused. -1 covers an
  // unknown service as well as a computer that cannot be reached.
  EXPECT_EQ(QueryServiceState("", "TvxSvc"), 4);
  EXPECT_EQ(QueryServiceState("", "tvxpaused"), 7);
  EXPECT_EQ(QueryServiceState("", "NoSuchService"), -1);
  EXPECT_EQ(QueryServiceState("\\\\FARAWAY", "TvxSvc"), -1);
  // The machine's own name is accepted in place of the empty one and reaches the same services.
  EXPECT_EQ(QueryServiceState("TARVEX-PC", "TvxSvc"), 4);
}

TEST_F(ScriptExecTest, PrivilegesKeyboardWindowsAndShutdown) {
  EXPECT_TRUE(EnablePrivilege("SeBackupPrivilege", 1));
  EXPECT_FALSE(EnablePrivilege("SeDebugPrivilege", 1));  // not held
  EXPECT_FALSE(ExitWindowsEx(EWX_REBOOT, 0));             // SeShutdownPrivilege not enabled yet
  // The plain call above was refused for lack of the privilege, so success here shows that the
  // function enables it before it asks for the shutdown.
  EXPECT_TRUE(ExitWindowsPrivileged(EWX_REBOOT | EWX_FORCE));
  // The flags and the reason: EWX_REBOOT (2) with EWX_FORCE (4) gives 6, and the reason is 0.
  EXPECT_EQ(machine::RecordedActions().back().second, "6 0");

  EXPECT_FALSE(IsCtrlAltShiftDown());
  // VK_MENU is the Alt key. Two of the three keys are down, which is not enough for the combined
  // test.
  machine::UpdateProfile([](machine::Profile& p) { p.keys_down = {VK_CONTROL, VK_MENU}; });
  EXPECT_TRUE(IsCtrlDown());
  EXPECT_TRUE(IsAltDown());
  EXPECT_FALSE(IsShiftDown());
  EXPECT_FALSE(IsCtrlAltShiftDown());
  machine::UpdateProfile([](machine::Profile& p) { p.keys_down = {VK_CONTROL, VK_MENU, VK_SHIFT}; });
  EXPECT_TRUE(IsCtrlAltShiftDown());

  const uint32_t a = machine::AddWindow("TvxMain", "Setup - Part one", 10);
  const uint32_t b = machine::AddWindow("TvxMain", "Setup - Part two", 11);  // on top of a
  // Without a class or a caption there is nothing to look for, so the call finds nothing instead
  // of matching the first window.
  EXPECT_FALSE(CloseWindowsByText("", "", true));
  EXPECT_FALSE(CloseWindowsByText("tvxmain", "", true));  // case-sensitive
  const size_t before = machine::RecordedActions().size();
  // The class has to match, while the caption may be given in part. Both windows fit, and just the
  // upper one, b, receives messages.
  EXPECT_TRUE(CloseWindowsByText("TvxMain", "Part", true));
  auto actions = machine::RecordedActions();
  ASSERT_EQ(actions.size(), before + 2);
  // 31 is WM_CANCELMODE and 16 is WM_CLOSE; the order matters, since the first ends a modal state
  // such as an open menu before the window is told to close.
  EXPECT_EQ(actions[before].second, std::to_string(b) + " 31 0 0");
  EXPECT_EQ(actions[before + 1].second, std::to_string(b) + " 16 0 0");
  // With false the call just looks: it reports the match, and the count below shows that no
  // message was sent.
  EXPECT_TRUE(CloseWindowsByText("", "one", false));
  EXPECT_EQ(machine::RecordedActions().size(), before + 2);
  (void)a;
  EXPECT_TRUE(CloseWindowsByText("Progman", "", false));
}

TEST_F(ScriptExecTest, EnvironmentAndBrowserVersion) {
  ::setenv("TVX_ENV_PROBE", "probe value", 1);
  const std::string block = GetEnvironmentBlock();
  // rfind with position 0 matches at the very start or not at all. The block opens with the hidden
  // entry that holds drive C's current folder, and $NEWLINE$ stands between the entries.
  EXPECT_EQ(block.rfind("=C:=C:\\$NEWLINE$", 0), 0u) << block.substr(0, 40);
  EXPECT_NE(block.find("$NEWLINE$TVX_ENV_PROBE=probe value"), std::string::npos);
  // The marker is 9 characters long and separates entries; it does not follow the last one.
  EXPECT_NE(block.substr(block.size() - 9), "$NEWLINE$");
  ::unsetenv("TVX_ENV_PROBE");
  // A fresh machine keeps the browser version of its profile; the registry value is what counts.
  EXPECT_EQ(GetIEVersion(), machine::Profile::Default().browser_version);
  DWORD error = 0;
  ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Internet Explorer", "Version", error,
                             "8.0.6001.18702"));
  EXPECT_EQ(GetIEVersion(), "8.0.6001.18702");
  RegRemoveValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Internet Explorer", "Version", error);
  // An empty answer although the profile still names a browser version: there is no fallback once
  // the value is gone.
  EXPECT_EQ(GetIEVersion(), "");
}

class RegisterLibraryTest : public systest::ProgramTest {
 protected:
  // Reads how often the test server library was called from the registry, where it keeps its
  // counts. v starts at 0 for a value not yet written.
  uint32_t Calls(const char* name) {
    uint32_t v = 0;
    DWORD error = 0;
    RegReadDWord(HKEY_CLASSES_ROOT, "TvxRegMod", name, error, v);
    return v;
  }
  std::string Current() {
    char buffer[MAX_PATH + 1] = {};
    GetCurrentDirectoryA(sizeof buffer, buffer);
    return buffer;
  }
  // Looks up the shared object that holds LoadLibraryA and expects the built server library in the
  // same folder. win_path must not exist yet, since copy_file throws on an existing target.
  void CopyServerLibrary(const std::string& win_path) {
    Dl_info info{};
    ASSERT_TRUE(dladdr(reinterpret_cast<void*>(&LoadLibraryA), &info));
    const auto built = std::filesystem::path(info.dli_fname).parent_path() / "libtvxregmod.so";
    std::filesystem::create_directories(machine_.Host(win_path).parent_path());
    std::filesystem::copy_file(built, machine_.Host(win_path));
  }
};

TEST_F(RegisterLibraryTest, ServerLibraryIsCalledOnceAndAFailingResultGivesFalse) {
  CopyServerLibrary("C:\\Program Files\\Tvx\\server.dll");
  // A folder other than the library's, so the later checks can tell that the current folder is the
  // same after registering, also after failed attempts.
  ASSERT_TRUE(SetCurrentDirectoryA("C:\\Users"));
  EXPECT_TRUE(RegisterLibrary("C:\\Program Files\\Tvx\\server.dll", true));
  EXPECT_EQ(Calls("Register"), 1u);
  EXPECT_EQ(Current(), "C:\\Users");
  EXPECT_TRUE(RegisterLibrary("C:\\Program Files\\Tvx\\server.dll", false));
  EXPECT_EQ(Calls("Unregister"), 1u);
  ::setenv("TVX_REGMOD_RESULT", "0x80004005", 1);
  EXPECT_FALSE(RegisterLibrary("C:\\Program Files\\Tvx\\server.dll", true));
  // The count rose although the answer was false: the library was called, and its own result
  // decided.
  EXPECT_EQ(Calls("Register"), 2u);
  ::setenv("TVX_REGMOD_RESULT", "1", 1);  // S_FALSE is not S_OK
  EXPECT_FALSE(RegisterLibrary("C:\\Program Files\\Tvx\\server.dll", true));
  ::unsetenv("TVX_REGMOD_RESULT");
  EXPECT_FALSE(RegisterLibrary("C:\\Program Files\\Tvx\\missing.dll", true));
  // A file that exists but cannot be loaded must fail like a missing one.
  WriteFile("C:\\Program Files\\Tvx\\notalib.dll", "text");
  EXPECT_FALSE(RegisterLibrary("C:\\Program Files\\Tvx\\notalib.dll", true));
  EXPECT_EQ(Current(), "C:\\Users");
  SetCurrentDirectoryA("C:\\");
}

TEST_F(RegisterLibraryTest, ScriptServerRegistersOnlyWhenItEndsWithZero) {
  // Appends its arguments to calls.txt by a relative path. The file is later read from the
  // server's own folder, so the server must be started with that folder as its current one.
  Script("C:\\Program Files\\Tvx\\server.exe",
         "printf '%s|' \"$@\" >> calls.txt; exit ${TVX_SERVER_EXIT:-0}");
  EXPECT_TRUE(RegisterLibrary("C:\\Program Files\\Tvx\\server.exe", true));
  EXPECT_TRUE(RegisterLibrary("C:\\Program Files\\Tvx\\SERVER.EXE", false));
  // Read before the run that ends with 3, which would add a second "/regserver|". The upper-case
  // name in the second call was accepted as the same program.
  EXPECT_EQ(Read("C:\\Program Files\\Tvx\\calls.txt"), "/regserver|/unregserver|");
  ::setenv("TVX_SERVER_EXIT", "3", 1);
  EXPECT_FALSE(RegisterLibrary("C:\\Program Files\\Tvx\\server.exe", true));
  ::unsetenv("TVX_SERVER_EXIT");
  EXPECT_FALSE(RegisterLibrary("C:\\Program Files\\Tvx\\gone.exe", true));
}

TEST_F(RegisterLibraryTest, TypeLibraryRegistersWithItsHelpFolder) {
  com::TypeLibText lib;
  lib.libid = com::guid("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}");
  lib.major = 1;
  lib.name = "TvxLib";
  lib.help_file = "C:\\Help\\Tvx\\tvx.chm";
  WriteFile("C:\\Program Files\\Tvx\\tvx.tlb", com::format_type_library(lib));
  // The same description is reused with another library id, so the two libraries get separate
  // registry keys. Clearing the help file gives the case without a help folder.
  lib.libid = com::guid("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F1}");
  lib.help_file.clear();
  WriteFile("C:\\Program Files\\Tvx\\nohelp.TLB", com::format_type_library(lib));
  WriteFile("C:\\Program Files\\Tvx\\broken.tlb", "TVXTYPELIB 9\r\n");

  EXPECT_TRUE(RegisterLibrary("C:\\Program Files\\Tvx\\tvx.tlb", true));
  std::string text;
  DWORD error = 0;
  // The version part of the key is major and minor; the minor was left at its default, hence
  // "1.0".
  const std::string key = "TypeLib\\{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}\\1.0";
  EXPECT_TRUE(RegReadString(HKEY_CLASSES_ROOT, key + "\\HELPDIR", "", error, text));
  // The folder of the library's help file, with its closing backslash and without the file name.
  EXPECT_EQ(text, "C:\\Help\\Tvx\\");
  // 0 is the neutral language and win32 the platform, under which the path of the library file is
  // kept.
  EXPECT_TRUE(RegReadString(HKEY_CLASSES_ROOT, key + "\\0\\win32", "", error, text));
  EXPECT_EQ(text, "C:\\Program Files\\Tvx\\tvx.tlb");
  EXPECT_TRUE(RegisterLibrary("C:\\Program Files\\Tvx\\nohelp.TLB", true));
  EXPECT_TRUE(RegReadString(HKEY_CLASSES_ROOT, "TypeLib\\{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F1}\\1.0\\HELPDIR", "",
                            error, text));
  // text held the library path from the read above, so an empty string shows that the value exists
  // and was read as empty.
  EXPECT_EQ(text, "");
  EXPECT_FALSE(RegisterLibrary("C:\\Program Files\\Tvx\\broken.tlb", true));
  EXPECT_FALSE(RegisterLibrary("C:\\Program Files\\Tvx\\none.tlb", true));

  EXPECT_TRUE(RegisterLibrary("C:\\Program Files\\Tvx\\tvx.tlb", false));
  // Unregistering removes the whole version key, not just the values below it, which is why a
  // second attempt finds nothing and fails.
  EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, key));
  EXPECT_FALSE(RegisterLibrary("C:\\Program Files\\Tvx\\tvx.tlb", false));  // no longer registered
  // nohelp.TLB is still registered at this point, so the failure comes from the missing entry
  // point and not from an absent key.
  machine::UpdateProfile([](machine::Profile& p) { p.missing_entries = {"oleaut32.dll!UnRegisterTypeLib"}; });
  EXPECT_FALSE(RegisterLibrary("C:\\Program Files\\Tvx\\nohelp.TLB", false));
}

}  // namespace
