// The form workbooks and the form export: committed workbooks equal to a fresh generation and
// consistent with the catalogue; copies, notes, formulas, highlighting, print settings;
// cell fitting on a sheet; failures that write nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "../report/fixtures.hpp"
#include "cfgdir.hpp"
#include "export/forms/catalogue.hpp"
#include "export/forms/export.hpp"
#include "export/forms/export_internal.hpp"
#include "export/forms/form_books.hpp"
#include "export/template_cells.hpp"
#include "export/template_xlsx/cells.hpp"
#include "util/errors.hpp"
#include "util/text.hpp"

namespace kv::forms {
namespace {

namespace fs = std::filesystem;

// The tests build workbooks with make_book or export_form, load the result again and check cell
// texts, formulas, row heights, page settings and the sheet's raw XML. Expected positions are
// mostly worked out from the catalogue and the blank template, so they follow a change of layout.
// Failure cases check the message and then that no file was left at the target path. The last test
// works on a small workbook made in memory, to pin widths and the fitting of one cell.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

using report_testing::plan_of;

// The same name has to give the same path within a test, because one of them reopens a workbook
// that its loop exported earlier.
fs::path out(const std::string& name) { return testing::private_tmp("export") / name; }

// Reads strings and whole numbers as text. Any other kind of value gives an empty string, so an
// empty result does not prove that the cell is empty.
std::string text_at(const xlsx::Sheet& ws, int r, int c) {
    const xlsx::Value& v = ws.value(r, c);
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    if (const auto* i = std::get_if<long long>(&v)) return std::to_string(*i);
    return "";
}

TEST(FormBooks, CommittedWorkbooksAreTheGeneratedOnesAndMatchTheCatalogue) {
    // Names must agree in order as well as content. The check is fatal because the loop below
    // generates a book for every catalogue name.
    ASSERT_EQ(book_names(), names());
    for (const std::string& name : names()) {
        const fs::path path = template_path(name);
        EXPECT_EQ(make_book(name), slurp(path)) << name << ": run build/make_forms config/forms";
        // Two generations must agree byte for byte, otherwise the comparison with the committed
        // file could not hold from one run to the next.
        EXPECT_EQ(make_book(name), make_book(name));
        xlsx::Workbook wb = xlsx::Workbook::load(path);
        xlsx::Sheet& ws = wb.sheet_at(0);
        const Record& f = form(name);
        const int first = static_cast<int>(detail_row(f)), n = static_cast<int>(rows(f));
        for (const auto& [key, col] : f["detail"].items()) {
            const int c = xlsx::column_index(col.get<std::string>());
            for (int r = first; r < first + n; ++r) EXPECT_TRUE(tpl::bordered(ws, r, c)) << name << " " << key << r;
            // The row just below the detail block must have no border, so the catalogue's row
            // count cannot be too small. With detail row 8 and 10 rows, rows 8 to 17 are bordered
            // and row 18 is not.
            EXPECT_FALSE(tpl::bordered(ws, first + n, c)) << name << " " << key;
        }
        for (const auto& [coord, fmt] : f["header"].items()) {
            const auto [r, c] = templ::split_coord(coord);
            EXPECT_TRUE(r == 1 || tpl::label_prefix(ws.value(r, c))) << name << " " << coord;
        }
        const int j = xlsx::column_index(f["judge"].get<std::string>());
        EXPECT_EQ(text_at(ws, first, j), "□合格 □不合格");
        // The title stands in column A of row 2. The test of the copies below finds each copy by
        // this cell.
        EXPECT_EQ(text_at(ws, 2, 1), name);
        const xlsx::PageInfo page = xlsx::page_info(ws);
        EXPECT_EQ(page.top.value_or(0), 0.5);
        EXPECT_EQ(page.bottom.value_or(0), 0.5);
        // a half-page copy leaves room for two on a page
        double h = 0;
        for (int r = 1; r <= ws.max_row(); ++r) h += row_height_pt(ws, r);
        // Two copies of 370 pt and a gap of 10 pt make 750 pt, which fits the 766.15 pt that an
        // upright A4 page offers with the 0.5 margins checked above.
        if (gap(f) != 0) EXPECT_LE(h, 370.0) << name;
        // columns within 95 % of the printable width
        double px = 0;
        // A column of w units is taken as 7w + 5 pixels. The factor 0.75 below turns pixels into
        // points.
        for (int c = 1; c <= ws.max_col(); ++c) px += col_width_units(ws, c) * 7 + 5;
        // 842 and 595 are the A4 sides in points, and 0.8 inch goes off for the margins. Upright
        // this leaves 537.4 pt, so the columns may take about 510 pt.
        const double printable = (page.orientation == "landscape" ? 842.0 : 595.0) - 0.8 * 72;
        EXPECT_LE(px * 0.75, printable * 0.95) << name;
    }
}

TEST(FormExport, CopiesNotesFormulasAndPrintSettings) {
    struct Case { const char* name; const char* note; int judge_row; const char* judge_col; };
    const Case cases[] = {
        // the form's fixed rows take room but are no items of the plan
        {"进料检验报告", "进料检验报告共 25 项，分 3 份、2 页", 8, "J"},
        {"成品检验报告", "成品检验报告共 25 项，分 3 份、2 页", 8, "J"},
        {"制程检验报告", "制程检验报告共 25 项，分 2 份、2 页", 7, "M"},
    };
    plan::Plan p = plan_of(25);
    p.header.set("零件名称", "轴承座");
    // Outer blanks and an inner line break test the clean-up of header values: the cell is
    // expected to read 甲 公司 on one line.
    p.header.set("供应商", "  甲\n公司  ");
    for (const auto& k : cases) {
        const fs::path dst = out(std::string(k.name) + ".xlsx");
        EXPECT_EQ(export_form(p, k.name, dst), std::vector<std::string>{k.note});
        xlsx::Workbook wb = xlsx::Workbook::load(dst);
        xlsx::Sheet& ws = wb.sheet_at(0);
        const std::string judge = xlsx::formula_of(ws, k.judge_row, xlsx::column_index(k.judge_col));
        EXPECT_TRUE(text::starts_with(judge, "=IF(COUNTA(")) << judge;
        // One manual break means two pages, in agreement with the page count in the note.
        EXPECT_EQ(xlsx::row_breaks(ws).size(), 1u);
        const std::string xml = wb.package().read(ws.part_name());
        EXPECT_EQ(xml.find("</f><v>"), std::string::npos);  // no cached values
        EXPECT_NE(xml.find("cfRule"), std::string::npos);
        // As the formulas carry no cached results, the workbook must ask for a full calculation
        // when it is opened, or the verdict cells would have nothing to show.
        EXPECT_NE(wb.package().read("xl/workbook.xml").find("fullCalcOnLoad=\"1\""), std::string::npos);
        EXPECT_TRUE(xlsx::defined_name(wb, 0, "_xlnm.Print_Area"));
        // The part name stands in column A on the in-process form and in column E on the two
        // others.
        const bool in_process = std::string(k.name) == "制程检验报告";
        EXPECT_EQ(text_at(ws, 3, in_process ? 1 : 5), "零件名称：轴承座");
    }
    // one copy says so too: every export tells how many items went out and where
    const std::pair<int, const char*> one[] = {{1, "成品检验报告共 1 项，分 1 份、1 页"},
                                               {5, "成品检验报告共 5 项，分 1 份、1 页"}};
    for (const auto& [n, note] : one)
        EXPECT_EQ(export_form(plan_of(n), "成品检验报告", out("one.xlsx")), std::vector<std::string>{note}) << n;
    // Opens the file that the loop above wrote for this form, so this line depends on that export
    // having run.
    xlsx::Workbook wb = xlsx::Workbook::load(out("进料检验报告.xlsx"));
    EXPECT_EQ(text_at(wb.sheet_at(0), 3, 1), "供应商：甲 公司");
    EXPECT_EQ(text_at(wb.sheet_at(0), 8, 1), "1");
    // The third copy is shifted by 39 rows and its detail rows start at 39 + 8 = 47. Items 21 to
    // 25 fill rows 47 to 51, which puts the form's own row at 52.
    EXPECT_EQ(text_at(wb.sheet_at(0), 39 + 8 + 5, 2), "资料");  // the extra row after the 25 items, third copy
}

// The conditional-format ranges of the sheet's XML, in order.
std::vector<std::string> format_ranges(xlsx::Workbook& wb, xlsx::Sheet& ws) {
    const std::string xml = wb.package().read(ws.part_name());
    std::vector<std::string> out;
    // Matches only elements that have sqref as their first attribute. The range is the text from
    // the end of this key to the next quote.
    const std::string key = "<conditionalFormatting sqref=\"";
    for (std::size_t at = xml.find(key); at != std::string::npos; at = xml.find(key, at + 1)) {
        const std::size_t from = at + key.size();
        out.push_back(xml.substr(from, xml.find('"', from) - from));
    }
    return out;
}

// Every copy of the form: its detail rows grow for long texts, its verdict column is
// highlighted over exactly its own detail rows, and the print area ends with the last copy.
TEST(FormExport, EachCopyKeepsItsRowsFormatsAndPrintArea) {
    struct Case {
        const char* name;
        int items;  // inspection rows of the plan (the form may add rows of its own)
    } cases[] = {{"进料检验报告", 25}, {"制程检验报告", 35}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const Record& f = form(k.name);
        const int first = static_cast<int>(detail_row(f)), per_copy = static_cast<int>(rows(f));
        const std::string judge = f["judge"].get<std::string>();
        // The untouched template supplies the rows of one copy, the normal height of a detail row
        // and the last column, against which the export is measured.
        xlsx::Workbook blank = xlsx::Workbook::load(template_path(k.name));
        const int n = blank.sheet_at(0).max_row();
        const double plain_h = row_height_pt(blank.sheet_at(0), first);
        const std::string last_col = xlsx::column_letters(blank.sheet_at(0).max_col());

        // the second item of every copy has a gauge text that needs three lines
        plan::Plan p = plan_of(k.items);
        // Starting at 1 and stepping by the rows per copy hits the second row of each copy: with
        // 15 rows these are the indexes 1, 16 and 31.
        for (int i = 1; i < k.items; i += per_copy) p.characteristics[static_cast<std::size_t>(i)].gauge =
            "外径千分尺 0-25mm 分度值 0.001mm 和 杠杆百分表 0-0.8mm";
        const fs::path dst = out(std::string("copies_") + k.name + ".xlsx");
        export_form(p, k.name, dst);
        xlsx::Workbook wb = xlsx::Workbook::load(dst);
        xlsx::Sheet& ws = wb.sheet_at(0);

        std::vector<int> offsets;  // of each copy: where the form's title stands again
        // The title is in row 2 of a copy, so r - 2 is the copy's row offset and the first copy
        // has offset 0.
        for (int r = 2; r <= ws.max_row(); ++r)
            if (text_at(ws, r, 1) == k.name) offsets.push_back(r - 2);
        // Integer division rounds up here because neither item count is a multiple of the rows per
        // copy: 35 items at 15 rows give 50 / 15 = 3 copies.
        ASSERT_EQ(offsets.size(), static_cast<std::size_t>((k.items + per_copy) / per_copy));
        std::vector<std::string> verdicts;
        // Other formatted ranges are passed over: a range counts as a verdict range only when both
        // of its ends begin with the verdict column's letter.
        for (const std::string& rng : format_ranges(wb, ws))
            if (rng.rfind(judge, 0) == 0 && rng.find(':') != std::string::npos &&
                rng.substr(rng.find(':') + 1).rfind(judge, 0) == 0)
                verdicts.push_back(rng);
        std::vector<std::string> want;
        for (int off : offsets) {
            want.push_back(judge + std::to_string(first + off) + ":" + judge + std::to_string(first + off + per_copy - 1));
            EXPECT_GT(row_height_pt(ws, first + off + 1), plain_h + 10) << off;  // the long gauge text
            // The rows before and after the long text keep the template's height, so the growth
            // belongs to that one row and does not spread.
            EXPECT_EQ(row_height_pt(ws, first + off), plain_h) << off;
            EXPECT_EQ(row_height_pt(ws, first + off + 2), plain_h) << off;
        }
        EXPECT_EQ(verdicts, want);
        const auto area = xlsx::defined_name(wb, 0, "_xlnm.Print_Area");
        ASSERT_TRUE(area);
        // The last copy ends n rows after its offset, even when its detail rows are only partly
        // filled.
        const std::string end = "$" + last_col + "$" + std::to_string(offsets.back() + n);
        EXPECT_EQ(area->substr(area->size() - end.size()), end) << *area;
        // The five characters $A$1: must stand directly before the end cell, so the area is one
        // range from the first cell on and not a list of ranges per copy.
        EXPECT_EQ(area->find("$A$1:"), area->size() - end.size() - 5) << *area;
    }
}

// Without items there is still one copy. Its verdict cell keeps the template's blank text, and
// neither formula, highlighting nor page break is added.
TEST(FormExport, EmptyPlanOneCopyWithoutFormulas) {
    const fs::path dst = out("empty.xlsx");
    EXPECT_EQ(export_form(plan::Plan{}, "制程检验报告", dst), std::vector<std::string>{"制程检验报告共 0 项，分 1 份、1 页"});
    xlsx::Workbook wb = xlsx::Workbook::load(dst);
    xlsx::Sheet& ws = wb.sheet_at(0);
    EXPECT_EQ(text_at(ws, 7, 13), "□合格 □不合格");
    EXPECT_EQ(xlsx::formula_of(ws, 7, 13), "");
    EXPECT_TRUE(xlsx::row_breaks(ws).empty());
    EXPECT_EQ(wb.package().read(ws.part_name()).find("cfRule"), std::string::npos);
}

TEST(FormExport, FailuresWriteNothing) {
    const fs::path dst = out("fail.xlsx");
    // A file left by an earlier run would make the checks for absence below fail without cause.
    fs::remove(dst);
    try {
        export_form(plan_of(2), "月报", dst);
        ADD_FAILURE();
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "没有「月报」这张表");
    }
    plan::Plan bad = plan_of(2);
    bad.characteristics[0].lsl = 11.0;
    // One item with refused limits stops the whole export, although the other item is unchanged.
    EXPECT_THROW(export_form(bad, "进料检验报告", dst), ValueError);
    EXPECT_FALSE(fs::exists(dst));

