/*
 * Builds a template mapping from JSON, checks it, writes it back, and measures the detail table it
 * points at on a sheet. from_dict converts values but accepts an incomplete mapping; only check
 * rejects one. For the measures, stride comes first: its result is the st that the others take,
 * and st must be at least 1 because capacity and sample_cells step and divide by it. The measures
 * keep nothing between calls and work out the mapped columns afresh from the mapping.
 */
#include "export/template_mapping.hpp"

#include <algorithm>
#include <cmath>

#include "export/template_cells.hpp"
#include "export/template_xlsx/vocabulary.hpp"
#include "util/errors.hpp"
#include "util/numfmt.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace kv::tpl {

namespace {

using Json = nlohmann::ordered_json;

// Null becomes empty text, so a null name reads like a missing one; arrays and objects fall
// through to their JSON text.
std::string text_form(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
    if (v.is_number_integer()) return v.dump();
    if (v.is_number_float()) return num::py_repr(v.get<double>());
    if (v.is_null()) return "";
    return v.dump();
}

// Zero and false count as empty along with null and "", so a detail_row of 0 leaves the default 0,
// meaning not chosen, without an error.
bool empty_value(const Json& v) {
    return v.is_null() || (v.is_string() && v.get<std::string>().empty()) || (v.is_boolean() && !v.get<bool>()) ||
           (v.is_number() && v.get<double>() == 0.0);
}

// A JSON number cut toward zero, or a text spelling a whole decimal number; none otherwise.
std::optional<long long> to_integer(const Json& v) {
    // Booleans are not numbers to the JSON library, so true matches none of these branches and
    // gives none.
    if (v.is_number_integer()) return v.get<long long>();
    if (v.is_number_float()) return num::to_int_checked(std::trunc(v.get<double>()));
    if (v.is_string()) {
        // The whole text must match: " +12 " gives 12, but "12.9" gives none, although the JSON
        // number 12.9 is cut to 12.
        static const Regex re(R"(\s*[+-]?\d+\s*)");
        const std::string s = v.get<std::string>();
        if (!re.fullmatch(s)) return std::nullopt;
        return num::parse_int(s);
    }
    return std::nullopt;
}

// Keeps the object's own key order and silently drops unknown keys and empty values. Upper-casing
// lets "b3" pass the capital-letter patterns in check.
template <class Keys>
std::vector<std::pair<std::string, std::string>> entries(const Json& d, const char* field, const Keys& keys) {
    std::vector<std::pair<std::string, std::string>> out;
    if (!d.contains(field) || !d[field].is_object()) return out;
    for (const auto& [k, v] : d[field].items()) {
        if (std::find(keys.begin(), keys.end(), k) == keys.end() || empty_value(v)) continue;
        out.emplace_back(k, text::upper(text_form(v)));
    }
    return out;
}

}  // namespace

Mapping Mapping::from_dict(const Json& d) {
    Mapping m;
    if (!d.is_object()) return m;
    m.name = d.contains("name") ? text::strip(text_form(d["name"])) : "";
    m.sheet = d.contains("sheet") ? text::strip(text_form(d["sheet"])) : "";
    m.header = entries(d, "header", templ::HEADER_KEYS);
    m.detail = entries(d, "detail", templ::DETAIL_KEYS);
    if (d.contains("detail_row") && !empty_value(d["detail_row"])) {
        auto r = to_integer(d["detail_row"]);
        if (!r) throw ValueError("明细起始行要填整数：" + text_form(d["detail_row"]));
        m.detail_row = *r;
    }
    if (d.contains("blocks") && d["blocks"].is_array()) {
        // The set sorts the offsets and removes duplicates, and offsets below 1 are dropped: [20,
        // 10, 10, 0] is stored as [10, 20].
        std::set<long long> seen;
        for (const auto& b : d["blocks"]) {
            auto k = to_integer(b);
            if (!k) throw ValueError("模板里下面几份的位置要填整数：" + text_form(b));
            if (*k > 0) seen.insert(*k);
        }
        m.blocks.assign(seen.begin(), seen.end());
    }
    // empty_value is not used here, because 0 must survive as a given number for check to reject;
    // only null and "" mean automatic.
    if (d.contains("rows_per_page") && !d["rows_per_page"].is_null() &&
        !(d["rows_per_page"].is_string() && d["rows_per_page"].get<std::string>().empty())) {
        auto k = to_integer(d["rows_per_page"]);
        if (!k) throw ValueError("「每页明细」要填行数（整数），不填就是自动");
        m.rows_per_page = *k;
    }
    return m;
}

