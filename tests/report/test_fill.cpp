// Filling customer templates: pages on sheet copies and on copies lower on one sheet, items
// running downward, header cells, sample items, notes, failures that write nothing; the
// header-cell helpers and the titles of page sheets.
#include <gtest/gtest.h>

#include "export/template_xlsx/cells.hpp"
#include "export/template_xlsx/fill.hpp"
#include "export/template_xlsx/fill_internal.hpp"
#include "fixtures.hpp"
#include "platform/xlsx/edit.hpp"
#include "util/errors.hpp"
#include "util/text.hpp"

namespace kv::templ {
namespace {

namespace fs = std::filesystem;
using report_testing::plan_of;
using report_testing::private_tmp;
using report_testing::templates;

// Maps the form's first item to row 6, columns A to F. rows_per_page is left out, so the page size
// is worked out from the template; the tests below expect 10 items, rows 6 to 15. 页码 in H1
// receives the page number.
tpl::Mapping form_mapping() {
    return tpl::Mapping::from_dict(config::Record::parse(
        R"({"name":"测试","sheet":"检验记录","header":{"零件名称":"B2","图号":"G2","检验日期":"B3","页码":"H1"},
            "detail_row":6,"detail":{"no":"A","category":"B","raw":"C","usl":"D","lsl":"E","gauge":"F"}})"));
}

// The drawing number "=1+2" looks like a formula on purpose: header values must arrive as text and
// not be calculated.
plan::Plan header_plan(int n) {
    plan::Plan p = plan_of(n);
    p.header.set("零件名称", "轴承座");
    p.header.set("图号", "=1+2");
    p.header.set("检验日期", "5月6日");
    return p;
}

// Tests share this folder, and some reuse a file name over several cases. Where a test checks that
// no file was written under a reused name, it has to remove the earlier result first.
fs::path out_path(const std::string& name) { return private_tmp("report-out") / name; }

// Tags integers with "int:" so that a number stored as text does not pass for one. An absent cell
// and an empty string both give "", and other types give "?", which no expectation here uses.
std::string text_at(const xlsx::Sheet& ws, const std::string& ref) {
    const auto [r, c] = split_coord(ref);
    const xlsx::Value& v = ws.value(r, c);
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    if (const auto* i = std::get_if<long long>(&v)) return "int:" + std::to_string(*i);
    if (xlsx::is_absent(v)) return "";
    return "?";
}

// 25 items at 10 a page make three pages of 10, 10 and 5.
TEST(FillTemplate, PagesOnSheetCopies) {
    plan::Plan p = header_plan(25);
    p.characteristics[0].raw = "=SUM(A1:A3)";
    const fs::path dst = out_path("pages.xlsx");
    const auto notes = fill_template(p, templates() / "form.xlsx", form_mapping(), dst);
    EXPECT_EQ(notes, (std::vector<std::string>{
                         "明细 25 项，模板一页放 10 项，分成了 3 页（工作表「检验记录」到「检验记录（3）」）",
                         "模板明细里原来写着的示例项已换成图纸上的项"}));
    // Reads the result back from disk, so the checks see what was written and not what
    // fill_template held in memory.
    xlsx::Workbook wb = xlsx::Workbook::load(dst);
    // The copies stand directly behind their source sheet, and the template's own sheet 说明 moves
    // to the end.
    ASSERT_EQ(wb.sheet_names(), (std::vector<std::string>{"检验记录", "检验记录（2）", "检验记录（3）", "说明"}));
    for (std::size_t k = 0; k < 3; ++k) {
        xlsx::Sheet& ws = wb.sheet_at(k);
        // The mapping calls this field 零件名称, but the cell's own label 产品名称： is kept and the value
        // is put behind it.
        EXPECT_EQ(text_at(ws, "B2"), "产品名称：轴承座");
        EXPECT_EQ(text_at(ws, "B3"), "检验日期：5月6日");
        EXPECT_EQ(text_at(ws, "G2"), "=1+2");
        EXPECT_FALSE(ws.is_formula(2, 7));
        EXPECT_EQ(text_at(ws, "H1"), "第 " + std::to_string(k + 1) + " 页 共 3 页");
        // The first item on each page: k * 10 + 1 gives 1, 11 and 21.
        EXPECT_EQ(text_at(ws, "A6"), "int:" + std::to_string(k * 10 + 1));
        // The print area is a name scoped to one sheet and spells out that sheet's title. A copy
        // that kept the source's title would point at the first page.
        EXPECT_EQ(xlsx::defined_name(wb, k, "_xlnm.Print_Area").value_or(""),
                  "'" + ws.title() + "'!$A$1:$H$17");
        EXPECT_TRUE(xlsx::defined_name(wb, k, "_xlnm.Print_Titles"));
        // Scans the whole used range for the sample text 外观, so a sample left outside the mapped
        // columns would be found too.
        for (int r = 1; r <= ws.max_row(); ++r)
            for (int c = 1; c <= ws.max_col(); ++c) EXPECT_NE(text_at(ws, xlsx::cell_ref(r, c)), "外观");
    }
    EXPECT_EQ(text_at(wb.sheet_at(0), "C6"), "=SUM(A1:A3)");
    EXPECT_FALSE(wb.sheet_at(0).is_formula(6, 3));
    // The third page holds items 21 to 25 in rows 6 to 10, so its remaining five item rows must be
    // blank in all mapped columns.
    for (int r = 11; r <= 15; ++r)
        for (const char* c : {"A", "B", "C", "D", "E", "F"}) EXPECT_EQ(text_at(wb.sheet_at(2), c + std::to_string(r)), "");
    EXPECT_EQ(text_at(wb.sheet_at(3), "A1"), "本表由检验员填写");
    // every page sheet carries the picture, the conditional format, the validation, the comment
    for (std::size_t k = 0; k < 3; ++k) {
        const std::string xml = wb.package().read(wb.sheet_at(k).part_name());
        for (const char* part : {"<drawing", "<conditionalFormatting", "<dataValidations", "<legacyDrawing"})
            EXPECT_NE(xml.find(part), std::string::npos) << k << " " << part;
        // The copies must not inherit the selected mark of the first sheet: with several sheets
        // selected, Excel opens them as a group and an edit goes to all of them.
        EXPECT_EQ(xml.find("tabSelected"), k == 0 ? xml.find("tabSelected") : std::string::npos);
    }
}

TEST(FillTemplate, CopiesLowerOnOneSheetAndUnusedCopies) {
    tpl::Mapping m = form_mapping();
    // Five items a page take rows 6 to 10. A block is a distance in rows from the first copy: 5
    // puts the second copy's items in rows 11 to 15, while 3 would start it at row 9, inside the
    // first.
    m.rows_per_page = 5;
    m.blocks = {3, 5};  // 3 overlaps the first copy and is skipped
    const fs::path dst = out_path("blocks.xlsx");
    auto notes = fill_template(header_plan(8), templates() / "form.xlsx", m, dst);
    EXPECT_EQ(notes.at(0), "明细 8 项，模板一页放 5 项，分成了 2 页（工作表「检验记录」上下 2 份）");
    xlsx::Workbook wb = xlsx::Workbook::load(dst);
    // Two pages, but both on one sheet: the workbook keeps the form and 说明 and gains no copy.
    EXPECT_EQ(wb.sheet_count(), 2u);
    xlsx::Sheet& ws = wb.sheet_at(0);
    EXPECT_EQ(text_at(ws, "A6"), "int:1");
    // Item 6 opens the lower copy at row 6 + 5 = 11, and the eighth and last item lands in row 13.
    EXPECT_EQ(text_at(ws, "A11"), "int:6");
    EXPECT_EQ(text_at(ws, "A13"), "int:8");
    EXPECT_EQ(text_at(ws, "A14"), "");
    EXPECT_EQ(text_at(ws, "H6"), "第 2 页 共 2 页");  // the page cell moved down with the copy

    // three pages on two copies per sheet: the lower copy of the second sheet gets no page,
    // keeps its header texts and loses its sample items
    const fs::path dst3 = out_path("blocks3.xlsx");
    // 12 items make pages of 5, 5 and 2. The first two fill the first sheet, the third takes the
    // upper half of a sheet copy, and that sheet's lower half stays without a page.
    fill_template(header_plan(12), templates() / "form.xlsx", m, dst3);
    xlsx::Workbook wb3 = xlsx::Workbook::load(dst3);
    ASSERT_EQ(wb3.sheet_names().at(1), "检验记录（2）");
    xlsx::Sheet& second = wb3.sheet_at(1);
    EXPECT_EQ(text_at(second, "A6"), "int:11");
    // B11 is the first category cell of the unused lower copy. It must be cleared although no item
    // is written there.
    EXPECT_EQ(text_at(second, "B11"), "");
    EXPECT_EQ(text_at(second, "H1"), "第 3 页 共 3 页");
    // No page number may appear in the unused copy, or the sheet would claim a page that does not
    // exist.
    EXPECT_EQ(text_at(second, "H6"), "");
}

TEST(FillTemplate, ItemsRunDownwardWithTheFirstItemsFormats) {
    // Only the drawing text and the category are mapped. Without a column for "no", the item's
    // label has to go into one of the two, and the test expects it before the category text.
    const auto m = tpl::Mapping::from_dict(config::Record::parse(
        R"({"name":"o","sheet":"明细","header":{"页码":"D1"},"detail_row":4,"detail":{"category":"B","raw":"A"}})"));
    const fs::path dst = out_path("open.xlsx");
    const auto notes = fill_template(plan_of(3), templates() / "open.xlsx", m, dst);
    // Comparing the whole vector also shows that no note about replaced samples is added here.
    EXPECT_EQ(notes, std::vector<std::string>{"明细 3 项，共 1 页（工作表「明细」）"});
    xlsx::Workbook wb = xlsx::Workbook::load(dst);
    xlsx::Sheet& ws = wb.sheet_at(0);
    EXPECT_EQ(text_at(ws, "B6"), "3 长度");  // no number column: the label goes in front
    EXPECT_EQ(text_at(ws, "A6"), "10±0.1");
    EXPECT_EQ(text_at(ws, "D1"), "第 1 页 共 1 页");
    // Items 2 and 3 go to rows 5 and 6. Each must repeat what row 4 has: the merge of columns B
    // and C, the height of 24 and the cell format, compared by its index.
    const auto ms = xlsx::merges(ws);
    for (int r : {5, 6}) {
        EXPECT_NE(std::find(ms.begin(), ms.end(), xlsx::MergedRange{r, 2, r, 3}), ms.end()) << r;
        EXPECT_EQ(xlsx::row_height(ws, r).value_or(0), 24.0);
        EXPECT_EQ(xlsx::cell_xf(ws, r, 1), xlsx::cell_xf(ws, 4, 1));
    }
}

TEST(FillTemplate, StrideTwoCapacityAndFullTexts) {
    // Items stand two rows apart, so four fit in rows 6, 8, 10 and 12 before the next page begins.
    // Item 4 is therefore looked up in A12 and item 5 in A6 of the second sheet.
    const auto m = tpl::Mapping::from_dict(config::Record::parse(
        R"({"name":"s","sheet":"记录","detail_row":6,"detail":{"no":"A","raw":"B","gauge":"C"}})"));
    plan::Plan p = plan_of(5);
    // The item's raw text already reads 10±0.1. Marking the tolerance as general makes the full
    // text append it once more, so "10±0.1±0.1" shows that full mode was chosen.
    p.characteristics[0].tol_general = true;
    const fs::path dst = out_path("stride2.xlsx");
    const auto notes = fill_template(p, templates() / "stride2.xlsx", m, dst);
    EXPECT_EQ(notes.at(0), "明细 5 项，模板一页放 4 项，分成了 2 页（工作表「记录」到「记录（2）」）");
    xlsx::Workbook wb = xlsx::Workbook::load(dst);
    EXPECT_EQ(text_at(wb.sheet_at(0), "A12"), "int:4");
    EXPECT_EQ(text_at(wb.sheet_at(0), "B6"), "10±0.1±0.1");  // no limit column: the whole tolerance
    EXPECT_EQ(text_at(wb.sheet_at(1), "A6"), "int:5");
    EXPECT_EQ(text_at(wb.sheet_at(1), "A8"), "");
    // The approval line below the table is the template's own text and has to survive on the
    // copied page as well.
    EXPECT_EQ(text_at(wb.sheet_at(1), "A15"), "批准：");
}

// The drawing text carries a general tolerance written out only where no limit column shows
// the limits; a sample item in a column the mapping leaves out goes from every filled page.
TEST(FillTemplate, FullTextsAndSamplesFollowTheMappedColumns) {
    struct Case {
        const char* what;
        std::vector<std::string> drop;  // detail keys taken out of the form's mapping
        std::string raw;                // the first item's drawing text
    } cases[] = {
        {"limit columns", {}, "10±0.1"},
        {"no limit columns", {"usl", "lsl"}, "10±0.1±0.1"},
        {"no category column", {"category"}, "10±0.1"},  // the sample 外观 stands in column B
    };
    // 25 items fill three pages, which the loop over the sheets below relies on.
    plan::Plan p = header_plan(25);
    p.characteristics[0].tol_general = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tpl::Mapping m = form_mapping();
        // Detail entries are pairs of key and column, so a field is taken out by its key. With
        // nothing to drop the mapping stays whole.
        for (const auto& key : c.drop)
            m.detail.erase(std::remove_if(m.detail.begin(), m.detail.end(), [&](const auto& e) { return e.first == key; }),
                           m.detail.end());
        // The distance from the start of the array serves as the case number, giving each case its
        // own file. This works only because the loop takes its elements by reference.
        const fs::path dst = out_path("mapped_" + std::to_string(&c - cases) + ".xlsx");
        fill_template(p, templates() / "form.xlsx", m, dst);
        xlsx::Workbook wb = xlsx::Workbook::load(dst);
        EXPECT_EQ(text_at(wb.sheet_at(0), "C6"), c.raw);
        // With the category column unmapped, no item writes to column B, so the sample there
        // disappears only if it is cleared on its own account. Where the column is mapped, the
        // item's text replaces it.
        for (std::size_t k = 0; k < 3; ++k)
            for (int r = 6; r <= 15; ++r) EXPECT_NE(text_at(wb.sheet_at(k), "B" + std::to_string(r)), "外观") << k << " " << r;
    }
}

// Every fill says how many items went out and where, one page or more, an empty plan too.
TEST(FillTemplate, NotesSayHowManyItemsWentWhere) {
    const std::string samples = "模板明细里原来写着的示例项已换成图纸上的项";
    // The counts sit on the page limits: 0 still yields one page, 10 fills a page exactly, and 11
    // opens a second.
    const std::pair<int, std::vector<std::string>> cases[] = {
        {0, {"明细 0 项，共 1 页（工作表「检验记录」）", samples}},
        {10, {"明细 10 项，共 1 页（工作表「检验记录」）", samples}},
        {11, {"明细 11 项，模板一页放 10 项，分成了 2 页（工作表「检验记录」到「检验记录（2）」）", samples}},
    };
    // All counts write to the same file, since only the returned notes are compared.
    for (const auto& [n, want] : cases)
        EXPECT_EQ(fill_template(plan_of(n), templates() / "form.xlsx", form_mapping(), out_path("count.xlsx")), want) << n;
}

// A lower copy may end on the sheet's last row; one row further it is left out.
TEST(FillTemplate, LowerCopyEndingOnTheSheetsLastRow) {
    tpl::Mapping m = form_mapping();
    m.header.clear();
    m.rows_per_page = 5;
    // The form ends at row 17. With five items a page from row 6, a block of 7 puts the second
    // copy in rows 13 to 17 and item 10 in A17. A block of 8 would need row 18, so that page goes
    // to a sheet copy and the workbook has three sheets.
    struct Case {
        long long block;
        std::size_t sheets;  // page sheets and the sheet 说明
        const char* last;    // the second page's last item cell on the first sheet
    } cases[] = {{7, 2, "A17"}, {8, 3, "A18"}};
    for (const auto& c : cases) {
        m.blocks = {c.block};
        const fs::path dst = out_path("lowest_" + std::to_string(c.block) + ".xlsx");
        fill_template(header_plan(10), templates() / "form.xlsx", m, dst);
        xlsx::Workbook wb = xlsx::Workbook::load(dst);
        EXPECT_EQ(wb.sheet_count(), c.sheets) << c.block;
        // For the block of 8, A18 must stay empty: the copy is left out as a whole, not cut off at
        // the edge.
        EXPECT_EQ(text_at(wb.sheet_at(0), c.last), c.sheets == 2 ? "int:10" : "") << c.block;
    }
}

TEST(FillTemplate, FailuresWriteNothing) {
    struct Case {
        std::string what;
        std::function<void(plan::Plan&, tpl::Mapping&)> edit;
        std::string message;
    };
    // The position cases lie next to the limits: XFE follows the last column XFD, and 1048577 is
    // one past the last row. Three letters beyond XFD are out of range, while four letters or row
    // 0 are no position at all. A detail column is reported as a cell in row 1, hence XFE1. The
    // limits case lifts item 2's lower limit to 11.0, above its upper limit of 10.1.
    const std::vector<Case> cases = {
        {"missing sheet", [](auto&, auto& m) { m.sheet = "旧表"; }, "模板里没有「旧表」这张表，模板可能被换过，请重新对应"},
        {"limits", [](auto& p, auto&) { p.characteristics[1].lsl = 11.0; }, "序号 2：下限高于上限，请核对图纸后修改"},
        {"capacity", [](auto&, auto& m) { m.rows_per_page = 0; }, "「每页明细」至少 1 行；不填就是自动"},
        {"past XFD", [](auto&, auto& m) { m.detail.emplace_back("note", "XFE"); }, "单元格 XFE1 超出工作表的范围（最大 XFD1048576），请重新对应"},
        {"no reference", [](auto&, auto& m) { m.header.emplace_back("图号", "3B"); }, "「3B」不是单元格的位置（比如 B3），请重新对应"},
        {"row of ten digits", [](auto&, auto& m) { m.header.emplace_back("图号", "B1234567890"); }, "单元格 B1234567890 超出工作表的范围（最大 XFD1048576），请重新对应"},
        {"row past the sheet", [](auto&, auto& m) { m.header.emplace_back("图号", "B1048577"); }, "单元格 B1048577 超出工作表的范围（最大 XFD1048576），请重新对应"},
        {"row 0", [](auto&, auto& m) { m.header.emplace_back("图号", "B0"); }, "「B0」不是单元格的位置（比如 B3），请重新对应"},
        {"a column of four letters", [](auto&, auto& m) { m.detail.emplace_back("note", "AAAA"); }, "「AAAA1」不是单元格的位置（比如 B3），请重新对应"},
    };
    for (const auto& k : cases) {
        plan::Plan p = plan_of(3);
        tpl::Mapping m = form_mapping();
        k.edit(p, m);
        const fs::path dst = out_path("fail.xlsx");
        // All cases use one file name, so a leftover would make the check for a missing file fail.
        fs::remove(dst);
        try {
            fill_template(p, templates() / "form.xlsx", m, dst);
            // Reached only if nothing was thrown. It records the failure and lets the remaining
            // cases run; an exception of a type other than ValueError is not caught here and fails
            // the test.
            ADD_FAILURE() << k.what;
        } catch (const ValueError& e) {
            EXPECT_EQ(e.what(), k.message) << k.what;
        }
        EXPECT_FALSE(fs::exists(dst)) << k.what;
    }
    tpl::Mapping m = form_mapping();
    // From row 1048570 to the last row 1048576 there is room for seven items, not ten.
    m.detail_row = 1048570;
    EXPECT_THROW(fill_template(plan_of(10), templates() / "form.xlsx", m, out_path("far.xlsx")), ValueError);
    EXPECT_FALSE(fs::exists(out_path("far.xlsx")));
}

// A filled workbook beyond what a workbook may hold is refused with the template's name,
// before anything is written: page copies counted ahead, merged ranges copied per item
// found when the workbook is read again.
TEST(FillTemplate, ResultsBeyondTheWorkbookLimitsWriteNothing) {
    struct Case {
        const char* file;
        const char* mapping;
        int items;
        std::string reason;
    };
    // The two files hit different limits. For big.xlsx the message counts 20 copies for 20 items,
    // one item a page, and the cells add up past 500000. For wide.xlsx 40 items repeat a wide
    // merged range, more than the 32 allowed.
    const std::vector<Case> cases = {
        {"big.xlsx", R"({"name":"b","sheet":"大表","detail_row":6,"detail":{"no":"A","raw":"B"}})", 20,
         "要把表「大表」复制成 20 份，单元格会超过 500000 个"},
        {"wide.xlsx", R"({"name":"w","sheet":"宽","detail_row":4,"detail":{"no":"A","raw":"B"}})", 40,
         "大片的合并单元格超过 32 处"},
    };
    for (const auto& k : cases) {
        const fs::path dst = out_path(std::string("too_big_") + k.file);
        try {
            fill_template(plan_of(k.items), templates() / k.file,
                          tpl::Mapping::from_dict(config::Record::parse(k.mapping)), dst);
            ADD_FAILURE() << k.file;
        } catch (const ValueError& e) {
            // Both messages share this frame and differ in the file name and the reason, so a
            // change of the wording has to be made here once.
            EXPECT_EQ(e.what(), "按模板「" + std::string(k.file) + "」填好的检验表太大（" + k.reason +
                                    "），超出了本程序能处理的范围：请减少明细，或换一个一页放得下更多项的模板");
        }
        EXPECT_FALSE(fs::exists(dst)) << k.file;
    }
}

// A part that opening never reads and copying a sheet does (a picture's relationships) is
// found broken while the pages are made: the message names the workbook, nothing is written.
TEST(FillTemplate, ABrokenPartFoundWhileCopyingNamesTheWorkbook) {
    const fs::path src = kvtest::xlsx_fixtures() / "form6_cut.xlsx";
    const auto m = tpl::Mapping::from_dict(config::Record::parse(
        R"({"name":"f","sheet":"进货检验","detail_row":7,"detail":{"no":"A","category":"B","raw":"C"}})"));
    const fs::path dst = out_path("cut.xlsx");
    try {
        // 15 items have to be more than one page holds. With a single page no sheet is copied, and
        // the broken relationships would not be met.
        fill_template(plan_of(15), src, m, dst);
        ADD_FAILURE();
    } catch (const ValueError& e) {
        // The message gives the workbook's file name and the path of the part inside it, not the
        // full path on disk.
        EXPECT_EQ(std::string(e.what()),
                  "「form6_cut.xlsx」打不开：不是能读的 Excel 工作簿（「xl/drawings/_rels/drawing1.xml.rels」不是完整的 XML）");
    }
    EXPECT_FALSE(fs::exists(dst));
}

// The empty item slots of a copy clear what the template wrote in them and add no cells: a
// table of 5,000 slots filled with three items stays as small as the template.
TEST(FillTemplate, EmptySlotsOfALongTableAddNoCells) {
    const auto m = tpl::Mapping::from_dict(
        config::Record::parse(R"({"name":"l","sheet":"长表","detail_row":2,"detail":{"no":"A","raw":"B"}})"));
    const fs::path dst = out_path("long.xlsx");
    fill_template(plan_of(3), templates() / "long.xlsx", m, dst);
    xlsx::Workbook wb = xlsx::Workbook::load(dst);
    const xlsx::Sheet& ws = wb.sheet_at(0);
    // The items take rows 2 to 4, so B4 belongs to the third item and A5 is the first empty slot.
    EXPECT_EQ(text_at(wb.sheet_at(0), "B4"), "10±0.1");
    EXPECT_EQ(text_at(wb.sheet_at(0), "A5"), "");
    // Three items in two columns are six cells, and the bound of 20 leaves some room for the
    // template's own. Writing even blank cells into the thousands of empty slots would break it.
    EXPECT_LT(ws.cell_count(), 20u);
}

// No value for per_page means that the number of items is worked out from the template; a number
// forces it, even where the rows do not allow it.
tpl::Mapping final_mapping(std::optional<int> per_page) {
    tpl::Mapping m = tpl::Mapping::from_dict(config::Record::parse(
        R"({"name":"final","sheet":"Final Inspection","header":{"零件名称":"A2"},"detail_row":4,
            "detail":{"no":"A","category":"B","raw":"C","usl":"D","lsl":"E","gauge":"F"}})"));
    m.rows_per_page = per_page;
    return m;
}

// Sheet and extra are pasted into the JSON text unescaped. Extra continues the detail object, so
// it is either empty or starts with a comma, as in ,"note":"H".
tpl::Mapping sketch_mapping(const std::string& sheet, const std::string& extra) {
    return tpl::Mapping::from_dict(config::Record::parse(
        R"({"name":"sketch","sheet":")" + sheet + R"(","detail_row":4,
            "detail":{"no":"A","category":"B","raw":"C","usl":"D","lsl":"E","gauge":"F")" + extra + "}}"));
}

// The template's own rows below its table (remarks, a note merged over three rows, signature
// cells merged in pairs) and cells merged over other rows take no item: the export is refused
// before anything is written, naming the rows; a count that keeps clear of them fills.
TEST(FillTemplate, ItemsNeverGoUnderTheTemplatesOwnRows) {
    const std::string more = "明细不能写在这些行上。";
    struct Case {
        const char* what;
        const char* file;
        tpl::Mapping mapping;
        std::string message;  // empty: filled
    };
    // The note in column H is merged over rows 4 to 13, so with the first item in row 5 the mapped
    // cell H5 is already covered. No page size can help, and the message asks to split the merge
    // instead of offering a maximum.
    tpl::Mapping inside = sketch_mapping("Dimensional", R"(,"note":"H")");
    inside.detail_row = 5;
    // On this sheet the merge starts in row 5. Items in rows 4 and 5 can write to H, since H5 is
    // the merge's top left cell, but rows 6 to 13 are covered. Asking for 10 is therefore refused,
    // with 2 as the maximum.
    tpl::Mapping lower = sketch_mapping("Lower note", R"(,"note":"H")");
    lower.rows_per_page = 10;
    // The item table of final.xlsx is row 4 alone. Three a page would take rows 4 to 6 and so
    // names rows 5 and 6. Twenty would reach row 23, yet only the rows in the way are listed, text
    // rows apart from merged ones.
    const Case cases[] = {
        {"automatic", "final.xlsx", final_mapping(std::nullopt), ""},
        {"one a page", "final.xlsx", final_mapping(1), ""},
        {"two a page", "final.xlsx", final_mapping(2),
         "模板「final」的明细写不下：工作表「Final Inspection」第 5 行是模板自己的字，" + more +
             "「每页明细」最多填 1，或者不填（自动）。没有导出任何文件"},
        {"three a page", "final.xlsx", final_mapping(3),
         "模板「final」的明细写不下：工作表「Final Inspection」第 5、6 行是模板自己的字，" + more +
             "「每页明细」最多填 1，或者不填（自动）。没有导出任何文件"},
        {"twenty a page", "final.xlsx", final_mapping(20),
         "模板「final」的明细写不下：工作表「Final Inspection」第 5、6、9、10 行是模板自己的字，第 7、8 行是合并单元格，" +
             more +
             "「每页明细」最多填 1，或者不填（自动）。没有导出任何文件"},
        {"a mapped column merged over later rows", "sketch.xlsx", lower,
         "模板「sketch」的明细写不下：工作表「Lower note」第 6 至 13 行是合并单元格，" + more +
             "「每页明细」最多填 2，或者不填（自动）。没有导出任何文件"},
        {"the first row inside a merge", "sketch.xlsx", inside,
         "模板「sketch」的明细写不下：工作表「Dimensional」第 5 行是合并单元格，" + more +
             "请在模板里拆开这些合并单元格，或重新对应明细。没有导出任何文件"},
    };
    plan::Plan p = plan_of(17);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const fs::path dst = out_path("own_rows.xlsx");
        // The cases that succeed write to the same name, so the file has to go before a refusal is
        // checked.
        fs::remove(dst);
        if (!k.message.empty()) {
            try {
                fill_template(p, templates() / k.file, k.mapping, dst);
                ADD_FAILURE() << "filled";
            } catch (const ValueError& e) {
                EXPECT_EQ(e.what(), k.message);
            }
            EXPECT_FALSE(fs::exists(dst));
            continue;
        }
        fill_template(p, templates() / k.file, k.mapping, dst);
        xlsx::Workbook wb = xlsx::Workbook::load(dst);
        // 17 items at one a page give 17 sheets, whether the size was automatic or set to 1.
        ASSERT_EQ(wb.sheet_count(), 17u);
        for (std::size_t s = 0; s < 17; ++s) {
            xlsx::Sheet& ws = wb.sheet_at(s);
            EXPECT_EQ(text_at(ws, "A4"), "int:" + std::to_string(s + 1)) << s;
            EXPECT_EQ(text_at(ws, "C4"), "10±0.1") << s;
            // The rows below the table are checked on every copy, because each page has to keep
            // the template's remarks, note and signature lines.
            EXPECT_EQ(text_at(ws, "A5"), "Remarks:") << s;
            EXPECT_EQ(text_at(ws, "A6"), "Notes: all dimensions in mm; record measured values to 0.01") << s;
            EXPECT_EQ(text_at(ws, "A9"), "Inspected by:") << s;
            EXPECT_EQ(text_at(ws, "A10"), "Date:") << s;
        }
    }
}

