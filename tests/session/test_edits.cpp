// Every edit of the session: the readers of page input, refusals that change nothing, and
// the edits themselves on the sample drawing, kept across a reopening.
#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "extract/regions.hpp"
#include "extract/runs.hpp"
#include "grammar/dimparse.hpp"
#include "pdfio/pdfio.hpp"
#include "platform/os/fileops.hpp"
#include "project/project.hpp"
#include "session/session.hpp"
#include "session/session_internal.hpp"
#include "tests/project/probe.hpp"
#include "tests/session/fixtures.hpp"
#include "tests/support/failing_ops.hpp"
#include "tests/support/pdf_fixtures.hpp"
#include "util/errors.hpp"
#include "util/jsonio.hpp"

namespace fs = std::filesystem;
using namespace kv::session::testing;
using namespace kv::session;
using kv::project::testing::fresh_dir;

namespace {

// Scans the rows in plan order and returns the first whose label matches, as a reference into the
// session's own plan. A test that compares with the row as it was before an edit must take a copy
// or keep just the id, since labels and contents change with edits.
const kv::plan::Characteristic& by_label(const Session& s, const std::string& label) {
    for (const auto& c : s.plan().characteristics)
        if (c.label == label) return c;
    // A missing label ends the test with an exception that names it, so a caller never has to
    // check for an absent row.
    throw std::runtime_error("no row " + label);
}

// The message of the error that `f` raises ("" when it raises none).
std::string refusal(const std::function<void()>& f) {
    // Turns a raised error into its text so that tables can compare messages. An empty result
    // means that nothing was raised, or an error without text, so a caller that expects a refusal
    // must also reject the empty string.
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace

// The reader has three outcomes: an empty optional for a cell left blank, a number, or an error
// that quotes the input.
TEST(EditReaders, NumberTable) {
    struct Case {
        Json value;
        std::optional<double> want;
    };
    // Null and strings made of blanks, the ideographic space U+3000 included, mean no value and
    // are not errors. A single comma serves as the decimal point, so "1,5" is 1.5, and so does the
    // ideographic full stop in "24。95". Full-width digits, signs and exponents read like their
    // ASCII forms, and U+2212 counts as a minus.
    const Case good[] = {
        {nullptr, std::nullopt},  {"", std::nullopt},     {"   ", std::nullopt}, {"\u3000", std::nullopt},
        {12, 12.0},               {0, 0.0},               {" 0.05 ", 0.05},     {"1,5", 1.5},
        {"1，5", 1.5},            {"\u22120.02", -0.02},  {"+3", 3.0},          {"2e-3", 0.002},
        {"１２", 12.0},           {".5", 0.5},            {"5.", 5.0},          {1e300, 1e300},
        {"２０．７７", 20.77},    {"－０．０２", -0.02},  {"＋３", 3.0},        {"２ｅ－３", 0.002},
        {"\u3000２４．９５ ", 24.95}, {"24。95", 24.95},
    };
    for (const auto& c : good) EXPECT_EQ(detail::number(c.value), c.want) << c.value.dump();
    // A comma together with a point is refused and not taken as a thousands separator. 1e400 is
    // refused because it does not fit a double, and JSON true is not read as 1. The message quotes
    // the input untrimmed, as " abc " shows.
    const std::pair<Json, std::string> bad[] = {
        {"1,234.5", "「1,234.5」不是数字"}, {"12mm", "「12mm」不是数字"}, {"inf", "「inf」不是数字"},
        {"nan", "「nan」不是数字"},         {" abc ", "「 abc 」不是数字"}, {"1e400", "「1e400」不是数字"},
        {"0x10", "「0x10」不是数字"},       {"1_000", "「1_000」不是数字"}, {true, "「true」不是数字"},
        {Json(std::nan("")), "「nan」不是数字"},  {"２０．７．７", "「２０．７．７」不是数字"},
        {"１²", "「１²」不是数字"},
    };
    // An input that is wrongly accepted makes refusal return "", which differs from each expected
    // message, so acceptance fails here too.
    for (const auto& [v, msg] : bad) EXPECT_EQ(refusal([&] { detail::number(v); }), msg) << v.dump();
}

// The rectangle reader takes four numbers, or strings holding them, and puts the corners in order:
// 120, 80, 40, 30 has x from 40 to 120 and y from 30 to 80, giving 40, 30, 120, 80. Code that uses
// the result can rely on the lower corner coming first.
TEST(EditReaders, RectTable) {
    EXPECT_EQ(detail::norm_rect(Json::array({120, 80, 40, 30})), (kv::plan::Rect{40, 30, 120, 80}));
    EXPECT_EQ(detail::norm_rect(Json::array({" 10 ", " 20", 30, 40})), (kv::plan::Rect{10, 20, 30, 40}));
    // Refused are a wrong count, a value that is no array, a null coordinate and one that is not
    // finite. The string "1,5" is refused here although the cell reader takes it as 1.5, so the
    // two readers must not be merged without keeping that difference.
    for (const Json& bad : {Json::array({1, 2, 3}), Json::array({1, 2, 3, 4, 5}), Json("1,2,3,4"), Json(nullptr),
                            Json::array({1, 2, "x", 4}), Json::array({1, 2, nullptr, 4}),
                            Json::array({1, 2, "1,5", 4}), Json::array({"nan", 2, 3, 4}),
                            Json::array({"inf", 2, 3, 4}), Json::array({HUGE_VAL, 2, 3, 4})})
        EXPECT_THROW(detail::norm_rect(bad), kv::ValueError) << bad.dump();
}

// A leader is wanted once the balloon's centre lies more than 1.6 radii from the target, and it
// ends at the target's nearest point. With radius 10 the limit is 16, and the target's right edge
// is at x 120, so x 136 is still without a leader.
TEST(EditReaders, LeaderTable) {
    kv::plan::Balloon b;
    b.target = {100, 100, 120, 110};
    b.radius = 10;
    struct Case {
        double x, y;
        std::optional<kv::plan::Point> want;
    };
    const Case cases[] = {
        {136, 105, std::nullopt},                         // exactly 1.6 radii: no leader
        {136.0001, 105, kv::plan::Point{120, 105}},       // just over
        {110, 105, std::nullopt},                         // inside the target
        {80, 80, kv::plan::Point{100, 100}},              // off a corner: the corner
    };
    for (const auto& c : cases) EXPECT_EQ(detail::leader_for(b, c.x, c.y), c.want) << c.x << "," << c.y;
    // an oriented box reaching beyond the target: its nearest point is pulled into the target
    b.obox = kv::plan::OBox{110, 105, 0, 30, 5};
    // The nearest point of the box to x 200 lies to the right of x 120, so it is clamped to the
    // target's edge and the leader ends at 120, 105.
    EXPECT_EQ(detail::leader_for(b, 200, 105), (kv::plan::Point{120, 105}));
    b.obox.reset();
    b.radius = 0;
    // With a radius of zero the threshold is zero as well, so a gap of 0.5 is already enough for a
    // leader.
    EXPECT_EQ(detail::leader_for(b, 120.5, 105), (kv::plan::Point{120, 105}));
}

// A box belongs to the first view on its page that holds its centre, edges included, and failing
// that to the nearest view. A page without views gives no answer.
TEST(EditReaders, ViewAtTable) {
    kv::plan::Plan p;
    // Views 1 and 2 overlap between 50 and 100, which makes their order in the list decide. View 4
    // covers the same coordinates as the others but on page 1, so a lookup that ignored the page
    // would pick view 1 for the last case.
    p.views = {kv::plan::View{1, {0, 0, 100, 100}, {}, 0}, kv::plan::View{2, {50, 50, 200, 200}, {}, 0},
               kv::plan::View{3, {300, 0, 400, 100}, {}, 0}, kv::plan::View{4, {0, 0, 1000, 1000}, {}, 1}};
    struct Case {
        kv::plan::Rect box;
        int page;
        std::optional<int> want;
    };
    const Case cases[] = {
        {{90, 90, 110, 110}, 0, 1},    // both hold the centre: the earlier
        {{95, 95, 105, 105}, 0, 1},    //
        {{100, 0, 100, 0}, 0, 1},      // centre on the edge
        {{150, 150, 160, 160}, 0, 2},  //
        {{250, 40, 260, 50}, 0, 3},    // nearest: 40 to view 3, 50 to view 2
        {{220, 110, 230, 120}, 0, 2},  // overlapping nothing; view 2 at 20, view 3 farther
        {{10, 10, 20, 20}, 2, std::nullopt},
        {{10, 10, 20, 20}, 1, 4},
    };
    // The optional is compared whole, so a missing view and a wrong view both fail.
    for (const auto& c : cases) EXPECT_EQ(detail::view_at(p, c.box, c.page), c.want);
}

namespace {

// Gives each test an open session on a drawing of its own. The session is held by pointer so that
// a test can close it with reset and open the same drawing again, which is how the tests look at
// what was saved.
struct EditTest : ::testing::Test {
    fs::path dir, d;
    std::unique_ptr<Session> s;
    // The folder is emptied and the drawing copied before the session opens, because opening reads
    // the drawing and builds the plan the tests start from.
    void SetUp() override {
        dir = fresh_dir(test_name());
        d = drawing_copy(dir);
        s = std::make_unique<Session>(d);
    }
    // Asks the open session for its folder, so it must not be called between a reset and the next
    // opening. A test that needs the path then works it out from the drawing's digest.
    fs::path plan_file() const { return s->dir() / "检验方案.json"; }
};

}  // namespace

// Runs the refused calls one after another on one session and compares with a snapshot taken just
// before each, so a change is blamed on the call that made it.
TEST_F(EditTest, EveryRefusalChangesNothing) {
    const long long row9 = by_label(*s, "9").id;
    struct Case {
        std::string what;
        std::function<void(Session&)> call;
        std::string message;  // empty: any message
    };
    // Some cases fix which check comes first: "unit" on the missing row 999 must complain about
    // the field, not the row. Pages count from 0 in calls and from 1 in messages, so page 1 is
    // reported as 2 and page -1 as 0. For LLONG_MAX the reported number is 9223372036854775808,
    // which a long long cannot hold, so the addition must not be done in that type. A rectangle
    // 1.9 wide is too small, and so is one lying wholly off the page.
    const Case cases[] = {
        {"usl abc", [&](Session& x) { x.update(row9, "usl", "abc"); }, "「abc」不是数字"},
        {"field unit", [&](Session& x) { x.update(999, "unit", "mm"); }, "不能改「unit」"},
        {"no such row", [&](Session& x) { x.update(999, "usl", "1"); }, "没有编号为 999 的特性"},
        {"usl below lsl", [&](Session& x) { x.update(row9, "usl", "1"); }, "序号 9：下限高于上限，请核对图纸后修改"},
        {"merge itself", [&](Session& x) { x.merge(row9, row9); }, "不能和自己合并"},
        {"merge into none", [&](Session& x) { x.merge(row9, 999); }, "没有编号为 999 的特性"},
        {"delete none", [&](Session& x) { x.delete_characteristic(999); }, "没有编号为 999 的特性"},
        {"delete_zone -1", [&](Session& x) { x.delete_zone(-1); }, "没有这个气泡区域"},
        {"add_zone thin", [&](Session& x) { x.add_zone(Json::array({0, 0, 1.9, 50}), 0); }, "框太小了"},
        {"add_zone off page", [&](Session& x) { x.add_zone(Json::array({5000, 0, 5100, 50}), 0); }, "框太小了"},
        {"add_zone page", [&](Session& x) { x.add_zone(Json::array({0, 0, 100, 100}), 1); }, "没有第 2 页"},
        {"move 99", [&](Session& x) { x.move_balloon(99, 1, 1); }, ""},
        {"move count", [&](Session& x) { x.move_balloon(static_cast<long long>(x.plan().balloons.size()), 1, 1); },
         "没有这个气泡"},
        {"move -count-1",
         [&](Session& x) { x.move_balloon(-static_cast<long long>(x.plan().balloons.size()) - 1, 1, 1); },
         "没有这个气泡"},
        {"move nan", [&](Session& x) { x.move_balloon(0, "nan", 5); }, "「nan」不是数字"},
        {"tolerance no grade", [&](Session& x) { x.set_tolerance(Json{{"standard", "GB/T 1804"}}); },
         "未注公差设置不对"},
        {"tolerance empty", [&](Session& x) { x.set_tolerance(""); }, "未注公差设置不对"},
        {"tolerance number", [&](Session& x) { x.set_tolerance(3); }, "未注公差设置不对"},
        {"header 备注", [&](Session& x) { x.set_header("备注", "x"); }, "表头没有「备注」"},
        {"region small", [&](Session& x) { x.add_region(Json::array({0, 0, 1.9, 50}), 0); }, "框太小了"},
        {"region page", [&](Session& x) { x.add_region(Json::array({0, 0, 50, 50}), -1); }, "没有第 0 页"},
        {"region page max", [&](Session& x) { x.add_region(Json::array({0, 0, 50, 50}), LLONG_MAX); },
         "没有第 9223372036854775808 页"},
        {"add_zone page max", [&](Session& x) { x.add_zone(Json::array({0, 0, 100, 100}), LLONG_MAX); },
         "没有第 9223372036854775808 页"},
        {"text page max", [&](Session& x) { x.text_in_region(Json::array({0, 0, 50, 50}), LLONG_MAX); },
         "没有第 9223372036854775808 页"},
        {"text page least", [&](Session& x) { x.text_in_region(Json::array({0, 0, 50, 50}), LLONG_MIN); },
         "没有第 -9223372036854775807 页"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Three things are held against the snapshot: the bytes of the plan file, the time of the
        // last save and the state shown to the page. A save that rewrote identical content could
        // still be seen through the time.
        const std::string bytes = slurp(plan_file());
        const std::string saved_at = s->saved_at();
        const Json state = s->state();
        const std::string msg = refusal([&] { c.call(*s); });
        // Without this check a case that gives no expected message would pass even if the call had
        // succeeded.
        EXPECT_FALSE(msg.empty());
        if (!c.message.empty()) {
            EXPECT_EQ(msg, c.message);
        }
        // Comparing inside EXPECT_TRUE keeps a failure from printing the whole plan twice.
        EXPECT_TRUE(slurp(plan_file()) == bytes);
        EXPECT_EQ(s->saved_at(), saved_at);
        EXPECT_TRUE(s->state() == state);
    }
}

// A save that fails (a full disk) refuses the edit like any refusal: the plan in memory stays
// what the plan file holds, so that the next edit saved does not bring the failed one along.
TEST_F(EditTest, AnEditWhoseSaveFailsIsUndone) {
    // Ids and coordinates are taken out as values here, because the session they come from is
    // closed and replaced after each case. They stay usable since reading the same drawing again
    // yields the same rows.
    const long long row9 = by_label(*s, "9").id, row1 = by_label(*s, "1").id;
    const auto& v1 = s->plan().views.at(0);
    const Json view = Json::array({v1.bbox[0], v1.bbox[1], v1.bbox[2], v1.bbox[3]});
    const auto b = by_label(*s, "9").bbox;
    const Json around9 = Json::array({b[0] - 1, b[1] - 1, b[2] + 1, b[3] + 1});
    s->add_zone(view, 0);  // an area for delete_zone and clear_zones
    // Each of these edits must be one that would succeed on a working disk. If one were refused
    // for its own reasons, the save would never be tried and the message check below would fail.
    const std::pair<std::string, std::function<void(Session&)>> edits[] = {
        {"update usl", [&](Session& x) { x.update(row9, "usl", "30.3"); }},
        {"update raw", [&](Session& x) { x.update(row9, "raw", "Φ20±0.1"); }},
        {"update remark", [&](Session& x) { x.update(row9, "remark", "看这里"); }},
        {"update confirmed", [&](Session& x) { x.update(row9, "confirmed", true); }},
        {"delete", [&](Session& x) { x.delete_characteristic(row9); }},
        {"merge", [&](Session& x) { x.merge(row9, row1); }},
        {"move_balloon", [&](Session& x) { x.move_balloon(0, 100, 100); }},
        {"renumber", [&](Session& x) { x.renumber(); }},
        {"confirm_all", [&](Session& x) { x.confirm_all(true); }},
        {"set_tolerance",
         [&](Session& x) {
             // The drawing itself declares grade m, so grade c is a real change that has to be
             // undone.
             x.set_tolerance(Json{{"standard", "GB/T 1804"}, {"grade", "c"}});
         }},
        {"set_header", [&](Session& x) { x.set_header("图号", "KV-9"); }},
        {"add_zone", [&](Session& x) { x.add_zone(around9, 0); }},
        {"delete_zone", [&](Session& x) { x.delete_zone(0); }},
        {"clear_zones", [&](Session& x) { x.clear_zones(0); }},
        {"add_region",
         [&](Session& x) {
             // The rectangle lies up and to the left of row 9's box, 35 units on a side, and so
             // clears the minimum size that would refuse it before a save.
             x.add_region(Json::array({b[0] - 40, b[1] - 40, b[0] - 5, b[1] - 5}), 0);
         }},
    };
    const fs::path folder = s->dir();
    for (const auto& [what, edit] : edits) {
        SCOPED_TRACE(what);
        const std::string bytes = slurp(plan_file());
        const std::string saved_at = s->saved_at();
        // The plan is compared besides the state, so that a leftover in a field the state does not
        // show is found as well.
        const Json state = s->state(), plan = kv::plan::to_json(s->plan());
        // The failure is limited to file writes directly in the project folder, where the plan
        // file lives, and it reports ENOSPC. The edit has then been worked out in full when the
        // save fails, which is the moment the undo is for.
        kv::platform::set_file_ops(std::make_shared<kvtest::FailingOps>(
            "write_file", [&](const fs::path& p, const fs::path&) { return p.parent_path() == folder; }, ENOSPC));
        const std::string msg = refusal([&] { edit(*s); });
        // The working file operations must be back before the next case, whose reopening and zone
        // have to be saved.
        kv::platform::set_file_ops(nullptr);
        // Shows that the refusal came from the failed write and not from a check made earlier in
        // the edit.
        EXPECT_NE(msg.find("磁盘已满"), std::string::npos) << msg;
        EXPECT_TRUE(slurp(plan_file()) == bytes);
        EXPECT_EQ(s->saved_at(), saved_at);
        EXPECT_TRUE(s->state() == state);
        EXPECT_TRUE(kv::plan::to_json(s->plan()) == plan);
        // the next case starts from the drawing's own plan again
        s.reset();
        // The session is closed first, then its folder goes. With no saved plan left, the
        // reopening builds one from the drawing, and the zone is added again because delete_zone
        // and clear_zones need one.
        fs::remove_all(folder);
        s = std::make_unique<Session>(d);
        s->add_zone(view, 0);
    }
}

TEST_F(EditTest, CellEdits) {
    // A copy, so that its id and bbox stay as they were while the row is edited below.
    kv::plan::Characteristic c9 = by_label(*s, "9");
    EXPECT_EQ(c9.raw, "30");
    s->update(c9.id, "usl", "30,3");
    const auto& e = s->plan().characteristic(c9.id);
    EXPECT_EQ(e.usl, 30.3);
    // In doubles 30.3 minus 30 is about 0.3000000000000007, so this exact comparison holds only if
    // the deviation is rounded after the subtraction. The same goes for 0.2 and -0.1 further down.
    EXPECT_EQ(e.upper, 0.3);
    EXPECT_EQ(e.tol_source, "手工");
    EXPECT_FALSE(e.confirmed);

    // nominal 10, lsl 9.9, usl 10.2: deviations exactly 0.2 and -0.1
    s->update(c9.id, "nominal", 10);
    s->update(c9.id, "lsl", "9.9");
    s->update(c9.id, "usl", 10.2);
    EXPECT_EQ(s->plan().characteristic(c9.id).upper, 0.2);
    EXPECT_EQ(s->plan().characteristic(c9.id).lower, -0.1);
    // Blank input clears the limit, and the deviation derived from it must go with it, or the row
    // would hold a deviation without a limit.
    s->update(c9.id, "usl", "");
    EXPECT_FALSE(s->plan().characteristic(c9.id).usl);
    EXPECT_FALSE(s->plan().characteristic(c9.id).upper);

    // A gauge typed by hand is trimmed, marked as manual and given its own reason. Typing only
    // blanks hands the choice back: the manual mark goes and the row still ends up with a gauge.
    s->update(c9.id, "gauge", " 卡尺 ");
    EXPECT_EQ(s->plan().characteristic(c9.id).gauge, "卡尺");
    EXPECT_EQ(s->plan().characteristic(c9.id).gauge_reason, "手工选择");
    s->update(c9.id, "gauge", "  ");
    EXPECT_FALSE(s->plan().characteristic(c9.id).gauge_manual);
    EXPECT_FALSE(s->plan().characteristic(c9.id).gauge.empty());

    // The key mark is held by the row and by its balloons, so the edit has to reach both.
    s->update(c9.id, "is_key", true);
    for (const auto& b : s->plan().balloons)
        if (b.characteristic_id == c9.id) {
            EXPECT_TRUE(b.is_key);
        }
    // A number sent for a text field is stored as its text.
    s->update(c9.id, "remark", 12.5);
    EXPECT_EQ(s->plan().characteristic(c9.id).remark, "12.5");
    s->update(c9.id, "confirmed", true);
    EXPECT_TRUE(s->plan().characteristic(c9.id).confirmed);
    // The flag also accepts the number 0 as false, not just a JSON boolean.
    s->update(c9.id, "confirmed", 0);
    EXPECT_FALSE(s->plan().characteristic(c9.id).confirmed);

    // raw: read again from the text, by hand
    s->update(c9.id, "raw", " Φ20±0.1 ");
    const auto& r = s->plan().characteristic(c9.id);
    EXPECT_EQ(r.raw, "Φ20±0.1");
    EXPECT_EQ(r.source, kv::plan::Source::manual);
    EXPECT_EQ(r.nominal, 20.0);
    EXPECT_EQ(r.tol_source, "图纸");
    EXPECT_TRUE(r.is_key);  // kept
    // An emptied text leaves a row without a nominal and with confidence 0.2, the same confidence
    // that a region with no recognised size gets.
    s->update(c9.id, "raw", "");
    EXPECT_EQ(s->plan().characteristic(c9.id).confidence, 0.2);
    EXPECT_FALSE(s->plan().characteristic(c9.id).nominal);

    // a text that reads the same once trimmed changes nothing: not the limits typed by hand,
    // not the confirmation, not the plan file
    s->update(c9.id, "raw", "Φ25");
    s->update(c9.id, "usl", "24.95");
    s->update(c9.id, "lsl", "24.90");
    // Confirming has to come last, since an edit of a limit takes the confirmation away again.
    s->update(c9.id, "confirmed", true);
    const std::string saved = slurp(plan_file());
    for (const char* same : {"Φ25 ", " Φ25", "Φ25\u3000"}) {
        s->update(c9.id, "raw", same);
        const auto& kept = s->plan().characteristic(c9.id);
        EXPECT_EQ(kept.usl, 24.95) << same;
        EXPECT_EQ(kept.lsl, 24.90) << same;
        EXPECT_TRUE(kept.confirmed) << same;
        EXPECT_TRUE(slurp(plan_file()) == saved) << same;
    }
    // a changed text that gives no limits of its own keeps the typed ones, its deviations
    // taken from the new nominal
    s->update(c9.id, "raw", "Φ25.1");
    {
        const auto& kept = s->plan().characteristic(c9.id);
        EXPECT_EQ(kept.nominal, 25.1);
        EXPECT_EQ(kept.usl, 24.95);
        EXPECT_EQ(kept.lsl, 24.90);
        EXPECT_EQ(kept.upper, -0.15);
        EXPECT_EQ(kept.tol_source, "手工");
        EXPECT_FALSE(kept.tol_general);
    }
    s->update(c9.id, "raw", "Φ25h7");  // a changed text with a tolerance reads the limits again
    EXPECT_NE(s->plan().characteristic(c9.id).usl, 24.95);

    // a theoretically exact size stays exact through a new text without a tolerance, and is
    // read as toleranced once the text has one
    kv::plan::Characteristic& boxed = const_cast<kv::plan::Characteristic&>(s->plan().characteristic(c9.id));
    boxed.tol_source = std::string(kv::plan::TOL_EXACT);
    s->update(c9.id, "raw", "Ø81");
    EXPECT_EQ(s->plan().characteristic(c9.id).tol_source, kv::plan::TOL_EXACT);
    // An exact size takes no limits from the general tolerance either.
    EXPECT_FALSE(s->plan().characteristic(c9.id).usl);
    s->update(c9.id, "raw", "Ø81±0.1");
    EXPECT_EQ(s->plan().characteristic(c9.id).tol_source, "图纸");

    // upper over lower, which the grammar leaves unread: the limits typed for it stay through
    // any rewriting of the text
    s->update(c9.id, "raw", "8.20/8.00");
    s->update(c9.id, "usl", "8.20");
    s->update(c9.id, "lsl", "8.00");
    // The empty text is among the rewritings: even with nothing left to read, limits typed by hand
    // are not dropped.
    for (const char* text : {"8.20 / 8.00", "8.2/8", ""}) {
        s->update(c9.id, "raw", text);
        const auto& kept = s->plan().characteristic(c9.id);
        EXPECT_EQ(kept.usl, 8.2) << text;
        EXPECT_EQ(kept.lsl, 8.0) << text;
        EXPECT_EQ(kept.tol_source, "手工") << text;
    }

    // a requirement row: the text edits its name only
    const kv::plan::Characteristic& t = by_label(*s, "技1");
    // The clause is copied before the update because t refers to the live row. The comparison
    // below would otherwise hold the row against itself.
    const std::string clause = t.raw;
    s->update(t.id, "raw", "硬度");
    EXPECT_EQ(s->plan().characteristic(t.id).name, "硬度");
    EXPECT_EQ(s->plan().characteristic(t.id).raw, clause);
}

TEST_F(EditTest, LimitEditsUnconfirmAndEveryEditFlagsOnlyDoubtfulBalloons) {
    const long long row9 = by_label(*s, "9").id, row1 = by_label(*s, "1").id;
    struct Case {
        const char* field;
        Json value;
    };
    // The nominal of 30 is already the row's value at that point, yet typing it still removes the
    // confirmation. This differs from a text that is unchanged after trimming, which leaves the
    // row alone.
    const Case cases[] = {{"raw", "30±0.1"}, {"usl", 30.2}, {"lsl", "29.9"}, {"nominal", 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        // Confirms again on each turn, because the edit of the turn before left row 9 unconfirmed.
        s->confirm_all(true);
        ASSERT_TRUE(s->plan().characteristic(row9).confirmed);
        s->update(row9, c.field, c.value);
        EXPECT_FALSE(s->plan().characteristic(row9).confirmed);
        EXPECT_TRUE(s->plan().characteristic(row1).confirmed);  // the other rows keep theirs
    }

    // a reading that needs checking (confidence 0.8) flags its balloon; every row read with
    // full confidence keeps its balloon unflagged after the edit
    s->update(row9, "raw", "1,234");
    ASSERT_EQ(s->plan().characteristic(row9).confidence, kv::dimparse::CONF_CHECK);
    // The counters keep the loop from passing on nothing: exactly one balloon must be flagged and
    // more than ten must have been seen unflagged. Balloons whose rows have some other confidence
    // are left out of both.
    int flagged = 0, plain = 0;
    const Json state = s->state();
    for (const auto& b : state["balloons"]) {
        const auto& c = s->plan().characteristic(b["cid"].get<long long>());
        if (c.id == row9) {
            EXPECT_TRUE(b["low"].get<bool>());
            ++flagged;
        } else if (c.confidence == kv::dimparse::CONF_OK) {
            EXPECT_FALSE(b["low"].get<bool>()) << c.label;
            ++plain;
        }
    }
    EXPECT_EQ(flagged, 1);
    EXPECT_GT(plain, 10);
}

// A typed limit that is most likely a slip is asked about before it is taken: one further from
// the nominal than the nominal itself, else one that widens the band more than tenfold; a limit
// moved outwards that takes the row to another gauge says so. Nothing is asked for a limit
// within the band, a value that is no number, or another field, and nothing changes.
TEST_F(EditTest, LimitQuestionsBeforeASlipIsTaken) {
    const long long row14 = by_label(*s, "14").id;  // 30±0.1, 游标卡尺
    // The numbers in the table are worked out from 30±0.1, that is limits 29.9 and 30.1 and a band
    // of 0.2, so the test stops if the row is another one.
    ASSERT_EQ(s->plan().characteristic(row14).raw, "30±0.1");
    const std::string caliper = s->plan().characteristic(row14).gauge;
    struct Case {
        const char* label;
        const char* field;
        Json value;
        std::vector<std::string> want;
    };
    // For a lower limit of 2.99 the band becomes 30.1 - 2.99 = 27.11, and the distance 27.01 is
    // still below the nominal 30, so the band question is asked. An upper limit of 61 is 31 away,
    // more than 30, and that question replaces the one about the band. 31.9 gives a band of 2.0,
    // exactly ten times 0.2, and passes, while 31.91 gives 2.01 and does not. For 技1 the band of
    // 30 grows to 2500 - 220 = 2280.
    const Case cases[] = {
        {"14", "lsl", "2.99",
         {"下限 2.99 把公差带从 0.2 放宽到 27.11，宽了十倍多，多半是打错了。", "量具会从「游标卡尺」换成「钢直尺」。"}},
        {"14", "usl", "59",
         {"上限 59 把公差带从 0.2 放宽到 29.1，宽了十倍多，多半是打错了。", "量具会从「游标卡尺」换成「钢直尺」。"}},
        {"14", "usl", "61", {"上限 61 离公称尺寸 30 比公称尺寸本身还远，多半是打错了。", "量具会从「游标卡尺」换成「钢直尺」。"}},
        {"14", "usl", "31.9", {}},  // ten times the band, not more
        {"14", "usl", "31.91", {"上限 31.91 把公差带从 0.2 放宽到 2.01，宽了十倍多，多半是打错了。"}},
        {"14", "usl", "30.15", {}},
        {"14", "usl", "30.05", {}},  // within the band: no question, whatever the gauge becomes
        {"10", "usl", "45.15", {"量具会从「数显卡尺」换成「游标卡尺」。"}},  // 45±0.05: twice the band
        {"10", "usl", "45.06", {}},
        {"14", "usl", "abc", {}},
        {"14", "usl", "", {}},
        {"14", "remark", "59", {}},
        {"技1", "usl", "2500", {"上限 2500 把公差带从 30 放宽到 2280，宽了十倍多，多半是打错了。"}},
        {"3", "usl", "3",
         {"上限 3 把公差带从 0.02 放宽到 3，宽了十倍多，多半是打错了。", "量具会从「平板+直角尺+千分表」换成「平板+直角尺+百分表」。"}},
    };
    const std::string saved = slurp(plan_file());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.label) + " " + c.field + " " + c.value.dump());
        EXPECT_EQ(s->limit_questions(by_label(*s, c.label).id, c.field, c.value), c.want);
    }
    // Asking must leave no trace: the file, the limit and the gauge are as before, although
    // working out the answer needs the gauge the new limit would lead to.
    EXPECT_TRUE(slurp(plan_file()) == saved);
    EXPECT_EQ(s->plan().characteristic(row14).usl, 30.1);
    EXPECT_EQ(s->plan().characteristic(row14).gauge, caliper);
    s->update(row14, "usl", "30.05");  // the narrower band takes a finer gauge, unasked
    EXPECT_NE(s->plan().characteristic(row14).gauge, caliper);
    // Restores the band of 0.2 that the following question is measured against.
    s->update(row14, "usl", "30.1");
    // a gauge chosen by hand stays: only the band is asked about
    s->update(row14, "gauge", "卡尺");
    EXPECT_EQ(s->limit_questions(row14, "usl", "59"),
              std::vector<std::string>{"上限 59 把公差带从 0.2 放宽到 29.1，宽了十倍多，多半是打错了。"});
    // An unknown row is an error here, whereas a value that is no number just gives no questions.
    EXPECT_THROW(s->limit_questions(9999, "usl", "1"), kv::KeyError);
}

// A nominal typed away from what the row's text reads leaves the row in doubt until the two
// agree again, by either of them; the rows read from the drawing are in no such doubt.
TEST_F(EditTest, ANominalThatDisagreesWithItsTextIsInDoubt) {
    // Looks for the reason among those the state lists for the row, so it tests what the page
    // shows and not a field of the plan. An id that is not among the rows also gives false.
    const auto differs = [&](long long cid) {
        const Json st = s->state();
        for (const auto& r : st["rows"])
            if (r["id"] == cid)
                for (const auto& why : r["attention"])
                    if (why == kv::plan::NOMINAL_DIFFERS) return true;
        return false;
    };
    // Guards the starting point: if a row read from the drawing already carried the reason, the
    // checks below would say nothing about the edit.
    for (const auto& c : s->plan().characteristics) EXPECT_FALSE(differs(c.id)) << c.label << " " << c.raw;
    const long long row14 = by_label(*s, "14").id;
    s->update(row14, "nominal", "300");
    EXPECT_TRUE(differs(row14));
    // The limits move with the nominal: the deviation of 0.1 is kept, so 300 gives 300.1.
    EXPECT_EQ(s->plan().characteristic(row14).usl, 300.1);
    s->update(row14, "nominal", "30");
    EXPECT_FALSE(differs(row14));
    s->update(row14, "nominal", "300");
    // This time the text is brought to the nominal, where the step before brought the nominal back
    // to the text.
    s->update(row14, "raw", "300±0.1");
    EXPECT_FALSE(differs(row14));
    s->update(row14, "nominal", "");  // no nominal: nothing to disagree
    EXPECT_FALSE(differs(row14));
}

TEST_F(EditTest, ZoneCountsTheBalloonsInsideItself) {
    // one row's feature boxed: its balloon alone, also when a second zone is drawn elsewhere
    auto around = [](const kv::plan::Characteristic& c) {
        // Grown by one unit on each side, so that the feature lies fully inside and does not touch
        // the zone's edge.
        return Json::array({c.bbox[0] - 1, c.bbox[1] - 1, c.bbox[2] + 1, c.bbox[3] + 1});
    };
    // Copies, because adding a zone changes the plan that by_label refers into.
    const kv::plan::Characteristic row9 = by_label(*s, "9"), row1 = by_label(*s, "1");
    // The result counts the balloons inside the zone just added. The second call therefore also
    // returns 1, while the plan shows the balloons of both zones, 2 in all.
    EXPECT_EQ(s->add_zone(around(row9), 0), 1);
    EXPECT_EQ(s->add_zone(around(row1), 0), 1);
    int dims = 0;
    // Balloons of another origin are left out, since the zones are being tested on dimensions.
    for (const auto& b : s->plan().balloons) dims += b.origin == kv::plan::Origin::dimension;
    EXPECT_EQ(dims, 2);
    // a zone over the title block holds no dimension
    EXPECT_EQ(s->add_zone(Json::array({667, 715, 1176, 770}), 0), 0);
}

TEST_F(EditTest, TextAndRegions) {
    EXPECT_EQ(s->text_in_region(Json::array({667, 715, 1176, 742}), 0), "零件名称 传动轴 图号 KV-2026-001");
    // The same corners given in reverse order have to read the same text, as the rectangle is put
    // in order first.
    EXPECT_EQ(s->text_in_region(Json::array({1176, 742, 667, 715}), 0), "零件名称 传动轴 图号 KV-2026-001");
    // two rows of the title block come out row by row, each from left to right
    EXPECT_EQ(s->text_in_region(Json::array({667, 715, 1176, 770}), 0),
              "零件名称 传动轴 图号 KV-2026-001 材料 45钢 比例 1:1");
    // A rectangle that holds no text gives an empty string and is not refused.
    EXPECT_EQ(s->text_in_region(Json::array({0, 0, 3, 3}), 0), "");

    const kv::plan::Characteristic c9 = by_label(*s, "9");
    const auto b = c9.bbox;
    // A size that already has a row adds nothing. The message quotes the text and the label of the
    // existing row so that the user can find it.
    auto [ids, messages] = s->add_region(Json::array({b[0] - 1, b[1] - 1, b[2] + 1, b[3] + 1}), 0);
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(messages, std::vector<std::string>{"「30」已经在表里了（9）"});

    // the heading of the requirements: no digit, an empty row with a placed balloon
    kv::plan::Rect heading{};
    // Finds the heading by its text among the runs built from the page's characters. If it is not
    // found the box stays all zero, and the assertion on its width stops the test.
    for (const auto& run : kv::runs::build_runs(s->page()->chars))
        if (run.text.find("技术要求") != std::string::npos) heading = run.bbox();
    ASSERT_GT(heading[2], heading[0]);
    const std::size_t before = s->plan().characteristics.size();
    // Remembers where each row's balloon stood before the region was added, to show that adding a
    // row does not lay out the others again.
    std::map<int, std::optional<kv::plan::Point>> centres;
    for (const auto& bl : s->plan().balloons) centres[bl.characteristic_id] = bl.center;
    std::tie(ids, messages) =
        s->add_region(Json::array({heading[0] - 1, heading[1] - 1, heading[2] + 1, heading[3] + 1}), 0);
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(s->plan().characteristics.size(), before + 1);
    const auto& row = s->plan().characteristic(ids[0]);
    EXPECT_EQ(row.source, kv::plan::Source::manual);
    // A region without a recognised size still gives a row, to be filled in by hand. Its low
    // confidence, its note and the added mark set it apart from rows that were read.
    EXPECT_EQ(row.confidence, 0.2);
    EXPECT_EQ(row.note, "框里没认出尺寸，请在表里填图纸标注");
    EXPECT_TRUE(row.added);
    bool placed = false;
    for (const auto& bl : s->plan().balloons)
        if (bl.characteristic_id == ids[0]) placed = bl.center.has_value();
    EXPECT_TRUE(placed);
    for (const auto& bl : s->plan().balloons) {  // only the new balloon was placed
        if (bl.characteristic_id == ids[0]) continue;
        EXPECT_EQ(bl.center, centres.at(bl.characteristic_id));
    }
}

// Text read inside a drawn rectangle passes the page's rules: a clause of the requirements
// block is a requirement row or nothing, never a size read from its number, while a size in
// the same rectangle is read as ever.
TEST_F(EditTest, ARegionOverRequirementsGivesTheirRowsOrNothing) {
    const auto around = [](const std::vector<kv::plan::Rect>& boxes) {
        // The union of the given boxes grown by two units. It also covers whatever lies between
        // them, which matters for the whole-block case below.
        const kv::plan::Rect u = kv::regions::union_of(boxes);
        return Json::array({u[0] - 2, u[1] - 2, u[2] + 2, u[3] + 2});
    };
    // the boxes of the clauses, by their text, as the page found them
    std::map<std::string, kv::plan::Rect> clause;
    ASSERT_TRUE(s->result().tech);
    // A clause can span several runs, so its box is the union of theirs. The map is keyed by the
    // clause's text, and the check for five entries would also notice two clauses with the same
    // text.
    for (const auto& item : s->result().tech->items) {
        std::vector<kv::plan::Rect> boxes;
        for (const auto& r : item.runs) boxes.push_back(r.bbox());
        clause[item.raw] = kv::regions::union_of(boxes);
    }
    const std::string decl = "未注线性尺寸公差按GB/T 1804-m。", hardness = "调质处理HB220~250。",
                      keyway = "键槽两侧面表面粗糙度Ra1.6。", material = "材料硬度检验按GB/T 231.1。";
    ASSERT_EQ(clause.size(), 5u);
    const std::size_t rows = s->plan().characteristics.size();

    // Both clauses contain numbers that look like sizes, 1.6 and 231.1. Neither may become a row,
    // and each clause gets its own message with its number in the requirements.
    auto [ids, messages] = s->add_region(around({clause.at(keyway), clause.at(material)}), 0);
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(messages, (std::vector<std::string>{"「键槽两侧面表面粗糙度Ra1.6。」是技术要求第 4 条，属于说明（不检），不列检验项",
                                                  "「材料硬度检验按GB/T 231.1。」是技术要求第 5 条，属于说明（不检），不列检验项"}));
    EXPECT_EQ(s->plan().characteristics.size(), rows);

    // the whole block with the size 30±0.1 above it: the size is the one already there
    const kv::plan::Characteristic& size = by_label(*s, "14");
    ASSERT_EQ(size.raw, "30±0.1");
    // Messages come with the size first and then the clauses in their order. The third clause is
    // not passed in, but it lies between the others and so inside the union, which is why 技2 is
    // reported too.
    std::tie(ids, messages) = s->add_region(
        around({size.bbox, clause.at(decl), clause.at(hardness), clause.at(keyway), clause.at(material)}), 0);
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "「30±0.1」已经在表里了（14）",
                            "「未注线性尺寸公差按GB/T 1804-m。」是技术要求第 1 条，属于未注公差声明，不列检验项",
                            "「调质处理HB220~250。」已经在表里了（技1）", "「未注倒角C0.5，锐边去毛刺。」已经在表里了（技2）",
                            "「键槽两侧面表面粗糙度Ra1.6。」是技术要求第 4 条，属于说明（不检），不列检验项",
                            "「材料硬度检验按GB/T 231.1。」是技术要求第 5 条，属于说明（不检），不列检验项"}));
    EXPECT_EQ(s->plan().characteristics.size(), rows);

    // a requirement row deleted comes back from its clause, as the plan made it
    const kv::plan::Characteristic made = by_label(*s, "技1");
    s->delete_characteristic(made.id);
    // With its row gone the clause is no longer a duplicate, so the same rectangle that would have
    // given a message now gives the row.
    std::tie(ids, messages) = s->add_region(around({clause.at(hardness)}), 0);
    EXPECT_TRUE(messages.empty());
    ASSERT_EQ(ids.size(), 1u);
    const kv::plan::Characteristic& back = s->plan().characteristic(ids[0]);
    EXPECT_EQ(back.origin, kv::plan::Origin::tech);
    EXPECT_EQ(back.raw, made.raw);
    EXPECT_EQ(back.name, made.name);
    EXPECT_EQ(std::make_pair(back.usl, back.lsl), std::make_pair(made.usl, made.lsl));
    EXPECT_EQ(back.gauge, made.gauge);
    // The clause's place in the requirements is restored as well, so the row is tied to its clause
    // again and not treated as one typed by hand.
    EXPECT_EQ(back.tech_seq, made.tech_seq);
    EXPECT_TRUE(back.added);
    for (const auto& b : s->plan().balloons) EXPECT_NE(b.characteristic_id, back.id);  // as the plan gives none
}

