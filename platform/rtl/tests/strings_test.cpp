#include <gtest/gtest.h>

#include "rtl/exceptions.h"
#include "rtl/strings.h"

using rtl::FromCommaText;
using rtl::ToCommaText;

TEST(CommaText, WritesQuotesOnlyWhereNeeded) {
    struct Case { std::vector<std::string> items; std::string text; };
    const Case cases[] = {
        {{"A", "1 2", "B", ""}, "A,\"1 2\",B,"},
        {{""}, "\"\""},
        {{}, ""},
        {{"say \"hi\"", "a,b", "line\r\nbreak"}, "\"say \"\"hi\"\"\",\"a,b\",\"line\r\nbreak\""},
        {{"", "x"}, ",x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ToCommaText(c.items), c.text);
        EXPECT_EQ(FromCommaText(c.text), c.items) << c.text;
    }
}

TEST(CommaText, ReadsBlanksAndUnclosedQuotes) {
    EXPECT_EQ(FromCommaText("  a , b"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(FromCommaText("a b"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(FromCommaText("\"open end"), (std::vector<std::string>{"open end"}));
    EXPECT_EQ(FromCommaText("a,"), (std::vector<std::string>{"a", ""}));
    EXPECT_EQ(FromCommaText("a,,b"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(FromCommaText(std::string_view("a\0b", 3)), (std::vector<std::string>{"a"}));
}

TEST(StringList, CaseInsensitiveSearchAndPairs) {
    rtl::THashedStringList l;
    l.Add("Path=C:\\A=B");
    l.Add("name");
    l.Add("NAME");
    EXPECT_EQ(l.IndexOf("NaMe"), 1);
    EXPECT_EQ(l.IndexOf("missing"), -1);
    EXPECT_EQ(l.Values("PATH"), "C:\\A=B");
    EXPECT_EQ(l.Names(0), "Path");
    l.Delete(1);
    EXPECT_EQ(l.IndexOf("name"), 1);  // the index follows changes
    l.SetValue("x", "1");
    EXPECT_EQ(l.Values("X"), "1");
    EXPECT_THROW(l[7], rtl::Exception);
}
