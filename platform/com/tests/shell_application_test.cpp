/*
 * Drives the Shell.Application object the way a script does, by member names through IDispatch,
 * from Namespace to a folder, ParseName to an item and Verbs to its list of captions. The fixture
 * prepares caption resources in English and German, a program and a text file, and the profile's
 * Windows version and language decide which verbs appear. Running a verb changes the pinned
 * folders and is recorded by the machine. Each object returned along the way carries a reference
 * that the test has to release.
 */
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "com/dispatch.h"
#include "com/runtime.h"
#include "com/shell_application.h"
#include "com/shell_link.h"
#include "machine/machine.h"
#include "machine/stores.h"
#include "machine/testing.h"
#include "tvxtest/files.h"

namespace fs = std::filesystem;

namespace {

// SysAllocString makes a new BSTR with its length stored in front, which a plain literal does not
// have.
VARIANT Text(const char16_t* text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(text);
  return v;
}

VARIANT Number(int32_t n) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = n;
  return v;
}

// Calls a member returning an object; null for Nothing (the call must succeed).
IDispatch* Object(IDispatch* target, const char* name, std::vector<VARIANT> args) {
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(com::invoke_by_name(target, name, DISPATCH_METHOD, std::move(args), &result), S_OK) << name;
  // Nothing is also an object result: the type is still VT_DISPATCH, only the pointer is null. A
  // caller can therefore tell a missing item from a failed call.
  EXPECT_EQ(result.vt, VT_DISPATCH) << name;
  // The result is not cleared, because its reference passes to the caller.
  return result.vt == VT_DISPATCH ? result.pdispVal : nullptr;
}

class ShellApplicationTest : public machine::test::MachineTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    // The captions come from these resource files, one per language, placed in both system
    // folders. A language without a file has no pin captions, which one of the cases below uses.
    const fs::path system = machine_.root() / "drive_c" / "Windows";
    for (const char* folder : {"System32", "SysWOW64"}) {
      fs::create_directories(system / folder / "en-US");
      fs::create_directories(system / folder / "de-DE");
      fs::copy_file(TVX_SHELL_MUI_EN, system / folder / "en-US" / "shell32.dll.mui");
      fs::copy_file(TVX_SHELL_MUI_DE, system / folder / "de-DE" / "shell32.dll.mui");
    }
    // The contents do not matter for the verbs of these two files; the program and the text file
    // differ in their extension.
    fs::create_directories(machine_.Host("C:\\App"));
    std::ofstream(machine_.Host("C:\\App") / "app.exe") << "program";
    std::ofstream(machine_.Host("C:\\App") / "readme.txt") << "text";
    IDispatch* shell = nullptr;
    // Created by its name, as a script would: the fresh machine registers the class.
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"Shell.Application", &clsid), S_OK);
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&shell)),
              S_OK);
    shell_ = shell;
  }
  void TearDown() override {
    // TearDown also runs when SetUp stopped at a failed ASSERT, and then there may be no shell
    // object.
    if (shell_) shell_->Release();
    CoUninitialize();
  }
  // Changes the profile of the running machine. The language defaults to 0x0409, US English.
  static void SetWindows(uint32_t major, uint32_t minor, uint32_t lcid = 0x0409) {
    machine::UpdateProfile([&](machine::Profile& p) {
      p.major = major;
      p.minor = minor;
      p.user_lcid = lcid;
    });
  }
  // The verbs of C:\App\<name>: their captions, and the verb objects when asked.
  std::vector<std::string> Captions(const char16_t* name, std::vector<IDispatch*>* verbs = nullptr) {
    // An empty list means that the folder or the item was not found, since every item here has at
    // least the Open verb.
    std::vector<std::string> out;
    IDispatch* folder = Object(shell_, "Namespace", {Text(u"C:\\App\\")});
    if (!folder) return out;
    IDispatch* item = Object(folder, "ParseName", {Text(name)});
    // Each parent is released as soon as its child is fetched, so the child has to stay usable
    // without it.
    folder->Release();
    if (!item) return out;
    IDispatch* list = Object(item, "Verbs", {});
    item->Release();
    VARIANT count;
    VariantInit(&count);
    EXPECT_EQ(com::invoke_by_name(list, "Count", DISPATCH_PROPERTYGET, {}, &count), S_OK);
    for (int32_t i = 0; i < count.lVal; ++i) {
      IDispatch* verb = Object(list, "Item", {Number(i)});
      VARIANT caption;
      VariantInit(&caption);
      EXPECT_EQ(com::invoke_by_name(verb, "Name", DISPATCH_PROPERTYGET, {}, &caption), S_OK);
      // Uses the stored length of the BSTR, not a search for its end.
      out.push_back(com::narrow(std::u16string_view(caption.bstrVal, SysStringLen(caption.bstrVal))));
      // The variant is set up anew in each round, so its text has to be freed before the round
      // ends.
      VariantClear(&caption);
      // Either the caller takes over the reference and must release it, or it is dropped here.
      if (verbs)
        verbs->push_back(verb);
      else
        verb->Release();
    }
    list->Release();
    return out;
  }
  // Runs the verb of that caption on C:\App\<name>.
  HRESULT Run(const char16_t* name, const std::string& caption) {
    std::vector<IDispatch*> verbs;
    const std::vector<std::string> captions = Captions(name, &verbs);
    // Stays the result when no caption matches, so a verb that is not offered fails and does not
    // pass unnoticed.
    HRESULT hr = DISP_E_MEMBERNOTFOUND;
    // The two lists are filled in the same loop, so one index fits both. Every verb is released,
    // whether it was run or not.
    for (size_t i = 0; i < verbs.size(); ++i) {
      if (captions[i] == caption) hr = com::invoke_by_name(verbs[i], "DoIt", DISPATCH_METHOD, {}, nullptr);
      verbs[i]->Release();
    }
    return hr;
  }

  IDispatch* shell_ = nullptr;
};