TEST(EditInches, ARowOfADrawingInInchesStaysInInchesWhenRetyped) {
    const fs::path dir = fresh_dir(test_name());
    {
        // The inner scope ends the PDF writer's life before the session opens the file.
        kvtest::CairoPdf pdf((dir / "英寸.pdf").string(), 792, 612);
        pdf.rect(150, 150, 400, 350);
        pdf.text(250, 140, "0.748", 10);
        pdf.text(410, 250, "1.250", 10);
        // This note on the sheet is what puts the drawing in inches; the sizes themselves carry no
        // unit.
        pdf.text(500, 515, "DIMENSIONS ARE IN INCHES", 9);
    }
    Session s(dir / "英寸.pdf");
    long long id = -1;
    for (const auto& c : s.plan().characteristics)
        if (c.raw == "0.748") id = c.id;
    ASSERT_GE(id, 0);
    s.update(id, "raw", Json("0.750"));
    const auto& c = s.plan().characteristic(id);
    EXPECT_EQ(c.unit, "inch");
    // No limits are filled in for the retyped size, and it is not marked as having a general
    // tolerance. Losing the unit on retyping would show up here as well as in the unit itself.
    EXPECT_FALSE(c.usl || c.lsl || c.tol_general);
}

TEST_F(EditTest, ToleranceSettings) {
    const long long row9 = by_label(*s, "9").id;
    // A standard and grade chosen by the user take the place of the drawing's declaration, and
    // rows filled from them do not count as assumed.
    s->set_tolerance(Json{{"standard", "GB/T 1804"}, {"grade", "m"}});
    EXPECT_EQ(s->state()["tolerance"]["line"], "图纸未声明，按选定的 GB/T 1804-m 补公差");
    for (const auto& c : s->plan().characteristics) EXPECT_FALSE(c.tol_assumed);
    // Row 9 reads just "30" and has no tolerance of its own, so switching the general tolerance
    // off leaves it without limits.
    s->set_tolerance("none");
    EXPECT_FALSE(s->plan().characteristic(row9).usl);
    // Null is not the same as "none": it drops the user's choice and goes back to what the drawing
    // declares.
    s->set_tolerance(nullptr);
    EXPECT_EQ(s->state()["tolerance"]["line"], "按图纸技术要求：GB/T 1804-m");
}

