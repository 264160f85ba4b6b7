// General-tolerance notes of a page: a caption such as "General tolerances" or "UNLESS OTHERWISE
// SPECIFIED / TOLERANCES:" and the table under it, found by the lines' places and how each reads.
#include <algorithm>
#include <cmath>

#include "grammar/tolerance.hpp"
#include "extract/dimensions_internal.hpp"
#include "util/text.hpp"

namespace kv::dimensions {

namespace {

using kv::tolerance::NoteLine;

constexpr double LEVEL_DEG = 4.0;     // a line of a note reads left to right
constexpr double COLUMN_EM = 4.0;     // a line starts this near the note's left edge
constexpr double GAP_EM = 4.0;        // a wider gap ends a line
constexpr double VALUE_GAP_EM = 15.0; // unless only the further run gives the row its value, or it
                                      // stands where the values of the rows above stand
constexpr double LINE_STEP_EM = 3.0;  // a line stands at most this far below the one before

// The level runs grouped into lines: centres within half an em of the line's first run, top to
// bottom, each left to right; runs as positions in `runs`.
std::vector<std::vector<std::size_t>> lines_of(const std::vector<Run>& runs) {
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < runs.size(); ++i)
        if (!runs[i].chars.empty() && kv::runs::angle_diff(runs[i].angle, 0) < LEVEL_DEG) order.push_back(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return runs[a].center().second < runs[b].center().second; });
    std::vector<std::vector<std::size_t>> lines;
    for (std::size_t i : order) {
        const double y = runs[i].center().second;
        if (!lines.empty() && std::abs(runs[lines.back().front()].center().second - y) < 0.5 * runs[i].em)
            lines.back().push_back(i);
        else
            lines.push_back({i});
    }
    for (auto& l : lines)
        std::stable_sort(l.begin(), l.end(), [&](std::size_t a, std::size_t b) { return runs[a].bbox()[0] < runs[b].bbox()[0]; });
    return lines;
}

std::string text_of(const std::vector<Run>& runs, const std::vector<std::size_t>& seg) {
    std::vector<std::string> parts;
    for (std::size_t i : seg) parts.push_back(runs[i].text);
    return kv::text::strip(kv::text::join(parts, " "));
}

// The stretch of a line from its run at `from` rightwards, to a gap of more than GAP_EM; runs
// already taken end it.
std::vector<std::size_t> stretch(const std::vector<Run>& runs, const std::vector<std::size_t>& line, std::size_t from,
                                 const std::vector<bool>& taken, double gap_em) {
    std::vector<std::size_t> seg{line[from]};
    for (std::size_t k = from + 1; k < line.size(); ++k) {
        const Run& prev = runs[seg.back()];
        const Run& r = runs[line[k]];
        if (taken[line[k]]) break;
        if (r.bbox()[0] - prev.bbox()[2] > gap_em * std::max(prev.em, r.em)) break;
        seg.push_back(line[k]);
    }
    return seg;
}

}  // namespace

std::vector<ToleranceNote> tolerance_notes(const std::vector<Run>& runs) {
    const std::vector<std::vector<std::size_t>> lines = lines_of(runs);
    std::vector<bool> taken(runs.size(), false);
    std::vector<ToleranceNote> notes;
    for (std::size_t li = 0; li < lines.size(); ++li) {
        const auto& line = lines[li];
        for (std::size_t k = 0; k < line.size(); ++k) {
            if (taken[line[k]] || !kv::tolerance::holds_caption(runs[line[k]].text)) continue;
            std::vector<std::vector<std::size_t>> body{stretch(runs, line, k, taken, GAP_EM)};
            std::vector<NoteLine> kinds{NoteLine::caption};
            double left = runs[line[k]].bbox()[0];
            double em = runs[line[k]].em;
            double last_y = runs[line[k]].center().second;
            std::vector<double> value_x;  // where the values stand that lie further along their rows
            for (std::size_t lj = li + 1; lj < lines.size(); ++lj) {
                const auto& next = lines[lj];
                // its first free run in the note's column, at most LINE_STEP_EM below the line before
                std::size_t at = next.size();
                double y = 0.0;
                bool beyond = true;
                for (std::size_t q = 0; q < next.size() && at == next.size(); ++q) {
                    const Run& r = runs[next[q]];
                    const double ry = r.center().second;
                    if (ry - last_y > LINE_STEP_EM * em) continue;
                    beyond = false;
                    if (!taken[next[q]] && std::abs(r.bbox()[0] - left) <= COLUMN_EM * std::max(em, r.em)) {
                        at = q;
                        y = ry;
                    }
                }
                if (beyond) break;
                if (at == next.size()) continue;
                std::vector<std::size_t> seg = stretch(runs, next, at, taken, GAP_EM);
                NoteLine kind = kv::tolerance::note_line(text_of(runs, seg));
                if (kind == NoteLine::other || kind == NoteLine::words) {
                    // the row's value further along: within VALUE_GAP_EM, or in the column where
                    // the values of the rows above stand
                    std::size_t end = at + seg.size();
                    for (std::size_t q = end; q < next.size() && kind != NoteLine::entry; ++q) {
                        const Run& r = runs[next[q]];
                        const double gap = r.bbox()[0] - runs[next[q - 1]].bbox()[2];
                        const bool in_column = std::any_of(value_x.begin(), value_x.end(), [&](double x) {
                            return std::abs(r.bbox()[0] - x) <= COLUMN_EM * r.em;
                        });
                        if (taken[next[q]] || (gap > VALUE_GAP_EM * r.em && !in_column)) break;
                        std::vector<std::size_t> more(next.begin() + static_cast<std::ptrdiff_t>(at),
                                                      next.begin() + static_cast<std::ptrdiff_t>(q) + 1);
                        if (kv::tolerance::note_line(text_of(runs, more)) == NoteLine::entry) {
                            seg = std::move(more);
                            kind = NoteLine::entry;
                            value_x.push_back(r.bbox()[0]);
                        }
                    }
                }
                if (kind == NoteLine::other) break;
                body.push_back(std::move(seg));
                kinds.push_back(kind);
                last_y = y;
                for (std::size_t i : body.back()) {
                    left = std::min(left, runs[i].bbox()[0]);
                    em = std::max(em, runs[i].em);
                }
            }
            while (kinds.size() > 1 && kinds.back() == NoteLine::words) {
                kinds.pop_back();
                body.pop_back();
            }
            std::vector<std::string> texts;
            for (const auto& seg : body) texts.push_back(text_of(runs, seg));
            ToleranceNote note;
            note.text = kv::text::join(texts, "；");
            if (!kv::tolerance::read_note(note.text)) continue;
            std::vector<Rect> boxes;
            for (const auto& seg : body)
                for (std::size_t i : seg) {
                    taken[i] = true;
                    note.runs.push_back(runs[i]);
                    boxes.push_back(runs[i].bbox());
                }
            note.bbox = detail::rect_union(boxes);
            notes.push_back(std::move(note));
        }
    }
    return notes;
}

}  // namespace kv::dimensions
