// The window's geometry against the numbers of its rules.
#include <gtest/gtest.h>

#include "instance/winframe.hpp"
#include "util/errors.hpp"

namespace wf = kv::winframe;

TEST(Winframe, DragWordsAndCodes) {
    const std::pair<const char*, int> table[] = {{"move", 2}, {"l", 10}, {"r", 11}, {"t", 12}, {"tl", 13},
                                                 {"tr", 14}, {"b", 15}, {"bl", 16}, {"br", 17}};
    for (auto [word, code] : table) EXPECT_EQ(static_cast<int>(wf::hit(word)), code) << word;
    // The words are case-sensitive, and an empty word is refused too. find_hit() answers an
    // unknown word with an empty result, while hit() throws KeyError for the same word.
    for (const char* bad : {"", "Move", "max", "sysmenu", "x"}) {
        EXPECT_FALSE(wf::find_hit(bad)) << bad;
        EXPECT_THROW(wf::hit(bad), kv::KeyError) << bad;
    }
}

// The cursor keeps its share of the width: x is cursor.x - restored * (cursor.x - left) / width,
// and y is cursor.y - 20, never below 0. On the second screen (2880 - 1920) / 1920 = 0.5, so x =
// 2880 - 740 = 2140.
TEST(Winframe, RestoreUnderCursor) {
    struct Case {
        wf::Point cursor;
        int left, width, restored;
        wf::Point want;
    } cases[] = {
        {{960, 10}, 0, 1920, 1480, {220, 0}},    // ratio 0.5, 10 - 20 clamped to 0
        {{1900, 30}, 0, 1920, 1480, {435, 10}},  // 1900 - 1480 * 1900 / 1920 = 435.42
        {{100, 50}, 0, 0, 900, {-89900, 30}},    // a width of 0 divides by 1
        {{2880, 25}, 1920, 1920, 1480, {2140, 5}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wf::restore_under_cursor(c.cursor, c.left, c.width, c.restored), c.want)
            << c.cursor.x << "," << c.cursor.y;
}

// The size and the margin of 12 grow with dpi / 96, then the size is capped and centred in the
// work area. At 144 DPI 1480 x 920 becomes 2220 x 1380 and the margin 18, so the height is cut to
// 1400 - 36 = 1364 and x = (2560 - 2220) / 2 = 170.
TEST(Winframe, FitWorkbench) {
    struct Case {
        wf::Rect wa;
        int dpi;
        wf::Rect want;
    } cases[] = {
        {{0, 0, 1920, 1040}, 96, {220, 60, 1480, 920}},
        {{0, 0, 2560, 1400}, 144, {170, 18, 2220, 1364}},
        {{1920, 0, 1920, 1032}, 120, {1955, 15, 1850, 1002}},
        {{0, 0, 1920, 1040}, 0, {220, 60, 1480, 920}},   // no DPI counts as 96
        {{0, 0, 1920, 1080}, 96, {220, 80, 1480, 920}},  // a screen without a taskbar
        {{0, 0, 1280, 720}, 96, {12, 12, 1256, 696}},    // shrinks to keep 12 on each side
    };
    for (const auto& c : cases) EXPECT_EQ(wf::fit_workbench(c.wa, c.dpi), c.want) << c.dpi;
    EXPECT_EQ(wf::fit_workbench({0, 0, 1920, 1040}, 96, 900, 620), (wf::Rect{510, 210, 900, 620}));
}

// The result is relative to the screen's own corner, not to the desktop: a work area at 1980 on a
// screen at 1920 gives x = 60.
TEST(Winframe, MaximizedBounds) {
    struct Case {
        wf::Rect wa, screen, want;
    } cases[] = {
        {{1920, 0, 1920, 1040}, {1920, 0, 1920, 1080}, {0, 0, 1920, 1040}},
        {{1980, 0, 1860, 1080}, {1920, 0, 1920, 1080}, {60, 0, 1860, 1080}},
        {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
    };
    for (const auto& c : cases) EXPECT_EQ(wf::maximized_bounds(c.wa, c.screen), c.want);
}

TEST(Winframe, SystemMenuPointAndStates) {
    // A given point is returned unscaled. Without one the menu opens at the window's corner plus
    // (8, 44) scaled by dpi / 96, so 144 DPI adds (12, 66).
    EXPECT_EQ(wf::menu_point(wf::Point{300, 40}, 100, 200, 144), (wf::Point{300, 40}));
    EXPECT_EQ(wf::menu_point(std::nullopt, 100, 200, 144), (wf::Point{112, 266}));
    EXPECT_EQ(wf::menu_point(std::nullopt, 100, 200, 96), (wf::Point{108, 244}));
    EXPECT_EQ(wf::menu_point(std::nullopt, 100, 200, 0), (wf::Point{108, 244}));

    wf::MenuStates big = wf::menu_states(true);
    EXPECT_EQ(big, (wf::MenuStates{.restore = true, .move = false, .size = false, .maximize = false, .minimize = true}));
    wf::MenuStates normal = wf::menu_states(false);
    EXPECT_EQ(normal, (wf::MenuStates{.restore = false, .move = true, .size = true, .maximize = true, .minimize = true}));
}
