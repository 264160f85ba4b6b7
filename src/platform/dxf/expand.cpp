// DXF expansion: block references, dimension blocks, and composite entities (leaders,
// multileaders, multi-lines, tables) into plain entities in world coordinates.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/dxf/dxf.hpp"

namespace kv::dxf {

namespace {

constexpr double PI = 3.14159265358979323846;

// These builders fill only the value field named by their type and leave the others zero or empty,
// so the builder chosen has to match the field that readers of the code look at.
Tag real_tag(int code, double v) { return Tag{code, {}, v, 0}; }
Tag int_tag(int code, long long v) { return Tag{code, {}, 0, v}; }
Tag str_tag(int code, std::string v) { return Tag{code, std::move(v), 0, 0}; }

// Writes x, y and z as three adjacent groups, for example 10, 20, 30 or 210, 220, 230. Keep them
// adjacent and in this order: the point readers below take y and z only from the groups that
// directly follow x.
void put_point(std::vector<Tag>& t, int code, Vec3 p) {
    t.push_back(real_tag(code, p.x));
    t.push_back(real_tag(code + 10, p.y));
    t.push_back(real_tag(code + 20, p.z));
}

// Graphic properties a composite entity hands to the entities built from it.
void inherit(std::vector<Tag>& t, const Entity& from) {
    // Layer, line type, line weight, colour and line type scale. A property the source lacks is
    // left out rather than given a default, so the built entity leaves it unset in the same way.
    for (int code : {8, 6, 370, 62, 48})
        if (const Tag* g = from.find(code)) t.push_back(*g);
}

// The result is shared as const, so all groups have to be in `tags` before the call. `line` is the
// source entity's position, which lets a message about a built entity still point into the file.
EntityPtr make(std::string type, std::vector<Tag> tags, int line) {
    auto e = std::make_shared<Entity>();
    e->type = std::move(type);
    e->tags = std::move(tags);
    e->line = line;
    return e;
}

// The points are stored as given, in the coordinates of `from`; the transform to world is attached
// separately by `child`.
EntityPtr line_entity(const Entity& from, Vec3 a, Vec3 b) {
    std::vector<Tag> t;
    inherit(t, from);
    put_point(t, 10, a);
    put_point(t, 11, b);
    return make("LINE", std::move(t), from.line);
}

// A filled arrowhead at `tip` pointing away from `from_pt`, in the xy plane.
EntityPtr arrow_entity(const Entity& from, Vec3 tip, Vec3 toward, double size) {
    // `toward` only gives the direction in which the arrow's body extends from the tip. With tip
    // (0,0), toward (10,0) and size 3 the base centre is (3,0) and the corners are (3,0.5) and
    // (3,-0.5), so the head is a third as wide as it is long.
    double dx = toward.x - tip.x, dy = toward.y - tip.y;
    const double l = std::hypot(dx, dy);
    // Written as negated comparisons so that NaN is refused along with zero and negative values.
    // Callers have to test for the null result.
    if (!(l > 0) || !(size > 0)) return nullptr;
    dx /= l;
    dy /= l;
    Vec3 base{tip.x + dx * size, tip.y + dy * size, tip.z};
    Vec3 a{base.x - dy * size / 6, base.y + dx * size / 6, tip.z};
    Vec3 b{base.x + dy * size / 6, base.y - dx * size / 6, tip.z};
    std::vector<Tag> t;
    inherit(t, from);
    put_point(t, 10, tip);
    put_point(t, 11, a);
    put_point(t, 12, b);
    // A SOLID has four corners; repeating the third one makes it a triangle.
    put_point(t, 13, b);
    return make("SOLID", std::move(t), from.line);
}

// Hands on the parent's transform unchanged, so the points of `e` have to be in the parent's own
// coordinates, not already in world coordinates.
Item child(EntityPtr e, const Item& parent) {
    Item it{std::move(e), parent.x, parent.has_x};
    return it;
}

// Looks in the dimension style named by group 3, or in "Standard" when the entity names none.
// `def` serves both a missing style and a style without the code.
double style_real(const Document& doc, const Entity& e, int code, double def) {
    const TableEntry* st = doc.dimstyles.get(e.str(3, "Standard"));
    return st ? st->real(code, def) : def;
}

std::vector<Item> leader(const Document& doc, const Item& it) {
    const Entity& e = *it.e;
    std::vector<Vec3> v;
    // Group 10 repeats once per vertex, so the list is walked in order instead of asking for a
    // single point. A y or z that does not directly follow stays 0.
    for (std::size_t k = 0; k < e.tags.size(); ++k) {
        if (e.tags[k].code != 10) continue;
        Vec3 p{e.tags[k].d, 0, 0};
        if (k + 1 < e.tags.size() && e.tags[k + 1].code == 20) p.y = e.tags[k + 1].d;
        if (k + 2 < e.tags.size() && e.tags[k + 2].code == 30) p.z = e.tags[k + 2].d;
        check_finite(p);
        v.push_back(p);
    }
    std::vector<Item> out;
    for (std::size_t i = 1; i < v.size(); ++i) out.push_back(child(line_entity(e, v[i - 1], v[i]), it));
    // An absent group 71 counts as "arrow on". The head sits on the first vertex and its body runs
    // toward the second; its length is the style's arrow size times its overall scale, 2.5 * 1.0
    // when the style gives neither.
    if (v.size() >= 2 && e.integer(71, 1) != 0) {
        const double size = style_real(doc, e, 41, 2.5) * style_real(doc, e, 40, 1.0);
        if (auto a = arrow_entity(e, v[0], v[1], size)) out.push_back(child(a, it));
    }
    return out;
}

// Walks the context data as a small state machine, because the same code means different things at
// each nesting level: 10 is the landing point inside a leader but a vertex inside a leader line,
// and 304 is the text at the top level but opens a leader line inside a leader. Lines and arrows
// are emitted as their sections close, the text last.
std::vector<Item> multileader(const Document& doc, const Item& it) {
    const Entity& e = *it.e;
    std::vector<Item> out;
    const auto& g = e.tags;
    std::size_t k = 0;
    // Compares with the code at `i` plus 10 and 20, so one helper reads points starting at 10, 11,
    // 12 or 13. Missing coordinates stay 0.
    auto pt = [&](std::size_t i) {
        Vec3 p{g[i].d, 0, 0};
        if (i + 1 < g.size() && g[i + 1].code == g[i].code + 10) p.y = g[i + 1].d;
        if (i + 2 < g.size() && g[i + 2].code == g[i].code + 20) p.z = g[i + 2].d;
        return p;
    };
    // context data
    while (k < g.size() && !(g[k].code == 300 && g[k].s == "CONTEXT_DATA{")) ++k;
    if (k == g.size()) return out;
    ++k;
    std::string text;
    bool has_text = false;
    Vec3 text_at, text_dir{1, 0, 0};
    // These are fallbacks until the context data supplies its own values; the arrow size starts
    // from the style and a group 140 replaces it.
    double text_h = 2.5, arrow = style_real(doc, e, 41, 2.5), width = 0;
    long long attach = 1;
    int depth = 0;  // 0 context, 1 leader, 2 leader line
    Vec3 last;
    bool have_last = false;
    Vec3 dogleg_dir{1, 0, 0};
    double dogleg_len = 0;
    std::vector<Vec3> line;
    auto flush_leader = [&]() {};
    (void)flush_leader;
    for (; k < g.size(); ++k) {
        const Tag& t = g[k];
        if (depth == 0) {
            // The closing mark of the context ends the whole scan, so groups after it cannot
            // overwrite the values collected here.
            if (t.code == 301 && t.s == "}") break;
            if (t.code == 302 && t.s == "LEADER{") {
                // Forget the previous leader's landing point and dogleg length; otherwise a leader
                // without them would be drawn to its neighbour's landing.
                depth = 1;
                have_last = false;
                dogleg_len = 0;
                continue;
            }
            if (t.code == 41) text_h = t.d;
            else if (t.code == 140) arrow = t.d;
            else if (t.code == 290) has_text = has_text || t.i != 0;
            else if (t.code == 304) text = t.s;
            else if (t.code == 12) text_at = pt(k);
            else if (t.code == 13) text_dir = pt(k);
            else if (t.code == 43) width = t.d;
            else if (t.code == 171) attach = t.i;
        } else if (depth == 1) {
            if (t.code == 303 && t.s == "}") {
                // The dogleg is the short segment from the landing point toward the text. Landing
                // (10,5), direction (1,0) and length 2 give a line to (12,5). It needs a landing
                // point read in this same leader.
                if (have_last && dogleg_len > 0) {
                    Vec3 b{last.x + dogleg_dir.x * dogleg_len, last.y + dogleg_dir.y * dogleg_len, last.z};
                    out.push_back(child(line_entity(e, last, b), it));
                }
                depth = 0;
                continue;
            }
            if (t.code == 304 && t.s == "LEADER_LINE{") {
                depth = 2;
                line.clear();
                continue;
            }
            if (t.code == 10) { last = pt(k); have_last = true; }
            else if (t.code == 11) dogleg_dir = pt(k);
            else if (t.code == 40) dogleg_len = t.d;
        } else {
            if (t.code == 305 && t.s == "}") {
                // The stored vertices do not include the landing point, so it is appended to join
                // the line to the dogleg. This relies on the leader's group 10 coming before its
                // lines.
                if (have_last) line.push_back(last);
                for (auto& p : line) check_finite(p);
                for (std::size_t i = 1; i < line.size(); ++i) out.push_back(child(line_entity(e, line[i - 1], line[i]), it));
                // The arrow belongs at the first vertex, the end away from the text, and takes its
                // direction from the second.
                if (line.size() >= 2)
                    if (auto a = arrow_entity(e, line[0], line[1], arrow)) out.push_back(child(a, it));
                depth = 1;
                continue;
            }
            if (t.code == 10) line.push_back(pt(k));
        }
    }
    if (has_text && !text.empty()) {
        std::vector<Tag> t;
        inherit(t, e);
        put_point(t, 10, text_at);
        // A zero or negative height would give unusable text, so it falls back to 2.5. Likewise an
        // attachment outside 1 to 9 becomes 1, top left.
        t.push_back(real_tag(40, text_h > 0 ? text_h : 2.5));
        t.push_back(real_tag(41, width));
        t.push_back(int_tag(71, attach >= 1 && attach <= 9 ? attach : 1));
        put_point(t, 11, text_dir);
        t.push_back(str_tag(1, text));
        out.push_back(child(make("MTEXT", std::move(t), e.line), it));
    }
    return out;
}

// Collects the vertices with their miter directions and element offsets first, then draws each
// element as its own chain of lines through all vertices.
std::vector<Item> mline(const Item& it) {
    const Entity& e = *it.e;
    const auto& g = e.tags;
    // `offsets` has one entry per element, in file order, so the same index means the same element
    // at each vertex.
    struct V {
        Vec3 p, miter;
        std::vector<double> offsets;
    };
    std::vector<V> vs;
    for (std::size_t k = 0; k < g.size(); ++k) {
        const Tag& t = g[k];
        auto pt = [&](std::size_t i) {
            Vec3 p{g[i].d, 0, 0};
            if (i + 1 < g.size() && g[i + 1].code == g[i].code + 10) p.y = g[i + 1].d;
            if (i + 2 < g.size() && g[i + 2].code == g[i].code + 20) p.z = g[i + 2].d;
            return p;
        };
        // Group 11 opens a vertex; miter and element groups attach to the latest one, and are
        // ignored if they come before any vertex.
        if (t.code == 11) vs.push_back({pt(k), {}, {}});
        else if (t.code == 13 && !vs.empty()) vs.back().miter = pt(k);
        else if (t.code == 74 && !vs.empty()) {
            // element parameters: the first is the offset along the miter
            const long long n = t.i;
            // The count comes from the file, so it is bounded before it controls a loop.
            if (n < 0 || n > 1000) throw kv::ValueError("多线参数无效");
            // Reading stops at the first group that is not 41, so a list shorter than its count
            // does not run into other data. An offset is stored even when there are no parameters
            // (as 0), because skipping it would shift the later elements' indexes.
            double first = 0;
            std::size_t j = k + 1;
            for (long long c = 0; c < n && j < g.size() && g[j].code == 41; ++c, ++j)
                if (c == 0) first = g[j].d;
            vs.back().offsets.push_back(first);
        }
    }
    std::vector<Item> out;
    if (vs.size() < 2) return out;
    const bool closed = (e.integer(71, 0) & 2) != 0;
    // The first vertex decides how many elements are drawn. A later vertex with fewer offsets uses
    // 0, which puts the element on the vertex itself.
    std::size_t elems = vs[0].offsets.size();
    for (std::size_t el = 0; el < elems; ++el) {
        std::vector<Vec3> pts;
        for (auto& v : vs) {
            const double off = el < v.offsets.size() ? v.offsets[el] : 0;
            // The offset is measured along the miter, not across the segment: vertex (10,0), miter
            // (0,1) and offset 0.5 give (10,0.5).
            Vec3 p{v.p.x + v.miter.x * off, v.p.y + v.miter.y * off, v.p.z + v.miter.z * off};
            check_finite(p);
            pts.push_back(p);
        }
        for (std::size_t i = 1; i < pts.size(); ++i) out.push_back(child(line_entity(e, pts[i - 1], pts[i]), it));
        if (closed) out.push_back(child(line_entity(e, pts.back(), pts.front()), it));
    }
    return out;
}

// Draws the table through the block named in group 2 instead of laying out cells; without that
// block the result is empty.
std::vector<Item> table(const Document& doc, const Item& it) {
    std::vector<Item> out;
    const Entity& e = *it.e;
    const Block* b = doc.block(e.str(2, ""));
    if (!b) return out;
    // The shift to the insertion point has to act before the outer transform, hence its place on
    // the right of the product.
    Xform x = Xform::translate(e.point(10));
    if (it.has_x) x = it.x * x;
    for (const auto& c : b->entities) out.push_back(Item{c, x, true});
    return out;
}


// ---- proxy graphics ----

// The graphics that a custom object stores for programs that do not know it: a byte stream of
// primitives (circles, arcs, polylines, texts). Every length is checked against the stream.
class ProxyReader {
public:
    explicit ProxyReader(std::string b) : b_(std::move(b)) {}
    // Testing `n` against the size first keeps the subtraction from wrapping, and subtracting
    // instead of adding `p_ + n` keeps a huge `n` from overflowing.
    bool has(std::size_t n) const { return n <= b_.size() && p_ <= b_.size() - n; }
    // Builds the value byte by byte, lowest first, so the host's byte order does not matter: 2C 01
    // 00 00 gives 300.
    std::int32_t i32() {
        need(4);
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(b_[p_ + k])) << (8 * k);
        p_ += 4;
        return static_cast<std::int32_t>(v);
    }
    double f64() {
        need(8);
        std::uint64_t v = 0;
        for (int k = 0; k < 8; ++k) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(b_[p_ + k])) << (8 * k);
        p_ += 8;
        double d;
        std::memcpy(&d, &v, 8);
        return d;
    }
    // The braces matter: they fix left-to-right evaluation, so the three reads land in x, y, z.
    // Function arguments would have no such order.
    Vec3 pt() {
        Vec3 v{f64(), f64(), f64()};
        return v;
    }
    // A string ended by a zero (one byte or two), padded to four bytes.
    std::string str(bool wide) {
        const std::size_t start = p_;
        std::u32string u;
        std::string narrow;
        if (wide) {
            for (;;) {
                need(2);
                const unsigned c = static_cast<unsigned char>(b_[p_]) | (static_cast<unsigned char>(b_[p_ + 1]) << 8);
                p_ += 2;
                if (c == 0) break;
                // A surrogate half becomes U+FFFD, so no pair is joined and no value exceeds
                // 0xFFFF; the three-byte form below is therefore the longest one needed.
                u += static_cast<char32_t>(c >= 0xD800 && c <= 0xDFFF ? 0xFFFD : c);
            }
        } else {
            for (;;) {
                need(1);
                const char c = b_[p_++];
                if (c == 0) break;
                narrow += c;
            }
        }
        // Padding is counted from the start of the string and includes the terminator: "abcd" uses
        // 5 bytes and skips 3 more. Padding missing at the very end of the stream is tolerated.
        const std::size_t used = p_ - start;
        const std::size_t pad = (4 - used % 4) % 4;
        if (has(pad)) p_ += pad;
        if (wide) {
            std::string out;
            for (char32_t c : u) {
                if (c < 0x80) out += static_cast<char>(c);
                else if (c < 0x800) { out += static_cast<char>(0xC0 | (c >> 6)); out += static_cast<char>(0x80 | (c & 0x3F)); }
                else { out += static_cast<char>(0xE0 | (c >> 12)); out += static_cast<char>(0x80 | ((c >> 6) & 0x3F)); out += static_cast<char>(0x80 | (c & 0x3F)); }
            }
            return out;
        }
        return narrow;
    }
    std::size_t pos() const { return p_; }
    // A position equal to the size is allowed, since the last primitive ends exactly there.
    void seek(std::size_t p) {
        if (p > b_.size()) throw kv::ValueError("代理图形数据不完整");
        p_ = p;
    }
    std::size_t size() const { return b_.size(); }

private:
    std::string b_;
    std::size_t p_ = 0;
    void need(std::size_t n) const {
        if (!has(n)) throw kv::ValueError("代理图形数据不完整");
    }
};

