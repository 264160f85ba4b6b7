// How a customer template receives the plan: the mapping record (sheet, header cells, first
// detail row, detail columns, items per page, further copies on the sheet), its construction
// from the JSON object the pages send or the store holds, its check, and the measures of the
// template's detail table: rows per item, bordered or not, the table's columns, how many
// items one copy holds, and the cells that hold pre-written sample items.
//
// Failures: from_dict raises ValueError "「每页明细」要填行数（整数），不填就是自动" for an
// unreadable rows_per_page and ValueError for a detail_row or blocks entry that is no whole
// number; check raises the messages of the template store (name, detail, detail_row,
// rows_per_page, then each reference). The table measures only read the sheet.
#pragma once
#include <nlohmann/json.hpp>

#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/xlsx.hpp"

namespace kv::tpl {

// Label words of the rows below a form's detail area.
inline const std::set<std::string>& FOOTER_WORDS() {
    static const std::set<std::string> w = {"确认", "签字", "签名", "判定", "检验员", "批准", "日期",
                                            "操作员", "编制", "审核", "备注", "结论", "制表"};
    return w;
}

struct Mapping {
    std::string name;
    std::string sheet;
    std::vector<std::pair<std::string, std::string>> header;  // header key -> cell ("B3")
    long long detail_row = 0;
    std::vector<std::pair<std::string, std::string>> detail;  // detail key -> column ("C")
    std::optional<long long> rows_per_page;
    std::vector<long long> blocks;  // ascending row offsets >= 1 of further copies

    // Non-text name and sheet values read as Python's str() would write them ("1", "True").
    static Mapping from_dict(const nlohmann::ordered_json& d);
    void check() const;
    nlohmann::ordered_json to_dict() const;
    const std::string* detail_col(std::string_view key) const;
};

// Rows one detail item takes (the tallest merge starting on detail_row in a mapped column).
int stride(const xlsx::Sheet& ws, const Mapping& m);
// Whether a mapped cell of the first item is bordered.
bool framed(const xlsx::Sheet& ws, const Mapping& m, int stride);
// The table's columns, ascending.
std::vector<int> table_cols(const xlsx::Sheet& ws, const Mapping& m, int stride);
// Merges beginning in rows r .. r + stride - 1 as (top offset, bottom offset, first col, last col).
std::set<std::tuple<int, int, int, int>> row_merges(const xlsx::Sheet& ws, int r, int stride);
// Items one copy of the table holds; none when the items run on to the sheet's end.
std::optional<long long> capacity(const xlsx::Sheet& ws, const Mapping& m, int stride);
// Cells (row, column) of the first n items holding pre-written sample content, sorted.
std::vector<std::pair<int, int>> sample_cells(const xlsx::Sheet& ws, const Mapping& m, int stride, long long n);

}  // namespace kv::tpl
