// Built setups with the .NET assembly statements, run silently as their own processes on a
// fresh machine: the framework's tools are recorder programs placed at their paths, the
// assembly cache is the framework's cache library in the newest framework folder, and the
// package that "Remove Assemblies" reads is built by the test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../../system/tests/dotnet_machine.h"
#include "../../system/tests/pe_builder.h"
#include "BuiltSetup.h"
#include "ProgramRun.h"
#include "machine/assembly_store.h"
#include "machine/testing.h"
#include "msi/testing.h"

namespace fs = std::filesystem;

namespace {

using tvxtest::ReadFile;
using tvxtest::RunProgram;

// Builds setups around the .NET statements, runs them silently and looks at two traces: the lines
// that recorder scripts append to one shared file, and the contents of the simulated assembly
// cache. A recorder stands at the path of a framework tool and ends with a chosen exit code, which
// decides whether the setup goes on to the next tool. As the recorders share one file, the order
// of its lines is the order of the runs. Tools, cache contents and package tables must be in place
// before Run.
const char* kHead =
    "[Setup]\n"
    "ProductCode = {7A1C0C4E-0000-4000-8000-0000000000D1}\n"
    "ProductTitle = DotNet Test\n"
    "Version = 1.0\n"
    "RevisionCode = {7A1C0C4E-0000-4000-8000-0000000000D2}\n"
    "DefaultLanguage = English\n";

using tvxtest::Statement;

constexpr const char* kFramework = "C:\\Windows\\Microsoft.NET\\Framework\\";

class DotNetSetup : public tvxtest::BuiltSetupTest {
protected:
    void SetUp() override {
        BuiltSetupTest::SetUp();
        record_ = dir_ / "record.txt";
    }

    // A program at the Windows path that records its folder and arguments, one line per run
    // ("<program>|<working folder>|<arg>|<arg>..."), and exits with `code`.
    void Recorder(const std::string& winPath, int code) {
        const fs::path file = machine_.Host(winPath);
        fs::create_directories(file.parent_path());
        // The braces group the output so that one append receives the whole line. The paths stand
        // in single quotes, which keeps the shell from reading their backslashes, so they must not
        // contain a single quote themselves. The exit comes last, after the line is written.
        std::ofstream(file) << "#!/bin/sh\n"
                            << "{ printf '%s|%s' '" << winPath << "' \"$(pwd)\"; for a in \"$@\"; do printf '|%s' \"$a\"; "
                            << "done; echo; } >> '" << record_.string() << "'\nexit " << code << "\n";
        fs::permissions(file, fs::perms::owner_all, fs::perm_options::add);
    }
    void Tool(const char* version, const char* tool, int code) {
        Recorder(std::string(kFramework) + version + "\\" + tool, code);
    }

