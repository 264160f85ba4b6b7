// Vector overlay over the pages of a PDF.
#include <gtest/gtest.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <filesystem>

#include "fixtures.hpp"
#include "pdfio/pdfio.hpp"

using namespace kv::pdfio;
using namespace kv::pdfio::testing;

namespace {

// Takes the top left corner in page coordinates, where y grows downward, and goes round from
// there. Only the fill is set; the stroke stays unset.
Shape square(double x, double y, double side, const char* fill) {
    Shape s{ShapeKind::polygon, {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}}};
    s.fill = fill;
    return s;
}

// Expects rows packed without padding and at least three channels. The position isn't checked, so
// callers must stay inside the image.
std::array<int, 3> rgb_at(const Image& img, int x, int y) {
    const uint8_t* p = img.pixels.data() + (static_cast<std::size_t>(y) * img.width + x) * img.channels;
    return {p[0], p[1], p[2]};
}

// The decoded content streams of every page.
std::vector<std::string> page_contents(const std::string& path) {
    QPDF pdf;
    pdf.processFile(path.c_str());
    std::vector<std::string> out;
    for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        std::string all;
        for (auto& s : page.getPageContents()) {
            auto buf = s.getStreamData();
            all.append(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
            // A break between content streams also separates tokens in PDF, so the newline keeps
            // the last operator of one stream from running into the first of the next.
            all += "\n";
        }
        out.push_back(all);
    }
    return out;
}

// The sheet is 595 by 842 points and the text starts at (300, 400), well away from the shapes the
// tests put on it. Each call writes the same file name again.
std::string text_page() {
    return cairo_pdf("overlay_src.pdf", 595, 842, [](cairo_t* cr) {
        cairo_select_font_face(cr, "WenQuanYi Zen Hei", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, 14);
        cairo_move_to(cr, 300, 400);
        cairo_show_text(cr, "DRAWING 技术要求");
    });
}

}  // namespace

TEST(Overlay, PolygonAndNumberOverATextPage) {
    const std::string src = text_page();
    const std::string dst = tmp_path("overlay_out.pdf");
    Shape number{ShapeKind::text, {{125, 200}}};
    number.text = "12";
    // The number is centred on its point: it starts at 125 - 11.12 / 2 = 119.44, and its baseline
    // lies at 842 - 200 - 3.6 = 638.4 in PDF coordinates, which count from the bottom. The Td
    // check at the end looks for exactly this pair.
    number.size = 10;
    Shape leader{ShapeKind::line, {{125, 160}, {125, 190}, {0, 0}}};
    write_overlay(src, dst, {{0, {square(100, 100, 50, "#FF0000"), leader, number}}});

    int rc = 0;
    // qpdf exits with a code other than 0 for warnings as well as errors, so this also asks for a
    // file it has nothing to say about.
    run("qpdf --check '" + dst + "' >/dev/null 2>&1", &rc);
    EXPECT_EQ(rc, 0);
    const std::string text = run("pdftotext '" + dst + "' - 2>/dev/null");
    EXPECT_NE(text.find("DRAWING"), std::string::npos);
    EXPECT_NE(text.find("技术要求"), std::string::npos);
    EXPECT_NE(text.find("12"), std::string::npos);
    const std::string fonts = run("pdffonts '" + dst + "' 2>/dev/null");
    const auto hb = fonts.find("Helvetica-Bold");
    ASSERT_NE(hb, std::string::npos) << fonts;
    // Only the rest of the Helvetica-Bold row is searched, so that the rows of the page's own
    // fonts can't answer for it.
    EXPECT_NE(fonts.substr(hb, fonts.find('\n', hb) - hb).find(" no "), std::string::npos) << fonts;  // not embedded

    const std::string png = tmp_path("overlay_render");
    // At 72 dpi one pixel is one point, so page coordinates serve directly as pixel positions
    // below. With -singlefile the tool adds just .png to the name.
    run("pdftoppm -r 72 -png -singlefile '" + dst + "' '" + png + "'", &rc);
    ASSERT_EQ(rc, 0);
    const Image img = load_images(png + ".png").at(0).first;
    // The square covers 100 to 150 both ways. One sample is its centre; the other two lie 5 pixels
    // outside, clear of smoothed edges.
    EXPECT_EQ(rgb_at(img, 125, 125), (std::array<int, 3>{255, 0, 0}));
    EXPECT_EQ(rgb_at(img, 95, 95), (std::array<int, 3>{255, 255, 255}));
    EXPECT_EQ(rgb_at(img, 155, 125), (std::array<int, 3>{255, 255, 255}));

    // The page's own content is kept, wrapped in q ... Q, with the overlay after it.
    const auto before = page_contents(src), after = page_contents(dst);
    ASSERT_EQ(after.size(), 1u);
    // Searching backward from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(after[0].rfind("q\n", 0), 0u);
    EXPECT_NE(after[0].find(before[0]), std::string::npos);
    EXPECT_LT(after[0].find(before[0]), after[0].find("f*"));
    // "12" in Helvetica-Bold at 10 pt is 11.12 pt wide; baseline 3.6 pt below the point.
    EXPECT_NE(after[0].find("119.44 638.4 Td"), std::string::npos) << after[0];
}

