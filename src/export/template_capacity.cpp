/*
 * Measures the detail table of a template by comparing later item blocks with the first one. The
 * height of an item comes first, from the merged ranges at detail_row, and callers pass it on as
 * stride to functions that step or divide by it, so it has to be at least 1. From borders, merges
 * and texts, capacity() finds where the run of item blocks ends, and sample_cells() picks the
 * pre-written texts inside that run. sample_warnings() chains the three in this order and words
 * the result. Nothing is kept between calls.
 */
#include "export/template_capacity.hpp"

#include <algorithm>

#include "export/template_cells.hpp"
#include "util/text.hpp"

namespace kv::tpl {

namespace {

// Sorted because has() does a binary search in it, and without repeats because wide_merge in
// capacity() would count a column listed twice as two. Letters whose index is not positive are
// left out.
std::vector<int> mapped_cols(const Mapping& m) {
    std::vector<int> out;
    for (const auto& [k, v] : m.detail) {
        int c = xlsx::column_index(v);
        if (c > 0) out.push_back(c);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

bool has(const std::vector<int>& v, int x) { return std::binary_search(v.begin(), v.end(), x); }

// The plain text form trimmed of white space ("" for an absent value).
std::string trimmed(const xlsx::Value& v) { return text::strip(plain_text(v)); }

// A first detail row beyond the sheet's rows: nothing of the sheet lies in the detail area (and
// row arithmetic stays within int).
bool beyond_sheet(const Mapping& m) { return m.detail_row < 1 || m.detail_row > xlsx::MAX_ROW; }

// Compares whole texts, so callers normalise first: 「日期：」 becomes 「日期」 and matches, while 「生产日期」
// does not.
bool is_footer(const std::string& t) { return std::find(FOOTER_WORDS.begin(), FOOTER_WORDS.end(), t) != FOOTER_WORDS.end(); }

}  // namespace

int stride(const xlsx::Sheet& ws, const Mapping& m) {
    int h = 1;
    if (beyond_sheet(m)) return h;
    for (int c : mapped_cols(m)) {
        auto mr = merge_of(ws, m.detail_row, c);
        // Only a merge that begins in detail_row counts; one reaching down from the header says
        // nothing about the height of an item. With detail_row 10 and B10:B12 merged, h becomes 3,
        // and the tallest such merge wins.
        if (mr && mr->min_row == m.detail_row) h = std::max(h, mr->max_row - mr->min_row + 1);
    }
    return h;
}

bool framed(const xlsx::Sheet& ws, const Mapping& m, int stride) {
    if (beyond_sheet(m)) return false;
    // One bordered cell under one mapped column within the first item is enough.
    for (int c : mapped_cols(m))
        for (int r = m.detail_row; r < m.detail_row + stride; ++r)
            if (bordered(ws, r, c)) return true;
    return false;
}

std::vector<int> table_cols(const xlsx::Sheet& ws, const Mapping& m, int stride) {
    if (!framed(ws, m, stride)) return mapped_cols(m);
    // Unmapped columns with borders belong to the span too, whereas a mapped column without a
    // border in the first item's rows does not.
    std::vector<int> out;
    for (int c = 1; c <= ws.max_col(); ++c)
        for (int r = m.detail_row; r < m.detail_row + stride; ++r)
            if (bordered(ws, r, c)) {
                out.push_back(c);
                break;
            }
    return out;
}

std::set<MergeRecord> row_merges(const xlsx::Sheet& ws, int r, int stride) {
    std::set<MergeRecord> out;
    // Offsets relative to r make blocks comparable: B10:C11 seen from row 10 and B12:C13 seen from
    // row 12 both give (0, 1, 2, 3). The bottom offset may exceed stride - 1, as only the top row
    // has to lie in the block.
    for (const auto& m : ws.merged())
        if (m.min_row >= r && m.min_row < r + stride) out.emplace(m.min_row - r, m.max_row - r, m.min_col, m.max_col);
    return out;
}

namespace {

// The cell a value written into (r, c) lands in: the top-left of its merged range, or itself.
std::pair<int, int> landing(const xlsx::Sheet& ws, int r, int c) {
    if (const xlsx::MergedRange* mr = ws.merge_at(r, c)) return {mr->min_row, mr->min_col};
    return {r, c};
}

}  // namespace

bool lands_like_first(const xlsx::Sheet& ws, const Mapping& m, int stride, int r) {
    if (beyond_sheet(m)) return true;
    const std::vector<int> cols = mapped_cols(m);
    std::vector<std::pair<int, int>> at;
    for (int c : cols) {
        at.push_back(landing(ws, r, c));
        // A landing row above r means that the cell belongs to a merge begun earlier, so a value
        // written here would end up outside this block.
        if (at.back().first < r || at.back().first >= r + stride) return false;
    }
    for (std::size_t i = 0; i < cols.size(); ++i)
        for (std::size_t j = i + 1; j < cols.size(); ++j)
            if (at[i] == at[j] && landing(ws, m.detail_row, cols[i]) != landing(ws, m.detail_row, cols[j]))
                return false;
    return true;
}

bool own_words(const xlsx::Sheet& ws, const Mapping& m, int stride, int r, int c) {
    const xlsx::Value& v = ws.value(r, c);
    if (trimmed(v).empty()) return false;
    return label_prefix(v) || is_footer(norm(v)) || (!bordered(ws, r, c) && framed(ws, m, stride));
}

std::optional<int> capacity(const xlsx::Sheet& ws, const Mapping& m, int stride) {
    // A set value is returned unchecked, even a negative one; sample_cells() reads a count below 1
    // as no items.
    if (m.rows_per_page && *m.rows_per_page != 0) return *m.rows_per_page;
    if (beyond_sheet(m)) return std::nullopt;
    const std::vector<int> cols = mapped_cols(m);
    const int first = m.detail_row;
    const bool is_framed = framed(ws, m, stride);
    const std::vector<int> span = table_cols(ws, m, stride);
    const std::set<MergeRecord> pattern = row_merges(ws, first, stride);
    const int last_col = ws.max_col();

    // Tells whether row r holds text that speaks against an item. Inside the span of a bordered
    // table only labels and footer words do, since other text there may be a sample. Elsewhere,
    // formulas, numbers under mapped columns and texts equal to the first item's at the same
    // offset are let pass.
    auto foreign = [&](int r) {
        for (int c = 1; c <= last_col; ++c) {
            const xlsx::Value& v = ws.value(r, c);
            if (xlsx::is_absent(v)) continue;
            std::string t = trimmed(v);
            std::string full = plain_text(v);
            if (t.empty() || text::starts_with(full, "=")) continue;
            if (is_framed && has(span, c)) {
                if (label_prefix(v) || is_footer(norm(v))) return true;
                continue;
            }
            if (has(cols, c) && numberish(v)) continue;
            // The matching row of the first item: with first 10 and stride 2, row 15 gives 10 + 1
            // = 11.
            int fr = first + (((r - first) % stride) + stride) % stride;
            const xlsx::Value& f = ws.value(fr, c);
            if (!xlsx::is_absent(f) && trimmed(f) == t) continue;
            return true;
        }
        return false;
    };
    // A merge that the first item lacks marks a bar across the table if it covers two mapped
    // columns or at least half as many columns as the span has. For a span of 7, a width of 4 is
    // enough (8 >= 7) and 3 is not (6 < 7).
    auto wide_merge = [&](int r) {
        for (const MergeRecord& rec : row_merges(ws, r, stride)) {
            if (pattern.count(rec)) continue;
            int c0 = std::get<2>(rec), c1 = std::get<3>(rec);
            int inside = 0;
            for (int c : cols) inside += c >= c0 && c <= c1;
            if (inside >= 2 || 2 * (c1 - c0 + 1) >= static_cast<int>(span.size())) return true;
        }
        return false;
    };
    int n = 0;
    for (int r = first; r <= ws.max_row(); r += stride) {
        // The first block is the yardstick and is counted untested. With first 10, stride 1 and a
        // signature label in row 16, rows 10 to 15 are counted and 6 is returned.
        if (n != 0) {
            bool unlike = false;
            for (int k = 0; k < stride && !unlike; ++k) unlike = foreign(r + k);
            if (!unlike) unlike = !lands_like_first(ws, m, stride, r);
            // A bordered table also ends at a block with no border under any mapped column.
            if (!unlike && is_framed) {
                bool any = false;
                for (int k = 0; k < stride && !any; ++k)
                    for (int c : cols)
                        if (bordered(ws, r + k, c)) {
                            any = true;
                            break;
                        }
                unlike = !any || wide_merge(r);
            }
            if (unlike) return n;
        }
        ++n;
    }
    return std::nullopt;
}

std::vector<std::pair<int, int>> sample_cells(const xlsx::Sheet& ws, const Mapping& m, int stride, int n) {
    std::vector<std::pair<int, int>> out;
    if (n < 1 || beyond_sheet(m)) return out;
    // items below the sheet's last row hold nothing: they are not read, only counted, so that a
    // huge count costs no more than the sheet itself
    const long long on_sheet = (static_cast<long long>(ws.max_row()) - m.detail_row) / stride + 1;
    const int n_read = static_cast<int>(std::clamp<long long>(on_sheet, 0, n));
    const bool empty_beyond = n_read < n;
    const std::vector<int> cols = mapped_cols(m);
    // a merged range of an unmapped column that reaches past its item's rows (a sketch note
    // beside the items) is the template's own text, not a sample
    auto beyond_item = [&](int start, int r, int c) {
        const xlsx::MergedRange* mr = ws.merge_at(r, c);
        return mr && (mr->min_row < start || mr->max_row >= start + stride);
    };
    for (int c : table_cols(ws, m, stride)) {
        const bool mapped = has(cols, c);
        for (int k = 0; k < stride; ++k) {
            std::vector<int> rows;
            std::vector<std::string> texts;
            for (int i = 0; i < n_read; ++i) {
                int r = m.detail_row + i * stride + k;
                rows.push_back(r);
                texts.push_back(trimmed(ws.value(r, c)));
            }
            // Text that stands at the same place in each item is a fixed part of the form and no
            // sample. The test needs at least two items, as a single text always equals itself,
            // and is skipped when counted items lie below the sheet, because those are blank.
            if (n > 1 && !empty_beyond && !texts.empty() && !texts[0].empty() &&
                std::all_of(texts.begin(), texts.end(), [&](const std::string& t) { return t == texts[0]; }))
                continue;
            for (int i = 0; i < n_read; ++i)
                if (!texts[i].empty() && !text::starts_with(texts[i], "=") && !numberish(ws.value(rows[i], c)) &&
                    (mapped || !beyond_item(rows[i] - k, rows[i], c)))
                    out.emplace_back(rows[i], c);
        }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<std::string> sample_warnings(const xlsx::Sheet& ws, const Mapping& m) {
    const int st = stride(ws, m);
    const std::optional<int> cap = capacity(ws, m, st);
    int n;
    if (cap && *cap != 0) {
        n = *cap;
    } else {
        int diff = ws.max_row() - m.detail_row;
        // Integer division cuts toward zero, hence the second branch: detail_row 12, max_row 10
        // and st 3 give -((2 + 2) / 3) = -1, and n is then raised from 0 to 1.
        int q = diff >= 0 ? diff / st : -((-diff + st - 1) / st);  // floor division
        n = std::max(1, q + 1);
    }
    auto cells = sample_cells(ws, m, st, n);
    if (cells.empty()) return {};
    std::vector<int> starts;
    for (const auto& [r, c] : cells) {
        // First row of the item holding r: with detail_row 10 and st 3, row 14 gives 10 + (4 / 3)
        // * 3 = 13.
        int s = m.detail_row + ((r - m.detail_row) / st) * st;
        if (starts.empty() || starts.back() != s) {
            if (std::find(starts.begin(), starts.end(), s) == starts.end()) starts.push_back(s);
        }
    }
    std::sort(starts.begin(), starts.end());
    std::vector<std::string> names;
    // Since cells is sorted, the first match for an item is its topmost, then leftmost sample.
    for (int s : starts)
        for (const auto& [r, c] : cells)
            if (r >= s && r < s + st) {
                names.push_back(text::substr(trimmed(ws.value(r, c)), 0, 12));
                break;
            }
    std::string shown;
    for (std::size_t i = 0; i < names.size() && i < 3; ++i) shown += (i ? "、" : "") + names[i];
    if (names.size() > 3) shown += "…";
    int nxt = starts.back() + st;
    std::string advice;
    // A later first row is suggested only while it still lies in the table: detail_row 10, st 2
    // and a capacity of 5 cover rows 10 to 19, so 20 brings no advice. The product is taken in
    // long long because a set rows_per_page may be huge.
    if (!cap || *cap == 0 || nxt < m.detail_row + static_cast<long long>(*cap) * st) advice = "；要留着，把明细第一行改到第 " + std::to_string(nxt) + " 行";
    return {"模板明细里已经写着 " + std::to_string(starts.size()) + " 项（" + shown + "），导出时会换成图纸上的项" + advice};
}

}  // namespace kv::tpl
