// Drawing import: file types, scanned pages, the working PDF of scans and pictures, its reuse
// and its replacement, and scans of a text drawing planned against the drawing itself.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>
#include <vips/vips8>

#include "../support/pdf_fixtures.hpp"
#include "../support/recording_ops.hpp"
#include "core/config.hpp"
#include "grammar/dimparse.hpp"
#include "grammar/gdt.hpp"
#include "importer/importer_internal.hpp"
#include "platform/os/fileops.hpp"
#include "recognition/scan.hpp"
#include "util/errors.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"
#include "workflow/workflow.hpp"

namespace fs = std::filesystem;
using namespace kv::importer;
using vips::VImage;

namespace {

const fs::path SOURCE = KV_SOURCE_DIR;
const fs::path SHAFT = SOURCE / "data/drawings/传动轴.pdf";

fs::path tmp_dir(const std::string& name) {
    const char* env = std::getenv("KV_TEST_TMP");
    fs::path dir = env && *env ? fs::path(env) : fs::temp_directory_path() / "kv_importer_tests";
    dir /= "import_" + std::to_string(::getpid()) + "_" + name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// The scanned variants of the shaft drawing, made once per test process.
const fs::path& scans() {
    static const fs::path dir = [] {
        fs::path d = tmp_dir("scans");
        std::string cmd = std::string(KV_MAKE_SCANS) + " '" + SHAFT.string() + "' '" + (d / "shaft").string() + "'";
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("make_scans failed");
        return d;
    }();
    return dir;
}
fs::path scan(const std::string& variant) { return scans() / ("shaft_" + variant); }

std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[4096];
    while (p && std::fgets(buf, sizeof buf, p)) out += buf;
    if (p) ::pclose(p);
    return out;
}

// A sheet of callouts that scans often misread (make_ocr_fixtures), imported and planned.
struct PlannedSheet {
    nlohmann::json sheet;  // its entry of ocr_classes.json: file, class, callouts (and title)
    kv::plan::Plan plan;
};

// Writes only the sheets of `classes` into the folder `name` and plans each through the
// recognised road, in the order of ocr_classes.json.
std::vector<PlannedSheet> planned_class_sheets(const std::string& name, const std::vector<std::string>& classes) {
    const fs::path dir = tmp_dir(name);
    std::string cmd = std::string(KV_MAKE_OCR_FIXTURES) + " '" + dir.string() + "'";
    for (const std::string& c : classes) cmd += " '" + c + "'";
    if (std::system((cmd + " > /dev/null").c_str()) != 0) throw std::runtime_error("make_ocr_fixtures failed");
    std::vector<PlannedSheet> planned;
    for (const auto& sheet : nlohmann::json::parse(std::ifstream(dir / "ocr_classes.json"))) {
        const std::string file = sheet["file"];
        auto imported = working_pdf(dir / file, dir / (file + ".d"));
        planned.push_back({sheet, kv::workflow::plan_drawing_pages(imported.pdf.string()).second});
    }
    return planned;
}

class Import : public ::testing::Test {
protected:
    void SetUp() override {
        kv::config::set_dir_for_tests(SOURCE / "config");
        kv::scan::install_recognised_pages();
    }
    void TearDown() override {
        kv::platform::set_file_ops(nullptr);
        detail::set_cad_converter_for_tests(nullptr);
    }
};

}  // namespace

TEST_F(Import, FileTypesAndTheirRefusal) {
    struct Case {
        const char* name;
        const char* ext;
    } cases[] = {{"PLAN.PDF", ".pdf"}, {"Plan.Pdf", ".pdf"}, {"a.b.TIFF", ".tiff"}, {"drawing", ""},
                 {"drawing.", ""},     {".pdf", ""},         {"图.docx", ".docx"}};
    for (const auto& c : cases) EXPECT_EQ(suffix(c.name), c.ext) << c.name;
    EXPECT_EQ(SUPPORTED.size(), 9u);
    fs::path dir = tmp_dir("types");
    for (auto [name, msg] : {std::pair{"图.docx", "打不开 .docx 文件。能打开的有：PDF、DXF、图片（JPG / PNG / BMP / TIF）"},
                             std::pair{"drawing.", "打不开 这种 文件。能打开的有：PDF、DXF、图片（JPG / PNG / BMP / TIF）"}}) {
        try {
            working_pdf(dir / name, dir / "project");
            ADD_FAILURE() << name;
        } catch (const kv::ValueError& e) {
            EXPECT_EQ(std::string(e.what()), msg);
        }
    }
    EXPECT_FALSE(fs::exists(dir / "project"));
    std::string out = run(std::string(KV_PLAN_DRAWING) + " '" + (dir / "图.docx").string() + "' 2>&1; echo \"rc=$?\"");
    EXPECT_NE(out.find("打不开 .docx 文件。能打开的有：PDF、DXF、图片（JPG / PNG / BMP / TIF）"), std::string::npos) << out;
    EXPECT_NE(out.find("rc=1"), std::string::npos) << out;
}