// Joins the hex chunks (310) that follow the length group and precede group 93. A declared length
// of -1 means none was found, and then nothing is cut.
std::string proxy_bytes(const Entity& e) {
    long long declared = -1;
    if (const Tag* t = e.find(92)) declared = t->i;
    else if (const Tag* t2 = e.find(160)) declared = t2->i;
    std::string out;
    bool in = false;
    for (const Tag& t : e.tags) {
        if (t.code == 92 || t.code == 160) in = true;
        else if (t.code == 93) in = false;  // the object's own data follows
        if (!in || t.code != 310) continue;
        // Two digits make a byte, so "1F" gives 1 * 16 + 15 = 31. An odd last digit is dropped,
        // and a character that is not a hex digit counts as 0.
        for (std::size_t k = 0; k + 1 < t.s.size(); k += 2) {
            auto hv = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 0; };
            out += static_cast<char>(hv(t.s[k]) * 16 + hv(t.s[k + 1]));
        }
        if (declared >= 0 && static_cast<long long>(out.size()) >= declared) break;
    }
    // The last chunk may run past the declared length. A stream shorter than declared is passed on
    // as it is; the reader's own bounds checks deal with it.
    if (declared >= 0 && static_cast<long long>(out.size()) > declared) out.resize(static_cast<std::size_t>(declared));
    return out;
}

