/*
 * Tests how localization_class picks, loads and reads string and dialog resource libraries, and
 * its static path helpers. The fixture gives each test a simulated machine and a fresh object;
 * tests set the user's locale or pass a language number, load from a folder, then compare the
 * current language, the module handles and the fetched texts. A load replaces the pair loaded
 * before it, so several tests load repeatedly into one object.
 */
#include "classlib/localization_class.h"
#include "faultry/qx_errors.h"

#include "gravix/report_capture.h"
#include "machine/testing.h"
#include "win32/module.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using gravix_testing::logic_error;
using gravix_testing::reasons_reported;
using V = std::vector<std::string>;

// The folder of the resource libraries: Faultry's own. (Calling into Faultry
// keeps it among the libraries this test loads.)
std::string library_folder()
{
    EXPECT_EQ(find_error_table_row(-1).message_id, 14);
    char path[MAX_PATH + 1] = "";
    GetModuleFileNameA(GetModuleHandleA("Faultry.dll"), path, sizeof path);
    return fs::path(path).parent_path().string();
}

// Changes the simulated machine's profile. It takes effect on a load that follows and passes
// language 0, so call it before loading.
void set_user_locale(uint32_t lcid)
{
    machine::UpdateProfile([lcid](machine::Profile& p) { p.user_lcid = lcid; });
}

class Localization : public machine::test::MachineTest {
protected:
    // Makes a std::string of the result, so that comparisons go by content and not by pointer.
    std::string text(int id) { return static_cast<const char*>(l.get_localized_string(id)); }
    localization_class l;
};

TEST_F(Localization, AutomaticChoiceFollowsTheUserLocale)
{
    // Language 0 in the load below leaves the choice to the locale. The language number and the
    // files used can differ: French is recorded as 2 although its texts are English.
    const struct {
        uint32_t lcid;
        int language;
        const char* message_15;
    } cases[] = {
        {0x0407, 3, "Es sind keine Fehler aufgetreten."},
        {0x0409, 1, "No errors have been recorded."},
        {0x0411, 1, "No errors have been recorded."}, // Japanese: English
        {0x040C, 2, "No errors have been recorded."}, // French: no file, English stands in
    };
    for (const auto& c : cases) {
        set_user_locale(c.lcid);
        ASSERT_TRUE(l.load_resource_dlls(library_folder().c_str(), "qxstr", "qxdlg", 0)) << c.lcid;
        EXPECT_EQ(l.current_language, c.language) << c.lcid;
        EXPECT_EQ(text(15), c.message_15) << c.lcid;
        EXPECT_NE(l.dialog_resource_dll, nullptr);
    }
}

