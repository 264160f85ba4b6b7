#include <gtest/gtest.h>

#include <cstdlib>

#include "../workbook/fixtures.hpp"
#include "export/template_capacity.hpp"
#include "export/template_files.hpp"
#include "export/template_map.hpp"
#include "export/template_map_internal.hpp"
#include "export/template_open.hpp"
#include "util/jsonio.hpp"

namespace fs = std::filesystem;
using namespace kv::tpl;

namespace {

[[maybe_unused]] const fs::path& force_data_root = kvtest::private_data_root();

const std::string NO_DETAIL =
    "没认出明细从哪一行开始：在左边点「图纸标注」这些字段，再点模板里第一行明细的格子。一项一列的横排表（比如首巡检表）现在还不支持";
const std::string FORM1_SAMPLES =
    "模板明细里已经写着 4 项（外观、包装、后桥总长 1400±2…），导出时会换成图纸上的项；要留着，把明细第一行改到第 11 行";

TEST(Guess, FormsGiveTheMappingAPersonWrites) {
    struct Case {
        const char* stem;
        std::vector<std::string> warnings;
    } cases[] = {
        {"form1", {FORM1_SAMPLES}},
        {"form2", {FORM1_SAMPLES}},
        {"form3", {}},
        {"form4", {}},
        {"form5", {"模板明细里已经写着 2 项（外观、包装），导出时会换成图纸上的项；要留着，把明细第一行改到第 12 行"}},
        {"form6", {FORM1_SAMPLES}},  // picture, text boxes, formats, validations and a check box survive
        {"form7", {NO_DETAIL}},
        {"form8", {}},  // the copy's heading counts once, on its own top row
    };
    for (const auto& c : cases) {
        fs::path file = kvtest::xlsx_fixtures() / (std::string(c.stem) + ".xlsx");
        Json want = kv::jsonio::read(kvtest::slurp(kvtest::xlsx_fixtures() / (std::string(c.stem) + ".mapping.json")));
        Json got = open_template(file);
        EXPECT_EQ(got["guess"], want) << c.stem << "\n" << got["guess"].dump();
        EXPECT_EQ(got["warnings"], Json(c.warnings)) << c.stem;
        EXPECT_EQ(got["path"], file.string());
        EXPECT_EQ(got["sheet"], want["sheet"]);
        std::vector<std::string> keys;
        for (auto it = got.begin(); it != got.end(); ++it) keys.push_back(it.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"path", "sheets", "sheet", "grid", "guess", "warnings", "fields"}));
    }
}

TEST(Guess, CapacityOfTheForms) {
    struct Case {
        const char* stem;
        int stride;
        std::optional<int> cap;
        std::vector<std::pair<int, int>> samples;
    } cases[] = {
        {"form1", 1, 10, {{7, 2}, {8, 2}, {9, 2}, {10, 2}}},  // the signature row ends the table
        {"form4", 1, std::nullopt, {}},                        // □OK □NG on every row: no sample, no end
        {"form5", 2, 4, {{7, 2}, {10, 2}}},                    // 编制： below four two-row items
    };
    for (const auto& c : cases) {
        auto wb = kv::xlsx::Workbook::load(kvtest::xlsx_fixtures() / (std::string(c.stem) + ".xlsx"));
        const auto& ws = wb.sheet_at(0);
        Mapping m = Mapping::from_dict(kv::jsonio::read(kvtest::slurp(kvtest::xlsx_fixtures() / (std::string(c.stem) + ".mapping.json"))));
        int st = stride(ws, m);
        EXPECT_EQ(st, c.stride) << c.stem;
        auto cap = capacity(ws, m, st);
        EXPECT_EQ(cap, c.cap) << c.stem;
        EXPECT_EQ(sample_cells(ws, m, st, cap.value_or(10)), c.samples) << c.stem;
    }
    // a single examined item: the every-row rule does not apply
    auto wb = kv::xlsx::Workbook::load(kvtest::xlsx_fixtures() / "form4.xlsx");
    Mapping m = Mapping::from_dict(kv::jsonio::read(kvtest::slurp(kvtest::xlsx_fixtures() / "form4.mapping.json")));
    m.detail = {{"raw", "E"}};
    EXPECT_EQ(sample_cells(wb.sheet_at(0), m, 1, 1), (std::vector<std::pair<int, int>>{{2, 5}}));
    EXPECT_TRUE(sample_cells(wb.sheet_at(0), m, 1, 3).empty());
    // more items than the sheet has rows: the empty items below count, yet cost nothing to read
    EXPECT_EQ(sample_cells(wb.sheet_at(0), m, 1, 2000000000).size(), 10u);
    m.rows_per_page = 2000000000;
    EXPECT_EQ(sample_warnings(wb.sheet_at(0), m).size(), 1u);
    m.detail_row = 2000000000;
    EXPECT_EQ(stride(wb.sheet_at(0), m), 1);
    EXPECT_TRUE(sample_cells(wb.sheet_at(0), m, 1, 5).empty());
}

