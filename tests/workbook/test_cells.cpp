/*
 * Checks how cell values become display text, normalised headings and label prefixes, and how a
 * sheet becomes the JSON grid. The text tests run tables of values through one function each and
 * need no workbook. The border, merge and grid tests load generated workbooks through
 * xlsx_fixtures(), so their expected numbers are tied to what the generator writes; the last one
 * reads a workbook from the shared folder instead. Cell coordinates and merge ranges count from 1,
 * while the grid's JSON arrays are indexed from 0.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "export/template_cells.hpp"
#include "fixtures.hpp"

using namespace kv::tpl;
using kv::xlsx::Value;
using S = std::string;

namespace {

// Floats are written as Python's str() does, so 3.0 keeps its ".0" and stays distinct from the
// integer 7, and 1e16 switches to an exponent. Strings keep their outer spaces, but a formula is
// replaced by a placeholder.
TEST(CellTexts, DisplayAndPlainText) {
    struct Case {
        Value v;
        const char* want;
    } cases[] = {
        {Value{}, ""},
        {kv::xlsx::DateTime{2024, 3, 5, 14, 30, 0, 0}, "2024-03-05"},
        {S("=SUM(A1:A3)"), "（公式）"},
        {S("  ab  "), "  ab  "},
        {7LL, "7"},
        {-7LL, "-7"},
        {3.0, "3.0"},
        {0.1, "0.1"},
        {0.00001, "1e-05"},
        {1e16, "1e+16"},
        {true, "True"},
        {kv::xlsx::Time{8, 30, 0, 0}, "08:30:00"},
        {kv::xlsx::Time{8, 30, 0, 5}, "08:30:00.000005"},
        {kv::xlsx::Date{2024, 1, 2}, "2024-01-02"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_of(c.v), c.want) << c.want;
    // text_of() drops the time of a DateTime, while plain_text() keeps it. Microseconds appear
    // only when they are not zero, padded to six digits.
    EXPECT_EQ(plain_text(kv::xlsx::DateTime{2024, 3, 5, 14, 30, 0, 0}), "2024-03-05 14:30:00");
    EXPECT_EQ(plain_text(kv::xlsx::DateTime{2024, 3, 5, 14, 30, 0, 120}), "2024-03-05 14:30:00.000120");
}

// A cut that ends at a closing bracket may begin at an earlier space or colon, not just at the
// opening bracket: "a：b(c)d" loses "：b(c)" and leaves "ad". An unclosed bracket stays, and only
// the space before it goes. Zero and false count as empty, unlike 5 and true.
TEST(CellTexts, Norm) {
    struct Case {
        Value v;
        const char* want;
    } cases[] = {
        {S("零件名称："), "零件名称"},   {S("* 检验项目"), "检验项目"},   {S("＊图号："), "图号"},
        {S("备注（选填）"), "备注"},     {S("上限（mm）："), "上限"},     {S("（单位：mm）上限"), "上限"},
        {S("规格 型号(mm)"), "规格"},    {S("尺寸(A) 公差(B)"), "尺寸"},  {S("a：b(c)d"), "ad"},
        {S("上限 (mm"), "上限(mm"},      {S("检验\n项目"), "检验项目"},   {S("序号\u3000"), "序号"},
        {S("上限 (m\nm)"), "上限(m"},  {0LL, ""},                       {0.0, ""},
        {false, ""},                     {Value{}, ""},                   {5LL, "5"},
        {true, "True"},                  {S("\u00a0品名\u00a0"), "品名"},
    };
    for (const auto& c : cases) EXPECT_EQ(norm(c.v), c.want) << c.want;
}

// A label must end in a colon followed by nothing but blanks or underscores. The prefix runs
// through the last colon and keeps leading spaces and line breaks, so a value can be appended to
// it unchanged. A colon with no label before it, or with just a bracketed note, gives no prefix.
TEST(CellTexts, LabelPrefix) {
    struct Case {
        Value v;
        std::optional<std::string> want;
    } cases[] = {
        {S("产品名称："), S("产品名称：")},
        {S("检验日期：____"), S("检验日期：")},
        {S("检验日期： __ "), S("检验日期：")},
        {S(" 名称 ： "), S(" 名称 ：")},
        {S("A：B："), S("A：B：")},
        {S("签字：\n日期："), S("签字：\n日期：")},
        {S("产品名称：ABC"), std::nullopt},
        {S("时间：12:30"), std::nullopt},
        {S("a:b"), std::nullopt},
        {S("："), std::nullopt},
        {S("(备注)："), std::nullopt},
        {12LL, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(label_prefix(c.v), c.want) << plain_text(c.v);
}

TEST(CellTexts, Numberish) {
    // Text counts when it is digits alone after trimming, full-width digits included. A sign or a
    // decimal point disqualifies text, though the number 1.5 itself passes.
    for (const Value& v : {Value(12LL), Value(1.5), Value(true), Value(S(" 12 ")), Value(S("１２"))})
        EXPECT_TRUE(numberish(v)) << plain_text(v);
    for (const Value& v : {Value(S("1.5")), Value(S("-3")), Value(S("12a")), Value(S(" ")), Value(S("")), Value{}})
        EXPECT_FALSE(numberish(v)) << plain_text(v);
}

TEST(CellTexts, BordersAndMerges) {
    auto wb = kv::xlsx::Workbook::load(kvtest::xlsx_fixtures() / "basic.xlsx");
    const auto& ws = wb.sheet_at(0);
    EXPECT_TRUE(bordered(ws, 12, 3));   // bottom side only
    EXPECT_FALSE(bordered(ws, 12, 4));  // inside C12:D13 away from the bottom edge
    EXPECT_TRUE(bordered(ws, 1, 3));    // top-right of a range whose top-left has a top side
    EXPECT_FALSE(bordered(ws, 40, 40));
    // The range reads first row, first column, last row, last column. Cell (2, 3) is its last
    // corner and (2, 4) lies just outside, which pins both edges as inclusive.
    EXPECT_EQ(merge_of(ws, 2, 3), (kv::xlsx::MergedRange{1, 1, 2, 3}));
    EXPECT_FALSE(merge_of(ws, 2, 4).has_value());
    // Inside a merge the row and text come from the range's top; a cell outside one answers for
    // itself.
    EXPECT_EQ(top_row(ws, 2, 2), 1);
    EXPECT_EQ(top_row(ws, 5, 2), 5);
    EXPECT_EQ(top_text(ws, 2, 2), "标题");
    EXPECT_EQ(top_text(ws, 9, 1), "序号");
    auto other = kv::xlsx::Workbook::load(kvtest::xlsx_fixtures() / "date1904.xlsx");
    EXPECT_FALSE(merge_of(other.sheet_at(0), 1, 1).has_value());
}

TEST(Grid, EmptySheet) {
    auto wb = kv::xlsx::Workbook::load(kvtest::xlsx_fixtures() / "empty.xlsx");
    Json g = grid(wb.sheet_at(0));
    // Comparing the whole dump fixes the key order as well as the values. An empty sheet still
    // yields one cell with a default size, so rows and cols are not 0.
    EXPECT_EQ(g.dump(),
              R"({"rows":1,"cols":1,"cells":[[{"v":"","b":false,"bg":null,"al":null,"bd":false}]],"merges":[],)"
              R"("widths":[64],"heights":[20],"truncated":false})");
}

TEST(Grid, MergesStylesAndSizes) {
    auto wb = kv::xlsx::Workbook::load(kvtest::xlsx_fixtures() / "basic.xlsx");
    Json g = grid(wb.sheet_at(0));
    EXPECT_EQ(g["rows"], 13);
    EXPECT_EQ(g["cols"], 5);
    EXPECT_EQ(g["merges"].dump(), "[[1,1,2,3],[12,3,13,4]]");
    EXPECT_EQ(g["cells"][0][0].dump(), R"({"v":"标题","b":true,"bg":"#FFFF00","al":"center","bd":true})");
    // Cells covered by a merge are null, and just its top-left cell carries an object.
    EXPECT_TRUE(g["cells"][0][1].is_null());
    EXPECT_TRUE(g["cells"][1][0].is_null());
    EXPECT_EQ(g["cells"][4][1]["v"], "（公式）");
    EXPECT_EQ(g["cells"][7][0]["v"], "2024-03-05");
    EXPECT_TRUE(g["cells"][8][0]["bg"].is_null());        // theme colour
    EXPECT_TRUE(g["cells"][8][1]["bg"].is_null());        // RGB ending in 000000
    EXPECT_EQ(g["cells"][8][0]["bd"], true);              // top side
    EXPECT_EQ(g["cells"][8][2]["bd"], false);             // bottom side only
    // Hidden columns and rows keep their place with size 0, so the indexes still match the sheet.
    EXPECT_EQ(g["widths"].dump(), "[75,145,145,0,68]");   // B:C one record; D hidden
    EXPECT_EQ(g["heights"][8], 40);
    EXPECT_EQ(g["heights"][9], 0);
    EXPECT_EQ(g["truncated"], false);
}

TEST(Grid, RealWorkbook) {
    auto wb = kv::xlsx::Workbook::load(KV_SHARED_DIR "/drawings/xlsx/2.xlsx");
    Json g = grid(wb.sheet_at(0));
    EXPECT_EQ(g["rows"], 62);
    EXPECT_EQ(g["cols"], 6);
    EXPECT_EQ(g["widths"].dump(), "[340,212,198,183,92,68]");
    // Only the first eight of the heights are compared; the vector needs at least that many.
    std::vector<int> h(g["heights"].begin(), g["heights"].begin() + 8);
    EXPECT_EQ(h, (std::vector<int>{47, 37, 37, 37, 37, 20, 25, 43}));
    EXPECT_EQ(g["truncated"], false);
}

}  // namespace
