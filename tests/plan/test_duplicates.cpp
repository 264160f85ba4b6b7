// Duplicate hints between views.
#include "fixtures.hpp"
#include "util/errors.hpp"

namespace kv::plan {
namespace {

using testing::balloon_of;
using testing::ConfigDir;
using testing::dim;
using testing::NUMBERING_JSON;
using testing::tech;

// The full note expected on a row whose partner reads Ø20±0.1. The partner's raw text stands
// between the brackets, so this constant must change together with the raw text set in
// toleranced().
const std::string HINT_20 = "和另一视图的「Ø20±0.1」数值相同，可能是同一尺寸，确认后可合并";

// Two calls that differ only in id and view give rows that count as one size: same category,
// nominal and deviations, and a tolerance taken from the drawing. The raw text stays "Ø20±0.1"
// even when another nominal or deviation is passed in.
Characteristic toleranced(int id, int view, double nominal = 20.0, double dev = 0.1) {
    Characteristic c = dim(id, {0, 0, 1, 1}, view);
    c.raw = "Ø20±0.1";
    c.category = "diameter";
    c.nominal = nominal;
    c.upper = dev;
    c.lower = -dev;
    c.tol_source = "图纸";
    return c;
}

// Balloons numbered in list order.
Plan rows_of(std::vector<Characteristic> cs) {
    // The numbers matter because hint_duplicates takes the lower balloon number as the first of a
    // pair. With list order as number order, the row at index 0 gets balloon 1 and is the one
    // pointed at.
    Plan p;
    p.characteristics = std::move(cs);
    int n = 0;
    for (const auto& c : p.characteristics) p.balloons.push_back(balloon_of(c, ++n));
    return p;
}

TEST(Duplicates, MarksTheLaterOfDifferentViews) {
    Plan p = rows_of({toleranced(0, 1), toleranced(1, 2)});
    hint_duplicates(p);
    EXPECT_FALSE(p.characteristics[0].maybe_same_as);
    EXPECT_EQ(p.characteristics[1].maybe_same_as, 0);  // id 0 is a mark
    EXPECT_EQ(p.characteristics[1].note, HINT_20);

    // Balloon numbers decide which is the later one.
    std::swap(p.balloons[0].number, p.balloons[1].number);
    // Row 0 now has balloon 2 and row 1 has balloon 1. The second run has to take back the mark
    // and note it gave row 1 as well as mark row 0.
    hint_duplicates(p);
    EXPECT_EQ(p.characteristics[0].maybe_same_as, 1);
    EXPECT_FALSE(p.characteristics[1].maybe_same_as);
    EXPECT_EQ(p.characteristics[1].note, "");
}

TEST(Duplicates, WhatDoesNotMatch) {
    // Starts from a row that would match toleranced(0, 1) and changes one field, so a missing hint
    // can only come from that field.
    auto second = [](auto change) {
        Characteristic c = toleranced(1, 2);
        change(c);
        return c;
    };
    const std::pair<const char*, Characteristic> cases[] = {
        {"same view", second([](Characteristic& c) { c.view = 1; })},
        {"other deviation", second([](Characteristic& c) { c.lower = -0.2; })},
        {"other category", second([](Characteristic& c) { c.category = "length"; })},
        {"general tolerance", second([](Characteristic& c) { c.tol_source = "GB/T 1804-m ±0.2"; })},
        {"no tolerance", second([](Characteristic& c) { c.tol_source = ""; })},
        {"requirement check", second([](Characteristic& c) { c.origin = kv::plan::Origin::tech; })},
        {"other thread", second([](Characteristic& c) { c.thread = "M20"; })},
    };
    for (const auto& [what, c] : cases) {
        Plan p = rows_of({toleranced(0, 1), c});
        hint_duplicates(p);
        EXPECT_FALSE(p.characteristics[1].maybe_same_as) << what;
    }
    // A general-tolerance row never serves as the first of a key either.
    Characteristic gen = toleranced(0, 1);
    // The deviations stay ±0.1, equal to the other two rows, so only the source keeps this row
    // out. Row 1 then becomes the first of its key, and row 2 points at id 1 instead of id 0.
    gen.tol_source = "GB/T 1804-m ±0.1";
    Plan p = rows_of({gen, toleranced(1, 2), toleranced(2, 3)});
    hint_duplicates(p);
    EXPECT_FALSE(p.characteristics[1].maybe_same_as);
    EXPECT_EQ(p.characteristics[2].maybe_same_as, 1);
}

TEST(Duplicates, ThreeMatchesPointAtTheFirst) {
    // Ids 0 and 1 share view 1, so id 1 gets no mark. Id 2 in view 2 matches both and points at
    // the first, id 0, not at the nearer id 1.
    Plan p = rows_of({toleranced(0, 1), toleranced(1, 1), toleranced(2, 2)});
    hint_duplicates(p);
    EXPECT_FALSE(p.characteristics[1].maybe_same_as);
    EXPECT_EQ(p.characteristics[2].maybe_same_as, 0);
}

TEST(Duplicates, FramesCompareWithoutWhiteSpace) {
    auto frame = [](int id, int view, const char* raw) {
        Characteristic c = dim(id, {0, 0, 1, 1}, view);
        c.category = "gdt";
        c.name = "平行度";
        c.usl = 0.02;
        c.raw = raw;
        c.tol_source = "图纸";
        return c;
    };
    // The second text has an ideographic space (U+3000) before the datum and none after the
    // symbol. Dropping ASCII blanks alone would leave the two texts different.
    Plan same = rows_of({frame(0, 1, "∥ 0.02 A"), frame(1, 2, "∥0.02\u3000A")});
    hint_duplicates(same);
    EXPECT_EQ(same.characteristics[1].maybe_same_as, 0);
    // Name and limit are equal here; the datum letter in the raw text is all that tells the two
    // frames apart.
    Plan datum = rows_of({frame(0, 1, "∥0.02A"), frame(1, 2, "∥0.02B")});
    hint_duplicates(datum);
    EXPECT_FALSE(datum.characteristics[1].maybe_same_as);
}

TEST(Duplicates, RerunRestoresNotesAndFollowsParking) {
    Plan p = rows_of({toleranced(0, 1), toleranced(1, 2)});
    p.characteristics[1].note = "数字有残缺";
    hint_duplicates(p);
    EXPECT_EQ(p.characteristics[1].note, "数字有残缺；" + HINT_20);
    // A rerun removes the old hint before adding the new one; otherwise the note would grow by one
    // hint on each call.
    hint_duplicates(p);
    EXPECT_EQ(p.characteristics[1].note, "数字有残缺；" + HINT_20);

    // Partner parked: the mark goes and the note comes back to the remark alone.
    p.parked = {p.balloons[0]};
    p.balloons.erase(p.balloons.begin());
    hint_duplicates(p);
    EXPECT_FALSE(p.characteristics[1].maybe_same_as);
    EXPECT_EQ(p.characteristics[1].note, "数字有残缺");

    // Own balloons parked: unmarked too. Other pieces survive in order, empty ones included.
    Plan q = rows_of({toleranced(0, 1), toleranced(1, 2)});
    // The mark is set by hand, so the row looks like one hinted by an earlier run. The note splits
    // at "；" into "a", an empty piece, the hint and "b"; only the hint goes, which leaves "a；；b".
    q.characteristics[1].maybe_same_as = 0;
    q.characteristics[1].note = "a；；和另一视图的「x」…；b";
    q.parked = {q.balloons[1]};
    q.balloons.pop_back();
    hint_duplicates(q);
    EXPECT_FALSE(q.characteristics[1].maybe_same_as);
    EXPECT_EQ(q.characteristics[1].note, "a；；b");

    // A note is only cleaned when a mark is set.
    Plan r = rows_of({toleranced(0, 1)});
    r.characteristics[0].note = "和另一视图的「x」";
    hint_duplicates(r);
    EXPECT_EQ(r.characteristics[0].note, "和另一视图的「x」");
}

TEST(Duplicates, MissingCharacteristicChangesNothing) {
    Plan p = rows_of({toleranced(0, 1), toleranced(1, 2)});
    hint_duplicates(p);
    p.balloons.push_back(balloon_of(dim(9), 3));
    // Taken after a successful run, so the plan already holds a mark and a note. The unknown id 9
    // has to be noticed before those are cleared.
    Plan before = p;
    EXPECT_THROW(hint_duplicates(p), KeyError);
    EXPECT_EQ(p, before);
}

}  // namespace
}  // namespace kv::plan
