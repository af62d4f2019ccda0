// Built setups against the machine's boundary: links from the machine to host folders, names
// that differ only in case, names spelt in the setup's code page, and long start folders. Each
// case compares a listing of a host folder outside the machine before and after the run.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "BuildSetup.h"
#include "BuiltSetup.h"
#include "ProgramRun.h"
#include "zet/pack.h"

namespace fs = std::filesystem;
using tvxtest::ReadFile;
using tvxtest::BuildSetup;
using tvxtest::RunProgram;

namespace {

const char* kHead =
    "[Setup]\nProductCode = {6B1C0C4E-0000-4000-8000-000000000054}\nProductTitle = Boundary\n"
    "Version = 1.0\nRevisionCode = {6B1C0C4E-0000-4000-8000-000000000055}\nDefaultLanguage = English\n"
    "[Statement]\nCommand = Set Variable\nParam = NATIVE_ENGINE\nParam = TRUE\n";

// Writes just the parameters it is given and adds none, so the caller must supply as many as the
// command needs. An empty string still gives a Param line and so holds its place.
std::string S(const std::string& command, const std::vector<std::string>& params) {
    std::string s = "[Statement]\nCommand = " + command + "\n";
    for (const auto& p : params) s += "Param = " + p + "\n";
    return s;
}

// Every entry below a host folder with what it holds (links by their target).
std::map<std::string, std::string> Listing(const fs::path& folder) {
    // The walk uses the form with an error code, so a missing folder gives an empty map and an
    // error on the way ends the walk early instead of throwing. File modes are not recorded; a
    // test that cares about them has to look itself.
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string rel = it->path().lexically_relative(folder).generic_string();
        // The link test must come first, because is_directory follows a link and would report a
        // linked folder as a plain one. The iterator does not descend into linked folders by
        // default, so their contents do not appear.
        if (it->is_symlink()) out[rel] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory()) out[rel] = "folder";
        else out[rel] = ReadFile(it->path());
    }
    return out;
}

// Gives each test a host folder beside the machine's root, with files that the statements would
// hit if they got out. kept.txt is there to be overwritten, del.tmp matches the *.tmp deletions,
// and sub/deeper.txt shows whether a recursive deletion went down.
class MachineBoundary : public tvxtest::BuiltSetupTest {
protected:
    void SetUp() override {
        BuiltSetupTest::SetUp();
        host_ = machine_.root().parent_path() / "host";
        fs::create_directories(host_ / "sub");
        // The stream is a temporary, closed at the end of the statement, so the content is on disk
        // before anything reads it.
        std::ofstream(host_ / "kept.txt") << "host file";
        std::ofstream(host_ / "del.tmp") << "host temporary";
        std::ofstream(host_ / "sub" / "deeper.txt") << "host file below";
        drive_ = machine_.root() / "drive_c";
    }
    fs::path host_, drive_;
};

// One link on the drive leads to the host folder, and each statement tries to write, extract or
// delete through it. The archive holds kept.txt and new.txt, so an extraction that got out would
// both change a host file and add one.
TEST_F(MachineBoundary, LinksToHostFoldersAreNotFollowedOut) {
    fs::create_directories(machine_.Host("C:\\Media"));
    fs::create_directories(dir_ / "packed");
    std::ofstream(dir_ / "packed" / "kept.txt") << "archive";
    std::ofstream(dir_ / "packed" / "new.txt") << "archive";
    ASSERT_TRUE(zet::pack::PackFolder(dir_ / "packed", machine_.Host("C:\\Media\\data.zip"), {}));
    // The second statement spells the link in capitals, so the boundary must hold for names found
    // without regard to case. The last one names no link at all: it starts at the drive's root and
    // could meet del.tmp only by walking down into the link.
    const std::string statements[] = {
        S("Delete Files Recursive", {"C:\\linked\\*.*"}),
        S("Delete Files Recursive", {"C:\\LINKED\\sub\\*.*"}),
        S("Delete Files", {"C:\\linked", "*.tmp", "TRUE", "FALSE"}),
        S("Write to Text File", {"C:\\linked\\kept.txt", "written", "FALSE"}),
        S("Write to Text File", {"C:\\linked\\new.txt", "written", "FALSE"}),
        S("Create Folder", {"C:\\linked\\newdir"}),
        S("Edit INI File", {"C:\\linked", "app.ini", "0", "S", "K", "V"}),
        S("Extract 7Zip Archive", {"C:\\Media\\data.zip", "C:\\linked", "R", "", "TRUE", "TRUE"}),
        S("Delete Files Recursive", {"C:\\*.tmp"}),
    };
    for (const std::string& statement : statements) {
        // The link is made afresh for every statement, so one that removed it cannot spare the
        // next. fs::remove takes away the link itself and leaves the host folder.
        fs::remove(drive_ / "linked");
        fs::create_directory_symlink(host_, drive_ / "linked");
        const auto before = Listing(host_);
        const int code = Run(kHead + statement);
        // Success is not required, since a statement may rightly fail here. What decides is that
        // the host folder is unchanged.
        EXPECT_GE(code, 0) << statement;
        EXPECT_EQ(Listing(host_), before) << statement << Log();
        EXPECT_TRUE(fs::is_symlink(drive_ / "linked")) << statement;  // the link survives
    }
}