TEST(Overlay, PageFramesAndLeftoverState) {
    PageSpec cropped;  // crop box [36, 20, 576, 800]; the content leaves a scaling open
    cropped.crop = std::array<double, 4>{36, 20, 576, 800};
    // The q is never closed, so the scaling by 3 and the blue fill would still hold for anything
    // simply appended. The overlay must land unscaled and in its own colour.
    cropped.content = "q 3 0 0 3 0 0 cm 0 0 1 rg\n";
    PageSpec low;  // media box below and left of the origin
    // The sheet is 600 by 800 and its top left corner is at user (-100, 700). The square at page
    // (2, 786) therefore starts at user (-98, -86), where both coordinates are negative.
    low.media = {-100, -100, 500, 700};
    const std::string src = make_pdf("frames.pdf", {cropped, low, PageSpec{}});
    const std::string dst = tmp_path("frames_out.pdf");
    write_overlay(src, dst, {{0, {square(10, 20, 20, "#00FF00")}}, {1, {square(2, 786, 10, "#0000FF")}}, {2, {}}});

    const auto c = page_contents(dst);
    EXPECT_NE(c[0].find("46 780 m"), std::string::npos);  // page (10, 20) at user (46, 780)
    const Image p0 = render_image(dst, 72, 0);
    // The green square covers x 10 to 30 and y 20 to 40, so (20, 30) is its centre and (35, 30) is
    // just past its right edge.
    EXPECT_EQ(rgb_at(p0, 20, 30), (std::array<int, 3>{0, 255, 0}));
    EXPECT_EQ(rgb_at(p0, 35, 30), (std::array<int, 3>{255, 255, 255}));
    const Image p1 = render_image(dst, 72, 1);
    EXPECT_EQ(rgb_at(p1, 6, 792), (std::array<int, 3>{0, 0, 255}));  // not clipped away
    // An empty list on a page whose crop box starts at 0 leaves the page as it was.
    EXPECT_EQ(c[2], page_contents(src)[2]);
}

TEST(Overlay, PageWithoutMediaBoxIsALetterSheet) {
    const std::string src = make_pdf("nomedia_src.pdf", {PageSpec{}});
    const std::string bare = tmp_path("nomedia.pdf");
    {
        // The inner scope ends the writer and the document before the new file is read back.
        QPDF pdf;
        pdf.processFile(src.c_str());
        QPDFPageDocumentHelper(pdf).getAllPages()[0].getObjectHandle().removeKey("/MediaBox");
        QPDFWriter w(pdf, bare.c_str());
        w.write();
    }
    // The overlay has to assume the same sheet as the reader, or shapes placed by the reader's
    // coordinates would shift. Here page (10, 20) becomes user (10, 792 - 20) = (10, 772).
    ASSERT_EQ(page_size(bare), (std::pair<double, double>{612, 792}));  // as the page reader sees it
    const std::string dst = tmp_path("nomedia_out.pdf");
    write_overlay(bare, dst, {{0, {square(10, 20, 20, "#00FF00")}}});
    EXPECT_NE(page_contents(dst)[0].find("10 772 m"), std::string::npos);
}

