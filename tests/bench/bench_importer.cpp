// Drawing import of a turned 300 dpi A3 scan (P0010_REV_E.pdf, content turned a quarter turn
// anticlockwise), and the page model of the upright 300 dpi page. Peak RSS as a counter.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>

#include <opencv2/imgproc.hpp>

#include "core/config.hpp"
#include "importer/importer.hpp"
#include "recognition/recognition.hpp"
#include "recognition/recognition_internal.hpp"
#include "recognition/scan.hpp"

namespace fs = std::filesystem;

namespace {

// Both benchmarks start from the same shared A3 page and set up the configuration and the
// recognition engine before the clock runs. One turns the rendered page, wraps it in an image PDF
// and imports that; the other reads the upright picture straight into a page model.
const std::string A3 = std::string(KV_SHARED_DIR) + "/drawings/pdf/P0010_REV_E.pdf";

fs::path work() {
    static const fs::path d = fs::temp_directory_path() / ("kv_bench_importer_" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
}

kv::pdfio::Image from_mat(const cv::Mat& m) {
    kv::pdfio::Image out;
    out.width = m.cols, out.height = m.rows, out.channels = m.channels();
    // This copies rows times columns times pixel size as one block, so the matrix must be
    // continuous, without padding between rows. A 100 x 50 picture of three one-byte channels
    // gives 15000 bytes.
    out.pixels.assign(m.data, m.data + m.total() * m.elemSize());
    return out;
}

void peak(benchmark::State& state) {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    state.counters["peak_rss_mb"] = ru.ru_maxrss / 1024.0;
}

void BM_ImportTurnedA3Scan(benchmark::State& state) {
    kv::config::set_dir_for_tests(fs::path(KV_SOURCE_DIR) / "config");
    kv::ocr::detail::engine();
    auto [w, h] = kv::pdfio::page_size(A3, 0);
    // The rendered image is a temporary that ends with this statement; the clone gives the page
    // its own pixels.
    cv::Mat page = kv::ocr::as_mat(kv::pdfio::render_image(A3, 300)).clone(), turned;
    cv::rotate(page, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
    fs::path scan = work() / "turned.pdf";
    // Width and height change places because the picture was turned by a quarter.
    kv::pdfio::write_images_pdf({{from_mat(turned), {h, w}, 90}}, scan);
    std::size_t notes = 0;
    for (auto _ : state) notes = kv::importer::working_pdf(scan, work() / "project", true).notes.size();
    state.counters["notes"] = static_cast<double>(notes);
    peak(state);
}
BENCHMARK(BM_ImportTurnedA3Scan)->Unit(benchmark::kSecond)->Iterations(2);

void BM_ReadUprightA3Page(benchmark::State& state) {
    kv::config::set_dir_for_tests(fs::path(KV_SOURCE_DIR) / "config");
    kv::ocr::detail::engine();
    auto [w, h] = kv::pdfio::page_size(A3, 0);
    // The resolution follows from the page size through analysis_dpi; width_px below shows the
    // resulting picture width.
    kv::pdfio::Image pic = kv::pdfio::render_image(A3, kv::scan::analysis_dpi({w, h}));
    std::size_t chars = 0;
    for (auto _ : state) chars = kv::scan::read_page(pic, {w, h}).chars.size();
    state.counters["chars"] = static_cast<double>(chars);
    state.counters["width_px"] = pic.width;
    peak(state);
}
BENCHMARK(BM_ReadUprightA3Page)->Unit(benchmark::kSecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