// A note merged over the rows of several items, in columns the mapping leaves out, is the
// template's own text: no sample, kept with its merged range on every page.
TEST(FillTemplate, AMergedNoteBesideTheItemsStaysOnEveryPage) {
    const std::string note = "For the sketch and other dimensions, please refer to the drawing";
    struct Case {
        const char* sheet;
        int top;  // the note's first row
        int items;
        std::size_t pages;
    } cases[] = {{"Dimensional", 4, 3, 1}, {"Dimensional", 4, 12, 2}, {"Lower note", 5, 12, 2}};
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.sheet) + " " + std::to_string(k.items));
        const tpl::Mapping m = sketch_mapping(k.sheet, "");
        const xlsx::Workbook src = xlsx::Workbook::load(templates() / "sketch.xlsx");
        // Checks the untouched template first: the note must not be reported as a sample, or
        // filling would clear it.
        EXPECT_TRUE(tpl::sample_warnings(src.sheet_at(static_cast<std::size_t>(k.top - 4)), m).empty());
        const fs::path dst = out_path("sketch.xlsx");
        const auto notes = fill_template(plan_of(k.items), templates() / "sketch.xlsx", m, dst);
        EXPECT_EQ(std::count(notes.begin(), notes.end(), "模板明细里原来写着的示例项已换成图纸上的项"), 0);
        EXPECT_EQ(notes.at(0), k.pages == 1 ? "明细 3 项，共 1 页（工作表「Dimensional」）"
                                            : "明细 12 项，模板一页放 10 项，分成了 2 页（工作表「" + std::string(k.sheet) +
                                                  "」到「" + k.sheet + "（2）」）");
        xlsx::Workbook wb = xlsx::Workbook::load(dst);
        for (std::size_t p = 0; p < k.pages; ++p) {
            xlsx::Sheet& ws = wb.sheet_at(static_cast<std::size_t>(k.top - 4) + p);  // pages follow their sheet
            EXPECT_EQ(text_at(ws, "H" + std::to_string(k.top)), note) << p;
            const auto ms = xlsx::merges(ws);
            // The range is given as first row, first column, last row, last column: columns 8 to
            // 11 are H to K, and the merge ends in row 13 on both sheets.
            EXPECT_NE(std::find(ms.begin(), ms.end(), xlsx::MergedRange{k.top, 8, 13, 11}), ms.end()) << p;
            EXPECT_EQ(text_at(ws, "A4"), "int:" + std::to_string(p * 10 + 1)) << p;
            EXPECT_EQ(text_at(ws, "C5"), "10±0.1") << p;
        }
    }
}