    // When no recorder ran the file does not exist, the loop reads nothing and the result is
    // empty; tests use this to show that no tool was started.
    std::vector<std::string> Records() {
        std::vector<std::string> lines;
        std::ifstream in(record_);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // The folder is given as a host path because the recorder prints it with pwd, while program
    // and arguments keep their Windows form.
    std::string Line(const std::string& program, const std::string& folder, const std::string& args) {
        return program + "|" + machine_.Host(folder).string() + "|" + args;
    }

    void Assembly(const fs::path& file, uint32_t ms, uint32_t ls) {
        fs::create_directories(file.parent_path());
        const auto image = testpe::Image(ms, ls, 0x409);
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }

    fs::path record_;
};

TEST_F(DotNetSetup, ToolsRunNewestFrameworkFirstUntilOneSucceeds) {
    fs::create_directories(machine_.Host("C:\\App"));
    // Only the version 2.0 framework: the version 4.0 tool does not start.
    Tool("v2.0.50727", "ngen.exe", 0);
    // This tool is present but gets no line in the record, since the 2.0 tool before it ended with
    // 0.
    Tool("v1.1.4322", "ngen.exe", 0);
    // Every installer tool fails: all three run.
    Tool("v4.0.30319", "installutil.exe", 1);
    Tool("v2.0.50727", "installutil.exe", 2);
    Tool("v1.1.4322", "installutil.exe", 3);
    std::string listing = kHead;
    listing += Statement("Set Variable", {"APP", "C:\\App"});
    listing += Statement("Generate Native Images", {"$APP$\\Demo.dll"});
    listing += Statement("Run .NET Installer Class", {"$APP$\\Demo.dll", "FALSE"});
    ASSERT_EQ(Run(listing), 0) << Log();
    const std::string v2 = std::string(kFramework) + "v2.0.50727\\";
    // FALSE in the second parameter turns into /u. The variable APP is already replaced by its
    // value in what the tools receive.
    EXPECT_EQ(Records(),
              (std::vector<std::string>{
                  Line(v2 + "ngen.exe", "C:\\App", "install|C:\\App\\Demo.dll"),
                  Line(std::string(kFramework) + "v4.0.30319\\installutil.exe", "C:\\App", "/u|C:\\App\\Demo.dll"),
                  Line(v2 + "installutil.exe", "C:\\App", "/u|C:\\App\\Demo.dll"),
                  Line(std::string(kFramework) + "v1.1.4322\\installutil.exe", "C:\\App", "/u|C:\\App\\Demo.dll"),
              }));
}

TEST_F(DotNetSetup, OldestFrameworkGetsItsOwnCommandLine) {
    fs::create_directories(machine_.Host("C:\\App"));
    // Exit code 5 makes each statement fall through to the 1.1 tool, so both command lines appear
    // for both statements.
    Tool("v4.0.30319", "ngen.exe", 5);
    Tool("v1.1.4322", "ngen.exe", 0);
    std::string listing = kHead;
    listing += Statement("Generate Native Images", {"C:\\App\\Demo.dll|FALSE"});
    listing += Statement("Generate Native Images", {"C:\\App\\Two.dll|TRUE"});
    ASSERT_EQ(Run(listing), 0) << Log();
    const std::string v4 = std::string(kFramework) + "v4.0.30319\\ngen.exe";
    const std::string v11 = std::string(kFramework) + "v1.1.4322\\ngen.exe";
    // After the bar, FALSE removes and TRUE installs. The 1.1 tool is given neither install nor
    // uninstall: removal is /delete plus the file, installation the file alone.
    EXPECT_EQ(Records(), (std::vector<std::string>{
                             Line(v4, "C:\\App", "uninstall|C:\\App\\Demo.dll"),
                             Line(v11, "C:\\App", "/delete|C:\\App\\Demo.dll"),
                             Line(v4, "C:\\App", "install|C:\\App\\Two.dll"),
                             Line(v11, "C:\\App", "C:\\App\\Two.dll"),
                         }));
}

TEST_F(DotNetSetup, RegisterAssemblyByPathAndByDisplayName) {
    fs::create_directories(machine_.Host("C:\\App"));
    Tool("v4.0.30319", "regasm.exe", 0);
    // The assembly sits in the 32-bit cache only.
    const std::string cached = "C:\\Windows\\assembly\\GAC_32\\Demo\\1.0.0.0__0123456789abcdef\\Demo.dll";
    Assembly(machine_.Host(cached), 0x10000, 0);
    std::string listing = kHead;
    // The parts after the bars are register or unregister, then code base; left out, they act as
    // TRUE and FALSE. So FALSE|TRUE yields /unregister and /codebase.
    listing += Statement("Register Assembly", {"C:\\App\\Demo.dll"});
    listing += Statement("Register Assembly", {"C:\\App\\Demo.dll|FALSE|TRUE"});
    listing += Statement("Register Assembly",
                         {"Demo, Version=1.0.0.0, Culture=neutral, PublicKeyToken=0123456789abcdef|TRUE|TRUE"});
    listing += Statement("Register Assembly", {"Other, Version=2.0.0.0, Culture=neutral, PublicKeyToken=null"});
    ASSERT_EQ(Run(listing), 0) << Log();
    const std::string regasm = std::string(kFramework) + "v4.0.30319\\regasm.exe";
    const auto records = Records();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0], Line(regasm, "C:\\App", "/tlb|C:\\App\\Demo.dll|/silent"));
    EXPECT_EQ(records[1], Line(regasm, "C:\\App", "/tlb|/unregister|/codebase|C:\\App\\Demo.dll|/silent"));
    // The display name was resolved to the cached file, and cutting at the last backslash gives
    // the folder the tool must run in.
    EXPECT_EQ(records[2], Line(regasm, cached.substr(0, cached.rfind('\\')), "/tlb|/codebase|" + cached + "|/silent"));
    // Not in the cache: the display name itself goes to the tool.
    EXPECT_NE(records[3].find("|/tlb|Other, Version=2.0.0.0, Culture=neutral, PublicKeyToken=null|/silent"),
              std::string::npos)
        << records[3];
}

