/*
 * Reads, writes and validates the mapping between template cells and data fields, and guesses one
 * from a sheet. from_dict() only converts and tidies; the rules for a usable mapping are in
 * check(), which callers run separately. guess_mapping() scores rows by how many column titles
 * they hold, takes the best as the table header, derives the first detail row and repeated tables
 * from it, and then looks above it for labelled single values. Key and word tables at the top
 * drive both halves, and their order matters because the first match wins.
 */
#include "export/template_map.hpp"
#include "util/json_lookup.hpp"

#include <algorithm>
#include <climits>
#include <cmath>

#include "export/template_cells.hpp"
#include "export/template_map_internal.hpp"
#include "util/numfmt.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace kv::tpl {

// from_dict() silently drops header keys that are not listed here. 「页码」 has no word list in
// GUESS_HEADER, so the guess never fills it.
const std::vector<std::string> HEADER_KEYS = {"公司名称", "零件名称", "图号",     "材料",     "图纸单位", "客户",
                                              "供应商",   "批次/工单号", "检验日期", "检验员", "页码"};
// Each key is paired with the label that check() shows in its messages.
const std::vector<std::pair<std::string, std::string>> DETAIL_FIELDS = {
    {"no", "序号 / 气泡号"}, {"view", "视图"}, {"category", "类别 / 检验项目"}, {"raw", "图纸标注"},
    {"nominal", "基本尺寸"}, {"upper", "上偏差"}, {"lower", "下偏差"}, {"tol", "公差"}, {"usl", "上限"},
    {"lsl", "下限"}, {"gauge", "量具"}, {"key", "关键特性"}, {"note", "备注"}};
// Built from DETAIL_FIELDS, which has to stay above it: objects of one source file are initialised
// in the order of their definitions.
const std::vector<std::string> DETAIL_KEYS = [] {
    std::vector<std::string> out;
    for (const auto& f : DETAIL_FIELDS) out.push_back(f.first);
    return out;
}();
// If any of these columns is present, header_hits() leaves a 「标准值」 column as the nominal size.
const std::vector<std::string> LIMIT_KEYS = {"upper", "lower", "tol", "usl", "lsl"};
const std::vector<std::string> FOOTER_WORDS = {"确认", "签字", "签名", "判定", "检验员", "批准", "日期",
                                               "操作员", "编制", "审核", "备注", "结论", "制表"};