void Mapping::check() const {
    if (name.empty()) throw ValueError("给模板起个名字（比如客户名）");
    if (detail.empty()) throw ValueError("至少对上一列明细（比如「图纸标注」）");
    if (detail_row < 1) throw ValueError("还没定明细从第几行开始填：点一个明细字段，再点模板里第一行明细的格子");
    if (rows_per_page && *rows_per_page < 1) throw ValueError("「每页明细」至少 1 行；不填就是自动");
    // Both patterns expect the capitals that entries produces; a mapping filled in by other code
    // must supply capitals itself.
    static const Regex ref(R"([A-Z]{1,3}[0-9]+)"), col(R"([A-Z]{1,3})");
    for (const auto& [k, v] : header)
        if (!ref.fullmatch(v)) throw ValueError("「" + v + "」不是单元格地址");
    for (const auto& [k, v] : detail)
        if (!col.fullmatch(v)) throw ValueError("「" + v + "」不是列字母");
}

Json Mapping::to_dict() const {
    Json j = Json::object();
    j["name"] = name;
    j["sheet"] = sheet;
    j["header"] = Json::object();
    for (const auto& [k, v] : header) j["header"][k] = v;
    j["detail_row"] = detail_row;
    j["detail"] = Json::object();
    for (const auto& [k, v] : detail) j["detail"][k] = v;
    // Null stands for automatic and is read back by from_dict as no value.
    j["rows_per_page"] = rows_per_page ? Json(*rows_per_page) : Json(nullptr);
    j["blocks"] = blocks;
    return j;
}

// The pointer refers into this mapping's detail list, so it is valid only while that list stays
// unchanged.
const std::string* Mapping::detail_col(std::string_view key) const {
    for (const auto& [k, v] : detail)
        if (k == key) return &v;
    return nullptr;
}

namespace {

// Ascending and without duplicates, so two fields mapped to one column count once in the merge
// test of capacity.
std::vector<int> mapped_cols(const Mapping& m) {
    std::set<int> s;
    for (const auto& [k, v] : m.detail)
        if (int c = xlsx::column_index(v); c > 0) s.insert(c);
    return {s.begin(), s.end()};
}

// The clamp lets the measures run on a mapping that has not passed check: a detail_row of 0 is
// measured from row 1.
int first_row(const Mapping& m) { return static_cast<int>(std::clamp<long long>(m.detail_row, 1, xlsx::MAX_ROW)); }

std::string trimmed_text(const xlsx::Value& v) { return text::strip(plain_text(v)); }

}  // namespace

int stride(const xlsx::Sheet& ws, const Mapping& m) {
    int h = 1;
    const int r = first_row(m);
    // Only merges whose top row is the first detail row count. With that row at 10, a merge over
    // rows 10 to 11 gives 2, while one that began at row 9 is ignored.
    for (int c : mapped_cols(m))
        if (auto mr = merge_of(ws, r, c); mr && mr->min_row == r) h = std::max(h, mr->max_row - mr->min_row + 1);
    return h;
}

bool framed(const xlsx::Sheet& ws, const Mapping& m, int st) {
    const int r0 = first_row(m);
    for (int c : mapped_cols(m))
        for (int r = r0; r < r0 + st; ++r)
            if (bordered(ws, r, c)) return true;
    return false;
}

// In a bordered table the columns come from the borders, so bordered columns without a mapped
// field are included; otherwise the mapped columns are all there is to go by.
std::vector<int> table_cols(const xlsx::Sheet& ws, const Mapping& m, int st) {
    if (!framed(ws, m, st)) return mapped_cols(m);
    std::vector<int> out;
    const int r0 = first_row(m);
    for (int c = 1; c <= ws.max_col(); ++c)
        for (int r = r0; r < r0 + st; ++r)
            if (bordered(ws, r, c)) {
                out.push_back(c);
                break;
            }
    return out;
}

// Row offsets are relative to r, so the merges of two items compare equal when they have the same
// shape: rows 10 to 11 seen from 10 and rows 12 to 13 seen from 12 both give offsets 0 and 1.
std::set<std::tuple<int, int, int, int>> row_merges(const xlsx::Sheet& ws, int r, int st) {
    std::set<std::tuple<int, int, int, int>> out;
    for (const auto& mr : ws.merged())
        if (mr.min_row >= r && mr.min_row < r + st)
            out.emplace(mr.min_row - r, mr.max_row - r, mr.min_col, mr.max_col);
    return out;
}