TEST_F(Localization, GermanUserFallsBackToEnglishFilesWhenAlone)
{
    // The process id keeps test runs going on at the same time out of each other's folders, and
    // the removal clears leftovers of an earlier process with the same id.
    const fs::path folder = fs::temp_directory_path() / ("qxres_" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    // Only the English string library is copied, so neither a German file nor a dialog library can
    // be found here.
    fs::copy_file(fs::path(library_folder()) / "qxstrres_C.dll", folder / "qxstrres_C.dll");
    set_user_locale(0x0407);
    ASSERT_TRUE(l.load_resource_dlls(folder.c_str(), "qxstr", "", 0));
    // The language stays the user's German even though the text below comes from the English file.
    EXPECT_EQ(l.current_language, 3);
    EXPECT_EQ(l.dialog_resource_dll, nullptr);
    EXPECT_EQ(text(15), "No errors have been recorded.");

    // No English file either: the load fails and leaves nothing loaded.
    EXPECT_FALSE(l.load_resource_dlls(folder.c_str(), "qxstr", "qxdlg", 1));
    // The string library is present in the folder, but without its dialog partner the load must
    // not leave half a pair behind.
    EXPECT_EQ(l.string_resource_dll, nullptr);
    EXPECT_EQ(l.dialog_resource_dll, nullptr);
    // With no library loaded, the caller still gets a readable text in place of a null pointer.
    EXPECT_EQ(text(15), "*** The program's string resource localization DLL was not found. No "
                        "localized string is available. ***");
    l.unload_resource_dlls();
    fs::remove_all(folder);
}

TEST_F(Localization, LanguageOutOfRangeKeepsTheLoadedPair)
{
    ASSERT_TRUE(l.load_resource_dlls(library_folder().c_str(), "qxstr", "qxdlg", 3));
    // A bad language number must be refused before the old pair is released; 14 and -1 lie on
    // either side of the valid range.
    EXPECT_FALSE(l.load_resource_dlls(library_folder().c_str(), "qxstr", "qxdlg", 14));
    EXPECT_FALSE(l.load_resource_dlls(library_folder().c_str(), "qxstr", "qxdlg", -1));
    EXPECT_EQ(l.current_language, 3);
    // The hex escape ends before the l, which is no hex digit, so it stands for the single byte
    // 0xFC.
    EXPECT_EQ(text(14), "Die Fehlernummer ist ung\xfcltig."); // Windows-1252 text
}

TEST_F(Localization, DirectoryWithOrWithoutFinalSeparator)
{
    const std::string folder = library_folder();
    ASSERT_TRUE(l.load_resource_dlls(folder.c_str(), "qxstr", "qxdlg", 1));
    char first[MAX_PATH + 1], second[MAX_PATH + 1];
    GetModuleFileNameA(l.string_resource_dll, first, sizeof first);
    ASSERT_TRUE(l.load_resource_dlls((folder + "/").c_str(), "qxstr", "qxdlg", 1));
    GetModuleFileNameA(l.string_resource_dll, second, sizeof second);
    // Comparing the loaded modules' own paths shows that the added separator led to the same file.
    EXPECT_EQ(std::string(first), std::string(second));
    EXPECT_EQ(fs::path(first).filename(), "qxstrres_C.dll");
}

TEST_F(Localization, FormattingMissingIdsAndOverlongTexts)
{
    ASSERT_TRUE(l.load_resource_dlls(library_folder().c_str(), "qxstr", "qxdlg", 1));
    EXPECT_EQ(static_cast<const char*>(l.get_localized_string(16, "SYM", 42)), std::string("Error SYM (42)"));
    // An unknown id yields a text naming that id, so the lookup itself does not fail.
    EXPECT_EQ(text(99999), "*** LoadString() returned an error when asked to fetch resource number "
                           "99999. This can be caused by an out-of-date resource DLL. ***");

    // 12000 characters exceed the 10000 a result may hold. The 24 characters of the leading text
    // count too, so 9976 of the x characters remain.
    const std::string big(12000, 'x');
    std::string result;
    // An overlong text is cut to fit, without a critical-error report: its arguments are
    // often a caller's input, and a report may end the host process.
    EXPECT_EQ(reasons_reported([&] {
                  result = static_cast<const char*>(l.get_localized_string(18, big.c_str()));
              }),
              V{});
    EXPECT_EQ(result.size(), 10000u);
    EXPECT_EQ(result.substr(0, 24), "Additional information: ");
}

TEST_F(Localization, ModuleFolderAndPathHelpers)
{
    EXPECT_TRUE(l.load_resource_dlls_for_module("Faultry.dll"));
    EXPECT_FALSE(l.load_resource_dlls_for_module("NoSuchModule.dll"));

    char folder[16];
    // The folder is the part up to and including the last separator, of either kind; a bare name
    // has none and gives an empty text.
    localization_class::find_path("C:\\dir\\file.txt", folder, sizeof folder);
    EXPECT_STREQ(folder, "C:\\dir\\");
    localization_class::find_path("/a/b", folder, sizeof folder);
    EXPECT_STREQ(folder, "/a/");
    localization_class::find_path("plain", folder, sizeof folder);
    EXPECT_STREQ(folder, "");
    // The size passed is 8, not the array's 16: seven characters and the terminating zero fit, so
    // the folder is cut to "/a/very".
    localization_class::find_path("/a/very/long/folder/name/x", folder, 8);
    EXPECT_STREQ(folder, "/a/very");

    // A folder counts as existing too, not just a regular file.
    EXPECT_TRUE(localization_class::does_file_exist(library_folder().c_str()));
}

// One existence test: host paths (the libraries' folders) of any length, and
// paths of the machine resolved through the layer, without a report.
TEST_F(Localization, ExistenceOfHostAndMachinePaths)
{
    // Two folder names of 150 characters push this host path beyond MAX_PATH, so a fixed buffer of
    // that size could not hold it.
    const fs::path deep = fs::path(machine_.Host("C:\\Deep")) / std::string(150, 'a') /
                          std::string(150, 'b') / "qxstrres_C.dll";
    fs::create_directories(deep.parent_path());
    { std::ofstream(deep) << "x"; }
    fs::create_directories(machine_.Host("C:\\Res\\Sub"));
    { std::ofstream(machine_.Host("C:\\Res\\Sub\\File.dll")) << "x"; }
    // The near misses matter: the deep path plus one letter shares its folder with a real file,
    // and the 300-letter name must simply be answered with false.
    const struct {
        std::string name;
        bool exists;
    } cases[] = {
        {deep.string(), true},
        {deep.string() + "x", false},
        {"C:\\Res\\Sub\\File.dll", true},
        {"c:\\res\\SUB\\file.DLL", true},  // as the layer matches names
        {"C:\\Res\\Sub\\None.dll", false},
        {"C:\\" + std::string(300, 'n'), false},
    };
    // Without this guard, a shorter path would let the long-path cases pass while testing nothing
    // special.
    ASSERT_GT(deep.string().size(), size_t{MAX_PATH});
    for (const auto& c : cases)
        EXPECT_TRUE(reasons_reported([&] {
                        // Runs inside the capture, so a lookup that gives the right answer but
                        // makes a critical-error report still fails.
                        EXPECT_EQ(localization_class::does_file_exist(c.name.c_str()), c.exists) << c.name;
                    }).empty());
}

} // namespace
