#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <chrono>
#include <fstream>

#include "machine/codepage.h"
#include "machine/paths.h"
#include "machine/testing.h"
#include "tvxtest/files.h"

namespace fs = std::filesystem;

class PathsTest : public machine::test::MachineTest {
 protected:
  void Touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
};

TEST_F(PathsTest, ResolvesDrivesCaseAndDots) {
  const fs::path c = machine_.root() / "drive_c";
  Touch(c / "Program Files" / "App" / "a.txt");
  struct Case {
    const char* win;
    fs::path host;
  } cases[] = {
      {"C:\\Program Files\\App\\a.txt", c / "Program Files/App/a.txt"},
      {"c:/program files/APP/A.TXT", c / "Program Files/App/a.txt"},
      {"C:\\Program Files\\.\\x\\..\\App\\a.txt", c / "Program Files/App/a.txt"},
      {"C:\\Program Files\\App\\new\\b.txt", c / "Program Files/App/new/b.txt"},
      {"C:\\", c},
      {"C:", c},
      {"\\Program Files", c / "Program Files"},
  };
  for (const auto& k : cases) {
    auto r = machine::ResolveUtf8(k.win);
    ASSERT_TRUE(r) << k.win;
    EXPECT_EQ(r.host, k.host) << k.win;
  }
}

TEST_F(PathsTest, RefusesPathsOutsideTheMachine) {
  struct Case {
    const char* win;
    uint32_t error;
  } cases[] = {
      {"C:\\..\\..\\etc\\passwd", 5}, {"C:\\a\\..\\..\\x", 5}, {"/etc/passwd", 5},
      {"Q:\\x", 3},                  {"\\\\server\\share\\x", 3}, {"C:\\a<b", 123},
  };
  for (const auto& k : cases) {
    auto r = machine::ResolveUtf8(k.win);
    EXPECT_EQ(r.error, k.error) << k.win;
    EXPECT_TRUE(r.host.empty()) << k.win;
  }
}

TEST_F(PathsTest, AnsiNamesBecomeUtf8OnDisk) {
  auto r = machine::ResolveAnsi("C:\\Caf\xE9.txt");  // é in code page 1252
  ASSERT_TRUE(r);
  EXPECT_EQ(r.host.filename().string(), "Caf\xC3\xA9.txt");
  Touch(r.host);
  EXPECT_EQ(machine::ResolveAnsi("C:\\CAF\xC9.TXT").host, r.host);  // É matches é
}

TEST_F(PathsTest, ShortNamesAreMadeUpAndResolve) {
  const fs::path c = machine_.root() / "drive_c";
  Touch(c / "Long File Name.text");
  Touch(c / "Long File Other.text");
  Touch(c / "short.txt");
  Touch(c / "\xE6\x97\xA5\xE6\x9C\xAC.txt");  // two Japanese characters
  EXPECT_EQ(machine::ShortNameOf(c / "Long File Name.text"), "LONGFI~1.TEX");
  EXPECT_EQ(machine::ShortNameOf(c / "Long File Other.text"), "LONGFI~2.TEX");
  EXPECT_EQ(machine::ShortNameOf(c / "short.txt"), "short.txt");
  EXPECT_EQ(machine::ShortNameOf(c / "\xE6\x97\xA5\xE6\x9C\xAC.txt"), "__~1.TXT");
  EXPECT_EQ(machine::ResolveUtf8("C:\\longfi~2.tex").host, c / "Long File Other.text");
  // A sibling that appears later (sorting first) takes a number of its own: none is renumbered.
  Touch(c / "Long File Also.text");
  EXPECT_EQ(machine::ShortNameOf(c / "Long File Name.text"), "LONGFI~1.TEX");
  EXPECT_EQ(machine::ShortNameOf(c / "Long File Other.text"), "LONGFI~2.TEX");
  EXPECT_EQ(machine::ShortNameOf(c / "Long File Also.text"), "LONGFI~3.TEX");
  EXPECT_EQ(machine::ShortPathUtf8("C:\\Program Files (x86)\\Common Files"), "C:\\PROGRA~2\\COMMON~1");
  EXPECT_EQ(machine::LongPathUtf8("c:\\progra~2\\common~1\\"), "C:\\Program Files (x86)\\Common Files\\");
  uint32_t err = 0;
  EXPECT_FALSE(machine::ShortPathUtf8("C:\\nope\\x", &err));
  EXPECT_EQ(err, 3u);
  EXPECT_TRUE(machine::IsValidShortName("AUTOEXEC.BAT"));
  EXPECT_FALSE(machine::IsValidShortName("a.b.c"));
  EXPECT_FALSE(machine::IsValidShortName("toolongname.txt"));
}

