/*
 * Pins down the string hash and the hash table built on it: growth, case handling, the ban on
 * changes during iteration, failure messages and the stream form. Each test builds its own tables,
 * so the order of the tests does not matter. Exact bucket counts, error texts and stream sizes are
 * asserted, so a change to any of these shows up here.
 */
#include <gtest/gtest.h>


#include "rtl/exceptions.h"
#include "script/Collections.h"

using namespace tarvex;

namespace {
// prefix followed by the number, built by appending (the compiler misreads "x" + to_string).
std::string Numbered(const char* prefix, int i) {
    std::string s = prefix;
    s += std::to_string(i);
    return s;
}
}  // namespace

TEST(HashKey, RotatesAndFoldsOnlyAsciiLetters) {
    EXPECT_EQ(HashKey(""), 0u);
    EXPECT_EQ(HashKey("a"), 0x61u);
    // The hash so far is rotated left by 5 and XORed with the next byte: 0x61 becomes 0xC20, and
    // with 0x62 gives 0xC42.
    EXPECT_EQ(HashKey("ab"), (0x61u << 5) ^ 0x62u);
    EXPECT_EQ(HashKeyIgnoreCase("AB"), HashKey("ab"));
    // These two bytes differ by 0x20, just as A and a do, so a fold that did not check for ASCII
    // letters would merge them.
    EXPECT_NE(HashKeyIgnoreCase("\xC4"), HashKeyIgnoreCase("\xE4"));  // accented capitals stay apart
    // bits rotate round instead of falling off
    std::string seven(7, '\x80');
    // The first byte's bit 7 is moved 6 x 5 = 30 places, past bit 31, and comes back at bit 5.
    EXPECT_NE(HashKey(seven), 0u);
}

TEST(StringHashTable, GrowsFrom32BucketsBeforeThePutThatReachesTheThreshold) {
    TStringHashTable t(false, 2.0, 0);
    EXPECT_EQ(t.BucketCount(), 0u);
    t.AddOrSetValue("v0", "x");
    EXPECT_EQ(t.BucketCount(), 32u);
    // 32 buckets times the load factor 2.0.
    EXPECT_EQ(t.Threshold(), 64);
    for (int i = 1; i < 64; ++i) t.AddOrSetValue(Numbered("v", i), "x");
    EXPECT_EQ(t.BucketCount(), 32u);
    // The count already stands at the threshold of 64, so the table doubles before it finds that
    // the key exists; the count stays 64.
    t.AddOrSetValue("V0", "replaced");  // a replacement still grows first
    EXPECT_EQ(t.BucketCount(), 64u);
    EXPECT_EQ(t.Count(), 64);
    std::string v;
    for (int i = 0; i < 64; ++i) EXPECT_TRUE(t.TryGetValue(Numbered("V", i), v)) << i;
    EXPECT_TRUE(t.TryGetValue("v0", v));
    EXPECT_EQ(v, "replaced");
}

TEST(StringHashTable, KeysAndCase) {
    TStringHashTable ci(false, 2.0, 0), cs(true, 1.0, 4);
    ci.AddOrSetValue("Name", "1");
    ci.AddOrSetValue("NAME", "2");
    ci.AddOrSetValue("", "ignored");
    cs.AddOrSetValue("Name", "1");
    cs.AddOrSetValue("NAME", "2");
    EXPECT_EQ(ci.Count(), 1);
    EXPECT_EQ(cs.Count(), 2);
    EXPECT_FALSE(ci.ContainsKey(""));
    // A failed lookup must clear the output, not leave the old text in it.
    std::string v = "stale";
    EXPECT_FALSE(ci.TryGetValue("other", v));
    EXPECT_EQ(v, "");
    auto en = ci.GetEnumerator();
    ASSERT_TRUE(en->MoveNext());
    EXPECT_EQ(en->Current().Key, "Name");  // first spelling kept
    EXPECT_EQ(en->Current().Value, "2");
    EXPECT_FALSE(en->MoveNext());
}

