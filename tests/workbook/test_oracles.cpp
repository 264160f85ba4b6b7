// Workbooks written by the layer, read back by other programs: openpyxl sees the same cells,
// conditional formats and validations, and LibreOffice opens every one and shows the values.
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "platform/os/process.hpp"
#include "platform/xlsx/xlsx.hpp"
#include "platform/xlsx/zip_package.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Takes source and output paths in pairs from argv and compares the first sheet of each pair. It
// walks the cells of the source sheet and skips the written ones, which it then checks by value.
// B4 must have data type "s": openpyxl would report a real formula with the same "=SUM(1)" value,
// so the value alone cannot tell text from formula. Differences are printed and counted rather
// than stopping the run, and a count above zero gives exit code 1.
const char* CHECK = R"PY(
import sys, zipfile, openpyxl
written = {"D2", "B4", "B9"}
def rules(ws):
    out = []
    for cf in ws.conditional_formatting:
        out.append((str(cf.sqref), [(r.type, r.operator, list(r.formula)) for r in cf.rules]))
    dv = [(str(v.sqref), v.type, v.formula1) for v in ws.data_validations.dataValidation]
    return out, dv
bad = 0
for src, out in zip(sys.argv[1::2], sys.argv[2::2]):
    a = openpyxl.load_workbook(src)
    b = openpyxl.load_workbook(out)
    wa, wb = a.worksheets[0], b.worksheets[0]
    if rules(wa) != rules(wb):
        print("rules differ", out); bad += 1
    for row in wa.iter_rows():
        for c in row:
            if c.coordinate in written:
                continue
            d = wb[c.coordinate]
            if c.value != d.value or c.style_id != d.style_id:
                print("cell differs", out, c.coordinate, repr(c.value), repr(d.value)); bad += 1
    if wb["B4"].value != "=SUM(1)" or wb["B4"].data_type != "s" or wb["D2"].value != "轴承座" or wb["B9"].value != 18.5:
        print("written cells", out, repr(wb["B4"].value), wb["B4"].data_type); bad += 1
    names = zipfile.ZipFile(out).namelist()
    if any(n.endswith("vbaProject.bin") for n in names):
        print("macros kept", out); bad += 1
sys.exit(1 if bad else 0)
)PY";

TEST(Oracles, WrittenWorkbooksReadBackElsewhere) {
    // Skipping here, before the temporary folder is made, leaves nothing to clean up. It skips the
    // openpyxl half as well.
    if (!kv::platform::find_program("soffice")) GTEST_SKIP() << "LibreOffice is not installed";
    fs::path dir = kvtest::private_tmp("oracles");
    std::vector<fs::path> inputs;
    for (const char* f : {"basic.xlsx", "objects.xlsx", "objects.xlsm", "macro.xlsm", "date1904.xlsx", "form1.xlsx",
                          "form5.xlsx", "form6.xlsx"})
        inputs.push_back(kvtest::xlsx_fixtures() / f);
    inputs.push_back(KV_SHARED_DIR "/drawings/xlsx/2.xlsx");
    std::vector<std::string> py = {"/usr/bin/python3", (dir / "check.py").string()};
    std::vector<fs::path> outs;
    for (const fs::path& in : inputs) {
        auto wb = kv::xlsx::Workbook::load(in);
        auto& ws = wb.sheet_at(0);
        ws.set("D2", std::string("轴承座"));
        // Text that merely looks like a formula: it has to reach both readers as a string.
        ws.set("B4", std::string("=SUM(1)"));
        ws.set("B9", 18.5);
        // The old extension goes into the new name so that inputs sharing a stem stay apart:
        // objects.xlsx becomes objects_xlsx.xlsx and objects.xlsm becomes objects_xlsm.xlsx. The
        // CSV names further down depend on these stems too.
        fs::path out = dir / (in.stem().string() + "_" + in.extension().string().substr(1) + ".xlsx");
        wb.save(out);
        outs.push_back(out);
        py.push_back(in.string());
        py.push_back(out.string());
        // every member the write did not touch keeps its bytes and its place
        auto a = kv::zip::Package::from_file(in);
        auto b = kv::zip::Package::from_file(out);
        std::vector<std::string> kept, got;
        // Macro members are left out of the expected list only, so one that survives in the output
        // makes the lists differ.
        for (const auto& n : a.names())
            if (n.find("vbaProject") == std::string::npos && n != "xl/calcChain.xml") kept.push_back(n);
        for (const auto& n : b.names())
            if (n != "xl/calcChain.xml") got.push_back(n);  // kept unless a formula was overwritten
        EXPECT_EQ(got, kept) << in;
        for (const auto& n : kept) {
            // Saving may rewrite these parts and the sheet's own part, so their bytes are not
            // compared; openpyxl judges the sheet by content instead.
            if (n == "[Content_Types].xml" || n == "xl/workbook.xml" || n == "xl/_rels/workbook.xml.rels" ||
                n == ws.part_name())
                continue;
            EXPECT_EQ(a.read(n), b.read(n)) << in << " " << n;
        }
    }
    // The script's path has been in the argument list since before the loop, so the file must
    // exist by the time the process starts.
    kvtest::spit(dir / "check.py", CHECK);
    kv::platform::ProcessSpec check;
    check.argv = py;
    check.timeout = kvtest::SOFFICE_LIMIT;
    auto r = kv::platform::run_process(check);
    EXPECT_EQ(r.exit_code, 0) << r.output;

    kv::platform::ProcessSpec lo;
    // A profile inside the test folder keeps this run apart from the user's own LibreOffice
    // settings and from an instance already open.
    lo.argv = {"soffice", "--headless", "--norestore", "--nolockcheck",
               "-env:UserInstallation=file://" + (dir / "profile").string(), "--convert-to",
               "csv:Text - txt - csv (StarCalc):44,34,76", "--outdir", (dir / "csv").string()};
    // One process converts all the outputs, so the time limit below covers the whole batch.
    for (const auto& o : outs) lo.argv.push_back(o.string());
    lo.env = {{"HOME", dir.string()}};
    lo.timeout = kvtest::SOFFICE_LIMIT;
    auto l = kv::platform::run_process(lo);
    EXPECT_FALSE(l.timed_out);
    for (const auto& o : outs) {
        std::string csv = kvtest::slurp(dir / "csv" / (o.stem().string() + ".csv"));
        EXPECT_NE(csv.find("轴承座"), std::string::npos) << o << "\n" << l.output;
        EXPECT_NE(csv.find("18.5"), std::string::npos) << o;
        // A formula would show its result, 1, in the CSV; finding the literal text proves that the
        // cell was read as a string.
        EXPECT_NE(csv.find("=SUM(1)"), std::string::npos) << o;
    }
    fs::remove_all(dir);
}

}  // namespace
