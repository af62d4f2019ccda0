// GetVar and SetVar on a store of 1,000 names, beside an std::unordered_map under an std::mutex
// doing the same case-insensitive work (folded hash, folded equality, first spelling kept).
#include <benchmark/benchmark.h>

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "rtl/strings.h"
#include "script/VariableManager.h"

namespace {

constexpr int kNames = 1000;

const std::vector<std::string>& Names() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        for (int i = 0; i < kNames; ++i) v.push_back("Variable_Name_" + std::to_string(i));
        return v;
    }();
    return names;
}

// The lookups use another letter case than the stored names.
const std::vector<std::string>& UpperNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        for (const auto& n : Names()) v.push_back(rtl::AnsiUpperCase(n));
        return v;
    }();
    return names;
}

struct FoldHash {
    size_t operator()(const std::string& s) const {
        size_t h = 1469598103934665603ull;
        for (char c : s) h = (h ^ static_cast<unsigned char>(rtl::AnsiLowerChar(c))) * 1099511628211ull;
        return h;
    }
};
struct FoldEqual {
    bool operator()(const std::string& a, const std::string& b) const { return rtl::SameText(a, b); }
};

class PlainStore {
public:
    std::string Get(const std::string& name) {
        std::lock_guard<std::mutex> g(m_);
        auto it = map_.find(name);
        return it == map_.end() ? std::string() : it->second;
    }
    void Set(const std::string& name, const std::string& value) {
        std::lock_guard<std::mutex> g(m_);
        auto it = map_.find(name);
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

void Fill(benchmark::State& state) {
    if (state.thread_index() != 0) return;
    tarvex::ClearAllVariables();
    for (const auto& n : Names()) {
        tarvex::SetVar(n, "value of " + n, "Bench Action");
        Plain().Set(n, "value of " + n);
    }
}

void BM_StoreGetVar(benchmark::State& state) {
    Fill(state);
    size_t i = static_cast<size_t>(state.thread_index()) * 7;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tarvex::GetVar(UpperNames()[i % kNames]));
        ++i;
    }
}

void BM_PlainGet(benchmark::State& state) {
    Fill(state);
    size_t i = static_cast<size_t>(state.thread_index()) * 7;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Plain().Get(UpperNames()[i % kNames]));
        ++i;
    }
}

void BM_StoreSetVar(benchmark::State& state) {
    Fill(state);
    size_t i = static_cast<size_t>(state.thread_index()) * 7;
    const std::string value = "a changed value";
    for (auto _ : state) {
        tarvex::SetVar(UpperNames()[i % kNames], value, "Bench Action");
        ++i;
    }
}

void BM_PlainSet(benchmark::State& state) {
    Fill(state);
    size_t i = static_cast<size_t>(state.thread_index()) * 7;
    const std::string value = "a changed value";
    for (auto _ : state) {
        Plain().Set(UpperNames()[i % kNames], value);
        ++i;
    }
}

}  // namespace

BENCHMARK(BM_StoreGetVar)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_PlainGet)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_StoreSetVar)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_PlainSet)->Threads(1)->Threads(8)->UseRealTime();

BENCHMARK_MAIN();
