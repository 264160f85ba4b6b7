// Checks on dimensions read from recognised text, and the page's resolution warning.
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/config.hpp"
#include "extract/dimensions.hpp"
#include "extract/dimensions_internal.hpp"
#include "util/numfmt.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace kv::dimensions {

// Lowers the confidence of a size read by recognition when its text looks misread, and words a
// warning when a page's lettering is too small in pixels. ocr_checks runs once per size from
// read_runs, on the main text and its attached deviations, and changes the Dimension in place. Its
// tests form one chain, so the first that holds gives the only reason appended. low_resolution
// instead judges all the sizes passed to it together.
void ocr_checks(Dimension& dim, const std::vector<Run>& runs) {
    // A 0 directly before a digit, with no digit, dot or comma ahead of it: "05" and "Ø012" match,
    // "0.5", "10.05" and "100" do not.
    static const Regex missing_dot(R"((?<![\d.,])0\d)");
    const config::Record& cfg = config::load("ocr");
    dim.source = pdfio::PageSource::ocr;

    // Lowest character score; runs without any character give no low score.
    bool any_char = false;
    double low = std::numeric_limits<double>::infinity();
    for (const Run& r : runs)
        for (const auto& c : r.chars) {
            any_char = true;
            low = std::min(low, c.score);
        }

    ParsedDim& p = dim.parsed;
    std::string reason;

    bool leading_zero = false;
    for (const Run& r : runs)
        if (missing_dot.search(r.text)) {
            leading_zero = true;
            break;
        }

    if (leading_zero) {
        p.confidence = std::min(p.confidence, 0.3);
        // "05" may stand for 0.5 or Ø5, so the numbers are cleared for entry by hand; a thread
        // keeps its values and only loses confidence.
        if (p.category != std::optional<std::string>("thread")) {
            p.nominal.reset();
            p.upper.reset();
            p.lower.reset();
            p.gdt_tol.reset();
        }
        reason = "有个数以 0 开头：可能是小数点没认出来，也可能是 Ø 认成了 0，请对着图纸填";
    } else if (p.category == std::optional<std::string>("length") && p.nominal &&
               *p.nominal < config::number(cfg, "tiny_value_mm", "ocr") && !p.has_tolerance()) {
        p.confidence = std::min(p.confidence, 0.5);
        reason = "这么小的数单独标着，多半是形位公差框里的值或粗糙度，请核对";
    } else if (any_char && low < config::number(cfg, "confident_score", "ocr")) {
        p.confidence = std::min(p.confidence, config::number(cfg, "low_score_confidence", "ocr"));
        std::vector<std::string> notes;
        // Each distinct character note is kept once, in reading order, so a repeated doubt is not
        // repeated in the message.
        for (const Run& r : runs)
            for (const auto& c : r.chars)
                if (!c.note.empty() && std::find(notes.begin(), notes.end(), c.note) == notes.end())
                    notes.push_back(c.note);
        if (!notes.empty())
            reason = text::join(notes, "；") + "，请核对";
        else
            reason = "有的字认得不太准，请核对";
    }
    if (!reason.empty()) detail::append_note(p, reason);
}

std::string low_resolution(const std::vector<Dimension>& dims, double px_per_pt) {
    // A NaN density counts as none.
    if (dims.empty() || !(px_per_pt > 0.0)) return {};
    std::vector<double> ems;
    ems.reserve(dims.size());
    for (const Dimension& d : dims) ems.push_back(d.em);
    // The median keeps a few very large or small sizes from deciding; an em of 5 at 2 pixels per
    // point gives 10 pixels.
    const double px = detail::median(std::move(ems)) * px_per_pt;
    const config::Record& cfg = config::load("ocr");
    const config::Record& low_res = config::section(cfg, "low_res", "ocr");
    const double need = config::number(low_res, "min_text_px", "ocr.low_res");
    if (!std::isfinite(px) || px >= need) return {};
    // The raw record is read again because `need` is a double: a whole 20 prints as "20", not
    // "20.0".
    const config::Record& raw_need = low_res.at("min_text_px");
    const std::string need_text =
        raw_need.is_number_integer() ? raw_need.dump() : num::py_repr(raw_need.get<double>());
    return "图片分辨率偏低：尺寸字约 " + num::int_str(num::py_round_int(px)) + " 像素高（宜 " + need_text +
           " 以上），容易认错、漏认。建议分区拍摄，或按 300dpi 扫描";
}

}  // namespace kv::dimensions
