/*
 * Checks how a template mapping is converted from JSON, validated, stored and loaded again, and
 * how many items a real sheet holds. JSON text goes through J into Mapping::from_dict, which
 * converts loosely typed values, while check reports the first rule a finished mapping breaks.
 * save_template puts the workbook and the mapping text into a folder under TEMPLATES() named by
 * safe_name, and load_template and delete_template clean the name they get to find it. The Store
 * tests share that folder: SaveListLoadDelete needs it to hold no saved template at its start, and
 * the header cell test removes its own folder after each case.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "../workbook/fixtures.hpp"
#include "export/template_capacity.hpp"
#include "export/template_files.hpp"
#include "export/template_map.hpp"
#include "export/template_store.hpp"
#include "util/jsonio.hpp"

namespace fs = std::filesystem;
using namespace kv::tpl;

namespace {

// Binding this at namespace scope calls private_data_root before the first test body runs,
// whichever test that is. Nothing reads the reference, hence maybe_unused.
[[maybe_unused]] const fs::path& force_data_root = kvtest::private_data_root();

// The reader also accepts Infinity, which standard JSON lacks; the case below needs it to get as
// far as from_dict.
Json J(const char* s) { return kv::jsonio::read(s); }

// Returns the message of the exception, or a fixed text when f succeeds, so that a call which
// wrongly succeeds fails the comparison and shows why.
std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(Mapping, FromDictConversions) {
    Mapping a = Mapping::from_dict(J(R"({"name": "  客户A  "})"));
    EXPECT_EQ(a.name, "客户A");
    EXPECT_EQ(a.sheet, "");
    EXPECT_TRUE(a.header.empty() && a.detail.empty() && a.blocks.empty());
    EXPECT_EQ(a.detail_row, 0);
    EXPECT_FALSE(a.rows_per_page.has_value());

    Mapping b = Mapping::from_dict(J(R"({"name": 1, "sheet": true, "header": {"图号": "b3", "页码": "h1", "备注": "C1", "材料": ""},
        "detail": {"raw": "c", "qty": "D", "no": null}, "detail_row": "7", "blocks": [20, "20", 0, -5, 10],
        "rows_per_page": 12.7, "extra": 5})"));
    EXPECT_EQ(b.name, "1");
    // Scalars become text, and a boolean gets a capital letter: true gives "True".
    EXPECT_EQ(b.sheet, "True");
    // Cells are put in capitals. 备注 is dropped although it has a cell, 材料 because its cell is
    // empty; in the detail columns below, qty and the null no go the same way.
    EXPECT_EQ(b.header, (TextMap{{"图号", "B3"}, {"页码", "H1"}}));
    EXPECT_EQ(b.detail, (TextMap{{"raw", "C"}}));
    EXPECT_EQ(b.detail_row, 7);
    // The text "20" equals the number 20 and merges with it, zero and negatives are dropped, and
    // the rest is sorted.
    EXPECT_EQ(b.blocks, (std::vector<int>{10, 20}));
    // A fractional number is cut to 12, whereas the text "12.5" is refused further down.
    EXPECT_EQ(b.rows_per_page, 12);
    EXPECT_EQ(Mapping::from_dict(J(R"({"name": null, "detail_row": true, "rows_per_page": 0})")).detail_row, 1);
    EXPECT_EQ(Mapping::from_dict(J(R"({"rows_per_page": "12"})")).rows_per_page, 12);
    // Zero is kept apart from "not set" so that check can refuse it; an empty text, by contrast,
    // means automatic.
    EXPECT_EQ(Mapping::from_dict(J(R"({"rows_per_page": 0})")).rows_per_page, 0);
    EXPECT_FALSE(Mapping::from_dict(J(R"({"rows_per_page": ""})")).rows_per_page.has_value());
    EXPECT_EQ(Mapping::from_dict(J(R"({"detail_row": null})")).detail_row, 0);

    const std::string RPP = "「每页明细」要填行数（整数），不填就是自动";
    // 1e300 and Infinity fit no int, and converting them in C++ is undefined, so the refusal has
    // to come before the conversion.
    for (const char* bad : {R"({"rows_per_page": "12.5"})", R"({"rows_per_page": "abc"})", R"({"rows_per_page": [1]})",
                            R"({"rows_per_page": 1e300})", R"({"rows_per_page": Infinity})"})
        EXPECT_EQ(error_of([&] { Mapping::from_dict(J(bad)); }), RPP) << bad;
    for (const char* bad : {R"({"name": [1]})", R"({"sheet": {"a": 1}})", R"({"detail_row": "x"})", R"({"detail_row": 1e12})",
                            R"({"blocks": [null]})", R"({"blocks": "20"})"})
        EXPECT_THROW(Mapping::from_dict(J(bad)), kv::ValueError) << bad;
}

TEST(Mapping, RoundTripThroughTheStoredForm) {
    Mapping m = Mapping::from_dict(J(R"({"name": "甲", "sheet": "S", "header": {"零件名称": "B2"}, "detail_row": 7,
        "detail": {"no": "A", "raw": "C"}, "rows_per_page": null, "blocks": [130]})"));
    EXPECT_EQ(Mapping::from_dict(m.to_dict()), m);
    // The exact text matters: two-space indent, fixed key order, Chinese left unescaped, null
    // written out and no final newline. The Store test compares the saved file with it byte for
    // byte.
    EXPECT_EQ(mapping_file_text(m),
              "{\n  \"name\": \"甲\",\n  \"sheet\": \"S\",\n  \"header\": {\n    \"零件名称\": \"B2\"\n  },\n  \"detail_row\": 7,\n"
              "  \"detail\": {\n    \"no\": \"A\",\n    \"raw\": \"C\"\n  },\n  \"rows_per_page\": null,\n  \"blocks\": [\n    130\n  ]\n}");
}

TEST(Mapping, CheckInOrder) {
    // Valid as it stands, so each case fails only through its own change. It also sits at the edge
    // of what is accepted, with a $ reference and the last column ZZZ.
    auto base = [] {
        return Mapping::from_dict(J(R"({"name": "甲", "sheet": "S", "header": {"图号": "$B$3"}, "detail_row": 7,
            "detail": {"raw": "ZZZ"}})"));
    };
    EXPECT_NO_THROW(base().check());
    // a row written with leading zeros, or whose digits end in zeros, is a row
    for (const char* cell : {"B01", "B10", "$B$100", "b3", "ZZZ1000", "A0010"}) {
        Mapping m = base();
        m.header = {{"图号", cell}};
        EXPECT_NO_THROW(m.check()) << cell;
    }
    struct Case {
        std::function<void(Mapping&)> change;
        std::string message;
        bool value_error;
    } cases[] = {
        {[](Mapping& m) { m.name.clear(); m.detail.clear(); }, "给模板起个名字（比如客户名）", true},
        {[](Mapping& m) { m.detail.clear(); m.detail_row = 0; }, "至少对上一列明细（比如「图纸标注」）", true},
        {[](Mapping& m) { m.detail_row = 0; m.rows_per_page = 0; }, "还没定明细从第几行开始填：点一个明细字段，再点模板里第一行明细的格子", true},
        {[](Mapping& m) { m.rows_per_page = 0; }, "「每页明细」至少 1 行；不填就是自动", true},
        {[](Mapping& m) { m.header = {{"图号", "B0"}}; }, "表头「图号」的格子「B0」不对：行号从 1 开始", false},
        // row zero however many zeros write it
        {[](Mapping& m) { m.header = {{"图号", "B00"}}; }, "表头「图号」的格子「B00」不对：行号从 1 开始", false},
        {[](Mapping& m) { m.header = {{"图号", "$b$000"}}; }, "表头「图号」的格子「$b$000」不对：行号从 1 开始", false},
        {[](Mapping& m) { m.header = {{"零件名称", "A1"}, {"图号", "C00"}}; }, "表头「图号」的格子「C00」不对：行号从 1 开始", false},
        {[](Mapping& m) { m.header = {{"图号", "3B"}}; }, "表头「图号」的格子「3B」不是格子的位置（比如 B3）", false},
        {[](Mapping& m) { m.header = {{"图号", "B"}}; }, "表头「图号」的格子「B」不是格子的位置（比如 B3）", false},
        {[](Mapping& m) { m.header = {{"图号", "$B$"}}; }, "表头「图号」的格子「$B$」不是格子的位置（比如 B3）", false},
        {[](Mapping& m) { m.header = {{"图号", "AAAA1"}}; }, "表头「图号」的格子「AAAA1」不是格子的位置（比如 B3）", false},
        {[](Mapping& m) { m.detail = {{"raw", "AAAA"}}; }, "明细「图纸标注」的列「AAAA」不对：列要写 A 到 ZZZ 的字母", true},
        {[](Mapping& m) { m.detail = {{"raw", ""}}; }, "明细「图纸标注」的列「」不对：列要写 A 到 ZZZ 的字母", true},
        // several fields on one column, however the letters are written
        {[](Mapping& m) { m.detail = {{"no", "A"}, {"raw", "C"}, {"nominal", "D"}, {"usl", "c"}, {"lsl", "C"}}; },
         "明细「图纸标注」和「上限」都对着 C 列：一列只能填一个明细字段", true},
    };
    // Cases with two faults fix the order of the checks: name, detail columns, first row, then
    // capacity. In the last case C, c and C are one column for three fields, and the message names
    // the first two.
    for (const auto& c : cases) {
        Mapping m = base();
        c.change(m);
        // The handlers tell the two error types apart. ValueError is caught first, so a
        // CellReferenceError derived from it would land there and fail the case.
        try {
            m.check();
            ADD_FAILURE() << c.message;
        } catch (const kv::ValueError& e) {
            EXPECT_TRUE(c.value_error);
            EXPECT_EQ(e.what(), c.message);
        } catch (const CellReferenceError& e) {
            EXPECT_FALSE(c.value_error);
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

TEST(Store, SafeNames) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"客户 / A", "客户 A"}, {" .客户.A. ", "客户.A"}, {"a\tb\u3000c", "a b c"}, {".转换", "转换"},
        {"a\x01\x7f" "b", "a b"}, {"a:*?\"<>|b", "a b"},
        {"一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十",
         "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十"},
    };
    // A run of blanks, control characters and characters such as / or : becomes one space, then
    // dots and blanks are trimmed from both ends. The 50-character name is cut to 40 characters,
    // not bytes. Losing the leading dot keeps a template out of ".转换", the folder for converted
    // workbooks.
    for (const auto& c : cases) EXPECT_EQ(safe_name(c.in), c.out) << c.in;
    // The length is given because a string built from the bare literal would end at the NUL.
    EXPECT_EQ(safe_name(std::string("a\0b", 3)), "a b");
    for (const char* bad : {"", " . ", "/\\:", "\n"}) EXPECT_EQ(error_of([&] { safe_name(bad); }), "模板名字不能为空");
}

// Fits the sheet of REAL, with items from row 9 in columns A to C. The row limits expected in the
// tests below follow from these values.
Mapping wacker(const std::string& name, const std::string& sheet = "WACKER") {
    Mapping m;
    m.name = name;
    m.sheet = sheet;
    m.detail_row = 9;
    m.detail = {{"raw", "A"}, {"usl", "B"}, {"lsl", "C"}};
    return m;
}

const char* REAL = KV_SHARED_DIR "/drawings/xlsx/2.xlsx";

TEST(Store, SaveListLoadDelete) {
    Mapping m = wacker("客户 / A");
    EXPECT_EQ(save_template(REAL, m), "客户 A");
    // save_template writes the cleaned name back into its argument, so m can be compared with the
    // loaded mapping later. The calls therefore pass named mappings, not temporaries.
    EXPECT_EQ(m.name, "客户 A");
    fs::path folder = TEMPLATES() / "客户 A";
    EXPECT_EQ(kvtest::slurp(folder / "模板.xlsx"), kvtest::slurp(REAL));
    EXPECT_EQ(kvtest::slurp(folder / "映射.json"), mapping_file_text(m));
    EXPECT_EQ(list_templates(), (std::vector<std::string>{"客户 A"}));
    auto [path, back] = load_template("客户 / A");
    EXPECT_EQ(path, folder / "模板.xlsx");
    EXPECT_EQ(back, m);

    // saving the stored workbook under its own name keeps the file, rewrites the mapping
    auto before = fs::last_write_time(folder / "模板.xlsx");
    Mapping again = back;
    again.blocks = {40};
    save_template(path, again);
    // The source is the stored file itself here, and the unchanged write time shows that it wasn't
    // copied over.
    EXPECT_EQ(fs::last_write_time(folder / "模板.xlsx"), before);
    EXPECT_EQ(load_template("客户 A").second.blocks, (std::vector<int>{40}));

    // refused saves create nothing
    for (auto bad : {wacker("客户 B", "X"), wacker(" ./ "), wacker("")}) {
        // Counting the entries also catches a stray folder under some other name, which a look for
        // the template's own folder would miss.
        auto n = std::distance(fs::directory_iterator(TEMPLATES()), {});
        EXPECT_THROW(save_template(REAL, bad), kv::ValueError);
        EXPECT_EQ(std::distance(fs::directory_iterator(TEMPLATES()), {}), n);
    }
    Mapping xm = wacker("客户 B", "X");
    EXPECT_EQ(error_of([&] { save_template(REAL, xm); }), "模板里没有「X」这张表");

    // folders with one of the two files
    fs::create_directories(TEMPLATES() / "只有表");
    kvtest::spit(TEMPLATES() / "只有表" / "模板.xlsx", "x");
    fs::create_directories(TEMPLATES() / "b只有映射");
    kvtest::spit(TEMPLATES() / "b只有映射" / "映射.json", mapping_file_text(wacker("b只有映射")));
    Mapping second = wacker("Z 客户");
    save_template(REAL, second);
    Mapping third = wacker("a 客户");
    save_template(REAL, third);
    // Sorting ignores the case of letters: by bytes "Z" would come before "a". The two half-filled
    // folders are left out.
    EXPECT_EQ(list_templates(), (std::vector<std::string>{"a 客户", "Z 客户", "客户 A"}));
    EXPECT_EQ(error_of([&] { load_template("只有表"); }), "找不到模板「只有表」");
    // Loading needs only the mapping file; the workbook path is returned even though no such file
    // exists.
    EXPECT_EQ(load_template("b只有映射").first, TEMPLATES() / "b只有映射" / "模板.xlsx");
    // The message quotes the name as it was typed, not the cleaned one used for the search.
    EXPECT_EQ(error_of([&] { load_template(" 没 / 有 "); }), "找不到模板「 没 / 有 」");

    // a hand-edited capacity below one item is refused when loading
    kvtest::spit(TEMPLATES() / "b只有映射" / "映射.json", R"({"name": "b", "sheet": "S", "detail_row": 3, "rows_per_page": -2})");
    // This file has no detail columns either, which check would report first, so loading must test
    // the capacity by itself.
    EXPECT_EQ(error_of([&] { load_template("b只有映射"); }), "「每页明细」至少 1 行；不填就是自动");
    kvtest::spit(TEMPLATES() / "b只有映射" / "映射.json", "{not json");
    EXPECT_THROW(load_template("b只有映射"), kv::JsonParseError);

    delete_template("客户 / A");
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_NO_THROW(delete_template("从来没有"));
    // A name that cleans to nothing must be refused, because the path would then be TEMPLATES()
    // itself and every template would go.
    EXPECT_EQ(error_of([&] { delete_template(" . "); }), "模板名字不能为空");
    // Opening a directory_iterator on a plain file throws, so this loop also requires that
    // TEMPLATES() holds nothing but folders.
    for (auto& e : fs::directory_iterator(TEMPLATES()))
        for (auto& f : fs::directory_iterator(e.path())) EXPECT_EQ(f.path().filename().string().find('~'), std::string::npos);
}

// A header cell that the items would write over is refused when the template is saved; one
// beside the table's columns, below its rows or above them is kept.
TEST(Store, HeaderCellsInsideTheDetailsAreRefused) {
    // The sheet holds 20 items, so they fill rows 9 to 28: C28 is refused and B29 kept. With six a
    // page they end at 9 + 6 - 1 = 14, which frees B15 but not B14.
    struct Case {
        std::string cell;
        std::optional<int> rows_per_page;
        std::string error;  // empty: saved
    } cases[] = {
        {"B15", std::nullopt, "表头「图号」的格子 B15 在明细里（明细从第 9 行起填 B 列），会被明细盖掉：请把它对到明细外的格子"},
        {"$a$9", std::nullopt, "表头「图号」的格子 $A$9 在明细里（明细从第 9 行起填 A 列），会被明细盖掉：请把它对到明细外的格子"},
        {"C28", std::nullopt, "表头「图号」的格子 C28 在明细里（明细从第 9 行起填 C 列），会被明细盖掉：请把它对到明细外的格子"},
        {"B29", std::nullopt, ""},  // below the 20 items the sheet holds
        {"D15", std::nullopt, ""},  // in no detail column
        {"B8", std::nullopt, ""},
        {"B15", 6, ""},  // six items a page end at row 14
        {"B14", 6, "表头「图号」的格子 B14 在明细里（明细从第 9 行起填 B 列），会被明细盖掉：请把它对到明细外的格子"},
    };
    for (const auto& c : cases) {
        Mapping m = wacker("表头位置");
        m.header = {{"图号", c.cell}};
        m.rows_per_page = c.rows_per_page;
        EXPECT_EQ(error_of([&] { save_template(REAL, m); }), c.error.empty() ? "(no error)" : c.error) << c.cell;
        if (!c.error.empty()) {
            EXPECT_FALSE(fs::exists(TEMPLATES() / "表头位置")) << c.cell;
        }
        // Runs after refused saves too, since deleting an unknown name is no error. A folder left
        // by a saved case would make the exists check of a later refused one fail.
        delete_template("表头位置");
    }
}

TEST(Capacity, RealWorkbook) {
    auto wb = kv::xlsx::Workbook::load(REAL);
    const auto& ws = wb.sheet_at(0);
    Mapping m = wacker("2");
    int st = stride(ws, m);
    EXPECT_EQ(st, 1);
    // Rows 9 to 28 lie above the closing label, which at one row an item gives 29 - 9 = 20.
    EXPECT_EQ(capacity(ws, m, st), 20);  // 批准人： in D29 ends the table
    // The warning counts all the filled items but quotes just the first three, repeats included.
    EXPECT_EQ(sample_warnings(ws, m),
              (std::vector<std::string>{"模板明细里已经写着 20 项（硅柏_石英坩埚_QC53、硅柏_石英坩埚_QC53、硅柏_石英坩埚_QC53…），导出时会换成图纸上的项"}));
    m.rows_per_page = 6;
    // A capacity set in the mapping replaces the 20 worked out from the sheet.
    EXPECT_EQ(capacity(ws, m, st), 6);
}

}  // namespace