// A PDF that only one of the PDF libraries can read, and one whose page tree lists a page more
// often than a drawing has pages, are refused before any page is read, in Chinese: the PDF
// library's own words reach neither the message nor standard error.
TEST_F(Import, APdfThatCannotBeADrawingIsRefusedInWords) {
    fs::path dir = tmp_dir("not_a_drawing");
    const fs::path damaged = dir / "坏了的扫描.pdf", many = dir / "同一页.pdf";
    kvtest::damaged_copy(scan("rotate90.pdf").string(), damaged.string());
    kvtest::repeated_page_pdf(many.string(), 6000);
    const std::pair<fs::path, std::string> cases[] = {
        {damaged, "PDF 文件已损坏（页面结构读不全，打开后也导不出气泡图），请用原来的软件重新导出 PDF：" + damaged.string()},
        {many, "图纸有 6000 页，超过了能打开的 200 页（可能是文件结构被改坏了，同一页被列了很多遍）：" + many.string()},
    };
    for (const auto& [src, message] : cases) {
        SCOPED_TRACE(src.filename().string());
        try {
            working_pdf(src, dir / "project", true);
            ADD_FAILURE();
        } catch (const kv::ValueError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
        const std::string out = run(std::string(KV_PLAN_DRAWING) + " '" + src.string() + "' 2>&1; echo \"rc=$?\"");
        EXPECT_EQ(out, message + "\nrc=1\n");
    }
}

// A page is scanned when its text layer holds fewer than 20 characters and it is turned by
// /Rotate or holds neither pictures nor line work ("B"); line work without text ("C") is read
// as it is.
TEST_F(Import, ScannedPagesByTheirTextLayer) {
    const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    auto text = [&](std::size_t n) { return "BT /F1 12 Tf 72 700 Td (" + letters.substr(0, n) + ") Tj ET\n"; };
    std::string lines;
    for (int i = 0; i < 60; ++i) lines += "72 " + std::to_string(100 + 8 * i) + " m 500 " + std::to_string(100 + 8 * i) + " l S\n";
    struct Case {
        std::string content;
        int rotate;
        bool scanned;
    } cases[] = {
        {text(19), 0, true},  {text(20), 0, false},  {text(21), 0, false},  {text(12), 0, true},
        {text(19), 90, true}, {text(20), 90, false}, {text(21), 90, false}, {"", 0, true},
        {lines, 0, false},    {lines, 90, true},     {lines + text(20), 270, false},
    };
    std::vector<kvtest::PageSpec> pages;
    std::vector<int> want;
    for (const auto& c : cases) {
        kvtest::PageSpec p;
        p.content = c.content;
        p.rotate = c.rotate;
        if (c.scanned) want.push_back(static_cast<int>(pages.size()));
        pages.push_back(p);
    }
    const fs::path pdf = tmp_dir("counts") / "pages.pdf";
    kvtest::write_pdf(pdf.string(), pages);
    ASSERT_EQ(kv::pdfio::text_char_counts(pdf.string())[2], 21);
    EXPECT_EQ(scanned_pages(pdf.string()), want);
    // a drawing of text pages alone is used in place
    kvtest::write_pdf((pdf.parent_path() / "text.pdf").string(), {pages[1], pages[5]});
    EXPECT_FALSE(is_scanned((pdf.parent_path() / "text.pdf").string()));
}

// Several pages: text pages stay as they are, each scanned page is straightened, and its
// notes and progress name the page.
TEST_F(Import, ScansAmongTextPagesAndFramesOfAPictureNameTheirPage) {
    fs::path dir = tmp_dir("pages");
    const fs::path mixed = dir / "mixed.pdf";
    kvtest::joined_copy({SHAFT.string(), scan("turned90.pdf").string(), SHAFT.string(), scan("skew2.pdf").string()},
                        mixed.string());
    auto [w, h] = kv::pdfio::page_size(SHAFT.string(), 0);

    // three frames of one picture, white-padded to one size: upright, turned, skewed
    const fs::path tif = dir / "frames.tif";
    {
        static const bool ready = vips_init("test_importer") == 0;
        (void)ready;
        std::vector<kv::pdfio::Image> held;  // the pixels the pictures below are made on
        std::vector<VImage> pics;
        int side = 0;
        for (const char* v : {"300.pdf", "turned90.pdf", "skew2.pdf"}) {
            const kv::pdfio::Image& im = held.emplace_back(kv::pdfio::render_image(scan(v).string(), 150, 0));
            side = std::max({side, im.width, im.height});
        }
        for (const auto& im : held)
            pics.push_back(VImage::new_from_memory(const_cast<uint8_t*>(im.pixels.data()), im.pixels.size(), im.width,
                                                   im.height, im.channels, VIPS_FORMAT_UCHAR)
                               .embed(0, 0, side, side, VImage::option()->set("extend", VIPS_EXTEND_WHITE)));
        VImage frames = pics[0].join(pics[1], VIPS_DIRECTION_VERTICAL).join(pics[2], VIPS_DIRECTION_VERTICAL).copy();
        frames.set("page-height", side);
        frames.tiffsave(tif.string().c_str(), VImage::option()->set("xres", 150 / 25.4)->set("yres", 150 / 25.4));
    }

    struct Case {
        fs::path src;
        std::vector<std::string> labels;   // the page labels progress passes through, in order
        std::vector<std::string> notes;    // the beginnings of the notes
        std::vector<int> text_pages;       // pages kept with their text layer
    } cases[] = {
        {mixed, {"第 2/4 页", "第 4/4 页"}, {"第 2 页图纸是横着的，已自动转正", "第 4 页图纸歪了 "}, {0, 2}},
        {tif, {"第 1/3 页", "第 2/3 页", "第 3/3 页"}, {"第 2 页图纸是横着的，已自动转正", "第 3 页图纸歪了 "}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.src.filename().string());
        std::vector<std::string> texts;
        kv::progress::Progress p([&](double, const std::string& t) { texts.push_back(t); });
        auto got = working_pdf(c.src, dir / c.src.stem(), true, p);
        std::vector<std::string> labels;
        for (const auto& t : texts) {
            const std::string label = t.substr(0, t.find(" \u00b7 "));
            if (t.rfind("第 ", 0) == 0 && (labels.empty() || labels.back() != label)) labels.push_back(label);
        }
        EXPECT_EQ(labels, c.labels);
        ASSERT_EQ(got.notes.size(), c.notes.size());
        for (std::size_t i = 0; i < c.notes.size(); ++i) {
            EXPECT_EQ(got.notes[i].rfind(c.notes[i], 0), 0u) << got.notes[i];
            if (c.notes[i].find("歪了") == std::string::npos) continue;
            const double skew = std::stod(got.notes[i].substr(c.notes[i].size()));  // a 2° tilt
            EXPECT_GE(skew, 1.7) << got.notes[i];
            EXPECT_LE(skew, 2.3) << got.notes[i];
        }
        const std::vector<int> counts = kv::pdfio::text_char_counts(got.pdf.string());
        ASSERT_EQ(counts.size(), c.labels.size() + c.text_pages.size());
        for (int i = 0; i < static_cast<int>(counts.size()); ++i) {
            const bool text = std::find(c.text_pages.begin(), c.text_pages.end(), i) != c.text_pages.end();
            EXPECT_EQ(counts[static_cast<std::size_t>(i)] >= 20, text) << i;
            EXPECT_EQ(kv::pdfio::page_rotation(got.pdf.string(), i), 0) << i;
        }
        if (c.text_pages.empty()) continue;
        // the turned page stands upright, in the drawing's own size
        auto [tw, th] = kv::pdfio::page_size(got.pdf.string(), 1);
        EXPECT_NEAR(tw, w, 1.0);
        EXPECT_NEAR(th, h, 1.0);
    }
}

TEST_F(Import, TextPdfIsReadInPlaceAndScansBecomeUprightPicturePages) {
    fs::path dir = tmp_dir("working");
    int reports = 0;
    kv::progress::Progress count([&](double, const std::string&) { ++reports; });
    auto text = working_pdf(SHAFT, dir / "text", true, count);
    EXPECT_EQ(text.pdf, SHAFT);
    EXPECT_TRUE(text.notes.empty());
    EXPECT_EQ(reports, 0);
    EXPECT_FALSE(fs::exists(dir / "text"));
    EXPECT_EQ(scanned_pages(SHAFT.string()), std::vector<int>{});
    EXPECT_EQ(scanned_pages(scan("300.pdf").string()), std::vector<int>{0});
    EXPECT_EQ(scanned_pages(scan("rotate90.pdf").string()), std::vector<int>{0});

    struct Case {
        const char* variant;
        std::string note;
    } cases[] = {{"300.pdf", ""},
                 {"200.pdf", ""},
                 {"300.jpg", ""},
                 {"turned90.pdf", "图纸是横着的，已自动转正"},
                 {"rotate90.pdf", "图纸是横着的，已自动转正"},
                 {"skew2.pdf", "图纸歪了"}};
    auto [w, h] = kv::pdfio::page_size(SHAFT.string(), 0);
    for (const auto& c : cases) {
        std::vector<std::string> texts;
        kv::progress::Progress p([&](double, const std::string& t) { texts.push_back(t); });
        fs::path folder = dir / c.variant;
        auto got = working_pdf(scan(c.variant), folder, false, p);
        EXPECT_EQ(got.pdf, folder / "图纸.pdf");
        EXPECT_FALSE(fs::exists(folder / "图纸.pdf.tmp"));
        ASSERT_TRUE(fs::exists(got.pdf));
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.front(), "转正、纠斜") << c.variant;  // one page: no page label
        if (c.note.empty()) {
            EXPECT_TRUE(got.notes.empty()) << c.variant << " " << (got.notes.empty() ? "" : got.notes[0]);
        } else {
            ASSERT_EQ(got.notes.size(), 1u) << c.variant;
            EXPECT_EQ(got.notes[0].rfind(c.note, 0), 0u) << got.notes[0];
        }
        auto [gw, gh] = kv::pdfio::page_size(got.pdf.string(), 0);
        EXPECT_NEAR(gw, w, 1.0) << c.variant;
        EXPECT_NEAR(gh, h, 1.0) << c.variant;
        EXPECT_EQ(kv::pdfio::page_rotation(got.pdf.string(), 0), 0) << c.variant;
        if (std::string(c.variant) == "skew2.pdf") {
            double x = std::stod(got.notes[0].substr(std::string("图纸歪了 ").size()));
            EXPECT_GE(x, 1.7);
            EXPECT_LE(x, 2.3);
        }
    }
    // nothing changed: a byte copy; a second opening reuses it without notes or progress
    fs::path copy = dir / "300.pdf" / "图纸.pdf";
    std::ifstream a(scan("300.pdf"), std::ios::binary), b(copy, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(a), {}), std::string(std::istreambuf_iterator<char>(b), {}));
    auto mtime = fs::last_write_time(copy);
    reports = 0;
    auto again = working_pdf(scan("300.pdf"), dir / "300.pdf", false, count);
    EXPECT_EQ(again.pdf, copy);
    EXPECT_TRUE(again.notes.empty());
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(fs::last_write_time(copy), mtime);
    // a fresh conversion of the turned scan gives its note again
    auto fresh = working_pdf(scan("turned90.pdf"), dir / "turned90.pdf", true);
    EXPECT_EQ(fresh.notes, std::vector<std::string>{"图纸是横着的，已自动转正"});
}