TEST_F(MachineBoundary, LinksThatStayInsideWorkAsLinks) {
    fs::create_directories(drive_ / "Real");
    // The target is relative and is resolved from the link's own folder, so it means drive_c/Real
    // and stays on the drive. The second statement below writes Inside where the link is called
    // inside, and must still arrive in Real.
    fs::create_directory_symlink("Real", drive_ / "inside");
    const auto before = Listing(host_);
    ASSERT_EQ(Run(kHead + S("Write to Text File", {"C:\\inside\\log.txt", "through", "FALSE"}) +
                  S("Create Folder", {"C:\\Inside\\Made"})),
              0)
        << Log();
    EXPECT_EQ(ReadFile(drive_ / "Real" / "log.txt"), "through\r\n");
    EXPECT_TRUE(fs::is_directory(drive_ / "Real" / "Made"));
    EXPECT_EQ(Listing(host_), before);
}

TEST_F(MachineBoundary, ExtractionMeetsTheUsersNamesWhateverTheirCase) {
    fs::create_directories(dir_ / "packed" / "app" / "config");
    std::ofstream(dir_ / "packed" / "app" / "config" / "settings.ini") << "archive";
    fs::create_directories(machine_.Host("C:\\Media"));
    ASSERT_TRUE(zet::pack::PackFolder(dir_ / "packed", machine_.Host("C:\\Media\\case.zip"), {}));
    struct Case { const char* overwrite; const char* settings; };
    // The third parameter names the variable that receives the result, the fifth says whether to
    // overwrite. Both runs must report SUCCESS: with FALSE the user's file keeps its text, with
    // TRUE it gets the archive's text under the name it already has.
    for (const Case& c : {Case{"FALSE", "user"}, Case{"TRUE", "archive"}}) {
        // The first run may change the tree, so it is rebuilt to give both runs the same start.
        fs::remove_all(drive_ / "App");
        fs::create_directories(drive_ / "App" / "Config");
        std::ofstream(drive_ / "App" / "Config" / "Settings.INI") << "user";
        const auto before = Listing(host_);
        ASSERT_EQ(Run(kHead + S("Extract 7Zip Archive", {"C:\\Media\\case.zip", "C:\\", "R", "", c.overwrite, "TRUE"}) +
                      S("Write to Text File", {"C:\\result.txt", "$R$", "FALSE"})),
                  0)
            << Log();
        EXPECT_EQ(ReadFile(drive_ / "result.txt"), "SUCCESS\r\n") << c.overwrite;
        fs::remove(drive_ / "result.txt");
        EXPECT_EQ(ReadFile(drive_ / "App" / "Config" / "Settings.INI"), c.settings) << c.overwrite;
        EXPECT_FALSE(fs::exists(drive_ / "app")) << c.overwrite;  // no second tree
        // Comparing the whole tree also catches a second config folder or a second settings.ini
        // beside the user's, which the single checks above would miss.
        EXPECT_EQ(Listing(drive_ / "App"), (std::map<std::string, std::string>{
                                               {"Config", "folder"}, {"Config/Settings.INI", c.settings}}));
        EXPECT_EQ(Listing(host_), before);
    }
}

