// Runs the plan_drawing tool as a user would, on the project's sample drawings and on the
// real drawings in the shared folder.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "../support/pdf_fixtures.hpp"
#include "workflow/workflow.hpp"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {
struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs the tool with `args`; `prefix` goes before the command (variables, or a ulimit and "&&").
Result run(const std::string& args, const std::string& prefix = "") {
    fs::path errf = fs::temp_directory_path() / ("kv_e2e_err_" + std::to_string(::getpid()));
    std::string cmd = prefix + " " + std::string(KV_PLAN_DRAWING) + " " + args + " 2>" + quote(errf.string());
    Result r;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[65536];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int st = p ? pclose(p) : -1;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    FILE* e = fopen(errf.c_str(), "r");
    while (e && (n = fread(buf, 1, sizeof buf, e)) > 0) r.err.append(buf, n);
    if (e) fclose(e);
    fs::remove(errf);
    return r;
}

std::string shell(const std::string& cmd) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
    char buf[4096];
    while (p && fgets(buf, sizeof buf, p.get())) out += buf;
    return out;
}

std::string squeeze(const std::string& s) {
    std::string o;
    for (unsigned char c : s)
        if (!std::isspace(c)) o += static_cast<char>(c);
    return o;
}

// Plans a drawing, writes its ballooned PDF and checks what a user would see of it.
void check_drawing(const fs::path& drawing, std::size_t min_balloons) {
    fs::path out = fs::temp_directory_path() / ("kv_e2e_" + std::to_string(::getpid()) + ".pdf");
    Result r = run(quote(drawing.string()) + " --pdf " + quote(out.string()) + " --layout");
    ASSERT_EQ(r.status, 0) << drawing << "\n" << r.err;
    Json j = Json::parse(r.out);
    const Json& plan = j["plan"];
    ASSERT_GE(plan["balloons"].size(), min_balloons) << drawing;
    for (const auto& b : plan["balloons"]) EXPECT_FALSE(b["center"].is_null()) << drawing << " " << b.dump();
    for (const auto& page : j["layout"]) {
        EXPECT_TRUE(page["balloon_hits"].empty()) << drawing << " " << page.dump();
        EXPECT_TRUE(page["text_hits"].empty()) << drawing << " " << page.dump();
    }
    std::string before = squeeze(shell("pdftotext " + quote(drawing.string()) + " - 2>/dev/null"));
    std::string after = squeeze(shell("pdftotext " + quote(out.string()) + " - 2>/dev/null"));
    // the drawing's own text survives: every character of it is still there
    std::map<char, int> missing;
    for (char c : before) ++missing[c];
    for (char c : after) --missing[c];
    for (auto [c, n] : missing) EXPECT_LE(n, 0) << drawing << " lost '" << c << "'";
    for (const auto& b : plan["balloons"])
        EXPECT_NE(after.find(std::to_string(b["number"].get<int>())), std::string::npos) << drawing;
    fs::remove(out);
}
}  // namespace

TEST(PlanDrawing, SampleShaftDrawing) {
    fs::path sample = fs::path(KV_SOURCE_DIR) / "data/drawings/传动轴.pdf";
    check_drawing(sample, 10);
    Result r = run(quote(sample.string()));
    ASSERT_EQ(r.status, 0) << r.err;
    Json j = Json::parse(r.out);
    EXPECT_EQ(j["kind"], "A");
    const Json& plan = j["plan"];
    // header from the title block; general tolerance declared by the requirements block
    std::string header = plan["header"].dump();
    EXPECT_NE(header.find("传动轴"), std::string::npos) << header;
    EXPECT_NE(header.find("KV-2026-001"), std::string::npos) << header;
    std::string raws;
    for (const auto& c : plan["characteristics"]) raws += c["raw"].get<std::string>() + "|";
    for (const char* t : {"Ø20H7", "45±0.05", "Ø25k6", "120"})
        EXPECT_NE(raws.find(t), std::string::npos) << t << " in " << raws;
}

