/*
 * Draws the test drawings in memory as Writer objects; saving them is left to the caller.
 * fixtures() gathers the fixed drawings under their names, while gb_italic and slanted_callouts
 * take angles and are called directly. Coordinates, layer names and style names are tied together
 * within a drawing, so moving or renaming one item can mean changing those that refer to it. The
 * reference returned by add() is used up at once in a chain of calls, before the next entity can
 * move it.
 */
#include "fixtures.hpp"

#include <cmath>

namespace kv::dxftest {

namespace {

// Line work of every kind, a dashed layer, a block inserted with scale and rotation.
Writer basic(const std::string& version, const std::string& cp) {
    Writer w(version, cp);
    w.header.push_back({"$LTSCALE", {{40, "1.0"}}});
    w.linetype("DASHED", {5.0, -2.5});
    w.layer("0");
    w.layer("THICK", 7, 50);
    w.layer("DASH", 7, -3, "DASHED");
    // A negative colour number switches the layer off, so the line drawn on it below belongs to a
    // hidden layer.
    w.layer("OFF", -7);
    // A name outside ASCII makes the versions before AC1021 go through the code page conversion.
    w.layer("图层一");
    w.line(0, 0, 100, 0, "THICK");
    w.line(0, 0, 0, 60, "DASH");
    w.line(100, 0, 100, 60, "图层一");
    w.line(5, 5, 50, 50, "OFF");
    w.add("CIRCLE").layer("0").pt(10, 50, 30).add(40, 10.0);
    w.add("ARC").layer("0").pt(10, 20, 30).add(40, 5.0).add(50, 0.0).add(51, 90.0);
    auto& b = w.block("BOX", 0, 0);
    b.ents.push_back(Ent{"LINE", {}}.layer("0").pt(10, 0, 0).pt(11, 10, 0));
    b.ents.push_back(Ent{"LINE", {}}.layer("0").pt(10, 10, 0).pt(11, 10, 10));
    // Scale comes before rotation: the block's corner (10, 10) is stretched to (20, 10), turned by
    // 90 degrees to (-10, 20) and lands at (60, 60).
    w.add("INSERT").layer("THICK").add(2, "BOX").pt(10, 70, 40).add(41, 2.0).add(42, 1.0).add(50, 90.0);
    return w;
}

// A GBK drawing: Chinese texts and notes, a dimension with a stacked deviation in its block,
// a tolerance frame, a MIF-coded text, and single-line texts mirrored, turned, aligned and fit.
Writer gbk() {
    Writer w("AC1015", "ANSI_936");
    w.layer("0");
    w.layer("轮廓", 7, 50);
    w.dimstyles.push_back(Ent{"DIMSTYLE", {}}.add(2, "Standard").addi(70, 0).add(140, 3.5).add(40, 1.0));
    // part outline and a frame around the sheet
    w.line(0, 0, 297, 0, "轮廓");
    w.line(297, 0, 297, 210, "轮廓");
    w.line(297, 210, 0, 210, "轮廓");
    w.line(0, 210, 0, 0, "轮廓");
    // The part is a rectangle 100 wide and 40 high, the sizes that the plain texts "100" and "40"
    // further down give.
    w.line(60, 80, 160, 80, "轮廓");
    w.line(60, 120, 160, 120, "轮廓");
    w.line(60, 80, 60, 120, "轮廓");
    w.line(160, 80, 160, 120, "轮廓");
    w.add("TEXT").pt(10, 190, 70).add(40, 5.0).add(1, "技术要求");
    w.add("MTEXT").pt(10, 190, 62).add(40, 3.5).add(41, 100.0).addi(71, 1).pt(11, 1, 0)
        .add(1, "1. 调质处理 220~250HBW\\P2. 未注公差按 GB/T 1804-m");
    // The block holds the dimension as drawn: two extension lines, the dimension line and the
    // text. The DIMENSION entity below finds it by the name *D1, so both must change together.
    auto& d = w.block("*D1");
    d.ents.push_back(Ent{"LINE", {}}.pt(10, 60, 120).pt(11, 60, 140));
    d.ents.push_back(Ent{"LINE", {}}.pt(10, 160, 120).pt(11, 160, 140));
    d.ents.push_back(Ent{"LINE", {}}.pt(10, 60, 135).pt(11, 160, 135));
    d.ents.push_back(Ent{"MTEXT", {}}.pt(10, 110, 137).add(40, 3.5).addi(71, 8).pt(11, 1, 0)
                         .add(1, "%%c40\\S+0.025^0;"));
    w.add("DIMENSION").add(2, "*D1").pt(10, 160, 135).pt(11, 110, 137).addi(70, 32).add(3, "Standard")
        .pt(13, 60, 120).pt(14, 160, 120).add(50, 0.0);
    // %%v parts the cells of the frame and \Fgdt switches to the symbol font, so this makes four
    // cells: a symbol, the diameter tolerance 0.05 with a modifier, and the datums A and B.
    w.add("TOLERANCE").add(3, "Standard").pt(10, 60, 60).pt(11, 1, 0)
        .add(1, "{\\Fgdt;j}%%v%%c0.05{\\Fgdt;m}%%vA%%vB");
    // Each \M+5 is followed by the four hex digits of one double-byte character. The string itself
    // is ASCII, so the writer leaves it unconverted and the reader has to decode it.
    w.add("TEXT").pt(10, 230, 20).add(40, 3.5).add(1, "\\M+5B2C4\\M+5C1CF 45");
    w.add("TEXT").pt(10, 105, 70).add(40, 3.5).add(1, "100");
    w.add("TEXT").pt(10, 165, 98).add(40, 3.5).add(1, "40");
    // Group 71 with value 2 writes the text backwards, mirrored left to right.
    w.add("TEXT").pt(10, 20, 150).add(40, 3.5).addi(71, 2).add(1, "MIRRORED");
    w.add("TEXT").pt(10, 30, 60).add(40, 3.5).add(50, 90.0).add(1, "VERTICAL");
    // Both this and the next text are set between two points 60 apart. Aligned (3) scales the
    // height along with the width, fit (5) keeps the height and changes only the width.
    w.add("TEXT").pt(10, 20, 180).pt(11, 80, 180).add(40, 3.5).addi(72, 3).add(1, "ALIGNED");
    w.add("TEXT").pt(10, 20, 170).pt(11, 80, 170).add(40, 3.5).addi(72, 5).add(1, "FIT");
    return w;
}

// The GBK drawing with three entities drawn by mistake far from it: a short line a million units
// to the right, a text ten million units below and a line from the frame's corner to a point a
// hundred million units above.
Writer gbk_strays() {
    Writer w = gbk();
    w.line(1e6, 0, 1e6 + 10, 0, "0");
    w.add("TEXT").layer("0").pt(10, 100, -1e7).add(40, 3.5).add(1, "误画");
    // This line starts on the real frame, so a test that looks only for entities lying wholly
    // outside would miss it.
    w.line(297, 210, 297, 1e8, "0");
    return w;
}

}  // namespace

Writer gb_italic(double lean) {
    Writer w("AC1024", "ANSI_936");
    w.layer("0");
    // Group 40 at 0 leaves the style's height open, so each text brings its own.
    w.styles.push_back(
        Ent{"STYLE", {}}.add(2, "GB").addi(70, 0).add(40, 0.0).add(41, 0.8).add(50, lean).add(3, "gbeitc.shx"));
    w.line(0, 0, 297, 0);
    w.line(297, 0, 297, 210);
    w.line(297, 210, 0, 210);
    w.line(0, 210, 0, 0);
    w.line(60, 60, 160, 60);
    w.line(60, 140, 160, 140);
    w.line(60, 60, 60, 140);
    w.line(160, 60, 160, 140);
    // Without own_lean no group 51 is written and the lean can come only from the style. With a
    // lean of 0 the group is still written, so the upright twin has the same groups.
    auto text = [&](double x, double y, double h, const std::string& s, bool own_lean) -> Ent& {
        Ent& e = w.add("TEXT").pt(10, x, y).add(40, h).add(41, 0.8).add(7, "GB").add(1, s);
        if (own_lean) e.add(51, lean);
        return e;
    };
    // Group 50 turns the size upright beside the part's left edge, which runs from 60 to 140 and
    // so measures 80.
    text(50, 95, 3.5, "80±0.05", true).add(50, 90.0);
    text(100, 143, 3.5, "%%c28", false);
    text(105, 52, 3.5, "45", true);
    w.add("MTEXT").pt(10, 120, 150).add(40, 3.5).addi(71, 7).pt(11, 1, 0).add(7, "GB").add(1, "%%c10\\S+0.036^0;");
    text(200, 90, 5, "技术要求", false);
    text(185, 82, 3.5, "1.调质处理220～250HBW。", true);
    text(185, 76, 3.5, "2.未注公差按GB/T 1804-c。", true);
    text(185, 70, 3.5, "3.未注倒角C1。", false);
    text(185, 64, 3.5, "4.锐边倒钝，去毛刺。", false);
    return w;
}

Writer slanted_callouts(double turn, double lean) {
    Writer w("AC1024", "ANSI_936");
    w.layer("0");
    w.dimstyles.push_back(Ent{"DIMSTYLE", {}}.add(2, "Standard").addi(70, 0).add(140, 3.5).add(40, 1.0));
    w.line(0, 0, 297, 0);
    w.line(297, 0, 297, 210);
    w.line(297, 210, 0, 210);
    w.line(0, 210, 0, 0);
    const double a = turn * 3.14159265358979323846 / 180;
    // u points along the lettering and n a quarter turn to its left: a turn of 90 gives u = (0, 1)
    // and n = (-1, 0).
    const double ux = std::cos(a), uy = std::sin(a), nx = -std::sin(a), ny = std::cos(a);
    // each callout on a place of its own, 70 apart across and 50 apart up the sheet
    int place = 0;
    // Places fill row by row, four to a row: the sixth call has i = 5 and gives (110, 85). The
    // eight callouts take two rows and stay inside the frame.
    auto next = [&place]() {
        const int i = place++;
        return std::pair<double, double>{40.0 + 70.0 * (i % 4), 35.0 + 50.0 * (i / 4)};
    };
    auto text = [&](const std::string& s) {
        const auto [x, y] = next();
        w.add("TEXT").pt(10, x, y).add(40, 3.5).add(50, turn).add(51, lean).add(1, s);
    };
    auto mtext = [&](const std::string& s) {
        const auto [x, y] = next();
        // MTEXT takes its turn as the direction vector in group 11, where TEXT uses the angle in
        // group 50.
        w.add("MTEXT").pt(10, x, y).add(40, 3.5).addi(71, 7).pt(11, ux, uy).add(51, lean).add(1, s);
    };
    for (const char* s : {"110", "220%%p0.1", "%%c72H7"}) text(s);
    for (const char* s : {"110", "220%%p0.1", "%%c72H7", "100\\S0^-0.1;"}) mtext(s);
    // a tolerance frame and the datum it names, a letter in a square of its own
    {
        const auto [x, y] = next();
        w.add("TOLERANCE").add(3, "Standard").pt(10, x, y).pt(11, ux, uy).add(1, "{\\Fgdt;b}%%v0.03%%vB");
        // The square's centre lies 12 units below the frame's insertion point, measured in turned
        // axes, so it follows the turn. Its corners are 3 units off along u and n, giving sides of
        // 6, and k + 1 modulo 4 closes the last side.
        const double dx = x - 12 * nx, dy = y - 12 * ny;
        const double c[4][2] = {{-3, -3}, {3, -3}, {3, 3}, {-3, 3}};
        for (int k = 0; k < 4; ++k) {
            const double* p = c[k];
            const double* q = c[(k + 1) % 4];
            w.line(dx + p[0] * ux + p[1] * nx, dy + p[0] * uy + p[1] * ny, dx + q[0] * ux + q[1] * nx,
                   dy + q[0] * uy + q[1] * ny);
        }
        // Group 72 at 4 centres the letter on the point in group 11, the middle of the square.
        w.add("TEXT").pt(10, dx, dy).pt(11, dx, dy).addi(72, 4).add(40, 3.5).add(50, turn).add(51, lean).add(1, "B");
    }
    return w;
}

// The first three share one geometry and differ in version, so a difference between their results
// comes from the format. Each call builds new Writers that the caller may change.
std::vector<std::pair<std::string, Writer>> fixtures() {
    std::vector<std::pair<std::string, Writer>> out;
    out.emplace_back("ac1009", basic("AC1009", "ANSI_936"));
    out.emplace_back("ac1015_gbk", basic("AC1015", "ANSI_936"));
    out.emplace_back("ac1024", basic("AC1024", "ANSI_936"));
    out.emplace_back("gbk", gbk());
    out.emplace_back("gbk_strays", gbk_strays());
    return out;
}

}  // namespace kv::dxftest