TEST_F(EditTest, EditsAreKeptAcrossReopening) {
    const long long row9 = by_label(*s, "9").id;
    s->update(row9, "usl", "30,3");
    s->set_header("图号", "  KV-1 ");
    // The balloon is moved far enough from its feature to need a leader, so the reopening has a
    // leader to bring back too.
    s->move_balloon(0, 100, 100);
    EXPECT_TRUE(s->plan().balloons[0].leader_to.has_value());
    const auto& v1 = s->plan().views.at(0);
    const std::size_t shown = s->plan().balloons.size();
    const int inside = s->add_zone(Json::array({v1.bbox[0], v1.bbox[1], v1.bbox[2], v1.bbox[3]}), 0);
    EXPECT_GT(inside, 0);
    EXPECT_FALSE(s->plan().parked.empty());
    // A zone hides balloons by moving them to the parked list. The two lists together must still
    // hold the number shown before, or balloons would be lost or doubled.
    EXPECT_EQ(s->plan().balloons.size() + s->plan().parked.size(), shown);
    s->confirm_all(true);
    // The id is kept because the label cannot identify the deleted row afterwards: labels close
    // up, and the next row becomes "1".
    const long long first = by_label(*s, "1").id;
    s->delete_characteristic(first);
    const Json state = s->state();
    std::vector<std::string> labels;
    for (const auto& r : state["rows"]) labels.push_back(r["label"]);
    EXPECT_EQ(labels.front(), "1");
    // Closes the first session before the second one opens, so what the second shows can only come
    // from disk.
    s.reset();

    Session again(d);
    EXPECT_TRUE(again.notices().empty());
    EXPECT_EQ(again.plan().header.get("图号"), "KV-1");
    EXPECT_EQ(again.plan().characteristic(row9).usl, 30.3);
    EXPECT_FALSE(again.plan().zones.empty());
    EXPECT_THROW(again.plan().characteristic(first), kv::KeyError);
    Json st = again.state();
    // The time of the save is left out of the comparison; everything else in the state must match
    // what the closed session showed.
    st["saved_at"] = state["saved_at"];
    EXPECT_TRUE(st == state);
}

