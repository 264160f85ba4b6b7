// Text recognition of a page against its floor. The engine reads the page through the line
// reader (both detection passes, every reading direction, cut-off lines, cross-check, repairs);
// the floor runs the same ONNX Runtime sessions and models once over the same page: one
// detection pass at the size the engine uses and one recognition per detected box (cut along
// its long side), nothing else. Two pages: a 200 dpi A4 page (2339 x 1653) and a 300 dpi A3
// page (4961 x 3508). The engine is loaded before the first run. Every iteration reads the page
// once each way, floor first, so that both see the same load on a busy machine. After the runs,
// one row per page: engine time, floor time and their ratio (real and process CPU time), the
// peak resident size while the engine read the page, and how far the resident size stayed
// above its size before the page was read once it was read.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "core/config.hpp"
#include "pdfio/pdfio.hpp"
#include "platform/os/heap.hpp"
#include "recognition/recognition_internal.hpp"

namespace {

using namespace kv::ocr;

// A field of /proc/self/status in MiB ("VmRSS:", "VmHWM:"), 0 when it cannot be read.
double status_mb(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stod(line.substr(field.size())) / 1024.0;
    return 0.0;
}

// Starts a new peak: the kernel sets the peak resident size back to the current size. False
// where that is refused; the peak is then the process's since it started.
bool reset_peak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

struct Page {
    std::string name;
    cv::Mat rgb;
};

const Page& page(const std::string& name) {
    static std::map<std::string, Page> pages;
    auto it = pages.find(name);
    if (it != pages.end()) return it->second;
    const bool a3 = name == "A3";
    const std::string pdf = a3 ? std::string(KV_SHARED_DIR) + "/drawings/pdf/P0010_REV_E.pdf"
                               : std::string(KV_SHARED_DIR) + "/drawings/pdf/P0004_REV_G.pdf";
    kv::pdfio::Image img = kv::pdfio::render_image(pdf, a3 ? 300 : 200);
    return pages[name] = Page{name, as_mat(img).clone()};
}

double engine_load_s = 0.0;

void load_engine() {
    static const bool loaded = [] {
        kv::config::set_dir_for_tests(std::filesystem::path(KV_SOURCE_DIR) / "config");
        auto t0 = std::chrono::steady_clock::now();
        detail::engine();
        engine_load_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        return true;
    }();
    (void)loaded;
}

// One detection pass and one recognition per box: what any reader of the page with these
// models does.
std::size_t read_floor(const cv::Mat& img) {
    auto& engine = detail::engine();
    auto boxes = engine.detect(img);
    std::vector<cv::Mat> strips;
    for (const Quad& q : boxes ? *boxes : std::vector<Quad>{}) {
        detail::Axes ax = detail::quad_axes(q);
        strips.push_back(detail::crop(img, ax.center, ax.dir, ax.length, ax.height));
    }
    if (!strips.empty()) benchmark::DoNotOptimize(engine.recognizer().recognize(strips));
    return strips.size();
}

double process_cpu_s() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

// Wall and process CPU seconds spent in a part of an iteration.
struct Spent {
    double wall = 0.0, cpu = 0.0;
    template <class F>
    void add(F&& f) {
        const auto w0 = std::chrono::steady_clock::now();
        const double c0 = process_cpu_s();
        f();
        cpu += process_cpu_s() - c0;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    }
};

void run_page(benchmark::State& state, const std::string& name) {
    load_engine();
    const Page& p = page(name);
    kv::platform::give_back_free_memory();
    const double before = status_mb("VmRSS:");
    bool own_peak = true;
    double peak = 0.0, after = before;
    std::size_t boxes = 0, lines = 0;
    Spent floor, engine;
    for (auto _ : state) {
        floor.add([&] { boxes = read_floor(p.rgb); });
        kv::platform::give_back_free_memory();
        own_peak = reset_peak() && own_peak;
        engine.add([&] {
            auto out = read_lines(p.rgb);
            lines = out.size();
            benchmark::DoNotOptimize(out);
        });
        peak = std::max(peak, status_mb("VmHWM:"));
        after = status_mb("VmRSS:");
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["floor_s"] = floor.wall / n;
    state.counters["engine_s"] = engine.wall / n;
    state.counters["floor_cpu_s"] = floor.cpu / n;
    state.counters["engine_cpu_s"] = engine.cpu / n;
    state.counters["boxes"] = static_cast<double>(boxes);
    state.counters["lines"] = static_cast<double>(lines);
    state.counters["width"] = p.rgb.cols;
    state.counters["height"] = p.rgb.rows;
    state.counters["load_s"] = engine_load_s;
    state.counters["threads"] = std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
    state.counters["peak_rss_MB"] = peak;
    state.counters["rss_before_MB"] = before;
    state.counters["rss_after_MB"] = after;
    if (!own_peak) state.counters["peak_is_process"] = 1;  // the kernel refused to start a new peak
}

void BM_A4(benchmark::State& s) { run_page(s, "A4"); }
void BM_A3(benchmark::State& s) { run_page(s, "A3"); }

BENCHMARK(BM_A4)->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK(BM_A3)->Unit(benchmark::kSecond)->Iterations(2);

// Console output as usual, and the counters of every run kept for the ratio rows.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
            for (const auto& [key, c] : r.counters) counters[r.run_name.function_name][key] = c.value;
        }
    }
    std::map<std::string, std::map<std::string, double>> counters;
};

}  // namespace

int main(int argc, char** argv) {
    kv::platform::share_one_heap();  // as the program does
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\n%-5s %9s %9s %6s %10s %10s %9s %12s %13s\n", "page", "engine s", "floor s", "ratio", "engine CPU",
                "floor CPU", "CPU ratio", "peak RSS MB", "RSS after +MB");
    for (const char* name : {"A4", "A3"}) {
        const auto it = reporter.counters.find(std::string("BM_") + name);
        if (it == reporter.counters.end()) continue;
        auto c = it->second;
        if (c["floor_s"] <= 0 || c["floor_cpu_s"] <= 0) continue;
        std::printf("%-5s %9.2f %9.2f %6.2f %10.2f %10.2f %9.2f %12.1f %13.1f\n", name, c["engine_s"], c["floor_s"],
                    c["engine_s"] / c["floor_s"], c["engine_cpu_s"], c["floor_cpu_s"],
                    c["engine_cpu_s"] / c["floor_cpu_s"], c["peak_rss_MB"], c["rss_after_MB"] - c["rss_before_MB"]);
    }
    return 0;
}
