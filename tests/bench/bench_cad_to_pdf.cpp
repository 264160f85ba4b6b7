// DXF to PDF conversion of shared real drawings: time per conversion and peak memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>

#include "cadio/cadio.hpp"

// Each registered benchmark passes one file name to this function, which finds the drawing in the
// shared folder, converts it ten times to the same temporary PDF and then attaches the counters. A
// missing drawing ends the run with an error before any conversion.
static void convert(benchmark::State& state, const char* name) {
    const std::filesystem::path src = std::filesystem::path(KV_SHARED_DIR) / "drawings" / "dxf" / name;
    if (!std::filesystem::exists(src)) {
        state.SkipWithError("drawing not found");
        return;
    }
    // The process id in the name keeps two runs at the same time from overwriting each other's
    // output.
    const std::filesystem::path dst =
        std::filesystem::temp_directory_path() / ("kv_bench_cad_" + std::to_string(::getpid()) + ".pdf");
    std::size_t notes = 0;
    for (auto _ : state) {
        auto n = kv::cadio::cad_to_pdf(src, dst);
        notes = n.size();
        benchmark::DoNotOptimize(n);
    }
    std::filesystem::remove(dst);
    struct rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    state.counters["notes"] = static_cast<double>(notes);
    // Linux gives ru_maxrss in KiB, so 204800 becomes 200. The mark covers the whole process and
    // never falls between benchmarks.
    state.counters["peak_rss_MB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}

static void BM_CadSample(benchmark::State& state) { convert(state, "sample.dxf"); }
static void BM_CadA2Template(benchmark::State& state) { convert(state, "A2_Template.dxf"); }
static void BM_CadMTextInlineCodes(benchmark::State& state) { convert(state, "mtext_complex_inline_codes.dxf"); }
BENCHMARK(BM_CadSample)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_CadA2Template)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_CadMTextInlineCodes)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_MAIN();