bool has_proxy(const Entity& e) {
    if (!(e.has(92) || e.has(160))) return false;
    return e.has(310);
}

std::vector<Item> proxy(const Item& it) {
    const Entity& e = *it.e;
    ProxyReader r(proxy_bytes(e));
    std::vector<Item> out;
    // Too short for the header of size and count means no graphics, not an error.
    if (!r.has(8)) return out;
    r.i32();  // total size
    const std::int32_t count = r.i32();
    if (count < 0 || count > 1000000) throw kv::ValueError("代理图形数据无效");
    auto base = [&]() {
        std::vector<Tag> t;
        inherit(t, e);
        return t;
    };
    // Ends at the count or when no further primitive header fits, so a count larger than the data
    // does not raise by itself.
    for (std::int32_t n = 0; n < count && r.has(8); ++n) {
        const std::size_t start = r.pos();
        const std::int32_t size = r.i32();
        const std::int32_t type = r.i32();
        // The size includes its own 8-byte header. A smaller value would place `end` inside the
        // header, and a larger one than the remaining bytes would place it beyond the stream.
        if (size < 8 || static_cast<std::size_t>(size) > r.size() - start) throw kv::ValueError("代理图形数据无效");
        const std::size_t end = start + static_cast<std::size_t>(size);
        switch (type) {
            case 2: {  // circle
                Vec3 c = r.pt();
                const double rad = r.f64();
                Vec3 nrm = r.pt();
                check_finite(c);
                // the centre is given in world coordinates: bring it into the circle's own plane
                const Xform o = Xform::ocs(nrm);
                // Multiplies by the transpose of the OCS matrix, which for a rotation is its
                // inverse. With normal (0,0,-1) the OCS x axis is (-1,0,0), so the centre (5,2,0)
                // becomes (-5,2,0).
                const Vec3 local{o.m[0] * c.x + o.m[3] * c.y + o.m[6] * c.z, o.m[1] * c.x + o.m[4] * c.y + o.m[7] * c.z,
                                 o.m[2] * c.x + o.m[5] * c.y + o.m[8] * c.z};
                auto t = base();
                put_point(t, 10, local);
                t.push_back(real_tag(40, rad));
                put_point(t, 210, nrm);
                out.push_back(child(make("CIRCLE", std::move(t), e.line), it));
                break;
            }
            case 4: {  // circular arc: centre, radius, normal, start direction, sweep (radians)
                Vec3 c = r.pt();
                const double rad = r.f64();
                Vec3 nrm = r.pt();
                Vec3 sv = r.pt();
                const double sweep = r.f64();
                check_finite(c);
                check_finite(sv);
                if (!std::isfinite(rad) || !std::isfinite(sweep)) throw kv::ValueError("代理图形圆弧无效");
                Xform o = Xform::ocs(nrm);
                // Only the rotation is undone, with no translation, so the same function serves
                // the centre point and the start direction.
                auto to_local = [&](Vec3 v) {
                    return Vec3{o.m[0] * v.x + o.m[3] * v.y + o.m[6] * v.z, o.m[1] * v.x + o.m[4] * v.y + o.m[7] * v.z,
                                o.m[2] * v.x + o.m[5] * v.y + o.m[8] * v.z};
                };
                Vec3 lc = to_local(c), ls = to_local(sv);
                // The sweep is added to the start angle in the arc's own plane: local start (0,1)
                // and a sweep of half pi give 90 to 180 degrees. An ARC runs counterclockwise, so
                // for a negative sweep the ends are swapped: minus half pi gives 0 to 90. Angles
                // are not brought back into 0 to 360.
                double a0 = std::atan2(ls.y, ls.x) * 180 / PI;
                double a1 = a0 + sweep * 180 / PI;
                if (sweep < 0) std::swap(a0, a1);
                auto t = base();
                put_point(t, 10, lc);
                t.push_back(real_tag(40, rad));
                t.push_back(real_tag(50, a0));
                t.push_back(real_tag(51, a1));
                put_point(t, 210, nrm);
                out.push_back(child(make("ARC", std::move(t), e.line), it));
                break;
            }
            case 6:
            case 7:
            case 32: {  // polyline, polygon, polyline with normal
                const std::int32_t k = r.i32();
                if (k < 0 || static_cast<std::size_t>(k) > (end - r.pos()) / 24) throw kv::ValueError("代理图形折线无效");
                std::vector<Vec3> v;
                for (std::int32_t i = 0; i < k; ++i) v.push_back(r.pt());
                for (auto& q : v) check_finite(q);
                for (std::size_t i = 1; i < v.size(); ++i) out.push_back(child(line_entity(e, v[i - 1], v[i]), it));
                // Only the polygon is closed, and only with three or more points; with two, the
                // closing line would repeat the first one.
                if (type == 7 && v.size() > 2) out.push_back(child(line_entity(e, v.back(), v.front()), it));
                break;
            }
            case 10:
            case 36:
            case 11:
            case 38: {  // texts
                Vec3 at = r.pt();
                Vec3 nrm = r.pt();
                Vec3 dir = r.pt();
                (void)nrm;
                double h = 0, wf = 1;
                std::string text;
                // The two text layouts differ in order: here the sizes precede the string, in the
                // other they follow it after two integers. Values that are not used still have to
                // be read, because each read moves the position on. Types 36 and 38 hold two-byte
                // characters.
                if (type == 10 || type == 36) {
                    h = r.f64();
                    wf = r.f64();
                    r.f64();
                    text = r.str(type == 36);
                } else {
                    text = r.str(type == 38);
                    r.i32();
                    r.i32();
                    h = r.f64();
                    wf = r.f64();
                }
                check_finite(at);
                // Leaves only the switch, so the seek below still runs and the next primitive is
                // read from the right place.
                if (!std::isfinite(h) || !(h > 0) || text.empty()) break;
                auto t = base();
                put_point(t, 10, at);
                t.push_back(real_tag(40, h));
                t.push_back(real_tag(41, std::isfinite(wf) && wf > 0 ? wf : 1.0));
                // The rotation comes from the direction vector: (0,1) gives 90 degrees.
                t.push_back(real_tag(50, std::atan2(dir.y, dir.x) * 180 / PI));
                t.push_back(str_tag(1, text));
                out.push_back(child(make("TEXT", std::move(t), e.line), it));
                break;
            }
            default:
                break;  // attributes, meshes, clipping and transforms are not drawn
        }
        // Jumps to the declared end however much the case consumed. This skips unknown types and
        // unread tails, such as the normal of type 32, and keeps the next header aligned.
        r.seek(end);
    }
    return out;
}

}  // namespace

