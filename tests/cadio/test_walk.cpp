// The entity walk: visibility, layer "0" and BYBLOCK through blocks, depth and work limits,
// multi-inserts, dimensions and composite entities; strokes and their styles.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "cad_test_util.hpp"

namespace {

using kv::cadio::detail::Collector;
using kv::cadio::detail::THICK_PT;
using kv::cadio::detail::THIN_PT;
using kv::cadtest::walk;
using kv::dxftest::Ent;
using kv::dxftest::Writer;

Ent line_on(const std::string& layer, double y = 0) { return Ent{"LINE", {}}.layer(layer).pt(10, 0, y).pt(11, 10, y); }

TEST(CadWalk, HiddenEntitiesAreNeitherDrawnNorCounted) {
    Writer w;
    w.layer("OFF", -3);
    w.layer("FROZEN", 7, -3, "CONTINUOUS", 1);
    w.layer("ON");
    w.entities.push_back(line_on("OFF"));
    w.entities.push_back(line_on("FROZEN"));
    w.entities.push_back(line_on("Defpoints"));
    w.entities.push_back(line_on("DEFPOINTS"));
    w.entities.push_back(line_on("ON").addi(60, 1));
    w.entities.push_back(Ent{"POINT", {}}.pt(10, 0, 0));
    w.entities.push_back(Ent{"XLINE", {}}.pt(10, 0, 0));
    w.entities.push_back(line_on("NOT_IN_TABLE", 1));
    w.entities.push_back(line_on("on", 2));  // the table matches without case
    // an INSERT on a frozen layer draws nothing of its block
    auto& b = w.block("B");
    b.ents.push_back(line_on("ON"));
    w.add("INSERT").layer("FROZEN").add(2, "B").pt(10, 0, 0);
    Collector c = walk(w);
    EXPECT_EQ(c.strokes.size(), 2u);
    EXPECT_TRUE(c.skipped.empty());
    EXPECT_TRUE(c.failed.empty());
}

TEST(CadWalk, LayerZeroAndByBlockTakeTheInsertsProperties) {
    Writer w("AC1024");
    w.linetype("HIDDEN", {2.0, -1.0});
    w.layer("A", 7, 50);
    w.layer("C", 7, 13);
    auto& d = w.block("D");
    d.ents.push_back(line_on("0").addi(370, -2).add(6, "BYBLOCK"));
    auto& b = w.block("B");
    b.ents.push_back(line_on("0").addi(370, -2));     // BYBLOCK: the INSERT's 50
    b.ents.push_back(line_on("0").addi(370, -1));     // BYLAYER on layer 0: judged on A, 50
    b.ents.push_back(line_on("C").addi(370, -1));     // its own layer C: 13
    b.ents.push_back(line_on("C").addi(370, -2).add(6, "ByBlock"));  // BYBLOCK: 50, HIDDEN
    b.ents.push_back(Ent{"INSERT", {}}.layer("0").add(2, "D").add(6, "BYBLOCK").pt(10, 0, 0));
    w.add("INSERT").layer("A").add(2, "B").add(6, "HIDDEN").addi(370, -1).pt(10, 0, 0);
    // in the model space BYBLOCK gives the default
    w.entities.push_back(line_on("0").addi(370, -2));
    Collector c = walk(w);
    ASSERT_EQ(c.strokes.size(), 6u);
    EXPECT_EQ(c.strokes[0].width, THICK_PT);
    EXPECT_TRUE(c.strokes[0].dash.empty());
    EXPECT_EQ(c.strokes[1].width, THICK_PT);
    EXPECT_EQ(c.strokes[2].width, THIN_PT);
    EXPECT_EQ(c.strokes[3].width, THICK_PT);
    EXPECT_EQ(c.strokes[3].dash, (std::vector<double>{2.0, 1.0}));
    EXPECT_EQ(c.strokes[4].width, THICK_PT);  // D's line: layer A's context, BYBLOCK → HIDDEN
    EXPECT_EQ(c.strokes[4].dash, (std::vector<double>{2.0, 1.0}));
    EXPECT_EQ(c.strokes[5].width, THIN_PT);
}

TEST(CadWalk, DeepAndSelfReferringBlocksStopAtTheDepthLimit) {
    Writer w;
    for (int i = 0; i < 17; ++i) {
        auto& b = w.block("L" + std::to_string(i));
        b.ents.push_back(line_on("0", i));
        b.ents.push_back(Ent{"INSERT", {}}.add(2, "L" + std::to_string(i + 1)).pt(10, 0, 0));
    }
    w.block("L17").ents.push_back(line_on("0", 17));
    w.add("INSERT").add(2, "L0").pt(10, 0, 0);
    Collector c = walk(w);
    EXPECT_EQ(c.strokes.size(), 16u);
    EXPECT_EQ(c.skipped.get("INSERT"), 1);

    Writer s;
    auto& self = s.block("SELF");
    self.ents.push_back(line_on("0"));
    for (int i = 0; i < 4; ++i) self.ents.push_back(Ent{"INSERT", {}}.add(2, "SELF").pt(10, i, 0));
    s.add("INSERT").add(2, "SELF").pt(10, 0, 0);
    Collector d = walk(s);  // 4^16 paths would never end: the work budget stops it
    EXPECT_GT(d.strokes.size(), 1000u);
    EXPECT_GT(d.skipped.get("INSERT") + d.skipped.get("LINE"), 0);
    EXPECT_LE(static_cast<long long>(d.strokes.size()), kv::cadio::detail::EXPANSION_BUDGET);
}

TEST(CadWalk, MultiInsertsDrawEveryCellWithItsAttributesAndHugeGridsAreCut) {
    Writer w;
    w.block("CELL").ents.push_back(line_on("0"));
    Ent ins{"INSERT", {}};
    ins.addi(66, 1).add(2, "CELL").pt(10, 0, 0).addi(70, 3).addi(71, 2).add(44, 20.0).add(45, 5.0);
    ins.children.push_back(Ent{"ATTRIB", {}}.pt(10, 0, 0).add(40, 2.5).add(1, "A").add(2, "TAG").addi(70, 0));
    ins.children.push_back(Ent{"ATTRIB", {}}.pt(10, 0, 0).add(40, 2.5).add(1, "B").add(2, "HID").addi(70, 1));
    w.entities.push_back(ins);
    Collector c = walk(w);
    ASSERT_EQ(c.strokes.size(), 6u);
    EXPECT_NEAR(c.strokes[5].path.start.x, 40, 1e-9);
    EXPECT_NEAR(c.strokes[5].path.start.y, 5, 1e-9);
    EXPECT_EQ(c.failed.get("ATTRIB") + static_cast<long long>(c.texts.size()), 6);  // one visible per cell

    // an attribute holding multi-line text is laid out as that text, line by line
    Writer ml;
    ml.block("TAGGED").ents.push_back(line_on("0"));
    Ent tagged{"INSERT", {}};
    tagged.addi(66, 1).add(2, "TAGGED").pt(10, 0, 0);
    tagged.children.push_back(Ent{"ATTRIB", {}}
                                  .pt(10, 0, 0).add(40, 2.5).add(1, "单行值").add(2, "NOTE").addi(70, 0)
                                  .add(101, "Embedded Object").addi(70, 1).pt(10, 5, 20).add(40, 2.5)
                                  .add(41, 100.0).addi(71, 1).add(1, "第一行\\P第二行"));
    ml.entities.push_back(tagged);
    Collector m = walk(ml);
    ASSERT_EQ(m.texts.size(), 2u);
    EXPECT_EQ(m.texts[0].text, "第一行");
    EXPECT_EQ(m.texts[1].text, "第二行");
    EXPECT_NEAR(m.texts[0].x, 5, 1e-9);
    EXPECT_LT(m.texts[1].y, m.texts[0].y);

    // one row and one column: drawn once, even with spacings
    Writer one;
    one.block("CELL").ents.push_back(line_on("0"));
    one.add("INSERT").add(2, "CELL").pt(10, 0, 0).addi(70, 1).addi(71, 1).add(44, 20.0).add(45, 5.0);
    EXPECT_EQ(walk(one).strokes.size(), 1u);

    Writer huge;
    huge.block("CELL").ents.push_back(line_on("0"));
    huge.add("INSERT").add(2, "CELL").pt(10, 0, 0).addi(70, 32767).addi(71, 32767).add(44, 1.0).add(45, 1.0);
    Collector h = walk(huge);
    EXPECT_LE(static_cast<long long>(h.strokes.size()), kv::cadio::detail::EXPANSION_BUDGET);
    EXPECT_EQ(static_cast<long long>(h.strokes.size()) + h.skipped.get("INSERT") + h.skipped.get("LINE"),
              32767LL * 32767LL);
}

TEST(CadWalk, DimensionsAreDrawnFromTheirBlockOrRebuilt) {
    Writer w;
    auto& blk = w.block("*D1");
    blk.ents.push_back(line_on("0"));
    Ent self{"DIMENSION", {}};
    self.add(2, "*D2").pt(10, 0, 0).addi(70, 0);
    w.block("*D2").ents.push_back(self);  // refers back to itself
    w.add("DIMENSION").add(2, "*D1").pt(10, 0, 0).addi(70, 32);
    w.add("DIMENSION").add(2, "*NONE").pt(10, 0, 10).pt(13, 0, 0).pt(14, 30, 0).addi(70, 32).add(50, 0.0);
    w.add("DIMENSION").add(2, "*D2").pt(10, 0, 0).addi(70, 0);
    Collector c = walk(w);
    EXPECT_EQ(c.rerendered_dims, 1);
    EXPECT_EQ(c.blank_dims, 0);
    EXPECT_EQ(c.skipped.get("DIMENSION"), 1);  // the self-reference ends at the depth limit
    EXPECT_GT(c.strokes.size(), 3u);
}

TEST(CadWalk, RebuiltDimensionTextPutsTheMeasurementInOnce) {
    // A radius (type 4) from its centre at the origin to a point 5 away, a diameter (type 3)
    // across 10, with the default four decimals; the override text's "<>" stands for the
    // measured value.
    struct Case {
        int type;
        const char* shown;  // code 1, "" for none
        const char* expect;
    };
    const Case cases[] = {
        {4, "", "R5.0000"},
        {4, "<>", "R5.0000"},
        {4, "R<>", "R5.0000"},
        {4, "r<>", "r5.0000"},
        {4, "2xR<>", "2xR5.0000"},
        {4, "R<> MAX", "R5.0000 MAX"},
        {3, "%%c<>", "Ø10.0000"},
        {3, "Ø<>", "Ø10.0000"},
        {3, "4x%%c<>", "4xØ10.0000"},
        {3, "<>", "Ø10.0000"},
        {3, "<> THRU", "Ø10.0000 THRU"},
    };
    for (const Case& k : cases) {
        Writer w;
        Ent dim{"DIMENSION", {}};
        dim.add(2, "*NONE").addi(70, k.type);
        if (k.type == 4) dim.pt(10, 0, 0).pt(15, 5, 0);
        else dim.pt(10, 10, 0).pt(15, 0, 0);
        if (*k.shown) dim.add(1, k.shown);
        w.entities.push_back(dim);
        Collector c = walk(w);
        ASSERT_EQ(c.texts.size(), 1u) << k.shown;
        EXPECT_EQ(c.texts[0].text, k.expect) << k.shown;
    }
}

TEST(CadWalk, ErrorsAreCountedUnderTheInnerEntitysType) {
    Writer w;
    auto& b = w.block("B");
    b.ents.push_back(line_on("0"));
    b.ents.push_back(line_on("0", 1));
    b.ents.push_back(Ent{"ELLIPSE", {}}.pt(10, 0, 0).pt(11, NAN, 0).add(40, 0.5));
    b.ents.push_back(line_on("0", 2));
    w.add("INSERT").add(2, "B").pt(10, 0, 0);
    w.add("LINE").pt(10, INFINITY, 0).pt(11, 1, 1);
    w.add("POLYLINE").addi(70, 64).children.push_back(Ent{"VERTEX", {}}.pt(10, 0, 0));
    Collector c = walk(w);
    EXPECT_EQ(c.strokes.size(), 3u);
    EXPECT_EQ(c.failed.get("ELLIPSE"), 1);
    EXPECT_EQ(c.failed.get("LINE"), 1);
    EXPECT_EQ(c.failed.get("INSERT"), 0);
    EXPECT_EQ(c.skipped.get("POLYLINE"), 1);
    EXPECT_EQ(c.notes()[1], "这些内容没有转换：1 个多面网格");
}

TEST(CadWalk, CompositeEntitiesAreExpanded) {
    Writer w;
    w.add("LEADER").pt(10, 0, 0).pt(10, 10, 10).pt(10, 20, 10).addi(71, 1);
    w.add("MLINE").pt(10, 0, 0).addi(73, 2).pt(11, 0, 0).pt(12, 1, 0).pt(13, 0, 1).addi(74, 2).add(41, 1.0)
        .add(41, 0.0).addi(75, 0).addi(74, 2).add(41, -1.0).add(41, 0.0).addi(75, 0).pt(11, 10, 0).pt(12, 1, 0)
        .pt(13, 0, 1).addi(74, 2).add(41, 1.0).add(41, 0.0).addi(75, 0).addi(74, 2).add(41, -1.0).add(41, 0.0)
        .addi(75, 0);
    w.add("UNKNOWN_CUSTOM").pt(10, 0, 0);
    Collector c = walk(w);
    EXPECT_EQ(c.strokes.size(), 2u + 1u + 2u);  // two leader lines, its arrow, two multi-line elements
    EXPECT_TRUE(c.strokes[2].fill);
    EXPECT_NEAR(c.strokes[3].path.start.y, 1, 1e-9);
    EXPECT_NEAR(c.strokes[4].path.start.y, -1, 1e-9);
    EXPECT_EQ(c.skipped.get("UNKNOWN_CUSTOM"), 1);
}

// Proxy graphics of a custom object: a polyline, a circle and a text, as little-endian bytes.
std::string proxy_hex(bool truncate) {
    std::string b;
    auto i32 = [&](std::int32_t v) {
        for (int k = 0; k < 4; ++k) b += static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * k)) & 0xFF);
    };
    auto f64 = [&](double d) {
        std::uint64_t v;
        std::memcpy(&v, &d, 8);
        for (int k = 0; k < 8; ++k) b += static_cast<char>((v >> (8 * k)) & 0xFF);
    };
    i32(0);  // total size, filled below
    i32(3);
    i32(8 + 4 + 2 * 24);  // polyline of two points
    i32(6);
    i32(2);
    for (double v : {0.0, 0.0, 0.0, 10.0, 0.0, 0.0}) f64(v);
    i32(8 + 24 + 8 + 24);  // circle
    i32(2);
    for (double v : {5.0, 5.0, 0.0, 2.0, 0.0, 0.0, 1.0}) f64(v);
    const std::string text = std::string("c\0e\0l\0l\0\0\0", 10);  // "cell" in UTF-16 and its end, padded
    i32(8 + 72 + 24 + 12);
    i32(36);
    for (double v : {1.0, 8.0, 0.0, 0.0, 0.0, 1.0, 1.0, 0.0, 0.0, 2.5, 1.0, 0.0}) f64(v);
    b += text;
    b += std::string(2, '\0');
    const std::int32_t total = static_cast<std::int32_t>(b.size());
    for (int k = 0; k < 4; ++k) b[k] = static_cast<char>((total >> (8 * k)) & 0xFF);
    if (truncate) b.resize(b.size() - 30);
    static const char* hex = "0123456789ABCDEF";
    std::string h;
    for (unsigned char c : b) {
        h += hex[c >> 4];
        h += hex[c & 15];
    }
    return h;
}

