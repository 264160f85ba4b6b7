// Development tool: plans a drawing and prints the plan as JSON.
//   plan_drawing DRAWING [--pdf OUT] [--layout]
// Exit status 1 with a message for people on standard error when the drawing cannot be read.
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include "domain/layout_check.hpp"
#include "export/balloon_pdf.hpp"
#include "extract/regions.hpp"
#include "workflow.hpp"

namespace {
nlohmann::ordered_json report_json(const kv::layout_check::LayoutReport& r, int page) {
    nlohmann::ordered_json j;
    j["page"] = page;
    j["leaders"] = r.leaders;
    j["text_hits"] = r.text_hits;
    j["line_hits"] = r.line_hits;
    j["balloon_hits"] = r.balloon_hits;
    j["out_of_area"] = r.out_of_area;
    return j;
}
}  // namespace

int main(int argc, char** argv) {
    std::string drawing, pdf_out;
    bool layout = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--pdf" && i + 1 < argc) pdf_out = argv[++i];
        else if (a == "--layout") layout = true;
        else if (drawing.empty() && !a.empty() && a[0] != '-') drawing = a;
        else {
            std::fprintf(stderr, "用法：plan_drawing 图纸 [--pdf 输出.pdf] [--layout]\n");
            return 2;
        }
    }
    if (drawing.empty()) {
        std::fprintf(stderr, "用法：plan_drawing 图纸 [--pdf 输出.pdf] [--layout]\n");
        return 2;
    }
    try {
        auto [results, plan] = kv::workflow::plan_drawing_pages(drawing);
        const auto& first = results.front();
        nlohmann::ordered_json out;
        out["kind"] = to_text(first.kind);
        out["warnings"] = first.warnings;
        out["plan"] = kv::plan::to_json(plan);
        if (layout) {
            nlohmann::ordered_json pages = nlohmann::ordered_json::array();
            for (std::size_t i = 0; i < results.size(); ++i) {
                if (!results[i].page) continue;
                const auto& page = *results[i].page;
                auto rep = kv::layout_check::check_layout(plan, page, results[i].tables,
                                                          kv::regions::drawing_area(page), static_cast<int>(i));
                pages.push_back(report_json(rep, static_cast<int>(i)));
            }
            out["layout"] = pages;
        }
        if (!pdf_out.empty()) kv::balloon_pdf::export_balloon_pdf(kv::pdfio::PdfSource(drawing), plan, pdf_out);
        std::cout << out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
