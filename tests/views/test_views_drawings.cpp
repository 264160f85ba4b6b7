// Views and title block on real drawings read through the page model.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "extract/regions.hpp"
#include "extract/runs.hpp"
#include "extract/titleblock.hpp"
#include "extract/views.hpp"
#include "pdfio/pdfio.hpp"
#include "util/regex.hpp"

namespace fs = std::filesystem;
using kv::views::Rect;

namespace {

struct Sheet {
    kv::pdfio::PageData page;
    std::vector<kv::runs::Run> runs;
    std::vector<Rect> tables;
};

Sheet read_sheet(const fs::path& pdf) {
    kv::config::set_dir_for_tests(fs::path(KV_SOURCE_DIR) / "config");
    kv::config::reset_cache_for_tests();
    Sheet s;
    s.page = kv::pdfio::load_page(pdf, 0);
    s.runs = kv::runs::build_runs(s.page.chars);
    s.tables = kv::regions::find_tables(s.page, s.runs);
    return s;
}

// Boxes of the runs that read as plain numbers (a stand-in for the page's dimensions).
std::vector<Rect> number_boxes(const Sheet& s, std::vector<std::string>* texts) {
    static const kv::Regex num(R"(^[Ø±\d.,+\- ]*\d[\d.,+\- ]*$)");
    std::vector<Rect> out;
    for (const auto& r : s.runs) {
        if (!num.search(r.text) || r.plain().size() < 2) continue;
        out.push_back(r.bbox());
        texts->push_back(r.plain());
    }
    return out;
}

}  // namespace

TEST(RealDrawings, ChineseSampleTitleBlock) {
    const Sheet s = read_sheet(fs::path(KV_SOURCE_DIR) / "data" / "drawings" / "传动轴.pdf");
    ASSERT_FALSE(s.tables.empty());
    const auto t = kv::titleblock::read_title_block(s.runs, s.tables);
    EXPECT_EQ(t.part_name, "传动轴");
    EXPECT_EQ(t.drawing_no, "KV-2026-001");  // not the scale "1:1" of the same block
    // The organisation is written as small as the labels: left for the user to fill in.
    EXPECT_EQ(t.company, "");
    EXPECT_EQ(kv::titleblock::read_title_block(s.runs, s.tables, true).drawing_no, "");
}

TEST(RealDrawings, EnglishTitleBlockGivesItsDrawingNumberOnly) {
    // No Chinese caption: the title block is found by its place in the frame's corner. Its
    // enlarged number is the drawing number; without Chinese text there is no part name.
    const Sheet s = read_sheet(fs::path(KV_SHARED_DIR) / "drawings" / "pdf" / "P0004_REV_G.pdf");
    const auto t = kv::titleblock::read_title_block(s.runs, s.tables);
    EXPECT_EQ(t.drawing_no, "P0004");
    EXPECT_EQ(t.part_name, "");
    EXPECT_EQ(t.company, "");
}

TEST(RealDrawings, MotorShaftViewsInReadingOrder) {
    const Sheet s = read_sheet(fs::path(KV_SHARED_DIR) / "drawings" / "pdf" / "motor_shaft.PDF");
    std::vector<std::string> texts;
    const auto boxes = number_boxes(s, &texts);
    ASSERT_FALSE(boxes.empty());
    const auto views = kv::views::split_views(s.page, boxes, s.tables);
    // Side view and end view in the top row, the section A-A below; the shaded picture has
    // no dimension and gives no view.
    ASSERT_EQ(views.size(), 3u);
    auto view_of = [&](const std::string& text) {
        for (std::size_t i = 0; i < texts.size(); ++i)
            if (texts[i] == text)
                for (const auto& v : views)
                    for (int m : v.members)
                        if (static_cast<std::size_t>(m) == i) return v.index;
        return 0;
    };
    EXPECT_EQ(view_of("1,50"), 1);
    EXPECT_EQ(view_of("3,99-0,02"), 2);
    EXPECT_EQ(view_of("33,40"), 3);
    EXPECT_EQ(view_of("3,75"), 3);
    std::size_t total = 0;
    for (const auto& v : views) total += v.members.size();
    EXPECT_EQ(total, boxes.size());
}