TEST_F(PathsTest, HostPathsMapBackAndCurrentDirectory) {
  const fs::path c = machine_.root() / "drive_c";
  EXPECT_EQ(machine::HostToWindowsUtf8(c / "Windows" / "System32"), "C:\\Windows\\System32");
  EXPECT_EQ(machine::HostToWindowsUtf8(c), "C:\\");
  EXPECT_EQ(machine::HostToWindowsUtf8("/tmp/elsewhere"), "");
  ASSERT_TRUE(machine::SetCurrentDirectoryUtf8("C:\\windows"));
  EXPECT_EQ(machine::ResolveUtf8("System32").host, c / "Windows" / "System32");
  EXPECT_FALSE(machine::SetCurrentDirectoryUtf8("C:\\missing"));
  machine::SetCurrentDirectoryUtf8("C:\\");
}

TEST_F(PathsTest, KeptListingsSeeChangesFromOutsideAndFromTheLayer) {
  const fs::path app = machine_.root() / "drive_c" / "App";
  Touch(app / "One.txt");
  auto resolve = [](const char* win) { return machine::ResolveUtf8(win); };
  // A name not there as spelled makes a listing of the folder.
  auto r = resolve("C:\\App\\one.TXT");
  EXPECT_EQ(r.host, app / "One.txt");
  EXPECT_EQ(r.found, 1);
  r = resolve("C:\\App\\two.txt");
  EXPECT_EQ(r.host, app / "two.txt");
  EXPECT_EQ(r.found, 0);
  // Changes made outside the layer are seen: a new name, a removed one, a renamed one.
  Touch(app / "Two.TXT");
  EXPECT_EQ(resolve("C:\\App\\two.txt").host, app / "Two.TXT");
  fs::remove(app / "Two.TXT");
  EXPECT_EQ(resolve("C:\\App\\two.txt").found, 0);
  fs::rename(app / "One.txt", app / "Uno.txt");
  EXPECT_EQ(resolve("C:\\App\\one.txt").found, 0);
  EXPECT_EQ(resolve("C:\\App\\UNO.txt").host, app / "Uno.txt");
  // Changes the layer notes keep the listing current, and it answers as a scan would.
  {
    machine::FolderEdit edit(app);
    Touch(app / "Three.txt");
    edit.Added("Three.txt");
  }
  EXPECT_EQ(resolve("C:\\App\\THREE.TXT").host, app / "Three.txt");
  {
    machine::FolderEdit edit(app);
    fs::remove(app / "Uno.txt");
    edit.Removed("Uno.txt");
  }
  EXPECT_EQ(resolve("C:\\App\\uno.txt").found, 0);
  // Two edits of one folder at once: the one that ends second drops the listing.
  {
    machine::FolderEdit first(app);
    {
      machine::FolderEdit second(app);
      Touch(app / "Five.txt");
      second.Added("Five.txt");
    }
    Touch(app / "Four.txt");
    first.Added("Four.txt");
  }
  EXPECT_EQ(resolve("C:\\App\\five.TXT").host, app / "Five.txt");
  EXPECT_EQ(resolve("C:\\App\\four.TXT").host, app / "Four.txt");
  // A file the layer made is answered from the listing; a name added after one taken back is
  // still looked at when asked: a link there that leads out is refused.
  const fs::path outside = machine_.root().parent_path() / "host" / "kept.txt";
  Touch(outside);
  {
    machine::FolderEdit edit(app);
    Touch(app / "Six.txt");
    edit.AddedFile("Six.txt");
    fs::remove(app / "Six.txt");
    edit.Removed("Six.txt");
    fs::create_symlink(outside, app / "Out.lnk");
    edit.Added("Out.lnk");
  }
  EXPECT_EQ(resolve("C:\\App\\six.txt").found, 0);
  EXPECT_EQ(resolve("C:\\App\\out.LNK").error, 5u);
  // Names that differ only in case: the one spelled wins, in and out of a kept listing.
  Touch(app / "case.txt");
  Touch(app / "CASE.txt");
  EXPECT_EQ(resolve("C:\\App\\CASE.txt").host, app / "CASE.txt");
  EXPECT_EQ(resolve("C:\\App\\case.txt").host, app / "case.txt");
  EXPECT_EQ(resolve("C:\\App\\Case.txt").found, 1);
}