    // catalogue faults of one form: cells off the sheet, no detail rows per copy
    const std::string book = make_book("进料检验报告");
    // The text stops inside the form's object and each tail completes it. The third tail gives
    // detail_row again after the 8 here and relies on the later value being used.
    const std::string base = R"({"default":"甲","judge_text":{"blank":"b","ng":"n","ok":"o","review":"r"},
        "fail_marks":["X"],"pass_marks":["OK"],"colors":{"ng_fill":"FFFFC7CE","ng_font":"FF9C0006"},"key_mark":"*",
        "forms":[{"name":"甲","file":"forms/a.xlsx","detail_row":8,"detail":{"no":"A"},)";
    // XFD is the last column of a sheet, so XFE lies one past it. Ten rows from 1048570 would end
    // at 1048579, beyond the last row, 1048576.
    const std::pair<const char*, const char*> cases[] = {
        {R"("rows":10,"header":{"XFE3":"{零件名称}"}}]})", "XFE3"},
        {R"("rows":0,"header":{}}]})", "「甲」每份明细行数（rows）至少 1 行"},
        {R"("rows":10,"header":{},"detail_row":1048570}]})", "明细行"},
    };
    for (const auto& [tail, want] : cases) {
        testing::FormsConfig fc(base + tail);
        fs::create_directories(fc.dir() / "forms");
        // The stream is a temporary and closes at the end of this statement, so the template is
        // complete on disk before the export reads it.
        std::ofstream(fc.dir() / "forms/a.xlsx", std::ios::binary) << book;
        try {
            export_form(plan_of(3), "甲", dst);
            ADD_FAILURE() << tail;
        } catch (const ValueError& e) {
            EXPECT_TRUE(text::contains(e.what(), want)) << e.what();
        }
        EXPECT_FALSE(fs::exists(dst));
    }
}

TEST(FormCells, WidthOfMergedCellsAndFittingOneCell) {
    xlsx::Workbook wb = xlsx::new_workbook("t");
    xlsx::Sheet& ws = wb.sheet_at(0);
    ws.set(1, 1, std::string("检验检验检验检验检验检验"));
    ws.set(1, 3, std::string("检验"));
    ws.set(2, 1, std::string("检验检验检验检验检验检验"));
    xlsx::set_col_width(ws, 1, 1, 10);
    xlsx::set_col_width(ws, 2, 2, 5);
    xlsx::add_merge(ws, {3, 1, 3, 2});
    // This replaces the workbook that ws belongs to, so the sheet is fetched again as s and ws is
    // not used any more.
    wb = xlsx::reloaded(wb);
    xlsx::Sheet& s = wb.sheet_at(0);
    xlsx::Styles st(wb);
    // Asked for the covered cell B3, the width is that of the whole merge: (10 × 7 + 5) + (5 × 7 +
    // 5) = 115 px.
    EXPECT_DOUBLE_EQ(cell_px(s, 3, 2), 115.0);
    EXPECT_DOUBLE_EQ(cell_px(s, 1, 1), 75.0);
    // Row 9 and column G were never given a size and report the defaults.
    EXPECT_DOUBLE_EQ(row_height_pt(s, 9), 15.0);
    EXPECT_DOUBLE_EQ(col_width_units(s, 7), 8.43);
    const auto h = fit_cell(s, st, 1, 1, true, 8);
    ASSERT_TRUE(h);
    // Twelve characters wrap into three lines at 10 pt: 3 × 10 × 1.3 + 2 = 41 pt.
    EXPECT_NEAR(*h, 41.0, 1e-9);
    EXPECT_TRUE(st.wrap(xlsx::cell_xf(s, 1, 1)));
    EXPECT_DOUBLE_EQ(st.font_size(xlsx::cell_xf(s, 1, 1)), 10.0);
    // Cells can share a format index, so fitting has to give the cell a new format instead of
    // changing the shared one.
    EXPECT_EQ(xlsx::cell_xf(s, 2, 1), 0);  // the other cell of the same format is untouched
    EXPECT_FALSE(fit_cell(s, st, 1, 3, true, 8));
    // A height comes back only when the row must grow. Here wrapping is not allowed, so the cell's
    // format is set to shrink and no height is returned.
    EXPECT_FALSE(fit_cell(s, st, 2, 1, false, 8));
    EXPECT_TRUE(st.shrink(xlsx::cell_xf(s, 2, 1)));
    // Doubled braces stand for literal ones, and a field that the header lacks becomes empty text.
    EXPECT_EQ(fill_placeholders("{零件名称}/{{x}}/{缺}", [] {
                  plan::Header h;
                  h.set("零件名称", "轴");
                  return h;
              }()),
              "轴/{x}/");
}

}  // namespace
}  // namespace kv::forms