TEST(PlanDrawing, RealDrawings) {
    fs::path dir = fs::path(KV_SHARED_DIR) / "drawings/pdf";
    if (!fs::exists(dir)) GTEST_SKIP() << "shared drawings not present";
    for (const char* name : {"Aufspannung.PDF", "Elevator_bottom.PDF", "motor_shaft.PDF", "P0004_REV_G.pdf",
                             "P0010_REV_E.pdf", "center_pulley_at3_t10.PDF", "frame_barrier.pdf",
                             "aluminum_profiles.pdf", "codewheel_modification.PDF", "motor_pulley_at3_t10.PDF",
                             "pulley_at3_t10_form_cutter.PDF"}) {
        SCOPED_TRACE(name);
        check_drawing(dir / name, 1);
    }
}

TEST(PlanDrawing, UnreadableDrawingsFailWithAMessage) {
    fs::path bad = fs::temp_directory_path() / ("kv_not_a_pdf_" + std::to_string(::getpid()) + ".pdf");
    { std::FILE* f = std::fopen(bad.c_str(), "w"); std::fputs("hello", f); std::fclose(f); }
    Result r = run(quote(bad.string()));
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(r.err.empty());
    fs::remove(bad);
    fs::path rotated = fs::path(KV_SHARED_DIR) / "drawings/pdf/nist_ftc_06_asme1_rd.pdf";
    if (fs::exists(rotated)) {
        Result rr = run(quote(rotated.string()));
        EXPECT_EQ(rr.status, 1);
        EXPECT_NE(rr.err.find("页面带 /Rotate="), std::string::npos) << rr.err;
    }
    EXPECT_EQ(run("").status, 2);
}