// The automatic count of items a page holds ends at a block whose mapped cells a merged range
// from another row covers, and at the template's own rows below the table.
TEST(TemplateCapacity, EndsWhereMappedCellsAreMergedIntoOtherRows) {
    struct Case {
        const char* what;
        const char* file;
        tpl::Mapping mapping;
        std::optional<int> cap;
    } cases[] = {
        {"remarks below one item row", "final.xlsx", final_mapping(std::nullopt), 1},
        {"a merged note beside the items", "sketch.xlsx", sketch_mapping("Dimensional", ""), 10},
        {"the note's column mapped from the second item on", "sketch.xlsx",
         sketch_mapping("Lower note", R"(,"note":"H")"), 2},
    };
    for (const auto& k : cases) {
        const xlsx::Workbook wb = xlsx::Workbook::load(templates() / k.file);
        const xlsx::Sheet& ws = wb.sheet_at(k.mapping.sheet == "Lower note" ? 1 : 0);
        // The distance between items is measured first and passed on, because the capacity counts
        // item blocks and not rows.
        EXPECT_EQ(tpl::capacity(ws, k.mapping, tpl::stride(ws, k.mapping)), k.cap) << k.what;
    }
}

TEST(PageSheetTitles, FitAndStayUnique) {
    // A sheet title holds at most 31 characters. The suffix （3） takes three, so a title of 28 is
    // kept whole and one of 31 is cut to 28; （12） takes four and leaves 27.
    const std::string t28 = text::substr(std::string(40, 'a'), 0, 28), t31(31, 'b');
    EXPECT_EQ(copy_title("检验记录", 2, {"检验记录"}), "检验记录（2）");
    EXPECT_EQ(copy_title(t28, 3, {t28}), t28 + "（3）");
    EXPECT_EQ(copy_title(t31, 2, {t31}), std::string(28, 'b') + "（2）");
    EXPECT_EQ(copy_title(t31, 12, {t31}), std::string(27, 'b') + "（12）");
    // Titles are compared without regard to case: Ab（2） would clash with AB（2）, so the base loses
    // another letter until the title is free.
    EXPECT_EQ(copy_title("Ab", 2, {"Ab", "AB（2）"}), "A（2）");
    std::vector<std::string> taken = {t31};
    // Every new title joins the taken ones, and the run from 2 to 12 crosses from one digit to
    // two, where the base has to become shorter.
    for (int k = 2; k <= 12; ++k) {
        const std::string t = copy_title(t31, k, taken);
        // Length is counted in characters. The full-width brackets take three bytes each in UTF-8,
        // so a count of bytes would exceed 31.
        EXPECT_LE(text::length(t), 31u);
        EXPECT_EQ(std::count(taken.begin(), taken.end(), t), 0);
        taken.push_back(t);
    }
}

