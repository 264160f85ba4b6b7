// Runs, frame and tables on real drawings (text PDFs exported from CAD programs).
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "extract/regions.hpp"
#include "pdfio/pdfio.hpp"

using kv::pdfio::PageData;
using kv::regions::Rect;
using TRun = kv::runs::Run;

namespace {

// File names are appended directly, so the trailing slash is needed, and the macro must be a
// string literal to join with the text after it.
const std::string PDF_DIR = KV_SHARED_DIR "/drawings/pdf/";

// A missing file gives a page without characters instead of an error; callers test chars.empty()
// to tell that the drawing is not there.
PageData page_of(const std::string& path) {
    if (!std::filesystem::exists(path)) return {};
    return kv::pdfio::load_page(path, 0);
}

// The whole text must match, so a run that merely contains the wanted words, or was joined with
// its neighbour, does not count.
bool has_run(const std::vector<TRun>& runs, const std::string& text) {
    for (const auto& r : runs)
        if (r.text == text) return true;
    return false;
}

void expect_rect_near(const Rect& got, const Rect& want, double tol) {
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], tol) << "coordinate " << i;
}

}  // namespace

TEST(RealDrawings, EveryCharacterEndsInExactlyOneRun) {
    std::size_t pages = 0;
    for (const auto& e : std::filesystem::directory_iterator(PDF_DIR)) {
        PageData page;
        // Only kv::Error is taken as a refusal; another exception still fails the test.
        try {
            page = kv::pdfio::load_page(e.path().string(), 0);
        } catch (const kv::Error&) {
            continue;  // pages the reader refuses (rotated sheets)
        }
        ++pages;
        const auto runs = kv::runs::build_runs(page.chars);
        std::size_t n = 0;
        for (const auto& r : runs) {
            ASSERT_FALSE(r.chars.empty());
            // Advances run parallel to characters, one for each, so code may index both with the
            // same position.
            ASSERT_EQ(r.advs.size(), r.chars.size());
            // Every character of the text other than an inserted blank is one of the run's characters.
            std::string joined;
            for (const auto& c : r.chars) joined += c.text;
            EXPECT_EQ(r.plain(), joined) << e.path().filename();
            n += r.chars.size();
        }
        // Summed over the runs, a lost character makes the total too small and one placed in two
        // runs makes it too large.
        EXPECT_EQ(n, page.chars.size()) << e.path().filename();
    }
    // Refused pages are skipped, so at least six must have loaded; otherwise the test could pass
    // having checked nothing.
    EXPECT_GT(pages, 5u);
}

TEST(RealDrawings, WordsAndDeviationsAreSeparatedByOneBlank) {
    struct Case { const char* file; std::vector<std::string> runs; };
    for (const Case& c : {Case{"motor_shaft.PDF", {"Stainless Steel", "3.99 mm precision ground rod", "CHAMFER 0,2"}},
                          Case{"Elevator_bottom.PDF", {"3.30 -0.10", "2x 6.00 k6", "DO NOT SCALE DRAWING", "+0.20"}},
                          Case{"Aufspannung.PDF", {"2x 3.40 ±0.10", "60.00 ±0.10"}}}) {
        const PageData page = page_of(PDF_DIR + c.file);
        // GTEST_SKIP leaves the whole test, so the cases after a missing file do not run either.
        if (page.chars.empty()) GTEST_SKIP() << c.file << " missing";
        const auto runs = kv::runs::build_runs(page.chars);
        for (const auto& want : c.runs) EXPECT_TRUE(has_run(runs, want)) << c.file << ": " << want;
    }
}

TEST(RealDrawings, VerticalDimensionsReadBottomToTop) {
    const PageData page = page_of(PDF_DIR + "Elevator_bottom.PDF");
    if (page.chars.empty()) GTEST_SKIP();
    const auto runs = kv::runs::build_runs(page.chars);
    bool found = false;
    for (const auto& r : runs)
        if (r.text == "10.00 max.") {
            found = true;
            EXPECT_NEAR(kv::runs::angle_diff(r.angle, 90), 0, 1e-6);
        }
    // Without this, a page on which the dimension was never joined into one run would pass, since
    // the angle check would not be reached.
    EXPECT_TRUE(found);
}

TEST(RealDrawings, DrawingAreaIsTheInnerFrame) {
    struct Case { const char* file; Rect area; };
    // Areas are left, top, right, bottom in points with y growing downwards, rounded to one
    // decimal, hence the tolerance of 0.2 below.
    for (const Case& c : {Case{"Elevator_bottom.PDF", {56.6, 28.4, 566.9, 801.6}},
                          Case{"P0010_REV_E.pdf", {56.6, 28.5, 1162.1, 813.7}},
                          Case{"P0004_REV_G.pdf", {56.6, 28.1, 813.5, 566.7}}}) {
        const PageData page = page_of(PDF_DIR + c.file);
        if (page.chars.empty()) GTEST_SKIP() << c.file << " missing";
        // The helper reports its own line on failure; the trace adds which drawing was being
        // checked.
        SCOPED_TRACE(c.file);
        expect_rect_near(kv::regions::drawing_area(page), c.area, 0.2);
    }
    // Sheets without a frame: long part outlines near the edge are not taken for one.
    for (const char* file : {"motor_shaft.PDF", "aluminum_profiles.pdf"}) {
        const PageData page = page_of(PDF_DIR + file);
        if (page.chars.empty()) continue;
        SCOPED_TRACE(file);
        // With no frame found, each side falls back to 10 pt from the page edge. That is computed
        // from the page size, not measured, so the tolerance can be tiny.
        expect_rect_near(kv::regions::drawing_area(page), {10, 10, page.width - 10, page.height - 10}, 1e-9);
    }
}

TEST(RealDrawings, EnglishTitleBlocksAreFoundByTheirPlace) {
    // No Chinese caption names them: the ruled grid in the frame's lower right corner is the
    // title block. A sheet without a frame has none.
    struct Case {
        const char* file;
        std::vector<Rect> tables;
    };
    // In the first drawing the table ends at 813.6, 12 pt below the drawing area's bottom of
    // 801.6, so a table is not cut off at that area. The last case expects no table.
    for (const Case& c : {Case{"Elevator_bottom.PDF", {{56.6, 657.0, 566.9, 813.6}}},
                          Case{"P0010_REV_E.pdf", {{651.9, 680.5, 1162.1, 813.7}}}, Case{"motor_shaft.PDF", {}}}) {
        const PageData page = page_of(PDF_DIR + c.file);
        if (page.chars.empty()) continue;
        SCOPED_TRACE(c.file);
        const auto runs = kv::runs::build_runs(page.chars);
        const auto tables = kv::regions::find_tables(page, runs);
        // Fatal on a mismatch, because the loop below indexes the expected tables by the position
        // of the found ones.
        ASSERT_EQ(tables.size(), c.tables.size());
        for (std::size_t i = 0; i < tables.size(); ++i) expect_rect_near(tables[i], c.tables[i], 0.2);
        // The empty table list means no run is left out for standing in a table, so the result
        // depends on the headings alone.
        EXPECT_FALSE(kv::regions::find_tech_block(runs, {}));
    }
}
