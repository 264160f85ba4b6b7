/*
 * Checks how nested ranges turn a local fraction into an overall one and join their labels with
 * the text. A Sink records what reaches the root's callback. Ranges under one root share the last
 * position and text, so the order of calls matters to the expected values.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/progress.hpp"

using kv::progress::NO_PROGRESS;
using kv::progress::Progress;

namespace {
struct Sink {
    std::vector<std::pair<double, std::string>> calls;
    kv::progress::Report fn() {
        // The callback keeps a pointer to this Sink, which must therefore outlive the Progress
        // objects using it and stay in place.
        return [this](double f, const std::string& t) { calls.emplace_back(f, t); };
    }
};
}  // namespace

TEST(Progress, WorkedExample) {
    Sink s;
    Progress root(s.fn());
    Progress a = root.sub(0.2, 0.95);
    // The parent spans 0.75 from 0.2, so its middle third runs from 0.45 to 0.7.
    Progress page = a.sub(1.0 / 3, 2.0 / 3, "第 2/3 页");
    EXPECT_NEAR(page.lo(), 0.45, 1e-12);
    EXPECT_NEAR(page.hi(), 0.7, 1e-12);
    Progress ocr = page.sub(0.5, 1.0, "认字");
    EXPECT_NEAR(ocr.lo(), 0.575, 1e-12);
    EXPECT_EQ(ocr.label(), "第 2/3 页 · 认字");

    // 0.575 + 0.4 * 0.125 = 0.625.
    ocr(0.4, "核对");
    ASSERT_EQ(s.calls.size(), 1u);
    EXPECT_NEAR(s.calls[0].first, 0.625, 1e-12);
    EXPECT_EQ(s.calls[0].second, "第 2/3 页 · 认字 · 核对");
    ocr(1.0);
    EXPECT_NEAR(s.calls[1].first, 0.7, 1e-12);
    EXPECT_EQ(s.calls[1].second, "第 2/3 页 · 认字 · 核对");
    // Half of page is 0.575, behind the 0.7 already reported, so the position holds while the text
    // changes.
    page(0.5, "整理尺寸");
    EXPECT_NEAR(s.calls[2].first, 0.7, 1e-12);
    EXPECT_EQ(s.calls[2].second, "第 2/3 页 · 整理尺寸");
}

TEST(Progress, ClampingTextsAndSeparateRoots) {
    Sink s;
    Progress root(s.fn());
    Progress step = root.sub(0.5, 0.8);
    step();  // no arguments: `at` raised to lo, empty text
    EXPECT_DOUBLE_EQ(s.calls.back().first, 0.5);
    EXPECT_EQ(s.calls.back().second, "");
    step(-3, "整理尺寸");
    EXPECT_DOUBLE_EQ(s.calls.back().first, 0.5);
    EXPECT_EQ(s.calls.back().second, "整理尺寸");  // empty label: no separator
    step(7);
    EXPECT_DOUBLE_EQ(s.calls.back().first, 0.8);
    // NaN leaves the position where it was, yet the new text is still reported.
    step(std::nan(""), "读图");
    EXPECT_DOUBLE_EQ(s.calls.back().first, 0.8);
    EXPECT_EQ(s.calls.back().second, "读图");
    Progress labelled = root.sub(0, 1, "第 1/2 页");
    labelled(0.1);  // empty text keeps the previous one, without the label
    EXPECT_EQ(s.calls.back().second, "读图");
    EXPECT_EQ(labelled.sub(0, 1).label(), "第 1/2 页");

    Sink s2;
    Progress other(s2.fn());
    other(0.1);
    EXPECT_DOUBLE_EQ(s2.calls.back().first, 0.1);  // not held back by the first root
}

TEST(Progress, NoProgressDoesNothing) {
    NO_PROGRESS(0.5, "x");
    NO_PROGRESS.sub(0.1, 0.2, "y")(1.0, "z");
    // Children share their parent's state, so a call through the sub-range above would show here
    // as well.
    EXPECT_DOUBLE_EQ(NO_PROGRESS.shared().at, 0.0);
    EXPECT_EQ(NO_PROGRESS.shared().text, "");
}
