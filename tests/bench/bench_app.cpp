// The bridge's page picture of the A3 sample drawing, and its state answer.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "../app/fakes.hpp"

using namespace kv::app;
using namespace kv::app::testing;

static void BM_PageImageA3(benchmark::State& state) {
    Rig r(false, "bench");
    r.call("open", {r.drawing().string()});
    r.last->size = {1190.55, 841.89};
    std::size_t bytes = 0;
    for (auto _ : state) {
        Json a = r.call("page_image", {0});
        bytes = a["src"].get_ref<const std::string&>().size();
        benchmark::DoNotOptimize(a);
    }
    struct rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    state.counters["data_url_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["peak_rss_MB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_PageImageA3)->Unit(benchmark::kMillisecond)->Iterations(5);

static void BM_State(benchmark::State& state) {
    Rig r(false, "bench_state");
    r.call("open", {r.drawing().string()});
    for (auto _ : state) benchmark::DoNotOptimize(r.call("state"));
}
BENCHMARK(BM_State)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