TEST_F(PathsTest, AskingTwiceFollowsTheFolderAndTheDrives) {
  machine::Profile p = machine::GetProfile();
  p.drives['D'] = p.drives['C'];
  machine::SetProfile(p);
  const fs::path data = machine_.root() / "drive_d" / "Data";
  fs::create_directories(data);
  // The same path twice in a row: the second answer is the first as long as nothing changed.
  for (int i = 0; i < 2; ++i) {
    auto r = machine::ResolveUtf8("D:\\Data\\x.txt");
    ASSERT_TRUE(r);
    EXPECT_EQ(r.found, 0);
    EXPECT_EQ(r.host, data / "x.txt");
  }
  Touch(data / "X.TXT");
  EXPECT_EQ(machine::ResolveUtf8("D:\\Data\\x.txt").host, data / "X.TXT");
  // A drive taken off the profile is gone for a path asked just before, too.
  p.drives.erase('D');
  machine::SetProfile(p);
  EXPECT_EQ(machine::ResolveUtf8("D:\\Data\\x.txt").error, 3u);
}

TEST_F(PathsTest, LinksResolveOnlyBeneathTheMachine) {
  const fs::path c = machine_.root() / "drive_c";
  const fs::path host = machine_.root().parent_path() / "host";  // a host folder outside the machine
  Touch(host / "kept.txt");
  Touch(c / "Real" / "in.txt");
  fs::create_directory_symlink("Real", c / "inside");               // relative, stays inside
  fs::create_directory_symlink(c / "Real", c / "insideabs");        // absolute, stays inside
  fs::create_directory_symlink(host, c / "linked");                 // to the host folder
  fs::create_directory_symlink("../../../host", c / "Real" / "up");  // climbs out
  fs::create_symlink(host / "kept.txt", c / "file.lnk");            // to a host file
  fs::create_symlink("/nonexistent/tvx", c / "dangling");           // leads out, to nothing
  fs::create_symlink("Real/gone.txt", c / "danglingin");            // stays inside, to nothing
  fs::create_symlink("hop", c / "twohop");                          // dangling, two hops ...
  fs::create_symlink("linked/new.log", c / "hop");                  // ... to a folder that leads out
  struct Case {
    const char* win;
    machine::Leaf leaf;
    uint32_t error;
    fs::path host;  // when resolved
  } cases[] = {
      {"C:\\inside\\in.txt", machine::Leaf::kFollow, 0, c / "inside/in.txt"},
      {"C:\\INSIDE\\IN.TXT", machine::Leaf::kFollow, 0, c / "inside/in.txt"},
      {"C:\\insideabs\\in.txt", machine::Leaf::kFollow, 0, c / "insideabs/in.txt"},
      {"C:\\inside\\new\\deeper\\x.txt", machine::Leaf::kFollow, 0, c / "inside/new/deeper/x.txt"},
      {"C:\\inside", machine::Leaf::kFollow, 0, c / "inside"},
      {"C:\\danglingin", machine::Leaf::kFollow, 0, c / "danglingin"},
      {"C:\\linked\\kept.txt", machine::Leaf::kFollow, 5, {}},
      {"C:\\Linked\\KEPT.TXT", machine::Leaf::kFollow, 5, {}},
      {"C:\\linked\\kept.txt", machine::Leaf::kLink, 5, {}},
      {"C:\\linked\\new.txt", machine::Leaf::kFollow, 5, {}},
      {"C:\\linked\\new\\deeper\\x.txt", machine::Leaf::kFollow, 5, {}},
      {"C:\\linked", machine::Leaf::kFollow, 5, {}},
      {"C:\\LINKED", machine::Leaf::kFollow, 5, {}},
      {"C:\\linked", machine::Leaf::kLink, 0, c / "linked"},
      {"C:\\LINKED", machine::Leaf::kLink, 0, c / "linked"},
      {"C:\\Real\\up\\kept.txt", machine::Leaf::kFollow, 5, {}},
      {"C:\\inside\\up\\kept.txt", machine::Leaf::kFollow, 5, {}},
      {"C:\\file.lnk", machine::Leaf::kFollow, 5, {}},
      {"C:\\file.lnk", machine::Leaf::kLink, 0, c / "file.lnk"},
      // A link looked at as itself and then followed, in a row: the first answer is no
      // answer for the follow.
      {"C:\\file.lnk", machine::Leaf::kFollow, 5, {}},
      {"C:\\dangling", machine::Leaf::kFollow, 5, {}},
      {"C:\\dangling", machine::Leaf::kLink, 0, c / "dangling"},
      {"C:\\dangling", machine::Leaf::kFollow, 5, {}},
      {"C:\\twohop", machine::Leaf::kFollow, 5, {}},
      {"C:\\hop", machine::Leaf::kFollow, 5, {}},
      {"C:\\twohop", machine::Leaf::kLink, 0, c / "twohop"},
      {"C:\\twohop", machine::Leaf::kFollow, 5, {}},
  };
  // Each case twice: the second answer may come from what the first kept.
  for (int round = 0; round < 2; ++round)
    for (const auto& k : cases) {
      auto r = machine::ResolveUtf8(k.win, k.leaf);
      EXPECT_EQ(r.error, k.error) << k.win << " round " << round;
      EXPECT_EQ(r.host, k.host) << k.win << " round " << round;
    }
  // A path named as spelled is answered only inside the machine.
  EXPECT_EQ(machine::SpelledHostPathUtf8("C:\\linked\\kept.txt"), "");
  EXPECT_EQ(machine::SpelledHostPathUtf8("C:\\inside\\in.txt"), (c / "inside/in.txt").native());
  // A folder that turns into a link out after it was resolved is refused from then on.
  Touch(c / "Later" / "a.txt");
  ASSERT_TRUE(machine::ResolveUtf8("C:\\Later\\a.txt"));
  fs::remove_all(c / "Later");
  fs::create_directory_symlink(host, c / "Later");
  EXPECT_EQ(machine::ResolveUtf8("C:\\Later\\kept.txt").error, 5u);
  EXPECT_EQ(machine::ResolveUtf8("C:\\Later\\a.txt").error, 5u);
}

