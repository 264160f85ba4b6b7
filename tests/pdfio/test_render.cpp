// Page facts and rendering.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "fixtures.hpp"
#include "pdfio/pdfio_internal.hpp"

using namespace kv::pdfio;
using namespace kv::pdfio::testing;

namespace {

// Builds small PDFs on the fly and checks what the pdfio calls report about them: page counts,
// sizes and turns, rendered pixels, PNG output and the form in which a source is handed on. The
// page-fact and rendering tests share the two-page file made here, whose first page is A4 and
// whose second is turned by 90 degrees. PDF content measures y upwards from the bottom, so a
// square from 641.89 to 741.89 starts 841.89 - 741.89 = 100 points below the top edge. Pixel
// checks then look for black or white at places known from that.
std::string a4_with_box() {
    // A black 100 x 100 pt square whose top-left corner is at page (100, 100).
    PageSpec a4;
    a4.media = {0, 0, 595.28, 841.89};
    a4.content = "0 0 0 rg 100 641.89 100 100 re f\n";
    PageSpec rotated;
    rotated.rotate = 90;
    return make_pdf("a4.pdf", {a4, rotated});
}

// Rows are taken as tightly packed, with no padding at their ends: in a 596-pixel-wide RGB image,
// (150, 150) is byte (150 * 596 + 150) * 3 = 268650. The result points into img, so img must
// outlive it, and x and y must lie inside the image because nothing checks them.
const uint8_t* px(const Image& img, int x, int y) {
    return img.pixels.data() + (static_cast<std::size_t>(y) * img.width + x) * img.channels;
}

}  // namespace

TEST(PageFacts, CountsSizesRotations) {
    const std::string path = a4_with_box();
    EXPECT_EQ(page_count(path), 2);
    const auto [w, h] = page_size(path);
    EXPECT_NEAR(w, 595.28, 1e-3);
    EXPECT_NEAR(h, 841.89, 1e-3);
    EXPECT_EQ(page_size(path, 1), (std::pair<double, double>{792, 612}));  // displayed turned
    EXPECT_EQ(page_rotation(path), 0);
    EXPECT_EQ(page_rotation(path, 1), 90);
    // Page indexes start at 0, so 2 is the first one past the end of this file.
    EXPECT_THROW(page_size(path, 2), kv::IndexError);

    PageSpec text;
    text.content = "BT /F1 12 Tf 100 700 Td (A B) Tj ET\n";
    // The space counts as a character, hence 3, and a page without text keeps its place in the
    // list with 0.
    EXPECT_EQ(text_char_counts(make_pdf("counts.pdf", {text, PageSpec{}})), (std::vector<int>{3, 0}));
}