TEST_F(ShellApplicationTest, VerbsFollowTheWindowsVersionTheLanguageAndTheItem) {
  struct Case {
    uint32_t major, minor, lcid;
    const char16_t* item;
    std::vector<std::string> captions;
  };
  // Captions are compared with their & accelerator marks, and in the order the verbs are listed.
  // The German ü is expected as the single byte 0xFC.
  const Case cases[] = {
      {10, 0, 0x0409, u"app.exe", {"&Open", "Pin to Start Men&u", "Pin to Tas&kbar"}},
      {6, 1, 0x0407, u"app.exe", {"&Open", "An &Startmen\xFC anheften", "&An Taskleiste anheften"}},
      {6, 0, 0x0409, u"app.exe", {"&Open", "Pin to Start Men&u"}},  // no taskbar pinning before 6.1
      {5, 1, 0x0409, u"app.exe", {"&Open"}},   // the system's own shell32 carries no captions here
      {10, 0, 0x0409, u"readme.txt", {"&Open"}},  // only programs and shortcuts pin
      {10, 0, 0x0411, u"app.exe", {"&Open"}},  // no resources for that language
  };
  // All cases share one machine and one shell object, so captions must be worked out from the
  // current profile at each query and not remembered from an earlier one.
  for (const Case& c : cases) {
    SetWindows(c.major, c.minor, c.lcid);
    EXPECT_EQ(Captions(c.item), c.captions) << c.major << "." << c.minor << " " << std::hex << c.lcid;
  }
}

