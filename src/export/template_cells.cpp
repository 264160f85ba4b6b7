/*
 * Turns worksheet cells into the texts and yes-or-no facts by which the mapping guess and the
 * capacity walk decide, and renders the top-left area of a sheet as JSON. plain_text() is the base
 * form; text_of() builds on it for display and norm() for comparing labels, while label_prefix()
 * uses norm() to reject empty labels. The merge helpers lead from any cell of a merged range to
 * its top-left one. The sheet is only read.
 */
#include "export/template_cells.hpp"

#include <cmath>
#include <cstdio>

#include "util/numfmt.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace kv::tpl {

namespace {

std::string two(int v) {
    char b[16];
    std::snprintf(b, sizeof b, "%02d", v);
    return b;
}

std::string date_text(int y, int m, int d) {
    char b[32];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d", y, m, d);
    return b;
}

std::string time_text(int h, int mi, int s, int us) {
    std::string out = two(h) + ":" + two(mi) + ":" + two(s);
    // 08:05:09 with 500 microseconds becomes "08:05:09.000500"; zero leaves the fraction out.
    if (us != 0) {
        char b[16];
        std::snprintf(b, sizeof b, ".%06d", us);
        out += b;
    }
    return out;
}

}  // namespace

std::string plain_text(const xlsx::Value& v) {
    // One overload for each alternative of the variant. std::visit passes the exact type, so a
    // bool meets its own overload and is not printed as 1 or 0.
    struct V {
        std::string operator()(std::monostate) const { return {}; }
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(long long i) const { return num::int_str(i); }
        std::string operator()(double d) const { return num::py_repr(d); }
        std::string operator()(bool b) const { return b ? "True" : "False"; }
        std::string operator()(const xlsx::DateTime& d) const {
            return date_text(d.year, d.month, d.day) + " " + time_text(d.hour, d.minute, d.second, d.micro);
        }
        std::string operator()(const xlsx::Date& d) const { return date_text(d.year, d.month, d.day); }
        std::string operator()(const xlsx::Time& t) const { return time_text(t.hour, t.minute, t.second, t.micro); }
    };
    return std::visit(V{}, v);
}

std::string text_of(const xlsx::Value& v) {
    if (xlsx::is_absent(v)) return {};
    // The time of day is dropped here, unlike in plain_text().
    if (auto d = std::get_if<xlsx::DateTime>(&v)) return date_text(d->year, d->month, d->day);
    if (auto d = std::get_if<xlsx::Date>(&v)) return date_text(d->year, d->month, d->day);
    std::string s = plain_text(v);
    // Tested on the untrimmed text, so a text with a blank before the "=" is shown as it stands.
    if (text::starts_with(s, "=")) return "（公式）";
    return s;
}

std::string norm(std::string_view s) {
    static const Regex re(R"([\s:：*＊（(].*?[)）]|[\s:：*＊])");
    return text::strip(re.sub("", s));
}

std::string norm(const xlsx::Value& v) {
    if (xlsx::is_absent(v)) return {};
    // Zero and false normalise to nothing, so a cell holding 0 is not taken for words when labels
    // are matched.
    if (auto i = std::get_if<long long>(&v); i && *i == 0) return {};
    if (auto d = std::get_if<double>(&v); d && *d == 0.0) return {};
    if (auto b = std::get_if<bool>(&v); b && !*b) return {};
    return norm(std::string_view(plain_text(v)));
}

std::optional<std::string> label_prefix(const xlsx::Value& v) {
    auto s = std::get_if<std::string>(&v);
    if (!s) return std::nullopt;
    // The lazy group grows until only blanks and underscores follow its colon: 「检验日期：____」 gives
    // 「检验日期：」, 「A：B：」 gives the whole text, and 「日期：5月」 gives none.
    static const Regex re(R"(^(.*?[:：])[\s_]*$)", Regex::DOTALL);
    auto m = re.match(*s);
    if (!m) return std::nullopt;
    std::string g = m->group(1);
    // A lone colon normalises to nothing and is no label.
    if (norm(std::string_view(g)).empty()) return std::nullopt;
    return g;
}

bool numberish(const xlsx::Value& v) {
    if (std::holds_alternative<long long>(v) || std::holds_alternative<double>(v) || std::holds_alternative<bool>(v))
        return true;
    auto s = std::get_if<std::string>(&v);
    if (!s) return false;
    // Texts must be bare digits: " 12 " passes, while "3.5" and "-1" do not, although the same
    // values stored as numbers do.
    static const Regex re(R"(\s*\d+\s*)");
    return re.fullmatch(*s).has_value();
}

