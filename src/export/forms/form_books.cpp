/*
 * Describes each form as a Book of widths, headings, labels and column roles, and turns one into
 * workbook bytes on request. The Books are built once, on first use, and then only read, while
 * every call of make_book lays out a new workbook. build derives the row numbers from the
 * orientation and the number of detail rows, registers the cell formats, writes the cells from top
 * to bottom, then sets the page and saves. Column numbers in a Book are 1-based and must agree
 * with the length of its widths.
 */
#include "export/forms/form_books.hpp"

#include <algorithm>

#include "platform/xlsx/edit.hpp"
#include "util/errors.hpp"

namespace kv::forms {

namespace {

using xlsx::AlignSpec;
using xlsx::FontSpec;
using xlsx::MergedRange;

// A text written into col, with the cells up to last_col merged into it. Signatures carry row 0,
// because build puts them on the row it works out for them.
struct Label {
    int row, col, last_col;
    std::string text;
};

// One form's paper layout.
struct Book {
    std::string name;
    // Also decides the rows: a landscape form has label rows 3 and 4 and its heading at row 5, a
    // portrait form has label rows 3 to 5 and its heading at row 6.
    bool landscape = false;
    std::vector<double> widths;         // column widths, A first
    // Both heading rows need one entry per width, since build indexes them by column.
    std::vector<std::string> heading;   // first heading row, one text per column ("" under a merge)
    std::vector<std::string> heading2;  // second heading row
    std::vector<std::pair<int, int>> heading_merge;  // column spans merged across heading row 1
    // Columns outside this range are merged down over both heading rows, so their text belongs in
    // the first heading row.
    int result_first = 0, result_last = 0;           // results columns (1-based), merged in row 1
    std::vector<Label> labels;          // header label cells, merged from col to last_col
    int detail_rows = 10;
    std::string closing;
    std::vector<Label> signatures;      // on the last row
    // build tests the judge and defect columns first, so listing one of them here changes nothing.
    std::vector<int> left_cols;         // detail columns aligned left
    int judge_col = 0;
    int defect_col = 0;  // shrinks its formula's text into the cell
};

Book incoming(const std::string& name, const std::string& partner, const std::string& closing) {
    Book b;
    b.name = name;
    b.widths = {4.5, 9.5, 14, 9, 6, 6, 6, 6, 6, 13, 9};
    b.heading = {"序号", "检验项目", "图纸要求", "量具", "实测值", "", "", "", "", "判定", "不良描述"};
    b.heading2 = {"", "", "", "", "1", "2", "3", "4", "5", "", ""};
    b.result_first = 5;
    b.result_last = 9;
    b.labels = {{3, 1, 4, partner + "："}, {3, 5, 8, "零件名称："}, {3, 9, 11, "图号："},
                {4, 1, 4, "材料："},       {4, 5, 8, "批次/工单号："}, {4, 9, 11, "数量："},
                {5, 1, 4, "检验日期："},   {5, 5, 8, "检验员："},   {5, 9, 11, "审核："}};
    b.detail_rows = 10;
    b.closing = closing;
    b.signatures = {{0, 1, 4, "检验员："}, {0, 5, 8, "审核："}, {0, 9, 11, "日期："}};
    b.left_cols = {2, 3, 11};
    b.judge_col = 10;
    b.defect_col = 11;
    return b;
}

Book in_process() {
    Book b;
    b.name = "制程检验报告";
    b.landscape = true;
    b.widths = {4.5, 9, 14, 7, 7, 9, 6.5, 6.5, 6.5, 6.5, 6.5, 6.5, 13, 9, 10};
    b.heading = {"序号", "检验项目", "图纸要求", "上限", "下限", "量具", "实测值", "", "", "", "", "", "判定",
                 "不良描述", "备注"};
    b.heading2 = {"", "", "", "", "", "", "首检", "巡检1", "巡检2", "巡检3", "巡检4", "末检", "", "", ""};
    b.result_first = 7;
    b.result_last = 12;
    b.labels = {{3, 1, 4, "零件名称："}, {3, 5, 8, "图号："},     {3, 9, 12, "材料："}, {3, 13, 15, "批次/工单号："},
                {4, 1, 4, "工序："},     {4, 5, 8, "设备："},     {4, 9, 12, "检验日期："}, {4, 13, 15, "检验员："}};
    b.detail_rows = 15;
    b.closing = "说明：首检、末检各 1 件，巡检每 2 小时 1 次；数值项填实测值，目视项填 √ 或 ×";
    b.signatures = {{0, 1, 4, "检验员："}, {0, 5, 8, "班组长："}, {0, 9, 12, "审核："}, {0, 13, 15, "日期："}};
    b.left_cols = {2, 3, 14, 15};
    b.judge_col = 13;
    b.defect_col = 14;
    return b;
}

const std::vector<Book>& books() {
    static const std::vector<Book> all = {
        incoming("进料检验报告", "供应商", "检验结论：□合格　□不合格　□让步接收　□退货"),
        in_process(),
        incoming("成品检验报告", "客户", "检验结论：□合格，准予出货　□不合格，不准出货"),
    };
    return all;
}

std::string build(const Book& b) {
    xlsx::Workbook wb = xlsx::new_workbook(b.name);
    xlsx::Sheet& ws = wb.sheet_at(0);
    xlsx::Styles st(wb);
    const int ncol = static_cast<int>(b.widths.size());
    // These offsets assume that the label rows end just above head1; a Book with another number of
    // label rows needs a change here too.
    const int head1 = b.landscape ? 5 : 6, head2 = head1 + 1, first = head2 + 1;
    const int last_detail = first + b.detail_rows - 1, closing = last_detail + 1, sign = closing + 1;

    const int f_company = st.font({"宋体", 12, true, std::nullopt});
    const int f_title = st.font({"宋体", 16, true, std::nullopt});
    const int f_text = st.font({"宋体", 10, false, std::nullopt});
    const int f_head = st.font({"宋体", 10, true, std::nullopt});
    const int border = st.thin_border();
    const int x_company = st.xf(f_company, 0, 0, {"center", "center", false, false});
    const int x_title = st.xf(f_title, 0, 0, {"center", "center", false, false});
    const int x_label = st.xf(f_text, 0, 0, {"left", "center", false, false});
    const int x_head = st.xf(f_head, 0, border, {"center", "center", false, false});
    const int x_center = st.xf(f_text, 0, border, {"center", "center", false, false});
    const int x_left = st.xf(f_text, 0, border, {"left", "center", false, false});
    // The last flag shrinks the text to the cell; the two columns that receive formulas have it,
    // as the length of their result is not known here.
    const int x_judge = st.xf(f_text, 0, border, {"center", "center", false, true});
    const int x_defect = st.xf(f_text, 0, border, {"left", "center", false, true});

    auto put = [&](int r, int c, const std::string& text, int xf) {
        // An empty text is stored as an empty value, not as an empty string, but the format is
        // still set, so blank detail cells keep their borders.
        ws.set(r, c, text.empty() ? xlsx::Value{} : xlsx::Value{text});
        xlsx::set_cell_xf(ws, r, c, xf);
    };
    auto span = [&](int r, int c0, int c1, const std::string& text, int xf) {
        // Every cell under the merge gets the format, not just the first, so that the whole range
        // is formatted alike. A span of one column is written without a merge.
        for (int c = c0; c <= c1; ++c) put(r, c, c == c0 ? text : std::string(), xf);
        if (c1 > c0) xlsx::add_merge(ws, {r, c0, r, c1});
    };

    span(1, 1, ncol, "", x_company);
    span(2, 1, ncol, b.name, x_title);
    for (const Label& l : b.labels) span(l.row, l.col, l.last_col, l.text, x_label);
    for (int c = 1; c <= ncol; ++c) {
        put(head1, c, b.heading[static_cast<std::size_t>(c - 1)], x_head);
        put(head2, c, b.heading2[static_cast<std::size_t>(c - 1)], x_head);
        // This test leaves out exactly the columns merged across head1 after the loop, so the two
        // kinds of merge never overlap and the second heading row stays free for the results' own
        // headings.
        if (c < b.result_first || c > b.result_last) xlsx::add_merge(ws, {head1, c, head2, c});
    }
    xlsx::add_merge(ws, {head1, b.result_first, head1, b.result_last});
    for (int r = first; r <= last_detail; ++r)
        for (int c = 1; c <= ncol; ++c) {
            const bool left = std::find(b.left_cols.begin(), b.left_cols.end(), c) != b.left_cols.end();
            // The tick boxes are the text of a blank form. The judge column is tested first, so it
            // keeps its own format whatever left_cols holds.
            if (c == b.judge_col) put(r, c, "□合格 □不合格", x_judge);
            else if (c == b.defect_col) put(r, c, "", x_defect);
            else put(r, c, "", left ? x_left : x_center);
        }
    span(closing, 1, ncol, b.closing, x_label);
    for (const Label& l : b.signatures) span(sign, l.col, l.last_col, l.text, x_label);

    for (int c = 1; c <= ncol; ++c) xlsx::set_col_width(ws, c, c, b.widths[static_cast<std::size_t>(c - 1)]);
    xlsx::set_row_height(ws, 1, 18);
    xlsx::set_row_height(ws, 2, 26);
    for (int r = 3; r < head1; ++r) xlsx::set_row_height(ws, r, 18);
    xlsx::set_row_height(ws, head1, 16);
    xlsx::set_row_height(ws, head2, 16);
    for (int r = first; r <= last_detail; ++r) xlsx::set_row_height(ws, r, b.landscape ? 20 : 18);
    xlsx::set_row_height(ws, closing, 20);
    xlsx::set_row_height(ws, sign, 20);

    xlsx::set_margins(ws, 0.4, 0.4, 0.5, 0.5, 0.3, 0.3);
    xlsx::set_page_setup(ws, 9, b.landscape ? "landscape" : "portrait");
    // The area ends at the signature row and the last column, A1:K19 for the portrait forms and
    // A1:O23 for the landscape one.
    xlsx::set_print_area(wb, 0, "A1:" + xlsx::cell_ref(sign, ncol));
    // The formats gathered in st have to be flushed before the bytes are taken.
    st.flush();
    return xlsx::reproducible_zip(wb.save_bytes());
}

}  // namespace

std::vector<std::string> book_names() {
    std::vector<std::string> out;
    for (const Book& b : books()) out.push_back(b.name);
    return out;
}

std::string make_book(const std::string& name) {
    for (const Book& b : books())
        if (b.name == name) return build(b);
    // Names are compared exactly, so a differently written name ends here as well.
    throw ValueError("没有「" + name + "」这张表");
}

}  // namespace kv::forms
