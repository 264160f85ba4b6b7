// Development tool: plans a drawing and prints the plan as JSON.
//   plan_drawing DRAWING [--pdf OUT] [--layout] [--work DIR] [--region PAGE X0 Y0 X1 Y1]
// Pictures, scans and DXF drawings are imported first into the working PDF in DIR (else a new
// temporary folder, removed when the run ends); `--region` prints the characters read again
// inside a box of a page. OUT is written all or nothing.
// Exit status 1 with a message for people on standard error when the drawing cannot be read.
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

#include "core/safewrite.hpp"
#include "domain/layout_check.hpp"
#include "export/balloon_pdf.hpp"
#include "extract/regions.hpp"
#include "importer/importer.hpp"
#include "importer/install.hpp"
#include "platform/os/heap.hpp"
#include "recognition/scan.hpp"
#include "util/errors.hpp"
#include "workflow/workflow.hpp"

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

constexpr const char* USAGE =
    "用法：plan_drawing 图纸 [--pdf 输出.pdf] [--layout] [--work 文件夹] [--region 页 X0 Y0 X1 Y1]\n";

// The temporary working folder of one run, made when first asked for and removed with
// everything in it when the run ends, however it ends.
class TempWorkDir {
public:
    TempWorkDir() = default;
    TempWorkDir(const TempWorkDir&) = delete;
    TempWorkDir& operator=(const TempWorkDir&) = delete;
    ~TempWorkDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& make() {
        std::string templ = (std::filesystem::temp_directory_path() / "plan_drawing_XXXXXX").string();
        if (!::mkdtemp(templ.data())) kv::throw_os_error("建不了临时文件夹 " + templ, errno);
        path_ = templ;
        return path_;
    }

private:
    std::filesystem::path path_;
};

int main(int argc, char** argv) {
    kv::platform::share_one_heap();  // as the program does, so that its memory is what the program takes
    std::string drawing, pdf_out, work;
    bool layout = false;
    std::optional<std::pair<int, std::array<double, 4>>> region;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--pdf" && i + 1 < argc) pdf_out = argv[++i];
        else if (a == "--layout") layout = true;
        else if (a == "--work" && i + 1 < argc) work = argv[++i];
        else if (a == "--region" && i + 5 < argc) {
            try {
                region = {
                    std::stoi(argv[i + 1]),
                    {std::stod(argv[i + 2]), std::stod(argv[i + 3]), std::stod(argv[i + 4]), std::stod(argv[i + 5])}};
            } catch (const std::exception&) {
                std::fprintf(stderr, "%s", USAGE);
                return 2;
            }
            i += 5;
        } else if (drawing.empty() && !a.empty() && a[0] != '-') drawing = a;
        else {
            std::fprintf(stderr, "%s", USAGE);
            return 2;
        }
    }
    if (drawing.empty()) {
        std::fprintf(stderr, "%s", USAGE);
        return 2;
    }
    TempWorkDir temp;
    try {
        kv::importer::install_real_import();
        kv::importer::check_type(drawing);  // before a temporary folder is made for it
        auto imported = kv::importer::working_pdf(drawing, work.empty() ? temp.make() : std::filesystem::path(work));
        const std::string pdf = imported.pdf.string();
        nlohmann::ordered_json out;
        out["working_pdf"] = pdf;
        out["import_notes"] = imported.notes;
        if (region) {
            nlohmann::ordered_json chars = nlohmann::ordered_json::array();
            for (const auto& c : kv::scan::read_region(pdf, region->second, region->first))
                chars.push_back(
                    {{"text", c.text}, {"box", {c.x0, c.y0, c.x1, c.y1}}, {"score", c.score}, {"note", c.note}});
            out["region"] = chars;
            std::cout << out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
            return 0;
        }
        auto [results, plan] = kv::workflow::plan_drawing_pages(pdf);
        const auto& first = results.front();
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
        if (!pdf_out.empty())
            kv::safewrite::replacing(pdf_out, [&](const std::filesystem::path& tmp) {
                kv::balloon_pdf::export_balloon_pdf(kv::pdfio::PdfSource(pdf), plan, tmp);
            });
        std::cout << out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", kv::text_for_people(e));
        return 1;
    }
}
