// Built setups that meet archives, run silently as their own processes on fresh machines: a
// support archive that fails its check, Extract 7Zip Archive with damaged archives, names the
// machine cannot address, both overwrite choices and destinations without a drive letter, an
// engine cache named without a drive letter, and setups started from folders whose names the
// ANSI code page cannot spell.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "BuildSetup.h"
#include "BuiltSetup.h"
#include "DamagedArchives.h"
#include "ProgramRun.h"
#include "machine/testing.h"
#include "zet/pack.h"

namespace fs = std::filesystem;

namespace {

using tvxtest::ReadFile;
using tvxtest::BuildSetup;
using tvxtest::RunProgram;

const char* kHead =
    "[Setup]\nProductCode = {7A1C0C4E-0000-4000-8000-0000000000C1}\nProductTitle = Archive Test\n"
    "Version = 1.0\nRevisionCode = {7A1C0C4E-0000-4000-8000-0000000000C2}\nDefaultLanguage = English\n";

using tvxtest::Statement;

// Extract 7Zip Archive into `target`, its result kept as NAME=value in C:\Out\results.txt.
std::string Extract(const std::string& name, const std::string& archive, const std::string& target,
                    const std::string& password = "", bool overwriteAll = true) {
    return Statement("Extract 7Zip Archive",
                     {archive, target, name, password, overwriteAll ? "TRUE" : "FALSE", "TRUE"}) +
           Statement("Write to Text File", {"C:\\Out\\results.txt", name + "=$" + name + "$", "FALSE"});
}

class ArchiveSetup : public tvxtest::BuiltSetupTest {
protected:
    void SetUp() override {
        tvxtest::BuiltSetupTest::SetUp();
        fs::create_directories(machine_.Host("C:\\Out"));
    }
    // Builds the listing into `setup` (a host path) with the fixture's support folder.
    void Build(const std::string& listing, const fs::path& setup) {
        std::ofstream(dir_ / "setup.tvs") << listing;
        fs::create_directories(setup.parent_path());
        ASSERT_EQ(BuildSetup({"--support", (dir_ / "support").string(), (dir_ / "setup.tvs").string(),
                                            setup.string()}),
                  0);
    }
    int RunSilent(const fs::path& setup) { return RunProgram(setup.string(), {"/s", "/l=C:\\setup.log"}); }

