// The file dialogs' rules over queued answers, and the file information that
// tells shortcuts from other files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "machine/testing.h"
#include "win32/commdlg.h"
#include "win32/shell.h"

namespace {

using answer = win32::picker_answer;

answer path(const std::string& p) { return {answer::kind_t::path, p, 0}; }

class CommonDialogs : public machine::test::MachineTest {
 protected:
  // The tests count on this state: a.txt exists, while b.txt and the folder C:\None do not.
  void SetUp() override {
    std::filesystem::create_directories(machine_.Host("C:\\Data"));
    std::ofstream(machine_.Host("C:\\Data\\a.txt")) << "a";
  }
  // The queue is not part of the fixture, so answers left over could reach a later test's dialog.
  void TearDown() override { win32::ClearFileDialogAnswers(); }
  // One dialog with the given answers queued; the chosen path or "".
  std::string run(bool open, DWORD flags, std::vector<answer> answers, DWORD size = 260, BOOL* result = nullptr) {
    win32::ClearFileDialogAnswers();
    win32::QueueFileDialogAnswers(std::move(answers));
    char file[400] = "junk";
    OPENFILENAMEA ofn{};
    ofn.lStructSize = OPENFILENAME_SIZE_VERSION_400A;
    ofn.lpstrFile = file;
    ofn.nMaxFile = size;
    ofn.Flags = flags;
    const BOOL ok = open ? GetOpenFileNameA(&ofn) : GetSaveFileNameA(&ofn);
    if (result) *result = ok;
    // Cancel and failure both give an empty string; CommDlgExtendedError tells them apart, with 0
    // for a cancel.
    if (!ok) return "";
    // nFileOffset has to point just past the last backslash: 8 for C:\Data\a.txt.
    EXPECT_EQ(std::string(file + ofn.nFileOffset), std::string(file).substr(std::string(file).rfind('\\') + 1));
    return file;
  }
};

TEST_F(CommonDialogs, FlagsDecideWhichAnswersAreTaken) {
  const DWORD save = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
  const DWORD open = save | OFN_FILEMUSTEXIST;
  EXPECT_EQ(run(true, open, {path("C:\\Data\\a.txt")}), "C:\\Data\\a.txt");
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  // A refused answer does not close the dialog: the next queued one is tried, and running out of
  // answers counts as a cancel.
  EXPECT_EQ(run(true, open, {path("C:\\Data\\b.txt"), path("C:\\Data\\a.txt")}), "C:\\Data\\a.txt");
  EXPECT_EQ(run(true, open, {path("C:\\Data\\b.txt")}), "");
  EXPECT_EQ(CommDlgExtendedError(), 0u) << "refused, then closed: a cancel";
  EXPECT_EQ(run(false, save, {path("C:\\Data\\b.txt")}), "C:\\Data\\b.txt");
  EXPECT_EQ(run(false, save, {path("C:\\None\\b.txt")}), "");
  // Without OFN_PATHMUSTEXIST the missing folder is no reason to refuse.
  EXPECT_EQ(run(false, 0, {path("C:\\None\\b.txt")}), "C:\\None\\b.txt");
  EXPECT_EQ(run(false, save, {path("relative.txt")}), "");
  EXPECT_EQ(run(true, open, {{answer::kind_t::failure, "", FNERR_INVALIDFILENAME}}), "");
  EXPECT_EQ(CommDlgExtendedError(), FNERR_INVALIDFILENAME);

  BOOL ok = TRUE;
  // The path has 13 characters and needs 14 bytes with its terminator, so a limit of 10 fails
  // though the answer itself is valid.
  EXPECT_EQ(run(true, open, {path("C:\\Data\\a.txt")}, 10, &ok), "");
  EXPECT_EQ(CommDlgExtendedError(), FNERR_BUFFERTOOSMALL);

  OPENFILENAMEA bad{};
  bad.lStructSize = 12;
  EXPECT_FALSE(GetOpenFileNameA(&bad));
  EXPECT_EQ(CommDlgExtendedError(), CDERR_STRUCTSIZE);
}

TEST_F(CommonDialogs, FileInformationKnowsShortcutsByTheirHeader) {
  // The extension alone does not make a link: s.lnk holds nothing but these 20 bytes and counts as
  // one, while fake.lnk has the same extension over other content and does not.
  const unsigned char header[20] = {0x4C, 0, 0, 0, 0x01, 0x14, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  std::ofstream(machine_.Host("C:\\Data\\s.lnk"), std::ios::binary).write(reinterpret_cast<const char*>(header), 20);
  std::ofstream(machine_.Host("C:\\Data\\fake.lnk")) << "not a link";
  struct Row {
    const char* path;
    DWORD asked;
    DWORD_PTR result;
    DWORD attributes;
  };
  const Row rows[] = {
      {"C:\\Data\\s.lnk", SFGAO_LINK, 1, SFGAO_LINK},
      {"C:\\Data\\fake.lnk", SFGAO_LINK, 1, 0},
      {"C:\\Data", SFGAO_LINK | SFGAO_FOLDER, 1, SFGAO_FOLDER},
      {"C:\\Data\\a.txt", SFGAO_LINK | SFGAO_FILESYSTEM, 1, SFGAO_FILESYSTEM},
      {"C:\\Data\\none", SFGAO_LINK, 0, 0},
  };
  for (const Row& row : rows) {
    SHFILEINFOA info{};
    // The field goes in as the question and comes back as the answer: for C:\Data, link and folder
    // are asked and folder alone returns.
    info.dwAttributes = row.asked;
    EXPECT_EQ(SHGetFileInfoA(row.path, 0, &info, sizeof info, SHGFI_ATTRIBUTES | SHGFI_ATTR_SPECIFIED), row.result)
        << row.path;
    // For a path that does not exist the call returns 0, and the attributes are then not compared.
    if (row.result) {
      EXPECT_EQ(info.dwAttributes, row.attributes) << row.path;
    }
  }
}

}  // namespace
