// Timings of the project store: saving and loading a plan of 2,000 characteristics, and the
// digest of a 100 MB drawing file. The file size of the plan is printed once.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "project/project.hpp"
#include "tests/project/fixtures.hpp"

namespace fs = std::filesystem;

namespace {

// Each benchmark gets its own emptied folder under one temporary directory named after the process
// id, which main removes after the last run. The library may call a benchmark function several
// times while it settles the iteration count, so emptying the folder lets every call start alike.
// Plans and files are prepared before the timed loops.
fs::path bench_dir(const char* name) {
    fs::path d = fs::temp_directory_path() / ("kv_bench_project_" + std::to_string(::getpid())) / name;
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

void BM_Save2000(benchmark::State& state) {
    const kv::plan::Plan p = kv::project::testing::big_plan(2000);
    const fs::path d = bench_dir("save");
    for (auto _ : state) kv::project::save(p, d, "/图纸/大图纸.pdf", std::string(40, 'a'));
    state.counters["file_bytes"] = static_cast<double>(fs::file_size(d / "检验方案.json"));
}
BENCHMARK(BM_Save2000)->Unit(benchmark::kMillisecond);

void BM_LoadOrRecover2000(benchmark::State& state) {
    const fs::path d = bench_dir("load");
    kv::project::save(kv::project::testing::big_plan(2000), d, "/图纸/大图纸.pdf", std::string(40, 'a'));
    for (auto _ : state) {
        auto r = kv::project::load_or_recover(d);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_LoadOrRecover2000)->Unit(benchmark::kMillisecond);

void BM_FileDigest100MB(benchmark::State& state) {
    const fs::path d = bench_dir("digest");
    {
        // The stream lives in a block of its own, so it is flushed and closed before the first
        // digest reads the file.
        std::ofstream out(d / "big.pdf", std::ios::binary);
        std::string chunk(1 << 20, '\0');
        // The bytes repeat with period 251: index 2 gives 262 % 251 = 11.
        for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 131 % 251);
        for (int i = 0; i < 100; ++i) out << chunk;
    }
    for (auto _ : state) benchmark::DoNotOptimize(kv::project::file_digest(d / "big.pdf"));
    // One pass reads 100 chunks of 1 MiB, 104857600 bytes, from which the library derives the
    // throughput.
    state.SetBytesProcessed(state.iterations() * (100LL << 20));
}
BENCHMARK(BM_FileDigest100MB)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    // With the error code, a failed removal does not throw.
    fs::remove_all(fs::temp_directory_path() / ("kv_bench_project_" + std::to_string(::getpid())), ec);
    return 0;
}
