/*
 * Hashes text keys and keeps key-value pairs in buckets of chained entries. AddOrSetValue works
 * out the key's hash and hands the pair to Put, which enlarges the bucket array at the threshold,
 * then replaces or links an entry; reads go through Lookup to the same chain walk. The head of a
 * chain is its last slot, so new entries are met first. An open enumerator sets a flag on the
 * table that makes Put and Clear throw. Streams carry the pairs as length-prefixed texts in
 * enumeration order.
 */
#include "script/Collections.h"

#include <cmath>
#include <cstring>

#include "rtl/exceptions.h"
#include "rtl/strings.h"

namespace tarvex {

// Rotates the 32-bit value left by 5 bits, then mixes in the byte: "ab" gives 0x61, then 0xC20 ^
// 0x62 = 0xC42. The rotation brings the top bits back in at the bottom, so early characters of a
// long key still count.
uint32_t HashKey(std::string_view key) {
    uint32_t h = 0;
    for (unsigned char c : key) h = ((h << 5) | (h >> 27)) ^ c;
    return h;
}

// Must give one hash to keys that SameKeyIgnoreCase calls equal, because the chain walk compares
// hashes before texts. "AB" is folded to "ab" and gives 0xC42 too; bytes outside A to Z are hashed
// as they are.
uint32_t HashKeyIgnoreCase(std::string_view key) {
    uint32_t h = 0;
    for (unsigned char c : key) {
        if (c >= 0x41 && c <= 0x5A) c = static_cast<unsigned char>(c + 0x20);
        h = ((h << 5) | (h >> 27)) ^ c;
    }
    return h;
}

namespace {

// The two equalities of the string tables are inlined for the chain walk.
inline bool SameKeyAs(TCustomHashTable::KeyEquality equality, const THashEntry& e, std::string_view key) {
    // a table that installs another equality gets it called as before
    if (equality == SameKeyIgnoreCase) return rtl::SameText(e.key, key);
    if (equality == SameKey) return std::string_view(e.key) == key;
    return equality(e.key, key);
}

// The entry of the key in the chain, or nullptr; the chain is walked from its head (the back).
inline THashEntry* Walk(TCustomHashTable::KeyEquality equality, const THashChain& chain, std::string_view key,
                        uint32_t hash) {
    for (size_t i = chain.size(); i-- > 0;)
        if (chain[i].hash == hash && SameKeyAs(equality, *chain[i].entry, key)) return chain[i].entry.get();
    return nullptr;
}

}  // namespace

bool SameKey(std::string_view a, std::string_view b) { return a == b; }

bool SameKeyIgnoreCase(std::string_view a, std::string_view b) { return rtl::SameText(a, b); }

static const char* kIterating = "Can not modify a collection while iterating";

int32_t TCustomHashTable::ThresholdFor(uint32_t buckets, double loadFactor) {
    // Rounds to the nearest whole number: 32 buckets at load factor 0.75 give 24, so the 25th new
    // key makes the table grow.
    return static_cast<int32_t>(std::nearbyint(static_cast<double>(buckets) * loadFactor));
}

TCustomHashTable::TCustomHashTable(uint32_t initialCapacity, double loadFactor) {
    // Written as a negated range so that a NaN load factor is refused too.
    if (!(loadFactor >= 0.1 && loadFactor <= 7.0)) throw rtl::EArgumentOutOfRangeException("Argument out of range");
    initialCapacity_ = initialCapacity;
    loadFactor_ = loadFactor;
    if (initialCapacity > 0) {
        buckets_.resize(initialCapacity);
        threshold_ = ThresholdFor(initialCapacity, loadFactor);
    }
}

TCustomHashTable::~TCustomHashTable() {
    // With the capacity at 0, ClearEntries does not allocate buckets again.
    initialCapacity_ = 0;
    ClearEntries();
}

uint32_t TCustomHashTable::GrowSize(uint32_t oldSize) const { return oldSize == 0 ? 32 : oldSize * 2; }

void TCustomHashTable::AssignTo(TCustomHashTable* dest) const {
    throw rtl::EConvertError(std::string("Cannot assign a ") + ClassName() + " to a " + (dest ? dest->ClassName() : "nil"));
}

void TCustomHashTable::Notify(const THashEntry&, THashNotification) {}

void TCustomHashTable::Assign(const TCustomHashTable* source) {
    if (!source) throw rtl::EConvertError(std::string("Cannot assign a nil to a ") + ClassName());
    source->AssignTo(this);
}

void TCustomHashTable::Clear() {
    if (iterating_) throw rtl::ENotSupportedException(kIterating);
    ClearEntries();
}

void TCustomHashTable::ClearEntries() {
    for (size_t b = 0; b < buckets_.size() && count_ > 0; ++b) {
        THashChain& chain = buckets_[b];
        while (!chain.empty()) {
            std::unique_ptr<THashEntry> e = std::move(chain.back().entry);  // the head of the chain
            chain.pop_back();
            --count_;
            Notify(*e, THashNotification::Removed);
        }
    }
    buckets_.clear();
    buckets_.shrink_to_fit();
    threshold_ = 0;
    if (initialCapacity_ > 0) {
        buckets_.resize(initialCapacity_);
        threshold_ = ThresholdFor(initialCapacity_, loadFactor_);
    }
    count_ = 0;
}

void TCustomHashTable::Grow() {
    uint32_t oldCount = BucketCount();
    uint32_t newCount = GrowSize(oldCount);
    if (newCount == oldCount) return;
    std::vector<THashChain> fresh(newCount);
    // Every chain gets its room first, so that nothing can fail once entries start moving.
    std::vector<uint32_t> lengths(newCount);
    for (const THashChain& chain : buckets_)
        for (const THashSlot& slot : chain) ++lengths[slot.hash % newCount];
    for (uint32_t b = 0; b < newCount; ++b) fresh[b].reserve(lengths[b]);
    threshold_ = ThresholdFor(newCount, loadFactor_);
    // Old buckets from index 0, each chain from its head; every entry is linked at the head of
    // its new chain (appended, as the head is the last slot).
    for (THashChain& chain : buckets_)
        for (size_t i = chain.size(); i-- > 0;) fresh[chain[i].hash % newCount].push_back(std::move(chain[i]));
    // Relinking from the head reverses entries that stay together: a chain with B at the head
    // before A ends with A at the head, so enumeration order can change when the table grows.
    buckets_ = std::move(fresh);
}

void TCustomHashTable::Put(const std::string& key, std::string value, uint32_t hash) {
    if (iterating_) throw rtl::ENotSupportedException(kIterating);
    // Runs before the key is looked up, because growing replaces the chains; setting an existing
    // key at the threshold therefore grows the table as well.
    if (count_ >= static_cast<int64_t>(threshold_)) Grow();
    THashChain& chain = buckets_[BucketOf(hash)];
    if (THashEntry* e = Walk(keyEquality_, chain, key, hash)) {
        Notify(*e, THashNotification::ValueReplacing);
        // The entry keeps the key it was added with: in a case-insensitive table, setting "PATH"
        // after "Path" leaves "Path" as the key.
        e->value = std::move(value);
        Notify(*e, THashNotification::ValueReplaced);
        return;
    }
    auto e = std::make_unique<THashEntry>();
    e->hash = hash;
    e->key = key;
    e->value = std::move(value);
    chain.push_back({hash, std::move(e)});
    ++count_;
    Notify(*chain.back().entry, THashNotification::Added);
}

const THashEntry* TCustomHashTable::Lookup(std::string_view key, uint32_t hash) const {
    if (buckets_.empty()) return nullptr;
    return Walk(keyEquality_, buckets_[BucketOf(hash)], key, hash);
}

bool TCustomHashTable::Find(std::string_view key, uint32_t hash, std::string& value) const {
    const THashEntry* e = Lookup(key, hash);
    if (e) value = e->value;
    return e != nullptr;
}

bool TCustomHashTable::Contains(std::string_view key, uint32_t hash) const { return Lookup(key, hash) != nullptr; }

// Points into the entry itself. Entries are allocated one by one, so growing does not move the
// text; the pointer holds until the entry is removed, and a replaced value shows through it.
const std::string* TCustomHashTable::FindValue(std::string_view key, uint32_t hash) const {
    const THashEntry* e = Lookup(key, hash);
    return e ? &e->value : nullptr;
}

void TCustomHashTable::LoadFromFile(const std::string& path) {
    rtl::TFileStream f(path, rtl::fmOpenRead | rtl::fmShareDenyWrite);
    LoadFromStream(f);
}

void TCustomHashTable::SaveToFile(const std::string& path) const {
    rtl::TFileStream f(path, rtl::fmCreate);
    SaveToStream(f);
}

void TCustomHashTable::LoadFromStream(rtl::TStream&) {}
void TCustomHashTable::SaveToStream(rtl::TStream&) const {}

TCustomStringHashTable::TCustomStringHashTable(bool caseSensitive, double loadFactor, uint32_t initialCapacity)
    : TCustomHashTable(initialCapacity, loadFactor) {
    hashFunction_ = caseSensitive ? HashKey : HashKeyIgnoreCase;
    keyEquality_ = caseSensitive ? SameKey : SameKeyIgnoreCase;
}

void TStringHashTable::AddOrSetValue(const std::string& key, const std::string& value) {
    if (key.empty()) return;
    Put(key, value, Hash(key));
}

bool TStringHashTable::TryGetValue(std::string_view key, std::string& value) const {
    value.clear();
    return Find(key, Hash(key), value);
}

bool TStringHashTable::ContainsKey(std::string_view key) const {
    return !key.empty() && Contains(key, Hash(key));
}

std::unique_ptr<TStringHashTable::TPairEnumerator> TStringHashTable::GetEnumerator() const {
    return std::make_unique<TPairEnumerator>(*this);
}

void TStringHashTable::AssignTo(TCustomHashTable* dest) const {
    auto* target = dynamic_cast<TStringHashTable*>(dest);
    if (!target) {
        TCustomHashTable::AssignTo(dest);
        return;
    }
    // Clearing the target would empty the source too when both are one table.
    if (target == this) return;
    target->Clear();
    auto en = GetEnumerator();
    TPair p;
    while (en->MoveNext()) {
        en->GetCurrent(p);
        // The target hashes the keys by its own rule: "Path" and "PATH" from a case-sensitive
        // table become one entry in a case-insensitive one, with the value met last.
        target->AddOrSetValue(p.Key, p.Value);
    }
}

// Length as four bytes, lowest first, then the bytes: "abc" becomes 03 00 00 00 61 62 63.
static void WriteText(rtl::TStream& s, const std::string& text) {
    const int32_t n = static_cast<int32_t>(text.size());
    const uint8_t len[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                            static_cast<uint8_t>(n >> 24)};
    s.WriteBuffer(len, 4);
    s.WriteBuffer(text.data(), n);
}

static std::string ReadText(rtl::TStream& s) {
    uint8_t len[4];
    s.ReadBuffer(len, 4);
    const int32_t n = static_cast<int32_t>(static_cast<uint32_t>(len[0]) | (static_cast<uint32_t>(len[1]) << 8) |
                                           (static_cast<uint32_t>(len[2]) << 16) | (static_cast<uint32_t>(len[3]) << 24));
    // Checks the length against what is left in the stream before allocating, so a damaged length
    // raises EReadError instead of asking for up to 2 GB.
    if (n < 0 || n > s.Size() - s.Position()) throw rtl::EReadError("Stream read error");
    std::string text(static_cast<size_t>(n), '\0');
    s.ReadBuffer(text.data(), n);
    return text;
}

void TStringHashTable::LoadFromStream(rtl::TStream& stream) {
    Clear();
    // No pair count is stored: pairs are read to the end of the stream, so nothing else may follow
    // them. A failure midway leaves the pairs read so far.
    while (stream.Position() < stream.Size()) {
        std::string key = ReadText(stream);
        std::string value = ReadText(stream);
        AddOrSetValue(key, value);
    }
}

void TStringHashTable::SaveToStream(rtl::TStream& stream) const {
    auto en = GetEnumerator();
    TPair p;
    while (en->MoveNext()) {
        en->GetCurrent(p);
        WriteText(stream, p.Key);
        WriteText(stream, p.Value);
    }
}

THashEnumerator::THashEnumerator(const TCustomHashTable& table) : table_(table) {
    // A flag, not a count: open one enumerator at a time on a table, and release it before
    // changing the table.
    table_.iterating_ = true;
}

THashEnumerator::~THashEnumerator() { table_.iterating_ = false; }

bool THashEnumerator::MoveNext() {
    // nextBucket_ is already one past the bucket being walked, hence the -1. A chain of three
    // gives slots 2, 1, 0; after the last bucket, further calls return false again.
    if (current_ && slot_ > 0) {
        current_ = table_.buckets_[nextBucket_ - 1][--slot_].entry.get();
        return true;
    }
    current_ = nullptr;
    while (nextBucket_ < table_.BucketCount()) {
        const THashChain& chain = table_.buckets_[nextBucket_++];
        if (!chain.empty()) {
            slot_ = chain.size() - 1;
            current_ = chain[slot_].entry.get();
            return true;
        }
    }
    return false;
}

void TStringHashTable::TPairEnumerator::GetCurrent(TPair& pair) const {
    pair.Key = current_ ? current_->key : std::string();
    pair.Value = current_ ? current_->value : std::string();
}

TStringHashTable::TPair TStringHashTable::TPairEnumerator::Current() const {
    TPair p;
    GetCurrent(p);
    return p;
}

}  // namespace tarvex