namespace {

using Words = std::vector<std::string>;

// Used twice: as words for the category column, and in header_hits() to tell which category titles
// may stand in for a missing raw column.
const Words ITEM_WORDS = {"检验项目", "检验内容", "检查项目", "检查内容", "测量项目", "项目", "项目名称", "特性名称"};

// Exact titles for each field. The table is built on the first call and then shared.
const std::vector<std::pair<std::string, Words>>& guess_detail() {
    static const std::vector<std::pair<std::string, Words>> t = [] {
        Words category = {"类别", "特性类别", "尺寸类别"};
        category.insert(category.end(), ITEM_WORDS.begin(), ITEM_WORDS.end());
        return std::vector<std::pair<std::string, Words>>{
            {"no", {"序号", "气泡号", "编号", "No", "NO", "No.", "球标号", "检验项目序号", "项次"}},
            {"view", {"视图"}},
            {"category", category},
            {"raw", {"图纸标注", "图纸尺寸", "图纸要求", "技术要求", "标准尺寸", "设计值", "规格", "要求", "检验标准",
                     "检验要求", "标准"}},
            {"nominal", {"基本尺寸", "名义尺寸", "公称尺寸", "标准值"}},
            {"upper", {"上偏差"}},
            {"lower", {"下偏差"}},
            {"tol", {"公差"}},
            {"usl", {"上限", "上限值", "最大值", "USL", "MAX"}},
            {"lsl", {"下限", "下限值", "最小值", "LSL", "MIN"}},
            {"gauge", {"量具", "检具", "检测工具", "检验工具", "测量工具", "检验方法", "量检具", "检查工具", "检测方法",
                       "测量方法", "检验设备"}},
            {"key", {"关键特性", "特殊特性", "重要度"}},
            {"note", {"备注"}},
        };
    }();
    return t;
}

// A title matches if it contains any include word and no exclude word: 「尺寸规格」 is raw, but 「实测尺寸」
// is not, because of 「实测」.
struct Fuzzy {
    std::string key;
    Words include, exclude;
};
const std::vector<Fuzzy> GUESS_DETAIL_FUZZY = {
    {"raw", {"尺寸", "规格", "标准", "要求"}, {"样本", "数量", "频率", "结果", "实测", "判定", "依据"}},
    {"gauge", {"量具", "检具", "工具", "仪器", "方法", "设备"}, {"特性", "编号", "清单"}},
};

// 「客户名称」 stands under two keys. The first such label goes to 「图纸单位」; a second one finds that key
// taken and goes to 「客户」.
const std::vector<std::pair<std::string, Words>> GUESS_HEADER = {
    {"零件名称", {"零件名称", "产品名称", "品名", "零件名", "名称", "部品名称", "物料名称", "物料名", "产品品名", "零部件名称",
              "产品/材料品名"}},
    {"图号", {"图号", "零件图号", "图纸编号", "零件号", "产品图号", "品番", "料号", "物料编码"}},
    {"公司名称", {"公司名称", "单位名称", "公司", "厂名"}},
    {"图纸单位", {"图纸单位", "客户名称"}},
    {"材料", {"材料", "材质", "原材料"}},
    {"客户", {"客户", "顾客", "客户名称"}},
    {"供应商", {"供应商", "供应商名称", "供方", "供方名称", "供货单位"}},
    {"批次/工单号", {"批次", "批号", "工单号", "生产批号", "批次号", "订单号", "炉批号"}},
    {"检验日期", {"检验日期", "日期", "检测日期"}},
    {"检验员", {"检验员", "检验", "检测员", "检验人"}},
};
// Endings tried after the exact words, so that 「部件图号」 still finds 「图号」.
const std::vector<std::pair<std::string, std::string>> GUESS_HEADER_TAIL = {
    {"检验员", "检验员"}, {"品名", "零件名称"}, {"图号", "图号"}};

bool contains(const Words& w, std::string_view t) { return std::find(w.begin(), w.end(), t) != w.end(); }

using json_lookup::truthy;

// The text form of a scalar: texts as they are, numbers and booleans as the sheet's plain
// text shows them ("1", "1.5", "True"); null gives none, containers are refused.
std::optional<std::string> scalar_text(const Json& v, const std::string& what) {
    if (v.is_null()) return std::nullopt;
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return std::string(v.get<bool>() ? "True" : "False");
    if (v.is_number_integer()) return num::int_str(v.get<long long>());
    if (v.is_number_unsigned()) return std::to_string(v.get<unsigned long long>());
    if (v.is_number_float()) return num::py_repr(v.get<double>());
    throw ValueError("映射里的「" + what + "」要是文字");
}

// Whole-number conversion: numbers cut toward zero, texts of a whole decimal number, booleans
// as 1 and 0; none for anything else and for values beyond the range of int.
std::optional<int> to_int(const Json& v) {
    long long out = 0;
    if (v.is_boolean()) out = v.get<bool>() ? 1 : 0;
    else if (v.is_number_integer()) out = v.get<long long>();
    else if (v.is_number_unsigned()) {
        if (v.get<unsigned long long>() > static_cast<unsigned long long>(INT_MAX)) return std::nullopt;
        out = static_cast<long long>(v.get<unsigned long long>());
    } else if (v.is_number_float()) {
        double d = v.get<double>();
        // The range is tested before the cast, since converting a double that does not fit is
        // undefined. Fractions are cut: 2.9 gives 2 and -2.9 gives -2.
        if (!std::isfinite(d) || std::fabs(d) >= 2147483648.0) return std::nullopt;
        out = static_cast<long long>(std::trunc(d));
    } else if (v.is_string()) {
        auto p = num::parse_int(v.get_ref<const std::string&>());
        if (!p) return std::nullopt;
        out = *p;
    } else {
        return std::nullopt;
    }
    if (out > INT_MAX || out < INT_MIN) return std::nullopt;
    return static_cast<int>(out);
}

TextMap keyed(const Json& d, const char* field, const std::vector<std::string>& keys) {
    TextMap out;
    auto it = d.find(field);
    if (it == d.end() || !truthy(*it)) return out;
    if (!it->is_object()) throw ValueError(std::string("映射里的「") + field + "」要是对象");
    for (auto e = it->begin(); e != it->end(); ++e) {
        // Unknown keys and values that are not truthy are skipped without an error, so an emptied
        // field simply disappears from the mapping.
        if (std::find(keys.begin(), keys.end(), e.key()) == keys.end() || !truthy(e.value())) continue;
        auto t = scalar_text(e.value(), e.key());
        // Reading through t relies on truthy() having turned null away, the one case in which
        // scalar_text() returns none. Upper case turns "b3" into "B3".
        set_entry(out, e.key(), text::upper(*t));
    }
    return out;
}

std::string name_text(const Json& d, const char* field) {
    auto it = d.find(field);
    if (it == d.end()) return {};
    return text::strip(scalar_text(*it, field).value_or(""));
}

}  // namespace

