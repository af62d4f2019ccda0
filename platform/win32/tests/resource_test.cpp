/*
 * Checks resources in two forms: DataResource objects that FindResourceA and its companions look
 * up in the running program, and a library's resource section that FormatResourceSection writes
 * and ParseResourceSection reads. The section test changes or cuts a valid section in one place at
 * a time and expects the parser to refuse it.
 */
#include "win32/resource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "win32/error.h"
#include "win32/module.h"

namespace {

const char kBytes[] = "resource bytes";
// Defining the object is enough for FindResourceA to find it. The size leaves out the literal's
// null, which makes 14 bytes.
const win32::DataResource kText("TESTDATA", RT_RCDATA, kBytes, sizeof kBytes - 1);
const win32::DataResource kNumbered(MAKEINTRESOURCEA(7), "CUSTOM", kBytes, 8);

TEST(DataResourceTest, FoundByNameAndTypeAndRead) {
    // A null module must mean the same as the program's own module.
    for (HMODULE module : {static_cast<HMODULE>(nullptr), GetModuleHandleA(nullptr)}) {
        HRSRC r = FindResourceA(module, "testdata", RT_RCDATA);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(SizeofResource(module, r), sizeof kBytes - 1);
        const void* data = LockResource(LoadResource(module, r));
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(std::memcmp(data, kBytes, sizeof kBytes - 1), 0);
    }
    // "#7" is the text form of the integer name 7, so both lookups must give the same handle; type
    // names ignore case.
    HRSRC numbered = FindResourceA(nullptr, "#7", "custom");
    ASSERT_NE(numbered, nullptr);
    EXPECT_EQ(numbered, FindResourceA(nullptr, MAKEINTRESOURCEA(7), "CUSTOM"));
    EXPECT_EQ(SizeofResource(nullptr, numbered), 8u);
}

TEST(DataResourceTest, MissingNamesAndTypes) {
    EXPECT_EQ(FindResourceA(nullptr, "NOSUCH", RT_RCDATA), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    EXPECT_EQ(FindResourceA(nullptr, "TESTDATA", "NOTYPE"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
    EXPECT_EQ(SizeofResource(nullptr, nullptr), 0u);
    EXPECT_EQ(LockResource(nullptr), nullptr);
}

TEST(LibraryResourceTest, SectionsReadBackAndDamagedOnesAreRefused) {
    const std::string script = "HKCR\n{\n}\n", name = "image";
    // The entries point into the two strings, which must therefore stay alive until the section
    // has been formatted.
    const std::vector<win32::LibraryResource> entries = {
        {"REGISTRY", "#101", reinterpret_cast<const uint8_t*>(script.data()), script.size()},
        {"#6", "#100", reinterpret_cast<const uint8_t*>(name.data()), name.size()}};
    const std::vector<uint8_t> section = win32::FormatResourceSection(entries);
    auto read = win32::ParseResourceSection(section.data(), section.size());
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 2u);
    EXPECT_EQ((*read)[0].type, "REGISTRY");
    EXPECT_EQ((*read)[1].name, "#100");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>((*read)[0].data), (*read)[0].size), script);
    // The second entry's data must start at a multiple of 8 bytes from the start of the section.
    EXPECT_EQ(reinterpret_cast<uintptr_t>((*read)[1].data) % 8, reinterpret_cast<uintptr_t>(section.data()) % 8);

    auto damaged = [&](size_t at, uint8_t value) {
        std::vector<uint8_t> copy = section;
        // Each change is made to a fresh copy, so one damaged byte cannot hide the effect of
        // another.
        copy[at] = value;
        return win32::ParseResourceSection(copy.data(), copy.size()).has_value();
    };
    EXPECT_FALSE(damaged(0, 'X'));      // not the mark
    EXPECT_FALSE(damaged(8, 200));      // more entries than the section holds
    EXPECT_FALSE(damaged(16 + 8, 0xF0));  // data beyond the end
    EXPECT_FALSE(damaged(16 + 12, 0xF0)); // a size beyond the end
    EXPECT_FALSE(damaged(16, 0xFF));    // a key beyond the end
    // Cuts 15 bytes from the end (1 + 9 + 5), which takes away data the entries still refer to.
    EXPECT_FALSE(win32::ParseResourceSection(section.data(), section.size() - 1 - script.size() - name.size()));
    EXPECT_FALSE(win32::ParseResourceSection(section.data(), 15));
    // Keys without their end.
    std::vector<uint8_t> open(section.begin(), section.begin() + 16 + 32);
    // The section now ends right after this letter, with no null to close the text.
    open.push_back('A');
    EXPECT_FALSE(win32::ParseResourceSection(open.data(), open.size()));
    EXPECT_FALSE(win32::FindElfSection(section, win32::kResourceSection));  // not an ELF file
}

}  // namespace