std::optional<long long> capacity(const xlsx::Sheet& ws, const Mapping& m, int st) {
    if (m.rows_per_page && *m.rows_per_page != 0) return *m.rows_per_page;
    const std::vector<int> cols = mapped_cols(m);
    const int first = first_row(m);
    const bool is_framed = framed(ws, m, st);
    const std::vector<int> span = table_cols(ws, m, st);
    const auto pattern = row_merges(ws, first, st);
    auto in = [](const std::vector<int>& v, int c) { return std::find(v.begin(), v.end(), c) != v.end(); };

    // Tells whether row r holds content that does not belong to an item. Inside a bordered table
    // only a label or footer word does; elsewhere any text does, unless it is a number in a mapped
    // column or repeats the first item's text.
    auto foreign = [&](int r) {
        for (int c = 1; c <= ws.max_col(); ++c) {
            const xlsx::Value& v = ws.value(r, c);
            if (xlsx::is_absent(v)) continue;
            const std::string t = trimmed_text(v);
            if (t.empty() || text::starts_with(t, "=")) continue;
            if (is_framed && in(span, c)) {
                if (label_prefix(v) || FOOTER_WORDS().count(norm(v))) return true;
                continue;
            }
            if (in(cols, c) && numberish(v)) continue;
            // Finds the matching row of the first item: with first 10 and st 2, row 15 is compared
            // with row 11.
            const xlsx::Value& same = ws.value(first + (r - first) % st, c);
            if (!xlsx::is_absent(same) && trimmed_text(same) == t) continue;
            return true;
        }
        return false;
    };
    // A merge the first item lacks ends the table if it covers two mapped columns or at least half
    // the table's width: of 7 columns, a merge of 4 is enough (8 >= 7), one of 3 is not (6 < 7).
    auto wide_merge = [&](int r) {
        for (const auto& rec : row_merges(ws, r, st)) {
            if (pattern.count(rec)) continue;
            const int c0 = std::get<2>(rec), c1 = std::get<3>(rec);
            int hits = 0;
            for (int c : cols) hits += (c >= c0 && c <= c1) ? 1 : 0;
            if (hits >= 2 || 2 * (c1 - c0 + 1) >= static_cast<int>(span.size())) return true;
        }
        return false;
    };

    long long n = 0;
    for (long long r = first; r <= ws.max_row(); r += st) {
        // The first item is counted untested, since it is the pattern for the rest. With first 10
        // and st 2, a footer in row 14 stops the count at 2.
        if (n != 0) {
            bool unlike = false;
            for (int k = 0; k < st && !unlike; ++k) unlike = foreign(static_cast<int>(r) + k);
            if (!unlike && is_framed) {
                bool any = false;
                for (int k = 0; k < st && !any; ++k)
                    for (int c : cols)
                        if (bordered(ws, static_cast<int>(r) + k, c)) {
                            any = true;
                            break;
                        }
                unlike = !any || wide_merge(static_cast<int>(r));
            }
            if (unlike) return n;
        }
        ++n;
    }
    return std::nullopt;
}

std::vector<std::pair<int, int>> sample_cells(const xlsx::Sheet& ws, const Mapping& m, int st, long long n) {
    std::set<std::pair<int, int>> out;
    const int first = first_row(m);
    // Limits n to the items that can start on the sheet, so a huge rows_per_page cannot make the
    // loop below run away.
    n = std::min<long long>(n, (xlsx::MAX_ROW - first) / st + 1);
    for (int c : table_cols(ws, m, st))
        for (int k = 0; k < st; ++k) {
            std::vector<std::pair<int, std::string>> line;
            for (long long i = 0; i < n; ++i) {
                const long long r = first + i * st + k;
                // The limit on n covers only an item's top row; its lower rows may still pass the
                // end of the sheet.
                if (r > xlsx::MAX_ROW) break;
                line.emplace_back(static_cast<int>(r), trimmed_text(ws.value(static_cast<int>(r), c)));
            }
            // Text that is the same in every item is part of the form and is not reported. This
            // takes at least two items to compare, so with n of 1 such text is reported as a
            // sample.
            if (line.size() >= 2 && !line.front().second.empty() &&
                std::all_of(line.begin(), line.end(), [&](const auto& e) { return e.second == line.front().second; }))
                continue;
            for (const auto& [r, t] : line)
                if (!t.empty() && !text::starts_with(t, "=") && !numberish(ws.value(r, c))) out.emplace(r, c);
        }
    return {out.begin(), out.end()};
}

}  // namespace kv::tpl
