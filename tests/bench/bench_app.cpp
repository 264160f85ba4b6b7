// The bridge on the program's own session: the page picture of the A3 sample drawing, the
// state answer, and the slowest progress answer while the drawing opens.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/bridge.hpp"
#include "app/wiring.hpp"

namespace fs = std::filesystem;
using kv::app::Api;
using kv::app::Json;

namespace {

// Holds one program session in a temporary folder with its own copy of the drawing, settings and
// output. Member order matters little, as the destructor ends the session explicitly.
struct Bench {
    fs::path dir;
    std::unique_ptr<Api> api;
    fs::path drawing;
    Bench() {
        dir = fs::temp_directory_path() / ("bench_app_" + std::to_string(::getpid()));
        fs::create_directories(dir / "data");
        // Set before the options and the session are made, so that a lookup of this variable by
        // either finds the temporary folder.
        setenv("LOCALAPPDATA", (dir / "data").c_str(), 1);
        drawing = dir / "传动轴.pdf";
        fs::copy_file(fs::path(KV_SOURCE_DIR) / "data" / "drawings" / "传动轴.pdf", drawing,
                      fs::copy_options::overwrite_existing);
        kv::app::ApiOptions o = kv::app::program_options(false);
        o.settings = dir / "data" / "设置.json";
        o.out = dir / "out";
        api = std::make_unique<Api>(o);
    }
    ~Bench() {
        // The session must end before its folder is deleted. The error code keeps a failed
        // deletion from throwing out of the destructor.
        api.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// Built at first use and shared by the benchmarks, so the session keeps its state between them and
// each one opens the drawing itself.
Bench& bench() {
    static Bench b;
    return b;
}

}  // namespace

static void BM_OpenWithProgressPolls(benchmark::State& state) {
    Bench& b = bench();
    double slowest_us = 0;
    long polls = 0;
    for (auto _ : state) {
        std::atomic<bool> done{false};
        std::thread poller([&] {
            while (!done) {
                auto t0 = std::chrono::steady_clock::now();
                Json p = b.api->call("progress", Json::array());
                double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
                // A plain double is enough: the poller thread alone writes it while running, and
                // the main thread reads it after join.
                slowest_us = std::max(slowest_us, us);
                ++polls;
                benchmark::DoNotOptimize(p);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        Json a = b.api->call("open", Json::array({b.drawing.string(), true}));
        // Without this the poller would loop forever and join would never return.
        done = true;
        poller.join();
        if (a["ok"] != true) state.SkipWithError(a.dump().c_str());
    }
    state.counters["slowest_progress_us"] = slowest_us;
    state.counters["polls"] = static_cast<double>(polls);
}
BENCHMARK(BM_OpenWithProgressPolls)->Unit(benchmark::kMillisecond)->Iterations(3);

static void BM_PageImageA3(benchmark::State& state) {
    Bench& b = bench();
    // Opening happens before the loop, so its time isn't measured.
    b.api->call("open", Json::array({b.drawing.string()}));
    std::size_t bytes = 0;
    for (auto _ : state) {
        Json a = b.api->call("page_image", Json::array({0}));
        if (a["ok"] != true) state.SkipWithError(a.dump().c_str());
        else bytes = a["src"].get_ref<const std::string&>().size();
    }
    struct rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    state.counters["data_url_MB"] = static_cast<double>(bytes) / 1e6;
    // Linux reports ru_maxrss in kilobytes. It is the peak of the whole process, so benchmarks run
    // earlier count towards it.
    state.counters["peak_rss_MB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_PageImageA3)->Unit(benchmark::kMillisecond)->Iterations(5);

static void BM_State(benchmark::State& state) {
    Bench& b = bench();
    b.api->call("open", Json::array({b.drawing.string()}));
    for (auto _ : state) benchmark::DoNotOptimize(b.api->call("state", Json::array()));
}
BENCHMARK(BM_State)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
