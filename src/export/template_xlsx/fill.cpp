/*
 * Fills a customer's workbook template with a plan's header and inspection items and saves the
 * result to dst. fill_template wraps fill_workbook, which keeps a fixed order: check the mapping,
 * load, split the items into pages, refuse what cannot fit, copy sheets or row formats, reload,
 * fill page by page, save. Page p is placed by two values: its sheet, index + p / per_sheet, and
 * its row offset, offsets[p % per_sheet]. The copying must come before the filling, since the
 * copies are taken from the unfilled template sheet. The returned notes tell the user how the
 * items were laid out.
 */
#include "export/template_xlsx/fill.hpp"
#include "export/template_xlsx/fill_internal.hpp"

#include <algorithm>
#include <set>

#include "export/template_capacity.hpp"
#include "export/template_cells.hpp"
#include "export/template_xlsx/cells.hpp"
#include "export/template_xlsx/detail.hpp"
#include "platform/xlsx/edit.hpp"
#include "util/errors.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace kv::templ {

namespace {

// The row is a long long so that callers can test a computed sum before narrowing it to int.
void check_row(long long r) {
    if (r > xlsx::MAX_ROW)
        throw ValueError("报告要写到第 " + std::to_string(r) + " 行，超出了工作表的最大行数 1048576，请减少明细或改用多份模板");
}

[[noreturn]] void too_big(const std::string& name, const std::string& reason) {
    throw ValueError("按模板「" + name + "」填好的检验表太大（" + reason +
                     "），超出了本程序能处理的范围：请减少明细，或换一个一页放得下更多项的模板");
}

// A stored mapping may have been edited by hand: a reference that is none is refused in words,
// and one whose row number has more digits than the reader takes (nine) lies beyond the sheet.
void check_cell(const std::string& coord) {
    static const Regex long_row(R"(\$?[A-Za-z]{1,3}\$?[0-9]{10,})");
    const std::optional<std::pair<int, int>> cell = xlsx::parse_ref(coord);
    if (!cell && !long_row.fullmatch(coord))
        throw ValueError("「" + coord + "」不是单元格的位置（比如 B3），请重新对应");
    if (!cell || cell->first > xlsx::MAX_ROW || cell->second > xlsx::MAX_COL)
        throw ValueError("单元格 " + coord + " 超出工作表的范围（最大 XFD1048576），请重新对应");
}

// "5、6、9 至 12": rows ascending, runs of three or more as their ends, at most eight entries.
std::string row_list(const std::set<int>& rows) {
    std::vector<std::pair<int, int>> runs;
    // The set iterates in ascending order, so comparing with the end of the last run is enough: 5,
    // 6, 9, 10, 11, 12 gives the runs 5-6 and 9-12.
    for (int r : rows)
        if (!runs.empty() && runs.back().second + 1 == r) runs.back().second = r;
        else runs.emplace_back(r, r);
    std::string out;
    std::size_t shown = 0;
    for (const auto& [a, b] : runs) {
        if (shown == 8) return out + " 等";
        auto add = [&](const std::string& t) { out += (shown++ ? "、" : "") + t; };
        if (b - a >= 2) add(std::to_string(a) + " 至 " + std::to_string(b));
        else for (int r = a; r <= b && shown < 8; ++r) add(std::to_string(r));
    }
    return out;
}

// Every item slot of the copies on the template sheet must be the item's own: its mapped
// cells land as the first item's (no note or signature bar merged over them), and, past the
// items the template's own table holds (a larger 每页明细), no cell that filling writes or
// clears holds the template's own words. Otherwise the export is refused before anything is
// written, naming the rows as the sheet shows them; copies of the sheet are the same.
void check_item_rows(const xlsx::Sheet& ws, const tpl::Mapping& mapping, int st, long long slots,
                     const std::vector<long long>& offsets, const std::vector<std::pair<int, int>>& samples,
                     const std::string& name) {
    std::optional<int> own;  // the items the table holds by itself, when a larger count was set
    if (mapping.rows_per_page) {
        // The capacity is worked out again on a copy of the mapping without the page size. No
        // value means the table has no end of its own, and the check for template words is then
        // skipped.
        tpl::Mapping automatic = mapping;
        automatic.rows_per_page.reset();
        own = tpl::capacity(ws, automatic, st);
    }
    int last = ws.max_row();  // below this and every merged range, a slot holds nothing
    for (const auto& mr : ws.merged()) last = std::max(last, mr.max_row);

    std::set<int> words, merged;
    long long first_bad = slots;
    for (long long off : offsets)
        for (long long i = 0; i < slots; ++i) {
            // With detail_row 5, an offset of 30 and a stride of 2, the slot i = 3 starts at row 5
            // + 30 + 6 = 41. Rows grow with i, so the loop can stop at the first one past `last`.
            const long long row = mapping.detail_row + off + i * st;
            if (row > last) break;
            const int r = static_cast<int>(row);
            bool bad = false;
            auto words_at = [&](int wr, int wc) {
                if (!tpl::own_words(ws, mapping, st, wr, wc)) return;
                words.insert(wr);
                bad = true;
            };
            if (own && i >= *own) {
                for (const auto& [key, letters] : mapping.detail) {
                    const auto [tr, tc] = split_coord(top_left(ws, letters + std::to_string(r)));
                    words_at(tr, tc);
                }
                // Sample cells are blanked during filling even where no detail column is mapped,
                // so those within this slot's rows, r to r + st - 1, are tested too.
                for (const auto& [sr, sc] : samples)
                    if (sr + off >= r && sr + off < r + st) words_at(static_cast<int>(sr + off), sc);
            }
            if (!tpl::lands_like_first(ws, mapping, st, r)) {
                bad = true;
                merged.insert(r);
            }
            // The smallest bad index over all copies is kept, because one page size applies to
            // every copy.
            if (bad) first_bad = std::min(first_bad, i);
        }
    for (int r : words) merged.erase(r);  // a row of the template's words is named as such
    if (words.empty() && merged.empty()) return;
    std::string what;
    if (!words.empty()) what = "第 " + row_list(words) + " 行是模板自己的字";
    if (!merged.empty()) what += (what.empty() ? "" : "，") + std::string("第 ") + row_list(merged) + " 行是合并单元格";
    // first_bad counts from zero, so it equals the number of usable slots before it: if slot 12 is
    // the first bad one, 12 items fit. With no page size set, or with slot 0 already bad, a
    // smaller number would not help and the other advice is given.
    const std::string advice = mapping.rows_per_page && first_bad >= 1
                                   ? "「每页明细」最多填 " + std::to_string(first_bad) + "，或者不填（自动）"
                                   : std::string("请在模板里拆开这些合并单元格，或重新对应明细");
    throw ValueError("模板「" + name + "」的明细写不下：工作表「" + ws.title() + "」" + what + "，明细不能写在这些行上。" +
                     advice + "。没有导出任何文件");
}

}  // namespace

