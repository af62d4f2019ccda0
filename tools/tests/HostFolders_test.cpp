// Built setups started from host folders of any name, reading and writing files of any kind,
// and the failures that must name their cause: each run as its own process on a fresh machine.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>

#include "BuildSetup.h"
#include "BuiltSetup.h"
#include "ProgramRun.h"
#include "machine/machine.h"
#include "machine/database.h"
#include "zet/pack.h"

namespace fs = std::filesystem;
using tvxtest::ReadFile;
using tvxtest::BuildSetup;
using tvxtest::RunProgram;

namespace {

const char* kHead =
    "[Setup]\nProductCode = {6B1C0C4E-0000-4000-8000-000000000061}\nProductTitle = Hosts\n"
    "Version = 1.0\nRevisionCode = {6B1C0C4E-0000-4000-8000-000000000062}\nDefaultLanguage = English\n";

std::string S(const std::string& command, const std::vector<std::string>& params = {}) {
    std::string s = "[Statement]\nCommand = " + command + "\n";
    for (const auto& p : params) s += "Param = " + p + "\n";
    return s;
}

// Every entry below a host folder with what it holds.
std::map<std::string, std::string> Listing(const fs::path& folder) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string rel = it->path().lexically_relative(folder).generic_string();
        if (it->is_directory()) out[rel] = "folder";
        else out[rel] = ReadFile(it->path());
    }
    return out;
}

class HostFolders : public tvxtest::BuiltSetupTest {
protected:
    // Builds the listing into `folder`/setup; the setup's path.
    std::string BuildIn(const fs::path& folder, const std::string& listing) {
        fs::create_directories(folder);
        std::ofstream(folder / "setup.tvs", std::ios::binary) << listing;
        EXPECT_EQ(BuildSetup({"--support", (dir_ / "support").string(), (folder / "setup.tvs").string(),
                                            (folder / "setup").string()}),
                  0)
            << folder;
        return (folder / "setup").string();
    }
    fs::path Drive() const { return machine_.root() / "drive_c"; }
};

// The payload beside a setup is installed whatever the name of the folder the setup starts
// from: EXEDIR names that folder in its short form, which reads the same in any code page.
TEST_F(HostFolders, SetupsInstallTheirPayloadFromFoldersOfAnyName) {
    const std::string install = S("Install Files", {"", "", "C:\\SF", "FALSE", "FALSE", "FALSE", "FALSE", "", "FALSE",
                                                    "FALSE", "FALSE", "FALSE"});
    const std::string listing =
        kHead + S("Set Variable", {"NATIVE_ENGINE", "TRUE"}) + S("Set Variable", {"ABORTONERROR", "TRUE"}) + install +
        S("Write to Text File", {"C:\\exedir.txt", "$EXEDIR$", "FALSE"}) +
        // The setup's own file split into its folder and name, at the host's separators.
        S("Set Variable", {"F", "$EXEFILE$"}) + S("Extract Path", {"F", "3"}) + S("Set Variable", {"G", "$EXEFILE$"}) +
        S("Extract Path", {"G", "0"}) + S("Write to Text File", {"C:\\exeparts.txt", "$F$|$G$", "FALSE"}) +
        "[CommandHeaders]\n0000000A = 2\n[FileHeaders]\nLine = 0000000A\nLine = NEWHEADER\n"
        "Line = OFFLINE\\0000000A\\0\\tool.txt\nLine =\n";
    for (const std::string name : {"plain", "\xC3\xA9", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
                                   "not\xFFutf8", "back\\slash", "caf\xC3\xA9 with blanks"}) {
        const fs::path folder = dir_ / name;
        const fs::path payload = folder / "data" / "OFFLINE" / "0000000A" / "0";
        fs::create_directories(payload);
        std::ofstream(payload / "tool.txt") << "payload";
        const std::string setup = BuildIn(folder, listing);
        fs::remove_all(Drive() / "SF");
        for (const char* written : {"exedir.txt", "exeparts.txt"}) fs::remove(Drive() / written);
        const auto before = Listing(folder);
        EXPECT_EQ(RunProgram(setup, {"/s", "/l=C:\\setup.log"}), 0) << name << Log();
        EXPECT_EQ(ReadFile(Drive() / "SF" / "tool.txt"), "payload") << name << Log();
        const std::string exedir = ReadFile(Drive() / "exedir.txt");
        for (char c : exedir) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << name << ": " << exedir;
        EXPECT_EQ(exedir.find('\\'), std::string::npos) << exedir;
        EXPECT_EQ(ReadFile(Drive() / "exeparts.txt"), exedir.substr(0, exedir.size() - 2) + "|setup\r\n") << name;
        EXPECT_EQ(Listing(folder), before) << name;  // the setup's own folder is only read
    }
}