TEST(CadWalk, ProxyGraphicsOfCustomObjectsAreDrawn) {
    for (bool truncate : {false, true}) {
        Writer w;
        const std::string hex = proxy_hex(truncate);
        auto& e = w.add("KV_CUSTOM_OBJECT").addi(92, static_cast<long long>(hex.size() / 2));
        for (std::size_t k = 0; k < hex.size(); k += 254) e.add(310, hex.substr(k, 254));
        w.line(0, 0, 1, 1);
        Collector c = walk(w);
        if (!truncate) {
            EXPECT_EQ(c.strokes.size(), 3u);
            EXPECT_EQ(c.skipped.get("KV_CUSTOM_OBJECT"), 0);
            EXPECT_EQ(c.failed.get("TEXT") + static_cast<long long>(c.texts.size()), 1);
        } else {
            // a length that runs past the data fails the object, nothing of it is drawn
            EXPECT_EQ(c.failed.get("KV_CUSTOM_OBJECT"), 1);
            EXPECT_EQ(c.strokes.size(), 1u);
        }
    }
}

TEST(CadStrokes, WidthsAndDashesFollowLineweightsAndLineTypes) {
    struct Case {
        int lineweight;
        double width;
    };
    for (const Case& k : std::vector<Case>{{40, THICK_PT}, {35, THIN_PT}, {0, THIN_PT}, {-3, THIN_PT}, {211, THICK_PT}}) {
        Writer w;
        w.add("LINE").addi(370, k.lineweight).pt(10, 0, 0).pt(11, 1, 0);
        EXPECT_EQ(walk(w).strokes.at(0).width, k.width) << k.lineweight;
    }
    Writer w;
    w.header.push_back({"$LTSCALE", {{40, "10.0"}}});
    w.linetype("CENTER2", {0.5, -0.25, 0.0, -0.25});
    w.linetype("ONE", {0.5});
    w.layer("L", 7, 50, "CENTER2");
    w.add("LINE").layer("L").add(48, 0.0).pt(10, 0, 0).pt(11, 1, 0);
    w.add("LINE").add(6, "Continuous").pt(10, 0, 0).pt(11, 1, 0);
    w.add("LINE").add(6, "ONE").pt(10, 0, 0).pt(11, 1, 0);
    w.add("LINE").add(6, "NOT_IN_TABLE").pt(10, 0, 0).pt(11, 1, 0);
    w.add("LINE").add(6, "center2").add(48, 0.5).pt(10, 0, 0).pt(11, 1, 0);
    w.add("SOLID").layer("L").pt(10, 0, 0).pt(11, 1, 0).pt(12, 0, 1).pt(13, 1, 1);
    w.add("3DFACE").layer("L").pt(10, 0, 0).pt(11, 1, 0).pt(12, 1, 1).pt(13, 0, 1);
    Collector c = walk(w);
    ASSERT_EQ(c.strokes.size(), 7u);
    EXPECT_EQ(c.strokes[0].dash, (std::vector<double>{5.0, 2.5, 0.0, 2.5}));
    EXPECT_EQ(c.strokes[0].width, THICK_PT);
    EXPECT_TRUE(c.strokes[1].dash.empty());
    EXPECT_TRUE(c.strokes[2].dash.empty());
    EXPECT_TRUE(c.strokes[3].dash.empty());
    EXPECT_EQ(c.strokes[4].dash, (std::vector<double>{2.5, 1.25, 0.0, 1.25}));
    EXPECT_TRUE(c.strokes[5].fill);
    EXPECT_TRUE(c.strokes[5].dash.empty());
    // SOLID corners run 1, 2, 4, 3 and close
    EXPECT_EQ(c.strokes[5].path.length(), 4u);
    EXPECT_NEAR(c.strokes[5].path.commands[1].end.x, 1, 1e-12);
    EXPECT_NEAR(c.strokes[5].path.commands[1].end.y, 1, 1e-12);
    EXPECT_FALSE(c.strokes[6].fill);
    EXPECT_EQ(c.strokes[6].dash.size(), 4u);
    EXPECT_EQ(c.strokes[6].path.length(), 4u);  // closed outline
}

