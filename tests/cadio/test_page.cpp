// Text metrics, page fitting and the PDF writer.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "cad_test_util.hpp"
#include "fixtures.hpp"
#include "pdfio/pdfio.hpp"
#include "platform/pdf/canvas.hpp"

namespace {

using kv::cadio::detail::axis_aligned;
using kv::cadio::detail::Collector;
using kv::cadio::detail::face_ratios;
using kv::cadio::detail::page_transform;
using kv::cadio::detail::Stroke;
using kv::cadio::detail::Text;
using kv::cadio::detail::text_width;

TEST(CadMetrics, HelveticaWidthsAreThePublishedOnes) {
    // the free metric-compatible face carries the same advances
    std::ifstream f("/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.afm");
    ASSERT_TRUE(f) << "fonts-urw-base35 is missing";
    std::map<std::string, int> by_name;
    std::string line;
    while (std::getline(f, line)) {
        // Glyph lines look like C 32 ; WX 278 ; N space ; and so on. Glyphs without a code start
        // with C -1 and are kept too, since the lookup goes by name.
        if (line.rfind("C ", 0) != 0) continue;
        const auto wx = line.find("WX "), n = line.find("N ");
        if (wx == std::string::npos || n == std::string::npos) continue;
        std::string name = line.substr(n + 2);
        name = name.substr(0, name.find(' '));
        by_name[name] = std::stoi(line.substr(wx + 3));
    }
    // glyph names of the WinAnsi codes, as the PDF encoding tables list them
    const char* names[224] = {
        "space", "exclam", "quotedbl", "numbersign", "dollar", "percent", "ampersand", "quotesingle", "parenleft",
        "parenright", "asterisk", "plus", "comma", "hyphen", "period", "slash", "zero", "one", "two", "three",
        "four", "five", "six", "seven", "eight", "nine", "colon", "semicolon", "less", "equal", "greater",
        "question", "at", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R",
        "S", "T", "U", "V", "W", "X", "Y", "Z", "bracketleft", "backslash", "bracketright", "asciicircum",
        "underscore", "grave", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "q",
        "r", "s", "t", "u", "v", "w", "x", "y", "z", "braceleft", "bar", "braceright", "asciitilde", nullptr,
        "Euro", nullptr, "quotesinglbase", "florin", "quotedblbase", "ellipsis", "dagger", "daggerdbl",
        "circumflex", "perthousand", "Scaron", "guilsinglleft", "OE", nullptr, "Zcaron", nullptr, nullptr,
        "quoteleft", "quoteright", "quotedblleft", "quotedblright", "bullet", "endash", "emdash", "tilde",
        "trademark", "scaron", "guilsinglright", "oe", nullptr, "zcaron", "Ydieresis", "space", "exclamdown",
        "cent", "sterling", "currency", "yen", "brokenbar", "section", "dieresis", "copyright", "ordfeminine",
        "guillemotleft", "logicalnot", "hyphen", "registered", "macron", "degree", "plusminus", "twosuperior",
        "threesuperior", "acute", "mu", "paragraph", "periodcentered", "cedilla", "onesuperior", "ordmasculine",
        "guillemotright", "onequarter", "onehalf", "threequarters", "questiondown", "Agrave", "Aacute",
        "Acircumflex", "Atilde", "Adieresis", "Aring", "AE", "Ccedilla", "Egrave", "Eacute", "Ecircumflex",
        "Edieresis", "Igrave", "Iacute", "Icircumflex", "Idieresis", "Eth", "Ntilde", "Ograve", "Oacute",
        "Ocircumflex", "Otilde", "Odieresis", "multiply", "Oslash", "Ugrave", "Uacute", "Ucircumflex",
        "Udieresis", "Yacute", "Thorn", "germandbls", "agrave", "aacute", "acircumflex", "atilde", "adieresis",
        "aring", "ae", "ccedilla", "egrave", "eacute", "ecircumflex", "edieresis", "igrave", "iacute",
        "icircumflex", "idieresis", "eth", "ntilde", "ograve", "oacute", "ocircumflex", "otilde", "odieresis",
        "divide", "oslash", "ugrave", "uacute", "ucircumflex", "udieresis", "yacute", "thorn", "ydieresis"};
    // The tables start at code 32, so c - 32 is the index in both. A null name stands for a code
    // without a glyph, where the shipped width has to be 0. Code 160 uses the width of the space
    // and 173 that of the hyphen.
    for (int c = 32; c < 256; ++c) {
        const char* n = names[c - 32];
        const int shipped = kv::pdfcanvas::HELVETICA_WIDTHS[c - 32];
        if (!n) {
            EXPECT_EQ(shipped, 0) << c;
            continue;
        }
        ASSERT_TRUE(by_name.count(n)) << n;
        EXPECT_EQ(shipped, by_name[n]) << c << " " << n;
    }
}

TEST(CadMetrics, RatiosWidthsAndAxisTest) {
    EXPECT_EQ(face_ratios("Helvetica"), (std::pair<double, double>{0.718, 0.207}));
    // The third argument is the height of the capitals, not the font size: 7.18 / 0.718 gives size
    // 10, and H with 722 thousandths is 7.22 wide. The fourth argument stretches the width, 7.22 *
    // 0.8 = 5.776.
    EXPECT_NEAR(text_width("H", "Helvetica", 7.18, 1.0), 7.22, 1e-9);
    EXPECT_NEAR(text_width("H", "Helvetica", 7.18, 0.8), 5.776, 1e-9);
    EXPECT_NEAR(text_width("H", "Helvetica", 14.36, 1.0), 14.44, 1e-9);
    EXPECT_EQ(text_width("", "Helvetica", 10, 1), 0);
    EXPECT_THROW(face_ratios("No-Such-Font"), kv::KeyError);
    for (double a : {0.0, 90.0, -90.0, -180.0, 180.005, 89.995, 359.995, -0.005}) EXPECT_TRUE(axis_aligned(a)) << a;
    for (double a : {0.01, 89.99, 30.0, 45.0, 270.02}) EXPECT_FALSE(axis_aligned(a)) << a;

    // A font whose metrics are chosen by the test; the other overrides return fixed values that
    // the checks below do not look at.
    struct FakeFont : kv::pdfcanvas::Font {
        kv::pdfcanvas::FontMetrics m;
        explicit FakeFont(kv::pdfcanvas::FontMetrics v) : m(v) {}
        kv::pdfcanvas::FontMetrics metrics() const override { return m; }
        double advance(char32_t) const override { return 500; }
        std::string encode(const std::u32string&, std::set<char32_t>&) const override { return "()"; }
        QPDFObjectHandle make_object(QPDF&, const std::set<char32_t>&) const override {
            return QPDFObjectHandle::newNull();
        }
    };
    // The metrics are thousandths with the descent negative, and the ratios come out positive: 716
    // and -212 give 0.716 and 0.212. A font that reports zeros gets 0.7 and 0.2, so dividing a
    // height by the first ratio does not hit zero.
    kv::pdfcanvas::register_font("Test-716", std::make_shared<FakeFont>(kv::pdfcanvas::FontMetrics{716, -212}));
    kv::pdfcanvas::register_font("Test-None", std::make_shared<FakeFont>(kv::pdfcanvas::FontMetrics{0, 0}));
    EXPECT_EQ(face_ratios("Test-716"), (std::pair<double, double>{0.716, 0.212}));
    EXPECT_EQ(face_ratios("Test-None"), (std::pair<double, double>{0.7, 0.2}));
}

TEST(CadMetrics, TextCorners) {
    Text t{"HH", 0, 0, 0, 10, 1, "Helvetica"};
    auto c = t.corners();
    const double w = text_width("HH", "Helvetica", 10, 1);
    // The font size is 10 / 0.718 = 13.93, so the descent of 0.207 puts the lower edge at -2.88.
    // The upper edge is 1.2 times the height, 12. The corners run from the lower left to the upper
    // left and on to the far end.
    EXPECT_NEAR(c[0].second, -0.207 / 0.718 * 10, 1e-9);
    EXPECT_NEAR(c[1].second, 12.0, 1e-9);
    EXPECT_NEAR(c[2].first, w, 1e-9);
    Text up{"H", 5, 5, 90, 10, 1, "Helvetica"};
    auto u = up.corners();
    // Turned by 90 degrees, down becomes right: the lower corner moves to x = 5 + 2.88 and the
    // upper one to 5 - 12 = -7.
    EXPECT_NEAR(u[0].first, 5 + 0.207 / 0.718 * 10, 1e-9);
    EXPECT_NEAR(u[0].second, 5, 1e-9);
    EXPECT_NEAR(u[1].first, 5 - 12, 1e-9);
}

TEST(CadPage, FittingKeepsTheProportions) {
    struct Case {
        kv::cadio::detail::Bounds b;
        double w, h, s;
    };
    // The longer side of the page is 1190.55 with 12 points of margin at each end, which leaves
    // 1166.55. For 420 x 297 the scale is 1166.55 / 420 = 2.7775 and the other side 297 * 2.7775 +
    // 24 = 848.9175. A flat drawing 100 wide counts as 0.1 high, 0.1 * 11.6655 + 24 = 25.16655,
    // and a single point as 0.001 in size, which keeps the scale finite.
    const std::vector<Case> cases = {
        {{0, 0, 420, 297}, 1190.55, 848.9175, 2.7775},
        {{0, 0, 297, 420}, 848.9175, 1190.55, 2.7775},
        {{0, 5, 100, 5}, 1190.55, 25.16655, 11.6655},
        {{3, 3, 3, 3}, 1190.55, 1190.55, 1166.55 / 0.001},
    };
    for (const auto& c : cases) {
        auto t = page_transform(c.b);
        // The result holds page width, page height, scale and the two shifts, in this order; the
        // lower left corner of the bounds has to land on the margin.
        EXPECT_NEAR(t[0], c.w, 1e-6);
        EXPECT_NEAR(t[1], c.h, 1e-6);
        EXPECT_NEAR(t[2], c.s, 1e-6);
        EXPECT_NEAR(c.b[0] * t[2] + t[3], 12.0, 1e-6);
        EXPECT_NEAR(c.b[1] * t[2] + t[4], 12.0, 1e-6);
    }
}

std::string page_content(const std::string& pdf_bytes) {
    QPDF pdf;
    // QPDF reads from this buffer without copying it, so pdf_bytes must outlive pdf; a temporary
    // passed by the caller lasts until the call returns. The content is copied into the returned
    // string before the document goes away.
    pdf.processMemoryFile("t", pdf_bytes.data(), pdf_bytes.size());
    auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
    EXPECT_EQ(pages.size(), 1u);
    auto data = pages.at(0).getObjectHandle().getKey("/Contents").getStreamData(qpdf_dl_generalized);
    return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

kv::dxf::StrokePath seg(double x0, double y0, double x1, double y1) {
    kv::dxf::StrokePath p;
    p.move_to({x0, y0, 0});
    p.line_to({x1, y1, 0});
    return p;
}

// The page is fitted to the drawing's main body: a light group of entities farther from it than
// twice its size is left out with a note, a near one or a heavy one is kept.
TEST(CadPage, FarOutliersAreLeftOutOfTheFit) {
    struct Group {
        int lines;           // short lines of one entity each
        double x, y;         // where the group lies
        double length = 10;  // how long its lines are
    };
    struct Case {
        const char* what;
        std::vector<Group> groups;   // the first is the drawing itself, 100 x 100 at the origin
        std::vector<int> left_out;   // groups left out
        kv::cadio::detail::Bounds bounds;
    };
    // The drawing is 100 in size, so the limit is a gap of 200 from its edge at 100: a line at 300
    // stays and one at 300.5 goes. In the chain the body first grows to 300, which raises the
    // limit to 600, and the gap from 300 to 880 is 580. Weight is judged for each group: two lines
    // beside twenty are kept. In the last case the stray covers x from 50 to 505 and closes the
    // gap from 100 to 500 as long as it is counted.
    const std::vector<Case> cases = {
        {"a stray line far right", {{20, 0, 0}, {1, 1e6, 0}}, {1}, {0, 0, 100, 100}},
        {"a stray line far below", {{20, 0, 0}, {1, 0, -1e4}}, {1}, {0, 0, 100, 100}},
        {"strays on both sides", {{20, 0, 0}, {1, -1e5, 0}, {1, 0, 1e8}}, {1, 2}, {0, 0, 100, 100}},
        {"a neighbour within twice the size", {{20, 0, 0}, {1, 290, 0}}, {}, {0, 0, 300, 100}},
        {"a heavy far group is a view of its own", {{20, 0, 0}, {2, 1e6, 0}}, {}, {0, 0, 1e6 + 10, 100}},
        {"two equal drawings far apart", {{1, 0, 0}, {1, 1e6, 0}}, {}, {0, 0, 1e6 + 10, 0}},
        {"a neighbour at exactly twice the size", {{20, 0, 0}, {1, 300, 0}}, {}, {0, 0, 310, 100}},
        {"a neighbour just beyond twice the size", {{20, 0, 0}, {1, 300.5, 0}}, {1}, {0, 0, 100, 100}},
        // the body grows by each neighbour it takes in, and then reaches the next one
        {"a chain of neighbours", {{20, 0, 0}, {1, 290, 0}, {1, 880, 0}}, {}, {0, 0, 890, 100}},
        // a line far above spans the gap to a light group on the right: once the line is left
        // out, the group stands apart and goes too
        {"a stray that hides another", {{20, 0, 0}, {1, 50, 1e6, 455}, {1, 500, 0}}, {1, 2}, {0, 0, 100, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto doc = kv::dxf::read_bytes("0\nSECTION\n2\nENTITIES\n0\nENDSEC\n0\nEOF\n", false, nullptr);
        Collector d(doc);
        std::vector<int> group_of;  // by source
        for (std::size_t g = 0; g < c.groups.size(); ++g) {
            const Group& gr = c.groups[g];
            for (int k = 0; k < gr.lines; ++k) {
                auto e = std::make_shared<kv::dxf::Entity>();
                e->type = "LINE";
                // The index is taken before the entity is added, so it is the entity's own place
                // in sources. The stroke carries it, and left_out is read by the same index.
                const int src = static_cast<int>(d.sources.size());
                d.sources.push_back(e);
                group_of.push_back(static_cast<int>(g));
                // the drawing's lines run across its box; other groups are lines 10 long
                const double x0 = g == 0 ? 0 : gr.x, y0 = g == 0 ? k * 100.0 / std::max(1, gr.lines - 1) : gr.y;
                // The lines of the drawing cross: with twenty, the first runs from (0, 0) to (100,
                // 100) and the last from (0, 100) to (100, 0), which spans the whole box. A
                // drawing of one line is just (0, 0) to (10, 0).
                const double x1 = g == 0 ? (gr.lines == 1 ? 10 : 100) : gr.x + gr.length;
                Stroke s{seg(x0, y0, x1, g == 0 && gr.lines > 1 ? 100 - y0 : y0), 0.3, false, {}, src};
                d.strokes.push_back(s);
            }
        }
        const auto f = kv::cadio::detail::fit(d);
        std::vector<int> out;
        for (std::size_t i = 0; i < d.sources.size(); ++i)
            if (f.left_out[i] && std::find(out.begin(), out.end(), group_of[i]) == out.end()) out.push_back(group_of[i]);
        EXPECT_EQ(out, c.left_out);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(f.bounds[k], c.bounds[k], 1e-6) << k;
        EXPECT_EQ(f.note.empty(), c.left_out.empty()) << f.note;
        if (!c.left_out.empty()) {
            // The note counts entities, and the number of groups can stand in for it because each
            // group left out here has one line.
            EXPECT_EQ(f.note.rfind("有 " + std::to_string(c.left_out.size()) + " 个图元离图纸主体太远", 0), 0u) << f.note;
        }
        // what is left out is not drawn
        const std::string s = page_content(kv::cadio::detail::pdf_bytes(d, f, "t"));
        std::size_t strokes = 0;
        // Each stroke is a single path ended by one S operator, so these operators count the
        // entities drawn.
        for (auto p = s.find("S\n"); p != std::string::npos; p = s.find("S\n", p + 1)) ++strokes;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < d.sources.size(); ++i) kept += !f.left_out[i];
        EXPECT_EQ(strokes, kept);
    }
}

// An entity that overlaps the drawing but reaches far out of it, a line drawn to a point typed
// a million units off, is left out as well; one that reaches out within ten times the size of
// the rest of the drawing is kept, as is a frame drawn well around a small part.
TEST(CadPage, EntitiesReachingFarOutOfTheDrawingAreLeftOut) {
    using Segs = std::vector<std::array<double, 4>>;
    struct Case {
        const char* what;
        // entities beside the drawing (30 lines across 100 x 100 at the origin), each one chain
        std::vector<Segs> extra;
        std::vector<int> left_out;  // which of them are left out
        kv::cadio::detail::Bounds bounds;
        bool shrunk = false;  // the page is still far larger than the drawing, and a note says so
    };
    // The frame is 420 x 297 around the 100 x 100 drawing. Each side starts where the one before
    // it ends, which the chain built below relies on.
    const Segs frame = {{-160, -100, 260, -100}, {260, -100, 260, 197}, {260, 197, -160, 197}, {-160, 197, -160, -100}};
    // The reach is measured against the rest of the drawing, 100 in size: a line to x = 1000 goes
    // 900 past the edge, nine times the size, and stays. Two far lines beside thirty are left out
    // together, four are not; the page then takes in their full width and shrunk_note is expected.
    // The value 1e300 cannot be squared in a double without overflow.
    const std::vector<Case> cases = {
        {"a line to a point far right", {{{50, 50, 1e6, 50}}}, {0}, {0, 0, 100, 100}},
        {"a line to a point typed as 1e300 below", {{{50, 50, 50, -1e300}}}, {0}, {0, 0, 100, 100}},
        {"two copies of one far-reaching line", {{{50, 50, 1e6, 50}}, {{50, 50, 1e6, 50}}}, {0, 1}, {0, 0, 100, 100}},
        {"far-reaching lines on two sides", {{{50, 50, -1e7, 50}}, {{50, 50, 50, 1e9}}}, {0, 1}, {0, 0, 100, 100}},
        {"a centre line a little past the outline", {{{-20, 50, 120, 50}}}, {}, {-20, 0, 120, 100}},
        {"a line reaching out nine times the size", {{{50, 50, 1000, 50}}}, {}, {0, 0, 1000, 100}},
        {"a frame drawn well around a small part", {frame}, {}, {-160, -100, 260, 197}},
        {"too many far-reaching lines to leave out",
         {{{50, 50, 1e6, 50}}, {{50, 50, 2e6, 50}}, {{50, 50, 3e6, 50}}, {{50, 50, 4e6, 50}}},
         {},
         {0, 0, 4e6, 100},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto doc = kv::dxf::read_bytes("0\nSECTION\n2\nENTITIES\n0\nENDSEC\n0\nEOF\n", false, nullptr);
        Collector d(doc);
        // Adds one entity with one stroke, however many segments it has, so a frame counts as one
        // entity. After the first segment just the end points are used.
        auto entity = [&](const Segs& segs) {
            auto e = std::make_shared<kv::dxf::Entity>();
            e->type = "LINE";
            const int src = static_cast<int>(d.sources.size());
            d.sources.push_back(e);
            kv::dxf::StrokePath p = seg(segs[0][0], segs[0][1], segs[0][2], segs[0][3]);
            for (std::size_t k = 1; k < segs.size(); ++k) p.line_to({segs[k][2], segs[k][3], 0});  // a chain
            d.strokes.push_back(Stroke{p, 0.3, false, {}, src});
        };
        for (int k = 0; k < 30; ++k) entity({{0, k * 100.0 / 29, 100, 100 - k * 100.0 / 29}});
        for (const Segs& e : c.extra) entity(e);
        const auto f = kv::cadio::detail::fit(d);
        std::vector<int> out;
        // Entities 0 to 29 are the drawing itself, so taking off 30 gives the index in extra.
        for (std::size_t i = 30; i < d.sources.size(); ++i)
            if (f.left_out[i]) out.push_back(static_cast<int>(i) - 30);
        for (std::size_t i = 0; i < 30; ++i) EXPECT_FALSE(f.left_out[i]) << i;
        EXPECT_EQ(out, c.left_out);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(f.bounds[k], c.bounds[k], 1e-6) << k;
        EXPECT_EQ(f.note.empty(), c.left_out.empty()) << f.note;
        EXPECT_EQ(f.shrunk_note.empty(), !c.shrunk) << f.shrunk_note;
        if (c.shrunk) {
            EXPECT_EQ(f.shrunk_note.rfind("图纸的大部分图形只占页面的一小块（不到页面大小的 1/10）", 0), 0u)
                << f.shrunk_note;
            // The note names the line that reaches out farthest, by its middle: (50 + 4e6) / 2 =
            // 2000025, printed with six digits. The layer is 0 because the entity has no group 8.
            EXPECT_NE(f.shrunk_note.find("LINE（图层「0」，在 (2.00002e+06, 50) 附近）"), std::string::npos)
                << f.shrunk_note;
        }
    }
}

TEST(CadPage, StylesAreSetOnlyWhenTheyChange) {
    auto doc = kv::dxf::read_bytes("0\nSECTION\n2\nENTITIES\n0\nENDSEC\n0\nEOF\n", false, nullptr);
    Collector c(doc);
    // bounds 0..1166.55 wide: s = 1
    c.strokes.push_back(Stroke{seg(0, 0, 1166.55, 0), 0.3, false, {}});
    c.strokes.push_back(Stroke{seg(0, 1, 10, 1), 0.3, false, {}});
    // The gap of 0.25 comes out raised to 0.3, while the dash of 1.25 stays as it is.
    c.strokes.push_back(Stroke{seg(0, 2, 10, 2), 0.3, false, {1.25, 0.25}});
    c.strokes.push_back(Stroke{seg(0, 3, 10, 3), 0.8, false, {1.0, 0.25}});
    kv::dxf::StrokePath q;
    q.move_to({0, 4, 0});
    q.quad_to({3, 7, 0}, {6, 4, 0});
    c.strokes.push_back(Stroke{q, 0.8, true, {}});
    // The brackets in the text have to be escaped in the PDF string, and the width factor 0.8 is
    // printed as 80 Tz. In the next text 1.0000005 counts as 1, so it adds no Tz.
    c.texts.push_back(Text{"(H)", 100, 10, 0, 7.18, 0.8, "Helvetica"});
    c.texts.push_back(Text{"V", 100, 30, 90, 7.18, 1.0000005, "Helvetica"});
    const std::string pdf = kv::cadio::detail::pdf_bytes(c, "标题");
    EXPECT_NE(pdf.find("/FlateDecode"), std::string::npos);
    const std::string s = page_content(pdf);
    auto count = [&](const std::string& needle) {
        std::size_t n = 0;
        for (auto p = s.find(needle); p != std::string::npos; p = s.find(needle, p + 1)) ++n;
        return n;
    };
    EXPECT_EQ(s.rfind("1 J\n1 j\n0 0 0 RG\n0 0 0 rg\n0.3 w\n[] 0 d\n", 0), 0u) << s.substr(0, 80);
    EXPECT_EQ(count(" w\n"), 2u);
    EXPECT_EQ(count(" d\n"), 3u);  // [] , [1.25 0.3], and [] again for the too short (1.0, 0.25)
    EXPECT_NE(s.find("[1.25 0.3] 0 d"), std::string::npos);
    // The control points of the cubic lie two thirds of the way to (3, 7): from (0, 4) that is (2,
    // 6), and from (6, 4) it is (4, 6). With 12 added they are (14, 18) and (16, 18), and the end
    // is (18, 16).
    EXPECT_NE(s.find("14 18 16 18 18 16 c"), std::string::npos) << s;  // quad (0, 4) (3, 7) (6, 4), shifted by 12
    EXPECT_NE(s.find("h\nB*"), std::string::npos);
    EXPECT_NE(s.find("80 Tz"), std::string::npos);
    EXPECT_EQ(count(" Tz"), 1u);
    EXPECT_NE(s.find("(\\(H\\)) Tj"), std::string::npos);
    EXPECT_EQ(count(" 0 0 cm"), 1u);  // one rotation, for the 90° text only
    EXPECT_EQ(s.find("S\n", s.find("BT")), std::string::npos);  // every stroke before the texts
}

}  // namespace

namespace {

// Text placements of a page whose matrix leans its uprights by `k` along the baseline.
std::size_t leaning_texts(const std::string& content, double k) {
    std::size_t n = 0;
    std::istringstream lines(content);
    for (std::string line; std::getline(lines, line);) {
        if (line.size() < 3 || line.compare(line.size() - 3, 3, " cm") != 0) continue;
        std::istringstream nums(line);
        std::array<double, 6> m{};
        for (double& v : m) nums >> v;
        // The matrix 1 0 k 1 x y moves a point by k times its height along the baseline and leaves
        // the height alone. The slack of 1e-4 covers the rounding of the printed number.
        if (nums && m[0] == 1 && m[1] == 0 && std::abs(m[2] - k) < 1e-4 && m[3] == 1) ++n;
    }
    return n;
}

// GB italics from a DXF (the style's oblique angle, or a text's own) are printed leaning as CAD
// programs print them, and read back as the upright twin's lettering reads: the same
// characters in the same directions, of the same sizes, at the places of their upright cells.
TEST(CadPage, ObliqueLetteringLeansAndReadsAsUprightLettering) {
    const double k = std::tan(15 * M_PI / 180);
    std::vector<kv::pdfio::PageData> pages;
    // The leaning page has to come first, as pages[0] and pages[1] are told apart by this order
    // below.
    for (double lean : {15.0, 0.0}) {
        SCOPED_TRACE(lean);
        const std::string pdf = kv::cadio::detail::pdf_bytes(kv::cadtest::walk(kv::dxftest::gb_italic(lean)), "t");
        const std::string s = page_content(pdf);
        std::size_t texts = 0;
        for (auto p = s.find("BT\n"); p != std::string::npos; p = s.find("BT\n", p + 1)) ++texts;
        ASSERT_GE(texts, 11u);  // nine texts, the stacked deviation in three
        // The tangent of 15 degrees is 0.268, so an upright matrix with 0 in this place is not
        // counted.
        EXPECT_EQ(leaning_texts(s, k), lean == 0 ? 0u : texts);
        const std::filesystem::path file = kv::cadtest::tmp_dir() / "gb_italic.pdf";
        kv::dxftest::write_bytes(file, pdf);
        pages.push_back(kv::pdfio::load_page(file.string()));
    }
    const auto& slanted = pages[0].chars;
    const auto& upright = pages[1].chars;
    ASSERT_EQ(slanted.size(), upright.size());
    for (std::size_t i = 0; i < slanted.size(); ++i) {
        const auto& a = slanted[i];
        const auto& b = upright[i];
        SCOPED_TRACE(b.text);
        EXPECT_EQ(a.text, b.text);
        // Angles are compared around the circle: 359.9 and 0.1 differ by 359.8, which the minimum
        // turns into 0.2.
        const double turn = std::fmod(std::abs(a.angle - b.angle), 360.0);
        EXPECT_LT(std::min(turn, 360 - turn), 0.5);
        EXPECT_NEAR(a.size, b.size, 0.03 * b.size);
        // Leaning by 15 degrees shifts the middle of a letter of height h by about h / 2 * 0.268 =
        // 0.134 h, which the tolerance of a quarter of the size allows.
        EXPECT_NEAR(a.cx(), b.cx(), 0.25 * b.size);
        EXPECT_NEAR(a.cy(), b.cy(), 0.25 * b.size);
    }
}

}  // namespace