    // The kept results by name.
    std::map<std::string, std::string> Results() {
        std::map<std::string, std::string> r;
        std::istringstream in(ReadFile(machine_.Host("C:\\Out\\results.txt")));
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const size_t eq = line.find('=');
            if (eq != std::string::npos) r[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return r;
    }

    // Every file or folder of the machine whose name satisfies `match`.
    template <class Match>
    std::vector<fs::path> Find(Match match) {
        std::vector<fs::path> found;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(machine_.root(), ec); it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (match(it->path().filename().string())) found.push_back(it->path());
        return found;
    }
    // Support folders ("zet" and a number) left anywhere on the machine.
    std::vector<fs::path> SupportFolders() {
        return Find([](const std::string& n) {
            return n.size() > 3 && n.rfind("zet", 0) == 0 && n.find_first_not_of("0123456789", 3) == std::string::npos;
        });
    }

    void WriteArchive(const std::string& windowsPath, const std::string& bytes) {
        const fs::path host = machine_.Host(windowsPath);
        fs::create_directories(host.parent_path());
        std::ofstream(host, std::ios::binary | std::ios::trunc) << bytes;
    }
    // An archive of the given entries (name, text), packed from a scratch folder.
    std::string ArchiveOf(const std::vector<std::pair<std::string, std::string>>& entries,
                          const std::string& format = "7zip") {
        const fs::path src = dir_ / "pack-src";
        fs::remove_all(src);
        for (const auto& [name, text] : entries) {
            fs::create_directories((src / name).parent_path());
            std::ofstream(src / name, std::ios::binary) << text;
        }
        return zet::test::PackedBytes(src, format, "");
    }
};

TEST_F(ArchiveSetup, SupportArchiveThatFailsItsCheckEndsWith15AndLeavesNothing) {
    std::vector<zet::test::DamagedArchive> cases = zet::test::DamagedArchives(dir_);
    // Names the machine cannot address are refused before anything is written.
    for (const char* name : {"what?.txt", "a<b>.txt", "pipe|.txt", "dot.", "blank "})
        cases.push_back({std::string("an entry named \"") + name + "\"", ArchiveOf({{"ok.txt", "ok"}, {name, "x"}}), ""});
    const fs::path setup = dir_ / "setup";
    Build(std::string(kHead) + Statement("Write to Text File", {"C:\\Out\\ran.txt", "ran", "FALSE"}), setup);
    const std::string sound = ReadFile(dir_ / "setup.res");
    ASSERT_EQ(RunSilent(setup), 0) << "the setup as built runs";
    ASSERT_TRUE(SupportFolders().empty());
    fs::remove(machine_.Host("C:\\Out\\ran.txt"));

    for (const auto& c : cases) {
        // The support archive carries no password: an encrypted one fails as any other.
        std::ofstream(dir_ / "setup.res", std::ios::binary | std::ios::trunc) << c.bytes;
        EXPECT_EQ(RunSilent(setup), 15) << c.what;
        EXPECT_FALSE(fs::exists(machine_.Host("C:\\Out\\ran.txt"))) << c.what;
        EXPECT_TRUE(SupportFolders().empty()) << c.what;
        EXPECT_TRUE(Find([](const std::string& n) { return n == "data.txt" || n == "ok.txt"; }).empty()) << c.what;
    }
}

TEST_F(ArchiveSetup, ExtractionOfADamagedArchiveFailsWithTheLibrarysErrorAndWritesNothing) {
    std::vector<zet::test::DamagedArchive> cases = zet::test::DamagedArchives(dir_);
    std::string listing = kHead;
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string n = std::to_string(i);
        WriteArchive("C:\\Media\\d" + n + ".7z", cases[i].bytes);
        listing += Extract("D" + n, "C:\\Media\\d" + n + ".7z", "C:\\Target\\d" + n, cases[i].password);
    }
    // Names the machine cannot address: refused as illegal, nothing written.
    WriteArchive("C:\\Media\\names.7z", ArchiveOf({{"ok.txt", "ok"}, {"what?.txt", "x"}}));
    listing += Extract("NAMES", "C:\\Media\\names.7z", "C:\\Target\\names");
    Build(listing, dir_ / "setup");
    ASSERT_EQ(RunSilent(dir_ / "setup"), 0) << Log();

    const auto results = Results();
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string n = std::to_string(i);
        // The library's code, then its cause in words.
        EXPECT_EQ(results.count("D" + n) ? results.at("D" + n) : "(none)",
                  "#1004: the archive is damaged: an entry's data failed its check or differs from its declared size; "
                  "nothing of the archive was kept")
            << cases[i].what;
        EXPECT_TRUE(fs::is_empty(machine_.Host("C:\\Target\\d" + n))) << cases[i].what;
    }
    // The listing that comes first refuses them (code 1002).
    EXPECT_EQ(results.count("NAMES") ? results.at("NAMES") : "(none)", "Illegal path used in a wildcard expression");
    EXPECT_TRUE(fs::is_empty(machine_.Host("C:\\Target\\names")));
}

