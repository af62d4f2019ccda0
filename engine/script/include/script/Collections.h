// Chained hash table of text keys and values: the store behind the script variables and the
// dialog-text table.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/streams.h"

namespace tarvex {

uint32_t HashKey(std::string_view key);
// As HashKey, with A-Z folded to a-z first; no other byte changes.
uint32_t HashKeyIgnoreCase(std::string_view key);
bool SameKey(std::string_view a, std::string_view b);
bool SameKeyIgnoreCase(std::string_view a, std::string_view b);

// Entry events raised to Notify.
enum class THashNotification : int32_t { Added = 0, Removed = 1, ValueReplacing = 2, ValueReplaced = 3 };

struct THashEntry {
    uint32_t hash = 0;
    std::string key;
    std::string value;
};

// One link of a bucket's chain: the entry's hash kept beside the entry, so that a lookup walks
// a contiguous run of hashes and opens only the entries whose hash is the one sought.
struct THashSlot {
    uint32_t hash = 0;
    std::unique_ptr<THashEntry> entry;
};

// A bucket's chain, stored oldest link first: the head of the chain (the most recently linked
// entry) is the last slot, and a chain is walked from the back.
using THashChain = std::vector<THashSlot>;

class THashEnumerator;

class TCustomHashTable {
public:
    using KeyEquality = bool (*)(std::string_view, std::string_view);

    // Fails with EArgumentOutOfRangeException when the load factor is outside [0.1, 7.0].
    TCustomHashTable(uint32_t initialCapacity, double loadFactor);
    virtual ~TCustomHashTable();
    TCustomHashTable(const TCustomHashTable&) = delete;
    TCustomHashTable& operator=(const TCustomHashTable&) = delete;

    virtual uint32_t GrowSize(uint32_t oldSize) const;
    // Base form: fails with EConvertError.
    virtual void AssignTo(TCustomHashTable* dest) const;
    virtual void Notify(const THashEntry& entry, THashNotification action);
    virtual const char* ClassName() const { return "TCustomHashTable"; }

    void Assign(const TCustomHashTable* source);
    // Fails with ENotSupportedException while an enumerator is alive.
    void Clear();

    void LoadFromFile(const std::string& path);
    void SaveToFile(const std::string& path) const;
    virtual void LoadFromStream(rtl::TStream& stream);
    virtual void SaveToStream(rtl::TStream& stream) const;

    // Insert or replace under a hash computed by the caller; fails while iterating.
    // The value is taken by value so that callers under a lock can hand over a text built before it.
    void Put(const std::string& key, std::string value, uint32_t hash);
    bool Find(std::string_view key, uint32_t hash, std::string& value) const;
    bool Contains(std::string_view key, uint32_t hash) const;
    // The stored value itself; the caller copies it while holding whatever lock guards the table.
    const std::string* FindValue(std::string_view key, uint32_t hash) const;

    int64_t Count() const { return count_; }
    uint32_t BucketCount() const { return static_cast<uint32_t>(buckets_.size()); }
    int32_t Threshold() const { return threshold_; }
    bool Iterating() const { return iterating_; }

protected:
    KeyEquality keyEquality_ = SameKey;

private:
    friend class THashEnumerator;
    // hash mod bucket count; a mask when the count is a power of two, as it is after growth
    uint32_t BucketOf(uint32_t hash) const {
        const uint32_t n = BucketCount();
        return (n & (n - 1)) == 0 ? hash & (n - 1) : hash % n;
    }
    const THashEntry* Lookup(std::string_view key, uint32_t hash) const;
    void Grow();
    void ClearEntries();
    static int32_t ThresholdFor(uint32_t buckets, double loadFactor);

    int64_t count_ = 0;
    uint32_t initialCapacity_ = 0;
    mutable bool iterating_ = false;  // table state, not content: a const table may be walked
    double loadFactor_ = 0;
    int32_t threshold_ = 0;
    std::vector<THashChain> buckets_;
};

class TCustomStringHashTable : public TCustomHashTable {
public:
    using HashFunction = uint32_t (*)(std::string_view);
    TCustomStringHashTable(bool caseSensitive, double loadFactor, uint32_t initialCapacity);
    const char* ClassName() const override { return "TCustomStringHashTable"; }
    uint32_t Hash(std::string_view key) const { return hashFunction_(key); }

protected:
    HashFunction hashFunction_ = HashKey;
};

class TStringHashTable : public TCustomStringHashTable {
public:
    struct TPair {
        std::string Key;
        std::string Value;
    };
    class TPairEnumerator;

    TStringHashTable(bool caseSensitive, double loadFactor, uint32_t initialCapacity)
        : TCustomStringHashTable(caseSensitive, loadFactor, initialCapacity) {}
    const char* ClassName() const override { return "TStringHashTable"; }

    void AddOrSetValue(const std::string& key, const std::string& value);
    bool TryGetValue(std::string_view key, std::string& value) const;
    bool ContainsKey(std::string_view key) const;
    std::unique_ptr<TPairEnumerator> GetEnumerator() const;

    void AssignTo(TCustomHashTable* dest) const override;
    void LoadFromStream(rtl::TStream& stream) override;
    void SaveToStream(rtl::TStream& stream) const override;
};

// Walks a table in bucket order; the table refuses changes while one is alive.
class THashEnumerator {
public:
    explicit THashEnumerator(const TCustomHashTable& table);
    virtual ~THashEnumerator();
    THashEnumerator(const THashEnumerator&) = delete;
    THashEnumerator& operator=(const THashEnumerator&) = delete;
    bool MoveNext();

protected:
    const THashEntry* current_ = nullptr;  // not owned

private:
    const TCustomHashTable& table_;
    uint32_t nextBucket_ = 0;
    size_t slot_ = 0;  // position of current_ in the chain of bucket nextBucket_ - 1
};

class TStringHashTable::TPairEnumerator : public THashEnumerator {
public:
    using THashEnumerator::THashEnumerator;
    void GetCurrent(TPair& pair) const;
    TPair Current() const;
};

}  // namespace tarvex
