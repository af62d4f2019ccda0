// The table's order and key matching against plain models: a singly linked chain per bucket
// (link at the head, relink bucket by bucket on growth) and a byte-by-byte A-Z fold.
#include <gtest/gtest.h>

#include <cstdint>
#include <forward_list>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "script/Collections.h"

using namespace tarvex;

namespace {

bool ReferenceSameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Adds 0x20 to A-Z only, so 0x4D becomes 0x6D while 0xC4 stays apart from 0xE4. The casts to
    // unsigned char keep bytes from 0x80 up out of negative values.
    auto fold = [](unsigned char c) { return c >= 0x41 && c <= 0x5A ? static_cast<unsigned char>(c + 0x20) : c; };
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(static_cast<unsigned char>(a[i])) != fold(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// The chained table with the growth rule of the store (32 buckets first, then doubling before
// a put that finds the count at the threshold).
class ChainModel {
public:
    ChainModel(bool caseSensitive, double loadFactor) : caseSensitive_(caseSensitive), loadFactor_(loadFactor) {}

    void Put(const std::string& key, const std::string& value) {
        if (key.empty()) return;
        // Uses the store's own hash functions, so the model checks order and matching but not the
        // hash values. Keys that differ only in case must hash alike here, or the hash test below
        // would keep them apart.
        const uint32_t h = caseSensitive_ ? HashKey(key) : HashKeyIgnoreCase(key);
        // Comes before the search for the key, so even a put that only overwrites can double the
        // table. With 32 buckets and load factor 2.0, the put that finds 64 entries does so. The
        // threshold starts at 0, which makes the first put create the buckets.
        if (count_ >= threshold_) Grow();
        auto& chain = buckets_[h % buckets_.size()];
        for (auto& e : chain)
            if (e.hash == h && (caseSensitive_ ? e.key == key : ReferenceSameIgnoringCase(e.key, key))) {
                // Only the value changes: the entry keeps its place in the chain and the spelling
                // it was first stored under.
                e.value = value;
                return;
            }
        chain.push_front({h, key, value});
        ++count_;
    }

    void Clear() {
        // Dropping the buckets restarts the table at 32. Keeping the grown size would spread later
        // keys differently and change the order.
        buckets_.clear();
        count_ = 0;
        threshold_ = 0;
    }

    std::vector<std::pair<std::string, std::string>> Order() const {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& chain : buckets_)
            for (const auto& e : chain) out.emplace_back(e.key, e.value);
        return out;
    }

private:
    struct Entry {
        uint32_t hash;
        std::string key, value;
    };
    void Grow() {
        const size_t n = buckets_.empty() ? 32 : buckets_.size() * 2;
        std::vector<std::forward_list<Entry>> fresh(n);
        for (auto& chain : buckets_)
            while (!chain.empty()) {
                Entry e = std::move(chain.front());
                chain.pop_front();
                // Taking from the head and linking at the head reverses entries that land in the
                // same new bucket: c, b, a becomes a, b, c. Relinking that kept their order would
                // enumerate differently.
                fresh[e.hash % n].push_front(std::move(e));
            }
        buckets_ = std::move(fresh);
        // Adding 0.5 before the cast rounds to the nearest whole number; 32 buckets give 16 at
        // load factor 0.5 and 224 at 7.0.
        threshold_ = static_cast<int64_t>(static_cast<double>(n) * loadFactor_ + 0.5);
    }

    bool caseSensitive_;
    double loadFactor_;
    int64_t count_ = 0, threshold_ = 0;
    std::vector<std::forward_list<Entry>> buckets_;
};

std::vector<std::pair<std::string, std::string>> TableOrder(const TStringHashTable& t) {
    std::vector<std::pair<std::string, std::string>> out;
    auto en = t.GetEnumerator();
    while (en->MoveNext()) {
        auto p = en->Current();
        out.emplace_back(p.Key, p.Value);
    }
    return out;
}

}  // namespace

TEST(KeyEquality, FoldsOnlyAsciiLettersAtEveryLengthAndPosition) {
    // Every length up to three words, one differing byte at every position: the word-wise
    // comparison must see differences in the overlapping last word and in short keys.
    const std::pair<char, char> pairs[] = {
        {'a', 'A'},   {'z', 'Z'},   {'m', 'M'},       {'@', '`'},       {'[', '{'},       {'A', 'B'},
        {'a', 'b'},   {'0', '1'},   {'\xC4', '\xE4'}, {'\xC1', '\xE1'}, {'\xDA', '\xFA'}, {'A', '\xC1'},
        {'Z', '\xDA'}, {'\x00', ' '}, {'\x7F', '_'},   {'@', 'A'},       {'Z', '['},       {'\x80', '\xA0'},
    };
    for (size_t n = 1; n <= 24; ++n) {
        for (size_t at = 0; at < n; ++at) {
            for (auto [x, y] : pairs) {
                // The fillers differ in case, so every other byte has to be folded too, and the
                // expected result hangs on the byte at this position alone.
                std::string a(n, 'q'), b(n, 'Q');
                a[at] = x;
                b[at] = y;
                const bool expected = ReferenceSameIgnoringCase(a, b);
                ASSERT_EQ(SameKeyIgnoreCase(a, b), expected) << n << " " << at << " " << int(x) << " " << int(y);
                ASSERT_EQ(SameKeyIgnoreCase(b, a), expected);
                ASSERT_EQ(SameKey(a, b), a == b);
            }
        }
    }
    // The loops above start at length 1 and use equal lengths, so empty keys and unequal lengths
    // are checked here.
    EXPECT_TRUE(SameKeyIgnoreCase("", ""));
    EXPECT_FALSE(SameKeyIgnoreCase("abc", "abcd"));
    EXPECT_FALSE(SameKeyIgnoreCase("Variable_Name_12", "VARIABLE_NAME_1"));
    EXPECT_TRUE(SameKeyIgnoreCase("Variable_Name_123", "VARIABLE_NAME_123"));
}