TEST_F(EditTest, MergeAndDelete) {
    const long long a = by_label(*s, "1").id, b = by_label(*s, "2").id;
    const std::size_t rows = s->state()["rows"].size();
    // Merging moves the first row's balloon to the second row and removes the first row. The
    // second then has two balloons, and the table is one row shorter.
    s->merge(a, b);
    int marks = 0;
    for (const auto& bl : s->plan().balloons) marks += bl.characteristic_id == b;
    EXPECT_EQ(marks, 2);
    EXPECT_EQ(s->state()["rows"].size(), rows - 1);
    EXPECT_THROW(s->plan().characteristic(a), kv::KeyError);
    // Deleting the merged row must take both balloons with it, and no remaining row may keep a
    // note that refers to a counterpart in another view.
    s->delete_characteristic(b);
    for (const auto& bl : s->plan().balloons) EXPECT_NE(bl.characteristic_id, b);
    for (const auto& c : s->plan().characteristics)
        EXPECT_EQ(c.note.find("和另一视图的"), std::string::npos) << c.note;
}

TEST_F(EditTest, ConfirmAllRefusesAnUnsoundRowAndUnconfirmsAnyway) {
    // Confirmed while the rows are still sound, so the plan in the file holds confirmed rows for
    // the last step to clear.
    s->confirm_all(true);
    const long long row9 = by_label(*s, "9").id;
    // make row 9 unsound through the file, as an older plan might hold it
    s.reset();
    // Worked out from the drawing's digest, since there is no open session to ask for its folder.
    const fs::path pf = kv::project::folder_for(kv::project::file_digest(d)) / "检验方案.json";
    Json j = kv::jsonio::read(slurp(pf));
    // A lower limit of 99 lies above the row's upper limit. The editing calls refuse such a value,
    // so it can only be brought in through the file.
    for (auto& c : j["plan"]["characteristics"])
        if (c["id"] == row9) c["lsl"] = 99.0;
    put(pf, kv::jsonio::write(j, {.indent = 1, .newline = "\r\n"}));
    s = std::make_unique<Session>(d);
    // Taken after the reopening, so that anything the opening itself writes is not mistaken for a
    // change made by the refused call.
    const std::string bytes = slurp(pf);
    EXPECT_EQ(refusal([&] { s->confirm_all(true); }), "序号 9：下限高于上限，请核对图纸后修改");
    EXPECT_TRUE(slurp(pf) == bytes);
    // Taking confirmations away needs no sound rows, so the faulty row that blocks confirming must
    // not block this.
    s->confirm_all(false);
    const Json state = s->state();
    for (const auto& r : state["rows"]) EXPECT_FALSE(r["confirmed"].get<bool>());
}