// A host folder's short form stays the same for the whole run, though a sibling sorting before
// it appears meanwhile; and a program the setup runs gets the folder by its real name.
TEST_F(HostFolders, ShortFormsStayPutAndProgramsGetRealNames) {
    const fs::path parent = dir_ / "siblings";
    const std::string a = "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4";  // six a-umlauts
    fs::create_directories(parent / (a + "1"));
    std::ofstream(parent / (a + "1") / "id.txt") << "one";
    const fs::path tool = machine_.Host("C:\\Tools\\rec.exe");
    fs::create_directories(tool.parent_path());
    std::ofstream(tool) << "#!/bin/sh\nprintf '%s|%s' \"$1\" \"$2\" > '" << (dir_ / "arg.txt").string() << "'\nmkdir '"
                        << (parent / (a + "0")).string() << "'\nprintf zero > '" << (parent / (a + "0") / "id.txt").string()
                        << "'\n";
    ::chmod(tool.c_str(), 0755);
    const std::string setup =
        BuildIn(parent / (a + "2"), kHead + S("Run Program", {"C:\\Tools\\rec.exe", "TRUE", "$EXEDIR$ --dir=$EXEDIR$", "TRUE", "R"}) +
                                        S("Read from Text File", {"$EXEDIR$id.txt", "LINE", "EOF"}) +
                                        S("Write to Text File", {"C:\\id.txt", "[$LINE$]", "FALSE"}));
    std::ofstream(parent / (a + "2") / "id.txt") << "two";
    EXPECT_EQ(RunProgram(setup, {"/s"}), 0);
    EXPECT_TRUE(fs::exists(parent / (a + "0") / "id.txt"));  // the sibling came during the run
    EXPECT_EQ(ReadFile(Drive() / "id.txt"), "[two]\r\n");
    const std::string real = (parent / (a + "2")).string() + "/";
    EXPECT_EQ(ReadFile(dir_ / "arg.txt"), real + "|--dir=" + real);
}

// Support files whose names are not plain ASCII are extracted with the others; a name the
// setup's code page can spell is found by that spelling.
TEST_F(HostFolders, SupportFilesMayHaveAnyName) {
    const fs::path support = dir_ / "named";
    fs::create_directories(support);
    std::ofstream(support / "readme.txt") << "plain";
    std::ofstream(support / "M\xC3\xBCller.mtx") << "accented";
    std::ofstream(support / "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.txt") << "cyrillic";
    fs::create_directories(dir_ / "support-names");
    std::ofstream(dir_ / "support-names" / "setup.tvs")
        << kHead << S("Read from Text File", {"$SUPPORTDIR$M\xC3\xBCller.mtx", "LINE", "EOF"})
        << S("Write to Text File", {"C:\\support.txt", "$LINE$", "FALSE"});
    ASSERT_EQ(BuildSetup({"--support", support.string(), (dir_ / "support-names" / "setup.tvs").string(),
                                        (dir_ / "support-names" / "setup").string()}),
              0);
    std::string errors;
    EXPECT_EQ(RunProgram((dir_ / "support-names" / "setup").string(), {"/s"}, errors), 0) << errors;
    EXPECT_EQ(ReadFile(Drive() / "support.txt"), "accented\r\n");
}

// The builder leaves no support file out without a word: a link to a file is packed as the
// file, what is no file is refused by name, and a name the setup's code page cannot spell is
// named in a warning.
TEST_F(HostFolders, SupportFoldersPackWhatTheyHoldOrSayWhy) {
    const fs::path outside = dir_ / "outside.txt";
    std::ofstream(outside) << "target";
    struct Case { const char* what; void (*make)(const fs::path& support, const fs::path& outside); int code; const char* said; };
    const Case cases[] = {
        {"link to a file", [](const fs::path& s, const fs::path& o) { fs::create_symlink(o, s / "linked.txt"); }, 0, ""},
        {"dangling link", [](const fs::path& s, const fs::path&) { fs::create_symlink("gone.txt", s / "linked.txt"); }, 1,
         "a link that leads to no file: linked.txt"},
        {"link to a folder",
         [](const fs::path& s, const fs::path& o) { fs::create_directory_symlink(o.parent_path(), s / "linked.txt"); }, 1,
         "a link that leads to no file: linked.txt"},
        {"pipe", [](const fs::path& s, const fs::path&) { ::mkfifo((s / "linked.txt").c_str(), 0644); }, 1,
         "neither a file nor a folder: linked.txt"},
        {"unspellable name",
         [](const fs::path& s, const fs::path&) {
             std::ofstream(s / "linked.txt") << "target";
             std::ofstream(s / "\xE6\x97\xA5\xE6\x9C\xAC.txt") << "cjk";
         },
         0, "the support file name \"\xE6\x97\xA5\xE6\x9C\xAC.txt\" cannot be spelt in the setup's code page 1252"},
    };
    fs::create_directories(dir_ / "packs");
    std::ofstream(dir_ / "packs" / "setup.tvs")
        << kHead << S("Read from Text File", {"$SUPPORTDIR$linked.txt", "LINE", "EOF"})
        << S("Write to Text File", {"C:\\support.txt", "[$LINE$]", "FALSE"});
    for (const Case& c : cases) {
        const fs::path support = dir_ / "packed-support";
        fs::remove_all(support);
        fs::create_directories(support);
        c.make(support, outside);
        std::string errors;
        EXPECT_EQ(RunProgram(TVX_TVXBUILD, {"--support", support.string(), (dir_ / "packs" / "setup.tvs").string(),
                                            (dir_ / "packs" / "setup").string()},
                             errors),
                  c.code)
            << c.what << ": " << errors;
        EXPECT_NE(errors.find(c.said), std::string::npos) << c.what << ": " << errors;
        if (c.code != 0) continue;
        fs::remove(Drive() / "support.txt");
        EXPECT_EQ(RunProgram((dir_ / "packs" / "setup").string(), {"/s"}), 0) << c.what;
        EXPECT_EQ(ReadFile(Drive() / "support.txt"), "[target]\r\n") << c.what;
    }
}

