/*
 * Tests the shell link object and its file form on a per-test machine whose drive C: is the folder
 * drive_c under machine_.root(). Tests of the COM object set values through IShellLinkA or
 * IPropertyStore, write them with IPersistFile, and load the file into a new object, so a value
 * that only stayed in memory is caught. The parser tests work without the object: LinkData goes
 * through Serialize and Parse, and then cut or damaged bytes must be refused. Creating an object
 * needs COM initialised and the class registered, which the fixture does before each test.
 */
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mount.h>

#include "com/guid.h"
#include "com/propsys.h"
#include "com/runtime.h"
#include "com/shell_link.h"
#include "machine/testing.h"
#include "tvxtest/files.h"

namespace fs = std::filesystem;

namespace {

class ShellLinkTest : public machine::test::MachineTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    ASSERT_EQ(com::shell_link::RegisterShellLinkClass(), S_OK);
  }
  void TearDown() override { CoUninitialize(); }
  // The caller owns the returned reference and must release it. EXPECT is used because ASSERT
  // cannot return from a function with a result, so a failed creation comes back as null.
  IShellLinkA* Create() {
    IShellLinkA* link = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                               reinterpret_cast<void**>(&link)),
              S_OK);
    return link;
  }
  // QueryInterface adds a reference of its own, so the result and the link each need a Release.
  static IPersistFile* Persist(IShellLinkA* link) {
    IPersistFile* file = nullptr;
    EXPECT_EQ(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)), S_OK);
    return file;
  }
  // Takes the getter as a member pointer, which fits the getters with a plain (buffer, size)
  // signature. GetPath and GetIconLocation have further parameters and are called directly. The
  // zeroed buffer makes a getter that writes nothing read as an empty string.
  static std::string Get(HRESULT (IShellLinkA::*getter)(LPSTR, int), IShellLinkA* link) {
    char buf[MAX_PATH] = {};
    EXPECT_EQ((link->*getter)(buf, MAX_PATH), S_OK);
    return buf;
  }
};

TEST_F(ShellLinkTest, SavedLinkReadsBackThroughANewObject) {
  fs::create_directories(machine_.root() / "drive_c" / "App");
  // The target needs real content before the link is saved, because the header records its size:
  // the 7 characters written here are the 7 expected at offset 0x34.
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
  // S_OK means there are unsaved changes and S_FALSE means there are none. Both are success codes,
  // so the exact value has to be compared.
  EXPECT_EQ(file->IsDirty(), S_OK);
  // TRUE makes the saved path the object's current file, and the object then no longer counts as
  // changed.
  ASSERT_EQ(file->Save(u"C:\\App\\App.lnk", TRUE), S_OK);
  EXPECT_EQ(file->IsDirty(), S_FALSE);
  file->Release();
  link->Release();

  // The file itself: the header's size and class, the show command and icon index.
  const std::vector<uint8_t> bytes = tvxtest::ReadByteVector(machine_.root() / "drive_c" / "App" / "App.lnk");
  // The header alone is 0x4C bytes, so this check also keeps the fixed offsets read below within
  // the vector.
  ASSERT_GT(bytes.size(), 0x4Cu);
  EXPECT_EQ(bytes[0], 0x4C);
  // The class id follows the 4-byte size. Its first field, 00021401, is stored little-endian and
  // so begins 01 14.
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
  // The starting values differ from the expected 2 and 3, so a getter that reports success without
  // writing is noticed.
  int icon = -1, show = 0;
  char icon_path[MAX_PATH];
  EXPECT_EQ(again->GetIconLocation(icon_path, MAX_PATH, &icon), S_OK);
  EXPECT_STREQ(icon_path, "C:\\App\\app.exe");
  EXPECT_EQ(icon, 2);
  EXPECT_EQ(again->GetShowCmd(&show), S_OK);
  EXPECT_EQ(show, 3);
  // GetCurFile allocates the text with the COM task allocator, and the caller frees it with
  // CoTaskMemFree.
  LPOLESTR current = nullptr;
  EXPECT_EQ(load->GetCurFile(&current), S_OK);
  EXPECT_EQ(std::u16string(current), u"C:\\App\\App.lnk");
  CoTaskMemFree(current);
  // A short buffer gets the text cut, still terminated.
  char small[4];
  // Four bytes hold three characters and the terminator, so "The application" becomes "The". The
  // cut is still reported as S_OK.
  EXPECT_EQ(again->GetDescription(small, 4), S_OK);
  EXPECT_STREQ(small, "The");
  load->Release();
  again->Release();
}

