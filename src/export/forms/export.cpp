/*
 * Fills a form's workbook template with the items of a plan and saves it as a new file. The items
 * are first measured on the untouched template and cut into copies, then the layout sets print
 * scale, spacer rows and page breaks and the template rows are duplicated while still blank. After
 * that the workbook is reloaded, and headers, replacements, item values, formulas and conditional
 * formats are written copy by copy. This order matters: measuring relies on template row heights,
 * and copying after filling would repeat the first copy's contents. The small helpers for cell
 * size and fitting serve both the measuring and the writing pass, so both reach the same
 * decisions.
 */
#include "export/forms/export.hpp"
#include "export/forms/export_internal.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "export/forms/catalogue.hpp"
#include "export/forms/fit.hpp"
#include "export/forms/formulas.hpp"
#include "export/forms/items.hpp"
#include "export/forms/layout.hpp"
#include "export/template_cells.hpp"
#include "export/template_xlsx/cells.hpp"
#include "util/numfmt.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace kv::forms {

namespace {

constexpr double MAX_ROW_HEIGHT = 409.0;  // the tallest row spreadsheet programs accept

// Texts under these keys may break over several lines and make the row higher; the others have to
// fit on one line.
bool wraps(std::string_view key) { return key == "category" || key == "raw" || key == "gauge"; }

// A value of any other kind counts as empty text, and both measuring and fitting then skip the
// cell.
std::string value_text(const xlsx::Value& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    if (const auto* i = std::get_if<long long>(&v)) return std::to_string(*i);
    if (const auto* d = std::get_if<double>(&v)) return num::py_repr(*d);
    return "";
}

std::string value_text(const templ::CellValue& v) { return value_text(templ::to_value(v)); }

// Row height rounded half-even to a tenth of a point, at most the spreadsheet maximum.
double round_height(double h) { return std::min(MAX_ROW_HEIGHT, num::py_round(h, 1)); }

// Column numbers start at 1, so "A" is 1 and "XFD" is 16384. Some callers drop the result and use
// the call only as a check, before the letters are joined to row numbers.
int col_of(const std::string& letters, const std::string& where) {
    const int c = xlsx::column_index(letters);
    if (c < 1 || c > xlsx::MAX_COL) throw ValueError("配置 " + where + " 的列「" + letters + "」超出工作表的范围（最大 XFD）");
    return c;
}

struct Measured {
    Item item;
    // Empty when no text of the item asks for a height; the row then keeps the one from the
    // template.
    std::optional<double> need;
};

// The height row r must grow to for the item's texts; measured on the untouched template.
std::optional<double> measure(xlsx::Sheet& ws, xlsx::Styles& st, const config::Record& detail, const Item& it, int r,
                              double small) {
    std::optional<double> need;
    for (const auto& [key, col] : detail.items()) {
        // In a merged range the top-left cell carries the value and the style, so the configured
        // column is first resolved to that cell.
        const auto [tr, tc] = templ::split_coord(templ::top_left(ws, col.get<std::string>() + std::to_string(r)));
        const std::string s = value_text(it.values.get(key));
        if (s.empty()) continue;
        double pt = st.font_size(xlsx::cell_xf(ws, tr, tc));
        // A style without a usable font size is treated as 11 points, here and in fit_cell alike.
        if (pt == 0.0) pt = 11.0;
        // Six pixels are kept back from the cell's width: a single column of 8.43 units is 64.01
        // pixels wide and leaves 58.01 for the text.
        const FitResult f = fit_text(s, pt, cell_px(ws, tr, tc) - 6.0, row_height_pt(ws, tr), wraps(key), small);
        // The row must suit its most demanding cell, so the largest height wins: 30 and 45 give
        // 45.
        if (f.height && *f.height != 0.0) need = std::max(need.value_or(0.0), *f.height);
    }
    return need;
}

// Runs of white space (line breaks and ideographic spaces included) as one blank, trimmed.
std::string collapse(const std::string& s) {
    static const Regex ws(R"(\s+)");
    return text::strip(ws.sub(" ", s));
}

}  // namespace