// An extraction that fails part way (the third entry's data fails its check), or whose
// target cannot take a file, takes back what it wrote: the files it made and the folders it
// made below the target go, the user's file it replaced comes back byte for byte, the files it
// kept stay; the result names the cause.
TEST_F(ArchiveSetup, AFailedExtractionTakesBackWhatItWrote) {
    const std::string sound = zet::test::SoundText();
    const fs::path src = dir_ / "pack-src";
    fs::remove_all(src);
    for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
             {"a.txt", "from the archive"}, {"sub/deeper/b.txt", "new file"}, {"z.txt", sound}})
        fs::create_directories((src / name).parent_path()), std::ofstream(src / name, std::ios::binary) << text;
    std::string damaged = zet::test::PackedBytes(src, "7zip", "7zip:compression=store");
    damaged[damaged.find("must arrive")] ^= 0x01;
    WriteArchive("C:\\Media\\damaged.7z", damaged);
    // A target that cannot take the archive's folder: a file is where it belongs.
    WriteArchive("C:\\Media\\sound.7z", ArchiveOf({{"a.txt", "from the archive"}, {"sub/deeper/b.txt", "new file"}}));
    for (const char* folder : {"C:\\Replace", "C:\\Keep", "C:\\Blocked"}) {
        fs::create_directories(machine_.Host(folder));
        std::ofstream(machine_.Host(std::string(folder) + "\\a.txt")) << "the user's own";
        std::ofstream(machine_.Host(std::string(folder) + "\\user.txt")) << "untouched";
    }
    std::ofstream(machine_.Host("C:\\Blocked\\sub")) << "a file named like the archive's folder";
    Build(std::string(kHead) + Extract("REPLACE", "C:\\Media\\damaged.7z", "C:\\Replace", "", true) +
              Extract("KEEP", "C:\\Media\\damaged.7z", "C:\\Keep", "", false) +
              Extract("NEW", "C:\\Media\\damaged.7z", "C:\\New\\Folder", "", true) +
              Extract("BLOCKED", "C:\\Media\\sound.7z", "C:\\Blocked", "", true),
          dir_ / "setup");
    ASSERT_EQ(RunSilent(dir_ / "setup"), 0) << Log();
    const auto results = Results();
    for (const char* name : {"REPLACE", "KEEP", "NEW"})
        EXPECT_EQ(results.count(name) ? results.at(name) : "(none)",
                  "#1004: the archive is damaged: an entry's data failed its check or differs from its declared size; "
                  "nothing of the archive was kept")
            << name;
    EXPECT_EQ(results.count("BLOCKED") ? results.at("BLOCKED") : "(none)",
              "#1005: a file or folder of the destination cannot be written; nothing of the archive was kept");
    for (const char* folder : {"C:\\Replace", "C:\\Keep", "C:\\Blocked"}) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(ReadFile(machine_.Host(std::string(folder) + "\\a.txt")), "the user's own");
        EXPECT_EQ(ReadFile(machine_.Host(std::string(folder) + "\\user.txt")), "untouched");
        EXPECT_FALSE(fs::exists(machine_.Host(std::string(folder) + "\\z.txt")));
    }
    EXPECT_FALSE(fs::exists(machine_.Host("C:\\Replace\\sub")));
    EXPECT_FALSE(fs::exists(machine_.Host("C:\\Keep\\sub")));
    EXPECT_EQ(ReadFile(machine_.Host("C:\\Blocked\\sub")), "a file named like the archive's folder");
    EXPECT_TRUE(fs::is_empty(machine_.Host("C:\\New\\Folder")));  // made first, as for any extraction
    // Nothing of the copies kept meanwhile stays.
    EXPECT_TRUE(Find([](const std::string& n) { return n.rfind("tvxkeep", 0) == 0; }).empty());
}

TEST_F(ArchiveSetup, OverwriteChoiceKeepsOrReplacesAUsersFile) {
    WriteArchive("C:\\Media\\a.7z", ArchiveOf({{"f.txt", "from the archive"}, {"g.txt", "new file"}}));
    for (const char* folder : {"C:\\Keep", "C:\\Replace"}) {
        fs::create_directories(machine_.Host(folder));
        std::ofstream(machine_.Host(std::string(folder) + "\\f.txt")) << "the user's own";
    }
    Build(std::string(kHead) + Extract("KEEP", "C:\\Media\\a.7z", "C:\\Keep", "", false) +
              Extract("REPLACE", "C:\\Media\\a.7z", "C:\\Replace", "", true),
          dir_ / "setup");
    ASSERT_EQ(RunSilent(dir_ / "setup"), 0) << Log();
    const auto results = Results();
    EXPECT_EQ(results.at("KEEP"), "SUCCESS");
    EXPECT_EQ(results.at("REPLACE"), "SUCCESS");
    EXPECT_EQ(ReadFile(machine_.Host("C:\\Keep\\f.txt")), "the user's own");
    EXPECT_EQ(ReadFile(machine_.Host("C:\\Keep\\g.txt")), "new file");
    EXPECT_EQ(ReadFile(machine_.Host("C:\\Replace\\f.txt")), "from the archive");
}

