// Checks on dimensions read from recognised text, the resolution warning, and numbers boxed
// by frame lines on recognised pages.
#include <gtest/gtest.h>

#include "core/config.hpp"
#include "extract/dimensions_internal.hpp"
#include "helpers.hpp"
#include "util/numfmt.hpp"

using namespace kv::dimensions;
using dimtest::make_dim;
using dimtest::make_result;
using dimtest::make_run;
using dimtest::TRun;

namespace {

// Thresholds come from the live "ocr" configuration, so the cases below follow a retuned value
// instead of a copied number. A key that is absent ends the test with an exception.
double ocr_number(const char* key) { return kv::config::load("ocr").at(key).get<double>(); }

// These three texts are compared whole with what ocr_checks puts into the note, so a change of
// wording, punctuation included, has to be made on both sides.
const char* const LEADING_ZERO = "有个数以 0 开头：可能是小数点没认出来，也可能是 Ø 认成了 0，请对着图纸填";
const char* const TINY = "这么小的数单独标着，多半是形位公差框里的值或粗糙度，请核对";
const char* const LOW = "有的字认得不太准，请核对";

// A single deviation is handed to the parser as the lower text, while from two on the first is the
// upper and the second the lower; further ones are ignored. With {"+01"}, up stays empty and lo is
// "+01".
Dimension dim_of(const TRun& main, const std::vector<TRun>& devs = {}) {
    std::optional<std::string> up, lo;
    if (devs.size() == 1) lo = devs[0].text;
    if (devs.size() >= 2) {
        up = devs[0].text;
        lo = devs[1].text;
    }
    return make_dim(kv::dimparse::parse(main.text, up, lo), main.bbox(), main.angle, main.text);
}

void checks(Dimension& d, const std::vector<TRun>& runs) { ocr_checks(d, runs); }

}  // namespace

TEST(OcrChecks, CleanReadingOnlyChangesSource) {
    const TRun r = make_run("Ø20", 0, 0, 3, 0, -1, ocr_number("confident_score"));
    Dimension d = dim_of(r);
    // A copy is needed because ocr_checks changes the dimension in place.
    const ParsedDim before = d.parsed;
    checks(d, {r});
    EXPECT_EQ(d.source, kv::pdfio::PageSource::ocr);
    EXPECT_EQ(d.parsed.confidence, before.confidence);
    EXPECT_EQ(d.parsed.note, before.note);
}

TEST(OcrChecks, LeadingZero) {
    // The score 0.1 is low enough to earn LOW by itself, so its absence below shows that the
    // leading-zero reason ends the examination before the scores are looked at.
    const TRun r = make_run("05", 0, 0, 3, 0, -1, 0.1);
    Dimension d = dim_of(r);
    checks(d, {r});
    EXPECT_LE(d.confidence(), 0.3);
    // Every value is withdrawn, not just marked down: "05" may stand for 0.5 or Ø5, and a kept
    // number would pass for a real reading.
    EXPECT_FALSE(d.parsed.nominal);
    EXPECT_FALSE(d.parsed.upper);
    EXPECT_FALSE(d.parsed.lower);
    EXPECT_FALSE(d.parsed.gdt_tol);
    EXPECT_TRUE(kv::text::ends_with(d.parsed.note, LEADING_ZERO));
    EXPECT_FALSE(kv::text::contains(d.parsed.note, LOW));
}

TEST(OcrChecks, LeadingZeroPatternTable) {
    struct Case {
        const char* text;
        bool hit;
    };
    // A hit needs a 0 directly followed by a digit and not preceded by a digit or a decimal mark.
    // In "30°05'" the degree sign starts a new number, so it hits; in "105" and "2,05" the 0 is
    // inside a number, and in "0.5" a point follows it.
    const Case cases[] = {{"Ø05", true}, {"R05", true},   {"+005", true}, {"30°05'", true},
                          {"105", false}, {"1.05", false}, {"2,05", false}, {"0.5", false}};
    for (const Case& c : cases) {
        const TRun r = make_run(c.text, 0, 0);
        Dimension d = dim_of(r);
        checks(d, {r});
        EXPECT_EQ(kv::text::contains(d.parsed.note, LEADING_ZERO), c.hit) << c.text;
    }
}

