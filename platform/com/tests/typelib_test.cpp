// Type libraries of our file form: reading good and broken files, loading, registering and
// unregistering under HKEY_CLASSES_ROOT\TypeLib.
#include "com/typelib.h"

#include <gtest/gtest.h>

#include <fstream>

#include "com/runtime.h"
#include "machine/codepage.h"
#include "machine/testing.h"
#include "win32/registry.h"

namespace {

// The tests below spell this id out again in registry paths and file texts, so a change here has
// to be made there as well.
const GUID kLib = com::guid("{6A1B2C3D-0000-4000-8000-00000000ABCD}");

// The minor version is 10 so that the number base shows: the registry key must read 2.a, not 2.10.
com::TypeLibText Sample() {
  com::TypeLibText t;
  t.libid = kLib;
  t.major = 2;
  t.minor = 10;
  t.lcid = 0x409;
  t.syskind = SYS_WIN32;
  t.name = "SampleLib";
  t.doc = "Sample library";
  t.help_file = "C:\\Help\\sample.chm";
  return t;
}

std::string Default(const std::string& key) {
  HKEY h = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != 0) return "<none>";
  char buffer[512] = {};
  // One byte less than the zeroed buffer is offered, so the text stays terminated even if the
  // stored value is not.
  DWORD size = sizeof buffer - 1, type = 0;
  RegQueryValueExA(h, nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
  RegCloseKey(h);
  return buffer;
}

TEST(TypeLibText, ReadsWhatItWrites) {
  const auto parsed = com::parse_type_library(com::format_type_library(Sample()));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->libid, kLib);
  EXPECT_EQ(parsed->major, 2);
  EXPECT_EQ(parsed->minor, 10);
  EXPECT_EQ(parsed->lcid, 0x409u);
  EXPECT_EQ(parsed->name, "SampleLib");
  EXPECT_EQ(parsed->help_file, "C:\\Help\\sample.chm");
  // LF line ends, comments, unknown keys and hex locales are fine.
  const auto lf = com::parse_type_library(
      "TVXTYPELIB 1\n; comment\nlibid={6A1B2C3D-0000-4000-8000-00000000ABCD}\nversion=1.0\nlcid=0x407\nextra=1\n");
  ASSERT_TRUE(lf);
  EXPECT_EQ(lf->lcid, 0x407u);
  // The text names no system kind, so this is the default.
  EXPECT_EQ(lf->syskind, static_cast<uint32_t>(SYS_WIN32));
}

TEST(TypeLibText, BrokenFilesAreRefused) {
  // A sound start to which most rows add a single defect, so that each refusal has one cause. In
  // the last row the 70000 semicolons form a comment line, which leaves only the size to object
  // to.
  const std::string head = "TVXTYPELIB 1\nlibid={6A1B2C3D-0000-4000-8000-00000000ABCD}\n";
  for (const std::string& bad : {
           std::string(),
           std::string("TVXTYPELIB 2\nlibid={6A1B2C3D-0000-4000-8000-00000000ABCD}\nversion=1.0\n"),
           head,                                            // no version
           head + "version=1\n",                            // no minor
           head + "version=1.x\n",                          // not a number
           head + "version=70000.0\n",                      // out of range
           head + "version=0x1.0\n",                        // hex version
           head + "version=1.0\nversion=1.0\n",             // repeated key
           head + "version=1.0\nsyskind=4\n",               // unknown system kind
           head + "version=1.0\nlcid=\n",                   // empty number
           head + "version=1.0\nnoequals\n",                // not key=value
           std::string("TVXTYPELIB 1\nlibid=6A1B2C3D-0000-4000-8000-00000000ABCD\nversion=1.0\n"),
           std::string("TVXTYPELIB 1\nlibid={6A1B2C3D-0000-4000-8000-00000000ABCZ}\nversion=1.0\n"),
           head + "version=1.0\n" + std::string(70000, ';'),  // too big
       })
    EXPECT_FALSE(com::parse_type_library(bad)) << bad.substr(0, 80);
}