// The pointer leads into the map itself and goes stale once set_entry() or drop_entry() changes
// it; copy the text before such a call.
const std::string* entry(const TextMap& m, std::string_view key) {
    for (const auto& [k, v] : m)
        if (k == key) return &v;
    return nullptr;
}

// An existing key keeps its position and a new one goes to the end, so the map stays in order of
// first insertion with each key once, as long as entries are added through here.
void set_entry(TextMap& m, std::string_view key, std::string value) {
    for (auto& [k, v] : m)
        if (k == key) {
            v = std::move(value);
            return;
        }
    m.emplace_back(std::string(key), std::move(value));
}

bool drop_entry(TextMap& m, std::string_view key) {
    for (auto it = m.begin(); it != m.end(); ++it)
        if (it->first == key) {
            // Erasing invalidates the iterator, so the loop has to end here.
            m.erase(it);
            return true;
        }
    return false;
}

Mapping Mapping::from_dict(const Json& d) {
    if (!d.is_object()) throw ValueError("映射要是一个 JSON 对象");
    Mapping m;
    m.name = name_text(d, "name");
    m.sheet = name_text(d, "sheet");
    m.header = keyed(d, "header", HEADER_KEYS);
    m.detail = keyed(d, "detail", DETAIL_KEYS);
    // A missing, null or otherwise not truthy value leaves the member's default in place, and
    // check() then decides whether that will do.
    if (auto it = d.find("detail_row"); it != d.end() && truthy(*it)) {
        auto v = to_int(*it);
        if (!v) throw ValueError("「明细第一行」要是整数");
        m.detail_row = *v;
    }
    if (auto it = d.find("blocks"); it != d.end() && truthy(*it)) {
        if (!it->is_array()) throw ValueError("映射里的「blocks」要是整数列表");
        for (const Json& b : *it) {
            auto v = to_int(b);
            if (!v) throw ValueError("映射里的「blocks」要是整数列表");
            // Offsets of zero or less are dropped, and the rest is sorted without repeats: [30, 0,
            // 15, 30] becomes [15, 30].
            if (*v > 0) m.blocks.push_back(*v);
        }
        std::sort(m.blocks.begin(), m.blocks.end());
        m.blocks.erase(std::unique(m.blocks.begin(), m.blocks.end()), m.blocks.end());
    }
    // Null and "" mean automatic and stay unset. A 0 is kept as a number: check() refuses it,
    // while capacity() treats it like an unset value.
    if (auto it = d.find("rows_per_page");
        it != d.end() && !it->is_null() && !(it->is_string() && it->get_ref<const std::string&>().empty())) {
        auto v = to_int(*it);
        if (!v) throw ValueError("「每页明细」要填行数（整数），不填就是自动");
        m.rows_per_page = *v;
    }
    return m;
}

// Writes the same fields that from_dict() reads; an unset rows_per_page becomes null, which
// from_dict() reads as unset again.
Json Mapping::to_dict() const {
    Json out = Json::object();
    out["name"] = name;
    out["sheet"] = sheet;
    Json h = Json::object();
    for (const auto& [k, v] : header) h[k] = v;
    out["header"] = std::move(h);
    out["detail_row"] = detail_row;
    Json dt = Json::object();
    for (const auto& [k, v] : detail) dt[k] = v;
    out["detail"] = std::move(dt);
    out["rows_per_page"] = rows_per_page ? Json(*rows_per_page) : Json(nullptr);
    Json b = Json::array();
    for (int x : blocks) b.push_back(x);
    out["blocks"] = std::move(b);
    return out;
}

