// The list's cursor makes a walk by increasing index linear; a walk by
// decreasing index restarts from the front each time. String appends
// reallocate on every call (storage is always exactly sized).
#include "faultry/linked_list_class.h"
#include "memvane/qx_dynamic_buffers.h"

#include <benchmark/benchmark.h>

namespace {

struct node {
    void verify_integrity() const {}
    node* linked_list_class_element_next_node = nullptr;
    long value = 0;
};

linked_list_class<node> make_list(long n)
{
    linked_list_class<node> l;
    for (long i = 0; i < n; ++i) {
        auto* e = new node;
        e->value = i;
        l.add_to_list_back(e);
    }
    return l;
}

void ListWalkForward(benchmark::State& state)
{
    const auto l = make_list(state.range(0));
    for (auto _ : state) {
        long sum = 0;
        for (long i = 0; i < l.num_elements(); ++i)
            sum += l[i].value;
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(ListWalkForward)->Range(64, 4096);

void ListWalkBackward(benchmark::State& state)
{
    const auto l = make_list(state.range(0));
    for (auto _ : state) {
        long sum = 0;
        for (long i = l.num_elements(); i-- > 0;)
            sum += l[i].value;
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(ListWalkBackward)->Range(64, 4096);

void StringAppendByCharacter(benchmark::State& state)
{
    for (auto _ : state) {
        dynamic_buffer_char_class s;
        for (long i = 0; i < state.range(0); ++i)
            s += 'x';
        benchmark::DoNotOptimize(static_cast<const char*>(s));
    }
}
BENCHMARK(StringAppendByCharacter)->Range(64, 4096);

} // namespace