TEST(HeaderCells, LabelsMergesAndShift) {
    xlsx::Workbook wb = xlsx::new_workbook("表");
    xlsx::Sheet& ws = wb.sheet_at(0);
    ws.set("B2", std::string("产品名称："));
    ws.set("B3", std::string("检验日期：____"));
    ws.set("B4", std::string("："));
    ws.set("B5", std::string("旧值"));
    // Merges D4:F6; rows and columns are given as numbers, first row and column before the last.
    xlsx::add_merge(ws, {4, 4, 6, 6});
    wb = xlsx::reloaded(wb);
    // The workbook was replaced by its reloaded form, so the sheet is fetched again; the earlier
    // reference ws must not be used from here on.
    xlsx::Sheet& s = wb.sheet_at(0);
    EXPECT_EQ(top_left(s, "E5"), "D4");
    EXPECT_EQ(top_left(s, "B5"), "B5");
    struct Case { const char* coord; std::optional<std::string> value; const char* want; };
    // A text ending in a colon is a label and stays, and the underscores after one are a blank to
    // be replaced. A colon alone is no label, so B4 is overwritten. No value clears B5. F6 lies
    // inside the merge, so its value goes to D4.
    const Case cases[] = {
        {"B2", std::string("轴承座"), "产品名称：轴承座"}, {"B3", std::string("5月6日"), "检验日期：5月6日"},
        {"B4", std::string("x"), "x"},                      {"B5", std::nullopt, ""},
        {"F6", std::string("=A1"), "=A1"},
    };
    for (const auto& k : cases) {
        put_header(s, k.coord, k.value);
        EXPECT_EQ(text_at(s, top_left(s, k.coord)), k.want) << k.coord;
    }
    s.set("B2", std::string("产品名称： "));
    put_header(s, "B2", std::string());
    EXPECT_EQ(text_at(s, "B2"), "产品名称： ");  // an empty value leaves a labelled cell alone
    // Row 4, column 4 is D4, where "=A1" was put through F6. It must be stored as text.
    EXPECT_FALSE(s.is_formula(4, 4));
    // Moves only the row and drops the $ signs. A shift of 0 still removes them but leaves the
    // letter's case as it was.
    EXPECT_EQ(shift("B5", 30), "B35");
    EXPECT_EQ(shift("$C$7", 2), "C9");
    EXPECT_EQ(shift("b5", 0), "b5");
    EXPECT_EQ(shift("$B$5", 0), "B5");
    EXPECT_THROW(shift("B0", 1), CoordinateError);
    EXPECT_THROW(shift("5B", 1), CoordinateError);
}