// A spacing of 0 would stack all copies on one spot, so that direction counts as a single cell: 3
// columns with spacing 0 give 1. The count is capped at 32767 before it is narrowed to int.
InsertGrid insert_grid(const Entity& e) {
    InsertGrid g;
    const long long cols = e.integer(70, 1), rows = e.integer(71, 1);
    g.cols = e.real(44, 0) == 0 || cols < 1 ? 1 : static_cast<int>(std::min<long long>(cols, 32767));
    g.rows = e.real(45, 0) == 0 || rows < 1 ? 1 : static_cast<int>(std::min<long long>(rows, 32767));
    return g;
}

namespace {
// A stored scale of 0 is read as 1, since a zero factor would flatten the block.
double scale_of(const Entity& e, int code) {
    const double s = e.real(code, 1.0);
    return s == 0 ? 1.0 : s;
}
}  // namespace

Xform insert_xform(const Item& ins, int row, int col, const Vec3& base) {
    const Entity& e = *ins.e;
    Vec3 p = e.point(10);
    check_finite(p);
    const double rot = e.real(50, 0);
    const double sx = scale_of(e, 41), sy = scale_of(e, 42), sz = scale_of(e, 43);
    if (!std::isfinite(rot) || !std::isfinite(sx) || !std::isfinite(sy) || !std::isfinite(sz))
        throw kv::ValueError("块参照的比例或角度无效");
    Vec3 cell{col * e.real(44, 0), row * e.real(45, 0), 0};
    // Acts from right to left: base point to the origin, scale, cell offset, rotation, insertion
    // point, OCS. The cell offset comes after the scale, so spacing is rotated but not scaled.
    // With base (1,0), scale 2, column 1 at spacing 5, rotation 90 and insertion (10,0), the block
    // point (2,0) goes to (2,0), (7,0), (0,7) and finally (10,7).
    Xform x = Xform::ocs(e.point(210, Vec3{0, 0, 1})) * Xform::translate(p) * Xform::rotate_z(rot) *
              Xform::translate(cell) * Xform::scale(sx, sy, sz) * Xform::translate(Vec3{-base.x, -base.y, -base.z});
    if (ins.has_x) x = ins.x * x;
    return x;
}

