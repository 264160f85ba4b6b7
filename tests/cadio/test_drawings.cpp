// The shared real DXF drawings and their binary twins: identical PDFs that outside tools
// accept, one page of the right size, and every top-level visible LINE where it belongs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "cad_test_util.hpp"
#include "cadio/cadio.hpp"
#include "pdfio/pdfio.hpp"

namespace {

namespace fs = std::filesystem;
using kv::cadtest::quote;
using kv::cadtest::run;

// A missing folder gives an empty list, on which the first test skips and the second loops over
// nothing. The suffix match is case-sensitive, and sorting is needed because a directory is listed
// in no fixed order.
std::vector<fs::path> shared_dxf() {
    std::vector<fs::path> out;
    const fs::path dir = fs::path(KV_SHARED_DIR) / "drawings" / "dxf";
    if (!fs::is_directory(dir)) return out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".dxf") out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

std::string slurp(const fs::path& p) { return kv::dxftest::read_bytes(p); }

TEST(CadDrawings, TextAndBinaryTwinsGiveTheSamePdf) {
    const auto files = shared_dxf();
    if (files.empty()) GTEST_SKIP() << "no shared drawings";
    const fs::path twins = kv::cadtest::tmp_dir() / "twins";
    fs::create_directories(twins);
    for (const auto& f : files) {
        SCOPED_TRACE(f.filename().string());
        // The twin keeps its file name and goes to another folder, because the title in the PDF
        // comes from the stem and a different name would break the byte comparison.
        const fs::path twin = twins / f.filename();
        auto r = run(std::string(KV_MAKE_DXF_FIXTURES) + " --binary " + quote(f) + " " + quote(twin));
        ASSERT_EQ(r.status, 0) << r.out;
        const fs::path a = kv::cadtest::tmp_dir() / (f.stem().string() + ".pdf");
        const fs::path b = twins / (f.stem().string() + ".pdf");
        auto na = kv::cadio::cad_to_pdf(f, a);
        auto nb = kv::cadio::cad_to_pdf(twin, b);
        EXPECT_EQ(na, nb);
        EXPECT_EQ(slurp(a), slurp(b));
        auto check = run("qpdf --check " + quote(a));
        EXPECT_EQ(check.status, 0) << check.out;
        auto info = run("pdfinfo " + quote(a));
        EXPECT_NE(info.out.find("\nPages:           1\n"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("Title:           " + f.stem().string() + "\n"), std::string::npos) << info.out;
        auto size = kv::pdfio::page_size(kv::pdfio::PdfSource(a));
        // Whatever the shape of the drawing, the longer side of the page is expected to be 1190.55
        // points, the 420 mm of A3.
        EXPECT_NEAR(std::max(size.first, size.second), 1190.55, 1e-3);
    }
}

TEST(CadDrawings, EveryVisibleTopLevelLineIsASegmentOnThePage) {
    for (const auto& f : shared_dxf()) {
        SCOPED_TRACE(f.filename().string());
        auto [doc, notes] = kv::cadio::detail::read_dxf(f);
        kv::cadio::detail::Collector c(doc);
        c.walk(doc->modelspace);
        // With nothing drawable in model space the conversion turns to a layout or throws, so
        // there are no model lines to look for.
        if (c.empty()) continue;
        const auto t = kv::cadio::detail::page_transform(kv::cadio::detail::bounds(c));
        const fs::path pdf = kv::cadtest::tmp_dir() / ("lines_" + f.stem().string() + ".pdf");
        kv::cadio::cad_to_pdf(f, pdf);
        const kv::pdfio::PageData page = kv::pdfio::load_page(kv::pdfio::PdfSource(pdf));
        int checked = 0;
        for (const auto& e : doc->modelspace) {
            if (e->type != "LINE" || e->integer(60, 0) != 0 || !c.layer_visible(e->str(8, "0"))) continue;
            const auto a = e->point(10), b = e->point(11);
            // The transform gives positions measured up from the bottom of the page, while the
            // loaded page measures y down from the top, hence the subtraction from the height. On
            // a page 848.92 high, a point that the transform puts at 12 is expected at 836.92.
            const double ax = a.x * t[2] + t[3], ay = page.height - (a.y * t[2] + t[4]);
            const double bx = b.x * t[2] + t[3], by = page.height - (b.y * t[2] + t[4]);
            // A line shorter than the 0.5 point tolerance could match any stray dot beside it.
            if (std::hypot(bx - ax, by - ay) < 0.5) continue;
            const bool found = std::any_of(page.segments.begin(), page.segments.end(), [&](const auto& s) {
                auto near = [](double x0, double y0, double x1, double y1) { return std::hypot(x1 - x0, y1 - y0) <= 0.5; };
                // The ends of a segment may come back in either order.
                return (near(s.x0, s.y0, ax, ay) && near(s.x1, s.y1, bx, by)) ||
                       (near(s.x0, s.y0, bx, by) && near(s.x1, s.y1, ax, ay));
            });
            EXPECT_TRUE(found) << "LINE at line " << e->line;
            ++checked;
        }
        // Guards against a loop that passes because it skipped every line.
        if (f.filename() == "A3_Template.dxf") {
            EXPECT_GT(checked, 10);
        }
    }
}

TEST(CadDrawings, NotesOfTheSharedDrawings) {
    const fs::path dir = fs::path(KV_SHARED_DIR) / "drawings" / "dxf";
    if (!fs::is_directory(dir)) GTEST_SKIP();
    auto has = [](const std::vector<std::string>& notes, const std::string& n) {
        return std::find(notes.begin(), notes.end(), n) != notes.end();
    };
    const fs::path out = kv::cadtest::tmp_dir() / "notes.pdf";
    auto sample = kv::cadio::cad_to_pdf(dir / "sample.dxf", out);
    EXPECT_TRUE(has(sample, "这些内容没有转换：2 个多面网格、1 个图片、1 个网格、1 个PDF 参考底图、1 个形（SHAPE）"));
    auto demo = kv::cadio::cad_to_pdf(dir / "demo4_mixed_usage.dxf", out);
    EXPECT_TRUE(has(demo, "3 处尺寸标注文件里没存图形，已按标注样式重新生成，数值请对照 CAD 核对"));
}

TEST(CadDrawings, A3FrameLandsWhereTheSheetSaysWithItsLineWeights) {
    const fs::path src = fs::path(KV_SHARED_DIR) / "drawings" / "dxf" / "A3_Template.dxf";
    if (!fs::exists(src)) GTEST_SKIP();
    const fs::path pdf = kv::cadtest::tmp_dir() / "A3_Template.pdf";
    kv::cadio::cad_to_pdf(src, pdf);
    auto size = kv::pdfio::page_size(kv::pdfio::PdfSource(pdf));
    EXPECT_NEAR(size.first, 1190.55, 0.01);
    EXPECT_NEAR(size.second, 848.92, 0.01);
    const auto page = kv::pdfio::load_page(kv::pdfio::PdfSource(pdf));
    // A frame side counts when both ends lie within 0.2 points of x and it is over 500 points
    // long.
    auto has_vertical = [&](double x) {
        return std::any_of(page.segments.begin(), page.segments.end(), [&](const auto& s) {
            return std::abs(s.x0 - x) < 0.2 && std::abs(s.x1 - x) < 0.2 && std::abs(s.y1 - s.y0) > 500;
        });
    };
    // The page size fits a 420 x 297 sheet at the scale 2.7775 with a 12 point margin. The outer
    // sides lie at 12 and 1190.55 - 12 = 1178.55, the inner ones 25 units in from the left, 12 +
    // 25 * 2.7775 = 81.44, and 5 units in from the right, 1178.55 - 5 * 2.7775 = 1164.66.
    EXPECT_TRUE(has_vertical(12.0));
    EXPECT_TRUE(has_vertical(1178.55));
    EXPECT_TRUE(has_vertical(81.4));
    EXPECT_TRUE(has_vertical(1164.7));
    const fs::path qdf = kv::cadtest::tmp_dir() / "A3_Template.qdf";
    // QDF form leaves the content stream uncompressed, so the width operators can be found as
    // plain text.
    ASSERT_EQ(run("qpdf --qdf --object-streams=disable " + quote(pdf) + " " + quote(qdf)).status, 0);
    const std::string content = slurp(qdf);
    EXPECT_NE(content.find("0.8 w"), std::string::npos);
    EXPECT_NE(content.find("0.3 w"), std::string::npos);
}

}  // namespace