// Throws at the first rule broken, so the order of the tests decides which message the user sees.
void Mapping::check() const {
    if (name.empty()) throw ValueError("给模板起个名字（比如客户名）");
    if (detail.empty()) throw ValueError("至少对上一列明细（比如「图纸标注」）");
    if (detail_row < 1) throw ValueError("还没定明细从第几行开始填：点一个明细字段，再点模板里第一行明细的格子");
    if (rows_per_page && *rows_per_page < 1) throw ValueError("「每页明细」至少 1 行；不填就是自动");
    // Dollar signs are allowed, so "$B$3" passes. The group holds the row digits, and the test
    // below refuses rows made of zeros only, such as "B0".
    static const Regex cell(R"(\$?[A-Za-z]{1,3}\$?([0-9]+))");
    for (const auto& [k, v] : header) {
        auto m = cell.fullmatch(v);
        if (!m) throw CellReferenceError("表头「" + k + "」的格子「" + v + "」不是格子的位置（比如 B3）");
        if (m->group(1).find_first_not_of('0') == std::string::npos)
            throw CellReferenceError("表头「" + k + "」的格子「" + v + "」不对：行号从 1 开始");
    }
    // Falls back to the key itself if DETAIL_FIELDS has no label for it.
    auto label = [](const std::string& key) {
        for (const auto& [k, text] : DETAIL_FIELDS)
            if (k == key) return text;
        return key;
    };
    static const Regex col(R"([A-Za-z]{1,3})");
    for (const auto& [k, v] : detail)
        if (!col.fullmatch(v)) throw ValueError("明细「" + label(k) + "」的列「" + v + "」不对：列要写 A 到 ZZZ 的字母");
    // Two fields in one column would write over each other in every row.
    for (auto a = detail.begin(); a != detail.end(); ++a)
        for (auto b = detail.begin(); b != a; ++b)
            if (text::upper(a->second) == text::upper(b->second))
                throw ValueError("明细「" + label(b->first) + "」和「" + label(a->first) + "」都对着 " +
                                 text::upper(a->second) + " 列：一列只能填一个明细字段");
}

// A whole run of unusable characters becomes one blank: "a/b: c" gives "a b c". Blanks and dots at
// the ends go too, so ".." ends up empty and is refused.
std::string safe_name(std::string_view name) {
    static const Regex bad(R"([\\/:*?"<>|\s\x00-\x1f\x7f]+)");
    std::string s = bad.sub(" ", name);
    s = text::strip_chars(s, " .");
    if (s.empty()) throw ValueError("模板名字不能为空");
    return text::substr(s, 0, 40);
}

// ---------------------------------------------------------------- guessing