TEST_F(DotNetSetup, InstallAssemblyIntoTheCacheAndIntoAFolder) {
    dotnettest::InstallFramework(machine_, {1, 2}, TVX_FUSION);
    const fs::path payload = dir_ / "data" / "OFFLINE";
    Assembly(payload / "0000000G" / "0" / "Demo.dll", 0x00010002, 0x00030004);
    Assembly(payload / "0000000F" / "0" / "Lib.dll", 0x00020000, 0);
    std::string listing = kHead;
    listing += Statement("Set Variable", {"NATIVE_ENGINE", "TRUE"});
    listing += Statement("Install Assembly", {"", "TRUE", "C:\\Unused"});  // 1
    listing += Statement("Install Assembly", {"", "FALSE", "C:\\Lib"});    // 2
    // CommandHeaders ties a header to a statement counted from 0: Set Variable is 0, so the two
    // installs are 1 and 2, and a statement added before them shifts these numbers. FileHeaders
    // then takes four lines a file: header, NEWHEADER, path in the payload and assembly name,
    // which is blank for the file that goes into a folder.
    listing += "[CommandHeaders]\n0000000G = 1\n0000000F = 2\n"
               "[FileHeaders]\n"
               "Line = 0000000G\nLine = NEWHEADER\n"
               "Line = OFFLINE\\0000000G\\0\\Demo.dll\nLine = Demo\n"
               "Line = 0000000F\nLine = NEWHEADER\n"
               "Line = OFFLINE\\0000000F\\0\\Lib.dll\nLine =\n";
    ASSERT_EQ(Run(listing), 0) << Log();
    const machine::AssemblyIdentity id{"Demo", "1.2.3.4", "neutral", ""};
    ASSERT_TRUE(machine::FindAssembly(id)) << Log();
    const auto refs = machine::AssemblyReferences(id);
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(refs[0].identifier, "{7A1C0C4E-0000-4000-8000-0000000000D1}");
    EXPECT_TRUE(fs::exists(machine_.Host("C:\\Windows\\assembly\\GAC_MSIL\\Demo\\1.2.3.4__\\Demo.dll")));
    // With TRUE in the second parameter the folder named in the third is not used.
    EXPECT_FALSE(fs::exists(machine_.Host("C:\\Unused")));
    EXPECT_TRUE(fs::exists(machine_.Host("C:\\Lib\\Lib.dll")));
    // One entry: Lib.dll was copied as a plain file and not put into the cache.
    EXPECT_EQ(machine::Assemblies().size(), 1u);
}

// The installer package of the setup, listing assemblies in its assembly tables: one row of
// MsiAssembly per component, and its name rows.
void AddAssemblyTables(const fs::path& package, const std::vector<std::vector<std::string>>& names) {
    // The text files follow the IDT layout: a line of column names, one of column types, one with
    // table name and key columns, then the rows, all split by tabs. Both are written anew on each
    // call, so a second call carries over no rows in them.
    const fs::path folder = package.parent_path() / "idt";
    fs::create_directories(folder);
    std::ofstream assembly(folder / "MsiAssembly.idt", std::ios::binary);
    assembly << "Component_\tFeature_\tFile_Manifest\tFile_Application\tAttributes\r\n"
             << "s72\ts38\tS72\tS72\tI2\r\n"
             << "MsiAssembly\tComponent_\r\n";
    std::ofstream rows(folder / "MsiAssemblyName.idt", std::ios::binary);
    rows << "Component_\tName\tValue\r\n"
         << "s72\ts255\ts255\r\n"
         << "MsiAssemblyName\tComponent_\tName\r\n";
    std::string last;
    for (const auto& row : names) {
        // A component gets its MsiAssembly row when its name differs from the row before. Rows of
        // one component must therefore stand together; split up, they would repeat the table's
        // key.
        if (row[0] != last) assembly << row[0] << "\tComplete\t\t\t0\r\n";
        last = row[0];
        rows << row[0] << "\t" << row[1] << "\t" << row[2] << "\r\n";
    }
    // Closing flushes the rows to disk before msibuild imports the files.
    assembly.close();
    rows.close();
    const std::string command = "msibuild '" + package.string() + "' -i '" + (folder / "MsiAssembly.idt").string() +
                                "' -i '" + (folder / "MsiAssemblyName.idt").string() + "' > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
}

