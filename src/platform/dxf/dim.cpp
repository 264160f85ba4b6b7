// Rebuilding a dimension's graphics from its definition points, its measurement and its
// dimension style with the dimension's own overrides (XDATA "DSTYLE").
#include <cmath>
#include <cstdio>
#include <map>
#include <string_view>
#include <vector>

#include "platform/dxf/dxf.hpp"

namespace kv::dxf {

namespace {

constexpr double PI = 3.14159265358979323846;

// Dimension settings by group code. Each getter takes a default for a code that neither the style
// nor an override sets.
struct Style {
    std::map<int, Tag> v;
    // The code's kind tells which member of the tag holds the number, so a setting stored as an
    // integer can still be read as a real; `integer` does the reverse and cuts off the fraction.
    double real(int code, double def) const {
        auto it = v.find(code);
        if (it == v.end()) return def;
        return kind_of(it->second.code) == Kind::Real ? it->second.d : static_cast<double>(it->second.i);
    }
    long long integer(int code, long long def) const {
        auto it = v.find(code);
        if (it == v.end()) return def;
        return kind_of(it->second.code) == Kind::Real ? static_cast<long long>(it->second.d) : it->second.i;
    }
    std::string str(int code, const std::string& def) const {
        auto it = v.find(code);
        return it == v.end() ? def : it->second.s;
    }
};

// Loads the style named by group 3 (or "Standard") first and the dimension's own overrides second,
// so that the overrides win. A style that is not found leaves only overrides and the getters'
// defaults.
Style style_of(const Document& doc, const Entity& e) {
    Style s;
    if (const TableEntry* st = doc.dimstyles.get(e.str(3, "Standard")))
        for (const Tag& t : st->tags)
            if (t.code != 2 && t.code != 5 && t.code != 100 && t.code != 105 && !s.v.count(t.code)) s.v[t.code] = t;
    // XDATA overrides: 1000 DSTYLE, 1002 {, (1070 code, value)*, 1002 }
    for (std::size_t k = 0; k < e.tags.size(); ++k) {
        if (!(e.tags[k].code == 1000 && e.tags[k].s == "DSTYLE")) continue;
        std::size_t j = k + 1;
        if (j < e.tags.size() && e.tags[j].code == 1002) ++j;
        // Takes whole pairs only: a code without a value after it, or any tag other than 1070
        // where a code is due, such as the closing 1002, ends the list.
        while (j + 1 < e.tags.size() && e.tags[j].code == 1070) {
            const int code = static_cast<int>(e.tags[j].i);
            const Tag& val = e.tags[j + 1];
            Tag t = val;
            t.code = code;
            // The getters pick the member by the setting's code, not by the code the value arrived
            // under, so the number is moved to the matching member. Text height 140 given as
            // integer 3 becomes d = 3.0.
            if (kind_of(code) == Kind::Real && kind_of(val.code) != Kind::Real) t.d = static_cast<double>(val.i);
            if (kind_of(code) != Kind::Real && kind_of(val.code) == Kind::Real) t.i = static_cast<long long>(val.d);
            s.v[code] = t;
            j += 2;
        }
        // Only the first DSTYLE section is read.
        break;
    }
    return s;
}

// Formats with fixed decimals, then trims: bit 8 of `zin` drops trailing zeros, bit 4 the leading
// one. 0.5 with dec 4 and zin 12 goes "0.5000", "0.5", ".5".
std::string fmt_num(double v, int dec, long long zin, char sep) {
    if (dec < 0) dec = 0;
    if (dec > 8) dec = 8;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", dec, v);
    std::string s = buf;
    // A small negative value that rounds to zero loses its sign: -0.001 with two decimals gives
    // "0.00", not "-0.00".
    if (s == "-0" || (s.rfind("-0.", 0) == 0 && s.find_first_not_of("-0.") == std::string::npos)) s.erase(0, 1);
    // Without a decimal point the zeros are significant: "100" stays as it is.
    if ((zin & 8) && s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    if ((zin & 4)) {
        if (s.rfind("0.", 0) == 0) s.erase(0, 1);
        else if (s.rfind("-0.", 0) == 0) s.erase(1, 1);
    }
    // The separator goes in last because the trimming above looks for '.'.
    for (char& c : s)
        if (c == '.') c = sep;
    return s;
}

Vec3 v_add(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 v_sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 v_mul(Vec3 a, double k) { return {a.x * k, a.y * k, a.z * k}; }
double v_dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double v_len(Vec3 a) { return std::sqrt(v_dot(a, a)); }

// Collects the graphics of one dimension in `out`, in the order they are added. It borrows `dim`,
// which must outlive it.
struct Builder {
    const Entity& dim;
    std::vector<EntityPtr> out;

    std::vector<Tag> base() const {
        std::vector<Tag> t;
        // Group 8 is the layer; entities on layer 0 of a block take the layer of whatever inserts
        // the block.
        t.push_back(Tag{8, "0", 0, 0});
        return t;
    }
    // DXF keeps y and z at the x code plus 10 and plus 20, so point 11 becomes groups 11, 21 and
    // 31.
    static void pt(std::vector<Tag>& t, int code, Vec3 p) {
        t.push_back(Tag{code, {}, p.x, 0});
        t.push_back(Tag{code + 10, {}, p.y, 0});
        t.push_back(Tag{code + 20, {}, p.z, 0});
    }
    void add(std::string type, std::vector<Tag> t) {
        auto e = std::make_shared<Entity>();
        e->type = std::move(type);
        e->tags = std::move(t);
        // New entities carry the source line of the dimension they were made from.
        e->line = dim.line;
        out.push_back(std::move(e));
    }
    void line(Vec3 a, Vec3 b) {
        check_finite(a);
        check_finite(b);
        auto t = base();
        pt(t, 10, a);
        pt(t, 11, b);
        add("LINE", std::move(t));
    }
    // `dir` runs from the tip back into the arrow's body and need not be of unit length. Size 3 at
    // the origin along +x gives the base corners (3, 0.5) and (3, -0.5). A zero direction or size
    // draws nothing.
    void arrow(Vec3 tip, Vec3 dir, double size) {
        const double l = std::hypot(dir.x, dir.y);
        if (!(l > 0) || !(size > 0)) return;
        const double dx = dir.x / l, dy = dir.y / l;
        Vec3 b{tip.x + dx * size, tip.y + dy * size, tip.z};
        Vec3 p{b.x - dy * size / 6, b.y + dx * size / 6, tip.z}, q{b.x + dy * size / 6, b.y - dx * size / 6, tip.z};
        auto t = base();
        pt(t, 10, tip);
        pt(t, 11, p);
        pt(t, 12, q);
        // SOLID takes four corners; repeating the third makes it a triangle.
        pt(t, 13, q);
        add("SOLID", std::move(t));
    }
    // Angles are in degrees and the arc runs counterclockwise from a0 to a1.
    void arc(Vec3 c, double r, double a0, double a1) {
        auto t = base();
        pt(t, 10, c);
        t.push_back(Tag{40, {}, r, 0});
        t.push_back(Tag{50, {}, a0, 0});
        t.push_back(Tag{51, {}, a1, 0});
        add("ARC", std::move(t));
    }
    // The box a basic dimension's text stands in: `width` along the text written from its
    // bottom centre `at` at `angle_deg`, `h` high, `gap` clear of it on every side.
    void box(Vec3 at, double width, double h, double angle_deg, double gap) {
        const double a = angle_deg * PI / 180;
        const Vec3 u{std::cos(a), std::sin(a), 0}, n{-std::sin(a), std::cos(a), 0};
        // The lower left corner. Width 10, height 2.5 and gap 0.5 at the origin, unrotated, give a
        // box from (-5.5, -0.5) to (5.5, 3).
        const Vec3 p0 = v_add(at, v_add(v_mul(u, -width / 2 - gap), v_mul(n, -gap)));
        const Vec3 p1 = v_add(p0, v_mul(u, width + 2 * gap));
        const Vec3 p2 = v_add(p1, v_mul(n, h + 2 * gap));
        const Vec3 p3 = v_add(p0, v_mul(n, h + 2 * gap));
        line(p0, p1);
        line(p1, p2);
        line(p2, p3);
        line(p3, p0);
    }
    void text(const std::string& s, Vec3 at, double h, double angle_deg) {
        if (s.empty()) return;
        check_finite(at);
        auto t = base();
        pt(t, 10, at);
        t.push_back(Tag{40, {}, h, 0});
        t.push_back(Tag{71, {}, 0, 8});  // bottom centre: the text sits above the dimension line
        const double a = angle_deg * PI / 180;
        // The rotation is given as a direction vector in group 11, not as an angle.
        pt(t, 11, Vec3{std::cos(a), std::sin(a), 0});
        t.push_back(Tag{1, s, 0, 0});
        add("MTEXT", std::move(t));
    }
};

// How many glyphs a dimension text shows: a control code of two percent signs and a letter
// ("%%c", "%%d", "%%p") is one, as is a character of several bytes.
std::size_t shown_glyphs(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t k = 0; k < s.size(); ++n) {
        // "%%c20" counts as 3. Two percent signs at the very end have no letter after them and
        // count as two glyphs.
        if (s.compare(k, 2, "%%") == 0 && k + 2 < s.size()) k += 3;
        else {
            const auto b = static_cast<unsigned char>(s[k]);
            // The lead byte gives the length of a UTF-8 character, so "Ø" advances by 2 and counts
            // once.
            k += b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        }
    }
    return n;
}

// The measured text that stands in for "<>": without its sign when the text just before "<>"
// already ends with that sign ("R<>", "%%c<>", "Ø<>"), which would otherwise read "RR5".
std::string measured_for(std::string_view before, const std::string& prefix, const std::string& value) {
    // Other dimensions have an empty prefix and use `none`, so their value comes back whole. With
    // the prefix "%%c", "Ø" before the mark turns "%%c20" into "20".
    static const std::vector<std::string_view> radius = {"R", "r"}, diameter = {"%%c", "%%C", "Ø", "ø", "⌀"}, none;
    const auto& signs = prefix == "R" ? radius : prefix == "%%c" ? diameter : none;
    if (!std::string_view(value).starts_with(prefix)) return value;
    for (std::string_view sign : signs)
        if (before.ends_with(sign)) return value.substr(prefix.size());
    return value;
}

}  // namespace

// Reads the style, draws lines and arrows by dimension type while finding the measurement,
// composes and places the text, then stores the result as the dimension's block in `doc` and
// returns the same graphics as items.
std::vector<Item> rerender_dimension_impl(Document& doc, const Item& dim) {
    const Entity& e = *dim.e;
    const Style st = style_of(doc, e);
    // A scale of zero or less counts as 1. It multiplies the drawn sizes (arrows, offsets, text,
    // gap), not the measured value.
    const double scale = [&] {
        const double s = st.real(40, 1.0);
        return s > 0 ? s : 1.0;
    }();
    const double asz = st.real(41, 2.5) * scale;
    const double exo = st.real(42, 0.625) * scale;
    const double exe = st.real(44, 1.25) * scale;
    const double txt = st.real(140, 2.5) * scale;
    // A negative gap asks for the text in a box: a basic (theoretically exact) dimension.
    const double gap = std::abs(st.real(147, 0.625)) * scale;
    const bool boxed = st.real(147, 0.625) < 0;
    // Factor for measured lengths; 0 would turn every length into 0 and is read as 1.
    const double lfac = st.real(144, 1.0) == 0 ? 1.0 : st.real(144, 1.0);
    const int dec = static_cast<int>(st.integer(271, 4));
    const long long zin = st.integer(78, 0);
    const long long dsep = st.integer(278, '.');
    // The setting is a character code: 44 gives a comma. Codes outside 1 to 127 fall back to the
    // point, since `fmt_num` replaces a single char.
    const char sep = dsep > 0 && dsep < 128 ? static_cast<char>(dsep) : '.';
    const std::string post = st.str(3, "");
    const bool tol = st.integer(71, 0) != 0;
    const double tp = st.real(47, 0), tm = st.real(48, 0);
    const int tdec = static_cast<int>(st.integer(272, dec));

    // The low three bits hold the type and the higher ones are flags: 70 is type 6 with flag 64,
    // which the ordinate branch tests.
    const long long kind = e.integer(70, 0) & 7;
    Vec3 p10 = e.point(10), p11 = e.point(11), p13 = e.point(13), p14 = e.point(14), p15 = e.point(15),
         p16 = e.point(16);
    for (const Vec3& p : {p10, p11, p13, p14, p15, p16}) check_finite(p);
    // Only an absent group 11 leads to a computed text position; a text point at the origin is
    // kept.
    const bool has_text_pt = e.has(11);
    Builder b{e, {}};
    double measure = 0;
    std::string prefix;
    Vec3 text_at = p11;
    double text_angle = 0;
    bool angular = false;

    if (kind == 0 || kind == 1) {
        Vec3 dir;
        if (kind == 0) {
            const double r = e.real(50, 0) * PI / 180;
            dir = {std::cos(r), std::sin(r), 0};
        } else {
            // An aligned dimension runs from p13 to p14. If they coincide, the x axis stands in,
            // which avoids dividing by zero.
            dir = v_sub(p14, p13);
            const double l = v_len(dir);
            dir = l > 0 ? v_mul(dir, 1 / l) : Vec3{1, 0, 0};
        }
        Vec3 nrm{-dir.y, dir.x, 0};
        // the dimension line passes through p10 along dir
        auto foot = [&](Vec3 p) { return v_add(p10, v_mul(dir, v_dot(v_sub(p, p10), dir))); };
        Vec3 a = foot(p13), c = foot(p14);
        // Measured along `dir`: from (0, 0) to (30, 40) a dimension rotated by 0 gives 30, an
        // aligned one 50.
        measure = std::abs(v_dot(v_sub(p14, p13), dir));
        auto ext = [&](Vec3 origin, Vec3 on_line) {
            Vec3 d = v_sub(on_line, origin);
            const double l = v_len(d);
            if (l <= 0) return;
            Vec3 u = v_mul(d, 1 / l);
            b.line(v_add(origin, v_mul(u, exo)), v_add(on_line, v_mul(u, exe)));
        };
        ext(p13, a);
        ext(p14, c);
        b.line(a, c);
        b.arrow(a, v_sub(c, a), asz);
        b.arrow(c, v_sub(a, c), asz);
        text_angle = std::atan2(dir.y, dir.x) * 180 / PI;
        // Turns text that would stand upside down: 135 becomes -45 and -90 becomes 90. The 0.001
        // degree margin keeps rounding noise from flipping vertical text.
        if (text_angle > 90.001 || text_angle < -89.999) text_angle += text_angle > 0 ? -180 : 180;
        if (!has_text_pt) text_at = v_add(v_mul(v_add(a, c), 0.5), v_mul(nrm, gap));
        (void)nrm;
    } else if (kind == 3 || kind == 4) {
        // diameter: p15 and p10 are opposite points; radius: p10 centre, p15 on the curve
        Vec3 from = kind == 3 ? p15 : p10, to = kind == 3 ? p10 : p15;
        measure = kind == 3 ? v_len(v_sub(p10, p15)) : v_len(v_sub(p15, p10));
        prefix = kind == 3 ? "%%c" : "R";
        b.line(from, to);
        b.arrow(p15, v_sub(kind == 3 ? p10 : p10, p15), asz);
        // A diameter has an arrow at both ends, a radius only at p15 on the curve.
        if (kind == 3) b.arrow(p10, v_sub(p15, p10), asz);
        Vec3 d = v_sub(to, from);
        text_angle = std::atan2(d.y, d.x) * 180 / PI;
        if (text_angle > 90.001 || text_angle < -89.999) text_angle += text_angle > 0 ? -180 : 180;
        if (!has_text_pt) text_at = v_mul(v_add(from, to), 0.5);
    } else if (kind == 2 || kind == 5) {
        angular = true;
        Vec3 c, s1, s2;
        if (kind == 5) {
            c = p15;
            s1 = p13;
            s2 = p14;
        } else {
            // two lines p13-p14 and p10-p15: their intersection is the vertex
            Vec3 d1 = v_sub(p14, p13), d2 = v_sub(p10, p15);
            // Cross product of the two directions, near zero for parallel lines. For (0, 0)-(10,
            // 0) and (5, -5)-(5, 5) it is 100 and tt is 0.5, so the vertex is (5, 0).
            const double den = d1.x * d2.y - d1.y * d2.x;
            if (std::abs(den) < 1e-12) throw kv::ValueError("角度标注的两条线平行");
            const double tt = ((p15.x - p13.x) * d2.y - (p15.y - p13.y) * d2.x) / den;
            c = v_add(p13, v_mul(d1, tt));
            s1 = p14;
            s2 = p10;
        }
        double a1 = std::atan2(s1.y - c.y, s1.x - c.x) * 180 / PI;
        double a2 = std::atan2(s2.y - c.y, s2.x - c.x) * 180 / PI;
        // The added turns keep the `fmod` argument positive: from 170 to -170 gives 20. Above 180
        // the ends are swapped to measure the smaller angle: from 10 to -80 gives 270, then 90
        // starting at -80.
        double sweep = std::fmod(a2 - a1 + 720, 360);
        if (sweep > 180) {
            std::swap(a1, a2);
            sweep = 360 - sweep;
        }
        measure = sweep;
        const Vec3 arcp = kind == 5 ? p10 : p16;
        // The radius comes from the arc point; if that lies on the vertex, the distance to the
        // first side's point is used, but at least 1.
        const double r = v_len(v_sub(arcp, c)) > 0 ? v_len(v_sub(arcp, c)) : std::max(v_len(v_sub(s1, c)), 1.0);
        b.arc(c, r, a1, a1 + sweep);
        const double mid = (a1 + sweep / 2) * PI / 180;
        text_angle = 0;
        if (!has_text_pt) text_at = {c.x + (r + gap) * std::cos(mid), c.y + (r + gap) * std::sin(mid), 0};
    } else {
        // ordinate: a leader from the feature to the text
        const bool xtype = (e.integer(70, 0) & 64) != 0;
        // The signed offset of p13 from p10, along x when flag 64 is set and along y otherwise.
        measure = xtype ? p13.x - p10.x : p13.y - p10.y;
        b.line(p13, p14);
        if (!has_text_pt) text_at = p14;
    }
    if (!std::isfinite(measure)) throw kv::ValueError("尺寸标注的测量值无效");
    // A positive stored measurement replaces the computed one. Angles keep the computed degrees,
    // and a stored zero or negative value is passed over.
    if (e.has(42) && std::isfinite(e.real(42, 0)) && e.real(42, 0) > 0 && !angular) measure = e.real(42, 0);
    std::string value = angular ? fmt_num(measure, static_cast<int>(st.integer(179, 0)), zin, sep) + "%%d"
                                : prefix + fmt_num(measure * lfac, dec, zin, sep);
    // A post text with "<>" wraps the value, one without it is appended: "50" becomes "50 mm" with
    // either "<> mm" or " mm".
    if (!post.empty()) {
        const auto at = post.find("<>");
        value = at == std::string::npos
                    ? value + post
                    : post.substr(0, at) + measured_for(post.substr(0, at), prefix, value) + post.substr(at + 2);
    }
    // Equal deviations give one plus-minus value, others a stacked pair. The lower one gets its
    // minus sign here: 0.2 and 0.1 with trailing zeros dropped read +0.2 over -0.1. It becomes
    // part of `value`, so "<>" below brings it along.
    if (tol && (tp != 0 || tm != 0)) {
        if (std::abs(tp - tm) < 1e-12 && tp != 0) value += "%%p" + fmt_num(tp, tdec, zin, sep);
        else value += "\\S+" + fmt_num(tp, tdec, zin, sep) + "^-" + fmt_num(tm, tdec, zin, sep) + ";";
    }
    std::string shown = e.str(1, "");
    // No text shows the measurement, a single space hides it, and any other text replaces it, with
    // each "<>" filled in.
    if (shown.empty()) shown = value;
    else if (shown == " ") shown.clear();
    else {
        std::string r;
        for (std::size_t k = 0; k < shown.size();) {
            if (shown.compare(k, 2, "<>") == 0) {
                // Passes what has been built so far, so a sign written just before the mark is not
                // doubled.
                r += measured_for(r, prefix, value);
                k += 2;
            } else {
                r += shown[k++];
            }
        }
        shown = r;
    }
    b.text(shown, text_at, txt, text_angle);
    // the box round the text, its width taken at about three quarters of the text height a glyph
    if (boxed && !shown.empty()) b.box(text_at, 0.75 * txt * static_cast<double>(shown_glyphs(shown)), txt, text_angle, gap);

    Block blk;
    blk.name = e.str(2, "");
    if (blk.name.empty()) {
        // A dimension without a block name gets one numbered by the size of `dim_blocks`; the
        // entry added next links it to this entity and moves the number on.
        blk.name = "*KV_DIM_" + std::to_string(doc.dim_blocks.size() + 1);
        doc.dim_blocks[dim.e.get()] = blk.name;
    }
    blk.entities.assign(b.out.begin(), b.out.end());
    doc.set_block(blk);
    std::vector<Item> items;
    // Each item takes over the placement fields of the dimension's own item.
    for (const auto& c : b.out) items.push_back(Item{c, dim.x, dim.has_x});
    return items;
}

}  // namespace kv::dxf