TEST(CodePages, ConvertBothWays) {
  machine::test::ScopedMachine m;
  std::u16string w;
  ASSERT_TRUE(machine::cp::ToUtf16(1252, "\x80 caf\xE9", w, true));
  EXPECT_EQ(w, u"\u20AC caf\u00E9");
  std::string a;
  bool lossy = false;
  ASSERT_TRUE(machine::cp::FromUtf16(1252, u"a\u65E5\U0001F600b", a, '?', &lossy));
  EXPECT_EQ(a, "a??b");
  EXPECT_TRUE(lossy);
  ASSERT_TRUE(machine::cp::ToUtf16(932, "\x93\xfa", w, true));
  EXPECT_EQ(w, u"\u65E5");
  EXPECT_FALSE(machine::cp::ToUtf16(65001, "\xC3", w, true));
  EXPECT_FALSE(machine::cp::ToUtf16(12345, "x", w, false));
  EXPECT_EQ(machine::cp::Utf8ToAnsi("\xE6\x97\xA5", &lossy), "?");
  // Lone surrogates, a pair, characters outside the page in every code page kind.
  const std::u16string odd = u"x\xD800y\xDC00\U0001F600\u65E5z";
  struct Row {
    uint32_t code_page;
    const char* expected;
  } rows[] = {{1252, "x?y???z"}, {65001, "x?y?\xF0\x9F\x98\x80\xE6\x97\xA5z"}, {932, "x?y??\x93\xFAz"}, {20127, "x?y???z"}};
  for (const Row& r : rows) {
    ASSERT_TRUE(machine::cp::FromUtf16(r.code_page, odd, a, '?', &lossy)) << r.code_page;
    EXPECT_EQ(a, r.expected) << r.code_page;
    EXPECT_TRUE(lossy);
  }
  // Characters outside the page take one pass, not a restart for each: 200,000 of them
  // took about 5 s that way, and take well under a second now (a tenth of that here
  // unsanitized).
  const std::u16string many(200000, u'\u65E5');
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(machine::cp::FromUtf16(1252, many + u"end", a, '?', &lossy));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(a.size(), many.size() + 3);
  EXPECT_EQ(a.substr(a.size() - 4), "?end");
}

// A folder judged beneath the root and then moved out, a link put in its place, is no
// longer trusted: the same identity seen through the link lies outside.
TEST_F(PathsTest, AFolderMovedOutIsNotTrustedByItsIdentity) {
  const fs::path c = machine_.root() / "drive_c";
  const fs::path outside = machine_.root().parent_path() / "moved";
  Touch(c / "Deep" / "Sub" / "a.txt");
  ASSERT_TRUE(machine::ResolveUtf8("C:\\Deep\\Sub\\a.txt"));
  fs::rename(c / "Deep", outside);
  fs::create_directory_symlink(outside, c / "Deep");
  EXPECT_EQ(machine::ResolveUtf8("C:\\Deep\\Sub\\a.txt").error, 5u);
  EXPECT_EQ(machine::ResolveUtf8("C:\\Deep\\Sub\\new.txt").error, 5u);
  // A step that held its walk ends it: the folder's next use walks again and refuses it.
  Touch(c / "Step" / "Sub" / "a.txt");
  {
    machine::WalkScope step;
    ASSERT_TRUE(machine::ResolveUtf8("C:\\Step\\Sub\\a.txt"));
    EXPECT_GE(machine::WalkedFolder((c / "Step" / "Sub").native()), 0);
    step.End();
    EXPECT_LT(machine::WalkedFolder((c / "Step" / "Sub").native()), 0);
    fs::rename(c / "Step", machine_.root().parent_path() / "stepped");
    fs::create_directory_symlink(machine_.root().parent_path() / "stepped", c / "Step");
    EXPECT_EQ(machine::ResolveUtf8("C:\\Step\\Sub\\new.txt").error, 5u);
  }
}

