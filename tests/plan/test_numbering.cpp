// Reading order and balloon numbering.
#include <cmath>

#include "fixtures.hpp"
#include "util/errors.hpp"

namespace kv::plan {
namespace {

using testing::balloon_of;
using testing::ConfigDir;
using testing::dim;
using testing::NUMBERING_JSON;
using testing::tech;

// A box of 2 by 2 around the point, so the cases can be written and read as centres.
Rect at(double x, double y) { return {x - 1, y - 1, x + 1, y + 1}; }

std::vector<int> order_of(const std::vector<Rect>& boxes, double tol) {
    std::vector<int> out;
    for (auto i : reading_order_indexes(boxes, tol)) out.push_back(static_cast<int>(i));
    return out;
}

TEST(ReadingOrder, RowsTable) {
    struct Case { const char* what; std::vector<Rect> boxes; double tol; std::vector<int> want; };
    // In the third case the y values are 0, 1.2 and 2.4 with tolerance 2. The last is only 1.2
    // from its neighbour but 2.4 from the row's first item, so it starts a new row; comparing
    // neighbours would let a slanting line of items merge into one row. Within the first row x
    // decides, 20 before 30.
    const Case cases[] = {
        {"empty", {}, 1.0, {}},
        {"difference equal to the tolerance: one row, by x", {at(50, 0), at(10, 2)}, 2.0, {1, 0}},
        {"compared with the row's first item", {at(30, 0), at(20, 1.2), at(10, 2.4)}, 2.0, {1, 0, 2}},
        {"equal centres keep the given order", {at(5, 5), at(5, 5), at(1, 9)}, 0.0, {0, 1, 2}},
        {"tolerance 0: only equal y share a row", {at(9, 1), at(1, 1.001), at(5, 1)}, 0.0, {2, 0, 1}},
        {"rows top to bottom", {at(1, 40), at(2, 10), at(3, 25)}, 1.0, {1, 2, 0}},
        {"not-a-number sorts last", {at(1, std::nan("")), at(2, 10), at(std::nan(""), 10)}, 1.0, {1, 2, 0}},
    };
    for (const auto& k : cases) EXPECT_EQ(order_of(k.boxes, k.tol), k.want) << k.what;

    std::vector<std::string> items = {"b", "a"};
    std::vector<Rect> boxes = {at(9, 0), at(1, 0)};
    // The function looks up each item's box through the callback and returns a sorted copy; the
    // list passed in keeps its order.
    auto sorted = reading_order(items, [&](const std::string& s) { return boxes[s == "b" ? 0 : 1]; }, 1.0);
    EXPECT_EQ(sorted, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(items, (std::vector<std::string>{"b", "a"}));
}

// A plan whose characteristics all carry one balloon each, in list order.
Plan ballooned(std::vector<Characteristic> cs) {
    Plan p;
    p.characteristics = std::move(cs);
    for (const auto& c : p.characteristics) p.balloons.push_back(balloon_of(c));
    return p;
}

// Labels come in the order of the characteristics, not of the numbers: {"2", "1"} means that the
// first characteristic got number 2.
std::vector<std::string> labels(const Plan& p) {
    std::vector<std::string> out;
    for (const auto& c : p.characteristics) out.push_back(c.label);
    return out;
}

// The member list stays empty on purpose of the cases below: a dimension belongs to a view through
// its own view field.
View view(int index, int page) { return View{index, {0, 0, 100, 100}, {}, page}; }

TEST(Renumber, RowToleranceIsMedianEmTimesFactor) {
    ConfigDir cfg(NUMBERING_JSON(1.0));
    // View 1: two dimensions 2.75 apart in y; the median em over all ballooned dimensions
    // (2.0, 2.5, 3.0, 4.0; the 0.0 is left out) is 2.75, so they share a row.
    auto make = [](double dy) {
        // If the 0.0 were counted, the median would drop from 2.75 to 2.5 and a distance of 2.75
        // would already split the row. The three dimensions of view 2 are far apart and only add
        // to the median.
        std::vector<Characteristic> cs = {dim(0, at(100, 0), 1), dim(1, at(0, dy), 1),
                                          dim(2, at(0, 0), 2), dim(3, at(0, 50), 2),
                                          dim(4, at(0, 90), 2)};
        double ems[] = {2.0, 2.5, 3.0, 4.0, 0.0};
        for (int i = 0; i < 5; ++i) cs[i].em = ems[i];
        Plan p = ballooned(cs);
        p.views = {view(1, 0), view(2, 0)};
        return p;
    };
    Plan same_row = make(2.75);
    renumber(same_row);
    // In one row x decides, so id 1 at x 0 goes before id 0 at x 100. At 2.76 the rows separate
    // and the upper one, id 0, goes first.
    EXPECT_EQ(labels(same_row), (std::vector<std::string>{"2", "1", "3", "4", "5"}));
    Plan next_row = make(2.76);
    renumber(next_row);
    EXPECT_EQ(labels(next_row), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
}

TEST(Renumber, PagesViewsAndOrphans) {
    ConfigDir cfg(NUMBERING_JSON());
    // Page 0 lists view 2 before view 1; a dimension without view on page 0 comes after the
    // views of page 0 and before page 1; a dimension naming a view that does not exist
    // counts as without view.
    Plan p = ballooned({dim(0, at(0, 0), 1), dim(1, at(0, 0), std::nullopt, 0), dim(2, at(0, 0), 2),
                        dim(3, at(0, 0), 3, 1), dim(4, at(0, 0), 99, 0), tech(5), tech(6)});
    p.views = {view(2, 0), view(1, 0), view(3, 1)};
    p.balloons.pop_back();  // tech 6 has no balloon
    renumber(p);
    EXPECT_EQ(labels(p), (std::vector<std::string>{"2", "3", "1", "5", "4", "6", "技1"}));
    std::vector<int> numbers;
    for (const auto& b : p.balloons) numbers.push_back(b.number);
    // The balloon list itself is put in number order, not just numbered where it stands.
    EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(p.balloons[0].characteristic_id, 2);

    // Unchanged plan, second call: same numbers, same places.
    Plan again = p;
    renumber(again);
    EXPECT_EQ(again, p);
}

TEST(Renumber, WithoutViewsKeepsFirstBalloonOrder) {
    ConfigDir cfg(NUMBERING_JSON());
    Plan p = ballooned({dim(0, at(90, 90)), dim(1, at(0, 0)), dim(2, at(50, 50))});
    // By position the order would be ids 1, 2, 0. With no views the positions are not used, and
    // the balloon list order 2, 1, 0 gives the numbers.
    std::swap(p.balloons[0], p.balloons[2]);  // balloons: 2, 1, 0
    renumber(p);
    EXPECT_EQ(labels(p), (std::vector<std::string>{"3", "2", "1"}));
}

TEST(Renumber, MergedParkedAndTechLabels) {
    ConfigDir cfg(NUMBERING_JSON());
    Plan p;
    Characteristic merged = dim(0, at(0, 0), 1), next = dim(1, at(50, 0), 1), gone = dim(2, at(20, 0), 1);
    merged.is_key = true;
    next.confidence = 0.8;
    Characteristic t0 = tech(3), t1 = tech(4), t2 = tech(5);
    p.characteristics = {merged, next, gone, t0, t1, t2};
    p.views = {view(1, 0)};
    Balloon second = balloon_of(merged);
    // The second balloon of the merged pair points far away from the first. It still shares number
    // 1, because a number belongs to the characteristic and its first balloon decides the place.
    second.target = at(80, 80);
    p.balloons = {balloon_of(next), balloon_of(merged), balloon_of(t1), second};
    Balloon old = balloon_of(gone, 7);
    p.parked = {old};
    renumber(p);
    // The merged dimension gets 1, the next one 2 and the ballooned requirement 3. The parked
    // dimension gets no label, and the other two requirements count separately as 技1 and 技2, so t1
    // leaves no gap between them.
    EXPECT_EQ(labels(p), (std::vector<std::string>{"1", "2", "", "技1", "3", "技2"}));
    ASSERT_EQ(p.balloons.size(), 4u);
    EXPECT_EQ(p.balloons[0].number, 1);
    EXPECT_EQ(p.balloons[1].number, 1);
    EXPECT_EQ(p.balloons[1].target, second.target);  // the merged pair stays in its order
    EXPECT_TRUE(p.balloons[0].is_key);
    EXPECT_FALSE(p.balloons[0].low_confidence);
    EXPECT_EQ(p.balloons[2].number, 2);
    EXPECT_TRUE(p.balloons[2].low_confidence);
    EXPECT_EQ(p.balloons[3].number, 3);
    EXPECT_EQ(p.parked[0], old);
}

TEST(Renumber, NoBalloonsStillLabelsAndReadsConfig) {
    Plan p;
    p.characteristics = {dim(0), tech(1), tech(2)};
    // A label left from an earlier numbering; it has to be cleared because the dimension has no
    // balloon.
    p.characteristics[0].label = "9";
    {
        ConfigDir cfg(NUMBERING_JSON());
        renumber(p);
        EXPECT_EQ(labels(p), (std::vector<std::string>{"", "技1", "技2"}));
    }
    {
        // The numbering section is there but incomplete. Settings are read even when there is
        // nothing to number, so a faulty configuration does not stay hidden until the first
        // balloon.
        ConfigDir cfg(R"({"numbering": {"balloon_reference_dims": false}})");
        EXPECT_THROW(renumber(p), KeyError);
    }
}

TEST(Renumber, FailuresChangeNothing) {
    Plan p = ballooned({dim(0, at(0, 0)), dim(1, at(5, 0))});
    // The stale label makes a partial run visible: clearing labels before the failure would show
    // up in the comparison.
    p.characteristics[0].label = "x";
    Plan before = p;
    {
        ConfigDir cfg(R"({"views": {}})");
        EXPECT_THROW(renumber(p), KeyError);
        EXPECT_EQ(p, before);
    }
    {
        ConfigDir cfg(NUMBERING_JSON());
        p.balloons.push_back(balloon_of(dim(42)));
        // The copy has to be taken again, because the added balloon changed the plan on purpose.
        before = p;
        try {
            renumber(p);
            FAIL();
        } catch (const KeyError& e) {
            EXPECT_STREQ(e.what(), "没有编号为 42 的特性");
        }
        EXPECT_EQ(p, before);
    }
}

}  // namespace
}  // namespace kv::plan