// Takes the row's own height, then the sheet's default, then 15 points. A stored height of 0
// counts as not set.
double row_height_pt(xlsx::Sheet& ws, int row) {
    if (auto h = xlsx::row_height(ws, row); h && *h != 0.0) return *h;
    if (auto d = xlsx::default_row_height(ws); d && *d != 0.0) return *d;
    return 15.0;
}

double col_width_units(xlsx::Sheet& ws, int col) {
    // A width set on the column itself is used even when it is 0; only a sheet default of 0 is
    // passed over.
    if (auto w = xlsx::col_width(ws, col)) return *w;
    if (auto d = xlsx::default_col_width(ws); d && *d != 0.0) return *d;
    return 8.43;
}

double cell_px(xlsx::Sheet& ws, int row, int col) {
    int a = col, b = col;
    // For a merged cell the widths of all its columns are added up, because the text can run
    // across the whole range.
    if (auto m = tpl::merge_of(ws, row, col)) {
        a = m->min_col;
        b = m->max_col;
    }
    double px = 0.0;
    // Each column counts 7 pixels per width unit plus 5 of padding, so two merged columns of width
    // 10 give 150 pixels.
    for (int c = a; c <= b; ++c) px += col_width_units(ws, c) * 7.0 + 5.0;
    return px;
}

// Works on the text already in the cell, so the value must be written first. It changes only the
// cell's style; the height the text would need is returned, and the row is left as it is.
std::optional<double> fit_cell(xlsx::Sheet& ws, xlsx::Styles& st, int row, int col, bool allow_wrap, double small) {
    const std::string s = value_text(ws.value(row, col));
    if (s.empty()) return std::nullopt;
    const int xf = xlsx::cell_xf(ws, row, col);
    double pt = st.font_size(xf);
    if (pt == 0.0) pt = 11.0;
    const FitResult f = fit_text(s, pt, cell_px(ws, row, col) - 6.0, row_height_pt(ws, row), allow_wrap, small);
    if (f.action == FitAction::keep) return std::nullopt;
    // The new style is derived from the cell's present one and assigned to this cell alone, so
    // other cells that share the old style index keep their look. The font size builds on the new
    // alignment, not on the old style.
    int nxf = st.with_alignment(xf, f.action == FitAction::wrap, f.action == FitAction::shrink);
    if (f.font_size) nxf = st.with_font_size(nxf, *f.font_size);
    xlsx::set_cell_xf(ws, row, col, nxf);
    return f.height;
}

// Replaces {name} by the header value of that name, and {{ and }} by single braces: "{{A}} {no}"
// with no = 7 becomes "{A} 7". Working byte by byte is fine for UTF-8, where a brace byte never
// occurs inside a longer character.
std::string fill_placeholders(const std::string& fmt, const plan::Header& values) {
    std::string out;
    for (std::size_t i = 0; i < fmt.size(); ++i) {
        const char ch = fmt[i];
        // The doubled brace must be tested before the single one, or "{{" would be taken for the
        // start of a name.
        if (ch == '{' && i + 1 < fmt.size() && fmt[i + 1] == '{') {
            out += '{';
            ++i;
        } else if (ch == '}' && i + 1 < fmt.size() && fmt[i + 1] == '}') {
            out += '}';
            ++i;
        } else if (ch == '{') {
            const auto close = fmt.find('}', i + 1);
            // An opening brace that is never closed is no placeholder; the rest of the text is
            // copied unchanged.
            if (close == std::string::npos) {
                out += fmt.substr(i);
                break;
            }
            out += values.get(std::string_view(fmt).substr(i + 1, close - i - 1));
            i = close;
        } else {
            out += ch;
        }
    }
    return out;
}