// A picture too small to read or too narrow to be a sheet gives no working PDF, and the
// message names the file (and the frame of a multi-frame picture); the limits themselves pass.
TEST_F(Import, PicturesThatCannotBeASheetAreRefused) {
    static const bool ready = vips_init("test_importer") == 0;
    (void)ready;
    const fs::path dir = tmp_dir("sheets");
    auto blank = [](int w, int h) { return (VImage::black(w, h) + 255).cast(VIPS_FORMAT_UCHAR); };
    const fs::path frames = dir / "frames.tif";
    {
        VImage two = blank(300, 100).copy();
        two.set("page-height", 50);  // two frames of 300 x 50
        two.tiffsave(frames.c_str());
    }
    try {
        working_pdf(frames, dir / "frames", true);
        ADD_FAILURE();
    } catch (const kv::ValueError& e) {
        EXPECT_EQ(std::string(e.what()), "图片第 1 帧太小（300 × 50 像素），认不出上面的字，不能当图纸打开：" + frames.string());
    }
    struct Case {
        const char* name;
        int w, h;
        std::string refusal;  // "" when the picture is taken
    } cases[] = {
        {"dot.png", 1, 1, "图片太小（1 × 1 像素），认不出上面的字，不能当图纸打开："},
        {"strip.png", 1, 100000, "图片太小（1 × 100000 像素），认不出上面的字，不能当图纸打开："},
        {"thumb.png", 99, 140, "图片太小（99 × 140 像素）"},
        {"sliver.png", 100, 2001, "图片太窄长（100 × 2001 像素），不是一张图纸的样子，不能当图纸打开："},
        {"edge.png", 100, 2000, ""},
    };
    for (const Case& c : cases) {
        const fs::path src = dir / c.name;
        blank(c.w, c.h).pngsave(src.c_str());
        const fs::path folder = dir / (std::string(c.name) + ".d");
        if (c.refusal.empty()) {
            EXPECT_TRUE(fs::exists(working_pdf(src, folder, true).pdf)) << c.name;
            continue;
        }
        try {
            working_pdf(src, folder, true);
            ADD_FAILURE() << c.name;
        } catch (const kv::ValueError& e) {
            const std::string m = e.what();
            EXPECT_EQ(m.rfind(c.refusal, 0), 0u) << m;
            EXPECT_EQ(m.substr(m.size() - src.string().size()), src.string()) << m;
        }
        EXPECT_FALSE(fs::exists(folder / CONVERTED)) << c.name;
    }
}

