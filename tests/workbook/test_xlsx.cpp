/*
 * Loads fixture workbooks, changes some of them and checks the results at three levels: cells and
 * styles through Workbook and Sheet, raw XML and member lists through the zip package, and the
 * formula, escape and date-format helpers directly. Write tests save to bytes or to a path and
 * load the result again, so the reader also serves to check the writer. Rows and columns count
 * from 1, with the row first. Refused files are checked by exact message text, so a change of
 * wording in the reader has to be made here too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "fixtures.hpp"
#include "platform/xlsx/xlsx.hpp"
#include "platform/xlsx/xlsx_internal.hpp"
#include "platform/xlsx/zip_package.hpp"
#include "util/errors.hpp"

namespace fs = std::filesystem;
using namespace kv::xlsx;

namespace kv::xlsx {
// GoogleTest finds this printer by argument-dependent lookup, so it must live in the namespace of
// Border. Failed comparisons then show the sides as left, right, top, bottom.
void PrintTo(const Border& b, std::ostream* os) {
    *os << "{" << b.left << "," << b.right << "," << b.top << "," << b.bottom << "}";
}
}  // namespace kv::xlsx

namespace {

Workbook open(const std::string& name) { return Workbook::load(kvtest::xlsx_fixtures() / name); }

// Parses the whole archive again on each call, which suits a single look-up in a saved result.
std::string member(const std::string& bytes, const std::string& name) {
    return kv::zip::Package::from_bytes(bytes).read(name);
}

struct ValueCase {
    const char* ref;
    Value want;
};

TEST(XlsxRead, ValuesAsTheSheetShowsThem) {
    Workbook wb = open("basic.xlsx");
    EXPECT_EQ(wb.sheet_names(), (std::vector<std::string>{"表一", "第二"}));
    const Sheet& ws = wb.sheet_at(0);
    // A Value matches only if the type agrees as well as the content: 7LL expects an integer, and
    // 7.0 would fail. Error codes such as #N/A and formulas arrive as strings.
    const ValueCase cases[] = {
        {"A1", std::string("标题")},
        {"B1", Value{}},                       // covered by the merged header
        {"A3", std::string("漢字")},           // phonetic run left out; cell without r
        {"B3", std::string("  两边有空格  ")},
        {"C3", 7LL},
        {"D3", std::string("   ")},            // blank-only text kept
        {"A4", 0.1},                           // row without r follows row 3
        {"B4", true},
        {"C4", std::string("#N/A")},
        {"D4", std::string("a\rb_x0041_")},    // escapes decoded, an escaped underscore stays literal
        {"B5", std::string("=A5*2")},
        {"B6", std::string("=A6*2")},          // shared-formula dependents moved to their cell
        {"B7", std::string("=A7*2")},
        {"C7", std::string("=SUM($A$5:A6)")},
        {"A8", DateTime{2024, 3, 5, 0, 0, 0, 0}},   // zh-CN built-in date format 31
        {"B8", Time{12, 0, 0, 0}},                  // a serial below 1 is a time of day
        {"C8", DateTime{2024, 3, 5, 18, 0, 0, 0}},  // custom date format
        {"D8", 1.5},                                // a quoted "d" is no date
        {"A9", std::string("序号")},
        {"E10", std::string("=\"x\"")},
        {"Z99", Value{}},
    };
    for (const auto& c : cases) {
        // The pair holds the row, then the column, so "B5" gives 5 and 2.
        auto rc = parse_ref(c.ref);
        EXPECT_EQ(ws.value(rc->first, rc->second), c.want) << c.ref;
    }
    // The value of a formula cell is its text with a leading "=", so a string cell with the same
    // text looks alike; is_formula tells them apart. This is B6, a dependent of a shared formula.
    EXPECT_TRUE(ws.is_formula(6, 2));
    EXPECT_EQ(ws.max_row(), 13);  // the merged range C12:D13 reaches row 13
    EXPECT_EQ(ws.max_col(), 5);
    EXPECT_EQ(wb.sheet_at(1).max_row(), 1);
}

TEST(XlsxRead, DateSystems) {
    Workbook w4 = open("date1904.xlsx");
    EXPECT_TRUE(w4.date1904());
    EXPECT_EQ(w4.sheet_at(0).value(1, 1), Value(Time{0, 0, 0, 0}));
    // The 1904 system counts from 1 January 1904 as day 0, so day 1 is 2 January and a quarter of
    // a day more is 06:00. Day 0 itself falls below 1 and is therefore read as midnight, a time of
    // day.
    EXPECT_EQ(w4.sheet_at(0).value(1, 2), Value(DateTime{1904, 1, 2, 0, 0, 0, 0}));
    EXPECT_EQ(w4.sheet_at(0).value(1, 3), Value(DateTime{1904, 1, 2, 6, 0, 0, 0}));
    Workbook w0 = open("date1900.xlsx");
    EXPECT_EQ(w0.sheet_at(0).value(1, 1), Value(DateTime{1900, 1, 1, 0, 0, 0, 0}));
    // Excel's 1900 system counts a 29 February 1900 that never existed: serial 59 is 28 February
    // and 61 is 1 March. Dates on either side of that gap need different offsets, so both sides
    // are tested.
    EXPECT_EQ(w0.sheet_at(0).value(1, 2), Value(DateTime{1900, 2, 28, 0, 0, 0, 0}));
    EXPECT_EQ(w0.sheet_at(0).value(1, 3), Value(DateTime{1900, 3, 1, 0, 0, 0, 0}));
    // A date before the system's first day still comes back as a date.
    EXPECT_EQ(w0.sheet_at(0).value(1, 4), Value(DateTime{1899, 12, 29, 0, 0, 0, 0}));
}

TEST(XlsxRead, MergedBordersAndStyles) {
    Workbook wb = open("basic.xlsx");
    const Sheet& ws = wb.sheet_at(0);
    // The top-left cell of a merged range reports all the sides of its own style. Covered cells
    // report only the sides that lie on the outer edge of the range, so B1 in the middle of the
    // top row has just a top.
    EXPECT_EQ(ws.border(1, 1), (Border{"thin", "thin", "thin", "thin"}));
    EXPECT_EQ(ws.border(1, 2), (Border{"", "", "thin", ""}));      // top row of A1:C2
    EXPECT_EQ(ws.border(1, 3), (Border{"", "thin", "thin", ""}));
    EXPECT_EQ(ws.border(2, 1), (Border{"thin", "", "", "thin"}));
    EXPECT_EQ(ws.border(2, 2), (Border{"", "", "", "thin"}));
    // C12 has only a bottom side: the covered cells of C12:D13 take what lies on their edges
    EXPECT_EQ(ws.border(12, 3), (Border{"", "", "", "thin"}));
    EXPECT_EQ(ws.border(12, 4), Border{});
    EXPECT_EQ(ws.border(13, 4), (Border{"", "", "", "thin"}));
    // Cells outside the used area give empty defaults instead of failing.
    EXPECT_EQ(ws.border(30, 30), Border{});
    ASSERT_EQ(ws.merged().size(), 2u);
    // The order is first row, first column, last row, last column, so A1:C2 is 1, 1, 2, 3.
    EXPECT_EQ(ws.merged()[0], (MergedRange{1, 1, 2, 3}));

    CellStyle a1 = ws.style(1, 1);
    EXPECT_TRUE(a1.bold);
    EXPECT_EQ(a1.fill_type, "solid");
    EXPECT_EQ(a1.fg_rgb, "FFFFFF00");
    EXPECT_EQ(a1.horizontal, "center");
    EXPECT_FALSE(ws.style(9, 1).fg_rgb.has_value());  // theme colour
    EXPECT_FALSE(ws.style(50, 50).horizontal.has_value());

    // A column without a record gives a null pointer, so this check must stop the test before the
    // pointer is used.
    ASSERT_NE(ws.column(3), nullptr);  // the record of B:C covers C too
    EXPECT_EQ(ws.column(3)->width, 20.0);
    EXPECT_TRUE(ws.column(4)->hidden);
    EXPECT_EQ(ws.column(7), nullptr);
    EXPECT_EQ(ws.row(9)->height, 30.0);
    EXPECT_TRUE(ws.row(10)->hidden);
}

TEST(XlsxRead, UnreadablePackagesGiveOneMessage) {
    struct Case {
        const char* file;
        const char* reason;
    } cases[] = {
        {"not_zip.xlsx", "不是 ZIP 文件"},
        {"no_workbook.xlsx", "缺少「[Content_Types].xml」"},
        {"evil_name.xlsx", "成员名字不安全：../evil.txt"},
        {"dup_name.xlsx", "成员名字重复：A.xml"},
        {"bomb.xlsx", "缺少「_rels/.rels」"},
        {"twice.xlsx", "工作表「表」和「又一张」指向同一个「xl/worksheets/sheet1.xml」"},
    };
    for (const auto& c : cases) {
        try {
            // Reaching the line after the call means that the file was accepted. ADD_FAILURE
            // records this and lets the loop go on to the other files.
            open(c.file);
            ADD_FAILURE() << c.file;
        } catch (const kv::ValueError& e) {
            // The message is put together from the file's name and the reason, so each case lists
            // only the reason.
            EXPECT_EQ(std::string(e.what()),
                      std::string("「") + c.file + "」打不开：不是能读的 Excel 工作簿（" + c.reason + "）");
        }
    }
    // A missing file has its own exception type, apart from a file that exists but cannot be read.
    EXPECT_THROW(open("missing.xlsx"), kv::FileNotFoundError);
}

// Each limit of a workbook refuses the whole file, naming it and the limit, whichever part
// the limit is passed in: cells, shared strings, the texts that cells copy (a long shared
// string, a shared formula's dependents), merged ranges, the cells they cover, large ranges,
// the used area, the estimated parsed size of a part, sheets.
TEST(XlsxLimits, WorkbooksBeyondALimitAreRefused) {
    // The area case shows how close these files lie to their limits: A1:K909091 is 11 columns by
    // 909091 rows, or 10000001 cells, one more than allowed.
    struct Case {
        const char* file;
        const char* reason;
    } cases[] = {
        {"limits_cells.xlsx", "单元格超过 500000 个"},
        {"limits_strings.xlsx", "共享文字超过 500000 条"},
        {"limits_text.xlsx", "单元格里的文字合计超过 64 MB"},
        {"limits_formula.xlsx", "单元格里的文字合计超过 64 MB"},
        {"limits_merges.xlsx", "合并单元格超过 20000 处"},
        {"limits_covered.xlsx", "合并单元格盖住的格子合计超过 1000000 个"},
        {"limits_large.xlsx", "大片的合并单元格超过 32 处"},
        {"limits_area.xlsx", "工作表「表」用到的范围 A1:K909091 超过 10000000 个格子"},
        {"limits_xml.xlsx", "XML 内容超过 256 MB 的处理量"},
        {"limits_xml_one.xlsx", "XML 内容超过 256 MB 的处理量"},
        {"limits_sheets.xlsx", "工作表超过 1000 张"},
    };
    for (const auto& c : cases) {
        try {
            open(c.file);
            ADD_FAILURE() << c.file;
        } catch (const TooLarge& e) {
            // The bare reason is available separately from the full message, and both are checked
            // so that they cannot drift apart.
            EXPECT_EQ(e.reason(), c.reason) << c.file;
            EXPECT_EQ(std::string(e.what()), std::string("「") + c.file + "」打不开：工作簿太大（" + c.reason +
                                                 "），超出了本程序能处理的范围");
        }
    }
}

// A workbook at a limit, one short of each refused file above, opens whole.
TEST(XlsxLimits, WorkbooksAtALimitOpen) {
    struct Case {
        const char* file;
        std::size_t merged;  // ranges of the first sheet
    } cases[] = {
        {"at_cells.xlsx", 0},      {"at_strings.xlsx", 0},  {"at_text.xlsx", 0},
        {"at_merges.xlsx", 20000}, {"at_covered.xlsx", 62}, {"at_large.xlsx", 32},
        {"at_area.xlsx", 0},       {"at_xml.xlsx", 0},      {"at_sheets.xlsx", 0},
    };
    for (const auto& c : cases) {
        // The exception is caught inside the loop, so one refused file does not hide the results
        // of the rest.
        try {
            Workbook wb = open(c.file);
            EXPECT_EQ(wb.sheet_at(0).merged().size(), c.merged) << c.file;
            if (std::string_view(c.file) == "at_sheets.xlsx") { EXPECT_EQ(wb.sheet_names().size(), 1000u); }
            // With 1000 columns, the limit of 10000000 cells leaves room for 10000 rows.
            if (std::string_view(c.file) == "at_area.xlsx") { EXPECT_EQ(wb.sheet_at(0).max_col(), 1000); }
        } catch (const std::exception& e) { ADD_FAILURE() << c.file << ": " << e.what(); }
    }
}

// A range over a whole column is read along its whole length: covered cells lose their
// values, its sides lie on its edges down to the last row, and look-ups find it anywhere.
TEST(XlsxRead, WholeColumnMerge) {
    Workbook wb = open("whole_column.xlsx");
    const Sheet& ws = wb.sheet_at(0);
    EXPECT_EQ(ws.max_row(), MAX_ROW);
    ASSERT_EQ(ws.merged().size(), 2u);
    // Addresses are compared, so merge_at must return a pointer to the element held by the sheet
    // and not to a copy. Outside all ranges it gives null.
    EXPECT_EQ(ws.merge_at(900000, 2), &ws.merged()[0]);
    EXPECT_EQ(ws.merge_at(1, 4), &ws.merged()[1]);
    EXPECT_EQ(ws.merge_at(900000, 1), nullptr);
    // The first cell of the range keeps its value, while the covered cell in row 700000 loses its
    // own. Column A beside it is untouched in that same row.
    EXPECT_EQ(std::get<long long>(ws.value(2, 2)), 5);
    EXPECT_TRUE(is_absent(ws.value(700000, 2)));
    EXPECT_EQ(std::get<long long>(ws.value(700000, 1)), 7);
    EXPECT_EQ(ws.border(2, 2), (Border{"thin", "thin", "thin", "thin"}));
    // A cell inside a one-column range touches the left and right edges only; the last row adds
    // the bottom.
    EXPECT_EQ(ws.border(900000, 2), (Border{"thin", "thin", "", ""}));
    EXPECT_EQ(ws.border(MAX_ROW, 2), (Border{"thin", "thin", "", "thin"}));
    EXPECT_EQ(ws.border(900000, 1), Border{});
}

// A package of as many members as one may hold opens; one more is refused. A file of the cap's
// size is read; one byte more is refused.
TEST(XlsxPackage, MembersAndFileSizeUpToTheLimit) {
    EXPECT_EQ(kv::zip::Package::from_file(kvtest::xlsx_fixtures() / "members_at.xlsx").names().size(), 20000u);
    try {
        kv::zip::Package::from_file(kvtest::xlsx_fixtures() / "members_over.xlsx");
        ADD_FAILURE() << "members_over.xlsx";
    } catch (const kv::zip::PackageError& e) {
        EXPECT_STREQ(e.what(), "成员多于 20000 个");
    }
    const fs::path dir = kvtest::private_tmp("capped");
    // 2 shifted left by 20 bits is 2097152 bytes, the 2 MiB named in the message.
    const std::uint64_t cap = 2u << 20;
    for (std::uint64_t size : {cap, cap + 1}) {
        const fs::path f = dir / ("f" + std::to_string(size));
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is read.
        std::ofstream(f, std::ios::binary) << std::string(size, 'x');
        if (size == cap) {
            EXPECT_EQ(kv::zip::read_file_capped(f, cap).size(), cap);
        } else {
            try {
                kv::zip::read_file_capped(f, cap);
                ADD_FAILURE() << size;
            } catch (const kv::zip::PackageError& e) {
                EXPECT_STREQ(e.what(), "文件大于 2 MiB");
            }
        }
    }
}

TEST(XlsxPackage, LimitsWhileInflating) {
    // Opening must succeed here, because the size limit on big.bin applies when that member is
    // inflated by read.
    auto pkg = kv::zip::Package::from_file(kvtest::xlsx_fixtures() / "bomb.xlsx");
    try {
        pkg.read("big.bin");
        FAIL();
    } catch (const kv::zip::PackageError& e) {
        EXPECT_STREQ(e.what(), "「big.bin」解压后大于 256 MiB");
    }
    // The package stays usable after a refused read.
    EXPECT_EQ(pkg.read("[CONTENT_TYPES].XML"), "<Types/>");  // names are caseless
}

TEST(XlsxWrite, CellsStylesAndTheRestUntouched) {
    fs::path src = kvtest::xlsx_fixtures() / "basic.xlsx";
    Workbook wb = Workbook::load(src);
    Sheet& ws = wb.sheet_at(0);
    ws.set("A20", std::string("=SUM(1)"));   // new row at the end; stays text
    ws.set("D9", 42LL);                      // new cell in a row with its own style
    ws.set("F3", std::string("x\x01y"));     // new cell under a styled column; a character XML forbids
    // B6 and B7 take their formulas from this cell, so once it is overwritten they need formula
    // text of their own.
    ws.set("B5", 2.5);                       // overwrites a shared formula's master
    ws.set("D1", std::monostate{});          // a new empty cell beyond the row's spans
    ws.set("C3", std::string(" 留空格 "));
    // Refused calls must leave the workbook as it was. A1 is read back further down and still
    // holds its title after the NaN was refused.
    EXPECT_THROW(ws.set(MAX_ROW + 1, 1, 1LL), kv::ValueError);
    EXPECT_THROW(ws.set(1, MAX_COL + 1, 1LL), kv::ValueError);
    EXPECT_THROW(ws.set("AAAA1", 1LL), kv::ValueError);
    EXPECT_THROW(ws.set(1, 1, std::nan("")), kv::ValueError);
    std::string out = wb.save_bytes();

    Workbook back = Workbook::load_bytes(out, "out.xlsx");
    const Sheet& b = back.sheet_at(0);
    EXPECT_EQ(b.value(20, 1), Value(std::string("=SUM(1)")));
    // Text starting with "=" must not turn into a formula on the way through the file.
    EXPECT_FALSE(b.is_formula(20, 1));
    EXPECT_EQ(b.value(9, 4), Value(42LL));
    EXPECT_EQ(b.value(3, 6), Value(std::string("x\x01y")));
    EXPECT_EQ(b.value(5, 2), Value(2.5));
    // The dependents keep the formulas they had before their master was replaced, each shifted to
    // its own row.
    EXPECT_EQ(b.value(6, 2), Value(std::string("=A6*2")));
    EXPECT_EQ(b.value(7, 2), Value(std::string("=A7*2")));
    EXPECT_EQ(b.value(3, 3), Value(std::string(" 留空格 ")));
    EXPECT_EQ(b.value(1, 1), Value(std::string("标题")));
    EXPECT_EQ(b.style(9, 4).border, (Border{"thin", "thin", "thin", "thin"}));  // row style 2
    EXPECT_EQ(b.style(3, 6).border, (Border{"", "", "", "thin"}));              // column style 3

    std::string sheet = member(out, "xl/worksheets/sheet1.xml");
    // The used area grows to take in the new cells: column F comes from F3 and row 20 from A20.
    EXPECT_NE(sheet.find("<dimension ref=\"A1:F20\"/>"), std::string::npos);
    // The empty cell D1 still counts as a cell, so the spans of row 1 reach column 4.
    EXPECT_NE(sheet.find("<row r=\"1\" spans=\"1:4\">"), std::string::npos);
    EXPECT_NE(sheet.find("<f>A6*2</f>"), std::string::npos);
    EXPECT_NE(sheet.find("_x0001_"), std::string::npos);
    // No cell may go on pointing to the shared group whose master is gone.
    EXPECT_EQ(sheet.find("si=\"0\""), std::string::npos);
    std::string wbxml = member(out, "xl/workbook.xml");
    // Stored formula results may be stale after a write, so the file asks the program that opens
    // it to recalculate everything.
    EXPECT_NE(wbxml.find("fullCalcOnLoad=\"1\""), std::string::npos);
    // New text does not go into the shared string table, which is why that part can stay byte for
    // byte the same.
    EXPECT_EQ(member(out, "xl/sharedStrings.xml"), member(kvtest::slurp(src), "xl/sharedStrings.xml"));

    auto before = kv::zip::Package::from_bytes(kvtest::slurp(src));
    auto after = kv::zip::Package::from_bytes(out);
    std::vector<std::string> want;
    // The calculation chain lists the cells that hold formulas, and B5 no longer does, so the
    // whole member is dropped. The other members must keep their order.
    for (const auto& n : before.names())
        if (n != "xl/calcChain.xml") want.push_back(n);
    EXPECT_EQ(after.names(), want);
    for (const auto& n : want) {
        if (n == "xl/worksheets/sheet1.xml" || n == "xl/workbook.xml" || n == "xl/_rels/workbook.xml.rels" ||
            n == "[Content_Types].xml")
            continue;
        EXPECT_EQ(after.read(n), before.read(n)) << n;
    }
    // The declaration of the dropped member has to go with it, or the package would describe a
    // part that it does not contain.
    EXPECT_EQ(member(out, "[Content_Types].xml").find("calcChain"), std::string::npos);
}

TEST(XlsxWrite, UnchangedSaveGivesTheSameBytes) {
    fs::path src = kvtest::xlsx_fixtures() / "objects.xlsx";
    Workbook wb = Workbook::load(src);
    // Whole archives are compared, so member order, compression and zip headers must match as well
    // as the contents.
    EXPECT_EQ(wb.save_bytes(), kvtest::slurp(src));
}

TEST(XlsxWrite, MacrosDroppedUnlessKept) {
    fs::path src = kvtest::xlsx_fixtures() / "macro.xlsm";
    {
        Workbook wb = Workbook::load(src);
        // Passing true keeps the macro project; the default options used below drop it.
        std::string out = wb.save_bytes(SaveOptions{true});
        EXPECT_TRUE(kv::zip::Package::from_bytes(out).has("xl/vbaProject.bin"));
    }
    Workbook wb = Workbook::load(src);
    wb.sheet_at(0).set("B1", 1LL);
    std::string out = wb.save_bytes();
    auto pkg = kv::zip::Package::from_bytes(out);
    EXPECT_FALSE(pkg.has("xl/vbaProject.bin"));
    std::string ct = pkg.read("[Content_Types].xml");
    // Dropping the project also means changing the workbook's declared type to one without macros
    // and removing the relationship, since either would otherwise refer to content that is gone.
    EXPECT_EQ(ct.find("macroEnabled"), std::string::npos);
    EXPECT_EQ(ct.find("vbaProject"), std::string::npos);
    EXPECT_EQ(pkg.read("xl/_rels/workbook.xml.rels").find("vbaProject"), std::string::npos);
    EXPECT_NO_THROW(Workbook::load_bytes(out, "x.xlsx"));
}

TEST(XlsxWrite, SaveToPathReplacesAtomically) {
    fs::path dir = kvtest::private_tmp("xlsx-save");
    fs::path out = dir / "out.xlsx";
    // The target already exists with other content, so saving has to replace a file and not just
    // create one.
    kvtest::spit(out, "old");
    Workbook wb = open("basic.xlsx");
    wb.sheet_at(1).set("B2", std::string("新"));
    wb.save(out);
    EXPECT_EQ(Workbook::load(out).sheet_at(1).value(2, 2), Value(std::string("新")));
    int files = 0;
    // Each regular file adds 1. A total of one shows that no temporary file was left beside the
    // target.
    for (auto& e : fs::directory_iterator(dir)) files += e.is_regular_file();
    EXPECT_EQ(files, 1);
    fs::remove_all(dir);
}

TEST(XlsxDetail, FormulaTranslation) {
    // dr and dc are the rows and columns by which the formula moves. Parts fixed by $ stay, so
    // "$A$1+A1" moved by 1 and 1 becomes "$A$1+B2". Quoted strings, quoted sheet names, the
    // function name LOG10 and the number 1.5E3 hold text that looks like a reference but must not
    // move. A1 moved up one row leaves the sheet and becomes #REF!.
    struct Case {
        const char* f;
        int dr, dc;
        const char* want;
    } cases[] = {
        {"A1*2", 1, 0, "A2*2"},
        {"$A$1+A1", 1, 1, "$A$1+B2"},
        {"SUM(A1:B2)", 2, 0, "SUM(A3:B4)"},
        {"\"A1\"&A1", 1, 0, "\"A1\"&A2"},
        {"'My A1'!A1", 0, 1, "'My A1'!B1"},
        {"Sheet1!A1", 1, 0, "Sheet1!A2"},
        {"LOG10(A1)", 1, 0, "LOG10(A2)"},
        {"A:A", 0, 1, "B:B"},
        {"$1:1", 1, 0, "$1:2"},
        {"A1", -1, 0, "#REF!"},
        {"1.5E3+A1", 0, 0, "1.5E3+A1"},
    };
    for (const auto& c : cases) EXPECT_EQ(detail::translate_formula(c.f, c.dr, c.dc), c.want) << c.f;
}

TEST(XlsxDetail, EscapesAndDateFormats) {
    EXPECT_EQ(detail::decode_escapes("_x000D__x0041_"), "\rA");
    // Two escapes form one surrogate pair: D83D and DE00 combine to U+1F600, which takes four
    // bytes in UTF-8.
    EXPECT_EQ(detail::decode_escapes("_xD83D__xDE00_"), "\xF0\x9F\x98\x80");
    // Text that already looks like an escape gets its first underscore written as _x005F_, or it
    // would be decoded to "A" on reading. A carriage return is escaped because XML parsers turn a
    // raw one into a line feed; tab and line feed pass unchanged.
    EXPECT_EQ(detail::encode_escapes("a\x01_x0041_\t\r\n"), "a_x0001__x005F_x0041_\t_x000D_\n");
    EXPECT_EQ(detail::decode_escapes(detail::encode_escapes("a\x01_x0041_")), "a\x01_x0041_");
    // Letters count as date codes only where they act as codes. Quoted text, a character after a
    // backslash or an underscore, and a colour such as [Red] do not count, while the bracketed [h]
    // does. In "0;yyyy" the first section is a plain number, so the format is no date.
    struct Case {
        const char* code;
        bool date;
    } cases[] = {
        {"yyyy-mm-dd", true}, {"0.00", false}, {"General", false}, {"0.00\"d\"", false}, {"[h]:mm:ss", true},
        {"[Red]0.00", false}, {"h:mm AM/PM", true}, {"[$-804]yyyy\"年\"m\"月\"", true}, {"0_d", false},
        {"0;yyyy", false}, {"\\d0", false},
    };
    for (const auto& c : cases) EXPECT_EQ(detail::is_date_format(c.code), c.date) << c.code;
    // Brackets around the hour mean elapsed time that runs past 24, so the value is a duration and
    // not a time of day.
    EXPECT_TRUE(detail::is_timedelta_format("[h]:mm:ss"));
    EXPECT_FALSE(detail::is_timedelta_format("h:mm:ss"));
    // These ids are the ends of the accepted ranges 14 to 22, 27 to 36, 45 to 47 and 50 to 58. The
    // next list holds their outer neighbours, so a bound that is off by one fails.
    for (int id : {14, 22, 27, 36, 45, 47, 50, 58}) EXPECT_TRUE(detail::is_builtin_date(id)) << id;
    for (int id : {0, 13, 23, 26, 37, 44, 48, 49, 59}) EXPECT_FALSE(detail::is_builtin_date(id)) << id;
}

TEST(XlsxRefs, ColumnLettersAndReferences) {
    EXPECT_EQ(column_letters(1), "A");
    // Letters count in base 26 without a zero: 28 is 1 times 26 plus 2, giving "AB".
    EXPECT_EQ(column_letters(28), "AB");
    EXPECT_EQ(column_letters(16384), "XFD");
    // XFD is the last column; beyond it the result is an empty string, not an exception.
    EXPECT_EQ(column_letters(16385), "");
    // Lower case is accepted, and 26 times 26 plus 26 gives 702.
    EXPECT_EQ(column_index("zz"), 702);
    // Columns start at 1, so 0 can stand for a name that is no valid column.
    EXPECT_EQ(column_index("AAAA"), 0);
    EXPECT_EQ(parse_ref("$B$3"), std::make_pair(3, 2));
    EXPECT_FALSE(parse_ref("3B").has_value());
    // Rows start at 1 as well, so row 0 gives no reference.
    EXPECT_FALSE(parse_ref("B0").has_value());
}

}  // namespace
