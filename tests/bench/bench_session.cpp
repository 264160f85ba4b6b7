// Timings of the editing session: opening the sample drawing with a new and with a saved
// plan, and the state of a plan of 2,000 characteristics. Peak memory is printed at the end.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "importer/install.hpp"
#include "project/project.hpp"
#include "session/session.hpp"
#include "tests/project/fixtures.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path& drawing() {
    static const fs::path p = [] {
        fs::path d = fs::temp_directory_path() / ("kv_bench_session_" + std::to_string(::getpid()));
        fs::create_directories(d);
        ::setenv("LOCALAPPDATA", (d / "data").c_str(), 1);
        kv::importer::install_real_import();
        fs::copy_file(fs::path(KV_SOURCE_ROOT) / "data/drawings/传动轴.pdf", d / "传动轴.pdf",
                      fs::copy_options::overwrite_existing);
        return d / "传动轴.pdf";
    }();
    return p;
}

void BM_OpenNewPlan(benchmark::State& state) {
    for (auto _ : state) kv::session::Session s(drawing(), true);
}
BENCHMARK(BM_OpenNewPlan)->Unit(benchmark::kMillisecond);

void BM_OpenSavedPlan(benchmark::State& state) {
    { kv::session::Session first(drawing()); }
    for (auto _ : state) kv::session::Session s(drawing());
}
BENCHMARK(BM_OpenSavedPlan)->Unit(benchmark::kMillisecond);

// A drawing whose project folder holds a saved plan of 2,000 characteristics.
const fs::path& big_drawing() {
    static const fs::path p = [] {
        const fs::path other = drawing().parent_path() / "大图纸.pdf";
        std::string bytes;
        {
            std::ifstream in(drawing(), std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
        std::ofstream(other, std::ios::binary) << bytes << "\n% 2000\n";
        kv::project::save(kv::project::testing::big_plan(2000),
                          kv::project::folder_for(kv::project::file_digest(other)), other);
        return other;
    }();
    return p;
}

void BM_State2000(benchmark::State& state) {
    kv::session::Session s(big_drawing());
    for (auto _ : state) benchmark::DoNotOptimize(s.state());
}
BENCHMARK(BM_State2000)->Unit(benchmark::kMillisecond);

// One cell edit with its save.
void BM_Update2000(benchmark::State& state) {
    kv::session::Session s(big_drawing());
    long long k = 0;
    for (auto _ : state) s.update(1000, "usl", 20.05 + 0.001 * static_cast<double>(++k % 40));
}
BENCHMARK(BM_Update2000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("peak memory %ld KiB\n", ru.ru_maxrss);
    std::error_code ec;
    fs::remove_all(drawing().parent_path(), ec);
    return 0;
}
