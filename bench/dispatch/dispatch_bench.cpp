// Statements per second of the dispatcher: a setup script whose While loop runs N times
// (a condition, an assignment through the variable store and the loop's end per
// iteration: three statements), and the cost of the message-pump check that precedes
// every statement.
//
//   bench_dispatch --benchmark_filter=WhileLoop/1000000
//   valgrind --tool=callgrind bench_dispatch --benchmark_filter=WhileLoop/10000
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "Listing.h"
#include "script/CompiledScript.h"
#include "script/EngineGlobals.h"
#include "script/ScriptDispatcher.h"
#include "script/StartupSystem.h"
#include "script/VariableManager.h"

namespace {

// A machine of its own for the run, removed at the end.
struct BenchMachine {
    BenchMachine() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tvx-bench-XXXXXX").string();
        if (::mkdtemp(tmpl.data())) dir = tmpl;
        ::setenv("TARVEX_MACHINE", (dir / "machine").c_str(), 1);
    }
    ~BenchMachine() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::filesystem::path dir;
};

std::string Script(int64_t iterations) {
    return "[Setup]\nProductCode = {6B1C0C4E-0000-4000-8000-000000000001}\nProductTitle = Bench\n"
           "RevisionCode = {6B1C0C4E-0000-4000-8000-000000000002}\n"
           "[Statement]\nCommand = Set Variable\nParam = I\nParam = 0\n"
           // While not (I > iterations - 1)
           "[Statement]\nCommand = While\nParam = I\nParam = 2\nParam = " +
           std::to_string(iterations - 1) +
           "\nParam = TRUE\n"
           "[Statement]\nCommand = Mathematics\nParam = $I$\nParam = 1\nParam = 0\nParam = I\n"
           "[Statement]\nCommand = Wend\n";
}

void RunOnce() {
    using namespace tarvex;
    const TLoadedScript& s = LoadedScript();
    ExecuteScript(s.Commands, s.Identifiers, s.DisabledFlags, SupportFolderPath + "bench.msi", nullptr,
                  StatementParamLists(), s.MediaFolders);
}

void WhileLoop(benchmark::State& state) {
    using namespace tarvex;
    BenchMachine machine;
    TempFolder = TempPath();
    SupportFolderPath = TempFolder;
    SilentMode = true;
    const int64_t iterations = state.range(0);
    LoadedScript() = tvxbuild::ParseListing(Script(iterations), "bench.tvs");
    StatementParamLists() = {&LoadedScript().ParamBlocks};
    for (auto _ : state) {
        RunOnce();
        if (GetVar("I") != std::to_string(iterations)) state.SkipWithError("the loop did not run to its end");
    }
    const double statements = static_cast<double>(3 * iterations + 2);
    state.counters["statements/s"] =
        benchmark::Counter(statements * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    StatementParamLists().clear();
    LoadedScript().Clear();
}
BENCHMARK(WhileLoop)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

// The check before every statement: a clock read and a comparison unless 315 ms passed.
void PumpCheck(benchmark::State& state) {
    for (auto _ : state) tarvex::PumpMessagesIfDue();
}
BENCHMARK(PumpCheck);

}  // namespace

BENCHMARK_MAIN();