TEST(Overlay, EmptyMapAndBytes) {
    const std::string src = text_page();
    const std::string bytes = read_file(src);
    const std::string dst = tmp_path("copy.pdf");
    write_overlay(src, dst, {});
    // With nothing to draw, the content comes back equal to the source, without even the q ... Q
    // wrapping.
    EXPECT_EQ(page_contents(dst), page_contents(src));

    const std::string gone = tmp_path("gone.pdf");
    write_file(gone, bytes);
    // The source is made from the string alone, with no path given, so the overlay has to read the
    // document from memory.
    const PdfSource mem = PdfSource::from_bytes(bytes);
    std::filesystem::remove(gone);
    const std::string dst2 = tmp_path("from_bytes.pdf");
    write_overlay(mem, dst2, {{0, {square(10, 10, 10, "#000000")}}});
    EXPECT_EQ(page_count(dst2), 1);
    EXPECT_NE(run("pdftotext '" + dst2 + "' - 2>/dev/null").find("DRAWING"), std::string::npos);
}

// A drawing encrypted without an opening password reads like any other; its ballooned copy
// keeps the encryption and still opens without a password.
TEST(Overlay, EncryptedWithoutOpeningPassword) {
    const std::string src = text_page();
    const std::string locked = tmp_path("locked.pdf");
    int rc = -1;
    // The empty first password is the one for opening, so any reader can open the file, while the
    // owner password is set. The 256 asks for the key length that shows up as R = 6 below.
    run("qpdf --encrypt '' owner 256 -- '" + src + "' '" + locked + "' 2>&1", &rc);
    ASSERT_EQ(rc, 0);
    const std::string dst = tmp_path("locked_out.pdf");
    write_overlay(locked, dst, {{0, {square(10, 10, 10, "#000000")}}});
    EXPECT_NE(run("qpdf --show-encryption '" + dst + "' 2>&1").find("R = 6"), std::string::npos);
    EXPECT_NE(run("pdftotext '" + dst + "' - 2>/dev/null").find("DRAWING"), std::string::npos);
    EXPECT_EQ(page_count(dst), 1);
}

TEST(Overlay, ErrorsLeaveTheTargetUntouched) {
    const std::string src = make_pdf("one.pdf", {PageSpec{}});
    const std::string dst = tmp_path("untouched.pdf");
    // A line needs two points and fails with ValueError, whereas a polygon without points fails
    // with IndexError.
    Shape short_line{ShapeKind::line, {{1, 1}}};
    Shape bad_colour = square(1, 1, 5, "#GG0000");
    Shape no_points{ShapeKind::polygon, {}};
    Shape nan_point = square(std::nan(""), 1, 5, "#000000");
    // The page number is checked even when its list of shapes is empty; the file has one page, so
    // just 0 is valid.
    EXPECT_THROW(write_overlay(src, dst, {{3, {}}}), kv::IndexError);
    EXPECT_THROW(write_overlay(src, dst, {{-1, {}}}), kv::IndexError);
    EXPECT_THROW(write_overlay(src, dst, {{0, {short_line}}}), kv::ValueError);
    EXPECT_THROW(write_overlay(src, dst, {{0, {bad_colour}}}), kv::ValueError);
    EXPECT_THROW(write_overlay(src, dst, {{0, {no_points}}}), kv::IndexError);
    EXPECT_THROW(write_overlay(src, dst, {{0, {nan_point}}}), kv::ValueError);
    const std::string junk = tmp_path("junk.pdf");
    write_file(junk, "no pdf");
    // An empty map still opens the source, so a broken or absent file is reported even with
    // nothing to draw.
    EXPECT_THROW(write_overlay(junk, dst, {}), kv::ValueError);
    EXPECT_THROW(write_overlay(tmp_path("nowhere.pdf"), dst, {}), kv::FileNotFoundError);
    // This must stay ahead of the last call, which succeeds and may write the target. Up to here
    // each call has thrown, and none may leave a file behind.
    EXPECT_FALSE(std::filesystem::exists(dst));
    // A kind outside the set is skipped without a mark.
    EXPECT_NO_THROW(write_overlay(src, dst, {{0, {Shape{static_cast<ShapeKind>(99), {}}}}}));
}