TEST(OcrChecks, LeadingZeroInDeviationAndThread) {
    const TRun m = make_run("22.9", 0, 0);
    // The suspicious zero is in the deviation alone, yet the sound nominal 22.9 is withdrawn too,
    // so the check covers all runs of the dimension and not just the main one.
    const TRun dv = make_run("+01", 8, 0, 1.5);
    Dimension d = dim_of(m, {dv});
    checks(d, {m, dv});
    EXPECT_TRUE(kv::text::contains(d.parsed.note, LEADING_ZERO));
    EXPECT_FALSE(d.parsed.nominal);

    const TRun t = make_run("M06", 0, 0);
    Dimension th = dim_of(t);
    const ParsedDim before = th.parsed;
    checks(th, {t});
    // A thread keeps its nominal and gets just the note and the lowered confidence. These
    // expectations hold for the thread category, so they are tied to the parser having filed "M06"
    // there.
    if (before.category == std::optional<std::string>("thread")) {
        EXPECT_EQ(th.parsed.nominal, before.nominal);
        EXPECT_LE(th.confidence(), 0.3);
        EXPECT_TRUE(kv::text::contains(th.parsed.note, LEADING_ZERO));
    }
}

TEST(OcrChecks, TinyBareLength) {
    const double tiny = ocr_number("tiny_value_mm");
    const double below = tiny / 2;
    // Half the limit is written out as text and parsed again, so the value takes the same route as
    // a recognised number. The low score 0.1 is there to show that the tiny-value reason takes
    // precedence over LOW.
    const TRun small = make_run(kv::num::py_repr(below), 0, 0, 3, 0, -1, 0.1);
    Dimension d = dim_of(small);
    // The expectations that follow are about a bare length, so the test stops here if the parser
    // files the number otherwise.
    ASSERT_EQ(d.parsed.category, std::optional<std::string>("length"));
    checks(d, {small});
    EXPECT_LE(d.confidence(), 0.5);
    EXPECT_TRUE(kv::text::ends_with(d.parsed.note, TINY));
    EXPECT_FALSE(kv::text::contains(d.parsed.note, LOW));
    // Unlike a leading zero, a tiny value stays filled in; it is only doubted, with the confidence
    // held to 0.5 at most.
    ASSERT_TRUE(d.parsed.nominal);

    // At the limit: not tiny, goes on to the score test.
    const TRun at = make_run(kv::num::py_repr(tiny), 0, 0, 3, 0, -1, 0.1);
    Dimension e = dim_of(at);
    checks(e, {at});
    EXPECT_FALSE(kv::text::contains(e.parsed.note, TINY));
    EXPECT_TRUE(kv::text::contains(e.parsed.note, LOW));
}