// A PDF opens as a drawing with up to MAX_PAGES pages, and only where both PDF libraries find the
// same pages: PDFium believes the page tree's /Count, qpdf walks its kids, so a /Count on either
// side of the kids' number is a page list the ballooned copy could not be written through.
TEST(PageFacts, DrawingPageCountAtTheCapAndWhereTheLibrariesDisagree) {
    // two pages of their own under one tree that claims `count` pages
    const auto two_kids = [](const std::string& name, int count) {
        const std::string content = "BT /F1 12 Tf 100 100 Td (30) Tj ET";
        // Both kids use this same text; the object numbers in it are positions in the list below,
        // counted from 1, so adding or reordering objects there means renumbering these
        // references.
        const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 400] /Contents 5 0 R /Resources << "
                                 "/Font << /F1 6 0 R >> >> >>";
        const std::string path = tmp_path(name);
        kvtest::raw_pdf(path, {"<< /Type /Catalog /Pages 2 0 R >>",
                               "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count " + std::to_string(count) + " >>", page,
                               page,
                               "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                                   "\nendstream",
                               "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
        return path;
    };
    const auto repeated = [](const std::string& name, int times) {
        const std::string path = tmp_path(name);
        kvtest::repeated_page_pdf(path, times);
        return path;
    };
    const std::string damaged = "PDF 文件已损坏（页面结构读不全，打开后也导不出气泡图），请用原来的软件重新导出 PDF：";
    struct Case {
        std::string path;
        int pages;            // 0: refused
        std::string message;  // before the file's name
    };
    // The cap itself still opens and one page more is refused. The expected refusal spells out 201
    // and 200, so a change to MAX_PAGES needs new text here as well.
    const Case cases[] = {
        {repeated("cap_199.pdf", MAX_PAGES - 1), MAX_PAGES - 1, ""},
        {repeated("cap_200.pdf", MAX_PAGES), MAX_PAGES, ""},
        {repeated("cap_201.pdf", MAX_PAGES + 1), 0,
         "图纸有 201 页，超过了能打开的 200 页（可能是文件结构被改坏了，同一页被列了很多遍）："},
        {two_kids("agree.pdf", 2), 2, ""},
        {two_kids("qpdf_more.pdf", 1), 0, damaged},
        {two_kids("pdfium_more.pdf", 3), 0, damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        if (c.pages > 0) {
            EXPECT_EQ(drawing_page_count(c.path), c.pages);
            continue;
        }
        try {
            drawing_page_count(c.path);
            // This failure doesn't leave the test, so the remaining cases still run; the trace
            // above tells which file was accepted.
            ADD_FAILURE() << "opened";
        } catch (const kv::ValueError& e) {
            EXPECT_EQ(std::string(e.what()), c.message + c.path);
        }
    }
}

TEST(Render, SizesAndCrops) {
    const std::string path = a4_with_box();
    const Image whole = render_image(path, 72);
    // At 72 dpi one point is one pixel and a part pixel is rounded up: 595.28 gives 596 and 841.89
    // gives 842.
    EXPECT_EQ(whole.width, 596);
    EXPECT_EQ(whole.height, 842);
    EXPECT_EQ(whole.channels, 3);
    EXPECT_EQ(whole.pixels.size(), 596u * 842u * 3u);
    EXPECT_EQ(px(whole, 150, 150)[0], 0);    // inside the square
    EXPECT_EQ(px(whole, 50, 50)[0], 255);    // opaque white paper
    EXPECT_EQ(px(whole, 50, 50)[2], 255);

    const auto [W, H] = page_size(path);  // the page size as PDFium reports it
    struct Case {
        CropRect crop;
        int w, h;
    };
    // A crop reaching past the page is cut back to it. For the inner crop the margins are rounded
    // up and taken off the rounded page: the right one is 595.28 - 200 = 395.28, so 396, leaving
    // 596 - 100 - 396 = 100 pixels.
    const Case cases[] = {
        {{-10, -10, W + 10, H + 10}, 596, 842},
        {{0, 0, W, H}, 596, 842},
        {{100, 100, 200, 200}, 596 - 100 - 396, 842 - 100 - 642},
    };
    for (const Case& c : cases) {
        const Image img = render_image(path, 72, 0, c.crop);
        EXPECT_EQ(img.width, c.w);
        EXPECT_EQ(img.height, c.h);
    }
    // The crop's top-left pixel is the page point (100, 100): inside the square.
    const Image sq = render_image(path, 144, 0, CropRect{100, 100, 200, 200});
    EXPECT_EQ(sq.width, 200);
    EXPECT_EQ(px(sq, 0, 0)[0], 0);
    EXPECT_EQ(px(sq, 199, 199)[0], 0);

    // In turn: a crop wholly to the right of the page, one with no width, and one with a
    // coordinate that is not a number, which ordinary comparisons don't catch because they come
    // out false.
    for (const CropRect& bad : {CropRect{W + 1, 0, W + 50, 50}, CropRect{50, 50, 50, 60},
                                CropRect{std::nan(""), 0, 10, 10}}) {
        try {
            render_image(path, 72, 0, bad);
            FAIL();
        } catch (const kv::ValueError& e) {
            EXPECT_STREQ(e.what(), "Crop exceeds page dimensions");
        }
    }
}

TEST(Render, RefusesAbsurdSizes) {
    const std::string path = a4_with_box();
    // The last value is finite and positive but scales by 1000, asking for a bitmap of about
    // 595280 x 841890 pixels.
    for (double dpi : {0.0, -72.0, std::numeric_limits<double>::infinity(), std::nan(""), 1e300, 72000.0})
        EXPECT_THROW(render_image(path, dpi), kv::ValueError) << dpi;
    PageSpec huge;
    // An ordinary 300 dpi is refused too when the page is large: 14400 / 72 * 300 = 60000 pixels a
    // side.
    huge.media = {0, 0, 14400, 14400};
    EXPECT_THROW(render_image(make_pdf("huge.pdf", {huge}), 300), kv::ValueError);
}

TEST(Render, PngFileAndBytes) {
    const std::string path = a4_with_box();
    const std::string bytes = read_file(path);
    const std::string moved = tmp_path("moved.pdf");
    write_file(moved, bytes);
    const PdfSource src = PdfSource::from_bytes(bytes);
    std::filesystem::remove(moved);

    // The second argument is a scale, not a dpi: 1.0 matches the 72 dpi render compared below. PNG
    // is lossless, so the decoded pixels can be required to be equal.
    const std::vector<uint8_t> png = render_png_bytes(src, 1.0);
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(png[1], 'P');
    const std::string png_path = tmp_path("page.png");
    write_file(png_path, std::string(png.begin(), png.end()));
    const auto pics = load_images(png_path);
    ASSERT_EQ(pics.size(), 1u);
    EXPECT_EQ(pics[0].first.width, 596);
    EXPECT_EQ(pics[0].first.height, 842);
    EXPECT_EQ(pics[0].first, render_image(src, 72));

    const std::string out = tmp_path("render_png.png");
    render_png(path, out, 36);
    const auto half = load_images(out);
    // Half of 595.28 is 297.64, rounded up again.
    EXPECT_EQ(half[0].first.width, 298);
}

TEST(PdfInput, BytesAndPaths) {
    const PdfInput in = pdf_input(PdfSource::from_bytes(std::string("%PDF-abc")));
    // The variant holds a stream for bytes and a string for a path; get_if gives null for the
    // other kind, so it is checked before use.
    const auto* stream = std::get_if<std::shared_ptr<std::istream>>(&in);
    ASSERT_TRUE(stream);
    std::string got((std::istreambuf_iterator<char>(**stream)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, "%PDF-abc");
    const PdfInput p = pdf_input(std::filesystem::path("/x/图纸.pdf"));
    EXPECT_EQ(std::get<std::string>(p), "/x/图纸.pdf");
}
