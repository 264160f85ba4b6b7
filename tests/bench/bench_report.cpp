// Benchmarks of the report writers: 300 items into a customer template of 10 rows a page,
// and 300 items into each built-in form. Peak memory of the process is reported as max_rss_mb.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "../report/fixtures.hpp"
#include "export/forms/catalogue.hpp"
#include "export/forms/export.hpp"
#include "export/template_xlsx/fill.hpp"

namespace {

// Both benchmarks build their plan of 300 items once and then write it again and again to one
// bench.xlsx, reading peak memory after the loop. One fills a template through a mapping parsed
// from JSON, the other takes a built-in form by its position in the list of names.
double max_rss_mb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_FillTemplate300(benchmark::State& state) {
    const auto dir = kv::report_testing::templates();
    const kv::plan::Plan plan = kv::report_testing::plan_of(300);
    // Header entries name whole cells, detail entries only columns; their row comes from
    // detail_row.
    const auto m = kv::tpl::Mapping::from_dict(kv::config::Record::parse(
        R"({"name":"b","sheet":"检验记录","header":{"零件名称":"B2","页码":"H1"},"detail_row":6,
            "detail":{"no":"A","category":"B","raw":"C","usl":"D","lsl":"E","gauge":"F"}})"));
    for (auto _ : state) benchmark::DoNotOptimize(kv::templ::fill_template(plan, dir / "form.xlsx", m, dir / "bench.xlsx"));
    state.counters["max_rss_mb"] = max_rss_mb();
}
BENCHMARK(BM_FillTemplate300)->Unit(benchmark::kMillisecond);

void BM_ExportForm300(benchmark::State& state) {
    const auto dir = kv::report_testing::private_tmp("bench-forms");
    const kv::plan::Plan plan = kv::report_testing::plan_of(300);
    // An index past the end of the list throws here, so the arguments 0 to 2 need at least three
    // forms.
    const std::string name = kv::forms::names().at(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(kv::forms::export_form(plan, name, dir / "bench.xlsx"));
    state.SetLabel(name);
    state.counters["max_rss_mb"] = max_rss_mb();
}
BENCHMARK(BM_ExportForm300)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