TEST_F(Import, AFailedConversionLeavesTheEarlierWorkingPdf) {
    fs::path dir = tmp_dir("fail");
    fs::create_directories(dir / "p");
    std::ofstream(dir / "p" / "图纸.pdf") << "earlier";
    std::ofstream(dir / "p" / "图纸.pdf.tmp") << "left over";
    struct FailingRename : kv::platform::FileOps {
        void rename(const fs::path&, const fs::path&) override { throw kv::OsError("rename failed", 5); }
    };
    kv::platform::set_file_ops(std::make_shared<FailingRename>());
    fs::path dxf = dir / "a.dxf";
    std::ofstream(dxf) << "0\nEOF\n";
    std::vector<std::string> texts;
    kv::progress::Progress p([&](double, const std::string& t) { texts.push_back(t); });
    detail::set_cad_converter_for_tests([](const fs::path&, const fs::path& dst, const kv::progress::Progress&) {
        std::ofstream(dst) << "%PDF-1.4 new";
        return std::vector<std::string>{"cad note"};
    });
    EXPECT_THROW(working_pdf(dxf, dir / "p", true, p), kv::OsError);
    std::ifstream in(dir / "p" / "图纸.pdf");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "earlier");
    EXPECT_FALSE(fs::exists(dir / "p" / "图纸.pdf.tmp"));
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), "转换 DXF");
    kv::platform::set_file_ops(nullptr);
    auto ok = working_pdf(dxf, dir / "p", true);
    EXPECT_EQ(ok.notes, std::vector<std::string>{"cad note"});
}