TEST(EditRecognised, RegionOfARecognisedPageIsReadAgain) {
    const fs::path dir = fresh_dir(test_name());
    kv::pdfio::Image white{400, 300, 1, std::vector<uint8_t>(400 * 300, 255)};
    kv::pdfio::write_image_pdf(white, dir / "扫描.pdf", kv::pdfio::PaperSize{400, 300});

    // Stands in for the recognition of a page: it gives a page marked as recognised but without
    // characters, so no size is found. At 72 dpi one pixel is one point, which keeps image and
    // page coordinates the same.
    struct Recogniser : kv::dimensions::RecognisedPageSource {
        double analysis_dpi(double, double) const override { return 72; }
        kv::pdfio::PageData read_page(const kv::pdfio::Image&, double w, double h,
                                      const kv::progress::Progress&) const override {
            kv::pdfio::PageData p;
            p.width = w;
            p.height = h;
            p.source = kv::pdfio::PageSource::ocr;
            return p;
        }
    };
    // Stands in for reading a region again. It returns "2" and "5" side by side without a gap, so
    // they join to "25", and it counts its calls; the counter is mutable because the method is
    // const.
    struct Import : DrawingImport {
        mutable int calls = 0;
        std::vector<kv::pdfio::Char> read_region(const fs::path&, const kv::plan::Rect&, int) const override {
            ++calls;
            std::vector<kv::pdfio::Char> out;
            double x = 100;
            for (const char* t : {"2", "5"}) {
                kv::pdfio::Char c;
                c.text = t;
                c.x0 = x;
                c.x1 = x + 6;
                c.y0 = 100;
                c.y1 = 110;
                c.size = 10;
                out.push_back(c);
                x += 6;
            }
            return out;
        }
    };
    // Both replacements are global to the process and must be in place before the session opens,
    // since opening already reads the page. They are taken out again at the end so that later
    // tests do not meet them.
    kv::dimensions::set_recognised_page_source(std::make_shared<Recogniser>());
    auto import = std::make_shared<Import>();
    set_drawing_import(import);
    {
        Session s(dir / "扫描.pdf");
        EXPECT_NE(s.result().kind, kv::dimensions::PageKind::A);
        EXPECT_EQ(s.state()["warnings"][0],
                  "扫描件 / 图片未识别到尺寸（可能模糊或字过小），请在图纸上右键「框选补漏」");
        auto [ids, messages] = s.add_region(Json::array({90, 90, 130, 120}), 0);
        // The page had no characters to offer, so the text must have come from one fresh reading
        // of the rectangle.
        EXPECT_EQ(import->calls, 1);
        ASSERT_EQ(ids.size(), 1u);
        const auto& c = s.plan().characteristic(ids[0]);
        EXPECT_EQ(c.raw, "25");
        EXPECT_EQ(c.source, kv::plan::Source::ocr);
        EXPECT_TRUE(c.added);
        // The list of warnings may now be empty, so its first entry is read only if there is one.
        // Once a size is in the table, the warning that none was recognised no longer applies.
        EXPECT_NE(s.state()["warnings"].empty() ? std::string() : s.state()["warnings"][0].get<std::string>(),
                  "扫描件 / 图片未识别到尺寸（可能模糊或字过小），请在图纸上右键「框选补漏」");
    }
    // the default seam refuses to read a region again, and nothing changes
    set_drawing_import(nullptr);
    // Opened with a fresh recognition, so the session starts again from a page without characters.
    Session s(dir / "扫描.pdf", true);
    const Json state = s.state();
    EXPECT_THROW(s.add_region(Json::array({90, 90, 130, 120}), 0), kv::NotImplementedError);
    EXPECT_TRUE(s.state() == state);
    kv::dimensions::set_recognised_page_source(nullptr);
}

