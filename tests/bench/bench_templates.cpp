// Benchmarks of opening a customer template for mapping (workbook, grid, guess, round-trip and
// sample warnings): the incoming-inspection form, and a 120 × 30 form with 3,000 more rows and
// 400 merged ranges. Peak memory is reported as the counter peak_mib.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "export/template_open.hpp"

namespace {

std::filesystem::path fixtures(bool big) {
    static const std::filesystem::path dir = [] {
        std::filesystem::path d = std::filesystem::temp_directory_path() / ("kv-bench-tpl-" + std::to_string(::getpid()));
        std::string gen = "/usr/bin/python3 '" KV_SOURCE_DIR "/tools/make_xlsx_fixtures.py' '" + d.string() + "'";
        if (std::system(gen.c_str()) != 0 || std::system((gen + " --bench").c_str()) != 0) std::abort();
        return d;
    }();
    return dir / (big ? "bench_template.xlsx" : "form1.xlsx");
}

double peak_mib() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

void BM_OpenTemplate(benchmark::State& state) {
    auto path = fixtures(state.range(0) != 0);
    for (auto _ : state) benchmark::DoNotOptimize(kv::tpl::open_template(path));
    state.counters["peak_mib"] = peak_mib();
}
BENCHMARK(BM_OpenTemplate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