// A folder's working PDF is reused only for the drawing it was made from: another drawing, or a
// working PDF that does not say what it was made from, is converted anew.
TEST_F(Import, WorkingPdfIsReusedOnlyForItsOwnDrawing) {
    fs::path dir = tmp_dir("reuse");
    const fs::path a = dir / "a.dxf", b = dir / "b.dxf", folder = dir / "p";
    std::ofstream(a) << "0\nEOF\n";
    std::ofstream(b) << "999\nb\n0\nEOF\n";
    std::vector<std::string> converted;
    detail::set_cad_converter_for_tests([&](const fs::path& src, const fs::path& dst, const kv::progress::Progress&) {
        converted.push_back(src.filename().string());
        std::ofstream(dst) << "%PDF-1.4 " << src.filename().string();
        return std::vector<std::string>{};
    });
    auto content = [&] {
        std::ifstream in(folder / "图纸.pdf");
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    fs::create_directories(folder);
    std::ofstream(folder / "图纸.pdf") << "made by an earlier version";
    for (const fs::path& src : {a, a, b, a, a}) working_pdf(src, folder);
    EXPECT_EQ(converted, (std::vector<std::string>{"a.dxf", "b.dxf", "a.dxf"}));
    EXPECT_EQ(content(), "%PDF-1.4 a.dxf");
    std::ofstream(folder / "图纸.pdf.source") << "not a digest";
    working_pdf(a, folder);
    EXPECT_EQ(converted.size(), 4u);
}

// The working PDF takes its name only once its content is on the disk, and its folder is
// flushed after the rename.
TEST_F(Import, WorkingPdfIsOnDiskBeforeItTakesItsName) {
    fs::path dir = tmp_dir("durable");
    fs::path dxf = dir / "a.dxf";
    std::ofstream(dxf) << "0\nEOF\n";
    const std::string pdf = "%PDF-1.4 converted";
    detail::set_cad_converter_for_tests([&](const fs::path&, const fs::path& dst, const kv::progress::Progress&) {
        std::ofstream(dst, std::ios::binary) << pdf;
        return std::vector<std::string>{};
    });
    auto rec = std::make_shared<kvtest::RecordingOps>();
    kv::platform::set_file_ops(rec);
    for (bool again : {false, true}) {  // a new working PDF, then one replaced
        SCOPED_TRACE(again);
        auto got = working_pdf(dxf, dir / "p", true);
        EXPECT_EQ(rec->order_fault(dir / "p" / "图纸.pdf.tmp", got.pdf, pdf.size()), "");
        rec->calls.clear();
    }
}

// A characteristic of the text drawing is found on a scan when an unmatched characteristic of
// the scan has its category, nominal and limits, with its centre within 6 pt.
TEST_F(Import, ScansPlanLikeTheTextDrawing) {
    auto key = [](const kv::plan::Characteristic& c) {
        return std::make_tuple(c.category, c.nominal, c.usl, c.lsl);
    };
    auto centre = [](const kv::plan::Characteristic& c) {
        return std::make_pair((c.bbox[0] + c.bbox[2]) / 2, (c.bbox[1] + c.bbox[3]) / 2);
    };
    auto [results, truth] = kv::workflow::plan_drawing_pages(SHAFT.string());
    std::vector<kv::plan::Characteristic> want;
    for (const auto& c : truth.characteristics)
        if (c.origin == kv::plan::Origin::dimension) want.push_back(c);
    ASSERT_FALSE(want.empty());
    struct Floor {
        const char* variant;
        double floor;
    } floors[] = {{"300.pdf", 0.6}, {"200.pdf", 0.66}, {"turned90.pdf", 0.73}, {"skew2.pdf", 0.73}, {"rotate90.pdf", 0.73}};
    fs::path dir = tmp_dir("plans");
    for (const auto& f : floors) {
        auto imported = working_pdf(scan(f.variant), dir / f.variant);
        auto [res, plan] = kv::workflow::plan_drawing_pages(imported.pdf.string());
        std::vector<bool> used(plan.characteristics.size(), false);
        int found = 0;
        for (const auto& t : want) {
            auto [tx, ty] = centre(t);
            for (std::size_t i = 0; i < plan.characteristics.size(); ++i) {
                const auto& s = plan.characteristics[i];
                auto [sx, sy] = centre(s);
                if (used[i] || key(s) != key(t) || std::hypot(sx - tx, sy - ty) > 6) continue;
                used[i] = true;
                ++found;
                break;
            }
        }
        double share = static_cast<double>(found) / want.size();
        std::printf("%s: %d/%zu = %.2f\n", f.variant, found, want.size(), share);
        EXPECT_GE(share, f.floor) << f.variant;
    }
}

// The editing session opens a 200 dpi scan through the real import and reads a drawn box.
TEST_F(Import, EditingSessionOnAScan) {
    fs::path dir = tmp_dir("session");
    fs::copy_file(scan("200.pdf"), dir / "轴.pdf");
    std::ofstream(dir / "in.txt") << "[\"add_region\", [299, 390, 339, 406], 0]\n";
    std::string out = run("cd '" + dir.string() + "' && LOCALAPPDATA='" + (dir / "data").string() + "' " +
                          KV_EDIT_DRAWING + " 轴.pdf < in.txt");
    std::istringstream lines(out);
    std::string opened, region;
    std::getline(lines, opened);
    std::getline(lines, region);
    auto a = nlohmann::json::parse(opened), b = nlohmann::json::parse(region);
    ASSERT_TRUE(a["ok"].get<bool>()) << opened;
    EXPECT_EQ(a["state"]["kind"], "B");
    EXPECT_GE(a["state"]["rows"].size(), 10u);
    EXPECT_GE(a["state"]["balloons"].size(), 10u);
    ASSERT_TRUE(b["ok"].get<bool>()) << region;
    // 45±0.05 is read there: added, or already in the table
    std::string said = b["result"].dump();
    EXPECT_TRUE(!b["result"]["added"].empty() || said.find("45±0.05") != std::string::npos) << said;
}

// The raster drawings through import and plan, against their lists of dimensions: a labelled
// box is found when a characteristic centred in it (grown by a quarter of its shorter side) has
// the category and nominal the project's parser gives its label; precision is the share of the
// characteristics centred in labelled boxes that match their box.
TEST_F(Import, RasterDrawingsThroughImportAndPlan) {
    struct Floor {
        const char* name;
        double recall, precision;
    } floors[] = {{"BM_part", 0.55, 0.9}, {"Candle_holder", 1.0, 1.0}, {"LIU0010", 0.93, 0.88}};
    const fs::path raster = fs::path(KV_SHARED_DIR) / "drawings/raster";
    fs::path dir = tmp_dir("raster");
    for (const Floor& f : floors) {
        auto imported = working_pdf(raster / (std::string(f.name) + ".jpg"), dir / f.name);
        auto [res, plan] = kv::workflow::plan_drawing_pages(imported.pdf.string());
        // the picture's pixels are the page's points scaled by the page width
        auto [pw, ph] = kv::pdfio::page_size(imported.pdf.string(), 0);
        auto frames = kv::pdfio::load_images(raster / (std::string(f.name) + ".jpg"));
        const double k = pw / frames.at(0).first.width;
        std::ifstream csv(raster / (std::string(f.name) + ".csv"));
        std::string row;
        int boxes = 0, found = 0, inside = 0, right = 0;
        while (std::getline(csv, row)) {
            if (!row.empty() && row.back() == '\r') row.pop_back();
            if (row.empty()) continue;
            std::vector<double> p;
            std::size_t pos = 0;
            for (int i = 0; i < 8; ++i) {
                std::size_t c = row.find(',', pos);
                p.push_back(std::stod(row.substr(pos, c - pos)) * k);
                pos = c + 1;
            }
            std::string label = row.substr(pos);
            if (label.size() >= 2 && label.front() == '"') label = label.substr(1, label.size() - 2);
            if (label == "other_info") continue;
            kv::dimparse::ParsedDim want = kv::dimparse::parse(label);
            double x0 = std::min({p[0], p[2], p[4], p[6]}), x1 = std::max({p[0], p[2], p[4], p[6]});
            double y0 = std::min({p[1], p[3], p[5], p[7]}), y1 = std::max({p[1], p[3], p[5], p[7]});
            double g = std::min(x1 - x0, y1 - y0) / 4;
            bool hit = false;
            for (const auto& c : plan.characteristics) {
                double cx = (c.bbox[0] + c.bbox[2]) / 2, cy = (c.bbox[1] + c.bbox[3]) / 2;
                if (cx < x0 - g || cx > x1 + g || cy < y0 - g || cy > y1 + g) continue;
                bool same = c.category == want.category && c.nominal == want.nominal;
                ++inside;
                right += same;
                hit = hit || same;
            }
            ++boxes;
            found += hit;
        }
        double recall = boxes ? static_cast<double>(found) / boxes : 0;
        double precision = inside ? static_cast<double>(right) / inside : 0;
        std::printf("%s: recall %d/%d = %.2f, precision %d/%d = %.2f\n", f.name, found, boxes, recall, right, inside,
                    precision);
        EXPECT_GE(recall, f.recall) << f.name;
        EXPECT_GE(precision, f.precision) << f.name;
    }
}

// Sheets of the callouts that scans often misread, in two letterings at 300 dpi with noise
// (make_ocr_fixtures): hole notes with their signs inside a longer reading or after a count,
// diameter and countersink signs, fit codes, limits stacked small after their number (also
// between brackets, in GB italics on a noisier scan, and close enough to be read into their
// number), limits read as lines of their own, limits whose number is lost, decimal points, and
// upright sizes written top to bottom whose digits read alike turned half round, threads and
// counts of holes in a Ming face and a second sans, and diameter signs drawn smaller than their
// digits (a Song face, and a sans CJK face at 200 dpi). Each sheet plans
// at least its class's share of the callouts drawn with their size, limits and count, and a row
// that is none of them says that it is in doubt, never a confident other value. No limit stands
// as a row of its own: one that found no size is named in the page's warnings.
TEST_F(Import, CalloutsScansOftenMisreadPlanAsDrawn) {
    const std::map<std::string, double> share{{"holes", 1.0},   {"signs", 1.0},          {"fits", 1.0}, {"limits", 1.0},
                                              {"stacked", 1.0}, {"stacked_italic", 1.0}, {"lone", 0.0}, {"digits", 1.0},
                                              {"glued", 0.0},   {"points", 1.0},         {"threads", 1.0},
                                              {"diameters", 0.8}};
    const std::set<std::string> stacked_after{"stacked", "stacked_italic", "limits", "lone", "glued"};
    static const kv::Regex lone_limit(R"(^(?:[+\-±]\d*(?:[.,]\d*)?|0(?:[.,]0*)?)$)");
    const auto same = [](std::optional<double> v, const nlohmann::json& want) {
        return want.is_null() || (v && std::abs(*v - want.get<double>()) < 1e-6);
    };
    std::vector<std::string> classes;
    for (const auto& [name, part] : share) classes.push_back(name);
    int sheets_read = 0;
    for (const auto& [sheet, plan] : planned_class_sheets("classes", classes)) {
        const std::string file = sheet["file"];
        const auto wanted = share.find(sheet["class"].get<std::string>());
        ASSERT_NE(wanted, share.end()) << file;
        ++sheets_read;
        std::vector<const kv::plan::Characteristic*> rows;
        for (const auto& c : plan.characteristics)
            if (c.origin == kv::plan::Origin::dimension) rows.push_back(&c);
        std::vector<bool> taken(rows.size(), false);
        int found_count = 0;
        for (const auto& want : sheet["callouts"]) {
            bool found = false;
            for (std::size_t i = 0; i < rows.size() && !found; ++i) {
                const auto& c = *rows[i];
                const bool count = want["count"].is_null() ? !c.count || *c.count == 1
                                                           : c.count && *c.count == want["count"].get<int>();
                found = !taken[i] && same(c.nominal, want["nominal"]) && same(c.usl, want["usl"]) &&
                        same(c.lsl, want["lsl"]) && count;
                if (found) taken[i] = true;
            }
            if (wanted->second == 1.0) EXPECT_TRUE(found) << file << ": " << want["text"].get<std::string>();
            found_count += found;
        }
        EXPECT_GE(found_count, wanted->second * static_cast<double>(sheet["callouts"].size())) << file;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (!taken[i])
                EXPECT_LT(rows[i]->confidence, kv::plan::PLAN_CONF_OK)
                    << file << ": \"" << rows[i]->raw << "\" read confidently";
            EXPECT_FALSE(lone_limit.search(kv::text::replace_all(rows[i]->raw, " ", "")))
                << file << ": the limit \"" << rows[i]->raw << "\" is a row of its own";
            // no sign is drawn after these numbers: the limits' ink, read as lines of their own, is
            // no ring left unread
            if (stacked_after.contains(sheet["class"].get<std::string>()))
                EXPECT_FALSE(kv::text::contains(rows[i]->note, "小圈没认出来")) << file << ": " << rows[i]->note;
        }
        if (sheet["class"] == "lone") {
            const bool named = std::any_of(plan.warnings.begin(), plan.warnings.end(), [](const std::string& w) {
                return kv::text::contains(w, "处偏差小字没找到所属的尺寸（") && kv::text::contains(w, "+0.050");
            });
            EXPECT_TRUE(named) << file << ": " << nlohmann::json(plan.warnings).dump();
        }
    }
    EXPECT_EQ(sheets_read, 2 * static_cast<int>(share.size()));
}

