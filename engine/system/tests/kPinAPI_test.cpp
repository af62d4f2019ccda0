// Shortcut identities and pinning: the caption lists of the language resources, the verb
// match with and without access-key markers, and the pin and unpin roads on the shell
// object (direct, through the alternate program, and their failures).
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "com/propsys.h"
#include "com/runtime.h"
#include "com/shell_link.h"
#include "machine/machine.h"
#include "machine/stores.h"
#include "machine/testing.h"
#include "system/kPinAPI.h"
#include "tvxtest/files.h"
#include "win32/registry.h"

namespace fs = std::filesystem;

namespace {

using namespace tarvex::sys;
using TActions = std::vector<std::pair<std::string, std::string>>;

// Ends in a backslash because Pinned appends the kind and the file name directly, as in
// "TaskBar\App.lnk". It lies under the AppData folder that SetUp registers, so the two paths must
// change together.
const char* const kPinned = "C:\\Users\\User\\AppData\\Roaming\\Microsoft\\Internet Explorer\\Quick Launch\\User Pinned\\";

// Each test starts on an English 6.1 machine with two language resources and two shortcuts:
// App.lnk leads to a program and Readme.lnk to a text file, which sends pinning down the alternate
// road.
class PinApi : public machine::test::MachineTest {
protected:
    void SetUp() override {
        SetWindows(6, 1);
        PlaceResources("en-US", TVX_SHELL_MUI_EN);
        PlaceResources("de-DE", TVX_SHELL_MUI_DE);
        SetAppData("C:\\Users\\User\\AppData\\Roaming");
        // The folders come before the files, since an ofstream creates no directories and would
        // fail without a word.
        fs::create_directories(Host("C:\\App"));
        fs::create_directories(Host("C:\\Menu"));
        std::ofstream(Host("C:\\App\\app.exe")) << "program";
        std::ofstream(Host("C:\\App\\readme.txt")) << "text";
        WriteLink("C:\\Menu\\App.lnk", "C:\\App\\app.exe");
        WriteLink("C:\\Menu\\Readme.lnk", "C:\\App\\readme.txt");
    }
    fs::path Host(const std::string& path) const { return machine_.Host(path); }
    // Leaving out lcid sets the user back to English (0x0409), so a test that wants German verbs
    // must pass 0x0407 on each call.
    static void SetWindows(uint32_t major, uint32_t minor, uint32_t lcid = 0x0409) {
        machine::UpdateProfile([&](machine::Profile& p) {
            p.major = major;
            p.minor = minor;
            p.user_lcid = lcid;
        });
    }
    // The library goes into both system folders, so a lookup finds it whether the engine's system
    // path resolves to System32 or SysWOW64. Overwriting lets a test place the same language
    // again.
    void PlaceResources(const std::string& language, const char* library) {
        for (const char* system : {"System32", "SysWOW64"}) {
            const fs::path folder = machine_.root() / "drive_c" / "Windows" / system / language;
            fs::create_directories(folder);
            fs::copy_file(library, folder / "shell32.dll.mui", fs::copy_options::overwrite_existing);
        }
    }
    // A failing ASSERT leaves this helper but not the calling test, which would then run on
    // without the AppData value.
    static void SetAppData(const std::string& value) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                                  0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // The size counts the closing NUL, which belongs to the data of a REG_SZ value.
        RegSetValueExA(key, "AppData", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
        RegCloseKey(key);
    }
    // Sets nothing but the target and creates no folder, so the parent of path must exist already.
    void WriteLink(const std::string& path, const std::string& target) {
        com::shell_link::LinkData link;
        link.target = target;
        const std::vector<uint8_t> bytes = com::shell_link::Serialize(link);
        std::ofstream(Host(path), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // Uses EXPECT because ASSERT cannot return from a function with a result; after a failed parse
    // the caller still gets a link, and the test is already marked as failed.
    com::shell_link::LinkData ReadLink(const std::string& path) {
        const std::vector<uint8_t> bytes = tvxtest::ReadByteVector(Host(path));
        com::shell_link::LinkData link;
        EXPECT_TRUE(com::shell_link::Parse(bytes.data(), bytes.size(), &link)) << path;
        return link;
    }
    // Gives the actions recorded after the first count ones. The clamp keeps the start iterator in
    // range: with count 5 and 3 actions it yields an empty list.
    static TActions Since(size_t count) {
        const TActions all = machine::RecordedActions();
        return TActions(all.begin() + static_cast<std::ptrdiff_t>(std::min(count, all.size())), all.end());
    }
    bool Pinned(const std::string& kind, const std::string& name) {
        return fs::exists(Host(std::string(kPinned) + kind + "\\" + name));
    }
    // Runs PinShellItem and checks the progress it reports for each caption: the minimum is 0 and
    // the index runs from 1 up to count. The captions are gathered in seen when the caller passes
    // a list.
    std::string Pin(const std::string& file, const std::string& alternate, bool taskbar, bool start, bool pin,
                    std::vector<std::string>* seen = nullptr) {
        // Starts as a text no test expects, so an expected empty result proves that PinShellItem
        // wrote to it.
        std::string result = "unset";
        PinShellItem(
            file, alternate, taskbar, start, pin,
            [&](const std::string& caption, int32_t index, int32_t minimum, int32_t count) {
                EXPECT_EQ(minimum, 0);
                EXPECT_GE(index, 1);
                EXPECT_LE(index, count);
                if (seen) seen->push_back(caption);
            },
            result);
        return result;
    }
};

TEST_F(PinApi, CaptionListsHoldEveryLanguageOnceSorted) {
    struct Case {
        uint32_t major, minor;
        bool pin, taskbar;
        std::vector<std::string> captions;
    };
    // The captions are compared in order and by byte: '&' sorts before 'P', so "&An Taskleiste
    // anheften" leads. Accented letters are single bytes, \xF6 and \xFC; a hex escape runs on
    // through following hex digits, so mind the letter after it.
    const Case cases[] = {
        {6, 1, true, true, {"&An Taskleiste anheften", "Pin to Tas&kbar"}},
        {6, 1, false, true, {"Unpin from Tas&kbar", "Von Taskleiste l\xF6sen"}},
        {6, 1, true, false, {"An &Startmen\xFC anheften", "Pin to Start Men&u"}},
        {10, 0, false, false, {"Unpin from Start Men&u", "Vom Startmen\xFC l&\xF6sen"}},
        {5, 1, true, true, {}},   // no taskbar captions before Windows 6.0
        {5, 1, true, false, {}},  // the system's own shell32 here has no string table
    };
    // A second copy of a language adds nothing.
    PlaceResources("en-GB", TVX_SHELL_MUI_EN);
    for (const Case& c : cases) {
        // The locale goes back to English here, yet German captions are expected: the list comes
        // from the installed languages, not from the user's own.
        SetWindows(c.major, c.minor);
        EXPECT_EQ(VerbCaptions(c.pin, c.taskbar), c.captions) << c.major << "." << c.minor << c.pin << c.taskbar;
    }
}

TEST_F(PinApi, VerbsMatchWithoutCaseAndThenWithoutAccessKeys) {
    struct Case {
        const char* caption;
        bool pin, taskbar, match;
    };
    // The second pass compares both sides without '&': "Pin to &Taskbar" and the resource's "Pin
    // to Tas&kbar" both become "Pin to Taskbar". "Pin to Taskbar now" shows that the whole caption
    // has to match, not just its beginning.
    const Case cases[] = {
        {"Pin to Tas&kbar", true, true, true},
        {"PIN TO TAS&KBAR", true, true, true},         // first pass, without case
        {"Pin to &Taskbar", true, true, true},         // the marker elsewhere: second pass
        {"Pin to Taskbar", true, true, true},          // no marker at all
        {"An Taskleiste anheften", true, true, true},  // German, marker dropped
        {"VOM STARTMEN\xDC L\xD6SEN", false, false, true},  // accented letters fold too
        {"Pin to Taskbar now", true, true, false},
        {"Pin to Tas&kbar", false, true, false},  // a pin caption is no unpin verb
        {"Pin to Tas&kbar", true, false, false},  // nor a Start-menu verb
        {"&Open", true, true, false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsPinVerb(c.caption, c.pin, c.taskbar), c.match) << c.caption;
}

TEST_F(PinApi, FolderAndStringLookups) {
    EXPECT_EQ(GetQuickLaunchFolder(), "C:\\Users\\User\\AppData\\Roaming\\Microsoft\\Internet Explorer\\Quick Launch\\");
    // The closing backslash is part of the contract: the paths below are built by appending the
    // language folder straight to this result.
    EXPECT_EQ(GetSystemFolderPath().back(), '\\');
    const std::string english = GetSystemFolderPath() + "en-US\\shell32.dll.mui";
    // 5386 is the string id of the taskbar pin caption. An id without a string and a module that
    // does not exist both give an empty text, not an error.
    EXPECT_EQ(LoadStringFromModule(english, 5386), "Pin to Tas&kbar");
    EXPECT_EQ(LoadStringFromModule(english, 1), "");
    EXPECT_EQ(LoadStringFromModule(GetSystemFolderPath() + "xx-XX\\shell32.dll.mui", 5386), "");
    // A user without the Shell Folders value has no Quick Launch folder.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", 0,
                            KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    // Removes the value and leaves the key, so the lookup has to cope with a key that opens but
    // holds no AppData.
    RegDeleteValueA(key, "AppData");
    RegCloseKey(key);
    EXPECT_EQ(GetQuickLaunchFolder(), "");
}

TEST_F(PinApi, PinsAndUnpinsThroughTheItemsVerbs) {
    struct Case {
        uint32_t major, minor, lcid;
        bool taskbar, start;
        bool pinnedTaskbar, pinnedStart;
    };
    // The first flags are what the call asks for, the last two what must then exist. On 6.0 both
    // places are requested and just the Start menu gets its copy, still with an empty result.
    const Case cases[] = {
        {6, 1, 0x0409, true, true, true, true},
        {6, 1, 0x0407, true, false, true, false},  // German verbs
        {6, 0, 0x0409, true, true, false, true},   // no taskbar before 6.1
        {5, 1, 0x0409, true, false, false, false},  // XP, taskbar only: nothing, empty result
    };
    // The cases share one machine. Each ends by unpinning, so a copy left by one case cannot
    // satisfy the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
        SetWindows(c.major, c.minor, c.lcid);
        std::vector<std::string> seen;
        EXPECT_EQ(Pin("C:\\Menu\\App.lnk", "C:\\App\\app.exe", c.taskbar, c.start, true, &seen), "");
        EXPECT_EQ(Pinned("TaskBar", "App.lnk"), c.pinnedTaskbar);
        EXPECT_EQ(Pinned("StartMenu", "App.lnk"), c.pinnedStart);
        // front() on an empty vector is undefined, so the list is read just where a pin took place
        // and captions must have been reported.
        if (c.pinnedTaskbar || c.pinnedStart) {
            EXPECT_EQ(seen.front(), "&Open");
        }
        // Unpinning also runs where nothing was pinned, and must report an empty result there too.
        EXPECT_EQ(Pin("C:\\Menu\\App.lnk", "C:\\App\\app.exe", c.taskbar, c.start, false), "");
        EXPECT_FALSE(Pinned("TaskBar", "App.lnk"));
        EXPECT_FALSE(Pinned("StartMenu", "App.lnk"));
    }
    // The shortcut's pinned copy, and the shell's record of the verbs run.
    SetWindows(6, 1);
    // The log still holds the verbs of the loop above, so the checks below count from this point
    // on.
    const size_t recorded = machine::RecordedActions().size();
    EXPECT_EQ(Pin("C:\\Menu\\App.lnk", "", true, false, true), "");
    // The pinned copy is a link of its own and leads to the program, not to the shortcut it was
    // made from.
    EXPECT_EQ(ReadLink(std::string(kPinned) + "TaskBar\\App.lnk").target, "C:\\App\\app.exe");
    EXPECT_EQ(Since(recorded), (TActions{{"ShellVerb", "PinTaskBar|C:\\Menu\\App.lnk"}}));
    // Pinning what is pinned finds no verb: nothing happens and the result stays empty.
    EXPECT_EQ(Pin("C:\\Menu\\App.lnk", "", true, false, true), "");
    // One more than before the first pin: the second request added no action.
    EXPECT_EQ(machine::RecordedActions().size(), recorded + 1);
}

TEST_F(PinApi, TheAlternateProgramIsPinnedUnderTheShortcutsName) {
    // A shortcut to a document offers no pin verbs: its program is pinned in its place.
    EXPECT_EQ(Pin("C:\\Menu\\Readme.lnk", "C:\\App\\app.exe", true, true, true), "");
    // The shell names its copy after the program, app.lnk. It must end up as Readme.lnk in both
    // places, with no app.lnk left beside it.
    for (const char* kind : {"TaskBar", "StartMenu"}) {
        EXPECT_TRUE(Pinned(kind, "Readme.lnk")) << kind;
        EXPECT_FALSE(Pinned(kind, "app.lnk")) << kind;
    }
    EXPECT_EQ(Pin("C:\\Menu\\Readme.lnk", "C:\\App\\app.exe", true, true, false), "");
    // Unpinning by the shortcut's name has to find the copy made from the alternate program, so
    // neither name may remain.
    for (const char* kind : {"TaskBar", "StartMenu"}) {
        EXPECT_FALSE(Pinned(kind, "Readme.lnk")) << kind;
        EXPECT_FALSE(Pinned(kind, "app.lnk")) << kind;
    }
    // A file gone from its folder has no verbs: straight to the alternate.
    EXPECT_EQ(Pin("C:\\Menu\\Gone.lnk", "C:\\App\\app.exe", true, false, true), "");
    EXPECT_TRUE(Pinned("TaskBar", "Gone.lnk"));
    // A file whose own verbs do everything leaves the alternate alone.
    WriteLink("C:\\Menu\\Both.lnk", "C:\\App\\app.exe");
    const size_t recorded = machine::RecordedActions().size();
    EXPECT_EQ(Pin("C:\\Menu\\Both.lnk", "C:\\App\\app.exe", true, true, true), "");
    // The comparison is ordered, Start menu before taskbar. A third entry naming app.exe would
    // mean that the alternate was used although the shortcut's own verbs were enough.
    EXPECT_EQ(Since(recorded), (TActions{{"ShellVerb", "PinStartMenu|C:\\Menu\\Both.lnk"},
                                         {"ShellVerb", "PinTaskBar|C:\\Menu\\Both.lnk"}}));
}

TEST_F(PinApi, WithoutTheShellFoldersValueTheAlternateRouteRenamesNothing) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", 0,
                            KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    // With this value gone GetQuickLaunchFolder is empty, so the folder in which the pinned copy
    // would be renamed is unknown.
    RegDeleteValueA(key, "AppData");
    RegCloseKey(key);
    // Pinning itself still succeeds and reports no error; just the renaming is left out, so the
    // copy keeps the program's name.
    EXPECT_EQ(Pin("C:\\Menu\\Readme.lnk", "C:\\App\\app.exe", true, false, true), "");
    EXPECT_TRUE(Pinned("TaskBar", "app.lnk"));  // the shell pinned the program
    EXPECT_FALSE(Pinned("TaskBar", "Readme.lnk"));
}

TEST_F(PinApi, MissingFilesAndShellFailuresGiveTheirResults) {
    struct Case {
        const char* file;
        const char* alternate;
        const char* result;
    };
    // "FILE" needs both the shortcut and the alternate to be absent; a missing shortcut with an
    // existing alternate is pinned through the latter. "EXCEPT" stands for a failure in the shell
    // automation and comes even though app.exe exists.
    const Case cases[] = {
        {"C:\\Menu\\Missing.lnk", "C:\\App\\missing.exe", "FILE"},
        {"C:\\Menu\\Missing.lnk", "", "FILE"},
        {"C:\\Menu\\App.lnk", "C:\\App\\app.exe", ""},
        {"C:\\Nowhere\\App.lnk", "C:\\App\\app.exe", "EXCEPT"},  // the folder is no namespace
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Pin(c.file, c.alternate, true, false, true), c.result) << c.file;
        // Undoes the pin for the next case. The result is not checked, since the failing cases
        // have nothing to unpin.
        Pin(c.file, c.alternate, true, false, false);
    }
    // Without the shell's class the automation fails.
    const size_t recorded = machine::RecordedActions().size();
    HKEY classes = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes", 0, KEY_ALL_ACCESS, &classes), ERROR_SUCCESS);
    // The subkey goes first, because RegDeleteKeyA refuses a key that still has subkeys.
    RegDeleteKeyA(classes, "Shell.Application\\CLSID");
    RegDeleteKeyA(classes, "Shell.Application");
    RegCloseKey(classes);
    EXPECT_EQ(Pin("C:\\Menu\\App.lnk", "C:\\App\\app.exe", true, false, true), "EXCEPT");
    // The failure comes before a verb is run, so the log has not grown.
    EXPECT_EQ(machine::RecordedActions().size(), recorded);
    // A run that asks for nothing the machine can pin never reaches the shell.
    EXPECT_EQ(Pin("C:\\Menu\\App.lnk", "C:\\App\\app.exe", false, false, true), "");
}

TEST_F(PinApi, TheIdentityIsWrittenIntoTheShortcut) {
    // Writing the identity works through COM objects, so the thread is initialised first; the
    // CoUninitialize at the end balances this call.
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    SetShortcutAppUserModelID("C:\\Menu\\App.lnk", "Acme.Editor");
    const com::shell_link::LinkData link = ReadLink("C:\\Menu\\App.lnk");
    // Adding the property must keep the rest of the link, here its target.
    EXPECT_EQ(link.target, "C:\\App\\app.exe");
    // A property key is a format GUID plus a number; 5 is the number of PKEY_AppUserModel_ID
    // within its format.
    const com::shell_link::LinkProperty* id = com::shell_link::FindProperty(link, PKEY_AppUserModel_ID.fmtid, 5);
    // ASSERT rather than EXPECT, since the next lines dereference the pointer.
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->type, VT_LPWSTR);
    EXPECT_EQ(id->text, "Acme.Editor");
    // A missing shortcut is not created.
    SetShortcutAppUserModelID("C:\\Menu\\Missing.lnk", "Acme.Editor");
    EXPECT_FALSE(fs::exists(Host("C:\\Menu\\Missing.lnk")));
    // A file that is no shortcut stays as it was.
    std::ofstream(Host("C:\\Menu\\Bad.lnk")) << "not a link";
    // The unnamed stream above closes at the end of its statement, so the text is on disk before
    // this call opens the file.
    SetShortcutAppUserModelID("C:\\Menu\\Bad.lnk", "Acme.Editor");
    EXPECT_EQ(tvxtest::ReadBytes(Host("C:\\Menu\\Bad.lnk")), "not a link");
    // Without PropVariantClear nothing happens.
    machine::UpdateProfile([](machine::Profile& p) { p.missing_entries.push_back("ole32!PropVariantClear"); });
    SetShortcutAppUserModelID("C:\\Menu\\App.lnk", "Other.Id");
    // Still the identity from the first call: "Other.Id" never reached the file.
    EXPECT_EQ(com::shell_link::FindProperty(ReadLink("C:\\Menu\\App.lnk"), PKEY_AppUserModel_ID.fmtid, 5)->text,
              "Acme.Editor");
    CoUninitialize();
}

}  // namespace