// Runs a program that must end within `seconds`: it is killed otherwise (-1). Its end is
// waited for on a process descriptor, so the wait costs nothing while it runs.
int RunWithin(unsigned seconds, const std::string& program, const std::vector<std::string>& args) {
    const pid_t pid = tvxtest::StartProgram(program, args);
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
        pollfd ended{fd, POLLIN, 0};
        int left = static_cast<int>(seconds) * 1000;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (left > 0 && ::poll(&ended, 1, left) != 1)
            left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0) ::kill(pid, SIGKILL);
        ::close(fd);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A host folder's name is data: what looks like a reference in it is never expanded, so a
// setup started there reads its own files and ends promptly.
TEST_F(HostFolders, FolderNamesThatLookLikeReferencesAreData) {
    for (const std::string name : {"a$EXEDIR$c", "a$TEMPDIR$c", "$EXEDIR$$EXEDIR$"}) {
        // Read by the folder's reference, by a variable set from it, and by one a replacement
        // put it in: a value that took in the folder's name holds data too.
        const std::string setup = BuildIn(dir_ / name, kHead + S("Read from Text File", {"$EXEDIR$id.txt", "LINE", "EOF"}) +
                                                            S("Write to Text File", {"C:\\id.txt", "[$LINE$]", "FALSE"}) +
                                                            S("Set Variable", {"P", "$EXEDIR$id.txt"}) +
                                                            S("Read from Text File", {"$P$", "L2", "EOF"}) +
                                                            S("Write to Text File", {"C:\\id.txt", "[$L2$]", "FALSE"}) +
                                                            S("Set Variable", {"Q", "X"}) +
                                                            S("Replace String", {"Q", "X", "$EXEDIR$id.txt", "FALSE", "FALSE"}) +
                                                            S("Read from Text File", {"$Q$", "L3", "EOF"}) +
                                                            S("Write to Text File", {"C:\\id.txt", "[$L3$]", "FALSE"}) +
                                                            S("Does File/Folder Exist", {"E", "$EXEDIR$id.txt", "TRUE"}) +
                                                            S("Set Variable", {"F", "$EXEDIR$id.txt"}) +
                                                            S("Extract Path", {"F", "3"}) +
                                                            S("Write to Text File", {"C:\\id.txt", "[$E$][$F$]", "FALSE"}));
        std::ofstream(dir_ / name / "id.txt") << "own";
        fs::remove(Drive() / "id.txt");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(RunWithin(30, setup, {"/s"}), 0) << name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << name;
        EXPECT_EQ(ReadFile(Drive() / "id.txt"),
                  "[own]\r\n[own]\r\n[own]\r\n[TRUE][" + (dir_ / name).string() + "/]\r\n") << name;
    }
    // A value given on the command line is data too.
    const std::string given = BuildIn(dir_ / "given", kHead + S("Write to Text File", {"C:\\given.txt", "[$X$]", "FALSE"}));
    EXPECT_EQ(RunWithin(30, given, {"/s", "X=a$EXEDIR$b$X$"}), 0);
    EXPECT_EQ(ReadFile(Drive() / "given.txt"), "[a$EXEDIR$b$X$]\r\n");
}

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// What a statement reads is data too: a value that looks like a reference, or names the very
// variable it is read into, is written back as it was read.
TEST_F(HostFolders, ValuesReadFromOutsideAreData) {
    struct Read { const char* what; std::string statements; std::string prefix = ""; bool upper = false; };
    const std::string readText = S("Read from Text File", {"C:\\in.txt", "V", "EOF"});
    const Read reads[] = {
        {"text file", S("Read from Text File", {"C:\\in.txt", "V", "EOF"})},
        {"ini file", S("Get INI File Settings", {"V", "C:\\in.ini", "S", "K"})},
        {"xml file", S("Get XML File Settings", {"V", "C:\\in.xml", "r\\s", "a"})},
        {"registry", S("Read from Text File", {"C:\\in.txt", "LINE", "EOF"}) +
                         S("Write Registry", {"0", "2", "SOFTWARE\\Data Test", "Value", "$LINE$", "TRUE", "FALSE"}) +
                         S("Read Registry", {"V", "2", "SOFTWARE\\Data Test", "Value"})},
        {"environment", S("Get Environment", {"TVX_DATA_VALUE", "V"})},
        {"folder listing", S("Find All Files", {"C:\\found\\*.*", "FALSE", "FALSE", "V"}), "C:\\found\\"},
        // A value read from outside and then changed in place stays data.
        {"case converted", readText + S("Convert Case", {"V", "TRUE"}), "", true},
        {"path converted", readText + S("Convert Path", {"V", "FALSE"})},
        {"replaced", readText + S("Replace String", {"V", "zz", "y", "FALSE", "FALSE"})},
    };
    std::string listing = kHead + S("Set Variable", {"NATIVE_ENGINE", "TRUE"});
    for (size_t i = 0; i < std::size(reads); ++i)
        listing += S("Set Variable", {"V", ""}) + reads[i].statements +
                   S("Write to Text File", {"C:\\out" + std::to_string(i) + ".txt", "[$V$]", "FALSE"});
    const std::string setup = BuildIn(dir_ / "reads", listing);
    for (const std::string value : {"$TEMPDIR$", "a$V$b"}) {
        fs::create_directories(Drive());
        std::ofstream(Drive() / "in.txt") << value << "\r\n";
        std::ofstream(Drive() / "in.ini") << "[S]\r\nK=" << value << "\r\n";
        std::ofstream(Drive() / "in.xml") << "<r><s a=\"" << value << "\"/></r>";
        fs::remove_all(Drive() / "found");
        fs::create_directories(Drive() / "found");
        std::ofstream(Drive() / "found" / value) << "";
        for (size_t i = 0; i < std::size(reads); ++i) fs::remove(Drive() / ("out" + std::to_string(i) + ".txt"));
        ::setenv("TVX_DATA_VALUE", value.c_str(), 1);
        EXPECT_EQ(RunWithin(30, setup, {"/s"}), 0) << value;
        ::unsetenv("TVX_DATA_VALUE");
        for (size_t i = 0; i < std::size(reads); ++i)
            EXPECT_EQ(ReadFile(Drive() / ("out" + std::to_string(i) + ".txt")),
                      "[" + reads[i].prefix + (reads[i].upper ? Upper(value) : value) + "]\r\n")
                << reads[i].what << ": " << value;
    }
}