TEST(CadStrokes, HatchesGiveOneUnfilledStrokePerBoundary) {
    Writer w;
    Ent h{"HATCH", {}};
    h.add(100, "AcDbEntity").add(100, "AcDbHatch").pt(10, 0, 0).pt(210, 0, 0, 1).add(2, "SOLID").addi(70, 1)
        .addi(71, 0).addi(91, 2);
    // polyline loop
    h.addi(92, 2).addi(72, 0).addi(73, 1).addi(93, 3).add(10, 0.0).add(20, 0.0).add(10, 10.0).add(20, 0.0)
        .add(10, 10.0).add(20, 10.0).addi(97, 0);
    // edge loop: a line and an arc
    h.addi(92, 1).addi(93, 2).addi(72, 1).add(10, 20.0).add(20, 0.0).add(11, 30.0).add(21, 0.0).addi(72, 2)
        .add(10, 25.0).add(20, 0.0).add(40, 5.0).add(50, 0.0).add(51, 180.0).addi(73, 1).addi(97, 0);
    h.addi(75, 0).addi(76, 1).addi(98, 0);
    w.entities.push_back(h);
    Collector c = walk(w);
    ASSERT_EQ(c.strokes.size(), 2u);
    EXPECT_FALSE(c.strokes[0].fill);
    EXPECT_FALSE(c.strokes[1].fill);
    EXPECT_EQ(c.strokes[0].path.length(), 3u);
    EXPECT_NEAR(c.strokes[1].path.end().x, 20, 1e-9);
}

}  // namespace
