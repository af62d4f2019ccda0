// Built setups against the user's own files: an INI or XML edit on a full disk leaves the
// file as it was and ends the run with an error; folders named through other spellings,
// short names, ".." parts or links are the folders they name when a statement decides what it
// deletes; a setup without a product title is refused.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BuiltSetup.h"
#include "ProgramRun.h"

namespace fs = std::filesystem;
using tvxtest::ReadFile;
using tvxtest::RunProgram;

namespace {

const char* kHead =
    "[Setup]\nProductCode = {6B1C0C4E-0000-4000-8000-000000000601}\nProductTitle = User Files\n"
    "Version = 1.0\nRevisionCode = {6B1C0C4E-0000-4000-8000-000000000602}\nDefaultLanguage = English\n";

std::string S(const std::string& command, const std::vector<std::string>& params) {
    return tvxtest::Statement(command, params);
}

std::string NativeAbort() {
    return S("Set Variable", {"NATIVE_ENGINE", "TRUE"}) + S("Set Variable", {"NATIVE_ERROR", "ABORT"});
}

// Every name below a host folder.
std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        names.push_back(it->path().lexically_relative(folder).generic_string());
    std::sort(names.begin(), names.end());
    return names;
}

class UserFiles : public tvxtest::BuiltSetupTest {
protected:
    void TearDown() override { Unmount(); }

    void Unmount() {
        if (!mounted_.empty()) ::umount2(mounted_.c_str(), MNT_DETACH);
        mounted_.clear();
    }