// Builds the title of the k-th page sheet within the 31 characters Excel allows: "（2）" takes
// three, which leaves 28 for the base. Titles are compared case-folded, as Excel treats names
// differing only in case as equal. If "Sheet1（2）" is taken, the stem loses its last character and
// "Sheet（2）" is tried. `taken` must already contain the titles given to earlier copies.
std::string copy_title(const std::string& base, int k, const std::vector<std::string>& taken) {
    const std::string suffix = "（" + std::to_string(k) + "）";
    const std::size_t room = 31 - std::min<std::size_t>(30, text::length(suffix));
    auto free = [&](const std::string& t) {
        const std::string f = text::casefold(t);
        return std::none_of(taken.begin(), taken.end(), [&](const std::string& x) { return text::casefold(x) == f; });
    };
    std::string stem = text::substr(base, 0, room);
    while (!stem.empty()) {
        const std::string cand = stem + suffix;
        if (free(cand)) return cand;
        stem = text::substr(stem, 0, text::length(stem) - 1);
    }
    // Reached when no shortened stem was free, or when the base is empty. The counter changes the
    // title on each turn and `taken` is finite, so a free one turns up; the four characters given
    // up make room for "-" and up to three digits.
    for (int extra = 1;; ++extra) {
        const std::string cand = text::substr(base, 0, room > 4 ? room - 4 : 1) + "（" + std::to_string(k) + "-" +
                                 std::to_string(extra) + "）";
        if (free(cand)) return cand;
    }
}

