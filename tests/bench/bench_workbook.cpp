// Benchmarks of the workbook layer: open + grid snapshot + save of a 5,000 × 30 sheet with
// 500 merged ranges; peak memory is reported as the counter peak_mib.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "export/template_cells.hpp"
#include "platform/xlsx/xlsx.hpp"

namespace {

std::filesystem::path bench_file() {
    // The generator runs once per process, on the first call, and the process id in the folder's
    // name keeps parallel runs apart.
    static const std::filesystem::path p = [] {
        std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kv-bench-xlsx-" + std::to_string(::getpid()));
        std::string cmd = "/usr/bin/python3 '" KV_SOURCE_DIR "/tools/make_xlsx_fixtures.py' '" + dir.string() + "' --bench";
        if (std::system(cmd.c_str()) != 0) std::abort();
        return dir / "bench.xlsx";
    }();
    return p;
}

// VmHWM is the kernel's high-water mark of the whole process in kB, so it covers everything done
// so far, not one pass: 204800 kB gives 200. Without that line the result is 0.
double peak_mib() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

void BM_OpenGridSave(benchmark::State& state) {
    auto path = bench_file();
    // The workbook is loaded anew in each pass, so the edit below does not carry over into the
    // next.
    for (auto _ : state) {
        auto wb = kv::xlsx::Workbook::load(path);
        auto& ws = wb.sheet_at(0);
        benchmark::DoNotOptimize(kv::tpl::grid(ws));
        ws.set(2, 2, std::string("改"));
        benchmark::DoNotOptimize(wb.save_bytes());
    }
    state.counters["peak_mib"] = peak_mib();
}
BENCHMARK(BM_OpenGridSave)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