bool bordered(const xlsx::Sheet& ws, int r, int c) {
    xlsx::Border b = ws.border(r, c);
    return !b.left.empty() || !b.right.empty() || !b.top.empty() || !b.bottom.empty();
}

std::optional<xlsx::MergedRange> merge_of(const xlsx::Sheet& ws, int row, int col) {
    if (const xlsx::MergedRange* m = ws.merge_at(row, col)) return *m;
    return std::nullopt;
}

// For a label merged downwards this is the row where it starts, which may lie above r;
// header_hits() derives label offsets from it.
int top_row(const xlsx::Sheet& ws, int r, int c) {
    auto m = merge_of(ws, r, c);
    return m ? m->min_row : r;
}

std::string top_text(const xlsx::Sheet& ws, int r, int c) {
    if (auto m = merge_of(ws, r, c)) return norm(ws.value(m->min_row, m->min_col));
    return norm(ws.value(r, c));
}

Json grid(const xlsx::Sheet& ws) {
    // The lower bound of 1 gives even an empty sheet one cell to draw.
    const int rows = std::clamp(ws.max_row(), 1, MAX_ROWS);
    const int cols = std::clamp(ws.max_col(), 1, MAX_COLS);
    Json merges = Json::array();
    for (const auto& m : ws.merged()) {
        if (m.min_row > rows || m.min_col > cols) continue;
        // Cut at the edge of the snapshot: with 120 rows shown, a merge over rows 118 to 125 is
        // reported as 118 to 120.
        merges.push_back(Json::array({m.min_row, m.min_col, std::min(m.max_row, rows), std::min(m.max_col, cols)}));
    }
    // a range that covers a cell of the snapshot starts inside it
    auto covered = [&](int r, int c) {
        const xlsx::MergedRange* m = ws.merge_at(r, c);
        return m && (r != m->min_row || c != m->min_col);
    };
    Json cells = Json::array();
    for (int r = 1; r <= rows; ++r) {
        Json line = Json::array();
        for (int c = 1; c <= cols; ++c) {
            // The null keeps later cells of the line at their column index.
            if (covered(r, c)) {
                line.push_back(nullptr);
                continue;
            }
            xlsx::CellStyle st = ws.style(r, c);
            Json cell = Json::object();
            cell["v"] = text_of(ws.value(r, c));
            cell["b"] = st.has_font && st.bold;
            Json bg = nullptr;
            // Taking the last six digits drops a leading alpha pair: "FFFFCC00" gives "#FFCC00".
            // The length test keeps the subtraction from wrapping. Black gives null, just like no
            // fill.
            if (st.fill_type == "solid" && st.fg_rgb && st.fg_rgb->size() >= 6) {
                std::string last = st.fg_rgb->substr(st.fg_rgb->size() - 6);
                if (last != "000000") bg = "#" + last;
            }
            cell["bg"] = bg;
            cell["al"] = st.horizontal ? Json(*st.horizontal) : Json(nullptr);
            cell["bd"] = !st.border.left.empty() || !st.border.top.empty();
            line.push_back(std::move(cell));
        }
        cells.push_back(std::move(line));
    }
    Json widths = Json::array();
    for (int c = 1; c <= cols; ++c) {
        const xlsx::ColumnRecord* rec = ws.column(c);
        // A stored width of 0 counts as unset. The default gives 8.43 * 7 + 5 = 64.01, so 64
        // pixels; a hidden column is 0 whatever its width. Both results are long long, so the JSON
        // holds integers.
        double w = rec && rec->width && *rec->width != 0 ? *rec->width : 8.43;
        widths.push_back(rec && rec->hidden ? 0LL : static_cast<long long>(std::nearbyint(w * 7 + 5)));
    }
    Json heights = Json::array();
    for (int r = 1; r <= rows; ++r) {
        const xlsx::RowRecord* rec = ws.row(r);
        // The default of 15 gives 15 * 4 / 3 = 20 pixels.
        double h = rec && rec->height && *rec->height != 0 ? *rec->height : 15.0;
        heights.push_back(rec && rec->hidden ? 0LL : static_cast<long long>(std::nearbyint(h * 4 / 3)));
    }
    Json out = Json::object();
    out["rows"] = rows;
    out["cols"] = cols;
    out["cells"] = std::move(cells);
    out["merges"] = std::move(merges);
    out["widths"] = std::move(widths);
    out["heights"] = std::move(heights);
    out["truncated"] = ws.max_row() > MAX_ROWS || ws.max_col() > MAX_COLS;
    return out;
}

}  // namespace kv::tpl
