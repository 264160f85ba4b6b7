// The drawing-to-plan flow on a real one-page A3 text drawing.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>

#include "importer/install.hpp"
#include "workflow.hpp"

static void BM_PlanDrawingA3(benchmark::State& state) {
    const std::string path = std::string(KV_SHARED_DIR) + "/drawings/pdf/P0010_REV_E.pdf";
    if (!std::filesystem::exists(path)) {
        state.SkipWithError("P0010_REV_E.pdf not found");
        return;
    }
    kv::importer::install_real_import();
    std::size_t balloons = 0;
    for (auto _ : state) {
        auto [first, plan] = kv::workflow::plan_drawing(path);
        balloons = plan.balloons.size();
        benchmark::DoNotOptimize(plan);
    }
    struct rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    state.counters["balloons"] = static_cast<double>(balloons);
    state.counters["peak_rss_MB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_PlanDrawingA3)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_MAIN();