TEST(TemplateMapping, FromDictAndCheck) {
    // Covers the tidying in from_dict: the name is trimmed, references become upper case, and
    // empty, null or unaccepted entries such as 备注 and qty are dropped. Blocks are sorted without
    // duplicates, with "20" counting as 20, and 0 and -5 are left out.
    const auto m = tpl::Mapping::from_dict(config::Record::parse(
        R"({"name":"  客户A  ","header":{"图号":"b3","页码":"h1","备注":"C1","材料":""},
            "detail":{"raw":"c","qty":"D","no":null},"blocks":[20,"20",0,-5,10],"detail_row":"7","x":1})"));
    EXPECT_EQ(m.name, "客户A");
    EXPECT_EQ(m.header, (std::vector<std::pair<std::string, std::string>>{{"图号", "B3"}, {"页码", "H1"}}));
    EXPECT_EQ(m.detail, (std::vector<std::pair<std::string, std::string>>{{"raw", "C"}}));
    EXPECT_EQ(m.blocks, (std::vector<int>{10, 20}));
    EXPECT_EQ(m.detail_row, 7);
    EXPECT_FALSE(m.rows_per_page);
    // A JSON number with a fraction is cut, 12.7 to 12, while the same kind of value as text is
    // refused below. 0 passes here and is kept; the failure test above shows it being refused when
    // filling. The -1 stands for a missing value.
    for (auto [j, want] : std::vector<std::pair<const char*, long long>>{{"12", 12}, {"12.7", 12}, {"\"12\"", 12}, {"0", 0}, {"true", 1}})
        EXPECT_EQ(tpl::Mapping::from_dict(config::Record::parse(std::string(R"({"rows_per_page":)") + j + "}"))
                      .rows_per_page.value_or(-1), want);
    // Text must be a whole number, and 1e300 does not fit into an int, so it is refused instead of
    // being converted.
    for (const char* bad : {"\"12.5\"", "\"abc\"", "1e300"})
        EXPECT_THROW(tpl::Mapping::from_dict(config::Record::parse(std::string(R"({"rows_per_page":)") + bad + "}")),
                     ValueError) << bad;
    tpl::Mapping ok = form_mapping();
    EXPECT_NO_THROW(ok.check());
    // Set directly on the mapping, the value bypasses from_dict, so check has to catch it.
    ok.rows_per_page = -1;
    EXPECT_THROW(ok.check(), ValueError);
}

}  // namespace
}  // namespace kv::templ
