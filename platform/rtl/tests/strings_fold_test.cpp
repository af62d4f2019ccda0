// Case-insensitive search of hashed string lists at every length around the word size: any
// spelling of a line finds it, bytes outside A-Z are never folded, the first of equal lines wins.
#include <gtest/gtest.h>

#include <string>

#include "rtl/strings.h"

namespace {

std::string Line(size_t length, char fill) {
    std::string s(length, fill);
    for (size_t i = 0; i < length; i += 3) s[i] = static_cast<char>('a' + i % 26);
    return s;
}

}  // namespace

TEST(HashedStringList, FindsEverySpellingAtEveryLength) {
    rtl::THashedStringList l;
    for (size_t n = 1; n <= 40; ++n) l.Add(Line(n, 'x'));
    for (size_t n = 1; n <= 40; ++n) {
        const std::string upper = rtl::AnsiUpperCase(Line(n, 'x'));
        EXPECT_EQ(l.IndexOf(upper), static_cast<int32_t>(n - 1)) << n;
        EXPECT_TRUE(rtl::SameText(upper, Line(n, 'x')));
        std::string other = upper;
        other.back() = '#';  // a difference in the last byte only
        EXPECT_EQ(l.IndexOf(other), -1) << n;
        EXPECT_FALSE(rtl::SameText(other, Line(n, 'x')));
    }
}

TEST(HashedStringList, FoldsOnlyAsciiLettersAndKeepsTheFirstOfEqualLines) {
    rtl::THashedStringList l;
    l.Add("Caf\xC9-Install-Folder");  // E with acute accent, capital
    l.Add("CAF\xC9-INSTALL-FOLDER");  // equal to the first ignoring A-Z case
    l.Add("@[`{");
    EXPECT_EQ(l.IndexOf("caf\xC9-install-folder"), 0);
    EXPECT_EQ(l.IndexOf("caf\xE9-install-folder"), -1);  // small e with acute is another letter
    EXPECT_EQ(l.IndexOf("@[`{"), 2);
    EXPECT_EQ(l.IndexOf("`{@["), -1);
    EXPECT_EQ(l.IndexOf("@{`["), -1);  // '[' and '{', '@' and '`' differ by 0x20 but are no letters
}