// A scope held around a run of steps keeps the folders the steps walked (up to 128, the least
// used going first), each step looking at them afresh; a step that ends early (before something
// that may wait) and ReleaseWalks release them all.
TEST_F(PathsTest, AScopeAroundARunOfStepsKeepsItsFoldersAndLooksAtThemAgain) {
  const fs::path c = machine_.root() / "drive_c";
  for (const char* f : {"A", "B"}) Touch(c / "Run" / f / "x.txt");
  const auto step = [](const std::string& win) {
    machine::WalkScope one;
    return machine::ResolveUtf8(win);
  };
  const std::string a = (c / "Run" / "A").native(), b = (c / "Run" / "B").native();
  machine::WalkScope run;
  ASSERT_TRUE(step("C:\\Run\\A\\x.txt"));
  ASSERT_TRUE(step("C:\\Run\\B\\x.txt"));
  EXPECT_GE(machine::WalkedFolder(a), 0);
  EXPECT_GE(machine::WalkedFolder(b), 0);
  // Changes made from outside between two steps are seen by the next one.
  Touch(c / "Run" / "A" / "NEW.TXT");
  EXPECT_EQ(step("C:\\Run\\A\\new.txt").host, c / "Run" / "A" / "NEW.TXT");
  fs::rename(c / "Run" / "B", c / "Run" / "B.old");
  Touch(c / "Run" / "B" / "y.txt");  // B taken away and made again
  fs::remove_all(c / "Run" / "B.old");
  EXPECT_EQ(step("C:\\Run\\B\\Y.TXT").host, c / "Run" / "B" / "y.txt");
  // A step that ends early releases every folder held; so does ReleaseWalks.
  {
    machine::WalkScope early;
    ASSERT_TRUE(machine::ResolveUtf8("C:\\Run\\A\\x.txt"));
    early.End();
  }
  EXPECT_LT(machine::WalkedFolder(a), 0);
  ASSERT_TRUE(step("C:\\Run\\A\\NEW.txt"));
  EXPECT_GE(machine::WalkedFolder(a), 0);
  machine::ReleaseWalks();
  EXPECT_LT(machine::WalkedFolder(a), 0);
  // Many folders in turn: the latest 128 stay, the first used goes.
  std::vector<std::string> folders;
  for (int i = 0; i < 140; ++i) {
    const std::string name = "F" + std::to_string(i);
    Touch(c / "Many" / name / "x.txt");
    folders.push_back((c / "Many" / name).native());
    ASSERT_TRUE(step("C:\\Many\\" + name + "\\x.txt"));
  }
  size_t held = 0;
  for (const std::string& f : folders) held += machine::WalkedFolder(f) >= 0;
  EXPECT_LE(held, 128u);
  EXPECT_GE(held, 120u);
  EXPECT_LT(machine::WalkedFolder(folders.front()), 0);
  EXPECT_GE(machine::WalkedFolder(folders.back()), 0);
}

// Pipes and sockets are refused where a path would be opened, also behind a link that
// stays inside; a deletion still names them.
TEST_F(PathsTest, WhatIsNeitherFileNorFolderIsNotOpened) {
  const fs::path c = machine_.root() / "drive_c";
  fs::create_directories(c / "P");
  ASSERT_EQ(::mkfifo((c / "P" / "pipe").c_str(), 0644), 0);
  fs::create_symlink("pipe", c / "P" / "to.pipe");
  Touch(c / "P" / "plain.txt");
  for (int round = 0; round < 2; ++round) {  // the second answer may come from a kept listing
    EXPECT_EQ(machine::ResolveUtf8("C:\\P\\pipe").error, 5u) << round;
    EXPECT_EQ(machine::ResolveUtf8("C:\\P\\PIPE").error, 5u) << round;
    EXPECT_EQ(machine::ResolveUtf8("C:\\P\\to.pipe").error, 5u) << round;
    EXPECT_EQ(machine::ResolveUtf8("C:\\P\\pipe", machine::Leaf::kLink).host, c / "P" / "pipe") << round;
    EXPECT_TRUE(machine::ResolveUtf8("C:\\P\\plain.txt")) << round;
  }
}