// Text read again inside a rectangle on a recognised page passes the rules the page's own text
// passes: a date, a scale, a roughness mark or a view's label is no size, and the rectangle
// gets the empty row of one where nothing was recognised; a size beside them is read as ever.
TEST(EditRecognised, RegionTextThatIsNoSizeIsNoRow) {
    const fs::path dir = fresh_dir(test_name());
    kv::pdfio::Image white{400, 300, 1, std::vector<uint8_t>(400 * 300, 255)};
    kv::pdfio::write_image_pdf(white, dir / "扫描.pdf", kv::pdfio::PaperSize{400, 300});

    struct Recogniser : kv::dimensions::RecognisedPageSource {
        double analysis_dpi(double, double) const override { return 72; }
        kv::pdfio::PageData read_page(const kv::pdfio::Image&, double w, double h,
                                      const kv::progress::Progress&) const override {
            kv::pdfio::PageData p;
            p.width = w;
            p.height = h;
            p.source = kv::pdfio::PageSource::ocr;
            return p;
        }
    };
    // reads back `text`, one character a cell, a blank a gap
    struct Import : DrawingImport {
        std::string text;
        std::vector<kv::pdfio::Char> read_region(const fs::path&, const kv::plan::Rect&, int) const override {
            std::vector<kv::pdfio::Char> out;
            double x = 100;
            for (std::size_t i = 0; i < text.size();) {
                std::size_t n = 1;
                // The byte is made unsigned because plain char may be signed, and then the
                // comparisons with 0xc0 and above would fail. The lead byte gives the length of
                // the UTF-8 character: "Ø" starts with 0xc3 and takes 2 bytes, "年" starts with
                // 0xe5 and takes 3.
                const auto lead = static_cast<unsigned char>(text[i]);
                if (lead >= 0xf0) n = 4;
                else if (lead >= 0xe0) n = 3;
                else if (lead >= 0xc0) n = 2;
                // A blank gives no character but still moves x on by one cell, so "Ra 1.6" comes
                // back with a gap of 6 units, as real text would.
                if (text[i] != ' ') {
                    kv::pdfio::Char c;
                    c.text = text.substr(i, n);
                    c.x0 = x;
                    c.x1 = x + 6;
                    c.y0 = 100;
                    c.y1 = 110;
                    c.size = 10;
                    out.push_back(c);
                }
                x += 6;
                i += n;
            }
            return out;
        }
    };
    kv::dimensions::set_recognised_page_source(std::make_shared<Recogniser>());
    auto import = std::make_shared<Import>();
    set_drawing_import(import);
    {
        Session s(dir / "扫描.pdf");
        struct Case {
            const char* read;
            const char* raw;  // the size read, or "" for the empty row
        };
        // Dates, scales, roughness marks and view labels contain digits that could pass for a
        // size. The last two entries show that real sizes still get through the same rules.
        const Case cases[] = {
            {"2026-03-15", ""}, {"2026.3.15", ""}, {"2026年3月", ""}, {"1:2", ""}, {"Ra3.2", ""},
            {"Ra 1.6", ""},     {"B1", ""},        {"25", "25"},      {"Ø20", "Ø20"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.read);
            import->text = c.read;
            // Wide enough for the longest text: ten cells of 6 units starting at x 100 end at 160.
            const auto [ids, messages] = s.add_region(Json::array({90, 90, 200, 120}), 0);
            EXPECT_TRUE(messages.empty());
            ASSERT_EQ(ids.size(), 1u);
            const auto& row = s.plan().characteristic(ids[0]);
            EXPECT_EQ(row.raw, c.raw);
            EXPECT_EQ(row.source, *c.raw ? kv::plan::Source::ocr : kv::plan::Source::manual);
            if (!*c.raw) EXPECT_EQ(row.note, "框里没认出尺寸，请在表里填图纸标注");
            // The row is removed so that the next text meets an empty table again, without a row
            // from the case before.
            s.delete_characteristic(ids[0]);
        }
    }
    set_drawing_import(nullptr);
    kv::dimensions::set_recognised_page_source(nullptr);
}

