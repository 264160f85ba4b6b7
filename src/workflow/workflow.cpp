/*
 * Takes a drawing through extraction, plan building and balloon placement. plan_drawing_pages()
 * does the work, building one plan from all results before it goes page by page; plan_drawing()
 * calls it and drops all but the first result.
 */
#include "workflow/workflow.hpp"

#include "domain/placement.hpp"
#include "extract/regions.hpp"
#include "util/errors.hpp"

namespace kv::workflow {

std::pair<std::vector<kv::dimensions::ExtractResult>, kv::plan::Plan> plan_drawing_pages(const std::string& path) {
    std::vector<kv::dimensions::ExtractResult> results = kv::dimensions::extract_all(path);
    if (results.empty()) throw ValueError("图纸里没有页面");
    kv::plan::Plan plan = kv::plan::build_plan(results);
    for (std::size_t i = 0; i < results.size(); ++i) {
        const auto& r = results[i];
        if (r.dimensions.empty() || !r.page) continue;
        // i is the position in results, so skipped pages do not shift later ones.
        kv::placement::place_balloons(plan, *r.page, r.tables, kv::regions::drawing_area(*r.page), std::nullopt,
                                      static_cast<int>(i));
    }
    return {std::move(results), std::move(plan)};
}

std::pair<kv::dimensions::ExtractResult, kv::plan::Plan> plan_drawing(const std::string& path) {
    auto [results, plan] = plan_drawing_pages(path);
    // A first result exists, since an empty list has already thrown.
    return {std::move(results.front()), std::move(plan)};
}

}  // namespace kv::workflow