TEST(OcrChecks, LowScores) {
    const double cs = ocr_number("confident_score");
    const double cap = ocr_number("low_score_confidence");
    // Equal to the threshold: no reason.
    {
        const TRun r = make_run("Ø20", 0, 0, 3, 0, -1, cs);
        Dimension d = dim_of(r);
        checks(d, {r});
        // Both TINY and LOW end in these characters, so their absence rules out either reason.
        EXPECT_FALSE(kv::text::contains(d.parsed.note, "请核对"));
    }
    // Low scores without notes.
    {
        const TRun r = make_run("Ø20", 0, 0, 3, 0, -1, cs / 2);
        Dimension d = dim_of(r);
        checks(d, {r});
        EXPECT_LE(d.confidence(), cap);
        EXPECT_TRUE(kv::text::ends_with(d.parsed.note, LOW));
    }
    // Notes gathered once each, whole texts compared, then "，请核对".
    {
        TRun r = make_run("Ø20", 0, 0, 3, 0, -1, cs / 2);
        const std::string a = "开头的「0」按 Ø 读";
        const std::string b = "后面好像还有个小圈没认出来（°？上标偏差？）";
        // The third note equals the first and is dropped. The second merely begins with the same
        // words, and as a whole it differs, so it is kept and the shared part appears twice in the
        // result. The note already on the dimension stays in front, and LOW is not used once
        // characters bring notes of their own.
        r.chars[0].note = a;
        r.chars[1].note = a + "；" + b;
        r.chars[2].note = a;
        Dimension d = dim_of(r);
        d.parsed.note = "附近偏差小字超过两个，需人工确认";
        checks(d, {r});
        EXPECT_EQ(d.parsed.note, "附近偏差小字超过两个，需人工确认；" + a + "；" + a + "；" + b + "，请核对");
    }
    // A confidence already below the cap stays.
    {
        const TRun r = make_run("Ø20", 0, 0, 3, 0, -1, cs / 2);
        Dimension d = dim_of(r);
        // The cap may only lower a confidence. Assigning it outright would raise this one from
        // half the cap to the full cap.
        d.parsed.confidence = cap / 2;
        checks(d, {r});
        EXPECT_DOUBLE_EQ(d.confidence(), cap / 2);
    }
    // A run without characters gives no low score.
    {
        TRun r = make_run("Ø20", 0, 0);
        r.chars.clear();
        // The dimension is built from an intact run, and just the run given to the check has lost
        // its characters. The source must still switch to ocr although there are no scores to
        // judge.
        Dimension d = dim_of(make_run("Ø20", 0, 0));
        checks(d, {r});
        EXPECT_EQ(d.source, kv::pdfio::PageSource::ocr);
        EXPECT_FALSE(kv::text::contains(d.parsed.note, "请核对"));
    }
}

TEST(LowResolution, Table) {
    const auto& need_rec = kv::config::load("ocr").at("low_res").at("min_text_px");
    const double need = need_rec.get<double>();
    // The message prints the limit as the configuration holds it: an integer is dumped without
    // decimals, other numbers go through py_repr. The expected text has to follow the same split.
    const std::string need_text = need_rec.is_number_integer() ? need_rec.dump() : kv::num::py_repr(need);
    // The dimensions differ in nothing but em, the value whose median low_resolution multiplies by
    // the scale to get a height in pixels.
    auto dims_with = [](std::vector<double> ems) {
        std::vector<Dimension> out;
        for (double e : ems) {
            Dimension d = make_dim(kv::dimparse::parse("1"), {0, 0, 1, 1}, 0, "1");
            d.em = e;
            out.push_back(d);
        }
        return out;
    };
    // No dimensions, a zero scale and a NaN scale all leave the size unknown and give no warning.
    // A height exactly at the limit gives none either, so the comparison is strict.
    EXPECT_EQ(low_resolution({}, 4.0), "");
    EXPECT_EQ(low_resolution(dims_with({1.0}), 0.0), "");
    EXPECT_EQ(low_resolution(dims_with({1.0}), std::nan("")), "");
    EXPECT_EQ(low_resolution(dims_with({need}), 1.0), "");
    // Median of 1, 2, 3, 10 is 2.5.
    const double ppt = (need - 2.0) / 2.5;
    // The scale is chosen so that the median lands 2 pixels under the limit: with a limit of 12 it
    // is 4, and 2.5 x 4 = 10. A mean would be 4 instead of 2.5 and give 16, hence no warning.
    EXPECT_EQ(low_resolution(dims_with({1, 2, 3, 10}), ppt),
              "图片分辨率偏低：尺寸字约 " + kv::num::int_str(kv::num::py_round_int(need - 2.0)) + " 像素高（宜 " +
                  need_text + " 以上），容易认错、漏认。建议分区拍摄，或按 300dpi 扫描");
    // Halves round to the even neighbour.
    EXPECT_TRUE(kv::text::contains(low_resolution(dims_with({8.5}), 1.0), "约 8 像素"));
    // Here the even neighbour lies above, so 9.5 becomes 10, while rounding halves up would have
    // turned the 8.5 before it into 9. Both cases need a configured limit above 9.5 to warn at
    // all.
    EXPECT_TRUE(kv::text::contains(low_resolution(dims_with({9.5}), 1.0), "约 10 像素"));
}