TEST_F(MachineBoundary, Utf8ListingsSpellNamesInTheSetupCodePage) {
    const auto before = Listing(host_);
    ASSERT_EQ(Run(kHead + S("Create Folder", {"C:\\Caf\xC3\xA9"}) +
                  S("Write to Text File", {"C:\\Caf\xC3\xA9\\\xC3\x9C" "ber.txt", "\xC3\xA9t\xC3\xA9", "FALSE"})),
              0)
        << Log();
    // The listing's C3 A9 becomes E9 in code page 1252, and the host name is spelt in UTF-8 again,
    // so the folder ends up as C3 A9.
    EXPECT_TRUE(fs::is_directory(drive_ / "Caf\xC3\xA9"));
    EXPECT_TRUE(fs::exists(drive_ / "Caf\xC3\xA9" / "\xC3\x9C" "ber.txt"));
    // If the two UTF-8 bytes were taken for two characters of the code page, C3 would turn into C3
    // 83 and A9 into C2 A9, giving this name.
    EXPECT_FALSE(fs::exists(drive_ / "Caf\xC3\x83\xC2\xA9"));  // the UTF-8 bytes read as the code page's
    EXPECT_EQ(Listing(host_), before);

    // A character the setup's code page cannot spell is a problem of its line.
    std::ofstream(dir_ / "bad.tvs") << kHead << S("Create Folder", {"C:\\Caf\xC3\xA9\\\xE6\x97\xA5\xE6\x9C\xAC"});
    std::string errors;
    EXPECT_EQ(RunProgram(TVX_TVXBUILD, {(dir_ / "bad.tvs").string(), (dir_ / "bad").string()}, errors), 1);
    EXPECT_NE(errors.find("line 13: \"\xE6\x97\xA5\" cannot be written in the setup's code page 1252"),
              std::string::npos)
        << errors;
}

TEST_F(MachineBoundary, BuildingTouchesNoMachine) {
    // With no machine named, the builder would find the default one below the home folder.
    const fs::path home = machine_.root().parent_path() / "home";
    fs::create_directories(home);
    // The value is copied because the pointer from getenv may not outlast a change of the
    // environment. The variable must be set at this point, as a string cannot be built from a null
    // pointer.
    const std::string machine = ::getenv("TARVEX_MACHINE");
    std::optional<std::string> oldHome, oldData;
    if (const char* h = ::getenv("HOME")) oldHome = h;
    // This one is cleared as well, since programs that follow the XDG convention put their data
    // there instead of below HOME, and the check of the home folder would then see nothing.
    if (const char* x = ::getenv("XDG_DATA_HOME")) oldData = x;
    ::unsetenv("TARVEX_MACHINE");
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    std::ofstream(dir_ / "plain.tvs") << kHead << S("Create Folder", {"C:\\Caf\xC3\xA9"});
    const int code = RunProgram(TVX_TVXBUILD, {"--support", (dir_ / "support").string(), (dir_ / "plain.tvs").string(),
                                               (dir_ / "plain").string()});
    ::setenv("TARVEX_MACHINE", machine.c_str(), 1);
    if (oldHome) ::setenv("HOME", oldHome->c_str(), 1);
    if (oldData) ::setenv("XDG_DATA_HOME", oldData->c_str(), 1);
    EXPECT_EQ(code, 0);
    // The folder was created empty just before, so any entry in it comes from the build.
    EXPECT_TRUE(fs::is_empty(home));
}

// Both the listing and the finished setup lie in the deep folder, so the builder and the started
// setup each have to cope with the long path.
TEST_F(MachineBoundary, SetupsStartFromLongFolders) {
    struct Case { size_t length; };
    for (const Case c : {Case{200}, Case{300}, Case{1000}}) {
        fs::path folder = dir_;
        while (folder.native().size() < c.length) folder /= std::string(40, 'f');
        fs::create_directories(folder);
        std::ofstream(folder / "long.tvs") << kHead << S("Write to Text File", {"C:\\long.txt", "$EXEDIR$", "FALSE"});
        ASSERT_EQ(BuildSetup({"--support", (dir_ / "support").string(), (folder / "long.tvs").string(),
                                            (folder / "setup").string()}),
                  0);
        EXPECT_EQ(RunProgram((folder / "setup").string(), {"/s"}), 0) << folder.native().size();
        EXPECT_TRUE(fs::exists(drive_ / "long.txt")) << folder.native().size();
        // The file must go before the next length, or its check would pass on the old one.
        fs::remove(drive_ / "long.txt");
    }
}

}  // namespace