// Host paths with names that are not plain ASCII travel in their short form and come back.
TEST_F(PathsTest, HostPathsTravelInTheirShortForm) {
  const fs::path host = machine_.root().parent_path() / "hosts";
  for (const std::string name : {"plain", "caf\xC3\xA9", "\xD0\x9F\xD1\x80\xD0\xB8", "bad\xFF", "back\\slash"}) {
    Touch(host / name / "file.txt");
    const std::string text = machine::HostPathShortForm((host / name / "file.txt").native());
    for (char ch : text) EXPECT_LT(static_cast<unsigned char>(ch), 0x80) << text;
    EXPECT_EQ(text.find('\\'), std::string::npos) << text;
    if (name == "plain") {
      EXPECT_EQ(text, (host / name / "file.txt").native());
    }
    EXPECT_EQ(machine::HostPathFromShortForm(text), (host / name / "file.txt").native()) << text;
    std::string windows = text;  // as the engine writes it further: backslashes
    windows.replace(windows.rfind('/'), 1, "\\");
    EXPECT_EQ(machine::HostPathFromShortForm(windows), (host / name / "file.txt").native()) << windows;
  }
}

// The writers' opens: a name is written where it leads, and only inside the machine; a file with
// another name (a hard link to a host file) is given a file of its own instead of being written.
TEST_F(PathsTest, WritersWriteOnlyWhereNamesLeadInside) {
  const fs::path c = machine_.root() / "drive_c";
  const fs::path host = machine_.root().parent_path() / "host";
  auto read = [](const fs::path& p) {
    return tvxtest::ReadBytes(p);
  };
  struct Case {
    const char* what;
    void (*make)(const fs::path& c, const fs::path& host);
    int error;             // 0: written
    const char* written;   // the file that then holds the bytes, below drive_c
    const char* name = "t";  // the name written, below drive_c
  } cases[] = {
      {"plain", [](const fs::path&, const fs::path&) {}, 0, "t"},
      {"link inside", [](const fs::path& c, const fs::path&) { fs::create_symlink("Real/in.txt", c / "t"); }, 0,
       "Real/in.txt"},
      {"dangling inside", [](const fs::path& c, const fs::path&) { fs::create_symlink("Real/new.txt", c / "t"); }, 0,
       "Real/new.txt"},
      {"link out", [](const fs::path& c, const fs::path& h) { fs::create_symlink(h / "kept.txt", c / "t"); }, EACCES, ""},
      {"dangling two hops",
       [](const fs::path& c, const fs::path& h) {
         fs::create_directory_symlink(h, c / "out");
         fs::create_symlink("hop", c / "t");
         fs::create_symlink("out/new.txt", c / "hop");
       },
       EACCES, ""},
      {"hard link", [](const fs::path& c, const fs::path& h) { fs::create_hard_link(h / "kept.txt", c / "t"); }, 0, "t"},
      {"pipe", [](const fs::path& c, const fs::path&) { ::mkfifo((c / "t").c_str(), 0644); }, EACCES, ""},
      // Links on the way to the name's folder, and names that climb: followed as the name leads.
      {"folder link inside", [](const fs::path& c, const fs::path&) { fs::create_directory_symlink("Real", c / "sub"); },
       0, "Real/in.txt", "sub/in.txt"},
      {"new name in folder link inside",
       [](const fs::path& c, const fs::path&) { fs::create_directory_symlink("Real", c / "sub"); }, 0, "Real/new.txt",
       "sub/new.txt"},
      {"folder link out", [](const fs::path& c, const fs::path& h) { fs::create_directory_symlink(h, c / "sub"); },
       EACCES, "", "sub/kept.txt"},
      {"new name in folder link out",
       [](const fs::path& c, const fs::path& h) { fs::create_directory_symlink(h, c / "sub"); }, EACCES, "",
       "sub/new.txt"},
      {"climbing out", [](const fs::path&, const fs::path&) {}, EACCES, "", "Real/../../../host/kept.txt"},
      {"climbing inside", [](const fs::path&, const fs::path&) {}, 0, "Real/in.txt", "Real/../Real/./in.txt"},
  };
  const fs::path source = machine_.root().parent_path() / "source.txt";
  std::ofstream(source) << "new";
  for (int how = 0; how < 4; ++how)
    for (const Case& k : cases) {
      fs::remove_all(host);
      fs::remove_all(c);
      Touch(host / "kept.txt");
      Touch(c / "Real" / "in.txt");
      k.make(c, host);
      const std::string name = (c / k.name).native();
      int error = 0;
      if (how == 0) {
        error = machine::ReplaceFileContents(name, "new");
      } else if (how == 3) {
        error = machine::CopyFileContents(source.native(), name);
      } else {
        const int fd = machine::OpenForWriting(name, O_WRONLY | O_CREAT | (how == 1 ? O_TRUNC : O_APPEND), 0644);
        error = fd < 0 ? errno : 0;
        if (fd >= 0) {
          EXPECT_EQ(::write(fd, "new", 3), 3);
          ::close(fd);
        }
      }
      EXPECT_EQ(error, k.error) << k.what << " " << how;
      EXPECT_EQ(read(host / "kept.txt"), "x") << k.what << " " << how;
      EXPECT_EQ(fs::directory_iterator(host)->path().filename(), "kept.txt") << k.what << " " << how;
      EXPECT_FALSE(fs::exists(host / "new.txt")) << k.what << " " << how;
      if (!k.error) {
        const std::string want = how == 2 && std::string(k.what) != "dangling inside" &&
                                         std::string(k.what) != "plain" &&
                                         std::string(k.what) != "new name in folder link inside"
                                     ? "xnew" : "new";
        EXPECT_EQ(read(c / k.written), want) << k.what << " " << how;
      }
    }
}