class TypeLibTest : public machine::test::MachineTest {
 protected:
  // Writes the text to the host file behind a Windows path, creating its folders, and returns the
  // path in the UTF-16 form LoadTypeLib takes. Binary mode keeps the line ends as given.
  std::u16string Write(const std::string& win_path, const std::string& text) {
    const auto host = machine_.Host(win_path);
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary) << text;
    return machine::cp::Utf8ToUtf16(win_path);
  }
};

TEST_F(TypeLibTest, LoadRegisterAndUnregister) {
  const std::u16string path = Write("C:\\Lib\\sample.tlb", com::format_type_library(Sample()));
  ITypeLib* lib = nullptr;
  ASSERT_EQ(LoadTypeLib(path.c_str(), &lib), S_OK);
  TLIBATTR* attr = nullptr;
  ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, kLib);
  EXPECT_EQ(attr->wMajorVerNum, 2);
  // The attributes belong to the library and go back through the object that handed them out,
  // before it is released.
  lib->ReleaseTLibAttr(attr);
  BSTR help = nullptr;
  // Index -1 asks for the library itself rather than one of its types. Null is passed for the
  // texts not wanted; the returned one is the caller's to free.
  ASSERT_EQ(lib->GetDocumentation(-1, nullptr, nullptr, nullptr, &help), S_OK);
  EXPECT_EQ(com::narrow(std::u16string_view(help, SysStringLen(help))), "C:\\Help\\sample.chm");
  SysFreeString(help);

  ASSERT_EQ(RegisterTypeLib(lib, path.c_str(), u"C:\\Help\\"), S_OK);
  // Version numbers in the key are hexadecimal without a prefix, so 2 and 10 give "2.a". The
  // locale below it follows the same rule: 0x409 becomes "409".
  const std::string version = "TypeLib\\{6A1B2C3D-0000-4000-8000-00000000ABCD}\\2.a";
  EXPECT_EQ(Default(version), "Sample library");
  EXPECT_EQ(Default(version + "\\409\\win32"), "C:\\Lib\\sample.tlb");
  EXPECT_EQ(Default(version + "\\FLAGS"), "0");
  // This is the folder passed to RegisterTypeLib, not the help file named in the library.
  EXPECT_EQ(Default(version + "\\HELPDIR"), "C:\\Help\\");
  lib->Release();

  // The wrong system kind is refused and must leave the registration alone, since the next call
  // still finds it.
  EXPECT_EQ(UnRegisterTypeLib(kLib, 2, 10, 0x409, SYS_WIN64), TYPE_E_REGISTRYACCESS);
  EXPECT_EQ(UnRegisterTypeLib(kLib, 2, 10, 0x409, SYS_WIN32), S_OK);
  // Removing the only registered version takes the whole key of the library id with it.
  EXPECT_EQ(Default("TypeLib\\{6A1B2C3D-0000-4000-8000-00000000ABCD}"), "<none>");
  EXPECT_EQ(UnRegisterTypeLib(kLib, 2, 10, 0x409, SYS_WIN32), TYPE_E_REGISTRYACCESS);
}

TEST_F(TypeLibTest, MissingAndBrokenFilesDoNotLoad) {
  // Starts as a non-null pointer that is never followed, so the null checks show that a failed
  // load clears the output.
  ITypeLib* lib = reinterpret_cast<ITypeLib*>(1);
  EXPECT_EQ(LoadTypeLib(u"C:\\Lib\\none.tlb", &lib), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(lib, nullptr);
  const std::u16string broken = Write("C:\\Lib\\broken.tlb", "MZ\x90\x00 not a type library");
  // A file that exists but does not parse gets a different error from a missing one.
  EXPECT_EQ(LoadTypeLib(broken.c_str(), &lib), TYPE_E_CANTLOADLIBRARY);
  EXPECT_EQ(lib, nullptr);
}

}  // namespace