TEST(StringHashTable, RefusesChangesWhileIterating) {
    TStringHashTable t(false, 2.0, 0);
    t.AddOrSetValue("a", "1");
    {
        // The live enumerator is what blocks changes; leaving this scope destroys it, and the put
        // after it succeeds.
        auto en = t.GetEnumerator();
        try {
            t.AddOrSetValue("b", "2");
            // FAIL returns from the test and does not throw, so the catch below cannot hide it.
            FAIL();
        } catch (const rtl::ENotSupportedException& e) {
            EXPECT_STREQ(e.what(), "Can not modify a collection while iterating");
        }
        EXPECT_THROW(t.Clear(), rtl::ENotSupportedException);
    }
    t.AddOrSetValue("b", "2");
    EXPECT_EQ(t.Count(), 2);
}

TEST(StringHashTable, CreationAndAssignFailures) {
    EXPECT_THROW(TStringHashTable(false, 0.05, 0), rtl::EArgumentOutOfRangeException);
    EXPECT_THROW(TStringHashTable(false, 7.5, 0), rtl::EArgumentOutOfRangeException);
    // The limits themselves, 0.1 and 7.0, are accepted.
    EXPECT_NO_THROW(TStringHashTable(false, 0.1, 0));
    EXPECT_NO_THROW(TStringHashTable(false, 7.0, 0));

    TStringHashTable src(false, 2.0, 0), dst(true, 2.0, 0);
    TCustomHashTable other(0, 2.0);
    src.AddOrSetValue("k", "v");
    dst.AddOrSetValue("old", "x");
    dst.Assign(&src);
    // A count of 1 shows that Assign replaced the old entry and did not merge.
    EXPECT_EQ(dst.Count(), 1);
    EXPECT_TRUE(dst.ContainsKey("k"));
    try {
        src.AssignTo(&other);
        FAIL();
    } catch (const rtl::EConvertError& e) {
        EXPECT_STREQ(e.what(), "Cannot assign a TStringHashTable to a TCustomHashTable");
    }
    try {
        dst.Assign(nullptr);
        FAIL();
    } catch (const rtl::EConvertError& e) {
        EXPECT_STREQ(e.what(), "Cannot assign a nil to a TStringHashTable");
    }
}

TEST(StringHashTable, StreamFormRoundTripAndTruncation) {
    TStringHashTable t(false, 2.0, 0);
    t.AddOrSetValue("A", "1 2");
    t.AddOrSetValue("Empty", "");
    rtl::TMemoryStream m;
    t.SaveToStream(m);
    // Each entry is a 4-byte key length, the key, a 4-byte value length and the value: 12 + 13 =
    // 25 bytes.
    EXPECT_EQ(m.Size(), (4 + 1 + 4 + 3) + (4 + 5 + 4 + 0));
    const auto& d = m.Data();
    TStringHashTable back(false, 2.0, 0);
    back.AddOrSetValue("gone", "x");
    m.SetPosition(0);
    back.LoadFromStream(m);
    EXPECT_EQ(back.Count(), 2);
    std::string v;
    EXPECT_TRUE(back.TryGetValue("a", v));
    EXPECT_EQ(v, "1 2");
    EXPECT_FALSE(back.ContainsKey("gone"));

    // Whichever entry comes last, the missing byte belongs to its value or value length, so
    // loading must throw and not end early.
    rtl::TMemoryStream cut(std::vector<uint8_t>(d.begin(), d.end() - 1));
    EXPECT_THROW(back.LoadFromStream(cut), rtl::EReadError);
    // A key length of 0x7FFFFFFF with a single byte behind it must end in a read error.
    rtl::TMemoryStream huge(std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0x7F, 'x'});
    EXPECT_THROW(back.LoadFromStream(huge), rtl::EReadError);
}
