// The file and folder dialogs answered by the lines of an input script, as
// the forms layer's headless back end reads them: paths, cancels, failures
// with a code, the dialogs' existence rules, and shortcuts to folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "com/runtime.h"
#include "com/shell_link.h"
#include "machine/testing.h"
#include "stdfunc/utilon.h"
#include "vcl/Backend.h"

namespace fs = std::filesystem;

namespace {

struct outcome {
  int32_t number = 0;  // 0: success
  std::string extra;
};

outcome take(error_class* e) {
  outcome o;
  if (!e) return o;
  o.number = e->most_recent_error_number();
  error_information_class info;
  if (e->get_error_info(e->num_errors() - 1, info)) o.extra = static_cast<const char*>(info.extra_info);
  delete e;
  return o;
}

class BrowseDialogs : public machine::test::MachineTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    ASSERT_EQ(com::shell_link::RegisterShellLinkClass(), S_OK);
    for (const char* folder : {"C:\\Data", "C:\\Target", "C:\\Links"}) fs::create_directories(machine_.Host(folder));
    std::ofstream(machine_.Host("C:\\Data\\a.txt")) << "a";
    link("C:\\Links\\ToTarget.lnk", "C:\\Target");
    link("C:\\Links\\Chain1.lnk", "C:\\Links\\Chain2.lnk");
    link("C:\\Links\\Chain2.lnk", "C:\\Target");
    link("C:\\Links\\Loop1.lnk", "C:\\Links\\Loop2.lnk");
    link("C:\\Links\\Loop2.lnk", "C:\\Links\\Loop1.lnk");
  }
  void TearDown() override {
    vcl::SetUi(nullptr);
    ::unsetenv("TARVEX_UI_SCRIPT");
    CoUninitialize();
  }

  void link(const char* at, const char* target) {
    IShellLinkA* l = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                               reinterpret_cast<void**>(&l)),
              S_OK);
    IPersistFile* p = nullptr;
    ASSERT_EQ(l->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&p)), S_OK);
    ASSERT_EQ(l->SetPath(target), S_OK);
    ASSERT_EQ(p->Save(com::widen(at).c_str(), TRUE), S_OK);
    p->Release();
    l->Release();
  }

  // The back end as a run chooses it, with these input-script lines.
  void script(const std::string& lines) {
    const fs::path file = machine_.Host("C:\\script.txt");
    std::ofstream(file) << lines;
    ::setenv("TARVEX_UI", "headless", 1);
    ::setenv("TARVEX_UI_SCRIPT", file.c_str(), 1);
    vcl::ChooseUi(false);
  }
};

TEST_F(BrowseDialogs, FolderDialog) {
  struct Row {
    const char* line;
    outcome expected;
    const char* path;  // written only on success
  };
  const std::vector<Row> rows = {
      {"browse C:\\Data", {}, "C:\\Data\\"},
      {"browse C:\\", {}, "C:\\"},
      {"browse C:\\Links\\ToTarget.lnk", {}, "C:\\Target\\"},
      {"browse C:\\Links\\Chain1.lnk", {}, "C:\\Target\\"},
      {"browse C:\\Links\\Loop1.lnk", {UTILON_ERR_UNEXPECTED, ""}, "unchanged"},
      {"browse cancel", {UTILON_ERR_USER_CANCEL, ""}, "unchanged"},
      {"browse fail 3", {UTILON_ERR_UNEXPECTED, "The chosen folder has no file-system path."}, "unchanged"},
      {"browse C:\\Data\\a.txt", {UTILON_ERR_USER_CANCEL, ""}, "unchanged"},  // not a folder
  };
  for (const Row& row : rows) {
    script(std::string(row.line) + "\n");
    char path[261] = "unchanged";
    const outcome o = take(browse_for_directory(path, nullptr));
    EXPECT_EQ(o.number, row.expected.number) << row.line;
    EXPECT_EQ(o.extra, row.expected.extra) << row.line;
    EXPECT_STREQ(path, row.path) << row.line;
    // The dialog asked with the folder title of the resource library.
    const std::vector<std::string> calls = vcl::Ui().Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "picker folder Choose a folder") << row.line;
  }
}

TEST_F(BrowseDialogs, FileDialogs) {
  struct Row {
    bool open;
    const char* lines;
    outcome expected;
    const char* path;
  };
  const std::vector<Row> rows = {
      {true, "browse C:\\Data\\a.txt", {}, "C:\\Data\\a.txt"},
      {false, "browse C:\\Data\\a.txt", {}, "C:\\Data\\a.txt"},
      // The save dialog takes a new name in an existing folder; the open dialog stays open.
      {false, "browse C:\\Data\\new.txt", {}, "C:\\Data\\new.txt"},
      {true, "browse C:\\Data\\new.txt\nbrowse cancel", {UTILON_ERR_USER_CANCEL, ""}, ""},
      {true, "browse C:\\Data\\new.txt\nbrowse C:\\Data\\a.txt", {}, "C:\\Data\\a.txt"},
      {false, "browse C:\\Nowhere\\new.txt\nbrowse cancel", {UTILON_ERR_USER_CANCEL, ""}, ""},
      {false, "browse C:\\Data", {UTILON_ERR_USER_CANCEL, ""}, ""},  // a folder is no file name
      {true, "browse cancel", {UTILON_ERR_USER_CANCEL, ""}, ""},
      {false, "browse fail 0x3002", {UTILON_ERR_UNEXPECTED, "The file dialog failed with error 12290."}, ""},
      {true, "", {UTILON_ERR_USER_CANCEL, ""}, ""},  // nothing scripted: the user closes it
  };
  for (const Row& row : rows) {
    script(std::string(row.lines) + "\n");
    char path[260] = "old";
    const outcome o = take(browse_for_file(path, nullptr, row.open, nullptr));
    EXPECT_EQ(o.number, row.expected.number) << row.lines;
    EXPECT_EQ(o.extra, row.expected.extra) << row.lines;
    EXPECT_STREQ(path, row.path) << row.lines;
    EXPECT_EQ(vcl::Ui().ActionsLeft(), 0u) << row.lines;
  }

  // A path longer than the caller's buffer is a failure with the layer's code.
  const std::string long_folder = "C:\\Data\\" + std::string(150, 'f');
  fs::create_directories(machine_.Host(long_folder));
  const std::string long_name = long_folder + "\\" + std::string(150, 'n') + ".txt";
  script("browse " + long_name + "\n");
  char path[260] = "old";
  const outcome o = take(browse_for_file(path, "Text\0*.txt\0", false, nullptr));
  EXPECT_EQ(o.number, UTILON_ERR_UNEXPECTED);
  EXPECT_EQ(o.extra, "The file dialog failed with error 12291.");
  EXPECT_STREQ(path, "");
}

}  // namespace