TEST_F(ArchiveSetup, DestinationsWithoutADriveLetterLieOnTheMachine) {
    WriteArchive("C:\\Media\\a.7z", ArchiveOf({{"f.txt", "data"}}));
    // A folder of the host named on purpose, and names that would sit at the host's root or in
    // its current folder were they taken as host paths.
    const fs::path hostFolder = machine_.root().parent_path() / "host-target";
    fs::create_directories(hostFolder);
    const std::string unique = "tvx-w-" + std::to_string(::getpid());
    std::string listing = kHead;
    listing += Extract("ROOTED", "C:\\Media\\a.7z", "\\" + unique + "\\Program Files\\Demo");
    listing += Extract("RELATIVE", "C:\\Media\\a.7z", unique + "-rel\\dir");
    listing += Extract("HOST", "C:\\Media\\a.7z", hostFolder.string());
    Build(listing, dir_ / "setup");
    ASSERT_EQ(RunSilent(dir_ / "setup"), 0) << Log();
    const auto results = Results();
    EXPECT_EQ(results.at("ROOTED"), "SUCCESS");
    EXPECT_EQ(results.at("RELATIVE"), "SUCCESS");
    EXPECT_EQ(ReadFile(machine_.Host("C:\\" + unique + "\\Program Files\\Demo\\f.txt")), "data");
    EXPECT_EQ(ReadFile(machine_.Host("C:\\" + unique + "-rel\\dir\\f.txt")), "data");  // below the current folder
    EXPECT_FALSE(fs::exists("/" + unique));
    EXPECT_FALSE(fs::exists(fs::current_path() / (unique + "-rel")));
    EXPECT_FALSE(fs::exists(dir_ / (unique + "-rel")));
    EXPECT_TRUE(fs::is_empty(hostFolder)) << results.at("HOST");
}

TEST_F(ArchiveSetup, EngineCacheWithoutADriveLetterLiesOnTheMachine) {
    const std::string unique = "tvx-cache-" + std::to_string(::getpid());
    std::string listing = kHead;
    listing += Statement("Set Variable", {"NATIVE_ENGINE", "TRUE"});
    listing += Statement("Apply Changes", {"Progress", "RESULT", "TRUE", "FALSE"});
    listing += Statement("Write to Text File", {"C:\\Out\\results.txt", "RESULT=$RESULT$", "FALSE"});
    std::ofstream(dir_ / "setup.tvs") << listing;
    ASSERT_EQ(BuildSetup({"--support", (dir_ / "support").string(), (dir_ / "setup.tvs").string(),
                                        (dir_ / "setup").string()}),
              0);
    ASSERT_EQ(RunProgram((dir_ / "setup").string(), {"/s", "/l=C:\\setup.log", "OVERRIDECACHE=\\" + unique + "\\x"}), 0)
        << Log();
    EXPECT_FALSE(fs::exists("/" + unique));
    EXPECT_TRUE(fs::exists(machine_.Host("C:\\" + unique + "\\x"))) << Log();
}

TEST_F(ArchiveSetup, StartsFromFoldersTheCodePageCannotSpell) {
    const std::string listing =
        std::string(kHead) + Statement("Write to Text File", {"C:\\Out\\results.txt", "DIR=$EXEDIR$", "FALSE"});
    for (const char* folder : {"C:\\Setups Café", "C:\\日本"}) {
        fs::remove(machine_.Host("C:\\Out\\results.txt"));
        const fs::path setup = machine_.Host(folder) / "setup";
        Build(listing, setup);
        EXPECT_EQ(RunSilent(setup), 0) << folder << "\n" << Log();
        const auto results = Results();
        ASSERT_TRUE(results.count("DIR")) << folder;
        // The folder as the engine spells it (ANSI, or the short form) leads to the setup.
        std::string dir = results.at("DIR");
        if (!dir.empty() && dir.back() == '\\') dir.pop_back();
        std::error_code ec;
        EXPECT_TRUE(fs::equivalent(machine::ResolveAnsi(dir + "\\setup").host, setup, ec)) << folder << ": " << dir;
        EXPECT_TRUE(SupportFolders().empty()) << folder;
    }
}

}  // namespace