// Scanned title blocks whose part name, drawing number and material stand without captions, the
// number in the cell below the name and the material in the large middle cell: the header takes
// them, as the text road does, in upright and in GB italic lettering, and from another shop's
// block whose company name is lettered larger than the part name and whose number shares its row
// with the sheet size, in two other letterings. The block's cells are no rows: the sheet's only
// row is its dimension.
TEST_F(Import, ScannedTitleBlocksGiveTheirUncaptionedFields) {
    int sheets_read = 0;
    for (const auto& [sheet, plan] : planned_class_sheets("title_classes", {"title", "title_shop"})) {
        const std::string file = sheet["file"];
        ASSERT_TRUE(sheet["class"] == "title" || sheet["class"] == "title_shop") << file;
        ++sheets_read;
        for (const auto& [key, value] : sheet["title"].items())
            EXPECT_EQ(plan.header.get(key), value.get<std::string>()) << file << ": " << key;
        std::vector<std::string> rows;
        for (const auto& c : plan.characteristics)
            if (c.origin == kv::plan::Origin::dimension) rows.push_back(c.raw);
        EXPECT_EQ(rows, std::vector<std::string>{"120"}) << file;
    }
    EXPECT_EQ(sheets_read, 4);
}

// Tolerance frames lettered in GB italics, whose slanted ∥ strokes stand close together, and
// frames of total runout to a common datum (A-B) and of perpendicularity in a Song/Ming face and
// a plain CJK face: each frame plans with its characteristic and value, and nothing else is read
// confidently.
TEST_F(Import, ItalicToleranceFramesPlanWithTheirSymbol) {
    const auto name_of = [](const std::string& text) {
        for (const auto& row : kv::gdt::SYMBOLS())
            if (text.starts_with(row.symbol)) return std::string(row.name);
        return std::string();
    };
    int sheets_read = 0;
    for (const auto& [sheet, plan] : planned_class_sheets("frame_classes", {"frames"})) {
        const std::string file = sheet["file"];
        ASSERT_EQ(sheet["class"], "frames") << file;
        ++sheets_read;
        std::vector<bool> taken(plan.characteristics.size(), false);
        for (const auto& want : sheet["callouts"]) {
            const std::string text = want["text"];
            bool found = false;
            for (std::size_t i = 0; i < plan.characteristics.size() && !found; ++i) {
                const auto& c = plan.characteristics[i];
                found = !taken[i] && c.category && *c.category == "gdt" && c.name == name_of(text) && c.usl &&
                        std::abs(*c.usl - want["usl"].get<double>()) < 1e-9;
                if (found) taken[i] = true;
            }
            EXPECT_TRUE(found) << file << ": " << text;
        }
        for (std::size_t i = 0; i < plan.characteristics.size(); ++i)
            if (!taken[i] && plan.characteristics[i].origin == kv::plan::Origin::dimension)
                EXPECT_LT(plan.characteristics[i].confidence, kv::plan::PLAN_CONF_OK)
                    << file << ": \"" << plan.characteristics[i].raw << "\" read confidently";
    }
    EXPECT_EQ(sheets_read, 4);
}

