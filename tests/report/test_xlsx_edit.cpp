// Workbook editing beyond cell values: sheet copies with what they carry, sheet removal
// without a trace, formulas without cached values, formats changed for one cell, and
// reproducible packages.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "fixtures.hpp"
#include "platform/xlsx/edit.hpp"
#include "util/text.hpp"

namespace kv::xlsx {
namespace {

using report_testing::templates;

// The names go into an ordered set, so two packages compare equal whatever order names() lists
// them in.
std::set<std::string> members(Workbook& wb) {
    const auto n = wb.package().names();
    return {n.begin(), n.end()};
}

TEST(SheetCopy, CarriesPicturesFormatsValidationsCommentsAndPrintSettings) {
    Workbook wb = Workbook::load(templates() / "form.xlsx");
    // Sheet 1 is 说明 at this point. Giving it a print area sets up a defined name bound to a sheet
    // index, which the copy inserted before it must shift from 1 to 2.
    set_print_area(wb, 1, "A1:B2");
    const std::size_t at = copy_sheet(wb, 0, "检验记录（2）", 1);
    EXPECT_EQ(at, 1u);
    wb = reloaded(wb);
    EXPECT_EQ(wb.sheet_names(), (std::vector<std::string>{"检验记录", "检验记录（2）", "说明"}));
    EXPECT_EQ(defined_name(wb, 1, "_xlnm.Print_Area").value_or(""), "'检验记录（2）'!$A$1:$H$17");
    EXPECT_TRUE(text::contains(defined_name(wb, 1, "_xlnm.Print_Titles").value_or(""), "'检验记录（2）'!"));
    EXPECT_EQ(defined_name(wb, 2, "_xlnm.Print_Area").value_or(""), "'说明'!$A$1:$B$2");  // moved along
    // Both the source (0) and the copy (1) are checked, so a copy that moved an element instead of
    // duplicating it would fail too.
    for (std::size_t k = 0; k < 2; ++k) {
        const std::string xml = wb.package().read(wb.sheet_at(k).part_name());
        for (const char* part : {"<drawing", "<legacyDrawing", "<conditionalFormatting", "<dataValidation", "<pageMargins"})
            EXPECT_TRUE(text::contains(xml, part)) << k << part;
    }
    // Two sheets marked as selected would open as a group in Excel, where typing into one changes
    // both.
    EXPECT_FALSE(text::contains(wb.package().read(wb.sheet_at(1).part_name()), "tabSelected"));
    EXPECT_EQ(wb.sheet_at(1).value(6, 2), wb.sheet_at(0).value(6, 2));
    // the copy has a drawing of its own, and both drawings keep the picture
    int drawings = 0, media = 0;
    for (const std::string& m : wb.package().names()) {
        // This prefix leaves out the relationship parts under xl/drawings/_rels/ and the VML
        // drawings of comments, so only real drawing parts are counted.
        drawings += text::starts_with(m, "xl/drawings/drawing") ? 1 : 0;
        media += text::starts_with(m, "xl/media/") ? 1 : 0;
    }
    EXPECT_EQ(drawings, 2);
    // One media part for two drawings means the picture is shared, not stored twice.
    EXPECT_EQ(media, 1);
    // A name is refused when it equals an earlier copy's, when it equals another sheet's, or when
    // it holds a character that sheet names may not contain, such as the slash.
    EXPECT_THROW(copy_sheet(wb, 0, "检验记录（2）", 1), ValueError);
    EXPECT_THROW(copy_sheet(wb, 0, "说明", 1), ValueError);
    EXPECT_THROW(copy_sheet(wb, 0, "a/b", 1), ValueError);
}

TEST(SheetRemoval, LeavesNoTrace) {
    Workbook wb = Workbook::load(templates() / "form.xlsx");
    const std::set<std::string> before = members(wb);
    const std::string types = wb.package().read("[Content_Types].xml");
    copy_sheet(wb, 0, "试算", 2);
    wb = reloaded(wb);
    // Fatal on failure, because the removal below relies on the copy being the third sheet, index
    // 2.
    ASSERT_EQ(wb.sheet_count(), 3u);
    remove_sheet(wb, 2);
    wb = reloaded(wb);
    EXPECT_EQ(wb.sheet_names(), (std::vector<std::string>{"检验记录", "说明"}));
    EXPECT_EQ(members(wb), before);
    // Only the length is compared, so the entries may be written in another order, but a leftover
    // entry for the removed sheet would make the part longer.
    EXPECT_EQ(wb.package().read("[Content_Types].xml").size(), types.size());
    EXPECT_FALSE(defined_name(wb, 2, "_xlnm.Print_Area"));
    // The source sheet's own print area must survive the removal of its copy.
    EXPECT_TRUE(defined_name(wb, 0, "_xlnm.Print_Area"));
}

TEST(WorkbookEdits, FormulasFormatsAndReproducibleBytes) {
    Workbook wb = new_workbook("表");
    Sheet& ws = wb.sheet_at(0);
    ws.set(1, 1, std::string("a"));
    ws.set(1, 2, std::string("b"));
    set_formula(wb, ws, 2, 1, "=SUM(B1:B3)");
    EXPECT_EQ(formula_of(ws, 2, 1), "=SUM(B1:B3)");
    Styles st(wb);
    const int bigger = st.with_font_size(0, 14);
    // Asking again for the same base format and size must give back the same index, not add
    // another format.
    EXPECT_EQ(st.with_font_size(0, 14), bigger);
    set_cell_xf(ws, 1, 1, bigger);
    EXPECT_DOUBLE_EQ(st.font_size(cell_xf(ws, 1, 1)), 14.0);
    // The neighbouring cell keeps format 0, so the change reached one cell only.
    EXPECT_EQ(cell_xf(ws, 1, 2), 0);
    // Cell (9, 9) was never written, so there is no cell to carry a format.
    EXPECT_THROW(set_cell_xf(ws, 9, 9, bigger), ValueError);
    // A sheet has 1048576 rows and 16384 columns; this row and the merge's last column below are
    // each one past the limit.
    EXPECT_THROW(set_row_height(ws, 1048577, 10), ValueError);
    EXPECT_THROW(add_merge(ws, {1, 1, 1, 16385}), ValueError);
    st.flush();
    const std::string bytes = wb.save_bytes();
    EXPECT_EQ(bytes.find("<v>"), std::string::npos);
    Workbook back = Workbook::load_bytes(bytes, "t");
    // The formula is saved without a result, so this flag is what makes the spreadsheet program
    // calculate it on opening.
    EXPECT_TRUE(text::contains(back.package().read("xl/workbook.xml"), "fullCalcOnLoad=\"1\""));
    EXPECT_TRUE(back.sheet_at(0).is_formula(2, 1));
    EXPECT_EQ(reproducible_zip(bytes), reproducible_zip(bytes));
    EXPECT_EQ(Workbook::load_bytes(reproducible_zip(bytes), "t").sheet_names(), back.sheet_names());
}

TEST(WorkbookEdits, CopyRowsAndPageSettings) {
    Workbook wb = new_workbook("表");
    Sheet& ws = wb.sheet_at(0);
    ws.set(1, 1, std::string("标题"));
    ws.set(3, 2, 5LL);
    set_row_height(ws, 3, 30);
    add_merge(ws, {1, 1, 2, 3});
    // Row 1 lands on row 22, an offset of 21: the merge over rows 1 to 2 reappears over 22 to 23,
    // and the height and value of row 3 on row 24.
    copy_rows(ws, 20, 22);
    add_row_break(ws, 21);
    set_print_scale(ws, 94);
    set_page_setup(ws, 9, "landscape");
    // The assignment replaces the workbook that ws was taken from, so the checks fetch the sheet
    // again.
    wb = reloaded(wb);
    Sheet& s = wb.sheet_at(0);
    const auto ms = merges(s);
    EXPECT_NE(std::find(ms.begin(), ms.end(), MergedRange{22, 1, 23, 3}), ms.end());
    EXPECT_EQ(s.value(22, 1), Value{std::string("标题")});
    EXPECT_EQ(s.value(24, 2), Value{5LL});
    EXPECT_EQ(row_height(s, 24).value_or(0), 30.0);
    EXPECT_EQ(row_breaks(s), std::vector<int>{21});
    const PageInfo p = page_info(s);
    EXPECT_EQ(p.scale.value_or(0), 94);
    EXPECT_EQ(p.orientation, "landscape");
}

}  // namespace
}  // namespace kv::xlsx