// Expands one level only: an INSERT inside the block reaches `each` as it is, with the composed
// transform, and the caller decides whether to go deeper. A missing block means no calls.
void expand_insert_cell(const Document& doc, const Item& ins, int row, int col,
                        const std::function<void(const Item&)>& each) {
    const Block* b = doc.block(ins->str(2, ""));
    if (!b) return;
    const Xform x = insert_xform(ins, row, col, b->base);
    for (const auto& e : b->entities) each(Item{e, x, true});
}

// The ATTRIBs already carry their final position, so the insertion point, scale and base are not
// applied again; other cells only need the shift from the first cell.
std::vector<Item> insert_attribs(const Item& ins, int row, int col) {
    std::vector<Item> out;
    const Entity& e = *ins.e;
    Xform x;
    if (row != 0 || col != 0) {
        Vec3 cell{col * e.real(44, 0), row * e.real(45, 0), 0};
        // The shift has to follow the reference's rotation and extrusion: spacing 5, column 1 and
        // rotation 90 turn (5,0) into (0,5). It is a direction, so translation must stay out of
        // it.
        Vec3 off = (Xform::ocs(e.point(210, Vec3{0, 0, 1})) * Xform::rotate_z(e.real(50, 0))).apply_dir(cell);
        x = Xform::translate(off);
    }
    if (ins.has_x) x = ins.x * x;
    for (const auto& a : e.children) {
        if (a->type != "ATTRIB") continue;
        // Bit 1 of group 70 marks an invisible attribute.
        if (a->integer(70, 0) & 1) continue;
        out.push_back(Item{a, x, !x.is_identity()});
    }
    return out;
}

