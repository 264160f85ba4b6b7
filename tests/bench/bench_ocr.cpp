// Text recognition of one 300 dpi A3 page (4961 x 3508) through the line reader, with the
// engine loaded beforehand. Counters: engine load seconds, boxes, lines, peak RSS.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <thread>

#include "core/config.hpp"
#include "extract/ocr_internal.hpp"
#include "pdfio/pdfio.hpp"

namespace {

void BM_ReadLinesA3Page(benchmark::State& state) {
    kv::config::set_dir_for_tests(std::filesystem::path(KV_SOURCE_DIR) / "config");
    auto t0 = std::chrono::steady_clock::now();
    kv::ocr::detail::engine();
    double load = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    kv::pdfio::Image page =
        kv::pdfio::render_image(std::string(KV_SHARED_DIR) + "/drawings/pdf/P0010_REV_E.pdf", 300);
    cv::Mat img = kv::ocr::as_mat(page);
    std::size_t boxes = kv::ocr::detail::detect(img).size();
    std::size_t lines = 0;
    for (auto _ : state) {
        auto out = kv::ocr::read_lines(img);
        lines = out.size();
        benchmark::DoNotOptimize(out);
    }
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    state.counters["load_s"] = load;
    state.counters["width"] = img.cols;
    state.counters["height"] = img.rows;
    state.counters["boxes"] = static_cast<double>(boxes);
    state.counters["lines"] = static_cast<double>(lines);
    state.counters["threads"] = std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
    state.counters["peak_rss_mb"] = ru.ru_maxrss / 1024.0;
}
BENCHMARK(BM_ReadLinesA3Page)->Unit(benchmark::kSecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
