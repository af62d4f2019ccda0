#include "win32/resource.h"

#include <gtest/gtest.h>

#include <cstring>

#include "win32/error.h"
#include "win32/module.h"

namespace {

const char kBytes[] = "resource bytes";
const win32::DataResource kText("TESTDATA", RT_RCDATA, kBytes, sizeof kBytes - 1);
const win32::DataResource kNumbered(MAKEINTRESOURCEA(7), "CUSTOM", kBytes, 8);

TEST(DataResourceTest, FoundByNameAndTypeAndRead) {
    for (HMODULE module : {static_cast<HMODULE>(nullptr), GetModuleHandleA(nullptr)}) {
        HRSRC r = FindResourceA(module, "testdata", RT_RCDATA);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(SizeofResource(module, r), sizeof kBytes - 1);
        const void* data = LockResource(LoadResource(module, r));
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(std::memcmp(data, kBytes, sizeof kBytes - 1), 0);
    }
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

}  // namespace