// Requirements lettered in Song/Ming and sans faces, scanned at 300 and 200 dpi and photographed,
// under a heading centred over them: every clause is read, in its order, a wrapped clause with
// the line that holds only its value, and the sheet's sizes plan as drawn; nothing of the
// requirements becomes a size.
TEST_F(Import, ScannedRequirementsKeepEveryClauseInOrder) {
    int sheets_read = 0;
    for (const auto& [sheet, plan] : planned_class_sheets("requirement_classes", {"requirements"})) {
        const std::string file = sheet["file"];
        ASSERT_EQ(sheet["class"], "requirements") << file;
        ++sheets_read;
        std::vector<long long> want_seqs, seqs;
        for (const auto& c : sheet["clauses"]) want_seqs.push_back(c["seq"].get<long long>());
        for (const auto& t : plan.tech) seqs.push_back(t.seq.value_or(-1));
        EXPECT_EQ(seqs, want_seqs) << file;
        for (const auto& c : sheet["clauses"]) {
            if (c["usl"].is_null()) continue;
            const auto t = std::find_if(plan.tech.begin(), plan.tech.end(),
                                        [&](const auto& r) { return r.seq && *r.seq == c["seq"].get<long long>(); });
            ASSERT_NE(t, plan.tech.end()) << file << ": " << c["text"].get<std::string>();
            const bool checked = std::any_of(t->checks.begin(), t->checks.end(), [&](const auto& k) {
                return k.lsl && k.usl && std::abs(*k.lsl - c["lsl"].get<double>()) < 1e-9 &&
                       std::abs(*k.usl - c["usl"].get<double>()) < 1e-9;
            });
            EXPECT_TRUE(checked) << file << ": " << t->raw;
        }
        std::vector<bool> taken(plan.characteristics.size(), false);
        for (const auto& want : sheet["callouts"]) {
            bool found = false;
            for (std::size_t i = 0; i < plan.characteristics.size() && !found; ++i) {
                const auto& c = plan.characteristics[i];
                found = !taken[i] && c.origin == kv::plan::Origin::dimension && c.nominal &&
                        std::abs(*c.nominal - want["nominal"].get<double>()) < 1e-9 &&
                        (want["usl"].is_null() || (c.usl && std::abs(*c.usl - want["usl"].get<double>()) < 1e-9));
                if (found) taken[i] = true;
            }
            EXPECT_TRUE(found) << file << ": " << want["text"].get<std::string>();
        }
        for (std::size_t i = 0; i < plan.characteristics.size(); ++i)
            if (!taken[i] && plan.characteristics[i].origin == kv::plan::Origin::dimension)
                ADD_FAILURE() << file << ": \"" << plan.characteristics[i].raw << "\" planned as a size";
    }
    EXPECT_EQ(sheets_read, 5);
}