// Copies cell formats, row heights and merged ranges of one item's rows to another place, but no
// values. The last target row is checked first, so a refusal leaves the sheet unchanged.
void copy_block_style(xlsx::Sheet& ws, int src_row, int dst_row, int stride) {
    check_row(static_cast<long long>(dst_row) + stride - 1);
    // The merged ranges are listed before any are added, so the loop below does not meet its own
    // copies.
    const std::vector<xlsx::MergedRange> before = xlsx::merges(ws);
    for (int k = 0; k < stride; ++k) {
        const int sr = src_row + k, dr = dst_row + k;
        for (const auto& [c, xf] : xlsx::row_formats(ws, sr)) {
            // A format needs a cell to sit on, so a missing one is created empty; an existing cell
            // keeps its value.
            if (!ws.has_cell(dr, c)) ws.set(dr, c, xlsx::Value{});
            xlsx::set_cell_xf(ws, dr, c, xf);
        }
        if (auto h = xlsx::row_height(ws, sr); h && *h != 0.0) {
            if (!xlsx::has_row(ws, dr)) ws.set(dr, 1, xlsx::Value{});
            xlsx::set_row_height(ws, dr, *h);
        }
    }
    for (const auto& m : before)
        if (m.min_row >= src_row && m.max_row < src_row + stride)
            xlsx::add_merge(ws, {m.min_row + dst_row - src_row, m.min_col, m.max_row + dst_row - src_row, m.max_col});
}

namespace {

std::vector<std::string> fill_workbook(const plan::Plan& plan, const std::filesystem::path& path,
                                       const tpl::Mapping& mapping, const std::filesystem::path& dst);

}  // namespace

std::vector<std::string> fill_template(const plan::Plan& plan, const std::filesystem::path& path,
                                       const tpl::Mapping& mapping, const std::filesystem::path& dst) {
    // A zip::PackageError from any step, saving included, is reworded as a ValueError naming the
    // template file; other errors pass through.
    try {
        return fill_workbook(plan, path, mapping, dst);
    } catch (const zip::PackageError& e) {
        // a part that opening does not read, found broken while the sheets are copied
        throw ValueError("「" + path.filename().string() + "」打不开：不是能读的 Excel 工作簿（" + e.what() + "）");
    }
}

