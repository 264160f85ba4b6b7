// Balloon zones: parking and bringing back balloons, hidden count, shown views.
#include "fixtures.hpp"
#include "util/errors.hpp"

namespace kv::plan {
namespace {

using testing::balloon_of;
using testing::ConfigDir;
using testing::dim;
using testing::NUMBERING_JSON;
using testing::tech;

Rect at(double x, double y) { return {x - 2, y - 1, x + 2, y + 1}; }
View view(int index, int page) { return View{index, {0, 0, 100, 100}, {}, page}; }

TEST(Zones, InRectUsesTheCentreOnly) {
    const Rect zone = {10, 10, 50, 50};
    struct Case { const char* what; Rect target; bool want; };
    const Case cases[] = {
        {"inside", {20, 20, 30, 30}, true},
        {"centre on the edge", {48, 20, 52, 30}, true},
        {"corner point", {50, 50, 50, 50}, true},
        {"sticks out, centre inside", {0, 20, 40, 30}, true},
        {"mostly overlapping, centre outside", {12, 45, 48, 58}, false},
        {"outside", {60, 60, 70, 70}, false},
    };
    for (const auto& k : cases) {
        Balloon b;
        b.target = k.target;
        EXPECT_EQ(in_rect(b, zone), k.want) << k.what;
    }
}

// Page 0: views 1 and 2, page 1: view 3. Dimensions 0 (view 1), 1 (view 2), 2 (view 3),
// an added dimension 3 (view 2) and a ballooned check 4.
Plan sample() {
    Plan p;
    Characteristic added = dim(3, at(80, 80), 2, 0);
    added.added = true;
    Characteristic check = tech(4);
    check.bbox = at(90, 90);
    p.characteristics = {dim(0, at(20, 20), 1, 0), dim(1, at(70, 20), 2, 0), dim(2, at(20, 20), 3, 1),
                         added, check};
    for (const auto& c : p.characteristics) p.balloons.push_back(balloon_of(c));
    p.views = {view(1, 0), view(2, 0), view(3, 1)};
    return p;
}

TEST(Zones, WithoutZonesEverythingShows) {
    ConfigDir cfg(NUMBERING_JSON());
    Plan p = sample();
    apply_zones(p);
    EXPECT_EQ(p.balloons.size(), 5u);
    EXPECT_TRUE(p.parked.empty());
    EXPECT_EQ(hidden_count(p), 0);
    EXPECT_EQ(visible_views(p).size(), 3u);
    EXPECT_EQ(view_numbers(p), (std::map<int, int>{{1, 1}, {2, 2}, {3, 3}}));
}

TEST(Zones, ZoneParksAndUnparks) {
    ConfigDir cfg(NUMBERING_JSON());
    Plan p = sample();
    p.zones = {Zone{0, {0, 0, 40, 40}}};  // holds dimension 0 only
    apply_zones(p);
    ASSERT_EQ(p.parked.size(), 1u);
    EXPECT_EQ(p.parked[0].characteristic_id, 1);
    // The added dimension and the check stay; page 1 has no zone.
    std::vector<int> shown;
    for (const auto& b : p.balloons) shown.push_back(b.characteristic_id);
    EXPECT_EQ(shown.size(), 4u);
    EXPECT_EQ(hidden_count(p), 1);
    EXPECT_EQ(p.characteristic(1).label, "");
    // Numbers close up: 0, 3 (view 2, added), 2 (page 1), check.
    EXPECT_EQ(p.characteristic(0).label, "1");
    EXPECT_EQ(p.characteristic(3).label, "2");
    EXPECT_EQ(p.characteristic(2).label, "3");
    EXPECT_EQ(p.characteristic(4).label, "4");
    // View 2 still holds the added dimension, so every view shows.
    EXPECT_EQ(visible_views(p).size(), 3u);

    // Remove the added one: view 2 of the zoned page disappears, view 3 becomes number 2.
    p.characteristics.erase(p.characteristics.begin() + 3);
    std::erase_if(p.balloons, [](const Balloon& b) { return b.characteristic_id == 3; });
    apply_zones(p);
    auto views = visible_views(p);
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[1].index, 3);
    EXPECT_EQ(view_numbers(p), (std::map<int, int>{{1, 1}, {3, 2}}));

    // Deleting the last zone brings the parked balloon back, renumbered in reading order.
    p.zones.clear();
    apply_zones(p);
    EXPECT_TRUE(p.parked.empty());
    EXPECT_EQ(p.characteristic(1).label, "2");
    EXPECT_EQ(p.characteristic(2).label, "3");
}

TEST(Zones, MergedCharacteristicsAndHiddenCount) {
    ConfigDir cfg(NUMBERING_JSON());
    Plan p;
    p.characteristics = {dim(0, at(20, 20), 1), dim(1, at(20, 80), 1)};
    Balloon in = balloon_of(p.characteristics[0]);
    Balloon out = in;
    out.target = at(80, 80);
    Balloon far1 = balloon_of(p.characteristics[1]);
    Balloon far2 = far1;
    far2.target = at(90, 90);
    p.balloons = {in, out, far1, far2};
    p.zones = {Zone{0, {0, 0, 40, 40}}};
    apply_zones(p);
    EXPECT_EQ(p.balloons.size(), 1u);
    EXPECT_EQ(p.parked.size(), 3u);
    EXPECT_EQ(hidden_count(p), 1);  // characteristic 1 counted once; 0 still shown
}

TEST(Zones, FailureKeepsPlan) {
    ConfigDir cfg(NUMBERING_JSON());
    Plan p = sample();
    p.zones = {Zone{0, {0, 0, 40, 40}}};
    p.parked.push_back(balloon_of(dim(77)));
    Plan before = p;
    EXPECT_THROW(apply_zones(p), KeyError);
    EXPECT_EQ(p, before);
    p.balloons.push_back(balloon_of(dim(78)));
    EXPECT_THROW(visible_views(p), KeyError);
}

}  // namespace
}  // namespace kv::plan