TEST_F(ShellLinkTest, LoadRefusesWhatIsNotALink) {
  fs::create_directories(machine_.root() / "drive_c");
  // These 33 bytes are fewer than the 0x4C a header takes, so the file exists but cannot hold a
  // link.
  std::ofstream(machine_.root() / "drive_c" / "bad.lnk") << "not a link at all, not even close";
  IShellLinkA* link = Create();
  IPersistFile* file = Persist(link);
  EXPECT_EQ(file->Load(u"C:\\bad.lnk", 0), E_FAIL);
  EXPECT_NE(file->Load(u"C:\\missing.lnk", 0), S_OK);
  EXPECT_NE(file->Save(u"/outside.lnk", TRUE), S_OK);  // host paths stay unchangeable
  file->Release();
  link->Release();
}

// A save onto a full disk (a small tmpfs mounted inside the drive, filled) fails and leaves
// no cut-short link: a new one is not there, an existing one keeps its bytes.
TEST_F(ShellLinkTest, ASaveOnAFullDiskLeavesNoCutShortLink) {
  const fs::path folder = machine_.root() / "drive_c" / "Full";
  fs::create_directories(folder);
  // The mount covers the folder, so saves to C:\Full land on the 64 KiB file system. Mounting
  // needs privileges, and without them the test is skipped rather than failed.
  if (::mount("tvxlink", folder.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "no tmpfs can be mounted here (" << std::strerror(errno) << ")";
  // The destructor unmounts on every way out, including an early return from a failed ASSERT. It
  // is declared after the mount succeeded, so a skipped test unmounts nothing. MNT_DETACH detaches
  // the folder even while files on it are open.
  struct Unmount {
    fs::path folder;
    ~Unmount() { ::umount2(folder.c_str(), MNT_DETACH); }
  } unmount{folder};
  IShellLinkA* link = Create();
  ASSERT_EQ(link->SetPath("C:\\App\\app.exe"), S_OK);
  IPersistFile* file = Persist(link);
  ASSERT_EQ(file->Save(u"C:\\Full\\Old.lnk", TRUE), S_OK);
  const auto bytes = [&](const char* name) {
    return tvxtest::ReadBytes(folder / name);
  };
  // Taken while there is still room, as the reference for the comparison after the failed
  // overwrite.
  const std::string old = bytes("Old.lnk");
  {
    std::ofstream filler(folder / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    // Flushing after each block brings the full disk to light in the stream state, which ends the
    // loop. With 4096-byte blocks on 64 KiB at most 16 writes can succeed.
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
    }
  }
  // The new description makes the link differ from Old.lnk, so an overwrite that went through
  // would show in the bytes.
  ASSERT_EQ(link->SetDescription("A description the full disk has no room for"), S_OK);
  EXPECT_NE(file->Save(u"C:\\Full\\New.lnk", TRUE), S_OK);
  EXPECT_FALSE(fs::exists(folder / "New.lnk"));
  EXPECT_NE(file->Save(u"C:\\Full\\Old.lnk", TRUE), S_OK);
  EXPECT_EQ(bytes("Old.lnk"), old);
  size_t entries = 0;
  // Counts whatever is not the filler. One entry means only Old.lnk remains, with no temporary
  // file left by the failed saves.
  for (const auto& entry : fs::directory_iterator(folder)) entries += entry.path().filename() != "filler";
  EXPECT_EQ(entries, 1u);
  file->Release();
  link->Release();
}

TEST_F(ShellLinkTest, ParserRejectsTruncationsAndBadOffsets) {
  com::shell_link::LinkData link;
  link.target = "C:\\a\\b.exe";
  link.description = "d";
  link.arguments = "args";
  link.icon_location = "i";
  // A negative index shows that the sign survives the round trip.
  link.icon_index = -4;
  const std::vector<uint8_t> bytes = com::shell_link::Serialize(link);
  com::shell_link::LinkData read;
  ASSERT_TRUE(com::shell_link::Parse(bytes.data(), bytes.size(), &read));
  EXPECT_EQ(read, link);
  // Runs from the empty input to one byte short of the whole, so even the last byte of the end
  // mark is required.
  for (size_t cut = 0; cut < bytes.size(); ++cut)
    EXPECT_FALSE(com::shell_link::Parse(bytes.data(), cut, &read)) << cut;
  // A local base path offset beyond the link information block.
  std::vector<uint8_t> bad = bytes;
  // Serialize puts the link information block straight after the 0x4C-byte header, and the offset
  // of the local base path is at byte 16 of that block. 0xF0 makes it 240, more than this small
  // block holds.
  bad[0x4C + 16] = 0xF0;
  EXPECT_FALSE(com::shell_link::Parse(bad.data(), bad.size(), &read));
  // A string count running past the end.
  bad = bytes;
  // Counted from the end: 4 bytes of end mark, 2 bytes for the single UTF-16 character "i", then
  // the 2-byte count of that string. The low byte of the count goes from 1 to 255.
  bad[bad.size() - 4 - 2 - 2] = 0xFF;
  EXPECT_FALSE(com::shell_link::Parse(bad.data(), bad.size(), &read));
}

TEST_F(ShellLinkTest, TheIdentityReadsBackAfterSave) {
  fs::create_directories(machine_.root() / "drive_c" / "App");
  IShellLinkA* link = Create();
  ASSERT_EQ(link->SetPath("C:\\App\\app.exe"), S_OK);
  IPersistFile* file = Persist(link);
  ASSERT_EQ(file->Save(u"C:\\App\\App.lnk", TRUE), S_OK);
  file->Release();
  link->Release();

  // Load, set the identity through the property store, commit, save under the same name.
  link = Create();
  file = Persist(link);
  ASSERT_EQ(file->Load(u"C:\\App\\App.lnk", 2 /* read-write */), S_OK);
  IPropertyStore* store = nullptr;
  ASSERT_EQ(link->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(&store)), S_OK);
  PROPVARIANT value{};
  value.vt = VT_LPWSTR;
  // The text must come from the COM task allocator, because PropVariantClear frees it with that
  // allocator.
  ASSERT_EQ(SHStrDupW(u"Acme.Editor.\u00C9dition", &value.pwszVal), S_OK);
  ASSERT_EQ(store->SetValue(PKEY_AppUserModel_ID, value), S_OK);
  ASSERT_EQ(store->Commit(), S_OK);
  // Clearing the value before the save shows that the store keeps its own copy of the text.
  EXPECT_EQ(PropVariantClear(&value), S_OK);
  EXPECT_EQ(value.vt, VT_EMPTY);
  // A null name saves to the current file, here the one given to Load.
  EXPECT_EQ(file->Save(nullptr, TRUE), S_OK);
  store->Release();
  file->Release();
  link->Release();

  link = Create();
  file = Persist(link);
  ASSERT_EQ(file->Load(u"C:\\App\\App.lnk", 0), S_OK);
  ASSERT_EQ(link->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(&store)), S_OK);
  DWORD count = 0;
  EXPECT_EQ(store->GetCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  PROPERTYKEY key{};
  EXPECT_EQ(store->GetAt(0, &key), S_OK);
  EXPECT_TRUE(key.fmtid == PKEY_AppUserModel_ID.fmtid && key.pid == 5);
  // With a count of 1 the only valid index is 0.
  EXPECT_EQ(store->GetAt(1, &key), E_INVALIDARG);
  ASSERT_EQ(store->GetValue(PKEY_AppUserModel_ID, &value), S_OK);
  ASSERT_EQ(value.vt, VT_LPWSTR);
  EXPECT_EQ(std::u16string(value.pwszVal), u"Acme.Editor.\u00C9dition");
  PropVariantClear(&value);
  // A key never set reads as empty; an emptied key leaves the map.
  EXPECT_EQ(store->GetValue({PKEY_AppUserModel_ID.fmtid, 6}, &value), S_OK);
  EXPECT_EQ(value.vt, VT_EMPTY);
  PROPVARIANT empty{};
  // This removal stays in memory, as neither Commit nor Save follows it. The file read below
  // therefore still holds the identity.
  EXPECT_EQ(store->SetValue(PKEY_AppUserModel_ID, empty), S_OK);
  EXPECT_EQ(store->GetCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
  store->Release();
  file->Release();
  link->Release();

  // The stored bytes: the property store block with the key and the text as UTF-16.
  const std::vector<uint8_t> bytes = tvxtest::ReadByteVector(machine_.root() / "drive_c" / "App" / "App.lnk");
  com::shell_link::LinkData read;
  ASSERT_TRUE(com::shell_link::Parse(bytes.data(), bytes.size(), &read));
  ASSERT_EQ(read.properties.size(), 1u);
  EXPECT_EQ(read.properties[0].type, VT_LPWSTR);
  // LinkData holds the text in a single-byte code page, where the accented letter is 0xC9. The
  // literal is split because the "d" after it is a hex digit and would be taken into the escape.
  EXPECT_EQ(read.properties[0].text, "Acme.Editor.\xC9" "dition");
  const std::vector<uint8_t> signature = {0x09, 0x00, 0x00, 0xA0, 0x00, 0x00, 0x00, 0x00};  // then the storage size
  // Only the first four bytes are searched for, since the storage size after them depends on the
  // content.
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), signature.begin(), signature.begin() + 4), bytes.end());
}