TEST(KeyEquality, AgreesWithByteFoldOnRandomTexts) {
    // A fixed seed repeats the same texts on each run, so a failure can be reproduced.
    std::mt19937 rng(7);
    const std::string alphabet = "aAzZmM@[`{_09\xC4\xE4\x80\xFF";
    for (int i = 0; i < 20000; ++i) {
        const size_t n = rng() % 20;
        std::string a, b;
        for (size_t k = 0; k < n; ++k) {
            a += alphabet[rng() % alphabet.size()];
            // mostly the same letter in the other case, sometimes another byte
            const char c = a.back();
            // Seven draws in eight change at most the case. Independent bytes would rarely give
            // two equal texts, and the true result would hardly be tested.
            b += rng() % 8 ? (c >= 'a' && c <= 'z' ? char(c - 0x20) : c >= 'A' && c <= 'Z' ? char(c + 0x20) : c)
                           : alphabet[rng() % alphabet.size()];
        }
        ASSERT_EQ(SameKeyIgnoreCase(a, b), ReferenceSameIgnoringCase(a, b)) << a << " / " << b;
    }
}

TEST(StringHashTable, EnumerationFollowsLinkedChainsThroughGrowthAndClear) {
    struct Case {
        bool caseSensitive;
        double loadFactor;
        const char* prefix;
    };
    // The load factors set how early the table doubles: at 32 buckets, 0.5 does so once 16 keys
    // are stored, 7.0 only at 224, which leaves much longer chains to compare.
    const Case cases[] = {{false, 2.0, "Variable_Name_"}, {true, 2.0, "Variable_Name_"}, {false, 0.5, "k"},
                          {false, 7.0, "INSTALLDIR_"}};
    for (const Case& c : cases) {
        TStringHashTable table(c.caseSensitive, c.loadFactor, 0);
        ChainModel model(c.caseSensitive, c.loadFactor);
        std::mt19937 rng(11);
        for (int step = 0; step < 3000; ++step) {
            // 3000 puts over 700 numbers overwrite often, and the step number as value shows that
            // the last put won.
            std::string key = c.prefix + std::to_string(rng() % 700);
            // Half the keys go in upper case. A table that ignores case merges them with the other
            // spelling; a case-sensitive one stores both.
            if (rng() % 2)
                for (char& ch : key) ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 0x20 : ch);
            const std::string value = std::to_string(step);
            table.AddOrSetValue(key, value);
            model.Put(key, value);
            // Clears a table that has already grown, so the final order also shows whether growth
            // began again from the first size.
            if (step == 1500) {
                table.Clear();
                model.Clear();
            }
        }
        ASSERT_EQ(TableOrder(table), model.Order()) << c.prefix << " " << c.loadFactor;
        // every key is found under its stored spelling, and under another case when case is ignored
        std::set<std::string> stored;
        for (const auto& kv : model.Order()) stored.insert(kv.first);
        for (const auto& [k, v] : model.Order()) {
            std::string got, upper = k;
            for (char& ch : upper) ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 0x20 : ch);
            ASSERT_TRUE(table.TryGetValue(k, got));
            EXPECT_EQ(got, v);
            // In a case-sensitive table the upper-case spelling is found only if some put stored
            // it as such.
            EXPECT_EQ(table.ContainsKey(upper), !c.caseSensitive || stored.count(upper) == 1);
        }
    }
}

TEST(StringHashTable, AssignRelinksInTheSourceOrder) {
    TStringHashTable t(false, 2.0, 0);
    for (int i = 0; i < 200; ++i) t.AddOrSetValue("Name_" + std::to_string(i), std::to_string(i));
    ChainModel model(false, 2.0);
    // The expected order comes from putting the source's entries, as enumerated, into a fresh
    // model. Because puts link at the head, the copy need not enumerate like its source, so
    // comparing it with the source directly would be wrong.
    for (const auto& [k, v] : TableOrder(t)) model.Put(k, v);
    TStringHashTable copy(false, 2.0, 0);
    copy.Assign(&t);
    EXPECT_EQ(TableOrder(copy), model.Order());
    EXPECT_EQ(copy.Count(), 200);
}
