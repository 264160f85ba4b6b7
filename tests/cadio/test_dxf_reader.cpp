// The DXF reader: text and binary forms, code pages, strict and repairing reads, tables,
// layouts, expansion transforms and path building.
#include <gtest/gtest.h>

#include <cmath>

#include "cad_test_util.hpp"
#include "fixtures.hpp"
#include "platform/dxf/dxf.hpp"

namespace {

using kv::dxf::Audit;
using kv::dxf::read_bytes;
using kv::dxftest::Ent;
using kv::dxftest::Writer;

std::shared_ptr<kv::dxf::Document> strict(const std::string& bytes) { return read_bytes(bytes, false, nullptr); }

TEST(DxfReader, EveryFixtureReadsTheSameAsTextAndAsBinary) {
    for (const auto& [name, w] : kv::dxftest::fixtures()) {
        SCOPED_TRACE(name);
        const std::string text = w.text();
        const std::string bin = kv::dxftest::binary_twin(text);
        ASSERT_EQ(bin.substr(0, 22), std::string("AutoCAD Binary DXF\r\n\x1a\0", 22));
        auto a = strict(text), b = strict(bin);
        ASSERT_EQ(a->modelspace.size(), b->modelspace.size());
        for (std::size_t i = 0; i < a->modelspace.size(); ++i) {
            const auto& x = *a->modelspace[i];
            const auto& y = *b->modelspace[i];
            EXPECT_EQ(x.type, y.type);
            ASSERT_EQ(x.tags.size(), y.tags.size());
            for (std::size_t k = 0; k < x.tags.size(); ++k) {
                EXPECT_EQ(x.tags[k].code, y.tags[k].code);
                EXPECT_EQ(x.tags[k].s, y.tags[k].s);
                EXPECT_EQ(x.tags[k].d, y.tags[k].d);
                EXPECT_EQ(x.tags[k].i, y.tags[k].i);
            }
        }
        if (name.rfind("gbk", 0) != 0) {
            EXPECT_NE(a->layers.get("图层一"), nullptr);
        }
    }
}

TEST(DxfReader, R12BinaryUsesOneByteGroupCodes) {
    // The indexes 0 and 2 rely on the order of the fixtures; putting a fixture before them changes
    // the version under test.
    const std::string text = kv::dxftest::fixtures()[0].second.text();  // AC1009
    const std::string bin = kv::dxftest::binary_twin(text);
    // 0 SECTION: code 0 in one byte, then the string
    EXPECT_EQ(bin.substr(22, 8), std::string("\0SECTION", 8));
    auto later = kv::dxftest::fixtures()[2].second.text();  // AC1024
    EXPECT_EQ(kv::dxftest::binary_twin(later).substr(22, 9), std::string("\0\0SECTION", 9));
}

TEST(DxfReader, CodePagesDecideHowStringsAreDecoded) {
    struct Case {
        const char* version;
        const char* codepage;
        std::string raw_layer;  // the layer name's bytes in the file
        std::string expected;
    };
    // The bytes C4 80 are also valid UTF-8, for the one letter U+0100; getting two letters shows
    // that for AC1015 the code page decides and UTF-8 is not tried first. In the last row the
    // header names code page 1252 and the bytes are still read as UTF-8.
    const std::vector<Case> cases = {
        {"AC1015", "ANSI_936", "\xCD\xBC\xB2\xE3", "图层"},          // GBK bytes
        {"AC1015", "ANSI_1252", "\xC4\x80", "Ä€"},                 // code page 1252
        {"AC1015", "", "\xE9", "é"},                                // absent: code page 1252
        {"AC1024", "ANSI_936", "图层", "图层"},                       // UTF-8 whatever the header says
        {"AC1021", "ANSI_1252", "é", "é"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.codepage);
        std::string s = "0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\n" + std::string(c.version) + "\n";
        if (*c.codepage) s += "9\n$DWGCODEPAGE\n3\n" + std::string(c.codepage) + "\n";
        s += "0\nENDSEC\n0\nSECTION\n2\nENTITIES\n0\nLINE\n8\n" + c.raw_layer +
             "\n10\n0\n20\n0\n11\n1\n21\n1\n0\nENDSEC\n0\nEOF\n";
        auto doc = strict(s);
        ASSERT_EQ(doc->modelspace.size(), 1u);
        EXPECT_EQ(doc->modelspace[0]->str(8, ""), c.expected);
    }
}

TEST(DxfReader, StrictReadRefusesWhatTheRepairingReadMends) {
    const std::string head = "0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1024\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n";
    const std::string line = "0\nLINE\n8\n0\n10\n0\n20\n0\n11\n5\n21\n5\n";
    const std::string tail = "0\nENDSEC\n0\nEOF\n";
    struct Case {
        std::string name, bytes;
        bool removed;  // the repair removed an entity
        bool error;    // an unrepaired error remains
    };
    // The bad number and the bytes that are not UTF-8 stand in files with a single LINE, so the
    // check for a non-empty model space means that this line was kept. The cut file loses its
    // second LINE and keeps the first.
    const std::vector<Case> cases = {
        {"bad group code", head + line + "x1\n" + line + tail, false, false},
        {"bad number", head + "0\nLINE\n8\n0\n10\nabc\n20\n0\n11\n5\n21\n5\n" + tail, false, false},
        {"no EOF", head + line + "0\nENDSEC\n", false, true},
        {"cut inside ENTITIES", head + line + "0\nLINE\n8\n0\n10\n1", true, true},
        {"not UTF-8", head + "0\nLINE\n8\n\xFF\xFE\n10\n0\n20\n0\n11\n5\n21\n5\n" + tail, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(strict(c.bytes), kv::dxf::StructureError);
        Audit audit;
        auto doc = read_bytes(c.bytes, true, &audit);
        EXPECT_FALSE(doc->modelspace.empty());
        // Removals are told apart from other repairs by the start of their message, so this word
        // in the reader must not change alone.
        const bool removed = std::any_of(audit.fixes.begin(), audit.fixes.end(),
                                         [](const kv::dxf::Fix& f) { return f.message.rfind("Removed", 0) == 0; });
        EXPECT_EQ(removed, c.removed);
        EXPECT_EQ(audit.has_errors(), c.error);
        if (c.error) {
            EXPECT_EQ(audit.errors.size(), 1u);
        }
    }
}

TEST(DxfReader, StructureErrorsNameWhereTheyHappened) {
    Audit audit;
    EXPECT_THROW(read_bytes("", true, &audit), kv::dxf::StructureError);
    EXPECT_THROW(read_bytes("hello\nworld\n", true, &audit), kv::dxf::StructureError);
    try {
        // The header is cut in the middle of the version, and the message has to name the section
        // that was never reached.
        read_bytes("0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC10", true, &audit);
        FAIL();
    } catch (const kv::dxf::StructureError& e) {
        EXPECT_NE(std::string(e.what()).find("ENTITIES"), std::string::npos);
    }
    try {
        strict("0\nSECTION\n2\nENTITIES\n0\nLINE\n10\nfoo\n");
        FAIL();
    } catch (const kv::dxf::StructureError& e) {
        EXPECT_NE(std::string(e.what()).find("第 8 行"), std::string::npos) << e.what();
    }
}

TEST(DxfReader, TablesMatchNamesWithoutCaseAndLayoutsComeInTabOrder) {
    Writer w("AC1024", "ANSI_1252");
    w.layer("Hidden_Lines");
    w.layer("中心线");
    w.line(0, 0, 1, 1);
    auto doc = strict(w.text());
    EXPECT_NE(doc->layers.get("HIDDEN_lines"), nullptr);
    EXPECT_NE(doc->layers.get("中心线"), nullptr);
    EXPECT_EQ(doc->layers.get("中心"), nullptr);

    // Each LAYOUT points with 340 to the handle, code 5, of its block record: 1B is *Paper_Space
    // and 1C is *Paper_Space0. The line of First comes from ENTITIES, marked by 67 = 1, and the
    // line of Second from its block. The layouts stand in the file as Second, Model, First, and
    // the tab numbers in 71 put them in order.
    const std::string s =
        "0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1024\n0\nENDSEC\n"
        "0\nSECTION\n2\nTABLES\n0\nTABLE\n2\nBLOCK_RECORD\n"
        "0\nBLOCK_RECORD\n5\n1A\n2\n*Model_Space\n0\nBLOCK_RECORD\n5\n1B\n2\n*Paper_Space\n"
        "0\nBLOCK_RECORD\n5\n1C\n2\n*Paper_Space0\n0\nENDTAB\n0\nENDSEC\n"
        "0\nSECTION\n2\nBLOCKS\n0\nBLOCK\n2\n*Paper_Space0\n10\n0\n20\n0\n0\nLINE\n10\n0\n20\n0\n11\n1\n21\n1\n"
        "0\nENDBLK\n0\nENDSEC\n"
        "0\nSECTION\n2\nENTITIES\n0\nLINE\n67\n1\n10\n0\n20\n0\n11\n2\n21\n2\n0\nENDSEC\n"
        "0\nSECTION\n2\nOBJECTS\n"
        "0\nLAYOUT\n100\nAcDbLayout\n1\nSecond\n71\n2\n340\n1C\n"
        "0\nLAYOUT\n100\nAcDbLayout\n1\nModel\n71\n0\n340\n1A\n"
        "0\nLAYOUT\n100\nAcDbLayout\n1\nFirst\n71\n1\n340\n1B\n"
        "0\nENDSEC\n0\nEOF\n";
    auto d2 = strict(s);
    EXPECT_EQ(d2->layout_names(), (std::vector<std::string>{"Model", "First", "Second"}));
    EXPECT_EQ(d2->layout("First")->entities.size(), 1u);
    EXPECT_EQ(d2->layout("Second")->entities.size(), 1u);
    EXPECT_TRUE(d2->modelspace.empty());
}


TEST(DxfGeometry, InsertTransformsBlockContent) {
    // base point (1, 0), insertion (10, 5), x scale 2, rotation 90: block (1, 0)-(2, 0) maps to
    // (10, 5)-(10, 7)
    auto ins = std::make_shared<kv::dxf::Entity>();
    ins->type = "INSERT";
    // A tag is given as code, string, double and integer, and the field that fits the code is the
    // one filled: coordinates in the third place, flags in the fourth.
    ins->tags = {{10, "", 10, 0}, {20, "", 5, 0}, {41, "", 2, 0}, {50, "", 90, 0}};
    kv::dxf::Item it{ins, {}, false};
    auto x = kv::dxf::insert_xform(it, 0, 0, kv::dxf::Vec3{1, 0, 0});
    // The base point is taken off first, then come scale, rotation and insertion: (2, 0) becomes
    // (1, 0), (2, 0), (0, 2) and at last (10, 7). Another order would give another point.
    auto a = x.apply({1, 0, 0}), b = x.apply({2, 0, 0});
    EXPECT_NEAR(a.x, 10, 1e-9);
    EXPECT_NEAR(a.y, 5, 1e-9);
    EXPECT_NEAR(b.x, 10, 1e-9);
    EXPECT_NEAR(b.y, 7, 1e-9);
    // extrusion (0, 0, -1): the arbitrary axis algorithm mirrors x
    auto ocs = kv::dxf::Xform::ocs({0, 0, -1});
    // The new x axis is (0, 1, 0) x (0, 0, -1) = (-1, 0, 0), and the new y axis stays (0, 1, 0).
    auto p = ocs.apply({10, 5, 0});
    EXPECT_NEAR(p.x, -10, 1e-9);
    EXPECT_NEAR(p.y, 5, 1e-9);
}

TEST(DxfGeometry, CurvesBecomeQuarterTurnCubics) {
    auto circle = std::make_shared<kv::dxf::Entity>();
    circle->type = "CIRCLE";
    circle->tags = {{10, "", 0, 0}, {20, "", 0, 0}, {40, "", 10, 0}};
    kv::dxf::Item it{circle, {}, false};
    auto p = kv::dxf::build_path(it);
    ASSERT_EQ(p.length(), 4u);
    for (const auto& c : p.commands) EXPECT_EQ(c.op, kv::dxf::PathCmd::Op::Cubic);
    // the curve's midpoint lies on the circle
    const auto& c = p.commands[0];
    // A cubic at its half-way parameter is (P0 + 3 P1 + 3 P2 + P3) / 8. With the start (10, 0),
    // the end (0, 10) and control points about 5.523 along the tangents, both coordinates are near
    // 7.071, at distance 10 from the centre.
    const double mx = (p.start.x + 3 * c.c1.x + 3 * c.c2.x + c.end.x) / 8;
    const double my = (p.start.y + 3 * c.c1.y + 3 * c.c2.y + c.end.y) / 8;
    EXPECT_NEAR(std::hypot(mx, my), 10, 0.01);
    // a non-uniform scale makes it an ellipse
    kv::dxf::Item scaled{circle, kv::dxf::Xform::scale(2, 1, 1), true};
    auto q = kv::dxf::build_path(scaled);
    EXPECT_NEAR(q.start.x, 20, 1e-9);
    EXPECT_NEAR(q.commands[0].end.y, 10, 1e-9);

    // a bulge of 1 is a half circle: two cubic pieces from (0, 0) to (2, 0)
    auto lw = std::make_shared<kv::dxf::Entity>();
    lw->type = "LWPOLYLINE";
    // A bulge is the tangent of a quarter of the arc's angle, so 1 means 180 degrees. The chord
    // from 0 to 2 gives radius 1 around (1, 0), and the split falls at x = 1, one unit off the
    // chord; the absolute value below leaves the side open.
    lw->tags = {{10, "", 0, 0}, {20, "", 0, 0}, {42, "", 1, 0}, {10, "", 2, 0}, {20, "", 0, 0}};
    auto b = kv::dxf::build_path(kv::dxf::Item{lw, {}, false});
    ASSERT_EQ(b.length(), 2u);
    EXPECT_NEAR(b.commands[0].end.x, 1, 1e-9);
    EXPECT_NEAR(std::abs(b.commands[0].end.y), 1, 1e-9);
    EXPECT_NEAR(b.end().x, 2, 1e-12);

    // a clamped cubic B-spline with one interior knot becomes two cubic pieces
    auto sp = std::make_shared<kv::dxf::Entity>();
    sp->type = "SPLINE";
    sp->tags = {{71, "", 0, 3}};
    // Nine knots are the five control points plus the degree 3 plus 1. The knot 1 divides the
    // range 0 to 2 into two spans, one cubic each; the fourfold end knots make the curve start and
    // end on the outer control points.
    for (double k : {0., 0., 0., 0., 1., 2., 2., 2., 2.}) sp->tags.push_back({40, "", k, 0});
    for (int i = 0; i < 5; ++i) {
        sp->tags.push_back({10, "", double(i), 0});
        sp->tags.push_back({20, "", double(i % 2), 0});
        sp->tags.push_back({30, "", 0, 0});
    }
    auto s = kv::dxf::build_path(kv::dxf::Item{sp, {}, false});
    ASSERT_EQ(s.length(), 2u);
    EXPECT_EQ(s.commands[0].op, kv::dxf::PathCmd::Op::Cubic);
    EXPECT_NEAR(s.start.x, 0, 1e-12);
    EXPECT_NEAR(s.end().x, 4, 1e-12);
}

TEST(DxfGeometry, MeshesAreNoCurvesAndNonFiniteCoordinatesFail) {
    auto mesh = std::make_shared<kv::dxf::Entity>();
    mesh->type = "POLYLINE";
    // Bit 64 in group 70 marks a polyface mesh, which has no single path to build.
    mesh->tags = {{70, "", 0, 64}};
    EXPECT_THROW(kv::dxf::build_path(kv::dxf::Item{mesh, {}, false}), kv::dxf::TypeError);
    auto bad = std::make_shared<kv::dxf::Entity>();
    bad->type = "LINE";
    bad->tags = {{10, "", NAN, 0}, {20, "", 0, 0}, {11, "", 1, 0}, {21, "", 1, 0}};
    EXPECT_THROW(kv::dxf::build_path(kv::dxf::Item{bad, {}, false}), kv::ValueError);
}

}  // namespace