std::vector<std::string> export_form(const plan::Plan& plan, const std::string& name, const std::filesystem::path& dst) {
    // Runs before the template is even loaded, so a refused plan leaves no output behind.
    plan.check_limits();
    const config::Record& c = cfg();
    const config::Record& f = form(name);
    const std::string where = "forms." + name;

    xlsx::Workbook wb = xlsx::Workbook::load(template_path(name));
    // The template's size is taken before rows are added, since n is the height of one copy in all
    // later row arithmetic.
    const int n = wb.sheet_at(0).max_row();
    const int ncol = wb.sheet_at(0).max_col();

    const std::vector<Item> all = items(plan, f, c);
    const long long per_copy = rows(f);
    // A plan without items needs neither detail_row nor detail, so a form lacking them can still
    // be exported with its header; rows is required in either case.
    const int first = all.empty() ? 1 : static_cast<int>(detail_row(f));
    static const config::Record no_detail = config::Record::object();
    const config::Record& detail = all.empty() ? no_detail : config::section(f, "detail", where);
    // All detail columns are checked up front, because the measuring and writing loops take them
    // as text and join them to row numbers without further tests.
    for (const auto& [key, col] : detail.items()) {
        if (!col.is_string()) throw ValueError("配置 " + where + ".detail 的 " + key + " 应是列字母");
        col_of(col.get<std::string>(), where + ".detail");
    }
    if (first + per_copy - 1 > xlsx::MAX_ROW) throw ValueError("配置 " + where + " 的明细行超出工作表的范围");
    // header and replacement cells must lie on the sheet in every copy (checked again below
    // once the copies' rows are known)
    int lowest_cell = 1;
    // Keeps the lowest row in use as well, because a header or replacement cell may lie below the
    // template's last row and would then reach further down in each copy.
    auto check_cells = [&](const config::Record& cells, const std::string& key) {
        for (const auto& [coord, v] : cells.items()) {
            const auto [r, col] = templ::split_coord(coord);
            if (r > xlsx::MAX_ROW || col > xlsx::MAX_COL)
                throw ValueError("配置 " + where + "." + key + " 的单元格「" + coord + "」超出工作表的范围（最大 XFD1048576）");
            lowest_cell = std::max(lowest_cell, r);
        }
    };
    check_cells(config::section(f, "header", where), "header");
    if (f.contains("replace") && f["replace"].is_object()) check_cells(f["replace"], "replace");

    // measure every item on the untouched template and cut the items into copies
    std::vector<std::vector<Measured>> copies;
    {
        // Sheet and styles are bound only inside this block; the workbook object is replaced
        // later, and references into the old one must not outlive that.
        xlsx::Sheet& ws = wb.sheet_at(0);
        xlsx::Styles st(wb);
        const double small = min_font(c);
        std::vector<Measured> measured;
        measured.reserve(all.size());
        // All items are measured at the first detail row, so the template's detail rows are
        // expected to share its height and column layout.
        for (const Item& it : all) measured.push_back({it, measure(ws, st, detail, it, first, small)});
        copies = split_copies(measured, per_copy);
    }

    // layout and structure: print scale, spacer rows, copies, page breaks
    std::vector<long long> starts;
    std::size_t breaks = 0;
    {
        xlsx::Sheet& ws = wb.sheet_at(0);
        // A copy is as high as the template plus what its rows grow: 700 points with two rows of
        // 15 that need 30 and 12 make 715, since a row never shrinks.
        double template_h = 0.0;
        for (int r = 1; r <= n; ++r) template_h += row_height_pt(ws, r);
        std::vector<double> block_h;
        for (const auto& copy : copies) {
            double h = template_h;
            for (std::size_t i = 0; i < copy.size(); ++i)
                if (copy[i].need) h += std::max(0.0, *copy[i].need - row_height_pt(ws, first + static_cast<int>(i)));
            block_h.push_back(h);
        }
        const xlsx::PageInfo page = xlsx::page_info(ws);
        // A missing print scale and a stored 0 both mean 100 per cent.
        const double s0 = page.scale.value_or(0) == 0 ? 100.0 : *page.scale;
        const double the_gap = gap(f), low = min_scale(c);
        const Layout lay = layout(n, s0, page_points(page.paper, page.orientation == "landscape", page.top, page.bottom),
                                  the_gap, low, block_h);
        // Checked before the sheet is changed. Using the larger of n and lowest_cell also keeps
        // header cells below the template on the sheet: a last start of 81, n = 38 and lowest_cell
        // = 40 reach row 120.
        const long long last_row = lay.starts.back() + std::max(n, lowest_cell) - 1;
        if (last_row > xlsx::MAX_ROW) throw ValueError("明细太多，超出了工作表的最大行数 1048576");
        if (lay.scale != static_cast<int>(s0)) xlsx::set_print_scale(ws, lay.scale);
        for (long long r : lay.spacers) xlsx::set_row_height(ws, static_cast<int>(r), the_gap);
        // Starts at 1 because the template's own rows serve as the first copy.
        for (std::size_t k = 1; k < lay.starts.size(); ++k) xlsx::copy_rows(ws, n, static_cast<int>(lay.starts[k]));
        for (long long r : lay.breaks) xlsx::add_row_break(ws, static_cast<int>(r));
        starts = lay.starts;
        breaks = lay.breaks.size();
    }
    // From here on sheet and styles must be taken from the reloaded workbook; the row numbers in
    // starts stay valid because the structure no longer changes.
    wb = xlsx::reloaded(wb, template_path(name).filename().string());
    xlsx::Sheet& ws = wb.sheet_at(0);
    xlsx::Styles st(wb);

    plan::Header values;
    for (const auto& [k, v] : plan.header.items) values.set(k, text::strip(v));
    std::vector<std::string> results;
    if (f.contains("results") && f["results"].is_array())
        for (const auto& r : f["results"]) results.push_back(r.get<std::string>());
    // Result columns are checked before the first cell is written, because their letters go into
    // ranges and formulas as plain text.
    for (const auto& r : results) col_of(r, where + ".results");
    const std::optional<std::string> judge =
        f.contains("judge") && f["judge"].is_string() ? std::optional(f["judge"].get<std::string>()) : std::nullopt;
    const std::optional<std::string> defect =
        f.contains("defect") && f["defect"].is_string() ? std::optional(f["defect"].get<std::string>()) : std::nullopt;
    (void)config::section(c, "judge_text", "forms");
    const std::string ng_fill = config::string(config::section(c, "colors", "forms"), "ng_fill", "forms.colors");
    std::map<std::string, int> fill_dxf, font_dxf;
    // Returns one shared format per font colour, so the many rows do not each add their own.
    // Formats with and without the fill are cached apart, since the same font colour gives two
    // different formats.
    auto dxf_for = [&](bool with_fill) {
        const std::string font = config::string(config::section(c, "colors", "forms"), "ng_font", "forms.colors");
        auto& cache = with_fill ? fill_dxf : font_dxf;
        auto it = cache.find(font);
        if (it != cache.end()) return it->second;
        return cache[font] = st.dxf(font, with_fill ? std::optional(ng_fill) : std::nullopt);
    };
    const double small = min_font(c);
    const config::Record& header = config::section(f, "header", where);

    for (std::size_t k = 0; k < copies.size(); ++k) {
        // Starts are row numbers counted from 1, so the first copy has offset 0; a copy starting
        // at row 41 has offset 40, which moves header cell B3 to B43.
        const int off = static_cast<int>(starts[k]) - 1;
        for (const auto& [coord, fmt] : header.items()) {
            const auto [hr, hc] = templ::split_coord(coord);
            // Line breaks in a header value become blanks because header cells are fitted without
            // wrapping.
            const std::string value = collapse(fill_placeholders(fmt.get<std::string>(), values));
            // With nothing to write, the text the template holds in that cell stays.
            if (value.empty()) continue;
            const std::string target = templ::top_left(ws, xlsx::cell_ref(hr + off, hc));
            templ::put_header(ws, target, value);
            const auto [tr, tc] = templ::split_coord(target);
            fit_cell(ws, st, tr, tc, false, small);
        }
        if (f.contains("replace") && f["replace"].is_object())
            for (const auto& [coord, pair] : f["replace"].items()) {
                const auto [rr, rc] = templ::split_coord(coord);
                const xlsx::Value& v = ws.value(rr + off, rc);
                // Only text cells are touched; a number or an empty cell is left alone. The pair
                // holds the text to find and then its replacement, and a shorter list makes at()
                // throw.
                if (const auto* s = std::get_if<std::string>(&v))
                    ws.set(rr + off, rc, text::replace_all(*s, pair.at(0).get<std::string>(), pair.at(1).get<std::string>()));
            }
        for (std::size_t i = 0; i < copies[k].size(); ++i) {
            const Measured& m = copies[k][i];
            // With the first detail row 8, offset 40 and i = 2, the item goes to row 50.
            const int r = first + off + static_cast<int>(i);
            for (const auto& [key, col] : detail.items()) {
                const auto [tr, tc] = templ::split_coord(templ::top_left(ws, col.get<std::string>() + std::to_string(r)));
                // The value is written even when it is empty, so sample text of the template does
                // not remain in a row that is in use.
                ws.set(tr, tc, templ::to_value(m.item.values.get(key)));
                fit_cell(ws, st, tr, tc, wraps(key), small);
            }
            // The row grows only after its cells are fitted: fit_cell must still see the template
            // height, as measure did, or it could choose differently between wrapping and
            // shrinking.
            if (m.need && *m.need > row_height_pt(ws, r)) xlsx::set_row_height(ws, r, round_height(*m.need));
            // Items that are not to be judged, and forms without result columns, get no formulas
            // and no highlighting.
            if (!results.empty() && m.item.judge) {
                const std::string rs = std::to_string(r);
                const std::string first_cell = results.front() + rs;
                // Only the first and last result columns form the range, so the columns in between
                // belong to it: H and L in row 50 give H50:L50, a single column just H50.
                const std::string rng = results.size() > 1 ? first_cell + ":" + results.back() + rs : first_cell;
                const RowFormulas fm = formulas(rng, first_cell, m.item.usl, m.item.lsl, c);
                xlsx::add_expression_format(ws, rng, fm.highlight, dxf_for(true));
                if (judge) {
                    const auto [jr, jc] = templ::split_coord(templ::top_left(ws, *judge + rs));
                    xlsx::set_formula(wb, ws, jr, jc, fm.judge);
                }
                // The defect formula can be empty, and then the template's cell is left as it is.
                if (defect && !fm.defect.empty()) {
                    const auto [dr, dc] = templ::split_coord(templ::top_left(ws, *defect + rs));
                    xlsx::set_formula(wb, ws, dr, dc, fm.defect);
                }
            }
        }
        // One format covers all detail rows of the copy, including those left unused: column M,
        // first row 8, offset 40 and 20 rows give M48:M67. The condition is built for the top cell
        // of that range.
        if (judge && !copies[k].empty()) {
            const std::string j = *judge + std::to_string(first + off);
            const std::string range = j + ":" + *judge + std::to_string(first + off + per_copy - 1);
            xlsx::add_expression_format(ws, range, judge_highlight(j, c), dxf_for(false));
        }
    }
    // The area ends with the last copy's template rows: a last start of 41 and n = 38 give row 78.
    // Its right edge is the template's last column.
    xlsx::set_print_area(wb, 0, "A1:" + xlsx::column_letters(ncol) + std::to_string(starts.back() + n - 1));
    // Flushed after the last style and format have been requested and before saving; formats asked
    // for later would come too late for the file.
    st.flush();
    wb.save(dst);

    // every export says how many items went out and on how many copies and pages; the items
    // counted are the plan's: the form's own fixed rows are no items of the part
    std::vector<std::string> notes;
    // Each break starts another page, so the page count is one more than the breaks: two breaks
    // are reported as three pages.
    notes.push_back(name + "共 " + std::to_string(plan.inspection_rows().size()) + " 项，分 " + std::to_string(copies.size()) + " 份、" +
                        std::to_string(breaks + 1) + " 页");
    return notes;
}

}  // namespace kv::forms