// The setup's own folder is only read: a deletion there is refused, and the log says why.
TEST_F(HostFolders, DeletionsInTheSetupsOwnFolderSayWhyNothingWent) {
    const std::string setup = BuildIn(dir_ / "own", kHead + S("Delete Files Recursive", {"$EXEDIR$*.*"}) +
                                                        S("Delete Files Recursive", {"$EXEDIR$\\sub\\*.*"}));
    fs::create_directories(dir_ / "own" / "sub");
    std::ofstream(dir_ / "own" / "sub" / "kept.txt") << "kept";
    const auto before = Listing(dir_ / "own");
    EXPECT_EQ(RunProgram(setup, {"/s", "/l=C:\\setup.log"}), 0);
    EXPECT_EQ(Listing(dir_ / "own"), before);
    const std::string log = Log();
    EXPECT_NE(log.find("a host folder outside the machine"), std::string::npos) << log;
    EXPECT_EQ(log.find("no folder given"), std::string::npos) << log;

    // A folder the engine names in its short form is logged by its real name.
    const std::string named = BuildIn(dir_ / "caf\xC3\xA9", kHead + S("Delete Files Recursive", {"$EXEDIR$*.*"}));
    EXPECT_EQ(RunProgram(named, {"/s", "/l=C:\\setup.log"}), 0);
    const std::string logged = Log();
    EXPECT_NE(logged.find("/caf\xE9/*.*"), std::string::npos) << logged;  // the log's code page
    EXPECT_EQ(logged.find("~1"), std::string::npos) << logged;
}

// A native write into the setup's own folder and a move out of it fail naming the file as the
// host names it, on one line of the log; the move names its source and why it stays.
TEST_F(HostFolders, NativeErrorsInTheSetupsOwnFolderNameTheHostFile) {
    const fs::path own = dir_ / "native";
    const std::string ini = S("Edit INI File", {"$EXEDIR$", "host.ini", "0", "S", "K", "V"});
    const std::string move = S("Copy/Move Local Files", {"$EXEDIR$", "host.ini", "C:\\Moved", "FALSE", "FALSE", ""});
    const std::string file = (own / "host.ini").string();
    const std::string reason = "a host folder outside the machine, which is only read";
    struct PolicyCase {
        const char* policy;
        std::string statements;
        int exit;
    };
    for (const PolicyCase& c : {PolicyCase{"IGNORE", ini + move, 0}, PolicyCase{"ABORT", move, 11}}) {
        SCOPED_TRACE(c.policy);
        const std::string setup =
            BuildIn(own, kHead + S("Set Variable", {"NATIVE_ENGINE", "TRUE"}) +
                             S("Set Variable", {"NATIVE_ERROR", c.policy}) + c.statements +
                             "[CommandHeaders]\n0000000A = 1\n");
        std::ofstream(own / "host.ini") << "[S]\r\nK=kept\r\n";
        const auto before = Listing(own);
        std::string errors;
        EXPECT_EQ(RunProgram(setup, {"/s", "/l=C:\\setup.log"}, errors), c.exit) << errors;
        EXPECT_EQ(Listing(own), before);
        EXPECT_FALSE(fs::exists(Drive() / "Moved" / "host.ini"));
        const std::string log = Log();
        EXPECT_EQ(log.find("/\\"), std::string::npos) << log;
        EXPECT_EQ(log.find("\r\r"), std::string::npos) << log;
        EXPECT_NE(log.find("nothing moved for \"" + file + "\": " + reason), std::string::npos) << log;
        if (c.exit == 0) {
            EXPECT_NE(log.find("< Access is denied. " + file + ": [S] K=V >"), std::string::npos) << log;
        } else {
            // The move's source is blamed, with its reason, never its target.
            EXPECT_NE(errors.find(file), std::string::npos) << errors;
            EXPECT_NE(errors.find(reason), std::string::npos) << errors;
            EXPECT_EQ(errors.find("C:\\Moved"), std::string::npos) << errors;
        }
    }
}