    // A small file system of `bytes` at the machine folder `folder`, holding `files` (name and
    // bytes) and then filled up to `room` bytes free; false (the test skips) where this process
    // may not mount one.
    bool SmallDisk(const std::string& folder, size_t bytes, const std::vector<std::pair<std::string, std::string>>& files,
                   size_t room) {
        const fs::path host = machine_.Host(folder);
        fs::create_directories(host);
        const std::string options = "size=" + std::to_string(bytes);
        if (::mount("tmpfs", host.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
        mounted_ = host;
        for (const auto& [name, content] : files) std::ofstream(host / name, std::ios::binary) << content;
        // Fill in chunks until the disk is full, then free `room` bytes of the filler.
        {
            std::ofstream fill(host / "filler.bin", std::ios::binary);
            const std::string chunk(4096, 'f');
            while (fill.write(chunk.data(), static_cast<std::streamsize>(chunk.size())) && fill.flush()) {
            }
        }
        std::error_code ec;
        const uintmax_t size = fs::file_size(host / "filler.bin", ec);
        fs::resize_file(host / "filler.bin", size > room ? size - room : 0, ec);
        return true;
    }

    fs::path mounted_;
};

// The user's file is bigger than what the disk has left: the edit cannot be written whole.
TEST_F(UserFiles, EditsOnAFullDiskLeaveTheUsersFileAndFailTheRun) {
    std::string ini, xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<configuration>\r\n";
    for (int i = 0; i < 400; ++i) {
        ini += "[Section" + std::to_string(i) + "]\r\nKey=value of the user " + std::to_string(i) + "\r\n";
        xml += "  <add key=\"k" + std::to_string(i) + "\" value=\"the user's value\"/>\r\n";
    }
    xml += "</configuration>\r\n";
    if (::geteuid() != 0 || !SmallDisk("C:\\Full", 256 * 1024, {{"user.ini", ini}, {"user.config", xml}}, 2048))
        GTEST_SKIP() << "no small file system can be mounted here (needs root and tmpfs)";
    const fs::path full = machine_.Host("C:\\Full");
    ASSERT_EQ(ReadFile(full / "user.ini"), ini) << "the disk must hold the user's files";
    ASSERT_EQ(ReadFile(full / "user.config"), xml) << "the disk must hold the user's files";
    const std::vector<std::string> before = Names(full);
    struct Case {
        const char* name;
        std::string statement;
    } cases[] = {
        {"ini", NativeAbort() + S("Edit INI File", {"C:\\Full", "user.ini", "0", "Section0", "Key", "changed"})},
        {"xml", S("Edit XML File", {"C:\\Full\\user.config", "UTF-8", "0", "configuration\\add", "",
                                    "\"key,new\"", "2", "FALSE", "TRUE", "FALSE"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(Run(kHead + c.statement), 0);
        EXPECT_EQ(ReadFile(full / "user.ini"), ini);
        EXPECT_EQ(ReadFile(full / "user.config"), xml);
        EXPECT_EQ(Names(full), before) << "nothing is left beside the files";
        EXPECT_NE(Log().find("There is not enough space on the disk"), std::string::npos) << Log();
    }
}

// The temporary folder has no room for the script's copy, or for the support files: the run
// ends with 15 and says why, whichever of the two the disk ran out at.
TEST_F(UserFiles, AFullTemporaryFolderAtStartUpEndsWith15NamingTheCause) {
    // Support data that does not compress, so that its extraction needs its whole size.
    std::string noise(200000, '\0');
    uint32_t x = 12345;
    for (char& c : noise) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    std::ofstream(dir_ / "support" / "noise.bin", std::ios::binary) << noise;
    ASSERT_EQ(Run(kHead + S("Set Variable", {"A", "B"})), 0);
    const std::string temp = "C:\\Users\\User\\AppData\\Local\\Temp";
    for (const size_t room : {size_t{1000}, size_t{60000}}) {
        SCOPED_TRACE(room);
        if (::geteuid() != 0 || !SmallDisk(temp, 1024 * 1024, {}, room))
            GTEST_SKIP() << "no small file system can be mounted here (needs root and tmpfs)";
        std::string errors;
        EXPECT_EQ(RunProgram((dir_ / "setup").string(), {"/s"}, errors), 15);
        EXPECT_NE(errors.find("Setup resource decompression failure: "), std::string::npos) << errors;
        EXPECT_TRUE(errors.find("No space left on device") != std::string::npos ||
                    errors.find("There is not enough space on the disk") != std::string::npos)
            << errors;
        EXPECT_EQ(Names(machine_.Host(temp)), std::vector<std::string>{"filler.bin"}) << "nothing is left behind";
        Unmount();
    }
}

// Every delete by folder and mask (Delete Files Recursive, the native Delete Files, a native
// move out of a folder) keeps protected folders however they are named, and refuses a mask
// that is a path: nothing is taken and the setup log says why. The native ones fail as a step
// does: IGNORE goes on, ABORT ends the run with 11 and the cause.
TEST_F(UserFiles, DeleteFilesRecursiveKeepsProtectedFoldersHoweverTheyAreNamed) {
    const std::vector<std::pair<std::string, std::string>> kept = {
        {"C:\\root.txt", "at the root"},
        {"C:\\Windows\\win.ini", "windows"},
        {"C:\\Windows\\System32\\kernel.dll", "system"},
        {"C:\\Program Files\\programs.txt", "program files"},
        {"C:\\Program Files\\Other\\other.exe", "another product"},
        {"C:\\Users\\users.txt", "users"},
    };
    for (const auto& [file, text] : kept) {
        fs::create_directories(machine_.Host(file).parent_path());
        std::ofstream(machine_.Host(file)) << text;
    }
    fs::create_directories(machine_.Host("C:\\Links"));
    fs::create_directories(machine_.Host("C:\\Temp"));
    fs::create_symlink(machine_.Host("C:\\Windows"), machine_.Host("C:\\Links") / "win");
    fs::create_symlink(machine_.root() / "drive_c", machine_.Host("C:\\Links") / "root");
    fs::create_directories(machine_.Host("C:\\Mine\\Sub"));
    std::ofstream(machine_.Host("C:\\Mine\\Sub") / "mine.txt") << "mine";
    std::ofstream(machine_.Host("C:\\Mine") / "top.txt") << "mine";
    struct Spelling {
        const char* folder;
        const char* mask;
    };
    const Spelling spellings[] = {
        {"$EMPTY$\\", "*.*"},
        {"C:", "*.*"},
        {"C:\\Windows\\System32\\..", "*.*"},
        {"C:\\Temp", "..\\Windows\\*.*"},
        {"C:\\Temp", "..\\*.*"},
        {"C:\\Temp", "C:*.*"},
        {"C:\\Temp", ".."},
        {"C:\\Links\\win", "*.*"},
        {"C:\\Windows.", "*.*"},
        {"C:\\Windows ", "*.*"},
        {"C:\\Windows. .", "*.*"},
        {"\\\\?\\C:\\Windows", "*.*"},
        {"C:\\Progra~1", "*.*"},
        {"C:\\PROGRA~1\\Other\\..", "*.*"},
        {"C:\\Links\\root", "*.*"},
        {"C:\\Links\\root\\Windows", "*.*"},
        {"C:\\Users\\User\\..", "*.*"},
    };
    const auto deletes = [](const Spelling& s) {
        const std::string folder = s.folder;
        const std::string pattern = folder + (folder.back() == '\\' ? "" : "\\") + s.mask;
        return S("Delete Files Recursive", {pattern}) + S("Delete Files", {folder, s.mask, "TRUE", "FALSE"}) +
               S("Copy/Move Local Files", {folder, s.mask, "C:\\Moved", "", "FALSE", "|FALSE"});
    };
    const auto head = [](const char* policy) {
        return std::string(kHead) + S("Set Variable", {"NATIVE_ENGINE", "TRUE"}) +
               S("Set Variable", {"NATIVE_ERROR", policy}) + S("Set Variable", {"EMPTY", ""});
    };
    const auto allKept = [&](const std::string& what) {
        for (const auto& [file, text] : kept) EXPECT_EQ(ReadFile(machine_.Host(file)), text) << what << ": " << file;
        EXPECT_TRUE(fs::exists(machine_.Host("C:\\Users\\User\\Documents"))) << what;
        EXPECT_FALSE(fs::exists(machine_.Host("C:\\Moved"))) << what;
    };
    std::string statements = head("IGNORE");
    for (const Spelling& s : spellings) statements += deletes(s);
    // A folder of the setup's own goes as before.
    statements += S("Delete Files", {"C:\\Mine", "*.txt", "TRUE", "FALSE"}) +
                  S("Delete Files Recursive", {"C:\\Mine\\*.*"});
    EXPECT_EQ(Run(statements), 0) << Log();
    allKept("IGNORE");
    EXPECT_FALSE(fs::exists(machine_.Host("C:\\Mine") / "top.txt"));
    EXPECT_FALSE(fs::exists(machine_.Host("C:\\Mine") / "Sub"));
    EXPECT_TRUE(fs::exists(machine_.Host("C:\\Mine")));
    for (const char* line : {"Delete Files: nothing deleted for \"\\*.*\": a drive root",
                             "Delete Files: nothing deleted for \"C:\\Windows\\System32\\..\\*.*\": a folder of the system",
                             "Delete Files: nothing deleted for \"C:\\Temp\\..\\Windows\\*.*\": the mask",
                             "Copy/Move Local Files: nothing moved for \"C:\\Links\\win\\*.*\": a folder of the system",
                             "Delete Files Recursive: nothing deleted under \"C:\\Windows\\System32\\..\\*.*\""})
        EXPECT_NE(Log().find(line), std::string::npos) << line << "\n" << Log();
    // Under ABORT the refusal ends the run, with its cause.
    for (const Spelling& s : {spellings[0], spellings[2], spellings[3]}) {
        SCOPED_TRACE(s.folder);
        EXPECT_EQ(Run(head("ABORT") + S("Delete Files", {s.folder, s.mask, "TRUE", "FALSE"}) +
                      S("Write to Text File", {"C:\\after.txt", "went on", "FALSE"})),
                  11);
        EXPECT_NE(Log().find("The native action of \"Delete Files\" ended the run: "), std::string::npos) << Log();
        EXPECT_NE(Log().find("nothing deleted"), std::string::npos) << Log();
        EXPECT_FALSE(fs::exists(machine_.Host("C:\\after.txt")));
        allKept("ABORT");
    }
}

// An uninstall of another setup's logs removes their folder only when it is a revision folder
// of the engine cache as the machine resolves it; a value that names no product code is refused.
TEST_F(UserFiles, ForeignLogFoldersOutsideTheCacheStay) {
    const std::string code = "{6B1C0C4E-0000-4000-8000-000000000699}";
    const std::string other = "[Setup]\nProductCode = " + code +
                              "\nProductTitle = Other\nVersion = 1.0\n"
                              "RevisionCode = {6B1C0C4E-0000-4000-8000-000000000698}\nDefaultLanguage = English\n" +
                              S("Set Variable", {"NATIVE_ENGINE", "TRUE"}) +
                              S("Edit INI File", {"C:\\Windows", "other.ini", "0", "S", "K", "V"}) +
                              S("Apply Changes", {"", "RESULT", "TRUE", "FALSE"});
    const fs::path revision = machine_.Host("C:\\ProgramData\\{6B1C0C4E-0000-4000-8000-000000000698}");
    struct Case {
        const char* name;
        std::string folder;  // where the other product's logs are put, beside a file of its owner's
        std::string base;    // their name
        const char* result;
        bool undone;
    } cases[] = {
        {"no code", "C:\\Users\\User\\Documents", "notes", "ERROR", false},
        {"through ..", "C:\\Users\\User\\Documents", code, "COMPLETE", true},
        {"in the cache, no revision folder", "C:\\ProgramData\\Vendor", code, "COMPLETE", true},
    };
    std::filesystem::create_directories(machine_.root() / "drive_c" / "Out");
    // The other product's setup, built once: each row installs it anew (a run leaves its setup
    // as it found it).
    std::ofstream(dir_ / "other.tvs") << other;
    ASSERT_EQ(tvxtest::BuildSetup({"--support", (dir_ / "support").string(), (dir_ / "other.tvs").string(), (dir_ / "other").string()}),
              0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Another product installed, its undo logs then placed beside the owner's file.
        ASSERT_EQ(RunProgram((dir_ / "other").string(), {"/s", "/l=C:\\setup.log"}), 0);
        ASSERT_NE(ReadFile(machine_.Host("C:\\Windows\\other.ini")).find("K=V"), std::string::npos);
        fs::create_directories(machine_.root() / "drive_c" / "ProgramData" / "Vendor");
        const fs::path folder = machine_.Host(c.folder);
        std::ofstream(folder / "owner.txt") << "the owner's file";
        for (const char* suffix : {".native.elements.log", ".native.data.log", ".native.weight.log",
                                   ".native.bitness.log"}) {
            ASSERT_TRUE(fs::exists(revision / (code + suffix))) << suffix;
            fs::copy_file(revision / (code + suffix), folder / (c.base + suffix), fs::copy_options::overwrite_existing);
        }
        const std::string through = "C:\\ProgramData\\..\\" + c.folder.substr(3) + "\\" + c.base;
        const std::string listing =
            kHead + S("Set Variable", {"NATIVE_ENGINE", "TRUE"}) + S("Set Variable", {"NATIVE_LOGGING", through}) +
            S("Apply Changes", {"", "RESULT", "FALSE", "TRUE"}) +
            S("Edit INI File", {"C:\\Out", "r.ini", "0", "R", "RESULT", "$RESULT$"});
        EXPECT_EQ(Run(listing), 0);
        EXPECT_EQ(Kept("RESULT"), c.result);
        EXPECT_EQ(ReadFile(folder / "owner.txt"), "the owner's file");
        EXPECT_EQ(ReadFile(machine_.Host("C:\\Windows\\other.ini")).find("K=V") == std::string::npos, c.undone);
    }
}

TEST_F(UserFiles, ASetupWithoutATitleIsNotBuilt) {
    for (const char* title : {"ProductTitle =\n", "ProductTitle =   \n", ""}) {
        SCOPED_TRACE(title);
        std::ofstream(dir_ / "untitled.tvs")
            << "[Setup]\nProductCode = {6B1C0C4E-0000-4000-8000-000000000601}\n" << title
            << "RevisionCode = {6B1C0C4E-0000-4000-8000-000000000602}\n" + S("Set Variable", {"A", "B"});
        std::string errors;
        EXPECT_EQ(RunProgram(TVX_TVXBUILD, {(dir_ / "untitled.tvs").string(), (dir_ / "untitled").string()}, errors), 1);
        EXPECT_NE(errors.find("The product title is empty"), std::string::npos) << errors;
    }
}

// The builder marks the payload folder beside the setup with the product code, so that a rerun
// from the setup's folder finds its sources; a setup without such a folder gets none.
TEST_F(UserFiles, TheBuilderMarksThePayloadFolder) {
    const std::string marker = "{6B1C0C4E-0000-4000-8000-000000000601}";
    EXPECT_EQ(Run(kHead + S("Set Variable", {"A", "B"})), 0);
    EXPECT_FALSE(fs::exists(dir_ / "data"));
    fs::create_directories(dir_ / "Data");
    EXPECT_EQ(Run(kHead + S("Set Variable", {"A", "B"})), 0);
    EXPECT_TRUE(fs::is_regular_file(dir_ / "Data" / marker));
    EXPECT_EQ(fs::file_size(dir_ / "Data" / marker), 0u);
}

}  // namespace
