// Plans for the project store's tests, benchmarks and probe tool (no test framework here).
#pragma once
#include <cmath>
#include <limits>
#include <string>

#include "domain/plan.hpp"

namespace kv::project::testing {

// A plan that touches every value form of the plan file: non-finite numbers, a negative
// zero, raw Chinese, control characters, quotes and backslashes, empty lists and objects,
// a zone, a parked balloon and a requirement with checks.
inline plan::Plan golden_plan() {
    using namespace kv::plan;
    Plan p;
    p.file = "轴套 \"A\"\\B.pdf";
    p.page_size = {841.89, 595.28};
    // The second view has an empty list, so the plan carries both a filled and an empty one.
    p.views = {View{1, {10, 20, 400.5, 300}, {0, 1}, 0}, View{2, {420, 20, 830, 580}, {}, 0}};

    Characteristic a;
    a.id = 0;
    a.origin = Origin::dimension;
    a.raw = "Φ20±0.1";
    a.category = "diameter";
    a.bbox = {100, 120.5, 140.25, 130};
    // Centre and half extents of the box above: (100 + 140.25) / 2 = 120.125 and (120.5 + 130) / 2
    // = 125.25, reaching 20.125 and 4.75 to the sides. Change both together.
    a.obox = OBox{120.125, 125.25, 0.0, 20.125, 4.75};
    a.em = 3.5;
    a.nominal = 20;
    a.upper = 0.1;
    a.lower = -0.1;
    a.usl = 20.1;
    a.lsl = 19.9;
    a.unit = "mm";
    a.gauge = "外径千分尺";
    a.gauge_reason = "公差 0.2，按十分之一原则";
    a.tol_source = "图纸";
    a.view = 1;
    a.label = "1";
    a.note = "第一行\n第二行\x01";
    a.confirmed = true;

    Characteristic b;
    b.id = 1;
    b.origin = Origin::dimension;
    b.raw = "R5";
    b.category = std::nullopt;
    b.bbox = {500, 200, 520, 210};
    b.angle = 90.0;
    // NaN is unequal to itself, so comparing this field with == after a round trip fails even when
    // it was read back correctly.
    b.nominal = std::numeric_limits<double>::quiet_NaN();
    b.usl = std::numeric_limits<double>::infinity();
    b.lsl = -std::numeric_limits<double>::infinity();
    // -0.0 == 0.0 holds, so a lost sign shows up only in the written text or through std::signbit.
    b.upper = -0.0;
    b.confidence = 1e-05;
    b.count = 2;
    b.thread = "M8x1.25";
    b.view = 2;
    b.page = 0;
    b.remark = "引号\"和反斜杠\\";
    b.maybe_same_as = 0;

    Characteristic t;
    t.id = 2;
    t.origin = Origin::tech;
    t.raw = "调质处理 HRC28~32";
    t.category = "measurable";
    t.name = "硬度";
    t.lsl = 28;
    t.usl = 32;
    t.unit = "HRC";
    t.tech_seq = 1;
    t.label = "技1";
    t.tol_source = "技术要求";

    // The list takes copies, so a, b and t must be complete by here; a later change to them would
    // not reach the plan.
    p.characteristics = {a, b, t};
    Balloon ba = new_balloon(a);
    ba.number = 1;
    ba.center = Point{90.5, 110.25};
    ba.radius = 7.5;
    ba.leader_to = Point{100, 125};
    p.balloons = {ba};
    // Unlike the first balloon, this one gets a number but no centre, radius or leader, so it
    // keeps what new_balloon gave it.
    Balloon bb = new_balloon(b);
    bb.number = 2;
    p.parked = {bb};

    TechReq req;
    req.seq = 1;
    req.raw = "调质处理 HRC28~32";
    req.kind = "measurable";
    TechCheck chk;
    chk.kind = "measurable";
    chk.name = "硬度";
    chk.lsl = 28;
    chk.usl = 32;
    chk.unit = "HRC";
    chk.source = "HRC28~32";
    req.checks = {chk};
    req.standards = {"GB/T 230.1"};
    TechReq decl;
    decl.seq = std::nullopt;
    decl.raw = "未注公差按 GB/T 1804-m";
    decl.kind = "tolerance_decl";
    // ordered_json keeps insertion order, "standard" before "grade"; plain nlohmann::json would
    // sort the keys and change the text.
    decl.tolerance = nlohmann::ordered_json{{"standard", "GB/T 1804"}, {"grade", "m"}};
    p.tech = {req, decl};

    GeneralTolerance gt;
    gt.standard = "GB/T 1804";
    gt.grade = "m";
    gt.declared = true;
    p.general_tolerance = gt;
    // An explicit empty object; a default-constructed JSON value would be null instead.
    p.tol_setting = nlohmann::ordered_json::object();
    p.header = header_from(TitleInfo{"轴套", "KV-2026-01", "某某机械"});
    p.warnings = {};
    p.pages = {{841.89, 595.28}};
    p.template_ = "";
    // Fits the balloons above: the centre of a's box, x = 120.125, lies inside the zone, and that
    // of b's, x = 510, lies outside, which is why b's balloon is the parked one.
    p.zones = {Zone{0, {0, 0, 420, 595.28}}};
    return p;
}

// A plan of `n` dimensions, each with a placed balloon, for timing and crash tests.
inline plan::Plan big_plan(int n) {
    using namespace kv::plan;
    Plan p;
    p.file = "大图纸.pdf";
    p.page_size = {1190.55, 841.89};
    p.views = {View{1, {0, 0, 1190.55, 841.89}, {}, 0}};
    for (int i = 0; i < n; ++i) {
        Characteristic c;
        c.id = i;
        c.origin = Origin::dimension;
        c.raw = "Φ" + std::to_string(10 + i % 90) + "±0.05";
        c.category = "diameter";
        // Fifty to a row, with i / 50 as integer division: i = 49 starts at x = 1122.5 and ends at
        // 1141, inside the page width, and i = 50 starts the next row at (20, 38.25). 45 rows fit
        // the page height, so from n = 2251 on boxes run past its bottom edge.
        double x = 20 + (i % 50) * 22.5, y = 20 + (i / 50) * 18.25;
        c.bbox = {x, y, x + 18.5, y + 4.25};
        c.obox = OBox{x + 9.25, y + 2.125, 0.0, 9.25, 2.125};
        c.em = 3.5;
        c.nominal = 10 + i % 90;
        c.upper = 0.05;
        c.lower = -0.05;
        // Reads the optional set above, so nominal has to be assigned first.
        c.usl = *c.nominal + 0.05;
        c.lsl = *c.nominal - 0.05;
        c.unit = "mm";
        c.tol_source = "图纸";
        c.gauge = "外径千分尺";
        c.gauge_reason = "公差 0.1，按十分之一原则选分度值 0.01";
        c.view = 1;
        c.label = std::to_string(i + 1);
        p.characteristics.push_back(c);
        Balloon b = new_balloon(c);
        b.number = i + 1;
        // Up and to the left of the box by one radius: the first circle is centred on (14, 14) and
        // just reaches x = 20 and y = 20, where the box begins.
        b.center = Point{x - 6, y - 6};
        b.radius = 6.0;
        b.leader_to = Point{x, y + 2};
        p.balloons.push_back(b);
    }
    p.header = header_from(TitleInfo{"底座", "KV-BIG", "某某机械"});
    return p;
}

}  // namespace kv::project::testing