namespace detail {

// The rows a header starting at r may take: r alone, or further down if a merge starts in r, but
// three rows at most. A merge over rows 5 to 9 gives 5, 6 and 7.
std::vector<int> band(const xlsx::Sheet& ws, int r) {
    int last = r;
    for (const auto& m : ws.merged())
        if (m.min_row == r && m.max_row > r) last = std::max(last, std::min(m.max_row, r + 2));
    std::vector<int> out;
    for (int i = r; i <= last; ++i) out.push_back(i);
    return out;
}

std::optional<std::string> detail_key(const std::string& t, const TextMap& taken) {
    for (const auto& [key, words] : guess_detail())
        if (contains(words, t)) {
            // An exact title whose field is taken ends the search, so a second column with that
            // title is not pushed into another field by the fuzzy words.
            if (entry(taken, key)) return std::nullopt;
            return key;
        }
    for (const Fuzzy& f : GUESS_DETAIL_FUZZY) {
        if (entry(taken, f.key)) continue;
        bool in = std::any_of(f.include.begin(), f.include.end(), [&](const std::string& w) { return text::contains(t, w); });
        bool out = std::any_of(f.exclude.begin(), f.exclude.end(), [&](const std::string& w) { return text::contains(t, w); });
        if (in && !out) return f.key;
    }
    return std::nullopt;
}

// Collects the titles in the header band at r, at most one for each column. hits maps a field to
// its column letters; texts keeps, for the same fields, the title and the offset of its top row
// from r, which guess_mapping() needs to recognise repeated headers.
Hits header_hits(const xlsx::Sheet& ws, int r, int ncols) {
    Hits h;
    std::vector<int> b = band(ws, r);
    for (int c = 1; c <= ncols; ++c) {
        // From the bottom up, so that a subtitle such as 「上限」 wins over a group title merged above
        // it.
        for (auto it = b.rbegin(); it != b.rend(); ++it) {
            int rr = *it;
            std::string t = top_text(ws, rr, c);
            if (t.empty()) continue;
            auto key = detail_key(t, h.hits);
            if (!key) continue;
            // A title merged over several columns reads the same in each and must count once.
            // Without this, 「方法要求」 over two columns would become raw in the first and, with raw
            // taken, gauge in the second.
            bool seen = std::any_of(h.texts.begin(), h.texts.end(), [&](const auto& e) { return e.second.second == t; });
            if (seen) continue;
            set_entry(h.hits, *key, xlsx::column_letters(c));
            // The offset is negative if the merge begins above r.
            h.texts.emplace_back(*key, std::make_pair(top_row(ws, rr, c) - r, t));
            break;
        }
    }
    // Without a raw column, another one takes its place: a 「标准值」 column if there are no limit
    // columns, else a category column titled with one of ITEM_WORDS.
    if (!entry(h.hits, "raw")) {
        auto text_of_key = [&](const std::string& k) -> const std::string* {
            for (const auto& e : h.texts)
                if (e.first == k) return &e.second.second;
            return nullptr;
        };
        std::optional<std::string> from;
        const std::string* nominal = text_of_key("nominal");
        bool limits = std::any_of(LIMIT_KEYS.begin(), LIMIT_KEYS.end(), [&](const std::string& k) { return entry(h.hits, k); });
        if (nominal && *nominal == "标准值" && !limits) from = "nominal";
        else if (const std::string* cat = text_of_key("category"); cat && contains(ITEM_WORDS, *cat)) from = "category";
        if (from) {
            // Copied, because drop_entry() invalidates the pointer that entry() returns.
            std::string col = *entry(h.hits, *from);
            drop_entry(h.hits, *from);
            h.hits.emplace_back("raw", col);
            for (auto it = h.texts.begin(); it != h.texts.end(); ++it)
                if (it->first == *from) {
                    auto v = it->second;
                    h.texts.erase(it);
                    // texts is renamed along with hits, so each of its keys can still be looked up
                    // there.
                    h.texts.emplace_back("raw", v);
                    break;
                }
        }
    }
    return h;
}

// Keys already in header are passed over, so a label can fall through to a later key that shares
// its word.
std::optional<std::string> header_key(const std::string& t, const TextMap& header) {
    for (const auto& [key, words] : GUESS_HEADER)
        if (contains(words, t) && !entry(header, key)) return key;
    for (const auto& [tail, key] : GUESS_HEADER_TAIL)
        if (text::ends_with(t, tail) && !entry(header, key)) return key;
    return std::nullopt;
}

// Finds where the value for a label goes: the first blank cell to its right, given as the top-left
// of its merge. Other words end the search, and so does an unbordered cell if the label itself is
// bordered.
std::optional<std::string> value_cell(const xlsx::Sheet& ws, int row, int col) {
    auto mr = merge_of(ws, row, col);
    bool framed = bordered(ws, row, col);
    int c = mr ? mr->max_col + 1 : col + 1;
    // At most eight columns past the label's own: for column 2 the search ends at 10, or earlier
    // at the sheet's last column.
    int end = std::min(ws.max_col(), col + 8);
    while (c <= end) {
        auto m2 = merge_of(ws, row, c);
        int tr = m2 ? m2->min_row : row, tc = m2 ? m2->min_col : c;
        if (framed && !bordered(ws, tr, tc)) break;
        const xlsx::Value& v = ws.value(tr, tc);
        if (xlsx::is_absent(v) || text::strip(plain_text(v)).empty()) return xlsx::cell_ref(tr, tc);
        // Cells that are neither blank nor words, such as 0, are stepped over.
        if (!norm(v).empty()) break;
        c = m2 ? m2->max_col + 1 : c + 1;
    }
    // With no free cell, a label such as 「检验日期：」 merged over several columns takes the value into
    // its own cell.
    if (mr && mr->max_col > mr->min_col && label_prefix(ws.value(mr->min_row, mr->min_col)))
        return xlsx::cell_ref(mr->min_row, mr->min_col);
    return std::nullopt;
}

// Handles a title merged over a number column and a text column. If 「检验项目」 spans B:C, with numbers
// in B and nothing in C, "no" becomes B and the category moves to C. Needs m.detail_row to be set,
// as it reads the first five detail rows.
void split_numbered(const xlsx::Sheet& ws, Mapping& m, int header_row, const Texts& texts) {
    if (entry(m.detail, "no")) return;
    std::string key = entry(m.detail, "category") ? "category" : entry(m.detail, "raw") ? "raw" : "";
    if (key.empty()) return;
    int c = xlsx::column_index(*entry(m.detail, key));
    // The upper bound keeps column c + 1 on the sheet.
    if (c < 1 || c >= xlsx::MAX_COL) return;
    int move = 0;
    for (const auto& e : texts)
        if (e.first == key) move = e.second.first;
    auto mr = merge_of(ws, header_row + move, c);
    if (!mr || mr->max_col <= c) return;
    int numbers = 0;
    bool next_empty = true;
    for (int r = m.detail_row; r < m.detail_row + 5; ++r) {
        if (numberish(ws.value(r, c))) ++numbers;
        const xlsx::Value& n = ws.value(r, c + 1);
        auto s = std::get_if<std::string>(&n);
        if (!xlsx::is_absent(n) && !(s && s->empty())) next_empty = false;
    }
    if (numbers >= 3 && next_empty) {
        // Copied first, because adding "no" may move the entries that the pointer leads to.
        std::string own = *entry(m.detail, key);
        set_entry(m.detail, "no", own);
        set_entry(m.detail, key, xlsx::column_letters(c + 1));
    }
}

}  // namespace detail