namespace {

std::vector<std::string> fill_workbook(const plan::Plan& plan, const std::filesystem::path& path,
                                       const tpl::Mapping& mapping, const std::filesystem::path& dst) {
    plan.check_limits();
    if (mapping.rows_per_page && *mapping.rows_per_page < 1) throw ValueError("「每页明细」至少 1 行；不填就是自动");
    for (const auto& [k, coord] : mapping.header) check_cell(coord);
    // A detail entry holds only column letters; adding row 1 lets the cell check judge the column.
    for (const auto& [k, letters] : mapping.detail) check_cell(letters + "1");
    check_row(mapping.detail_row);
    if (mapping.detail_row < 1) throw ValueError("还没定明细从第几行开始填：点一个明细字段，再点模板里第一行明细的格子");

    xlsx::Workbook wb = xlsx::Workbook::load(path);
    // The sheet count serves as "not found", since no sheet has that index.
    std::size_t index = wb.sheet_count();
    for (std::size_t i = 0; i < wb.sheet_count(); ++i)
        if (wb.sheet_at(i).title() == mapping.sheet) {
            index = i;
            break;
        }
    if (index == wb.sheet_count())
        throw ValueError("模板里没有「" + mapping.sheet + "」这张表，模板可能被换过，请重新对应");

    std::vector<const plan::Characteristic*> rows;
    for (const auto& r : plan.inspection_rows()) rows.push_back(r.characteristic);
    const std::map<int, int> views = plan::view_numbers(plan);
    // The checks above have put detail_row between 1 and 1048576, so nothing is lost in the
    // narrowing.
    const int detail_row = static_cast<int>(mapping.detail_row);

    xlsx::Sheet* ws = &wb.sheet_at(index);
    const int st = tpl::stride(*ws, mapping);
    // Three cases follow from the capacity. A positive count splits the items into pages. No value
    // puts all items on one page and repeats the first item's formats downwards. Zero also gives
    // one page, but no formats are copied.
    const std::optional<long long> cap_opt = tpl::capacity(*ws, mapping, st);
    const long long cap = cap_opt.value_or(0);
    const bool paged = cap_opt && cap != 0;

    std::vector<long long> offsets = {0};
    if (paged)
        for (long long d : mapping.blocks)
            if (d >= offsets.back() + cap * st && detail_row + d + cap * st - 1 <= ws->max_row()) offsets.push_back(d);

    std::vector<std::vector<const plan::Characteristic*>> chunks;
    if (paged) {
        // With a capacity of 10, 23 items give chunks of 10, 10 and 3.
        for (std::size_t i = 0; i < rows.size(); i += static_cast<std::size_t>(cap))
            chunks.emplace_back(rows.begin() + static_cast<std::ptrdiff_t>(i),
                                rows.begin() + static_cast<std::ptrdiff_t>(std::min(rows.size(), i + static_cast<std::size_t>(cap))));
    }
    // A plan without items still gets one empty page, so the header is filled and `pages` is at
    // least 1.
    if (chunks.empty()) chunks.push_back(rows);
    const std::size_t pages = chunks.size();
    const long long n_samples = paged ? cap : std::max<long long>(1, static_cast<long long>(rows.size()));
    const auto samples = tpl::sample_cells(*ws, mapping, st, n_samples);
    const std::size_t per_sheet = offsets.size();
    // Rounds up: five pages at two per sheet give (5 + 2 - 1) / 2 = 3 sheets.
    const std::size_t n_sheets = (pages + per_sheet - 1) / per_sheet;

    // every row written must lie on the sheet
    const long long items_per_page = paged ? cap : static_cast<long long>(std::max<std::size_t>(rows.size(), 1));
    // The last offset is the largest, so testing it covers the earlier copies as well.
    check_row(detail_row + offsets.back() + items_per_page * st - 1);
    for (const auto& [k, coord] : mapping.header) check_row(split_coord(coord).first + offsets.back());

    // every item lands in cells of its own, or none is written
    check_item_rows(*ws, mapping, st, paged ? cap : static_cast<long long>(rows.size()), offsets, samples,
                    mapping.name.empty() ? path.filename().string() : mapping.name);

    // the filled workbook must stay within what a workbook may hold: refused before any copy
    const std::string name = path.filename().string();
    std::size_t cells = 0;
    for (std::size_t i = 0; i < wb.sheet_count(); ++i) cells += wb.sheet_at(i).cell_count();
    // The size is estimated from cell counts before copying, because each extra page sheet repeats
    // all cells of the template sheet.
    if (n_sheets > 1 && cells + (n_sheets - 1) * ws->cell_count() > xlsx::MAX_CELLS)
        too_big(name, "要把表「" + ws->title() + "」复制成 " + std::to_string(n_sheets) + " 份，单元格会超过 " +
                          std::to_string(xlsx::MAX_CELLS) + " 个");

    // structure first: the page sheets, then (without a page size) the later items' formats
    const std::string base = ws->title();
    std::vector<std::string> titles = {base};
    if (n_sheets > 1) {
        std::vector<std::string> taken = wb.sheet_names();
        for (std::size_t k = 2; k <= n_sheets; ++k) {
            const std::string title = copy_title(base, static_cast<int>(k), taken);
            taken.push_back(title);
            // Copies go directly behind the original in page order; the filling loop relies on
            // this when it finds a sheet as index + p / per_sheet.
            xlsx::copy_sheet(wb, index, title, index + k - 1);
            titles.push_back(title);
        }
    }
    // Without a capacity there is one page and so one sheet, which means no sheet was copied
    // before `ws` is used here. The row check above also bounds the product of i and st.
    if (!cap_opt)
        for (std::size_t i = 1; i < rows.size(); ++i)
            copy_block_style(*ws, detail_row, detail_row + static_cast<int>(i) * st, st);
    if (n_sheets > 1 || (!cap_opt && rows.size() > 1)) {
        try {
            // This assignment replaces the workbook, so `ws` must not be used from here on; later
            // code fetches sheets by index, and `base`, `titles` and `samples` are copies that
            // stay valid.
            wb = xlsx::reloaded(wb, name);
        } catch (const xlsx::TooLarge& e) {
            too_big(name, e.reason());
        }
    }

    // If any limit column is mapped, the drawing text stays short; otherwise it has to carry the
    // tolerance itself.
    bool full = true;
    for (const auto& [k, v] : mapping.detail)
        if (std::find(tpl::LIMIT_KEYS.begin(), tpl::LIMIT_KEYS.end(), k) != tpl::LIMIT_KEYS.end()) full = false;
    // Without a number column, the item's label goes in front of the category or, failing that,
    // the drawing text. If neither is mapped, the label is not written.
    std::optional<std::string> numbered;
    if (!mapping.detail_col("no")) {
        if (mapping.detail_col("category")) numbered = "category";
        else if (mapping.detail_col("raw")) numbered = "raw";
    }

    const long long slots = paged ? cap : 0;
    auto clear_samples = [&](xlsx::Sheet& sheet, long long off) {
        for (const auto& [r, c] : samples) sheet.set(static_cast<int>(r + off), c, xlsx::Value{});
    };
    for (std::size_t p = 0; p < pages; ++p) {
        // With two copies per sheet, page index 3 goes to the second sheet (3 / 2 = 1) at the
        // second offset (3 % 2 = 1).
        xlsx::Sheet& sheet = wb.sheet_at(index + p / per_sheet);
        const long long off = offsets[p % per_sheet];
        for (const auto& [key, coord] : mapping.header) {
            std::optional<std::string> value;
            if (key == tpl::PAGE_FIELD) {
                value = "第 " + std::to_string(p + 1) + " 页 共 " + std::to_string(pages) + " 页";
            } else if (std::string v = plan.header.get(key); !v.empty()) {
                value = v;
            }
            // put_header is called for a missing value too, which clears an unlabelled cell of
            // what the template had there.
            put_header(sheet, shift(coord, static_cast<int>(off)), value);
        }
        // Samples must be cleared before the items are written, or the clearing would blank fresh
        // values in the same cells.
        clear_samples(sheet, off);
        const auto& items = chunks[p];
        // A short page still runs through its full capacity: 3 items with 10 slots give ten turns,
        // and the last seven write empty values over leftover template content.
        const long long count = std::max<long long>(static_cast<long long>(items.size()), slots);
        for (long long i = 0; i < count; ++i) {
            const int r = static_cast<int>(detail_row + off + i * st);
            DetailRecord values;
            if (i < static_cast<long long>(items.size())) {
                values = detail_values(*items[static_cast<std::size_t>(i)], full, &views);
                if (numbered) {
                    const CellValue prev = values.get(*numbered);
                    std::string t = std::holds_alternative<std::string>(prev) ? std::get<std::string>(prev) : "";
                    // Label "5" and category "尺寸" give "5 尺寸"; strip removes the trailing space
                    // when the text is empty.
                    values.set(*numbered, text::strip(items[static_cast<std::size_t>(i)]->label + " " + t));
                }
            }
            const bool slot = i >= static_cast<long long>(items.size());
            for (const auto& [key, letters] : mapping.detail) {
                // A mapped column may fall inside a merged range, where only the top-left cell
                // shows a value.
                const auto [tr, tc] = split_coord(top_left(sheet, letters + std::to_string(r)));
                // an empty slot clears what the template wrote there; a cell it never had stays away
                if (slot && !sheet.has_cell(tr, tc)) continue;
                sheet.set(tr, tc, to_value(values.get(key)));
            }
        }
    }
    // copies of the form that get no page keep their header texts but lose the sample items
    for (std::size_t p = pages; p < n_sheets * per_sheet; ++p)
        clear_samples(wb.sheet_at(index + p / per_sheet), offsets[p % per_sheet]);

    // Nothing is written to dst before this line, so a refusal further up leaves it untouched.
    wb.save(dst);

    std::vector<std::string> notes;
    // More than one page occurs only with a positive capacity, so the `cap` quoted in the note is
    // the real page size.
    if (pages > 1) {
        const std::string where = n_sheets > 1 ? "工作表「" + base + "」到「" + titles.back() + "」"
                                               : "工作表「" + base + "」上下 " + std::to_string(pages) + " 份";
        notes.push_back("明细 " + std::to_string(rows.size()) + " 项，模板一页放 " + std::to_string(cap) + " 项，分成了 " +
                        std::to_string(pages) + " 页（" + where + "）");
    } else {
        notes.push_back("明细 " + std::to_string(rows.size()) + " 项，共 1 页（工作表「" + base + "」）");
    }
    if (!samples.empty()) notes.push_back("模板明细里原来写着的示例项已换成图纸上的项");
    return notes;
}

}  // namespace

}  // namespace kv::templ