// Messages name host folders by their real names where the code page can spell them.
TEST_F(PathsTest, MessagesGiveHostFoldersTheirRealNames) {
  const fs::path host = machine_.root().parent_path() / "named";
  Touch(host / "caf\xC3\xA9" / "file.txt");
  Touch(host / "\xE6\x97\xA5\xE6\x9C\xAC" / "file.txt");  // two Japanese characters
  Touch(host / "plain" / "file.txt");
  const std::string cafe = machine::HostPathShortForm((host / "caf\xC3\xA9" / "file.txt").native());
  const std::string cjk = machine::HostPathShortForm((host / "\xE6\x97\xA5\xE6\x9C\xAC" / "file.txt").native());
  ASSERT_NE(cafe.find('~'), std::string::npos);
  struct Case {
    std::string text, want;
  } cases[] = {
      {"Cannot create file \"" + cafe + "\"", "Cannot create file \"" + host.native() + "/caf\xE9/file.txt\""},
      {"< nothing under " + cafe + " >", "< nothing under " + host.native() + "/caf\xE9/file.txt >"},
      {"Cannot create file \"" + cjk + "\"", "Cannot create file \"" + cjk + "\""},  // no spelling in 1252
      {"C:\\PROGRA~1\\x", "C:\\PROGRA~1\\x"},                                     // machine paths stay
      {"no path~here", "no path~here"},
      // A file name put after a host folder the Windows way: the host's separator, once.
      {"Access is denied.\r\r" + host.native() + "/\\host.ini: [S] K=V",
       "Access is denied.\r\r" + host.native() + "/host.ini: [S] K=V"},
      {"\"" + host.native() + "\\plain\\\\file.txt\"", "\"" + host.native() + "/plain/file.txt\""},
      {"< " + cafe.substr(0, cafe.rfind('/')) + "\\*.* >", "< " + host.native() + "/caf\xE9/*.* >"},
      // Only separators below a folder that exists are the host's; switches are no paths.
      {"/l=C:\\setup.log /s", "/l=C:\\setup.log /s"},
      {host.native() + "/none\\x.txt", host.native() + "/none\\x.txt"},
  };
  for (const Case& k : cases) EXPECT_EQ(machine::RealNamesInText(k.text), k.want) << k.text;
}

// "x" and then `n` characters of two bytes each: the 64th byte is the first half of one.
std::string Accented(int n) {
  std::string s = "x";
  for (int i = 0; i < n; ++i) s += "\xC3\xA9";
  return s;
}

// A file written beside a name takes at most 64 bytes of it, never half a character, whatever
// the separator; a name near the longest a folder takes can then be replaced.
TEST(NameBeside, KeepsRoomBesideLongNames) {
  struct Case {
    std::string path, tag, want;
  } cases[] = {
      {"/m/a.txt", "t", "/m/.a.txt.t"},
      {"C:\\d\\a.txt", "t", "C:\\d\\.a.txt.t"},
      {"a.txt", "t", ".a.txt.t"},
      {"/m/" + std::string(300, 'x'), "t", "/m/." + std::string(64, 'x') + ".t"},
      {"/m/" + Accented(40), "t", "/m/." + Accented(40).substr(0, 63) + ".t"},
  };
  for (const Case& c : cases) EXPECT_EQ(machine::NameBeside(c.path, c.tag), c.want) << c.path;

  const std::string longest = (std::filesystem::temp_directory_path() / ("tvx-beside-" + std::to_string(::getpid()))).string();
  std::filesystem::create_directories(longest);
  const std::string name = longest + "/" + std::string(255, 'n');
  std::string made;
  const int fd = machine::MakeFileBeside(name, "tvxnew", made);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  ::close(fd);
  EXPECT_EQ(made.substr(0, longest.size() + 67), longest + "/." + std::string(64, 'n') + ".");
  std::filesystem::remove_all(longest);
}

