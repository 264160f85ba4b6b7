// Timings of the editing session: opening the sample drawing with a new and with a saved
// plan, and the state of a plan of 2,000 characteristics; a 300 dpi scan of the sample drawing
// opened to its state again once it has been read, and opened 20 times over in one process,
// recognised afresh each time, with the resident size before, after the first and after the
// last opening and the highest after any. Peak memory is printed at the end.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "importer/install.hpp"
#include "pdfio/pdfio.hpp"
#include "platform/os/heap.hpp"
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

// A 300 dpi scan of the sample drawing: one picture page.
const fs::path& scan() {
    static const fs::path p = [] {
        const fs::path out = drawing().parent_path() / "扫描件.pdf";
        const std::string src = drawing().string();
        auto [w, h] = kv::pdfio::page_size(src, 0);
        kv::pdfio::write_images_pdf({{kv::pdfio::render_image(src, 300), {w, h}, 90}}, out);
        return out;
    }();
    return p;
}

// The resident size of the process in MiB.
double rss_mb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0.0;
}

// The scan is read once; every iteration opens it again to the state the pages are shown.
void BM_ReopenSavedScan(benchmark::State& state) {
    { kv::session::Session first(scan(), true); }
    for (auto _ : state) {
        kv::session::Session s(scan());
        benchmark::DoNotOptimize(s.state());
    }
}
BENCHMARK(BM_ReopenSavedScan)->Unit(benchmark::kMillisecond);

// Twenty openings of the scan, each recognising it afresh (working PDF and page).
void BM_TwentyRecognisedOpenings(benchmark::State& state) {
    double before = 0, first = 0, last = 0, highest = 0;
    for (auto _ : state) {
        before = rss_mb();
        for (int i = 0; i < 20; ++i) {
            { kv::session::Session s(scan(), true); }
            (i == 0 ? first : last) = rss_mb();
            highest = std::max(highest, rss_mb());
        }
    }
    state.counters["rss_before_MB"] = before;
    state.counters["rss_first_MB"] = first;
    state.counters["rss_last_MB"] = last;
    state.counters["rss_highest_MB"] = highest;
    state.counters["growth_MB"] = last - before;
    state.counters["growth_after_first_MB"] = last - first;
}
BENCHMARK(BM_TwentyRecognisedOpenings)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    kv::platform::share_one_heap();  // as the program does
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
