#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "com/guid.h"
#include "com/runtime.h"
#include "com/shell_link.h"
#include "machine/testing.h"

namespace fs = std::filesystem;

namespace {

class ShellLinkTest : public machine::test::MachineTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    ASSERT_EQ(com::shell_link::RegisterShellLinkClass(), S_OK);
  }
  void TearDown() override { CoUninitialize(); }
  IShellLinkA* Create() {
    IShellLinkA* link = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                               reinterpret_cast<void**>(&link)),
              S_OK);
    return link;
  }
  static IPersistFile* Persist(IShellLinkA* link) {
    IPersistFile* file = nullptr;
    EXPECT_EQ(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)), S_OK);
    return file;
  }
  static std::string Get(HRESULT (IShellLinkA::*getter)(LPSTR, int), IShellLinkA* link) {
    char buf[MAX_PATH] = {};
    EXPECT_EQ((link->*getter)(buf, MAX_PATH), S_OK);
    return buf;
  }
};

TEST_F(ShellLinkTest, SavedLinkReadsBackThroughANewObject) {
  fs::create_directories(machine_.root() / "drive_c" / "App");
  std::ofstream(machine_.root() / "drive_c" / "App" / "app.exe") << "program";
  IShellLinkA* link = Create();
  ASSERT_NE(link, nullptr);
  ASSERT_EQ(link->SetPath("C:\\App\\app.exe"), S_OK);
  ASSERT_EQ(link->SetDescription("The application"), S_OK);
  ASSERT_EQ(link->SetWorkingDirectory("C:\\App"), S_OK);
  ASSERT_EQ(link->SetArguments("-x \"a b\""), S_OK);
  ASSERT_EQ(link->SetIconLocation("C:\\App\\app.exe", 2), S_OK);
  ASSERT_EQ(link->SetShowCmd(3), S_OK);
  IPersistFile* file = Persist(link);
  EXPECT_EQ(file->IsDirty(), S_OK);
  ASSERT_EQ(file->Save(u"C:\\App\\App.lnk", TRUE), S_OK);
  EXPECT_EQ(file->IsDirty(), S_FALSE);
  file->Release();
  link->Release();

  // The file itself: the header's size and class, the show command and icon index.
  std::ifstream in(machine_.root() / "drive_c" / "App" / "App.lnk", std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 0x4Cu);
  EXPECT_EQ(bytes[0], 0x4C);
  EXPECT_EQ(bytes[4], 0x01);
  EXPECT_EQ(bytes[5], 0x14);
  EXPECT_EQ(bytes[0x38], 2);  // icon index
  EXPECT_EQ(bytes[0x3C], 3);  // show command
  EXPECT_EQ(bytes[0x34], 7);  // file size of the target ("program")

  IShellLinkA* again = Create();
  IPersistFile* load = Persist(again);
  ASSERT_EQ(load->Load(u"C:\\App\\App.lnk", 0), S_OK);
  char path[MAX_PATH];
  EXPECT_EQ(again->GetPath(path, MAX_PATH, nullptr, 0), S_OK);
  EXPECT_STREQ(path, "C:\\App\\app.exe");
  EXPECT_EQ(Get(&IShellLinkA::GetDescription, again), "The application");
  EXPECT_EQ(Get(&IShellLinkA::GetWorkingDirectory, again), "C:\\App");
  EXPECT_EQ(Get(&IShellLinkA::GetArguments, again), "-x \"a b\"");
  int icon = -1, show = 0;
  char icon_path[MAX_PATH];
  EXPECT_EQ(again->GetIconLocation(icon_path, MAX_PATH, &icon), S_OK);
  EXPECT_STREQ(icon_path, "C:\\App\\app.exe");
  EXPECT_EQ(icon, 2);
  EXPECT_EQ(again->GetShowCmd(&show), S_OK);
  EXPECT_EQ(show, 3);
  LPOLESTR current = nullptr;
  EXPECT_EQ(load->GetCurFile(&current), S_OK);
  EXPECT_EQ(std::u16string(current), u"C:\\App\\App.lnk");
  CoTaskMemFree(current);
  // A short buffer gets the text cut, still terminated.
  char small[4];
  EXPECT_EQ(again->GetDescription(small, 4), S_OK);
  EXPECT_STREQ(small, "The");
  load->Release();
  again->Release();
}

TEST_F(ShellLinkTest, LoadRefusesWhatIsNotALink) {
  fs::create_directories(machine_.root() / "drive_c");
  std::ofstream(machine_.root() / "drive_c" / "bad.lnk") << "not a link at all, not even close";
  IShellLinkA* link = Create();
  IPersistFile* file = Persist(link);
  EXPECT_EQ(file->Load(u"C:\\bad.lnk", 0), E_FAIL);
  EXPECT_NE(file->Load(u"C:\\missing.lnk", 0), S_OK);
  EXPECT_NE(file->Save(u"/outside.lnk", TRUE), S_OK);  // host paths stay unchangeable
  file->Release();
  link->Release();
}

TEST_F(ShellLinkTest, ParserRejectsTruncationsAndBadOffsets) {
  com::shell_link::LinkData link;
  link.target = "C:\\a\\b.exe";
  link.description = "d";
  link.arguments = "args";
  link.icon_location = "i";
  link.icon_index = -4;
  const std::vector<uint8_t> bytes = com::shell_link::Serialize(link);
  com::shell_link::LinkData read;
  ASSERT_TRUE(com::shell_link::Parse(bytes.data(), bytes.size(), &read));
  EXPECT_EQ(read, link);
  for (size_t cut = 0; cut < bytes.size(); ++cut)
    EXPECT_FALSE(com::shell_link::Parse(bytes.data(), cut, &read)) << cut;
  // A local base path offset beyond the link information block.
  std::vector<uint8_t> bad = bytes;
  bad[0x4C + 16] = 0xF0;
  EXPECT_FALSE(com::shell_link::Parse(bad.data(), bad.size(), &read));
  // A string count running past the end.
  bad = bytes;
  bad[bad.size() - 4 - 2 - 2] = 0xFF;
  EXPECT_FALSE(com::shell_link::Parse(bad.data(), bad.size(), &read));
}

}  // namespace