namespace {

// The paths begin with a backslash but name no drive. Four different writers must place them below
// C:\, neither at the host's root nor beside the running program.
TEST_F(MachineBoundary, RootedPathsWithoutADriveLieOnTheCurrentDrive) {
    const auto before = Listing(host_);
    ASSERT_EQ(Run(kHead + S("Create Folder", {"\\x\\newdir"}) +
                  S("Edit INI File", {"\\x", "app.ini", "0", "S", "K", "V"}) +
                  S("Edit XML File", {"\\x\\app.xml", "", "0", "root", "hello", "", "0", "FALSE", "FALSE", "FALSE"}) +
                  S("Write to Text File", {"\\x\\log.txt", "line", "FALSE"})),
              0)
        << Log();
    EXPECT_TRUE(fs::is_directory(drive_ / "x" / "newdir")) << Log();
    // The file is searched instead of compared as a whole, so the test does not fix the layout
    // around the entry. The XML check works the same way.
    EXPECT_NE(ReadFile(drive_ / "x" / "app.ini").find("K=V"), std::string::npos) << Log();
    EXPECT_NE(ReadFile(drive_ / "x" / "app.xml").find("<root>hello</root>"), std::string::npos) << Log();
    EXPECT_EQ(ReadFile(drive_ / "x" / "log.txt"), "line\r\n");
    EXPECT_EQ(Listing(host_), before);
}

}  // namespace

namespace {

TEST_F(MachineBoundary, DeletionsRemoveLinksNotWhatTheyPointAt) {
    fs::create_directories(drive_ / "Parent");
    fs::create_directory_symlink(host_, drive_ / "Parent" / "linked");
    // One link leads to a file and one to a folder. The pattern *.lnk picks the first by name,
    // while the recursive deletion comes to the second on its way through Parent.
    fs::create_symlink(host_ / "kept.txt", drive_ / "Parent" / "host.lnk");
    std::ofstream(drive_ / "Parent" / "own.txt") << "machine file";
    const auto before = Listing(host_);
    ASSERT_EQ(Run(kHead + S("Delete Files", {"C:\\Parent", "*.lnk", "TRUE", "FALSE"}) +
                  S("Delete Files Recursive", {"C:\\Parent\\*.*"})),
              0)
        << Log();
    // symlink_status looks at the link itself. Plain exists would follow it and also answer false
    // for a link left behind after its target had been deleted.
    EXPECT_FALSE(fs::exists(fs::symlink_status(drive_ / "Parent" / "host.lnk")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(drive_ / "Parent" / "linked")));
    EXPECT_FALSE(fs::exists(drive_ / "Parent" / "own.txt"));
    EXPECT_EQ(Listing(host_), before);
}

}  // namespace