// The first file a process makes beside another in a folder takes away what a killed writer
// left there: only files carrying the mark of one made beside (their own name) that no live
// writer holds. A user's file of the same shape, a marked file renamed to another name and a
// file a live writer holds stay.
TEST(NameBeside, AKilledWritersFilesGoAndNothingElse) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / ("tvx-sweep-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::string target = (folder / "user.ini").string();
  // A killed writer's file: made in a child that ends without renaming it.
  std::string left;
  {
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      std::string made;
      const int fd = machine::MakeFileBeside(target, "tvxnew", made);
      if (fd >= 0 && ::write(pipefd[1], made.data(), made.size()) > 0) ::_exit(0);
      ::_exit(1);
    }
    ::close(pipefd[1]);
    char buffer[512] = {};
    const ssize_t n = ::read(pipefd[0], buffer, sizeof buffer);
    ::close(pipefd[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_GT(n, 0);
    left.assign(buffer, static_cast<size_t>(n));
  }
  ASSERT_TRUE(fs::exists(left));
  std::ofstream(folder / ".user.ini.tvxnew-AbC123") << "the user's own";
  // A file a live writer holds (this process, through a description of its own).
  std::string held;
  const int heldFd = machine::MakeFileBeside((folder / "other.ini").string(), "tvxnew", held);
  ASSERT_GE(heldFd, 0);
  // A whole file renamed over its target keeps a mark that no longer names it.
  std::string renamed;
  const int renamedFd = machine::MakeFileBeside((folder / "done.ini").string(), "tvxnew", renamed);
  ASSERT_GE(renamedFd, 0);
  ::close(renamedFd);
  fs::rename(renamed, folder / ".done.ini.tvxnew-Zz9Zz9");
  // The sweep runs once per process and folder: a child, as the next run is, makes its file.
  const pid_t next = ::fork();
  if (next == 0) {
    std::string made;
    const int fd = machine::MakeFileBeside(target, "tvxnew", made);
    if (fd >= 0) ::unlink(made.c_str());
    ::_exit(fd >= 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(next, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(folder / ".user.ini.tvxnew-AbC123"));
  EXPECT_TRUE(fs::exists(held));
  EXPECT_TRUE(fs::exists(folder / ".done.ini.tvxnew-Zz9Zz9"));
  ::close(heldFd);
  fs::remove_all(folder);
}

// A sweep that meets a writer of another process still writing leaves its file: the writer is
// a child that makes its file and then waits, and this process's first file in the folder
// sweeps it meanwhile. Once that writer is gone without renaming its file, the next process's
// sweep takes the file away.
TEST(NameBeside, ASweepLeavesALiveWritersFile) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / ("tvx-live-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  int made_pipe[2], go_pipe[2];
  ASSERT_EQ(::pipe(made_pipe), 0);
  ASSERT_EQ(::pipe(go_pipe), 0);
  const pid_t writer = ::fork();
  if (writer == 0) {
    ::close(made_pipe[0]);
    ::close(go_pipe[1]);
    std::string made;
    const int fd = machine::MakeFileBeside((folder / "report.pdf").string(), "tvxpdf", made);
    if (fd < 0 || ::write(made_pipe[1], made.data(), made.size()) <= 0) ::_exit(1);
    ::close(made_pipe[1]);
    char go = 0;
    const bool told = ::read(go_pipe[0], &go, 1) == 1;  // still writing until told
    ::_exit(told ? 0 : 2);                               // gone without renaming its file
  }
  ::close(made_pipe[1]);
  ::close(go_pipe[0]);
  char buffer[512] = {};
  const ssize_t n = ::read(made_pipe[0], buffer, sizeof buffer);
  ::close(made_pipe[0]);
  ASSERT_GT(n, 0);
  const std::string live(buffer, static_cast<size_t>(n));
  // This process has not looked at the folder yet: its first file there sweeps it.
  std::string mine;
  const int fd = machine::MakeFileBeside((folder / "other.pdf").string(), "tvxpdf", mine);
  ASSERT_GE(fd, 0);
  ::close(fd);
  ::unlink(mine.c_str());
  EXPECT_TRUE(fs::exists(live)) << "a live writer's file was swept away";
  ASSERT_EQ(::write(go_pipe[1], "g", 1), 1);
  ::close(go_pipe[1]);
  int status = 0;
  ::waitpid(writer, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The folder named through "." is one this process has not swept yet: its sweep runs again.
  std::string third;
  const int third_fd = machine::MakeFileBeside((folder / "." / "third.pdf").string(), "tvxpdf", third);
  ASSERT_GE(third_fd, 0);
  ::close(third_fd);
  ::unlink(third.c_str());
  EXPECT_FALSE(fs::exists(live));
  fs::remove_all(folder);
}
