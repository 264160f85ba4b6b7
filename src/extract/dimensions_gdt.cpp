// Geometric tolerance frames: joining the cells of a frame that the frame lines cut into
// several runs, and (on recognised pages) numbers boxed by frame lines.
#include <algorithm>
#include <cmath>
#include <set>

#include "config.hpp"
#include "extract/dimensions.hpp"
#include "extract/dimensions_internal.hpp"
#include "util/errors.hpp"
#include "util/numfmt.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace kv::dimensions {

std::vector<Run> join_gdt(const std::vector<Run>& runs) {
    const Settings& cfg = settings();
    const std::size_t n = runs.size();
    std::vector<bool> used(n, false);
    std::vector<Run> out;

    for (std::size_t i = 0; i < n; ++i) {
        const Run& r = runs[i];
        if (used[i] || !kv::dimparse::starts_gdt(r.plain())) continue;
        std::vector<std::size_t> group{i};
        std::size_t cur = i;
        for (;;) {
            std::optional<std::size_t> best;
            double best_along = 0.0;
            const Run& c = runs[cur];
            const double cur_len = c.length();
            for (std::size_t j = 0; j < n; ++j) {
                if (used[j] || j == i) continue;
                const Run& s = runs[j];
                bool dup = false;
                for (std::size_t g : group)
                    if (runs[g] == s) {
                        dup = true;
                        break;
                    }
                if (dup) continue;
                if (kv::runs::angle_diff(s.angle, r.angle) > 4) continue;
                const std::string plain = s.plain();
                if (static_cast<long long>(text::length(plain)) > cfg.GDT_CELL_MAX) continue;
                if (detail::holds_ideograph(s.text)) continue;
                if (kv::dimparse::starts_gdt(plain)) continue;
                const auto [sx, sy] = s.center();
                const auto [along, perp] = c.local(sx, sy);
                const double gap = along - cur_len - s.length() / 2.0;
                if (along > cur_len && gap <= cfg.GDT_CELL_GAP * r.em && std::abs(perp) <= 0.6 * r.em) {
                    if (!best || along < best_along) {
                        best = j;
                        best_along = along;
                    }
                }
            }
            if (!best) break;
            used[*best] = true;
            group.push_back(*best);
            cur = *best;
        }
        if (group.size() > 1) {
            used[i] = true;
            std::vector<kv::pdfio::Char> chars;
            std::vector<std::string> texts;
            std::vector<double> advs;
            for (std::size_t g : group) {
                const Run& q = runs[g];
                chars.insert(chars.end(), q.chars.begin(), q.chars.end());
                texts.push_back(q.text);
                advs.insert(advs.end(), q.advs.begin(), q.advs.end());
            }
            out.push_back(detail::make_run(std::move(chars), text::join(texts, " "), r.angle, r.size, r.em,
                                           std::move(advs)));
        }
    }

    std::vector<Run> result;
    result.reserve(n + out.size());
    for (std::size_t i = 0; i < n; ++i)
        if (!used[i]) result.push_back(runs[i]);
    for (Run& j : out) result.push_back(std::move(j));
    return result;
}

void boxed_gdt(std::vector<Dimension>& dims, const std::vector<kv::pdfio::Segment>& segments) {
    static const Regex frame_text(
        R"(^(?P<sym>//|/|∥)?\s*(?P<phi>Ø|0(?=0[.,]))?\s*(?P<tol>\d+(?:[.,]\d+)?)\s*(?P<datums>(?:[A-Z]\s*)*))");
    const config::Record& ocr_cfg = config::load("ocr");
    const config::Record& c = config::section(ocr_cfg, "gdt_frame", "ocr");

    std::vector<const kv::pdfio::Segment*> horiz, vert;
    for (const auto& s : segments) {
        if (std::abs(s.y0 - s.y1) < 1e-6) horiz.push_back(&s);
        if (std::abs(s.x0 - s.x1) < 1e-6) vert.push_back(&s);
    }

    for (Dimension& d : dims) {
        if (d.parsed.category == std::optional<std::string>("gdt")) continue;
        if (kv::runs::angle_diff(d.angle, 0) > 4) continue;
        const auto [x0, y0, x1, y1] = d.bbox;
        const double h = y1 - y0;
        const double w = x1 - x0;

        std::vector<double> tops, bottoms;
        for (const auto* s : horiz) {
            const double edge_em = config::number(c, "edge_em", "ocr.gdt_frame");
            const bool spans = std::min(s->x0, s->x1) <= x0 + 0.1 * w && std::max(s->x0, s->x1) >= x1 - 0.1 * w;
            if (!spans) continue;
            if (y0 - edge_em * h <= s->y0 && s->y0 <= y0 + 0.3 * h) tops.push_back(s->y0);
            if (y1 - 0.3 * h <= s->y0 && s->y0 <= y1 + edge_em * h) bottoms.push_back(s->y0);
        }
        if (tops.empty() || bottoms.empty()) continue;
        const double top = *std::max_element(tops.begin(), tops.end());
        const double bottom = *std::min_element(bottoms.begin(), bottoms.end());
        const double fh = bottom - top;

        std::set<double> walls;
        for (const auto* s : vert) {
            const double ylo = std::min(s->y0, s->y1);
            const double yhi = std::max(s->y0, s->y1);
            if (yhi - ylo >= 0.7 * fh && ylo <= top + 0.2 * fh && yhi >= bottom - 0.2 * fh && std::isfinite(s->x0))
                walls.insert(num::py_round(s->x0, 1));
        }
        std::vector<double> left;
        for (double x : walls)
            if (x <= x0 + 0.3 * h) left.push_back(x);
        if (left.empty()) continue;
        const double front = left.back();

        const config::Record& cell_rec = config::section(c, "symbol_cell", "ocr.gdt_frame");
        if (!cell_rec.is_array() || cell_rec.size() != 2 || !cell_rec[0].is_number() || !cell_rec[1].is_number())
            throw ValueError("配置 ocr.gdt_frame.symbol_cell 应是两个数（下限、上限）");
        const double lo = cell_rec[0].get<double>();
        const double hi = cell_rec[1].get<double>();
        bool cell = false;
        for (double x : walls)
            if (front - hi * fh <= x && x <= front - lo * fh) {
                cell = true;
                break;
            }

        const std::string norm = kv::dimparse::normalize(d.main_text);
        const auto m = frame_text.match(norm);
        if (!m) continue;
        const bool sym = m->matched("sym");
        if (!cell && !sym) continue;
        const auto tol = num::parse_float(text::replace_all(m->group("tol"), ",", "."));
        if (!tol || !(*tol < kv::dimparse::GDT_TOL_SUSPICIOUS)) continue;

        ParsedDim p = detail::new_parsed(d.parsed.raw);
        p.category = "gdt";
        p.feature = sym ? "平行度" : "";
        p.gdt_tol = *tol;
        p.confidence = kv::dimparse::CONF_PARTIAL;
        std::vector<std::string> notes;
        if (p.feature.empty()) notes.push_back("形位公差框里的符号没认出来，请在标注里补上项目（如「同轴度 Ø0.03 B」）");
        if (m->group("phi") == "0") notes.push_back("公差值前的「0」按 Ø 读");
        if (text::contains(d.parsed.note, "认得不太准")) notes.push_back("有的字认得不太准，请核对");
        p.note = text::join(notes, "；");
        d.parsed = std::move(p);
    }
}

}  // namespace kv::dimensions
