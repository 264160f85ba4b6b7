// Building the plan from in-memory extraction results.
#include "domain/gauges.hpp"
#include "extract/dimensions.hpp"
#include "fixtures.hpp"
#include "grammar/dimparse.hpp"
#include "util/errors.hpp"
#include "util/numfmt.hpp"

namespace kv::plan {
namespace {

using kv::dimensions::Dimension;
using kv::dimensions::ExtractResult;
using testing::ConfigDir;

// Feeds hand-made extraction results to build_plan and compares the plan that comes out, with no
// PDF involved. The helpers make dimensions, pages, requirement blocks and text runs, and a test
// changes the fields it cares about before building. Covered are the joining of pages, the header
// and warnings, clause numbers, the rows made from written requirements, single-dimension
// conversion and the numbering switches. Most tests use the real configuration; the switch test
// swaps in its own inside braces, so that each swap ends before the next begins.
Dimension make_dim(std::optional<std::string> category, std::optional<double> nominal,
                   std::optional<int> view = std::nullopt, Rect box = {10, 10, 30, 16}) {
    Dimension d;
    d.parsed.raw = nominal ? kv::num::fmt_g(*nominal) : "?";
    d.parsed.category = std::move(category);
    d.parsed.nominal = nominal;
    d.bbox = box;
    d.em = 3.5;
    d.view = view;
    return d;
}

// The lower deviation is signed: ±0.1 is passed as 0.1 and -0.1, and the limits are found by
// adding each to the nominal size. The raw text prints just the upper one after ±, so it suits
// symmetric tolerances.
Dimension toleranced(double nominal, double up, double low, std::optional<int> view, Rect box) {
    Dimension d = make_dim("diameter", nominal, view, box);
    d.parsed.raw = "Ø" + kv::num::fmt_g(nominal) + "±" + kv::num::fmt_g(up);
    d.parsed.upper = up;
    d.parsed.lower = low;
    return d;
}

// Views are numbered from 1 on each page, as build_plan expects to receive them before it
// renumbers them across the document. The page data is optional and must be created before its
// size is set.
ExtractResult page(int page_no, std::size_t views = 0, double w = 841.89, double h = 595.28) {
    ExtractResult r;
    r.file = "轴.pdf";
    r.page_no = page_no;
    r.page = kv::pdfio::PageData{};
    r.page->width = w;
    r.page->height = h;
    for (std::size_t i = 0; i < views; ++i)
        r.views.push_back(View{static_cast<int>(i + 1), {0, 0, 100, 100}, {}, page_no});
    return r;
}

// A clause without a printed number is given as nullopt, which the numbering treats differently
// from any number.
kv::regions::TechItem item(std::optional<int> seq, std::string raw) {
    kv::regions::TechItem it;
    it.seq = seq;
    it.raw = std::move(raw);
    return it;
}

// The fixed box matters: checks from clauses without runs are expected to take it as their
// position.
kv::regions::TechBlock block(std::vector<kv::regions::TechItem> items) {
    kv::regions::TechBlock b;
    b.bbox = {500, 400, 800, 500};
    b.items = std::move(items);
    return b;
}

// One character makes up the run, so chars and advs both have a single entry. Its box is 10 x 10
// from the given corner, which lets a test work out the joined box of several runs by hand.
kv::runs::Run run_at(double x0, double y0, const std::string& text) {
    kv::runs::Run r;
    kv::pdfio::Char c;
    c.text = text;
    c.x0 = x0;
    c.y0 = y0;
    c.x1 = x0 + 10;
    c.y1 = y0 + 10;
    c.size = 10;
    r.chars = {c};
    r.text = text;
    r.size = 10;
    r.em = 10;
    r.advs = {10};
    return r;
}

TEST(BuildPlan, PagesViewsAndSizes) {
    ExtractResult one = page(0, 3);
    one.dimensions = {make_dim("length", 10, 1), make_dim("length", 12, std::nullopt)};
    Plan single = build_plan(one);
    EXPECT_EQ(single, build_plan(std::vector<ExtractResult>{one}));
    // With one page the list of pages stays empty, and page_sizes() supplies the single size
    // instead.
    EXPECT_TRUE(single.pages.empty());
    EXPECT_EQ(single.page_sizes(), (std::vector<Size>{{841.89, 595.28}}));
    EXPECT_EQ(single.file, "轴.pdf");
    EXPECT_FALSE(single.characteristics[1].view);

    ExtractResult two = page(1, 2, 420, 297);
    two.dimensions = {make_dim("length", 20, 1)};
    two.dimensions[0].page = 7;  // overwritten by the page number
    Plan p = build_plan({one, two});
    ASSERT_EQ(p.views.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(p.views[i].index, i + 1);
    EXPECT_EQ(p.views[3].page, 1);
    // The first page has three views, so view 1 of the second becomes 1 + 3 = 4; the dimension's
    // reference has to move along with the view's index.
    EXPECT_EQ(p.characteristics[2].view, 4);
    EXPECT_EQ(p.characteristics[2].page, 1);
    EXPECT_EQ(p.pages, (std::vector<Size>{{841.89, 595.28}, {420, 297}}));
    EXPECT_EQ(two.views[0].index, 1);  // the results are not changed
    // Balloon numbers run on through the pages.
    EXPECT_EQ(p.characteristics[2].label, "3");
    EXPECT_EQ(p.balloons.back().page, 1);

    ExtractResult bare = page(0);
    // Without page data the size falls back to 0 x 0 instead of failing.
    bare.page.reset();
    EXPECT_EQ(build_plan(bare).page_size, (Size{0.0, 0.0}));
}

TEST(BuildPlan, TitleAndWarnings) {
    ExtractResult a = page(0), b = page(1), c = page(2);
    a.title.company = "某机械厂";
    b.title.part_name = "传动轴";
    a.warnings = {"扫描件，请核对", "字太小"};
    b.warnings = {"字太小", "扫描件，请核对", "第二页"};
    Plan p = build_plan({a, b, c});
    // The header comes from one page's title and is not merged from several: the page with the
    // part name wins, and the company found on the first page is left out.
    EXPECT_EQ(p.header.get("零件名称"), "传动轴");
    EXPECT_EQ(p.header.get("图纸单位"), "");
    // Repeated warnings are dropped across pages and the first appearance sets the order, so five
    // become three.
    EXPECT_EQ(p.warnings, (std::vector<std::string>{"扫描件，请核对", "字太小", "第二页"}));
    ASSERT_EQ(p.header.size(), 10u);
    for (std::size_t i = 0; i < HEADER_FIELDS.size(); ++i) EXPECT_EQ(p.header.items[i].first, HEADER_FIELDS[i]);

    // With no part name on either page, the first page's company is used after all.
    b.title.part_name.clear();
    Plan q = build_plan({a, b});
    EXPECT_EQ(q.header.get("图纸单位"), "某机械厂");

    Header empty = header_from(TitleInfo{});
    // Fields nothing was found for are still present, with empty text, so the header keeps its ten
    // rows.
    ASSERT_EQ(empty.size(), 10u);
    for (const auto& [k, v] : empty.items) EXPECT_EQ(v, "");

    const Header full = header_from(TitleInfo{"传动轴", "KV-01", "某机械厂", "40Cr"});
    EXPECT_EQ(full.get("零件名称"), "传动轴");
    EXPECT_EQ(full.get("图号"), "KV-01");
    EXPECT_EQ(full.get("材料"), "40Cr");
    EXPECT_EQ(full.get("图纸单位"), "某机械厂");
}

std::vector<std::optional<long long>> seqs(const Plan& p) {
    std::vector<std::optional<long long>> out;
    for (const auto& r : p.tech) out.push_back(r.seq);
    return out;
}

TEST(BuildPlan, ClauseNumbersContinueAcrossPages) {
    using S = std::vector<std::optional<long long>>;
    ExtractResult a = page(0), gap = page(1), b = page(2);
    a.tech = block({item(1, "锐边倒钝"), item(2, "去毛刺"), item(3, "表面发黑")});
    b.tech = block({item(1, "锐边倒钝"), item(2, "去毛刺")});
    // The page without requirements in between doesn't reset the count: clauses 1 and 2 of the
    // last page become 1 + 3 and 2 + 3.
    EXPECT_EQ(seqs(build_plan({a, gap, b})), (S{1, 2, 3, 4, 5}));

    a.tech = block({item(1, "锐边倒钝"), item(2, "去毛刺"), item(5, "表面发黑")});
    // The shift is the number reached, 5, and not the count of clauses, 3; counting would give 4
    // and 5, and repeat a number in use.
    EXPECT_EQ(seqs(build_plan({a, b})), (S{1, 2, 5, 6, 7}));

    a.tech = block({item(std::nullopt, "材料45钢"), item(1, "锐边倒钝"), item(2, "去毛刺")});
    Plan p = build_plan({a, b});
    // An unnumbered clause stays unnumbered and adds nothing to the shift, so the next page goes
    // on from 2.
    EXPECT_EQ(seqs(p), (S{std::nullopt, 1, 2, 3, 4}));
    for (const auto& c : p.characteristics) {
        if (c.origin == kv::plan::Origin::tech && c.raw == "材料45钢") {
            EXPECT_FALSE(c.tech_seq);
        }
    }
}

TEST(BuildPlan, RequirementChecksFollowTheirClause) {
    ExtractResult r = page(0);
    auto numbered = item(1, "调质处理硬度HRC28~32");
    // The boxes are (500, 410, 510, 420) and (600, 420, 610, 430), which join to the (500, 410,
    // 610, 430) expected below. The other clauses have no runs.
    numbered.runs = {run_at(500, 410, "调"), run_at(600, 420, "2")};
    r.tech =
        block({numbered, item(2, "未注公差按GB/T 1804-m"), item(3, "锐边倒钝，去毛刺"), item(4, "键槽对称度0.02")});
    r.dimensions = {make_dim("length", 10, std::nullopt)};
    Plan p = build_plan(r);
    ASSERT_EQ(p.tech.size(), 4u);

    // Walks the characteristics in step with the clauses and their checks, so a row that is
    // missing, extra or out of order shows up here or in the count after the loop.
    std::size_t ci = 1;  // the dimension comes first
    for (std::size_t i = 0; i < p.tech.size(); ++i) {
        const TechReq& req = p.tech[i];
        EXPECT_EQ(req, kv::techreq::classify(req.raw, req.seq));
        for (const auto& k : req.checks) {
            ASSERT_LT(ci, p.characteristics.size());
            const Characteristic& c = p.characteristics[ci++];
            // The index was already advanced on the line above, hence the - 1: an id equals the
            // row's position, counted from 0.
            EXPECT_EQ(c.id, static_cast<int>(ci - 1));
            EXPECT_EQ(c.origin, kv::plan::Origin::tech);
            EXPECT_EQ(c.category, k.kind);
            EXPECT_EQ(c.name, k.name);
            EXPECT_EQ(c.lsl, k.lsl);
            EXPECT_EQ(c.usl, k.usl);
            // A check is no more certain than the clause it was read from.
            EXPECT_EQ(c.confidence, std::min(k.confidence, req.confidence));
            // Both notes are kept, the check's own first; the separator appears just when neither
            // is empty.
            std::string note = k.note.empty() ? req.note : req.note.empty() ? k.note : k.note + "；" + req.note;
            EXPECT_EQ(c.note, note);
            // A check without limits, such as a purely visual one, names no source for them.
            EXPECT_EQ(c.tol_source, (k.lsl || k.usl) ? "技术要求" : "");
            EXPECT_EQ(c.tech_seq, req.seq);
            EXPECT_EQ(c.source, kv::plan::Source::textlayer);
            if (i == 0) {
                EXPECT_EQ(c.bbox, (Rect{500, 410, 610, 430}));
                EXPECT_TRUE(c.obox);
            } else {
                EXPECT_EQ(c.bbox, r.tech->bbox);
                EXPECT_FALSE(c.obox);
            }
        }
    }
    EXPECT_EQ(ci, p.characteristics.size());
    EXPECT_TRUE(p.tech[1].checks.empty());  // a declaration adds no row
    // Guards the loop above: had the first clause given no checks, its comparison of joined boxes
    // would have been skipped unnoticed.
    ASSERT_FALSE(p.tech[0].checks.empty());
    // The drawing's declaration is in force: the plain length is filled, not assumed.
    ASSERT_TRUE(p.general_tolerance);
    EXPECT_TRUE(p.general_tolerance->declared);
    EXPECT_TRUE(p.characteristics[0].tol_general);
    EXPECT_FALSE(p.characteristics[0].tol_assumed);
    // A geometric tolerance in words is inspected like its frame: by its characteristic's gauge.
    const Characteristic& sym = p.characteristics.back();
    EXPECT_EQ(sym.category, "gdt");
    EXPECT_EQ(sym.category_label(), "对称度");
    EXPECT_EQ(sym.usl, 0.02);
    // The characteristic's name is part of the question put to the gauge table; the category alone
    // says no more than that it is a geometric tolerance.
    EXPECT_EQ(sym.gauge, kv::gauges::recommend("gdt", 0.02, "mm", false, "对称度").gauge);
    // Checks carry no balloon and are labelled 技1, 技2 …
    EXPECT_EQ(p.balloons.size(), 1u);
    int k = 0;
    for (const auto& c : p.characteristics) {
        if (c.origin == kv::plan::Origin::tech) {
            EXPECT_EQ(c.label, "技" + std::to_string(++k));
        }
    }
}

TEST(BuildPlan, DimensionFields) {
    struct Case { std::optional<std::string> cat; const char* unit; };
    // Threads carry no unit and angles use degrees; a dimension of unknown category is taken to be
    // in millimetres.
    for (const auto& k : {Case{"thread", ""}, Case{"angle", "°"}, Case{"length", "mm"}, Case{std::nullopt, "mm"}}) {
        Dimension d = make_dim(k.cat, 10);
        EXPECT_EQ(characteristic_from_dimension(3, d).unit, k.unit);
    }
    Dimension d = toleranced(20, 0.1, -0.1, 2, {1, 2, 3, 4});
    d.parsed.feature = "x";
    d.parsed.count = 2;
    d.parsed.note = "n";
    d.source = kv::pdfio::PageSource::ocr;
    // Converting a single dimension keeps its page; it is build_plan that replaces it with the
    // number of the page the dimension came in.
    d.page = 4;
    d.obox = OBox{2, 3, 0, 1, 1};
    Characteristic c = characteristic_from_dimension(7, d);
    EXPECT_EQ(c.id, 7);
    EXPECT_EQ(c.tol_source, "图纸");
    // The comparison is exact: 20 + 0.1 and 20 - 0.1 must give these very doubles.
    EXPECT_EQ(c.usl, 20.1);
    EXPECT_EQ(c.lsl, 19.9);
    EXPECT_EQ(c.view, 2);
    EXPECT_EQ(c.page, 4);
    EXPECT_EQ(c.count, 2);
    EXPECT_EQ(c.name, "x");
    EXPECT_EQ(c.source, kv::plan::Source::ocr);
    EXPECT_EQ(c.obox, d.obox);
    EXPECT_EQ(characteristic_from_dimension(0, make_dim("length", 10)).tol_source, "");

    Characteristic full = c, partial = c;
    partial.confidence = 0.8;
    EXPECT_FALSE(new_balloon(full).low_confidence);
    EXPECT_TRUE(new_balloon(partial).low_confidence);
    Balloon b = new_balloon(c);
    // A new balloon has number 0 and no centre, as numbering and placing come later; it starts out
    // with just its target, page and confidence flag.
    EXPECT_EQ(b.number, 0);
    EXPECT_EQ(b.target, c.bbox);
    EXPECT_EQ(b.page, 4);
    EXPECT_FALSE(b.center);
}

TEST(BuildPlan, SwitchesAndDuplicates) {
    ExtractResult r = page(0, 2);
    Dimension ref = make_dim("length", 50, 1, {60, 10, 70, 16});
    ref.parsed.is_reference = true;
    // The first and third dimensions are the same size in different views, the case in which one
    // may be a repeat of the other.
    r.dimensions = {toleranced(20, 0.1, -0.1, 1, {10, 10, 30, 16}), ref,
                    toleranced(20, 0.1, -0.1, 2, {10, 60, 30, 66})};
    r.tech = block({item(1, "调质处理硬度HRC28~32")});

    Plan off = build_plan(r);  // shipped configuration: both switches off
    // The reference dimension and the check get no balloon, but the possible duplicate keeps its
    // own, which makes two.
    EXPECT_EQ(off.balloons.size(), 2u);
    EXPECT_EQ(off.characteristics[1].label, "");
    // The later dimension points to the earlier one's id, not the reverse. Ids start at 0, so 0 is
    // a real answer here and an empty optional means no match.
    EXPECT_EQ(off.characteristics[2].maybe_same_as, 0);
    EXPECT_FALSE(off.characteristics[0].maybe_same_as);

    {
        ConfigDir cfg(R"({"numbering": {"balloon_reference_dims": true, "balloon_tech_checks": true,
                                        "row_tolerance_em": 1.0}})");
        Plan on = build_plan(r);
        // Three dimensions, the reference among them, plus a balloon for each check; the checks
        // now continue the plain numbers, so the last label equals the number of balloons.
        EXPECT_EQ(on.balloons.size(), 3u + on.tech[0].checks.size());
        EXPECT_EQ(on.characteristics[1].label, "2");
        EXPECT_EQ(on.characteristics.back().label, std::to_string(on.balloons.size()));
    }
    {
        // The check switch is only needed when a requirement check is reached.
        ConfigDir cfg(R"({"numbering": {"balloon_reference_dims": false, "row_tolerance_em": 1.0}})");
        // A copy loses its requirements, so that r still has a check to trip over two lines
        // further on.
        ExtractResult dims_only = r;
        dims_only.tech.reset();
        EXPECT_NO_THROW(build_plan(dims_only));
        EXPECT_THROW(build_plan(r), KeyError);
    }
    {
        ConfigDir cfg(R"({"views": {}})");
        EXPECT_THROW(build_plan(r), KeyError);
    }
    // An empty list is an error, not an empty plan.
    EXPECT_THROW(build_plan(std::vector<ExtractResult>{}), IndexError);
}

}  // namespace
}  // namespace kv::plan
