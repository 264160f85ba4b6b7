// The drawing-to-plan flow against its floor: reading the same pages with PDFium the least way
// (every character with its loose box, every page object and path segment). Three drawings:
// the one-page A3 drawing, a ten-page drawing joined at set-up from ten one-page shared drawings
// with qpdf, and the project's sample drawing. After the runs, one ratio row per drawing
// (flow time / floor time, both from this run, in real and in CPU time) and the peak memory
// are printed. CPU time is the process's, every thread's included: the flow reads the pages of
// a many-page drawing ahead on threads of its own.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "importer/install.hpp"
#include "platform/os/process.hpp"
#include "platform/pdf/pdfium_doc.hpp"
#include "workflow/workflow.hpp"

namespace fs = std::filesystem;

namespace {

const std::string SHARED_PDF = std::string(KV_SHARED_DIR) + "/drawings/pdf";

std::string a3_drawing() { return SHARED_PDF + "/P0010_REV_E.pdf"; }
std::string sample_drawing() { return std::string(KV_SOURCE_DIR) + "/data/drawings/传动轴.pdf"; }

// Ten one-page shared drawings (name order) joined into one PDF once per process; empty when
// there are not ten of them or qpdf fails.
const std::string& ten_page_drawing() {
    static const std::string path = []() -> std::string {
        static kv::platform::TempDir dir("kv_bench_plan");
        std::vector<std::string> pages;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(SHARED_PDF, ec)) {
            if (!e.is_regular_file()) continue;
            kv::pdfium::Lock lock;
            try {
                kv::pdfium::Document doc(kv::pdfio::PdfSource{e.path().string()});
                if (doc.page_count() == 1) pages.push_back(e.path().string());
            } catch (const std::exception&) {
            }
        }
        std::sort(pages.begin(), pages.end());
        if (pages.size() < 10) return {};
        pages.resize(10);
        const std::string out = (dir.path() / "ten_pages.pdf").string();
        kv::platform::ProcessSpec spec;
        spec.argv = {"qpdf", "--empty", "--pages"};
        spec.argv.insert(spec.argv.end(), pages.begin(), pages.end());
        spec.argv.insert(spec.argv.end(), {"--", out});
        const auto r = kv::platform::run_process(spec);
        // qpdf exits with 3 for warnings only; the joined file is still whole.
        if (!r.started || (r.exit_code != 0 && r.exit_code != 3) || !fs::exists(out)) return {};
        return out;
    }();
    return path;
}

// The least reading of a page: what any reader of it does.
void floor_object(FPDF_PAGEOBJECT obj, double& sum, int depth) {
    const int type = FPDFPageObj_GetType(obj);
    if (type == FPDF_PAGEOBJ_PATH) {
        const int n = FPDFPath_CountSegments(obj);
        for (int i = 0; i < n; ++i) {
            FPDF_PATHSEGMENT seg = FPDFPath_GetPathSegment(obj, i);
            float x = 0, y = 0;
            if (FPDFPathSegment_GetPoint(seg, &x, &y)) sum += x + y;
            sum += FPDFPathSegment_GetType(seg);
        }
    } else if (type == FPDF_PAGEOBJ_FORM && depth < 32) {
        const int n = FPDFFormObj_CountObjects(obj);
        for (int i = 0; i < n; ++i)
            floor_object(FPDFFormObj_GetObject(obj, static_cast<unsigned long>(i)), sum, depth + 1);
    }
}

double read_floor(const std::string& path) {
    kv::pdfium::Lock lock;
    kv::pdfium::Document doc(kv::pdfio::PdfSource{path});
    double sum = 0;
    for (int p = 0; p < doc.page_count(); ++p) {
        kv::pdfium::Page page(doc, p);
        kv::pdfium::TextPage text(page);
        const int chars = text.count_chars();
        for (int i = 0; i < chars; ++i) {
            FS_RECTF box{};
            sum += FPDFText_GetUnicode(text.get(), i);
            if (FPDFText_GetLooseCharBox(text.get(), i, &box)) sum += box.left + box.top;
        }
        const int objects = FPDFPage_CountObjects(page.get());
        for (int i = 0; i < objects; ++i) floor_object(FPDFPage_GetObject(page.get(), i), sum, 0);
    }
    return sum;
}

void peak_memory(benchmark::State& state) {
    struct rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    state.counters["peak_rss_MB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}

void run_floor(benchmark::State& state, const std::string& path) {
    if (path.empty() || !fs::exists(path)) {
        state.SkipWithError("drawing not found");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(read_floor(path));
    peak_memory(state);
}

void run_flow(benchmark::State& state, const std::string& path) {
    if (path.empty() || !fs::exists(path)) {
        state.SkipWithError("drawing not found");
        return;
    }
    kv::importer::install_real_import();
    std::size_t balloons = 0;
    for (auto _ : state) {
        auto [pages, plan] = kv::workflow::plan_drawing_pages(path);
        balloons = plan.balloons.size();
        benchmark::DoNotOptimize(plan);
    }
    state.counters["balloons"] = static_cast<double>(balloons);
    peak_memory(state);
}

// Smallest drawing first, so that each peak memory row is that drawing's own peak.
void BM_FloorA3(benchmark::State& s) { run_floor(s, a3_drawing()); }
void BM_PlanDrawingA3(benchmark::State& s) { run_flow(s, a3_drawing()); }
void BM_FloorSample(benchmark::State& s) { run_floor(s, sample_drawing()); }
void BM_PlanDrawingSample(benchmark::State& s) { run_flow(s, sample_drawing()); }
void BM_FloorTenPages(benchmark::State& s) { run_floor(s, ten_page_drawing()); }
void BM_PlanDrawingTenPages(benchmark::State& s) { run_flow(s, ten_page_drawing()); }

BENCHMARK(BM_FloorA3)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_PlanDrawingA3)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_FloorSample)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_PlanDrawingSample)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_FloorTenPages)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_PlanDrawingTenPages)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// Console output as usual, and the mean real and CPU time of every run kept for the ratio rows.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
            times[r.run_name.function_name] = r.GetAdjustedRealTime();
            cpu[r.run_name.function_name] = r.GetAdjustedCPUTime();
            const auto m = r.counters.find("peak_rss_MB");
            if (m != r.counters.end()) peaks[r.run_name.function_name] = m->second.value;
        }
    }
    std::map<std::string, double> times, cpu, peaks;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\n%-10s %10s %10s %7s %10s %10s %9s %12s\n", "drawing", "flow ms", "floor ms", "ratio", "flow CPU",
                "floor CPU", "CPU ratio", "peak RSS MB");
    for (const char* name : {"A3", "Sample", "TenPages"}) {
        const auto flow = reporter.times.find(std::string("BM_PlanDrawing") + name);
        const auto floor = reporter.times.find(std::string("BM_Floor") + name);
        if (flow == reporter.times.end() || floor == reporter.times.end() || floor->second <= 0) continue;
        const double flow_cpu = reporter.cpu[flow->first], floor_cpu = reporter.cpu[floor->first];
        std::printf("%-10s %10.2f %10.2f %7.2f %10.2f %10.2f %9.2f %12.1f\n", name, flow->second, floor->second,
                    flow->second / floor->second, flow_cpu, floor_cpu, floor_cpu > 0 ? flow_cpu / floor_cpu : 0.0,
                    reporter.peaks[flow->first]);
    }
    return 0;
}