// The items of a table end at the first row that is no item: a note or stamp field merged
// across the table, a label or a footer word in it, or (without borders) a bare number
// outside the mapped columns.
TEST(Guess, CapacityEndsWhereTheTableDoes) {
    auto wb = kv::xlsx::Workbook::load(kvtest::xlsx_fixtures() / "endings.xlsx");
    Mapping m;
    m.detail_row = 6;
    m.detail = {{"no", "A"}, {"raw", "C"}, {"usl", "D"}, {"lsl", "E"}, {"gauge", "F"}};
    const std::pair<const char*, std::optional<int>> cases[] = {
        {"通栏说明", 6}, {"盖章栏", 6}, {"标签", 6}, {"审核", 6}, {"页码", 6}, {"续号", std::nullopt},
    };
    for (const auto& [sheet, cap] : cases) {
        const auto* ws = wb.find_sheet(sheet);
        ASSERT_TRUE(ws) << sheet;
        EXPECT_EQ(capacity(*ws, m, stride(*ws, m)), cap) << sheet;
    }
}

// A first column of item numbers under a heading merged over two columns is the number column
// when at least three of the first five items are numbered and the column beside it is empty.
TEST(Guess, NumberedColumnUnderAWideHeading) {
    struct Case {
        int numbered;
        std::vector<std::pair<std::string, std::string>> detail;
    } cases[] = {
        {2, {{"category", "B"}, {"raw", "D"}, {"gauge", "E"}}},
        {3, {{"category", "C"}, {"raw", "D"}, {"gauge", "E"}, {"no", "B"}}},
    };
    for (const auto& c : cases) {
        auto wb = kv::xlsx::Workbook::load(kvtest::xlsx_fixtures() / "form3.xlsx");
        auto& ws = wb.sheet_at(0);
        for (int r = 4 + c.numbered; r <= 8; ++r) ws.set(r, 2, kv::xlsx::Value{});
        EXPECT_EQ(guess_mapping(ws, "x").detail, c.detail) << c.numbered;
    }
}

