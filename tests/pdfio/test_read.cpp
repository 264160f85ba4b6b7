// Reading a PDF page: characters, line work, pictures, refusals and bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>

#include "fixtures.hpp"
#include "pdfio/pdfio.hpp"

using namespace kv::pdfio;
using namespace kv::pdfio::testing;

namespace {

std::string pdf_num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

std::string text_of(const PageData& p) {
    std::string s;
    for (const Char& c : p.chars) s += c.text;
    return s;
}

void show(cairo_t* cr, double x, double y, double size, double angle_deg, const char* text) {
    cairo_save(cr);
    cairo_select_font_face(cr, "WenQuanYi Zen Hei", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_move_to(cr, x, y);
    cairo_rotate(cr, -angle_deg * std::numbers::pi / 180);
    cairo_show_text(cr, text);
    cairo_restore(cr);
}

// Text lettered as CAD programs write GB italics: each glyph leaning `slant` degrees to the
// right and narrowed to `narrow` of its width, the whole turned `angle_deg` anticlockwise.
void show_slanted(cairo_t* cr, double x, double y, double size, double angle_deg, double slant, double narrow,
                  const char* text) {
    cairo_save(cr);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_matrix_t m;
    cairo_matrix_init(&m, narrow * size, 0, -std::tan(slant * std::numbers::pi / 180) * size, size, 0, 0);
    cairo_set_font_matrix(cr, &m);
    cairo_move_to(cr, x, y);
    cairo_rotate(cr, -angle_deg * std::numbers::pi / 180);
    cairo_show_text(cr, text);
    cairo_restore(cr);
}

}  // namespace

// Slanted lettering reads as the same lettering upright: the baseline gives the direction, the
// height across it the size, and the box is the upright twin's cell, so the characters join
// into runs as upright ones do.
TEST(ReadPage, SlantedLetteringReadsAsUpright) {
    const double angles[] = {0, 90, 270, 30};
    const std::string path = cairo_pdf("slanted.pdf", 595, 842, [&](cairo_t* cr) {
        for (int i = 0; i < 4; ++i) {
            show_slanted(cr, 100 + 120 * i, 300, 10, angles[i], 0, 0.8, "80");
            show_slanted(cr, 100 + 120 * i, 600, 10, angles[i], 15, 0.8, "80");
        }
    });
    const PageData p = load_page(path);
    ASSERT_EQ(p.chars.size(), 16u);
    for (int i = 0; i < 4; ++i) {
        for (int k = 0; k < 2; ++k) {
            const Char& up = p.chars[static_cast<std::size_t>(4 * i + k)];
            const Char& lean = p.chars[static_cast<std::size_t>(4 * i + 2 + k)];
            SCOPED_TRACE(std::to_string(angles[i]) + "° " + lean.text);
            EXPECT_NEAR(lean.angle, angles[i], 0.01);
            EXPECT_NEAR(lean.size, 10, 0.01);
            EXPECT_NEAR(lean.size, up.size, 0.01);
            // the same cell, 300 pt further down the page
            EXPECT_NEAR(lean.x1 - lean.x0, up.x1 - up.x0, 0.05);
            EXPECT_NEAR(lean.y1 - lean.y0, up.y1 - up.y0, 0.05);
            // the upright twin's own cell: not carried ahead along the baseline by the lean
            const double r = angles[i] * std::numbers::pi / 180;
            const double dx = lean.cx() - up.cx(), dy = lean.cy() - up.cy() - 300;
            const double along = dx * std::cos(r) - dy * std::sin(r), across = dx * std::sin(r) + dy * std::cos(r);
            EXPECT_NEAR(across, 0, 0.05);
            EXPECT_NEAR(along, 0, 0.05);
        }
    }
}

TEST(ReadPage, CharactersFromTextLayer) {
    const std::string path = cairo_pdf("text.pdf", 595, 842, [](cairo_t* cr) {
        show(cr, 100, 100, 20, 0, "AB 12\xc2\xa0\xe6\x8a\x80");  // "AB 12<nbsp>技"
        show(cr, 300, 400, 10, 90, "UP");
        show(cr, 300, 600, 10, 270, "DN");
        show(cr, 100, 700, 10, 30, "S");
    });
    const PageData p = load_page(path);
    EXPECT_DOUBLE_EQ(p.width, 595);
    EXPECT_DOUBLE_EQ(p.height, 842);
    EXPECT_EQ(p.source, kv::pdfio::PageSource::textlayer);
    EXPECT_FALSE(p.ink);
    EXPECT_EQ(text_of(p), "AB12\xe6\x8a\x80UPDNS");
    ASSERT_EQ(p.chars.size(), 10u);
    const Char& a = p.chars[0];
    EXPECT_NEAR(a.x0, 100, 2.0);
    EXPECT_LT(a.y0, 100);
    EXPECT_GT(a.y1, 100 - 2);
    EXPECT_NEAR(a.size, 20, 0.01);
    EXPECT_EQ(a.angle, 0);
    EXPECT_EQ(a.score, 1.0);
    EXPECT_LT(p.chars[1].x0, p.chars[2].x0);
    const double want_angles[] = {90, 90, 270, 270, 30};
    for (int i = 0; i < 5; ++i) {
        const Char& c = p.chars[5 + i];
        EXPECT_NEAR(c.angle, want_angles[i], 0.01) << c.text;
        EXPECT_GE(c.angle, 0);
        EXPECT_LT(c.angle, 360);
    }
    // text reading upward: the second character lies above the first
    EXPECT_LT(p.chars[6].cy(), p.chars[5].cy());
    EXPECT_NEAR(p.chars[5].cx(), 300 - 5, 5);
}

TEST(ReadPage, CharacterBeyondTheBasicPlaneIsOneCharacter) {
    // U+1D400 (mathematical bold capital A) between two plain letters: the letter after it
    // is kept, and the character itself comes out whole.
    const std::string path = cairo_pdf("astral.pdf", 300, 200, [](cairo_t* cr) {
        cairo_select_font_face(cr, "DejaVu Serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, 20);
        cairo_move_to(cr, 50, 100);
        cairo_show_text(cr, "X\xf0\x9d\x90\x80YZ");
    });
    const PageData p = load_page(path);
    EXPECT_EQ(text_of(p), "X\xf0\x9d\x90\x80YZ");
    ASSERT_EQ(p.chars.size(), 4u);
    EXPECT_LT(p.chars[1].x1, p.chars[2].x1);
}

TEST(ReadPage, InvisibleTextCountsAndWhitespaceDoesNot) {
    PageSpec spec;
    spec.content = "BT /F1 12 Tf 3 Tr 100 700 Td (Hid den) Tj ET\n";
    const PageData p = load_page(make_pdf("invisible.pdf", {spec}));
    EXPECT_EQ(text_of(p), "Hidden");
    ASSERT_FALSE(p.chars.empty());
    EXPECT_NEAR(p.chars[0].x0, 100, 1.5);
    EXPECT_NEAR(p.chars[0].size, 12, 1e-6);
    EXPECT_LT(p.chars[0].y0, 92);
    EXPECT_GT(p.chars[0].y1, 92);
}

TEST(ReadPage, RotatedPagesAreRefused) {
    PageSpec rotated;
    rotated.rotate = 180;
    const std::string path = make_pdf("rot180.pdf", {rotated, PageSpec{}});
    try {
        load_page(path);
        FAIL() << "read a rotated page";
    } catch (const PageRefused& e) {
        EXPECT_STREQ(e.what(), "页面带 /Rotate=180，暂不支持");
        EXPECT_TRUE(kv::is_user_facing(e));
    }
    EXPECT_THROW(load_page(path), kv::NotImplementedError);
    EXPECT_NO_THROW(load_page(path, 1));
}

TEST(ReadPage, FilesThatAreNoPdfSayWhatIsWrong) {
    struct Case {
        std::string name, bytes;
    };
    for (const Case& c : {Case{"garbage.pdf", "这不是 PDF"}, Case{"empty.pdf", ""},
                          Case{"cut.pdf", "%PDF-1.4\n1 0 obj\n<< /Type /Catalog"}}) {
        const std::string path = tmp_path("nopdf_" + c.name);
        write_file(path, c.bytes);
        try {
            load_page(path);
            FAIL() << c.name;
        } catch (const kv::ValueError& e) {
            // what is wrong in Chinese; the library's code goes to the log only
            EXPECT_EQ(std::string(e.what()), "无法打开 PDF（文件不是 PDF 或已损坏）：" + path) << c.name;
        }
    }
}

std::string times(const std::string& piece, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += piece;
    return s;
}

// Reading ahead gives each page as reading it alone does, the error of a page that its check
// or its reading refuses at that page, and any order of asking.
TEST(PageLoader, ReadingAheadGivesWhatLoadingAloneGives) {
    std::vector<PageSpec> pages(5);
    for (int i = 0; i < 5; ++i)
        pages[i].content = "BT /F1 12 Tf 72 700 Td (P" + std::to_string(i) + ") Tj ET 0 0 m 100 " +
                           std::to_string(10 * (i + 1)) + " l S";
    std::vector<PageSpec> turned = pages, nested = pages;
    turned[2].rotate = 90;
    nested[2].content = times("q ", 1001) + pages[2].content + times(" Q", 1001);
    struct Case {
        std::string path, refusal;
        bool counted = false;  // text_char_counts first, which keeps the models of the pages it can read
    };
    const std::string turned_pdf = make_pdf("ahead_turned.pdf", turned);
    for (const Case& c : {Case{turned_pdf, "/Rotate=90"}, Case{make_pdf("ahead_nested.pdf", nested), "1000"},
                          Case{turned_pdf, "/Rotate=90", true}}) {
        auto same = [&](const PageData& p, int i) {
            const PageData alone = load_page(c.path, i);
            EXPECT_EQ(text_of(p), text_of(alone)) << "page " << i;
            EXPECT_EQ(text_of(p), "P" + std::to_string(i));
            ASSERT_EQ(p.segments.size(), alone.segments.size()) << "page " << i;
            EXPECT_EQ(p.segments.front().y1, alone.segments.front().y1) << "page " << i;
        };
        for (const std::vector<int>& order : {std::vector<int>{0, 1, 2, 3, 4}, {0, 3, 1, 4}, {1, 0}, {}}) {
            if (c.counted) ASSERT_EQ(text_char_counts(c.path).size(), 5u);
            PageLoader loader(c.path);
            loader.read_ahead(5);
            for (int i : order) {
                if (i != 2) {
                    same(loader.load(i), i);
                    continue;
                }
                try {
                    loader.load(i);
                    ADD_FAILURE() << "read the refused page of " << c.path;
                } catch (const PageRefused& e) {
                    EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
                }
            }
        }
    }
}

// Each limit of the content check just passed and just kept, in the page and in a form; bytes
// of the counted operators inside a string count for nothing.
TEST(ReadPage, ContentAtTheLimitsOfTheCheck) {
    const std::string deep = "第 1 页的内容嵌套过深（超过 1000 层），无法读取";
    const std::string deep_array = "第 1 页的内容嵌套过深（超过 100 层），无法读取";
    const std::string run = "第 1 页的内容里同一个绘图指令连续重复超过 1000000 次，无法读取";
    struct Case {
        const char* what;
        std::string content;
        std::string refused;  // empty: the page is read
    };
    const std::vector<Case> cases = {
        {"1001 q", times("q ", 1001) + times("Q ", 1001), deep},
        {"1000 q", times("q ", 1000) + times("Q ", 1000), ""},
        {"1001 BMC", times("/P BMC\n", 1001) + times("EMC\n", 1001), deep},
        {"1000 BDC", times("/P <<>> BDC\n", 1000) + times("EMC\n", 1000), ""},
        {"arrays 101 deep", times("[", 101) + times("]", 101) + " pop\n", deep_array},
        {"arrays 100 deep", times("[", 100) + times("]", 100) + " pop\n", ""},
        {"dictionaries 101 deep", times("<<", 101) + times(">>", 101) + " pop\n", deep_array},
        {"1000001 n", times("n\n", 1000001), run},
        {"q in a string", "BT /F1 12 Tf 100 700 Td (" + std::string(5000, 'q') + ") Tj ET\n", ""},
    };
    for (const Case& c : cases) {
        for (bool in_form : {false, true}) {
            PageSpec spec;
            if (in_form) {
                spec.forms.push_back(FormSpec{});
                spec.forms.back().content = c.content;
                spec.content = "/Fx0 Do\n";
            } else {
                spec.content = c.content;
            }
            const std::string name = std::string("limits_") + (in_form ? "form_" : "") +
                                     std::to_string(&c - cases.data()) + ".pdf";
            try {
                load_page(make_pdf(name, {spec}));
                EXPECT_EQ(c.refused, "") << c.what << (in_form ? " (form)" : "");
            } catch (const PageRefused& e) {
                EXPECT_EQ(e.what(), c.refused) << c.what << (in_form ? " (form)" : "");
            }
        }
    }
}

TEST(ReadPage, CropBoxAgainstMediaBox) {
    PageSpec ok;
    ok.crop = std::array<double, 4>{-0.5, 0, 612, 792};
    EXPECT_DOUBLE_EQ(load_page(make_pdf("crop_ok.pdf", {ok})).width, 612.5);

    PageSpec bad;
    bad.crop = std::array<double, 4>{-0.6, 0, 612, 792};
    try {
        load_page(make_pdf("crop_bad.pdf", {bad}));
        FAIL() << "read a crop box beyond the media box";
    } catch (const PageRefused& e) {
        EXPECT_STREQ(e.what(),
                     "页面的裁剪框（CropBox [-0.6, 0.0, 612.0, 792.0]）超出了纸张（MediaBox [0.0, 0.0, 612.0, "
                     "792.0]），暂不支持。请用 PDF 软件「打印为 PDF」另存一份再打开");
    }
}

TEST(ReadPage, CroppedPageDropsWhatLiesOutside) {
    // Page coordinates: x = user x - 20, y = 575 - user y.
    const std::string content =
        "BT /F1 10 Tf 100 300 Td (In) Tj ET\n"
        "BT /F1 10 Tf -200 300 Td (Out) Tj ET\n"
        "-10 565 m 15 565 l S\n"   // page (-30, 10) -> (-5, 10): outside
        "-10 565 m 20 565 l S\n";  // page (-30, 10) -> (0, 10): touches the page
    PageSpec cropped;
    cropped.media = {0, 0, 842, 595};
    cropped.crop = std::array<double, 4>{20, 20, 822, 575};
    cropped.content = content;
    PageSpec full = cropped;
    full.crop.reset();
    const PageData c = load_page(make_pdf("cropped.pdf", {cropped}));
    const PageData f = load_page(make_pdf("uncropped.pdf", {full}));
    EXPECT_DOUBLE_EQ(c.width, 802);
    EXPECT_DOUBLE_EQ(c.height, 555);
    EXPECT_EQ(text_of(c), "In");
    EXPECT_EQ(text_of(f), "OutIn");  // not cropped: nothing dropped (PDFium's order)
    EXPECT_NEAR(c.chars[0].x0, f.chars[3].x0 - 20, 1e-3);
    EXPECT_NEAR(c.chars[0].y0, f.chars[3].y0 - 20, 1e-3);
    ASSERT_EQ(c.segments.size(), 1u);
    EXPECT_EQ(c.segments[0], (Segment{-30, 10, 0, 10}));
    EXPECT_EQ(f.segments.size(), 2u);
}

TEST(ReadPage, InheritedCropBox) {
    PageSpec spec;
    spec.crop = std::array<double, 4>{10, 10, 600, 780};
    spec.crop_on_tree = true;
    spec.content = "50 700 m 100 700 l S\n";
    const std::string path = make_pdf("inherited_crop.pdf", {spec});
    const PageData p = load_page(path);
    EXPECT_DOUBLE_EQ(p.width, 590);
    EXPECT_DOUBLE_EQ(p.height, 770);
    ASSERT_EQ(p.segments.size(), 1u);
    EXPECT_NEAR(p.segments[0].x0, 40, 1e-6);
    EXPECT_NEAR(p.segments[0].y0, 80, 1e-6);
    EXPECT_EQ(page_size(path), (std::pair<double, double>{590, 770}));
}

// Boxes and the turn a page inherits from the page tree are read as its own: an A4 or A3 sheet
// whose media box stands only in /Pages is that sheet, not a letter sheet its crop box exceeds;
// a page's own box overrides the tree's.
TEST(ReadPage, BoxesInheritedFromThePageTree) {
    const std::array<double, 4> a4{0, 0, 595.28, 841.89}, a3{0, 0, 1190.55, 841.89};
    // a line 50 points in from the sheet's top left corner, text near it and text beyond the crop
    auto sheet = [](const std::array<double, 4>& media, bool on_tree) {
        PageSpec p;
        p.media = media;
        p.media_on_tree = on_tree;
        const std::string top = pdf_num(media[3] - 50);
        p.content = "50 " + top + " m 150 " + top + " l S\n"
                    "BT /F1 10 Tf 60 " + pdf_num(media[3] - 70) + " Td (In) Tj ET\n"
                    "BT /F1 10 Tf 5 5 Td (Rim) Tj ET\n";
        return p;
    };
    PageSpec cropped = sheet(a3, true);
    cropped.crop = std::array<double, 4>{20, 20, 1170.55, 821.89};
    cropped.crop_on_tree = true;
    struct Case {
        const char* name;
        std::vector<PageSpec> pages;
        int page;
        double width, height, line_x, line_y;
        const char* text;
    };
    const Case cases[] = {
        {"a4_tree", {sheet(a4, true)}, 0, 595.28, 841.89, 50, 50, "InRim"},
        {"a3_tree", {sheet(a3, true)}, 0, 1190.55, 841.89, 50, 50, "InRim"},
        // the tree gives A3 (the first page's), the second page's own A4 overrides it
        {"a3_tree_a4_own", {sheet(a3, true), sheet(a4, false)}, 1, 595.28, 841.89, 50, 50, "InRim"},
        {"a3_tree_a4_own", {sheet(a3, true), sheet(a4, false)}, 0, 1190.55, 841.89, 50, 50, "InRim"},
        // media and crop box both in the tree: the page is the crop box, what lies beyond is dropped
        {"a3_tree_cropped", {cropped}, 0, 1150.55, 801.89, 30, 30, "In"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " page " + std::to_string(c.page));
        const std::string path = make_pdf(std::string("tree_") + c.name + ".pdf", c.pages);
        for (bool counted : {false, true}) {
            if (counted) ASSERT_EQ(text_char_counts(path).size(), c.pages.size());  // keeps the pages it read
            PageData p;
            ASSERT_NO_THROW(p = load_page(path, c.page));
            EXPECT_NEAR(p.width, c.width, 1e-3);
            EXPECT_NEAR(p.height, c.height, 1e-3);
            ASSERT_EQ(p.segments.size(), 1u);
            EXPECT_NEAR(p.segments[0].x0, c.line_x, 1e-3);
            EXPECT_NEAR(p.segments[0].y0, c.line_y, 1e-3);
            EXPECT_EQ(text_of(p), c.text);
        }
        const auto [w, h] = page_size(path, c.page);
        EXPECT_NEAR(w, c.width, 1e-3);
        EXPECT_NEAR(h, c.height, 1e-3);
    }
    // a turn given by the tree is refused as the page's own is
    PageSpec turned = sheet(a4, true);
    turned.rotate = 90;
    turned.rotate_on_tree = true;
    const std::string path = make_pdf("tree_turned.pdf", {turned});
    try {
        load_page(path);
        FAIL() << "read a page the tree turns";
    } catch (const PageRefused& e) {
        EXPECT_STREQ(e.what(), "页面带 /Rotate=90，暂不支持");
    }
}

TEST(ReadPage, MediaBoxAwayFromOrigin) {
    PageSpec spec;
    spec.media = {0, 100, 612, 892};
    spec.content = "0 892 m 100 892 l S 0 900 m 100 900 l S\n";
    const PageData p = load_page(make_pdf("origin.pdf", {spec}));
    EXPECT_DOUBLE_EQ(p.height, 792);
    ASSERT_EQ(p.segments.size(), 2u);
    EXPECT_EQ(p.segments[0], (Segment{0, 0, 100, 0}));
    EXPECT_EQ(p.segments[1], (Segment{0, -8, 100, -8}));  // outside, kept: the page is not cropped
}

TEST(ReadPage, LineWorkFromPathsAndForms) {
    PageSpec spec;
    spec.content =
        "0 0 100 100 re W n\n"              // clip only
        "10 10 m 20 20 l n\n"               // no paint
        "100 100 m 200 100 l S\n"           // a line
        "300 300 50 20 re f\n"              // a rectangle
        "q 1 0 0 1 0 100 cm /Fx0 Do Q\n"    // a line inside a form
        "500 400 m 500 405.523 495.523 410 490 410 c 484.477 410 480 405.523 480 400 c "
        "480 394.477 484.477 390 490 390 c 495.523 390 500 394.477 500 400 c h S\n"
        // a square's outline that runs on after its close: not a rectangle but the four
        // pieces as drawn, the closing diagonal included
        "10 500 m 40 500 l 40 530 l h 10 530 l S\n";
    spec.forms = {FormSpec{"0 0 m 50 0 l S\n", {1, 0, 0, 1, 100, 0}}};
    const PageData p = load_page(make_pdf("paths.pdf", {spec}));
    ASSERT_EQ(p.segments.size(), 1u + 1u + 4u + 32u + 4u);
    const std::vector<Segment> runs_on(p.segments.end() - 4, p.segments.end());
    EXPECT_EQ(runs_on, (std::vector<Segment>{{10, 292, 40, 292}, {40, 292, 40, 262}, {40, 262, 10, 292},
                                             {10, 292, 10, 262}}));
    EXPECT_EQ(p.segments[0], (Segment{100, 692, 200, 692}));
    EXPECT_EQ(p.segments[1], (Segment{100, 692, 150, 692}));  // form: /Matrix and cm applied
    EXPECT_EQ(p.segments[2], (Segment{300, 472, 350, 472}));  // rectangle: top edge first
    for (std::size_t i = 6; i < 6 + 32; ++i) EXPECT_LT(p.segments[i].length(), 2.5);
}

TEST(ReadPage, Pictures) {
    PageSpec none;
    PageData p = load_page(make_pdf("nopic.pdf", {none}));
    EXPECT_EQ(p.image_cover, 0);
    EXPECT_EQ(p.image_px_per_pt, 0.0);

    PageSpec two;
    two.media = {0, 0, 100, 100};
    two.images = {ImageSpec{4, 4}, ImageSpec{2, 2}};
    two.content = "q 80 0 0 80 0 0 cm /Im0 Do Q q 80 0 0 80 20 20 cm /Im1 Do Q\n";
    p = load_page(make_pdf("twopics.pdf", {two}));
    EXPECT_NEAR(p.image_cover, 1.28, 1e-9);
    EXPECT_NEAR(p.image_px_per_pt, 4 / 80.0, 1e-9);

    PageSpec wide;
    wide.images = {ImageSpec{2000, 1}};
    wide.content = "q 500 0 0 10 0 0 cm /Im0 Do Q\n";
    p = load_page(make_pdf("widepic.pdf", {wide}));
    EXPECT_NEAR(p.image_px_per_pt, 4.0, 1e-9);
}

TEST(ReadPage, BadInputIsRefusedWithAMessage) {
    const std::string good = make_pdf("good.pdf", {PageSpec{}});
    const std::string bytes = read_file(good);
    const std::string not_pdf = tmp_path("not.pdf");
    write_file(not_pdf, "this is no PDF at all\n");
    const std::string truncated = tmp_path("trunc.pdf");
    write_file(truncated, bytes.substr(0, 60));
    const std::string encrypted = tmp_path("enc.pdf");
    int rc = 0;
    run("qpdf --encrypt user owner 256 -- '" + good + "' '" + encrypted + "' 2>&1", &rc);
    ASSERT_EQ(rc, 0);

    EXPECT_THROW(load_page(not_pdf), kv::ValueError);
    EXPECT_THROW(load_page(truncated), kv::ValueError);
    try {
        load_page(encrypted);
        FAIL();
    } catch (const kv::ValueError& e) {
        EXPECT_NE(std::string(e.what()).find("密码"), std::string::npos) << e.what();
    }
    EXPECT_THROW(load_page(tmp_path("missing.pdf")), kv::FileNotFoundError);
    EXPECT_THROW(load_page(std::filesystem::path(good).parent_path().string()), kv::ValueError);
    EXPECT_THROW(load_page(good, 1), kv::IndexError);
    EXPECT_THROW(load_page(good, -1), kv::IndexError);
    EXPECT_THROW(load_page(PdfSource::from_bytes(std::string("%PDF-1.4 garbage"))), kv::ValueError);

    PageSpec zero;
    zero.crop = std::array<double, 4>{10, 10, 10, 500};
    EXPECT_THROW(load_page(make_pdf("zero.pdf", {zero})), kv::ValueError);
}

// Counting characters reads the page models on the way; a later load of a page gets the very
// page model a fresh load gives, and a file changed in between is read again.
TEST(ReadPage, LoadsAfterCountingCharactersMatchFreshLoads) {
    PageSpec one, two;
    one.content = "BT /F1 12 Tf 100 700 Td (ONE) Tj ET\n0 0 m 200 300 l S\n";
    two.content = "BT /F1 12 Tf 50 600 Td (SECOND) Tj ET\n";
    const std::string path = make_pdf("kept.pdf", {one, two});
    const PageData fresh0 = load_page(path, 0), fresh1 = load_page(path, 1);
    EXPECT_EQ(text_char_counts(path), (std::vector<int>{3, 6}));
    EXPECT_EQ(load_page(path, 1), fresh1);
    EXPECT_EQ(load_page(path, 0), fresh0);
    EXPECT_EQ(load_page(path, 0), fresh0);  // and again, read afresh

    EXPECT_EQ(text_char_counts(path), (std::vector<int>{3, 6}));
    PageSpec changed;
    changed.content = "BT /F1 12 Tf 100 700 Td (CHANGED) Tj ET\n";
    ASSERT_EQ(make_pdf("kept.pdf", {changed, two}), path);
    EXPECT_EQ(text_of(load_page(path, 0)), "CHANGED");
}