namespace {

using kv::pdfio::Segment;

// A recognised number at x 100..110, y 50..53 with its frame: top and bottom lines 1 pt
// off the text, the wall in front of the number at its left edge and one a frame height
// further left (a symbol cell one frame height wide).
struct Boxed {
    std::vector<Segment> segs;
    // Has to equal the distance between the two lines drawn in framed(), 54 - 49, because the
    // symbol cell's width is taken from it.
    double fh = 5.0;
};

// Each flag leaves out one line, so a test can break a single condition. The horizontal lines run
// from 90 to 125 and so reach past the number at both ends; the walls stand at x 100 and 95.
Boxed framed(bool top = true, bool bottom = true, bool front = true, bool cell = true) {
    Boxed b;
    const double t = 49.0, bo = 54.0;
    if (top) b.segs.push_back({90, t, 125, t});
    if (bottom) b.segs.push_back({90, bo, 125, bo});
    if (front) b.segs.push_back({100, t, 100, bo});
    if (cell) b.segs.push_back({100 - b.fh, t, 100 - b.fh, bo});
    return b;
}

// The box is fixed to fit the lines of framed(); moving one without the other breaks the geometry
// of the tests below.
Dimension recognised(const std::string& text, double angle = 0.0) {
    return make_dim(kv::dimparse::parse(text), {100, 50, 110, 53}, angle, text);
}

const char* const SYMBOL_NOTE = "形位公差框里的符号没认出来，请在标注里补上项目（如「同轴度 Ø0.03 B」）";

}  // namespace

TEST(BoxedGdt, FrameValues) {
    const auto cell = kv::config::load("ocr").at("gdt_frame").at("symbol_cell");
    // The drawn cell is 5 wide and 5 high, a ratio of 1. The configured range must include that
    // ratio, or the rows with a cell would fail because of the drawing and not the code.
    ASSERT_LE(cell[0].get<double>(), 1.0);
    ASSERT_GE(cell[1].get<double>(), 1.0);
    struct Case {
        const char* text;
        bool cell;
        bool gdt;
        double tol;
        const char* feature;
        std::string note;
    };
    // A bare number needs the symbol cell, whereas one led by "/" or "//" brings its own symbol
    // and becomes 平行度 without it. The value must lie below 1: 0.95 passes and 1.0 does not. In
    // "00.03" the first 0 is taken as Ø, leaving 0.03. Radius, thread and chamfer readings are
    // left alone.
    const Case cases[] = {
        {"0.02", true, true, 0.02, "", SYMBOL_NOTE},
        {"00.03", true, true, 0.03, "", std::string(SYMBOL_NOTE) + "；公差值前的「0」按 Ø 读"},
        {"Ø0.03", true, true, 0.03, "", SYMBOL_NOTE},
        {"//0.05", false, true, 0.05, "平行度", ""},
        {"/0.05", false, true, 0.05, "平行度", ""},
        {"0.95", true, true, 0.95, "", SYMBOL_NOTE},
        {"1.0", true, false, 0, "", ""},
        {"1.2", true, false, 0, "", ""},
        {"0.02", false, false, 0, "", ""},
        {"R0.5", true, false, 0, "", ""},
        {"M6", true, false, 0, "", ""},
        {"C0.5", true, false, 0, "", ""},
    };
    for (const Case& c : cases) {
        std::vector<Dimension> dims{recognised(c.text)};
        // The grammar itself reads "//0.05" as a frame; here it stands for a reading that
        // did not become one (for instance a doubtful recognition).
        if (dims[0].parsed.category == std::optional<std::string>("gdt")) dims[0].parsed = kv::dimparse::parse("0.05");
        const ParsedDim before = dims[0].parsed;
        // Starting from 0.1 shows that the 0.5 expected below is set by boxed_gdt and not carried
        // over from the parser.
        dims[0].parsed.confidence = 0.1;
        boxed_gdt(dims, framed(true, true, true, c.cell).segs);
        const ParsedDim& p = dims[0].parsed;
        if (!c.gdt) {
            EXPECT_EQ(p.raw, before.raw) << c.text;
            EXPECT_NE(p.category, std::optional<std::string>("gdt")) << c.text;
            continue;
        }
        EXPECT_EQ(p.category, std::optional<std::string>("gdt")) << c.text;
        // The next line dereferences the value, so an empty one has to stop the test here.
        ASSERT_TRUE(p.gdt_tol) << c.text;
        EXPECT_DOUBLE_EQ(*p.gdt_tol, c.tol) << c.text;
        EXPECT_EQ(p.feature, c.feature) << c.text;
        EXPECT_DOUBLE_EQ(p.confidence, 0.5) << c.text;
        EXPECT_EQ(p.note, c.note) << c.text;
        EXPECT_EQ(p.raw, before.raw) << c.text;
        // The number moves from nominal to gdt_tol; left in both, it would count as a size as well
        // as a tolerance.
        EXPECT_FALSE(p.nominal) << c.text;
    }
}

