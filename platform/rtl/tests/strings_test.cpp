/*
 * Checks comma text in both directions and the string list's lookups. One table drives writing and
 * reading, so each case must survive the round trip; blanks, gaps and unclosed quotes are read
 * separately. The list tests mix lookups that ignore case with edits, then share one filled list
 * between threads that only search it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "rtl/exceptions.h"
#include "rtl/strings.h"

using rtl::FromCommaText;
using rtl::ToCommaText;

TEST(CommaText, WritesQuotesOnlyWhereNeeded) {
    struct Case { std::vector<std::string> items; std::string text; };
    // A lone empty item is written as two quotes to differ from the empty list, whose text is
    // empty; in ",x" the comma already shows the empty item.
    const Case cases[] = {
        {{"A", "1 2", "B", ""}, "A,\"1 2\",B,"},
        {{""}, "\"\""},
        {{}, ""},
        {{"say \"hi\"", "a,b", "line\r\nbreak"}, "\"say \"\"hi\"\"\",\"a,b\",\"line\r\nbreak\""},
        {{"", "x"}, ",x"},
        // A zero byte is quoted, so the text reads back whole past it.
        {{std::string("a\0b", 3), "c"}, std::string("\"a\0b\",c", 7)},
        {{std::string(1, '\0')}, std::string("\"\0\"", 3)},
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
    // Outside quotes a zero byte ends the reading, so b is dropped; inside quotes the table above
    // keeps it.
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
    // NAME, until now behind its equal, has moved up from 2 to 1.
    EXPECT_EQ(l.IndexOf("name"), 1);  // the index follows changes
    l.SetValue("x", "1");
    EXPECT_EQ(l.Values("X"), "1");
    EXPECT_THROW(l[7], rtl::Exception);
}

TEST(StringList, HashedSearchFromSeveralThreads) {
    rtl::THashedStringList l;
    for (int i = 0; i < 2000; ++i) l.Add("Line" + std::to_string(i));
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Thread t takes t, t + 8, t + 16 and so on, so the eight cover each line once; no
            // lookup comes before them, so even the first ones may overlap.
            for (int i = t; i < 2000; i += 8)
                if (l.IndexOf("LINE" + std::to_string(i)) != i) ++wrong;
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong, 0);
    rtl::THashedStringList copy = l;
    copy.Put(0, "other");
    EXPECT_EQ(copy.IndexOf("line0"), -1);
    EXPECT_EQ(l.IndexOf("line0"), 0);
}