Mapping guess_mapping(const xlsx::Sheet& ws, const std::string& name) {
    Mapping m;
    m.name = name;
    m.sheet = ws.title();
    const int nrows = std::min(ws.max_row(), MAX_ROWS);
    const int ncols = std::min(ws.max_col(), MAX_COLS);
    int best_row = 0;
    detail::Hits best;
    for (int r = 1; r <= nrows; ++r) {
        detail::Hits h = detail::header_hits(ws, r, ncols);
        // Strictly more, so the topmost of equally good rows wins, and repeats of the table
        // further down do not replace it.
        if (h.hits.size() > best.hits.size()) {
            best_row = r;
            best = std::move(h);
        }
    }
    // Fewer than three titles are not taken for a table, and the detail part then stays empty.
    if (best.hits.size() >= 3) {
        m.detail = best.hits;
        int dr = detail::band(ws, best_row).back() + 1;
        int bottom = 0;
        for (const auto& [key, col] : best.hits)
            if (auto mr = merge_of(ws, best_row, xlsx::column_index(col))) bottom = std::max(bottom, mr->max_row);
        // band() stops after three rows, but a title may be merged further down: for a header in
        // rows 5 to 9, dr is 8 and bottom is 9, so the items start in row 10.
        m.detail_row = std::max(dr, bottom + 1);
        std::vector<std::pair<int, std::pair<int, std::string>>> entries;  // column, (move, text)
        for (const auto& [key, mv] : best.texts) entries.emplace_back(xlsx::column_index(*entry(best.hits, key)), mv);
        // Looks for copies of the header below the first one. Each title has to stand at its own
        // column and offset; a header in row 5 repeated in row 35 adds the block offset 30.
        for (int r = m.detail_row; r <= ws.max_row(); ++r) {
            bool all = true;
            for (const auto& [c, mv] : entries) {
                int rr = r + mv.first;
                auto mr = rr >= 1 ? merge_of(ws, rr, c) : std::nullopt;
                // A merged title counts only at its top row, or a title two rows high would match
                // at two values of r.
                if (rr < 1 || (mr && mr->min_row != rr) || top_text(ws, rr, c) != mv.second) {
                    all = false;
                    break;
                }
            }
            if (all) m.blocks.push_back(r - best_row);
        }
        // The note column has helped to find the header and its copies, but the guess does not
        // propose it. Dropping it leaves best.hits as it was, since m.detail is a copy.
        drop_entry(m.detail, "note");
        detail::split_numbered(ws, m, best_row, best.texts);
    }
    // Labels are sought above the best header row, or in all scanned rows if no row held a title.
    int last = best_row ? best_row - 1 : nrows;
    for (int r = 1; r <= last; ++r)
        for (int c = 1; c <= ncols; ++c) {
            std::string t = norm(ws.value(r, c));
            if (t.empty()) continue;
            auto key = detail::header_key(t, m.header);
            if (!key) continue;
            // The key is taken only once a target is found, so a later label with the same meaning
            // can still supply it.
            if (auto target = detail::value_cell(ws, r, c)) set_entry(m.header, *key, *target);
        }
    return m;
}

}  // namespace kv::tpl
