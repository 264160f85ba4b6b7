// The cost of reading pages far denser than a drawing, against their size: many segments
// meeting at a few points, many curves between two points, thousands of number texts with
// their deviations, and thousands of short digit and letter texts (feature labels with their
// indexes among lone digits). Each fixture is written once per size; a run times the extraction of its
// page (`extract`) and the whole drawing-to-plan flow on it, and the fitted growth (BigO, RMS)
// follows each family. `bench_extract --write DIR` writes the fixtures of every size into DIR
// instead, for timing another build of the tools on them.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "../support/pdf_fixtures.hpp"
#include "extract/dimensions.hpp"
#include "platform/os/process.hpp"
#include "workflow/workflow.hpp"

namespace fs = std::filesystem;

namespace {

// A line of title words, so that each page is read as a text page.
const std::string TITLE = "BT /F1 8 Tf 900 30 Td (PART 4711 DRAWN AB CHECKED CD SCALE 1:1) Tj ET\n";

enum class Shape { hubs, curves, numbers, labels };

std::string name_of(Shape s, long n) {
    const char* base = s == Shape::hubs      ? "hub_segments"
                       : s == Shape::curves  ? "hub_curves"
                       : s == Shape::numbers ? "number_runs"
                                             : "label_runs";
    return std::string(base) + "_" + std::to_string(n) + ".pdf";
}

void write_fixture(const fs::path& path, Shape shape, long n) {
    kvtest::PageSpec page;
    const int k = static_cast<int>(n);
    page.media = {0, 0, 1190,
                  shape == Shape::numbers  ? kvtest::number_runs_height(k)
                  : shape == Shape::labels ? kvtest::label_runs_height(k)
                                           : 842};
    page.content = TITLE + (shape == Shape::hubs      ? kvtest::hub_segments(k)
                            : shape == Shape::curves  ? kvtest::hub_curves(k)
                            : shape == Shape::numbers ? kvtest::number_runs(k, "/F1")
                                                      : kvtest::label_runs(k, "/F1"));
    kvtest::write_pdf(path.string(), {page});
}

const fs::path& fixture(Shape shape, long n) {
    static kv::platform::TempDir dir("kv_bench_extract");
    static std::map<std::string, fs::path> made;
    const std::string name = name_of(shape, n);
    auto it = made.find(name);
    if (it == made.end()) {
        const fs::path p = dir.path() / name;
        write_fixture(p, shape, n);
        it = made.emplace(name, p).first;
    }
    return it->second;
}

void run_extract(benchmark::State& state, Shape shape) {
    const fs::path& path = fixture(shape, state.range(0));
    std::size_t found = 0;
    for (auto _ : state) {
        const kv::dimensions::ExtractResult r = kv::dimensions::extract(path.string());
        found = r.dimensions.size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["dimensions"] = static_cast<double>(found);
    state.SetComplexityN(state.range(0));
}

void run_flow(benchmark::State& state, Shape shape) {
    const fs::path& path = fixture(shape, state.range(0));
    for (auto _ : state) {
        auto [pages, plan] = kv::workflow::plan_drawing_pages(path.string());
        benchmark::DoNotOptimize(plan);
    }
    state.SetComplexityN(state.range(0));
}

void BM_ExtractHubSegments(benchmark::State& s) { run_extract(s, Shape::hubs); }
void BM_ExtractHubCurves(benchmark::State& s) { run_extract(s, Shape::curves); }
void BM_ExtractNumberRuns(benchmark::State& s) { run_extract(s, Shape::numbers); }
void BM_ExtractLabelRuns(benchmark::State& s) { run_extract(s, Shape::labels); }
void BM_FlowHubSegments(benchmark::State& s) { run_flow(s, Shape::hubs); }
void BM_FlowHubCurves(benchmark::State& s) { run_flow(s, Shape::curves); }
void BM_FlowNumberRuns(benchmark::State& s) { run_flow(s, Shape::numbers); }
void BM_FlowLabelRuns(benchmark::State& s) { run_flow(s, Shape::labels); }

#define KV_SIZES(b, lo, hi) \
    BENCHMARK(b)->RangeMultiplier(2)->Range(lo, hi)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN)

// Each family up to the page limits (extract.json), beyond which a page is read only in part.
KV_SIZES(BM_ExtractHubSegments, 10000, 160000);
KV_SIZES(BM_ExtractHubCurves, 1000, 16000);
KV_SIZES(BM_ExtractNumberRuns, 1000, 16000);
KV_SIZES(BM_ExtractLabelRuns, 1000, 16000);
KV_SIZES(BM_FlowHubSegments, 10000, 160000);
KV_SIZES(BM_FlowHubCurves, 1000, 16000);
KV_SIZES(BM_FlowNumberRuns, 1000, 16000);
KV_SIZES(BM_FlowLabelRuns, 1000, 16000);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write") == 0) {
        fs::create_directories(argv[2]);
        const std::pair<Shape, long> families[] = {{Shape::hubs, 10000}, {Shape::curves, 1000}, {Shape::numbers, 1000},
                                                   {Shape::labels, 1000}};
        for (const auto& [shape, lo] : families)
            for (long n = lo; n <= 16 * lo; n *= 2) write_fixture(fs::path(argv[2]) / name_of(shape, n), shape, n);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