// The page models of a recognised drawing are kept in its project folder: a reopening takes
// them instead of reading the pages again, unless the drawing is recognised afresh, the
// recognition is another, or the kept file is damaged; a recognition without a key keeps nothing.
TEST(EditRecognised, AReopeningTakesTheKeptPagesOnlyWhenTheyFit) {
    const fs::path dir = fresh_dir(test_name());
    kv::pdfio::Image white{400, 300, 1, std::vector<uint8_t>(400 * 300, 255)};
    std::vector<kv::pdfio::ImagePageEntry> two(2, kv::pdfio::ImagePageEntry{white, {400, 300}, std::nullopt});
    kv::pdfio::write_images_pdf(two, dir / "扫描.pdf");
    // Gives pages with characters, a line and an ink grid, so that a part lost in storing a page
    // would make it differ when compared. It counts the pages it reads, and its key can be changed
    // during the test.
    struct Recogniser : kv::dimensions::RecognisedPageSource {
        mutable int reads = 0;
        std::string key = "识别 1";
        double analysis_dpi(double, double) const override { return 72; }
        kv::pdfio::PageData read_page(const kv::pdfio::Image&, double w, double h,
                                      const kv::progress::Progress&) const override {
            ++reads;
            kv::pdfio::PageData p;
            p.width = w;
            p.height = h;
            p.source = kv::pdfio::PageSource::ocr;
            p.image_cover = 1.0;
            double x = 100;
            for (const char* t : {"2", "5", ".", "4"}) {
                kv::pdfio::Char c;
                c.text = t;
                c.x0 = x, c.x1 = x + 6, c.y0 = 100, c.y1 = 110;
                c.size = 10, c.score = 0.9;
                p.chars.push_back(c);
                x += 6;
            }
            p.segments = {{20, 20, 380, 20}};
            p.ink = kv::pdfio::InkGrid{401, 301, std::vector<uint8_t>(401 * 301, 0)};
            // One marked cell tells a restored grid from one that was merely created empty with
            // the right size.
            p.ink->cells[5] = 1;
            return p;
        }
        std::string recognition_key() const override { return key; }
    };
    auto rec = std::make_shared<Recogniser>();
    kv::dimensions::set_recognised_page_source(rec);
    std::vector<kv::pdfio::PageData> first;
    Json shown;
    fs::path kept;
    {
        Session s(dir / "扫描.pdf");
        EXPECT_EQ(rec->reads, 2);
        // Whole pages are copied out, because the session that owns them ends with this block.
        for (const auto& r : s.results()) first.push_back(*r.page);
        shown = s.state();
        kept = s.dir() / std::string(kv::project::PAGES_NAME);
        EXPECT_TRUE(fs::exists(kept));
    }
    // The steps build on one another and their order matters. A changed key makes both pages be
    // read again and stored under the new key, so the next opening reads none. Cutting the file to
    // 100 bytes also costs a reading of both pages, which writes a whole file for the step after.
    struct Step {
        const char* what;
        std::function<void()> before;
        bool reextract;
        int reads;  // pages read by this opening
    } steps[] = {
        {"unchanged", [] {}, false, 0},
        {"recognised afresh", [] {}, true, 2},
        {"another recognition", [&] { rec->key = "识别 2"; }, false, 2},
        {"kept by that recognition", [] {}, false, 0},
        {"the file cut short", [&] { put(kept, slurp(kept).substr(0, 100)); }, false, 2},
        {"the file whole again", [] {}, false, 0},
    };
    for (const auto& st : steps) {
        st.before();
        // The counter runs on through the test, so each opening is judged by the difference.
        const int before = rec->reads;
        Session s(dir / "扫描.pdf", st.reextract);
        EXPECT_EQ(rec->reads - before, st.reads) << st.what;
        ASSERT_EQ(s.results().size(), first.size()) << st.what;
        // Whether taken from the file or read again, the pages must equal those of the first
        // opening.
        for (std::size_t i = 0; i < first.size(); ++i) EXPECT_TRUE(*s.results()[i].page == first[i]) << st.what;
        if (!st.reextract) EXPECT_TRUE(s.state()["rows"] == shown["rows"]) << st.what;
    }
    // a recognition that names no key keeps nothing
    struct Keyless : Recogniser {
        std::string recognition_key() const override { return {}; }
    };
    auto keyless = std::make_shared<Keyless>();
    kv::dimensions::set_recognised_page_source(keyless);
    // The file left by the earlier steps has to go first, or the last check would find it and not
    // one written by the keyless recognition.
    fs::remove(kept);
    for (int i = 0; i < 2; ++i) Session s(dir / "扫描.pdf");
    // Two openings of two pages each: without a key the second opening cannot use anything from
    // the first.
    EXPECT_EQ(keyless->reads, 4);
    EXPECT_FALSE(fs::exists(kept));
    kv::dimensions::set_recognised_page_source(nullptr);
}