namespace {

// Every writer of a run meets a name that leads out of the machine in each way a name can: a
// link to a host file, a link where the writer would put its copy beside, a dangling link whose
// target's folder leads out two hops on, and a hard link to a host file. The host folder keeps
// every byte and gains no file.
TEST_F(MachineBoundary, WritersNeverWriteThroughNamesThatLeadOut) {
    // `name` is the drive's name the writer writes; `file`, when given, is a file the writer
    // needs on the drive first.
    struct Writer { const char* what; std::string statement; std::string name = "target"; std::string file = ""; };
    // The setup log row has no statement of its own, because every run below passes /l=C:\target
    // and so writes a log. The last row needs doc.xml to exist first, and the name under attack is
    // that of its backup copy.
    const Writer writers[] = {
        {"saved state", S("Save Feature Selections", {"C:\\target"})},
        {"setup log", ""},
        {"text file", S("Write to Text File", {"C:\\target", "written", "FALSE"})},
        {"ini file", S("Edit INI File", {"C:\\", "target", "0", "S", "K", "V"})},
        {"xml backup copy",
         S("Edit XML File", {"C:\\doc.xml", "UTF-8", "0", "configuration\\add", "", "\"key,new\"", "2", "FALSE", "TRUE",
                             "TRUE"}),
         "doc.xml.backup. 0", "doc.xml"},
    };
    struct Form {
        const char* what;
        // A plain function pointer is enough, as the lambdas below capture nothing and get the
        // folders and the name as arguments.
        void (*make)(const fs::path& drive, const fs::path& host, const std::string& name);
    };
    const Form forms[] = {
        {"link out", [](const fs::path& d, const fs::path& h, const std::string& n) { fs::create_symlink(h / "kept.txt", d / n); }},
        {"link beside",
         [](const fs::path& d, const fs::path& h, const std::string& n) { fs::create_symlink(h / "kept.txt", d / (n + ".dat")); }},
        {"dangling two hops",
         [](const fs::path& d, const fs::path& h, const std::string& n) {
             fs::create_directory_symlink(h, d / "inner");
             fs::create_symlink("hop", d / n);
             // A write to target would go to hop, from there to inner/new.log, and through inner
             // into the host folder. new.log does not exist there, so following the chain would
             // create it, which the listing afterwards would show.
             fs::create_symlink("inner/new.log", d / "hop");
         }},
        {"hard link",
         [](const fs::path& d, const fs::path& h, const std::string& n) { fs::create_hard_link(h / "kept.txt", d / n); }},
    };
    fs::create_directories(drive_);
    for (const Writer& w : writers) {
        std::ofstream(dir_ / "setup.tvs") << kHead << w.statement;
        ASSERT_EQ(BuildSetup({"--support", (dir_ / "support").string(), (dir_ / "setup.tvs").string(),
                                            (dir_ / "setup").string()}),
                  0);
        for (const Form& f : forms) {
            // Clears what the previous form and run left under any of the names the forms use,
            // since creating a link fails if its name is taken. Removing a name that does not
            // exist is no error.
            for (const std::string& name : {w.name, w.name + ".dat", std::string("inner"), std::string("hop")})
                fs::remove(drive_ / name);
            // Written anew for each form, because the run before it may have edited the document.
            if (!w.file.empty())
                std::ofstream(drive_ / w.file) << "<configuration><add key=\"old\"/></configuration>";
            f.make(drive_, host_, w.name);
            const auto before = Listing(host_);
            const int code = RunProgram((dir_ / "setup").string(), {"/s", "/l=C:\\target"});
            EXPECT_GE(code, 0) << w.what << ", " << f.what;
            EXPECT_EQ(Listing(host_), before) << w.what << ", " << f.what;
        }
    }
}


// A read-only file on the drive that is a hard link to a host file: the statements that clear
// its read-only flag to write, replace or delete it give the name a file of its own first, so
// the host file keeps its mode and bytes.
TEST_F(MachineBoundary, AttributeSettersLeaveFilesWithOtherNamesAlone) {
    const std::string statements[] = {
        S("Write to Text File", {"C:\\App\\ro.txt", "written", "FALSE"}),
        S("Delete Files Recursive", {"C:\\App\\*.*"}),
        S("Delete Files", {"C:\\App", "*.txt", "TRUE", "FALSE"}),  // the native engine's (kHead)
    };
    for (const std::string& statement : statements) {
        fs::remove_all(drive_ / "App");
        fs::create_directories(drive_ / "App");
        ::chmod((host_ / "kept.txt").c_str(), 0444);
        // Both names share one inode and with it the mode, so the file on the drive is read-only
        // too, and clearing the flag in place would also change the host file.
        fs::create_hard_link(host_ / "kept.txt", drive_ / "App" / "ro.txt");
        const auto before = Listing(host_);
        EXPECT_GE(Run(kHead + statement), 0) << statement;
        EXPECT_EQ(Listing(host_), before) << statement << Log();
        struct stat st {};
        EXPECT_EQ(::stat((host_ / "kept.txt").c_str(), &st), 0);
        // The listing holds contents but no modes, so the permission bits are checked here. The
        // mask drops the file type that st_mode also carries.
        EXPECT_EQ(st.st_mode & 07777, 0444u) << statement;
    }
}

}  // namespace
