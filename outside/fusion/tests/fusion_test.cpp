// The assembly cache library over a fresh machine: installing with and without references,
// removal by display name, and the names it reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fusion/display_name.h"
#include "fusion/fusion.h"
#include "machine/assembly_store.h"
#include "machine/testing.h"
#include "pe_builder.h"

namespace fs = std::filesystem;

extern "C" HRESULT CreateAssemblyCache(IAssemblyCache** cache, DWORD reserved);

namespace {

// Runs a table of texts through the parser; the rows with ok false cover one kind of refusal each,
// such as a fifth version part, a repeated key or a stray quote.
TEST(FusionDisplayName, ReadsAndRefuses) {
    // For culture and token, nullptr means the key was not given, while "" is a token given as
    // null. A version_parts of 0 means no version. In refused rows the expected fields are
    // fillers.
    struct Case {
        const char* text;
        bool ok;
        const char* name;
        size_t version_parts;
        const char* culture;
        const char* token;
    };
    const Case cases[] = {
        {"Demo", true, "Demo", 0, nullptr, nullptr},
        {" Demo , Version = 1.2.3.4 , Culture=neutral, PublicKeyToken=0123456789ABCDEF", true, "Demo", 4, "neutral",
         "0123456789abcdef"},
        {"Demo,Version=\"1.2\",Culture=\"\",PublicKeyToken=null,processorArchitecture=MSIL", true, "Demo", 2,
         "neutral", ""},
        {"Demo,Culture=de-DE", true, "Demo", 0, "de-de", nullptr},
        {"", false, "", 0, nullptr, nullptr},
        {", Version=1.0", false, "", 0, nullptr, nullptr},
        {"Demo,Version", false, "", 0, nullptr, nullptr},
        {"Demo,Version=1.2.3.4.5", false, "", 0, nullptr, nullptr},
        {"Demo,Version=1..2", false, "", 0, nullptr, nullptr},
        {"Demo,Version=65536", false, "", 0, nullptr, nullptr},
        {"Demo,Version=1.0,Version=1.0", false, "", 0, nullptr, nullptr},
        {"Demo,PublicKeyToken=0123", false, "", 0, nullptr, nullptr},
        {"Demo,PublicKeyToken=0123456789abcdeg", false, "", 0, nullptr, nullptr},
        {"De\"mo", false, "", 0, nullptr, nullptr},
        {"Demo,=x", false, "", 0, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        fusion::DisplayName n;
        // The text is printed on failure, since the line number is the same for every row.
        ASSERT_EQ(fusion::ParseDisplayName(c.text, n), c.ok) << c.text;
        // A refused name may leave its output partly filled, so nothing in it is checked.
        if (!c.ok) continue;
        EXPECT_EQ(n.name, c.name) << c.text;
        EXPECT_EQ(n.version ? n.version->size() : 0u, c.version_parts) << c.text;
        EXPECT_EQ(n.culture.has_value(), c.culture != nullptr) << c.text;
        // EXPECT does not stop the test, so the guard keeps a missing culture from being
        // dereferenced after the failure above.
        if (c.culture && n.culture) {
            EXPECT_EQ(*n.culture, c.culture) << c.text;
        }
        EXPECT_EQ(n.token.has_value(), c.token != nullptr) << c.text;
        if (c.token && n.token) {
            EXPECT_EQ(*n.token, c.token) << c.text;
        }
    }
}

// Covers the matcher alone, without a cache or a store.
TEST(FusionDisplayName, MatchesOnlyWhatItGives) {
    fusion::DisplayName n;
    ASSERT_TRUE(fusion::ParseDisplayName("demo, Version=1.2", n));
    // Culture and token were not given, so only the name, in any case, and the first two version
    // parts count.
    EXPECT_TRUE(fusion::MatchesDisplayName(n, "Demo", "1.2.3.4", "neutral", ""));
    EXPECT_FALSE(fusion::MatchesDisplayName(n, "Demo", "1.3.0.0", "neutral", ""));
    EXPECT_FALSE(fusion::MatchesDisplayName(n, "Demo2", "1.2.0.0", "neutral", ""));
    // Reusing n also shows that parsing starts from a clean object: the new fields would otherwise
    // count as repeats.
    ASSERT_TRUE(fusion::ParseDisplayName("Demo,Version=1.2.3.4,Culture=neutral,PublicKeyToken=null", n));
    // An empty stored culture counts as neutral, and an empty stored token equals
    // PublicKeyToken=null.
    EXPECT_TRUE(fusion::MatchesDisplayName(n, "Demo", "1.2.3.4", "", ""));
    EXPECT_FALSE(fusion::MatchesDisplayName(n, "Demo", "1.2.3.4", "neutral", "0123456789abcdef"));
    EXPECT_FALSE(fusion::MatchesDisplayName(n, "Demo", "1.2.3.4", "fr", ""));
}

class FusionCache : public machine::test::MachineTest {
protected:
    void SetUp() override {
        ASSERT_EQ(CreateAssemblyCache(&cache_, 0), S_OK);
        fs::create_directories(machine_.Host("C:\\Src"));
        // The first two numbers are the halves of the file version, two parts in each, which the
        // cache reads back as 1.2.3.4.
        const auto image = testpe::Image(0x00010002, 0x00030004, 0x409);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a test installs it.
        std::ofstream(machine_.Host("C:\\Src") / "Demo.dll", std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        std::ofstream(machine_.Host("C:\\Src") / "plain.dll") << "no version record";
    }
    void TearDown() override {
        // TearDown also runs after a failed assertion in SetUp, when there may be no cache to
        // release.
        if (cache_) cache_->Release();
    }
    // Keeps the id pointer without copying the text, so it must outlive the reference; the tests
    // pass literals.
    static FUSION_INSTALL_REFERENCE Reference(const char16_t* id) {
        return {sizeof(FUSION_INSTALL_REFERENCE), 0, FUSION_REFCOUNT_OPAQUE_STRING_GUID, id, u"Data"};
    }
    // Checks the HRESULT here and returns the disposition, so one line in a test can check both.
    ULONG Uninstall(const char16_t* name, const FUSION_INSTALL_REFERENCE* ref, HRESULT expected) {
        ULONG disposition = 0;
        EXPECT_EQ(cache_->UninstallAssembly(0, name, ref, &disposition), expected);
        return disposition;
    }
    // The host path of the cached copy. The folder name ends in two underscores because the token
    // after them is empty.
    fs::path Cached() { return machine_.Host("C:\\Windows\\assembly\\GAC_MSIL\\Demo\\1.2.3.4__\\Demo.dll"); }

    IAssemblyCache* cache_ = nullptr;
};

// Follows one assembly through its life: two installs, a query, refused removals, then the last
// reference going.
TEST_F(FusionCache, ReferencesKeepTheAssemblyUntilTheLastGoes) {
    const auto a = Reference(u"{PRODUCT-A}");
    const auto b = Reference(u"{PRODUCT-B}");
    ASSERT_EQ(cache_->InstallAssembly(IASSEMBLYCACHE_INSTALL_FLAG_REFRESH, u"C:\\Src\\Demo.dll", &a), S_OK);
    // Same file, same identity: the second install adds a reference to the existing record, so two
    // references are expected below.
    ASSERT_EQ(cache_->InstallAssembly(IASSEMBLYCACHE_INSTALL_FLAG_FORCE_REFRESH, u"C:\\Src\\Demo.dll", &b), S_OK);
    EXPECT_TRUE(fs::exists(Cached()));
    // The install sets neither culture nor token, so the record is found under "neutral" and an
    // empty token.
    const auto record = machine::FindAssembly({"Demo", "1.2.3.4", "neutral", ""});
    ASSERT_TRUE(record);
    EXPECT_EQ(record->path, "C:\\Windows\\assembly\\GAC_MSIL\\Demo\\1.2.3.4__\\Demo.dll");
    const auto refs = machine::AssemblyReferences(record->identity);
    ASSERT_EQ(refs.size(), 2u);
    EXPECT_EQ(refs[0].scheme, "{2EC93463-B0C3-45E1-8364-327E96AEA856}");
    EXPECT_EQ(refs[0].identifier, "{PRODUCT-A}");
    EXPECT_EQ(refs[0].data, "Data");

    char16_t path[260] = {};
    // The last two values are the buffer and its size in characters, not bytes.
    ASSEMBLY_INFO info{sizeof(ASSEMBLY_INFO), 0, 0, path, 260};
    EXPECT_EQ(cache_->QueryAssemblyInfo(0, u"Demo,Version=1.2.3.4", &info), S_OK);
    EXPECT_EQ(std::u16string(path), u"C:\\Windows\\assembly\\GAC_MSIL\\Demo\\1.2.3.4__\\Demo.dll");

    const auto other = Reference(u"{PRODUCT-C}");
    // A reference that was never added removes nothing, and A and B both stay.
    EXPECT_EQ(Uninstall(u"Demo", &other, S_FALSE), IASSEMBLYCACHE_UNINSTALL_DISPOSITION_REFERENCE_NOT_FOUND);
    EXPECT_EQ(Uninstall(u"Demo", nullptr, S_FALSE), IASSEMBLYCACHE_UNINSTALL_DISPOSITION_HAS_INSTALL_REFERENCES);
    // The result is S_FALSE, yet A's reference is dropped by this call; B alone now holds the
    // assembly.
    EXPECT_EQ(Uninstall(u"Demo", &a, S_FALSE), IASSEMBLYCACHE_UNINSTALL_DISPOSITION_HAS_INSTALL_REFERENCES);
    EXPECT_TRUE(fs::exists(Cached()));
    // The full name matches as well as the bare one: null stands for the empty token.
    EXPECT_EQ(Uninstall(u"Demo, Version=1.2.3.4, Culture=neutral, PublicKeyToken=null", &b, S_OK),
              IASSEMBLYCACHE_UNINSTALL_DISPOSITION_UNINSTALLED);
    EXPECT_FALSE(fs::exists(Cached()));
    // With its only version gone, the name folder is removed too.
    EXPECT_FALSE(fs::exists(machine_.Host("C:\\Windows\\assembly\\GAC_MSIL\\Demo")));
    EXPECT_TRUE(machine::Assemblies().empty());
    EXPECT_EQ(Uninstall(u"Demo", nullptr, S_FALSE), IASSEMBLYCACHE_UNINSTALL_DISPOSITION_ALREADY_UNINSTALLED);
}

// An install without a reference can be removed without one, but only by a name whose given fields
// all match.
TEST_F(FusionCache, RemovalWithoutReferenceOnlyOfTheNamedIdentity) {
    ASSERT_EQ(cache_->InstallAssembly(0, u"C:\\Src\\Demo.dll", nullptr), S_OK);
    // Another publisher's assembly of the same name and version stays.
    EXPECT_EQ(Uninstall(u"Demo,Version=1.2.3.4,Culture=neutral,PublicKeyToken=0123456789abcdef", nullptr, S_FALSE),
              IASSEMBLYCACHE_UNINSTALL_DISPOSITION_ALREADY_UNINSTALLED);
    EXPECT_EQ(Uninstall(u"Demo,Version=2.0", nullptr, S_FALSE),
              IASSEMBLYCACHE_UNINSTALL_DISPOSITION_ALREADY_UNINSTALLED);
    EXPECT_TRUE(fs::exists(Cached()));
    // No token is given here, so it is not compared and the assembly matches.
    EXPECT_EQ(Uninstall(u"Demo,Version=1.2.3.4", nullptr, S_OK), IASSEMBLYCACHE_UNINSTALL_DISPOSITION_UNINSTALLED);
    EXPECT_FALSE(fs::exists(Cached()));
}

// Each refused install must leave the store empty, which is checked once near the end.
TEST_F(FusionCache, RefusesWhatItCannotTake) {
    EXPECT_EQ(cache_->InstallAssembly(0, u"C:\\Src\\plain.dll", nullptr), COR_E_ASSEMBLYEXPECTED);
    EXPECT_EQ(cache_->InstallAssembly(0, u"C:\\Src\\missing.dll", nullptr), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    // 4 lies above the highest install flag.
    EXPECT_EQ(cache_->InstallAssembly(4, u"C:\\Src\\Demo.dll", nullptr), E_INVALIDARG);
    FUSION_INSTALL_REFERENCE bad = Reference(u"{X}");
    // A scheme other than the opaque string one is refused; the next case keeps the scheme and
    // empties the identifier.
    bad.guidScheme = GUID_NULL;
    EXPECT_EQ(cache_->InstallAssembly(0, u"C:\\Src\\Demo.dll", &bad), E_INVALIDARG);
    bad = Reference(u"");
    EXPECT_EQ(cache_->InstallAssembly(0, u"C:\\Src\\Demo.dll", &bad), E_INVALIDARG);
    // Starts at a value other than 0, so the check below proves the call cleared it before
    // rejecting the name.
    ULONG disposition = 7;
    EXPECT_EQ(cache_->UninstallAssembly(0, u"Demo,Version", nullptr, &disposition), FUSION_E_INVALID_NAME);
    EXPECT_EQ(disposition, 0u);
    EXPECT_TRUE(machine::Assemblies().empty());
    IAssemblyCache* none = nullptr;
    // A non-zero reserved argument is refused and leaves the pointer null.
    EXPECT_EQ(CreateAssemblyCache(&none, 1), E_INVALIDARG);
    EXPECT_EQ(none, nullptr);
}

}  // namespace