// A setup that names a host folder as its temporary folder creates nothing there: host
// folders are read, never written.
TEST_F(HostFolders, TemporaryFilesAreNeverMadeInHostFolders) {
    const fs::path host = machine_.root().parent_path() / "hosttemp";
    fs::create_directories(host);
    const std::string get = S("Get Temporary File", {"T"}) + S("Write to Text File", {"C:\\t.txt", "[$T$]", "FALSE"});
    const std::string bySet = BuildIn(dir_ / "set", kHead + S("Set Variable", {"TEMPDIR", host.string()}) + get);
    EXPECT_EQ(RunProgram(bySet, {"/s"}), 0);
    EXPECT_TRUE(fs::is_empty(host));
    EXPECT_EQ(ReadFile(Drive() / "t.txt"), "[]\r\n");
    const std::string byLine = BuildIn(dir_ / "line", kHead + get);
    EXPECT_EQ(RunProgram(byLine, {"/s", "TEMPDIR=" + host.string()}), 0);
    EXPECT_TRUE(fs::is_empty(host));
    // The machine's own temporary folder still serves.
    const std::string own = BuildIn(dir_ / "own", kHead + get);
    EXPECT_EQ(RunProgram(own, {"/s"}), 0);
    const std::string made = ReadFile(Drive() / "t.txt");
    EXPECT_NE(made.find("zet"), std::string::npos) << made;
}