TEST(Guess, DetailKeyMatcher) {
    struct Case {
        const char* t;
        TextMap taken;
        std::optional<std::string> key;
    } cases[] = {
        {"序号", {}, "no"},
        {"NO", {}, "no"},
        {"序号", {{"no", "A"}}, std::nullopt},
        {"尺寸类别", {{"category", "A"}}, std::nullopt},  // a taken exact word ends the match
        {"标准值", {{"nominal", "A"}}, std::nullopt},
        {"检验标准/内容", {}, "raw"},
        {"过程尺寸规格", {}, "raw"},
        {"实测尺寸", {}, std::nullopt},
        {"尺寸结果", {}, std::nullopt},
        {"检测工具", {}, "gauge"},
        {"测量方法说明", {}, "gauge"},
        {"量具编号", {}, std::nullopt},
        {"标准方法", {{"raw", "B"}}, "gauge"},
        {"判定", {}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(detail::detail_key(c.t, c.taken), c.key) << c.t;
}

TEST(Guess, HeaderLabelMatcher) {
    struct Case {
        const char* t;
        TextMap header;
        std::optional<std::string> key;
    } cases[] = {
        {"客户名称", {}, "图纸单位"},
        {"客户名称", {{"图纸单位", "B1"}}, "客户"},
        {"客户名称", {{"图纸单位", "B1"}, {"客户", "B2"}}, std::nullopt},
        {"零件品名", {}, "零件名称"},
        {"零件品名", {{"零件名称", "B1"}}, std::nullopt},
        {"主检验员", {}, "检验员"},
        {"产品图号", {}, "图号"},
        {"备注", {}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(detail::header_key(c.t, c.header), c.key) << c.t;
}

TEST(Guess, ValueCells) {
    auto wb = kv::xlsx::Workbook::load(kvtest::xlsx_fixtures() / "labels.xlsx");
    const auto& ws = wb.sheet_at(0);
    struct Case {
        int row;
        std::optional<std::string> want;
    } cases[] = {
        {3, "B3"},            // the empty cell to the right
        {4, "C4"},            // past the label's own merged cells
        {5, "C5"},            // a colon alone is passed over
        {6, "E6"},            // a merged range holding only a colon is passed over as a whole
        {8, "B7"},            // the empty cell belongs to a range reaching down from above
        {10, std::nullopt},   // a framed label does not leave its frame
        {11, "A11"},          // ... but a wide label ending in a colon takes the value itself
        {12, "A12"},          // the next cell holds another label
        {13, std::nullopt},   // a value already written, a one-cell label
        {14, "B14"},          // blanks only count as empty
        {15, std::nullopt},   // the eight-column window is used up
        {16, "A16"},          // wider than the window
        {17, std::nullopt},   // a label merged down, not across
        {19, std::nullopt},   // the sheet's last column: nothing to examine
    };
    for (const auto& c : cases) EXPECT_EQ(detail::value_cell(ws, c.row, 1 + (c.row == 19 ? 9 : 0)), c.want) << c.row;
}

TEST(Guess, BandAndHits) {
    auto wb = kv::xlsx::Workbook::load(kvtest::xlsx_fixtures() / "form1.xlsx");
    const auto& ws = wb.sheet_at(0);
    EXPECT_EQ(detail::band(ws, 5), (std::vector<int>{5, 6}));
    EXPECT_EQ(detail::band(ws, 7), (std::vector<int>{7}));
    detail::Hits h = detail::header_hits(ws, 5, 8);
    EXPECT_EQ(h.hits, (TextMap{{"no", "A"}, {"category", "B"}, {"raw", "C"}, {"usl", "D"}, {"lsl", "E"}, {"gauge", "F"},
                               {"note", "H"}}));
    ASSERT_EQ(h.texts.size(), 7u);
    EXPECT_EQ(h.texts[3], (std::pair<std::string, std::pair<int, std::string>>{"usl", {1, "上限"}}));
    // row 6 read on its own: the cells merged down from row 5 lie one row above
    EXPECT_EQ(detail::header_hits(ws, 6, 8).texts[0].second.first, -1);
}

TEST(Guess, RealWorkbooks) {
    Json got = open_template(KV_SHARED_DIR "/drawings/xlsx/2.xlsx");
    EXPECT_EQ(got["sheets"], Json::array({"WACKER"}));
    EXPECT_EQ(got["guess"].dump(),
              R"({"name":"2","sheet":"WACKER","header":{},"detail_row":0,"detail":{},"rows_per_page":null,"blocks":[]})");
    EXPECT_EQ(got["warnings"], Json::array({NO_DETAIL}));
    EXPECT_EQ(open_template(KV_SHARED_DIR "/drawings/xlsx/2.xlsx", std::string("没有这张")).at("sheet"), "WACKER");
    try {
        open_template(kvtest::xlsx_fixtures() / "form1.mapping.json");
        FAIL();
    } catch (const kv::ValueError& e) {
        EXPECT_STREQ(e.what(), "请选 Excel 文件（.xlsx 或老版的 .xls）");
    }
}

TEST(Guess, OldWorkbookThroughTheCache) {
    struct Fake : kv::officeio::Converter {
        std::string name() const override { return "甲"; }
        bool available() const override { return true; }
        void convert(const fs::path&, const fs::path& dst) override {
            fs::copy_file(kvtest::xlsx_fixtures() / "form7.xlsx", dst);
        }
    };
    fs::path dir = kvtest::private_tmp("guess-xls");
    fs::path old = dir / "首巡.XLS";
    kvtest::spit(old, std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "old");
    Json got = open_template(old, std::nullopt, {std::make_shared<Fake>()});
    EXPECT_EQ(fs::path(got["path"].get<std::string>()).parent_path().parent_path(), TEMPLATES() / ".转换");
    EXPECT_EQ(got["guess"]["name"], "首巡");
    EXPECT_EQ(got["warnings"], Json::array({"这个文件是 .xls，已经转成 .xlsx 再读；导出的检验表是 .xlsx", NO_DETAIL}));
    fs::remove_all(dir);
}

}  // namespace