class RemoveAssembliesSetup : public DotNetSetup {
protected:
    void SetUp() override {
        DotNetSetup::SetUp();
        dotnettest::InstallFramework(machine_, {0, 1, 2}, TVX_FUSION);
        package_ = msi::test::BuildPackage(dir_ / "support", "setup.msi", msi::test::TPackageSpec());
        gacutil_ = std::string(kFramework) + "v1.1.4322\\gacutil.exe";
        Recorder(gacutil_, 0);
    }
    // An assembly of the machine's cache, put there as another installer would.
    void Cached(const std::string& name, const std::string& version, const std::string& token) {
        const std::string path =
            "C:\\Windows\\assembly\\GAC_MSIL\\" + name + "\\" + version + "__" + token + "\\" + name + ".dll";
        // The assembly is both a file on disk and an entry in the machine's store; the removal
        // test checks that both go.
        Assembly(machine_.Host(path), 0x10000, 0);
        machine::PutAssembly({{name, version, "neutral", token}, path});
    }
    int RunRemove() { return Run(std::string(kHead) + Statement("Remove Assemblies", {})); }

    fs::path package_;
    std::string gacutil_;
};

TEST_F(RemoveAssembliesSetup, CarriedUtilityRemovesOnlyThePackagesAssembly) {
    AddAssemblyTables(package_, {{"Main", "Name", "Demo"},
                                 {"Main", "Version", "1.0.0.0"},
                                 {"Main", "Culture", "neutral"},
                                 {"Main", "PublicKeyToken", "0123456789abcdef"}});
    Cached("Demo", "1.0.0.0", "0123456789abcdef");
    // Another publisher's assembly of the same name and version.
    Cached("Demo", "1.0.0.0", "fedcba9876543210");
    ASSERT_EQ(RunRemove(), 0) << Log();
    EXPECT_FALSE(machine::FindAssembly({"Demo", "1.0.0.0", "neutral", "0123456789abcdef"}));
    // Name, version and culture agree; the public key token alone tells the two apart, so a
    // removal without it could take this one too.
    EXPECT_TRUE(machine::FindAssembly({"Demo", "1.0.0.0", "neutral", "fedcba9876543210"}));
    EXPECT_FALSE(fs::exists(machine_.Host("C:\\Windows\\assembly\\GAC_MSIL\\Demo\\1.0.0.0__0123456789abcdef")));
    // The first utility removed it: the others never ran.
    EXPECT_TRUE(Records().empty());
}

TEST_F(RemoveAssembliesSetup, UtilitiesThatFailHandOnToTheOldestTool) {
    // The first assembly has no culture and the second neither culture nor token; missing parts
    // are left out of the name handed to the tool.
    AddAssemblyTables(package_, {{"Main", "Name", "Demo"},
                                 {"Main", "Version", "1.0.0.0"},
                                 {"Main", "PublicKeyToken", "0123456789abcdef"},
                                 {"Second", "Name", "Two"},
                                 {"Second", "Version", "2.0.0.0"}});
    // Neither assembly is in the cache: both carried utilities fail, the framework's own runs.
    ASSERT_EQ(RunRemove(), 0) << Log();
    const auto records = Records();
    ASSERT_EQ(records.size(), 2u);
    const std::string folder = machine_.Host(std::string(kFramework) + "v1.1.4322").string();
    EXPECT_EQ(records[0], gacutil_ + "|" + folder + "|/u|Demo,Version=1.0.0.0,PublicKeyToken=0123456789abcdef");
    EXPECT_EQ(records[1], gacutil_ + "|" + folder + "|/u|Two,Version=2.0.0.0");
}

TEST_F(RemoveAssembliesSetup, UnpairedNamesAndUnsafeValuesRemoveNothing) {
    // Two names stand against one version. Demo has both name and version and is in the cache, yet
    // it must stay, because the unpaired rows stop the whole removal.
    AddAssemblyTables(package_, {{"Main", "Name", "Demo"}, {"Main", "Version", "1.0.0.0"}, {"Second", "Name", "Two"}});
    Cached("Demo", "1.0.0.0", "");
    ASSERT_EQ(RunRemove(), 0) << Log();
    EXPECT_TRUE(machine::FindAssembly({"Demo", "1.0.0.0", "neutral", ""}));
    EXPECT_TRUE(Records().empty());

    // A value that would add an attribute to the display name is not passed on.
    AddAssemblyTables(package_, {{"Main", "Name", "Demo,Culture=neutral"}, {"Main", "Version", "1.0.0.0"}});
    ASSERT_EQ(RunRemove(), 0) << Log();
    EXPECT_TRUE(machine::FindAssembly({"Demo", "1.0.0.0", "neutral", ""}));
    EXPECT_TRUE(Records().empty());
}

}  // namespace