std::vector<Item> expand_dimension(const Document& doc, const Item& dim) {
    std::vector<Item> out;
    std::string name = dim->str(2, "");
    // Falls back to graphics rebuilt in memory. That map is keyed by the entity's address, so a
    // copy of the dimension would not find its block.
    if (name.empty()) {
        auto it = doc.dim_blocks.find(dim.e.get());
        if (it != doc.dim_blocks.end()) name = it->second;
    }
    const Block* b = name.empty() ? nullptr : doc.block(name);
    if (!b) return out;
    // A dimension block is drawn in place, so its entities take the dimension's transform as it
    // stands, with no insertion point or base.
    for (const auto& e : b->entities) out.push_back(Item{e, dim.x, dim.has_x});
    return out;
}

// Keep the type names in step with `expand_virtual`, which sends every other type to the proxy
// reader. POLYLINE is refused before the proxy test, so such groups on it do not turn it into a
// proxy object.
bool can_expand(const Entity& e) {
    const std::string& t = e.type;
    if (t == "LEADER" || t == "MULTILEADER" || t == "MLEADER" || t == "MLINE" || t == "ACAD_TABLE") return true;
    if (t == "POLYLINE") return false;
    return has_proxy(e);
}

std::vector<Item> expand_virtual(const Document& doc, const Item& it) {
    const std::string& t = it->type;
    if (t == "LEADER") return leader(doc, it);
    if (t == "MULTILEADER" || t == "MLEADER") return multileader(doc, it);
    if (t == "MLINE") return mline(it);
    if (t == "ACAD_TABLE") return table(doc, it);
    // Without proxy data the byte string is empty and so is the result; calling this for an entity
    // that `can_expand` refuses does not raise for that reason.
    return proxy(it);
}

std::optional<Item> attrib_mtext(const Item& a) {
    const Entity& e = *a.e;
    std::size_t k = 0;
    while (k < e.tags.size() && !(e.tags[k].code == 101)) ++k;
    // Group 101 opens the embedded object; without it the attribute is a single-line one.
    if (k == e.tags.size()) return std::nullopt;
    std::vector<Tag> t;
    // Properties and text style come from the attribute itself; the groups after the 101 mark then
    // supply the position, size and content of the MTEXT.
    inherit(t, e);
    if (const Tag* s = e.find(7)) t.push_back(*s);
    for (++k; k < e.tags.size(); ++k) {
        const Tag& g = e.tags[k];
        if (g.code == 70 && k + 1 < e.tags.size()) continue;  // column type of the embedded object
        t.push_back(g);
    }
    return Item{make("MTEXT", std::move(t), e.line), a.x, a.has_x};
}

// Dimension graphics rebuilt from the definition points and the style (see dim.cpp).
std::vector<Item> rerender_dimension_impl(Document& doc, const Item& dim);

std::vector<Item> rerender_dimension(Document& doc, const Item& dim) { return rerender_dimension_impl(doc, dim); }

}  // namespace kv::dxf