TEST_F(ShellApplicationTest, PinningPlacesALinkAndTurnsTheVerbIntoUnpin) {
  const fs::path taskbar =
      machine_.Host("C:\\Users\\User\\AppData\\Roaming\\Microsoft\\Internet Explorer\\Quick Launch\\User Pinned\\TaskBar");
  // The returned folder ends in a backslash, so a file name can be appended directly.
  EXPECT_EQ(com::shell_application::PinnedFolder("TaskBar"),
            "C:\\Users\\User\\AppData\\Roaming\\Microsoft\\Internet Explorer\\Quick Launch\\User Pinned\\TaskBar\\");
  // The verb is found by its English caption, which relies on the machine's default version and
  // language.
  ASSERT_EQ(Run(u"app.exe", "Pin to Tas&kbar"), S_OK);
  ASSERT_TRUE(fs::exists(taskbar / "app.lnk")) << "no pinned link";
  const std::vector<uint8_t> bytes = tvxtest::ReadByteVector(taskbar / "app.lnk");
  com::shell_link::LinkData link;
  ASSERT_TRUE(com::shell_link::Parse(bytes.data(), bytes.size(), &link));
  // The link must name the Windows path of the program, not the host path behind it.
  EXPECT_EQ(link.target, "C:\\App\\app.exe");
  // Only the taskbar verb has turned; the start menu keeps its own state and still offers to pin.
  EXPECT_EQ(Captions(u"app.exe"), (std::vector<std::string>{"&Open", "Pin to Start Men&u", "Unpin from Tas&kbar"}));

  ASSERT_EQ(Run(u"app.exe", "Unpin from Tas&kbar"), S_OK);
  EXPECT_FALSE(fs::exists(taskbar / "app.lnk"));
  ASSERT_EQ(Run(u"app.exe", "&Open"), S_OK);
  // The list must match exactly: three verbs were run and three actions recorded, in that order.
  // Captions was queried several times in between, so merely listing verbs records nothing.
  EXPECT_EQ(machine::RecordedActions(),
            (std::vector<std::pair<std::string, std::string>>{{"ShellVerb", "PinTaskBar|C:\\App\\app.exe"},
                                                               {"ShellVerb", "UnpinTaskBar|C:\\App\\app.exe"},
                                                               {"ShellVerb", "Open|C:\\App\\app.exe"}}));
}

TEST_F(ShellApplicationTest, AShortcutIsPinnedAsACopyUnderItsOwnName) {
  // Writes a shortcut with only a target into C:\App and returns its bytes for a later comparison.
  const auto write_link = [&](const char* name, const char* target) {
    com::shell_link::LinkData link;
    link.target = target;
    const std::vector<uint8_t> bytes = com::shell_link::Serialize(link);
    // Binary mode keeps the bytes as they are, with no line end conversion.
    std::ofstream(machine_.Host("C:\\App") / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
  };
  const std::vector<uint8_t> bytes = write_link("Tool.lnk", "C:\\App\\app.exe");
  write_link("Readme.lnk", "C:\\App\\readme.txt");
  std::ofstream(machine_.Host("C:\\App") / "Broken.lnk") << "not a link";
  // Only a shortcut to a program offers the pin verbs.
  EXPECT_EQ(Captions(u"Readme.lnk"), std::vector<std::string>{"&Open"});
  // A shortcut that cannot be parsed has no target to judge, so it is treated like one that does
  // not lead to a program.
  EXPECT_EQ(Captions(u"Broken.lnk"), std::vector<std::string>{"&Open"});
  ASSERT_EQ(Run(u"Tool.lnk", "Pin to Start Men&u"), S_OK);
  const std::vector<uint8_t> copied = tvxtest::ReadByteVector(
      machine_.Host("C:\\Users\\User\\AppData\\Roaming\\Microsoft\\Internet Explorer\\Quick Launch\\"
                    "User Pinned\\StartMenu") /
      "Tool.lnk");
  // Equal bytes show that the shortcut itself was copied. A newly made link would point at
  // Tool.lnk, or would be written afresh from its target.
  EXPECT_EQ(copied, bytes);
}

TEST_F(ShellApplicationTest, MissingFoldersAndItemsAreNothing) {
  // A missing folder is a successful call with a null object, so Object reports no failure here.
  EXPECT_EQ(Object(shell_, "Namespace", {Text(u"C:\\Missing")}), nullptr);
  EXPECT_EQ(Object(shell_, "Namespace", {Text(u"C:\\App\\app.exe")}), nullptr);  // a file is no folder
  IDispatch* folder = Object(shell_, "Namespace", {Text(u"C:\\App")});
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(Object(folder, "ParseName", {Text(u"missing.exe")}), nullptr);
  // The file does exist at that path, so null here shows that ParseName takes the name of an item
  // in the folder and not a path leading out of it.
  EXPECT_EQ(Object(folder, "ParseName", {Text(u"..\\App\\app.exe")}), nullptr);
  folder->Release();
  // A drive is named without its backslash too.
  std::ofstream(machine_.Host("C:\\") / "top.exe") << "program";
  IDispatch* drive = Object(shell_, "Namespace", {Text(u"C:")});
  ASSERT_NE(drive, nullptr);
  // Finding the file shows that C: was taken as the root of the drive.
  IDispatch* item = Object(drive, "ParseName", {Text(u"top.exe")});
  ASSERT_NE(item, nullptr);
  item->Release();
  drive->Release();
}

}  // namespace