// GnuTLS, which qpdf's cryptography calls, is opened at its first use: an unencrypted drawing
// is planned without loading it, an encrypted copy loads it and gets the same plan.
TEST(PlanDrawing, GnuTlsIsLoadedOnlyForEncryptedDrawings) {
    const fs::path plain = fs::path(KV_SHARED_DIR) / "drawings/pdf/P0010_REV_E.pdf";
    if (!fs::exists(plain)) GTEST_SKIP() << "shared drawings not present";
    const fs::path dir = fs::temp_directory_path() / ("kv_e2e_tls_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path locked = dir / "locked.pdf";
    // qpdf exits with 3 for warnings only (the drawing has a duplicated key); the copy is whole.
    const int st = std::system(("qpdf --encrypt '' owner 256 -- " + quote(plain.string()) + " " +
                                quote(locked.string()) + " >/dev/null 2>&1")
                                   .c_str());
    ASSERT_TRUE(WIFEXITED(st) && (WEXITSTATUS(st) == 0 || WEXITSTATUS(st) == 3)) << st;
    ASSERT_TRUE(fs::exists(locked));
    // The plan's characteristics, and whether the loader's log names GnuTLS.
    auto plan = [&dir](const fs::path& pdf) {
        const fs::path logs = dir / "logs";
        fs::create_directories(logs);
        const std::string out = shell("LD_DEBUG=files LD_DEBUG_OUTPUT=" + quote((logs / "ld").string()) + " " +
                                      KV_PLAN_DRAWING + " " + quote(pdf.string()) + " --work " +
                                      quote((dir / "work").string()) + " 2>/dev/null");
        std::string log;
        for (const auto& e : fs::directory_iterator(logs)) {
            std::FILE* f = std::fopen(e.path().c_str(), "r");
            char buf[4096];
            size_t n;
            while (f && (n = std::fread(buf, 1, sizeof buf, f)) > 0) log.append(buf, n);
            if (f) std::fclose(f);
        }
        fs::remove_all(logs);
        const Json j = Json::parse(out, nullptr, false);
        return std::pair{j.is_discarded() ? Json() : j["plan"]["characteristics"],
                         log.find("libgnutls.so.30") != std::string::npos};
    };
    const auto [open_plan, open_tls] = plan(plain);
    const auto [locked_plan, locked_tls] = plan(locked);
    EXPECT_FALSE(open_tls);
    EXPECT_TRUE(locked_tls);
    ASSERT_TRUE(open_plan.is_array());
    EXPECT_GT(open_plan.size(), 5u);
    EXPECT_EQ(locked_plan, open_plan);
    fs::remove_all(dir);
}

namespace {
// A one-page PDF with a line and two lines of words, but no dimension.
fs::path notes_page(const fs::path& path) {
    const std::string content =
        "0 0 0 RG 1 w 100 100 m 300 100 l S\n"
        "BT /F1 24 Tf 100 700 Td (GENERAL ASSEMBLY NOTES) Tj ET\n"
        "BT /F1 24 Tf 100 600 Td (SEE SHEET ONE FOR PARTS) Tj ET\n";
    const std::vector<std::string> objs = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> "
        ">>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    kvtest::raw_pdf(path.string(), objs);
    return path;
}
}  // namespace

TEST(PlanDrawing, OnlyPagesWithDimensionsArePlacedAndTheFirstResultIsReturned) {
    const fs::path tmp = fs::temp_directory_path();
    const std::string tag = std::to_string(::getpid());
    const fs::path sample = fs::path(KV_SOURCE_DIR) / "data/drawings/传动轴.pdf";
    const fs::path notes = notes_page(tmp / ("kv_notes_" + tag + ".pdf"));
    const fs::path three = tmp / ("kv_three_" + tag + ".pdf");
    // dimensions on the first and third page, none on the second
    shell("qpdf --empty --pages " + quote(sample.string()) + " " + quote(notes.string()) + " " +
          quote(sample.string()) + " -- " + quote(three.string()) + " 2>&1");
    ASSERT_TRUE(fs::exists(three));

    auto [first, plan] = kv::workflow::plan_drawing(three.string());
    EXPECT_EQ(first.page_no, 0);
    EXPECT_FALSE(first.dimensions.empty());
    std::map<int, int> placed, unplaced;
    for (const auto& b : plan.balloons) ++(b.center ? placed : unplaced)[b.page];
    EXPECT_GT(placed[0], 0);
    EXPECT_GT(placed[2], 0);  // placement ran with page number 2, not 1
    EXPECT_EQ(placed.count(1), 0u);
    EXPECT_TRUE(unplaced.empty());

    // no page with dimensions: no placement, and still the first page's result
    auto [only_notes, empty_plan] = kv::workflow::plan_drawing(notes.string());
    EXPECT_EQ(only_notes.page_no, 0);
    EXPECT_TRUE(only_notes.dimensions.empty());
    EXPECT_TRUE(empty_plan.balloons.empty());
    fs::remove(notes);
    fs::remove(three);
}

TEST(PlanDrawing, AnInchDrawingIsPlannedInInches) {
    const fs::path path = fs::temp_directory_path() / ("kv_inch_" + std::to_string(::getpid()) + ".pdf");
    {
        kvtest::CairoPdf pdf(path.string(), 792, 612);
        pdf.rect(20, 20, 772, 592);
        pdf.rect(150, 150, 400, 350);
        pdf.text(250, 140, "0.748", 10);
        pdf.text(410, 250, "1.250±0.005", 10);
        pdf.text(250, 370, "Ø0.500 H7", 10);
        pdf.text(120, 250, "45°", 10);
        pdf.text(500, 500, "NOTES:", 9);
        pdf.text(500, 515, "1. DIMENSIONS ARE IN INCHES", 9);
    }
    auto [first, plan] = kv::workflow::plan_drawing(path.string());
    EXPECT_EQ(first.unit, kv::dimensions::LengthUnit::inch);
    EXPECT_NE(std::find(plan.warnings.begin(), plan.warnings.end(), std::string(kv::dimensions::INCH_WARNING)),
              plan.warnings.end());
    std::map<std::string, const kv::plan::Characteristic*> rows;
    for (const auto& c : plan.characteristics) rows[squeeze(c.raw)] = &c;
    for (const char* raw : {"0.748", "1.250±0.005", "Ø0.500H7"}) {
        ASSERT_TRUE(rows.count(raw)) << raw;
        const auto& c = *rows[raw];
        EXPECT_EQ(c.unit, "inch") << raw;
        EXPECT_FALSE(c.tol_general) << raw;  // no GB/T 1804 limits on sizes in inches
        EXPECT_EQ(c.tol_source.find("GB/T 1804"), std::string::npos) << raw;
    }
    EXPECT_FALSE(rows["0.748"]->usl);
    EXPECT_NE(rows["0.748"]->tol_note.find("英寸"), std::string::npos);
    // Drawn limits stay in inches; the gauge is chosen for the band in mm.
    EXPECT_EQ(rows["1.250±0.005"]->usl, 1.255);
    EXPECT_EQ(rows["1.250±0.005"]->lsl, 1.245);
    EXPECT_EQ(rows["1.250±0.005"]->gauge_reason.rfind("英寸公差带折合 0.254 mm", 0), 0u)
        << rows["1.250±0.005"]->gauge_reason;
    // The fit tables are in mm: the fit's limits are left for a person.
    EXPECT_FALSE(rows["Ø0.500H7"]->usl);
    EXPECT_NE(rows["Ø0.500H7"]->note.find("配合代号"), std::string::npos);
    ASSERT_TRUE(rows.count("45°"));
    EXPECT_EQ(rows["45°"]->unit, "°");
    fs::remove(path);
}

// A run keeps its files to itself: its temporary working folder goes when it ends, the text
// recognition runtime writes nothing into the temporary or the cache folder, and the ballooned
// PDF takes its name only when it is complete (a run killed at the file-size limit midway
// leaves the earlier file as it was).
TEST(PlanDrawing, ARunLeavesNothingBehindAndWritesThePdfWhole) {
    const fs::path root = fs::temp_directory_path() / ("kv_leftovers_" + std::to_string(::getpid()));
    const fs::path tmp = root / "tmp", cache = root / "cache", out = root / "out", data = root / "data";
    for (const auto& d : {tmp, cache, out, data}) fs::create_directories(d);
    const fs::path picture = root / "图.png";
    {
        cairo_surface_t* sf = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1200, 850);
        cairo_t* cr = cairo_create(sf);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_set_line_width(cr, 3);
        cairo_rectangle(cr, 300, 250, 600, 350);
        cairo_stroke(cr);
        cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, 40);
        cairo_move_to(cr, 540, 230);
        cairo_show_text(cr, "120±0.1");
        cairo_move_to(cr, 920, 440);
        cairo_show_text(cr, "45");
        cairo_destroy(cr);
        ASSERT_EQ(cairo_surface_write_to_png(sf, picture.c_str()), CAIRO_STATUS_SUCCESS);
        cairo_surface_destroy(sf);
    }
    const std::string env = "TMPDIR=" + quote(tmp.string()) + " XDG_CACHE_HOME=" + quote(cache.string()) +
                            " LOCALAPPDATA=" + quote(data.string());
    const fs::path pdf = out / "图_气泡图.pdf";
    Result r = run(quote(picture.string()) + " --pdf " + quote(pdf.string()), env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_empty(tmp));
    EXPECT_TRUE(fs::is_empty(cache));
    ASSERT_GT(fs::file_size(pdf), 2048u);

    // 4 blocks of 512 bytes: the ballooned PDF of the sample drawing cannot be written, and the
    // file already there stays as it was
    { std::ofstream(pdf, std::ios::binary) << "旧的气泡图"; }
    const fs::path sample = fs::path(KV_SOURCE_DIR) / "data/drawings/传动轴.pdf";
    Result limited = run(quote(sample.string()) + " --pdf " + quote(pdf.string()), "ulimit -f 4 && " + env);
    EXPECT_NE(limited.status, 0);
    std::ifstream in(pdf, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "旧的气泡图");
    fs::remove_all(root);
}