TEST(BoxedGdt, WhatIsLeftAlone) {
    struct Case {
        const char* what;
        Dimension dim;
        std::vector<Segment> segs;
    };
    std::vector<Segment> short_wall = framed(true, true, false, true).segs;
    // This wall covers 3 of the frame's 5 units of height, too little to close the cell.
    short_wall.push_back({100, 49, 100, 52});
    std::vector<Segment> far_wall = framed(true, true, false, true).segs;
    // The number's box is 3 high, so 0.3 x 3 puts the limit at 100.9, and the wall at 101.1 is
    // just beyond it.
    far_wall.push_back({100 + 0.3 * 3 + 0.2, 49, 100 + 0.3 * 3 + 0.2, 54});
    // Only the top line is at fault: it starts at 103, while the number starts at 100. The bottom
    // line and both walls are complete.
    std::vector<Segment> short_lines = {{103, 49, 125, 49}, {90, 54, 125, 54}, {100, 49, 100, 54}, {95, 49, 95, 54}};
    Case cases[] = {
        {"vertical", recognised("0.02", 90.0), framed().segs},
        {"upside down", recognised("0.02", 180.0), framed().segs},
        {"top only", recognised("0.02"), framed(true, false).segs},
        {"bottom only", recognised("0.02"), framed(false, true).segs},
        {"line short of an end", recognised("0.02"), short_lines},
        {"no front wall", recognised("0.02"), framed(true, true, false, true).segs},
        {"short wall", recognised("0.02"), short_wall},
        {"wall right of the number", recognised("0.02"), far_wall},
    };
    for (Case& c : cases) {
        std::vector<Dimension> dims{c.dim};
        boxed_gdt(dims, c.segs);
        EXPECT_NE(dims[0].parsed.category, std::optional<std::string>("gdt")) << c.what;
    }
    // 356 degrees is examined.
    std::vector<Dimension> slanted{recognised("0.02", 356.0)};
    // 356 degrees is 4 short of a full turn, so the angle has to be compared across the wrap from
    // 360 to 0.
    boxed_gdt(slanted, framed().segs);
    EXPECT_EQ(slanted[0].parsed.category, std::optional<std::string>("gdt"));
    // A frame reading stays as it is.
    std::vector<Dimension> frame{recognised("⊥0.02A")};
    const ParsedDim before = frame[0].parsed;
    if (before.category == std::optional<std::string>("gdt")) {
        // The frame is complete, so a bare number here would be rewritten; a reading that is
        // already gdt must keep its own feature and note.
        boxed_gdt(frame, framed().segs);
        EXPECT_EQ(frame[0].parsed.note, before.note);
        EXPECT_EQ(frame[0].parsed.feature, before.feature);
    }
}

TEST(BoxedGdt, DoubtfulCharactersNoteSurvives) {
    std::vector<Dimension> dims{recognised("0.02")};
    // Of the two parts, the general remark is replaced by the symbol note, while the warning about
    // doubtful characters is kept behind it. The confidence still rises to 0.5 despite that
    // warning.
    dims[0].parsed.note = "别的说明；有的字认得不太准，请核对";
    dims[0].parsed.confidence = 0.2;
    boxed_gdt(dims, framed().segs);
    EXPECT_EQ(dims[0].parsed.note, std::string(SYMBOL_NOTE) + "；有的字认得不太准，请核对");
    EXPECT_DOUBLE_EQ(dims[0].parsed.confidence, 0.5);
}