// Pipes are no files: every statement that opens a file refuses one at once instead of
// waiting for a writer or reader that never comes.
TEST_F(HostFolders, PipesAreRefusedNotWaitedOn) {
    fs::create_directories(Drive());
    ASSERT_EQ(::mkfifo((Drive() / "pipe").c_str(), 0644), 0);
    const fs::path hostPipe = machine_.root().parent_path() / "hostpipe";
    ASSERT_EQ(::mkfifo(hostPipe.c_str(), 0644), 0);
    fs::create_directories(Drive() / "ini");
    ASSERT_EQ(::mkfifo((Drive() / "ini" / "app.ini").c_str(), 0644), 0);
    const std::string statements[] = {
        S("Read from Text File", {"C:\\pipe", "LINE", "EOF"}),
        S("Read from Text File", {hostPipe.string(), "LINE", "EOF"}),
        S("Write to Text File", {"C:\\pipe", "text", "FALSE"}),
        S("Write to Text File", {"C:\\pipe", "text", "TRUE"}),
        S("Edit INI File", {"C:\\ini", "app.ini", "0", "S", "K", "V"}),
        S("Get INI File Settings", {"V", "C:\\ini\\app.ini", "S", "K", ""}),
        S("Edit XML File", {"C:\\pipe", "", "0", "root", "hello", "", "0", "FALSE", "FALSE", "FALSE"}),
        S("Copy/Move Local Files", {"C:\\", "pipe", "C:\\copied", "TRUE", "FALSE", ""}),
        S("Get File Version", {"C:\\pipe", "V"}),
    };
    for (const std::string& statement : statements) {
        const auto start = std::chrono::steady_clock::now();
        // On the native road, each statement its own command header.
        const std::string setup = BuildIn(dir_ / "pipes", kHead + S("Set Variable", {"NATIVE_ENGINE", "TRUE"}) +
                                                              statement + "[CommandHeaders]\n0000000A = 1\n");
        const int code = RunWithin(20, setup, {"/s"});
        EXPECT_NE(code, -1) << statement;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << statement;
        struct stat st {};
        ASSERT_EQ(::lstat((Drive() / "pipe").c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << statement;  // left as it was
    }
}

// Two runs at once adding lines to one text file keep every line of both.
TEST_F(HostFolders, TwoRunsAddingToOneFileLoseNoLine) {
    std::string listing = kHead;
    for (int i = 0; i < 15; ++i) listing += S("Write to Text File", {"C:\\shared.txt", "$RUN$ " + std::to_string(i), "FALSE"});
    const std::string setup = BuildIn(dir_ / "twice", listing);
    const pid_t a = tvxtest::StartProgram(setup, {"/s", "RUN=a"});
    const pid_t b = tvxtest::StartProgram(setup, {"/s", "RUN=b"});
    for (const pid_t pid : {a, b}) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    const std::string text = ReadFile(Drive() / "shared.txt");
    size_t lines = 0;
    for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
    EXPECT_EQ(lines, 30u) << text;
}

// A byte-order mark right before the first section is no part of its name.
TEST_F(HostFolders, ListingsMayStartWithAByteOrderMark) {
    const std::string setup =
        BuildIn(dir_ / "bom", std::string("\xEF\xBB\xBF") + kHead + S("Write to Text File", {"C:\\bom.txt", "ran", "FALSE"}));
    EXPECT_EQ(RunProgram(setup, {"/s"}), 0);
    EXPECT_EQ(ReadFile(Drive() / "bom.txt"), "ran\r\n");
}

// "/" separates folders as "\\" does, at every level that is missing.
TEST_F(HostFolders, CreateFolderMakesEveryMissingLevelWhateverItsSeparator) {
    const std::string setup = BuildIn(dir_ / "mixed", kHead + S("Set Variable", {"NATIVE_ENGINE", "TRUE"}) +
                                                          S("Create Folder", {"C:\\T3\\sub/deeper/deepest"}) +
                                                          S("Create Folder", {"C:\\T4/one\\two"}));
    EXPECT_EQ(RunProgram(setup, {"/s"}), 0);
    EXPECT_TRUE(fs::is_directory(Drive() / "T3" / "sub" / "deeper" / "deepest"));
    EXPECT_TRUE(fs::is_directory(Drive() / "T4" / "one" / "two"));
}

// The instance file beside a setup started from a host folder gives the run its identity.
TEST_F(HostFolders, TheInstanceFileBesideAHostSetupIsRead) {
    const std::string setup =
        BuildIn(dir_ / "instance", kHead + S("Write to Text File", {"C:\\id.txt", "$PRODUCTCODE$", "FALSE"}));
    std::ofstream(dir_ / "instance" / "instance.dat") << "{6B1C0C4E-0000-4000-8000-0000000000AA}\r\n"
                                                         "{6B1C0C4E-0000-4000-8000-0000000000AB}\r\nOther\r\n";
    EXPECT_EQ(RunProgram(setup, {"/s"}), 0);
    EXPECT_EQ(ReadFile(Drive() / "id.txt"), "{6B1C0C4E-0000-4000-8000-0000000000AA}\r\n");
}

// Failures that end a setup before its script runs say why on the error stream.
TEST_F(HostFolders, FailuresBeforeTheRunNameTheirCause) {
    const std::string setup = BuildIn(dir_ / "plain", kHead + S("Write to Text File", {"C:\\ran.txt", "ran", "FALSE"}));
    const std::string machine = ::getenv("TARVEX_MACHINE");
    std::string errors;

    // A profile value that is not a number, written there by hand.
    machine::Db().Write([](sqlite3* db) {
        sqlite3_exec(db, "UPDATE profile SET value = 'abc' WHERE name = 'screen_width'", nullptr, nullptr, nullptr);
    });
    machine::Reopen();
    EXPECT_NE(RunProgram(setup, {"/s"}, errors), 0);
    EXPECT_NE(errors.find("screen_width"), std::string::npos) << errors;
    EXPECT_NE(RunProgram(TVX_TVXMACHINE, {"show"}, errors), 0);
    EXPECT_NE(errors.find("screen_width"), std::string::npos) << errors;
    EXPECT_NE(errors.find("abc"), std::string::npos) << errors;
    // ... and is refused when set.
    EXPECT_EQ(RunProgram(TVX_TVXMACHINE, {"set", "major=abc"}, errors), 1);
    EXPECT_NE(errors.find("abc"), std::string::npos) << errors;
    machine::Db().Write([](sqlite3* db) {
        sqlite3_exec(db, "UPDATE profile SET value = '1024' WHERE name = 'screen_width'", nullptr, nullptr, nullptr);
    });
    machine::Reopen();
    EXPECT_EQ(RunProgram(setup, {"/s"}), 0);
    // A user name names the profile's folder: only a plain name is taken.
    for (const char* bad : {"..", "../../x", "C:\\x", "x:y", "a\nb", "", ". ."}) {
        EXPECT_EQ(RunProgram(TVX_TVXMACHINE, {"set", std::string("user_name=") + bad}, errors), 1) << bad;
        EXPECT_NE(errors.find("not a plain user name"), std::string::npos) << bad << ": " << errors;
    }

    // A machine folder whose path is too long for its database.
    fs::path deep = machine_.root().parent_path();
    while (deep.native().size() < 600) deep /= std::string(50, 'm');
    ::setenv("TARVEX_MACHINE", deep.c_str(), 1);
    const int code = RunProgram(setup, {"/s"}, errors);
    ::setenv("TARVEX_MACHINE", machine.c_str(), 1);
    EXPECT_NE(code, 0);
    EXPECT_NE(errors.find("bytes"), std::string::npos) << errors;
    EXPECT_FALSE(fs::exists(machine_.root().parent_path() / std::string(50, 'm')));  // refused before made

    // A drive folder that is a link to a host folder: nothing is made there.
    const fs::path other = machine_.root().parent_path() / "other";
    const fs::path host = machine_.root().parent_path() / "linkedhost";
    fs::create_directories(other);
    fs::create_directories(host);
    fs::create_directory_symlink(host, other / "drive_c");
    ::setenv("TARVEX_MACHINE", other.c_str(), 1);
    const int linked = RunProgram(setup, {"/s"}, errors);
    ::setenv("TARVEX_MACHINE", machine.c_str(), 1);
    EXPECT_NE(linked, 0);
    EXPECT_NE(errors.find("is a link"), std::string::npos) << errors;
    EXPECT_TRUE(fs::is_empty(host));
}


// A setup started from a folder deeper than the host's path limit (reached one level at a
// time, as such folders are) cannot name its own file: it says so.
TEST_F(HostFolders, ASetupDeeperThanThePathLimitSaysSo) {
    const std::string setup = BuildIn(dir_ / "deep", kHead + S("Write to Text File", {"C:\\deep.txt", "ran", "FALSE"}));
    const std::string level(200, 'd');
    std::vector<int> fds{::open((dir_ / "deep").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    size_t length = (dir_ / "deep").native().size();
    while (length < 4400) {
        ASSERT_EQ(::mkdirat(fds.back(), level.c_str(), 0755), 0);
        fds.push_back(::openat(fds.back(), level.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_GE(fds.back(), 0);
        length += level.size() + 1;
    }
    for (const char* name : {"setup", "setup.res"})
        ASSERT_EQ(::renameat(fds.front(), name, fds.back(), name), 0) << name;

    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipe_fds[1], 2);
        if (::fchdir(fds.back()) != 0) ::_exit(126);
        ::alarm(60);
        ::execl("./setup", "./setup", "/s", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    std::string errors;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) errors.append(buffer, static_cast<size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 11) << status << " " << errors;
    EXPECT_NE(errors.find("path limit"), std::string::npos) << errors;
    EXPECT_FALSE(fs::exists(Drive() / "deep.txt"));

    // The tree is removed level by level: its full paths are too long for the host.
    for (const char* name : {"setup", "setup.res"}) ::unlinkat(fds.back(), name, 0);
    while (fds.size() > 1) {
        ::close(fds.back());
        fds.pop_back();
        EXPECT_EQ(::unlinkat(fds.back(), level.c_str(), AT_REMOVEDIR), 0);
    }
    ::close(fds.front());
}

// Values that hold what looks like a reference ($TAG$, with TAG defined) reach every statement
// that takes a path, runs a program or names a key as they were read: nothing expands them a
// second time. A value saved and loaded back, and a part Extract Path took, stay as they were.
TEST_F(HostFolders, DataValuesReachStatementsAsWritten) {
    const fs::path tools = machine_.Host("C:\\Tools");
    fs::create_directories(tools);
    for (const auto& [name, code] : {std::pair{"run$TAG$.exe", 7}, std::pair{"runzzz.exe", 9}}) {
        std::ofstream(tools / name) << "#!/bin/sh\nexit " << code << "\n";
        ::chmod((tools / name).c_str(), 0755);
    }
    fs::create_directories(dir_ / "packed");
    std::ofstream(dir_ / "packed" / "x.txt") << "archive";
    fs::create_directories(machine_.Host("C:\\Media"));
    ASSERT_TRUE(zet::pack::PackFolder(dir_ / "packed", machine_.Host("C:\\Media\\data.zip"), {}));
    std::ofstream(Drive() / "f$TAG$.txt") << "named";
    std::ofstream(Drive() / "in.ini") << "[S]\r\nP=C:\\Tools\\run$TAG$.exe\r\nD=C:\\d$TAG$x\r\n"
                                         "K=Software\\Bars\\lit$TAG$\r\nF=C:\\f$TAG$.txt\r\nT=C:\\App$TAG$\r\n"
                                         "C=C:\\c$TAG$\r\n";
    const auto ini = [](const char* name) { return S("Get INI File Settings", {name, "C:\\in.ini", "S", name}); };
    const std::string listing =
        kHead + S("Set Variable", {"NATIVE_ENGINE", "TRUE"}) + S("Set Variable", {"TAG", "zzz"}) + ini("P") + ini("D") + ini("K") + ini("F") + ini("T") +
        ini("C") + S("Create Folder", {"$C$"}) + S("Write to Text File", {"$C$\\w.txt", "w", "FALSE"}) +
        S("Copy/Move Local Files", {"$C$", "w.txt", "$C$\\sub", "", "TRUE", "|FALSE"}) +
        S("Run Program", {"$P$", "TRUE", "", "TRUE", "R"}) +
        S("Extract 7Zip Archive", {"C:\\Media\\data.zip", "$D$", "X", "", "TRUE", "TRUE"}) +
        S("Write Registry", {"0", "2", "Software\\Bars\\litzzz", "V", "1", "TRUE", "FALSE"}) +
        S("Write Registry", {"0", "2", "$K$", "V", "1", "TRUE", "FALSE"}) + S("Delete Registry", {"2", "$K$", "", "TRUE"}) +
        S("Read Registry", {"KL", "2", "$K$", "V"}) + S("Read Registry", {"KZ", "2", "Software\\Bars\\litzzz", "V"}) +
        S("Does File/Folder Exist", {"E", "$F$", "TRUE"}) + S("Set Variable", {"N", "$F$"}) + S("Extract Path", {"N", "0"}) +
        S("Set Variable", {"TARGETDIR", "$T$"}) + S("Save Feature Selections", {"C:\\state.dat"}) +
        S("Set Variable", {"TARGETDIR", "C:\\Other"}) + S("Load Feature Selections", {"C:\\state.dat"}) +
        S("Write to Text File", {"C:\\out.txt", "[$R$][$KL$][$KZ$][$E$][$N$][$TARGETDIR$]", "FALSE"});
    const std::string setup = BuildIn(dir_ / "tags", listing);
    EXPECT_EQ(RunProgram(setup, {"/s", "/l=C:\\setup.log"}), 0) << Log();
    EXPECT_EQ(ReadFile(Drive() / "out.txt"), "[7][][1][TRUE][f$TAG$.txt][C:\\App$TAG$]\r\n") << Log();
    EXPECT_EQ(ReadFile(Drive() / "d$TAG$x" / "x.txt"), "archive");
    EXPECT_EQ(ReadFile(Drive() / "c$TAG$" / "sub" / "w.txt"), "w\r\n");
    for (const char* expanded : {"dzzzx", "czzz"}) EXPECT_FALSE(fs::exists(Drive() / expanded)) << expanded;
}

// A host folder's name and a command-line argument with double quotes, line breaks or other
// control characters arrive as one argument each: a program the setup runs with the author's
// quoted "$EXEDIR$id.txt" gets one argument, and the setup's own arguments set one variable
// each and no switch.
TEST_F(HostFolders, QuotesAndControlCharactersStayInsideTheirArgument) {
    const fs::path tool = machine_.Host("C:\\Tools\\args.exe");
    fs::create_directories(tool.parent_path());
    std::ofstream(tool) << "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" << (dir_ / "args.txt").string() << "'\n";
    ::chmod(tool.c_str(), 0755);
    const std::string name = "a\" /inj \"b";
    const std::string setup =
        BuildIn(dir_ / name, kHead + S("Run Program", {"C:\\Tools\\args.exe", "TRUE", "\"$EXEDIR$id.txt\" x", "TRUE", "R"}) +
                                 S("Write to Text File", {"C:\\vars.txt", "[$A$][$B$][$C$][$D$][$V$][$OTHER$][$INJ$]", "FALSE"}));
    EXPECT_EQ(RunProgram(setup, {"/s", "A=a\nOTHER=b", "B=x\n/l=C:\\inj.log", "C=p\rq /l=C:\\inj.log", "D=u\x01v\x1f/l=C:\\inj.log",
                                 "V=a\" INJ=injected /l=C:\\inj.log \"b"}),
              0);
    EXPECT_EQ(ReadFile(dir_ / "args.txt"), "2|" + (dir_ / name).string() + "/id.txt|x|");
    EXPECT_EQ(ReadFile(Drive() / "vars.txt"),
              "[a\r\nOTHER=b][x\r\n/l=C:\\inj.log][p\r\nq /l=C:\\inj.log][u\x01v\x1f/l=C:\\inj.log][a\" INJ=injected /l=C:\\inj.log "
              "\"b][$OTHER$][$INJ$]\r\n");
    EXPECT_FALSE(fs::exists(Drive() / "inj.log"));  // (the text file's lines end in CR LF)
}

// A machine folder made by hand before its first open, with links inside drive C and at the
// side files beside machine.db: a link to a host file at regsvr32.exe, a hard link there, a
// dangling link whose target leads out two hops on, links to a host folder at the user's
// profile and at Windows. Making the machine (tvxmachine show, then a setup run that sets
// attributes and deletes) goes through the writers: the host folder keeps every byte and mode.
TEST_F(HostFolders, AFreshMachineMakesNothingThroughLinksInItsFolder) {
    const std::string setup =
        BuildIn(dir_ / "fresh", kHead + S("Write to Text File", {"C:\\gone\\ran.txt", "ran", "FALSE"}) +
                                    S("Delete Files Recursive", {"C:\\gone\\*.*"}));
    const fs::path host = machine_.root().parent_path() / "makinghost";
    struct Form {
        const char* what;
        void (*make)(const fs::path& root, const fs::path& host);
        // The machine is refused with this text (a database that is a second name of a host file).
        const char* refused = nullptr;
    };
    const Form forms[] = {
        {"regsvr32 link out",
         [](const fs::path& r, const fs::path& h) {
             fs::create_directories(r / "drive_c" / "Windows" / "System32");
             fs::create_symlink(h / "kept.txt", r / "drive_c" / "Windows" / "System32" / "regsvr32.exe");
         }},
        {"regsvr32 hard link",
         [](const fs::path& r, const fs::path& h) {
             fs::create_directories(r / "drive_c" / "Windows" / "SysWOW64");
             fs::create_hard_link(h / "kept.txt", r / "drive_c" / "Windows" / "SysWOW64" / "regsvr32.exe");
         }},
        {"regsvr32 dangling two hops",
         [](const fs::path& r, const fs::path& h) {
             fs::create_directories(r / "drive_c" / "Windows" / "System32");
             fs::create_directory_symlink(h, r / "drive_c" / "inner");
             fs::create_symlink(r / "drive_c" / "hop", r / "drive_c" / "Windows" / "System32" / "regsvr32.exe");
             fs::create_symlink("inner/new.exe", r / "drive_c" / "hop");
         }},
        {"user folder link out",
         [](const fs::path& r, const fs::path& h) {
             fs::create_directories(r / "drive_c" / "Users");
             fs::create_directory_symlink(h / "dir", r / "drive_c" / "Users" / "User");
         }},
        {"Windows link out",
         [](const fs::path& r, const fs::path& h) {
             fs::create_directories(r / "drive_c");
             fs::create_directory_symlink(h / "dir", r / "drive_c" / "Windows");
         }},
        {"side files link out",
         [](const fs::path& r, const fs::path& h) {
             fs::create_directories(r);
             fs::create_symlink(h / "kept.txt", r / "machine.db-attrs");
             fs::create_symlink(h / "marks", r / "machine.db-marks");
         }},
        {"machine.db hard link",
         [](const fs::path& r, const fs::path& h) {
             fs::create_directories(r);
             fs::create_hard_link(h / "kept.txt", r / "machine.db");
         },
         "(a hard link to another file)"},
        {"database log hard link",
         [](const fs::path& r, const fs::path& h) {
             fs::create_directories(r);
             fs::create_hard_link(h / "kept.txt", r / "machine.db-wal");
         },
         "(a hard link to another file)"},
    };
    const std::string machine = ::getenv("TARVEX_MACHINE");
    int n = 0;
    for (const Form& f : forms) {
        fs::remove_all(host);
        fs::create_directories(host / "dir");
        std::ofstream(host / "kept.txt") << "host file";
        ::chmod((host / "kept.txt").c_str(), 0640);
        const fs::path root = machine_.root().parent_path() / ("making" + std::to_string(n++));
        f.make(root, host);
        const auto before = Listing(host);
        ::setenv("TARVEX_MACHINE", root.c_str(), 1);
        std::string errors;
        if (f.refused) {
            EXPECT_NE(RunProgram(TVX_TVXMACHINE, {"show"}, errors), 0) << f.what;
            EXPECT_NE(errors.find(f.refused), std::string::npos) << f.what << ": " << errors;
        } else {
            EXPECT_EQ(RunProgram(TVX_TVXMACHINE, {"show"}, errors), 0) << f.what << ": " << errors;
        }
        EXPECT_GE(RunProgram(setup, {"/s"}), 0) << f.what;
        ::setenv("TARVEX_MACHINE", machine.c_str(), 1);
        EXPECT_EQ(Listing(host), before) << f.what;
        struct stat st {};
        EXPECT_EQ(::stat((host / "kept.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << f.what;
    }
}
}  // namespace