TEST_F(ShellLinkTest, PropertyMapRoundTripsAndMalformedBlocksAreRefused) {
  com::shell_link::LinkData link;
  link.target = "C:\\a.exe";
  const GUID other = com::guid("{11111111-2222-3333-4444-555555555555}");
  // The first and third entries share a format with another one between them, so grouping on
  // writing changes the order. Texts go in the text member, and the VT_UI4 value is given as its
  // raw bytes in the last one. The empty text must survive as an entry too.
  link.properties = {{PKEY_AppUserModel_ID.fmtid, 5, VT_LPWSTR, "Id.One", {}},
                     {other, 2, VT_UI4, "", {1, 2, 3, 4}},
                     {PKEY_AppUserModel_ID.fmtid, 11, VT_LPWSTR, "", {}}};
  const std::vector<uint8_t> bytes = com::shell_link::Serialize(link);
  com::shell_link::LinkData read;
  ASSERT_TRUE(com::shell_link::Parse(bytes.data(), bytes.size(), &read));
  // Grouped by format on writing: the second text comes before the other format's value.
  ASSERT_EQ(read.properties.size(), 3u);
  EXPECT_EQ(read.properties[0], link.properties[0]);
  EXPECT_EQ(read.properties[1], link.properties[2]);
  EXPECT_EQ(read.properties[2], link.properties[1]);
  // Format and id must both match: id 2 is found under this format, id 3 is not.
  ASSERT_NE(com::shell_link::FindProperty(read, other, 2), nullptr);
  EXPECT_EQ(com::shell_link::FindProperty(read, other, 3), nullptr);

  // Every cut of the file fails; so do wrong version marks and sizes past their block.
  for (size_t cut = 0; cut < bytes.size(); ++cut)
    EXPECT_FALSE(com::shell_link::Parse(bytes.data(), cut, &read)) << cut;
  const std::vector<uint8_t> mark = {0x31, 0x53, 0x50, 0x53};
  // Finds the version mark of the first storage, from which the damage offsets below are counted.
  // If it were absent the result would equal bytes.size(), which the next check rules out.
  const size_t version_at =
      static_cast<size_t>(std::search(bytes.begin(), bytes.end(), mark.begin(), mark.end()) - bytes.begin());
  ASSERT_LT(version_at, bytes.size());
  struct Damage {
    size_t at;
    uint8_t value;
    const char* what;
  };
  // The storage size is the 4 bytes before the mark. After the mark (4) and the format id (16), at
  // +20, comes the value size. Then 4 bytes of size, 4 of id, 1 reserved and 4 of type and padding
  // lead to the text length at +13. Offsets -1 and +3 hit the highest byte of a little-endian
  // number, so 0x7F makes it huge.
  const Damage damages[] = {{version_at, 0x32, "version mark"},
                            {version_at - 1, 0x7F, "storage size"},
                            {version_at + 20 + 3, 0x7F, "value size"},
                            {version_at + 20 + 13 + 3, 0x7F, "text length"}};
  for (const Damage& d : damages) {
    // Each row starts from an undamaged copy, so a refusal is due to that row's byte alone.
    std::vector<uint8_t> bad = bytes;
    bad[d.at] = d.value;
    EXPECT_FALSE(com::shell_link::Parse(bad.data(), bad.size(), &read)) << d.what;
  }
  // A key stored twice keeps its first value.
  com::shell_link::LinkData twice;
  twice.properties = {{other, 1, VT_LPWSTR, "first", {}}, {other, 1, VT_LPWSTR, "second", {}}};
  const std::vector<uint8_t> twice_bytes = com::shell_link::Serialize(twice);
  ASSERT_TRUE(com::shell_link::Parse(twice_bytes.data(), twice_bytes.size(), &read));
  ASSERT_EQ(read.properties.size(), 1u);
  EXPECT_EQ(read.properties[0].text, "first");
}

}  // namespace
