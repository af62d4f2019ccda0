// Built setups that query the machine run silently on fresh machines with the profiles of
// Windows XP SP3, 7 SP1, Server 2008 R2 and 10: the release word, setting and folder codes, the
// registry texts, file versions and a search cancelled before it ends. The setup writes each
// answer as a line NAME=value.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "../../engine/system/tests/pe_builder.h"
#include "BuildSetup.h"
#include "ProgramRun.h"
#include "machine/machine.h"
#include "machine/testing.h"
#include "win32/registry.h"

namespace fs = std::filesystem;

namespace {

using tvxtest::ReadFile;
using tvxtest::BuildSetup;
using tvxtest::RunProgram;

// One listing of query statements is built into a setup, which runs as its own process once per
// machine profile and leaves its answers in a results file. The fixture prepares the files to be
// queried, builds and runs the setup, and turns the results file into a map. The test writes the
// registry values once, before the first run, then changes the profile between runs and compares
// each map with the answers that vary and those that don't. That text file is the channel for the
// answers, so variable names in the listing must match the keys of the expected tables.
const char* kHeader =
    "[Setup]\nProductCode = {6C1C0C4E-0000-4000-8000-0000000000A1}\nProductTitle = Query Test\n"
    "Version = 1.0\nRevisionCode = {6C1C0C4E-0000-4000-8000-0000000000A2}\nDefaultLanguage = English\n";

// Parameters are positional: an empty string still yields a Param line, which keeps
// "8.0.50727.761" in fifth place in the file version check.
std::string S(const std::string& command, std::initializer_list<std::string> params) {
    std::string s = "[Statement]\nCommand = " + command + "\n";
    for (const auto& p : params) s += "Param = " + p + "\n";
    return s;
}

// The statement, then its result written as NAME=value.
std::string Kept(const std::string& name, const std::string& statement) {
    // The $name$ part is resolved when the setup runs, so the statement that fills the variable
    // has to come first.
    return statement + S("Write to Text File", {"C:\\out\\results.txt", name + "=$" + name + "$", "FALSE"});
}

std::string Listing() {
    std::string l = kHeader;
    l += Kept("OS", S("Get OS or SP Level", {"OS", "TRUE"}));
    l += Kept("SP", S("Get OS or SP Level", {"SP", "FALSE"}));
    // The code serves as both variable name and parameter: 18 is asked for as "18" and kept in
    // S18.
    for (int code : {18, 65, 69, 70, 74, 75, 79, 81})
        l += Kept("S" + std::to_string(code), S("Get System Settings", {"S" + std::to_string(code), std::to_string(code)}));
    for (int code : {20, 23, 25})
        l += Kept("F" + std::to_string(code), S("Get Folder Location", {"F" + std::to_string(code), std::to_string(code), "FALSE"}));
    for (const char* value : {"Multi", "Bytes", "Number", "Big"})
        l += Kept(std::string("R") + value, S("Check Registry", {std::string("R") + value, "2", "Software\\Tvx", value}));
    // This key is never created, so the answer is the missing-key word, not a value.
    l += Kept("RKEY", S("Check Registry", {"RKEY", "2", "Software\\None", "x"}));
    l += Kept("RREAD", S("Read Registry", {"RREAD", "2", "Software\\Tvx", "Big"}));
    l += Kept("V", S("Get File Version", {"C:\\App\\tool.dll", "$V$"}));
    // The compared version is one below the file's 8.0.50727.762, so the answer hangs on the last
    // part alone.
    l += Kept("NEWER", S("Check File Version", {"NEWER", "C:\\App\\tool.dll", "FALSE", "", "8.0.50727.761"}));
    // A cancel that stands when the search ends: the run goes on, the list is kept.
    l += S("Set Variable", {"ABORTONERROR", "FALSE"});
    // Set right before the search and cleared only after FOUND is written, so that write also runs
    // with the cancel standing.
    l += S("Set Variable", {"QELT_IsCancelled", "TRUE"});
    l += Kept("FOUND", S("Find All Files", {"C:\\App\\*.dll", "TRUE", "FALSE", "FOUND"}));
    l += S("Set Variable", {"QELT_IsCancelled", "FALSE"});
    // No statement here fills this variable; it shows what the run itself recorded about the
    // cancelled search.
    l += Kept("ABORTEDONERROR", "");
    return l;
}

void XpSp3(machine::Profile& p) {
    p.major = 5, p.minor = 1, p.build = 2600, p.csd_version = "Service Pack 3", p.sp_major = 3;
    p.product_type = 1, p.wow64 = false, p.native_arch = machine::kArchX86;
}
void SevenSp1(machine::Profile& p) {
    p.major = 6, p.minor = 1, p.build = 7601, p.csd_version = "Service Pack 1", p.sp_major = 1;
    p.product_type = 1, p.wow64 = true, p.native_arch = machine::kArchAMD64;
}
void Server2008R2(machine::Profile& p) {
    // Same 6.1.7601 system as Windows 7 SP1; the product type alone turns the release word from
    // SEVEN into 2008R2.
    SevenSp1(p);
    p.product_type = 3;
}
// Changes nothing, so this case relies on the default profile being restored before it.
void Ten(machine::Profile&) {}

class QuerySetup : public machine::test::MachineTest {
protected:
    void SetUp() override {
        dir_ = machine_.root().parent_path() / "setups";
        fs::create_directories(dir_ / "support");
        fs::create_directories(machine_.Host("C:\\out"));
        // Each 32-bit half packs two version parts, the higher in the upper 16 bits: 8 and 0, then
        // 50727 and 762, read back as 8.0.50727.762.
        const testpe::Bytes image = testpe::Image(8u << 16, (50727u << 16) | 762, 0x409);
        fs::create_directories(machine_.Host("C:\\App\\Sub"));
        // Copies at two depths show that the search descends into subfolders; the expected list
        // names the deeper one first.
        for (const char* f : {"C:\\App\\tool.dll", "C:\\App\\Sub\\tool.dll"})
            std::ofstream(machine_.Host(f), std::ios::binary)
                .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }

    void WriteValue(const char* name, DWORD type, const std::vector<uint8_t>& data) {
        // Written to both registry views, so the value is found whichever one the setup reads
        // under a given profile.
        for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
            HKEY k = nullptr;
            // A failed ASSERT leaves only this helper; the calling test goes on.
            ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Tvx", 0, nullptr, 0, KEY_ALL_ACCESS | view,
                                      nullptr, &k, nullptr),
                      ERROR_SUCCESS);
            // The bytes are stored exactly as given, so text data must bring its own terminators.
            RegSetValueExA(k, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
            RegCloseKey(k);
        }
    }

    // Uses EXPECT throughout because ASSERT needs a function returning void.
    std::map<std::string, std::string> Run() {
        // The temporary stream closes at the end of this statement, so the listing is complete on
        // disk before the build reads it.
        std::ofstream(dir_ / "setup.tvs") << Listing();
        const std::string setup = (dir_ / "setup").string();
        EXPECT_EQ(BuildSetup({"--support", (dir_ / "support").string(), (dir_ / "setup.tvs").string(),
                                            setup}),
                  0);
        // Without this, answers left by the previous profile could pass for this run's.
        fs::remove(machine_.Host("C:\\out\\results.txt"));
        EXPECT_EQ(RunProgram(setup, {"/s"}), 0);
        std::map<std::string, std::string> results;
        const std::string text = ReadFile(machine_.Host("C:\\out\\results.txt"));
        raw_ = text;
        size_t at = 0;
        // A last line without a line break ends at the text's size, and the step of two then
        // passes the end and stops the loop.
        while (at < text.size()) {
            size_t end = text.find("\r\n", at);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(at, end - at);
            // Only the first '=' splits, so a value may hold more of them; a line without one is
            // dropped from the map.
            const size_t eq = line.find('=');
            if (eq != std::string::npos) results[line.substr(0, eq)] = line.substr(eq + 1);
            at = end + 2;
        }
        return results;
    }

    fs::path dir_;
    std::string raw_;
};

TEST_F(QuerySetup, AnswersOnEachWindows) {
    // Two terminated strings and the empty one that closes the list.
    WriteValue("Multi", REG_MULTI_SZ, {'a', 0, 'b', 0, 0});
    // 171 is AB in hexadecimal, so the expected text is 01AB, two digits per byte.
    WriteValue("Bytes", REG_BINARY, {1, 171});
    WriteValue("Number", REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF});
    WriteValue("Big", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0});
    // Holds only the answers worth checking per profile; names left out of want are not compared.
    struct Case {
        const char* name;
        void (*profile)(machine::Profile&);
        std::map<std::string, std::string> want;
    } cases[] = {
        {"XP SP3", XpSp3,
         {{"OS", "XP"}, {"SP", "3"}, {"S18", "TRUE"}, {"S65", "FALSE"}, {"S69", "FALSE"}, {"S75", "X86"},
          {"S79", "FALSE"}, {"S81", "FALSE"}, {"F20", "C:\\Program Files\\"}, {"F23", "C:\\Windows\\System32\\"}}},
        {"7 SP1", SevenSp1,
         {{"OS", "SEVEN"}, {"SP", "1"}, {"S65", "TRUE"}, {"S69", "TRUE"}, {"S75", "AMD64"}, {"S79", "TRUE"},
          {"S81", "FALSE"}, {"F20", "C:\\Program Files (x86)\\"}, {"F23", "C:\\Windows\\SysWOW64\\"}}},
        {"Server 2008 R2", Server2008R2, {{"OS", "2008R2"}, {"SP", "1"}, {"S81", "TRUE"}, {"S79", "TRUE"}}},
        {"10", Ten, {{"OS", "UNKNOWN"}, {"SP", "0"}, {"S79", "TRUE"}, {"S81", "FALSE"}}},
    };
    const std::map<std::string, std::string> everywhere = {
        {"S70", "FALSE"},
        {"S74", "TRUE"},
        {"F25", "C:\\Windows\\"},
        {"RBytes", "01AB"},
        {"RNumber", "4294967295"},  // a DWORD reads back unsigned
        {"RBig", "UNKNOWN$TYPE"},
        {"RKEY", "NO$KEY"},
        {"RREAD", ""},
        {"V", "8.0.50727.762"},
        {"NEWER", "TRUE"},
        {"FOUND", "C:\\App\\Sub\\tool.dll|C:\\App\\tool.dll"},
        {"ABORTEDONERROR", "TRUE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resetting first keeps one case's fields out of the next: otherwise product type 3 from
        // Server 2008 R2 would carry over into the Windows 10 case.
        machine::SetProfile(machine::Profile::Default());
        machine::UpdateProfile(c.profile);
        // An answer absent from this map is compared as "(none)", so it fails under its own name
        // instead of throwing from at().
        const std::map<std::string, std::string> got = Run();
        for (const auto& [name, value] : c.want) EXPECT_EQ(got.count(name) ? got.at(name) : "(none)", value) << name;
        for (const auto& [name, value] : everywhere)
            EXPECT_EQ(got.count(name) ? got.at(name) : "(none)", value) << name;
        // The list's separator becomes a line break where the text file is written.
        EXPECT_TRUE(raw_.find("RMulti=a$NEWLINE$b\r\n") != std::string::npos ||
                    raw_.find("RMulti=a\r\nb\r\n") != std::string::npos)
            << raw_;
    }
}

}  // namespace