// A program folder without the recognition module: text drawings plan as before, a scan is a
// clear message and exit status 1, not a crash.
TEST_F(Import, MissingRecognitionModuleStopsOnlyPicturePages) {
    fs::path dir = tmp_dir("no_module");
    const fs::path tool = KV_PLAN_DRAWING;
    fs::copy_file(tool, dir / tool.filename());
    fs::copy_file(tool.parent_path() / "libkv_imageio.so", dir / "libkv_imageio.so");
    const std::string exe = "'" + (dir / tool.filename()).string() + "' ";
    std::string text = run(exe + "'" + SHAFT.string() + "' --work '" + (dir / "t").string() + "' 2>&1; echo \"rc=$?\"");
    EXPECT_NE(text.find("\"characteristics\""), std::string::npos) << text;
    EXPECT_NE(text.find("rc=0"), std::string::npos) << text;
    for (const std::string& args : {"'" + scan("300.pdf").string() + "' --work '" + (dir / "s").string() + "'",
                                    "'" + SHAFT.string() + "' --region 0 100 100 300 200"}) {
        std::string out = run(exe + args + " 2>&1; echo \"rc=$?\"");
        EXPECT_NE(out.find("文字识别组件无法加载（libkv_recognition.so）：程序文件夹中没有这个文件。请重新安装程序。"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("rc=1"), std::string::npos) << out;
    }
}
