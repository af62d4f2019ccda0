// GetVar and SetVar on a store of 1,000 names, beside an std::unordered_map under an std::mutex
// doing the same case-insensitive work (folded hash, folded equality, first spelling kept).
#include <benchmark/benchmark.h>

#include <array>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "rtl/strings.h"
#include "script/VariableManager.h"

namespace {

// Also the modulus of every timed loop. The loops index without a bounds check, so MakeNames must
// return exactly this many names.
constexpr int kNames = 1000;

// Two sets of 1,000 names: numbered ones that differ only in their last digits (the store's
// rotate-and-xor hash crowds these into fewer buckets), and script-like names of several stems.
std::vector<std::string> MakeNames(int set) {
    static const char* stems[] = {"INSTALLDIR", "Title", "ProgressText", "Result", "FileName",
                                  "TargetPath", "UserName", "RegKey", "Value", "Feature"};
    std::vector<std::string> v;
    // In set 1, i % 10 picks the stem and i / 10 the number, so no pair repeats: i = 237 gives
    // "RegKey_23".
    for (int i = 0; i < kNames; ++i)
        v.push_back(set == 0 ? "Variable_Name_" + std::to_string(i) : std::string(stems[i % 10]) + "_" + std::to_string(i / 10));
    return v;
}

// Both sets are built once, on the first call, and the reference stays valid afterwards. The index
// is unchecked, so set must be 0 or 1.
const std::vector<std::string>& Names(int set) {
    static const std::array<std::vector<std::string>, 2> names = {MakeNames(0), MakeNames(1)};
    return names[static_cast<size_t>(set)];
}

// The lookups use another letter case than the stored names.
const std::vector<std::string>& UpperNames(int set) {
    static const std::array<std::vector<std::string>, 2> names = [] {
        std::array<std::vector<std::string>, 2> sets;
        // Order is kept, so index i means the same name here as in Names(k).
        for (int k = 0; k < 2; ++k)
            for (const auto& n : Names(k)) sets[static_cast<size_t>(k)].push_back(rtl::AnsiUpperCase(n));
        return sets;
    }();
    return names[static_cast<size_t>(set)];
}

// Has to fold case as FoldEqual does: names that compare equal must hash alike, or find would miss
// a name stored in another case.
struct FoldHash {
    size_t operator()(const std::string& s) const {
        size_t h = 1469598103934665603ull;
        // The cast to unsigned char keeps bytes above 127 from being sign-extended into the high
        // bits of the hash.
        for (char c : s) h = (h ^ static_cast<unsigned char>(rtl::AnsiLowerChar(c))) * 1099511628211ull;
        return h;
    }
};
struct FoldEqual {
    bool operator()(const std::string& a, const std::string& b) const { return rtl::SameText(a, b); }
};

class PlainStore {
public:
    // Copies the value while the lock is held, as another thread may overwrite it afterwards. A
    // missing name gives an empty string, just like a stored empty value.
    std::string Get(const std::string& name) {
        std::lock_guard<std::mutex> g(m_);
        auto it = map_.find(name);
        return it == map_.end() ? std::string() : it->second;
    }
    void Clear() {
        std::lock_guard<std::mutex> g(m_);
        map_.clear();
    }
    void Set(const std::string& name, const std::string& value) {
        std::lock_guard<std::mutex> g(m_);
        auto it = map_.find(name);
        // Assigning through the iterator changes the value alone, so the key keeps its first
        // spelling.
        if (it != map_.end()) it->second = value;
        else map_.emplace(name, value);
    }

private:
    std::mutex m_;  // guards map_
    std::unordered_map<std::string, std::string, FoldHash, FoldEqual> map_;
};

PlainStore& Plain() {
    static PlainStore store;
    return store;
}

// Only thread 0 fills. The others go straight to their timed loop, whose start waits until all
// threads arrive, so none sees a half-filled store. Clearing first removes what an earlier
// benchmark left.
void Fill(benchmark::State& state) {
    if (state.thread_index() != 0) return;
    tarvex::ClearAllVariables();
    Plain().Clear();
    for (const auto& n : Names(static_cast<int>(state.range(0)))) {
        tarvex::SetVar(n, "value of " + n, "Bench Action");
        Plain().Set(n, "value of " + n);
    }
}

void BM_StoreGetVar(benchmark::State& state) {
    Fill(state);
    const int set = static_cast<int>(state.range(0));
    // Staggers the threads over the same names: thread 3 starts at index 21.
    size_t i = static_cast<size_t>(state.thread_index()) * 7;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tarvex::GetVar(UpperNames(set)[i % kNames]));
        ++i;
    }
}

void BM_PlainGet(benchmark::State& state) {
    Fill(state);
    const int set = static_cast<int>(state.range(0));
    size_t i = static_cast<size_t>(state.thread_index()) * 7;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Plain().Get(UpperNames(set)[i % kNames]));
        ++i;
    }
}

void BM_StoreSetVar(benchmark::State& state) {
    Fill(state);
    const int set = static_cast<int>(state.range(0));
    size_t i = static_cast<size_t>(state.thread_index()) * 7;
    const std::string value = "a changed value";
    for (auto _ : state) {
        tarvex::SetVar(UpperNames(set)[i % kNames], value, "Bench Action");
        ++i;
    }
}

void BM_PlainSet(benchmark::State& state) {
    Fill(state);
    const int set = static_cast<int>(state.range(0));
    size_t i = static_cast<size_t>(state.thread_index()) * 7;
    const std::string value = "a changed value";
    for (auto _ : state) {
        // Fill has stored every name already, so this measures overwriting, not insertion.
        Plain().Set(UpperNames(set)[i % kNames], value);
        ++i;
    }
}

}  // namespace

// Arg picks the name set. Wall time is used because a thread blocked on a lock spends no CPU time.
BENCHMARK(BM_StoreGetVar)->ArgName("names")->Arg(0)->Arg(1)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_PlainGet)->ArgName("names")->Arg(0)->Arg(1)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_StoreSetVar)->ArgName("names")->Arg(0)->Arg(1)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_PlainSet)->ArgName("names")->Arg(0)->Arg(1)->Threads(1)->Threads(8)->UseRealTime();

BENCHMARK_MAIN();