TEST(EditRecognised, ThreePagesReportUnderTheirPageLabels) {
    const fs::path dir = fresh_dir(test_name());
    kv::pdfio::Image white{200, 100, 1, std::vector<uint8_t>(200 * 100, 255)};
    std::vector<kv::pdfio::ImagePageEntry> pages(3, kv::pdfio::ImagePageEntry{white, {200, 100}, std::nullopt});
    kv::pdfio::write_images_pdf(pages, dir / "三页.pdf");
    struct Recogniser : kv::dimensions::RecognisedPageSource {
        double analysis_dpi(double, double) const override { return 72; }
        kv::pdfio::PageData read_page(const kv::pdfio::Image&, double w, double h,
                                      const kv::progress::Progress& progress) const override {
            // Reports the middle of the page's own work. The session has to map this 0.5 into the
            // share of the whole that belongs to the page.
            progress(0.5, "认字");
            kv::pdfio::PageData p;
            p.width = w;
            p.height = h;
            p.source = kv::pdfio::PageSource::ocr;
            return p;
        }
    };
    kv::dimensions::set_recognised_page_source(std::make_shared<Recogniser>());
    std::vector<std::pair<double, std::string>> reports;
    {
        Session s(dir / "三页.pdf", false,
                  kv::progress::Progress([&](double f, const std::string& t) { reports.emplace_back(f, t); }));
        EXPECT_EQ(s.results().size(), 3u);
        EXPECT_TRUE(s.plan().balloons.empty());  // no page has dimensions: nothing placed, still saved
        EXPECT_TRUE(fs::exists(s.dir() / "检验方案.json"));
    }
    kv::dimensions::set_recognised_page_source(nullptr);
    // After the conversion each of the three pages has a quarter of the scale: the first from
    // CONVERT_END to CONVERT_END + 0.25, the next from there on. The margin of 1e-9 allows for
    // rounding in the sums.
    for (int i = 0; i < 3; ++i) {
        const std::string label = "第 " + std::to_string(i + 1) + "/3 页";
        bool seen = false;
        for (const auto& [f, t] : reports)
            if (t.rfind(label, 0) == 0) {
                seen = true;
                EXPECT_GE(f, CONVERT_END + i * 0.25 - 1e-9) << t;
                EXPECT_LE(f, CONVERT_END + (i + 1) * 0.25 + 1e-9) << t;
            }
        EXPECT_TRUE(seen) << label;
    }
    // Progress may stand still but never go back, also from one page to the next, and it ends at
    // exactly 1.
    for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_GE(reports[i].first, reports[i - 1].first);
    EXPECT_EQ(reports.back().first, 1.0);
}
