// DXF geometry: transforms, paths from curves, faces and hatch boundaries, line-type patterns.
#include <algorithm>
#include <cmath>

#include "platform/dxf/dxf.hpp"

namespace kv::dxf {

namespace {

constexpr double PI = 3.14159265358979323846;

Vec3 add(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 mul(Vec3 a, double k) { return {a.x * k, a.y * k, a.z * k}; }
double len(Vec3 a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }

// Cubic pieces of a parametric ellipse P(t) = c + u·cos t + v·sin t from t0 over sweep dt,
// each at most a quarter turn.
void ellipse_arc(StrokePath& p, Vec3 c, Vec3 u, Vec3 v, double t0, double dt, bool first) {
    // P is the curve point and D its derivative at t. Handles are built from D, so u and v may
    // differ in length, as they do for an ellipse.
    auto P = [&](double t) { return add(c, add(mul(u, std::cos(t)), mul(v, std::sin(t)))); };
    auto D = [&](double t) { return add(mul(u, -std::sin(t)), mul(v, std::cos(t))); };
    // The 1e-9 keeps rounding from adding a piece: a sweep of PI gives 2, not 3. A zero sweep
    // still gives one.
    int n = std::max(1, static_cast<int>(std::ceil(std::abs(dt) / (PI / 2) - 1e-9)));
    if (n > 4096) n = 4096;
    const double h = dt / n;
    // Handle length as a multiple of the derivative. A quarter turn gives 4/3·tan(PI/8), about
    // 0.5523. The sign follows h, so clockwise sweeps turn their handles round without a special
    // case.
    const double k = 4.0 / 3.0 * std::tan(h / 4);
    if (first) p.move_to(P(t0));
    else p.line_to(P(t0));
    for (int i = 0; i < n; ++i) {
        // Both ends are computed from the index instead of being accumulated, so each piece starts
        // at exactly the parameter where the previous one ended.
        const double a = t0 + h * i, b = t0 + h * (i + 1);
        p.cubic_to(add(P(a), mul(D(a), k)), sub(P(b), mul(D(b), k)), P(b));
    }
}

// Bulge arc from a to b (both in the same plane), appended to p.
void bulge_to(StrokePath& p, Vec3 a, Vec3 b, double bulge) {
    // A zero bulge means a straight segment. It would also make tan(th / 2) zero below and push
    // the centre to infinity.
    if (bulge == 0 || !std::isfinite(bulge)) {
        p.line_to(b);
        return;
    }
    // The bulge is the tangent of a quarter of the arc's angle: 1 is a half circle, 0.41421 a
    // quarter turn, and a negative value runs clockwise.
    const double th = 4 * std::atan(bulge);
    Vec3 d = sub(b, a);
    const double L = std::hypot(d.x, d.y);
    // Coincident points have no chord direction to divide by, so the vertex is kept with a plain
    // line.
    if (L < 1e-12) {
        p.line_to(b);
        return;
    }
    Vec3 mid = mul(add(a, b), 0.5);
    Vec3 n{-d.y / L, d.x / L, 0};
    // Signed distance from the chord's midpoint to the centre, along the normal left of a→b. For
    // (0,0) to (2,0) with bulge 0.41421, th is PI/2 and h is 1, so the centre is (1,1). Above a
    // half circle the tangent turns negative and the centre moves to the right side.
    const double h = (L / 2) / std::tan(th / 2);
    Vec3 c = add(mid, mul(n, h));
    c.z = a.z;
    const double r = std::hypot(a.x - c.x, a.y - c.y);
    const double t0 = std::atan2(a.y - c.y, a.x - c.x);
    int segs = std::max(1, static_cast<int>(std::ceil(std::abs(th) / (PI / 2) - 1e-9)));
    const double hstep = th / segs;
    const double k = 4.0 / 3.0 * std::tan(hstep / 4);
    auto P = [&](double t) { return Vec3{c.x + r * std::cos(t), c.y + r * std::sin(t), a.z}; };
    auto D = [&](double t) { return Vec3{-r * std::sin(t), r * std::cos(t), 0}; };
    for (int i = 0; i < segs; ++i) {
        const double s = t0 + hstep * i, e = t0 + hstep * (i + 1);
        // The last piece ends on b itself, not on the computed point, so the next segment starts
        // without a rounding gap.
        Vec3 end = i + 1 == segs ? b : P(e);
        p.cubic_to(add(P(s), mul(D(s), k)), sub(end, mul(D(e), k)), end);
    }
}

// The bulge belongs to the segment that leaves this vertex. On the last vertex it shapes the
// closing segment.
struct Vtx {
    Vec3 p;
    double bulge = 0;
};

// No vertices gives a path without a start, which append ignores. Closing draws a real segment
// back to the first vertex, since that segment can be an arc.
StrokePath polyline_path(const std::vector<Vtx>& v, bool closed) {
    StrokePath p;
    if (v.empty()) return p;
    p.move_to(v[0].p);
    for (std::size_t i = 1; i < v.size(); ++i) bulge_to(p, v[i - 1].p, v[i].p, v[i - 1].bulge);
    if (closed && v.size() > 1) bulge_to(p, v.back().p, v.front().p, v.back().bulge);
    return p;
}

// The blossom of a B-spline span: de Boor's algorithm with one parameter per level, in
// homogeneous coordinates (x·w, y·w, z·w, w).
struct H {
    double x, y, z, w;
};

// With all p parameters equal, the result is the curve point there; mixing the two span ends gives
// the span's Bézier control points. The caller must keep p <= span < P.size() and supply P.size()
// + p + 1 knots.
H blossom(const std::vector<H>& P, const std::vector<double>& U, int p, int span, const std::vector<double>& t) {
    std::vector<H> d(p + 1);
    for (int j = 0; j <= p; ++j) d[j] = P[span - p + j];
    for (int r = 1; r <= p; ++r) {
        // j runs downwards so that d[j - 1] still holds the previous level when d[j] is
        // overwritten.
        for (int j = p; j >= r; --j) {
            const int i = span - p + j;
            const double den = U[i + p + 1 - r] - U[i];
            // Repeated knots can make den zero; a = 0 then keeps d[j - 1] instead of dividing.
            const double a = den == 0 ? 0 : (t[r - 1] - U[i]) / den;
            d[j] = {(1 - a) * d[j - 1].x + a * d[j].x, (1 - a) * d[j - 1].y + a * d[j].y,
                    (1 - a) * d[j - 1].z + a * d[j].z, (1 - a) * d[j - 1].w + a * d[j].w};
        }
    }
    return d[p];
}

Vec3 dehom(const H& h) { return h.w == 0 ? Vec3{h.x, h.y, h.z} : Vec3{h.x / h.w, h.y / h.w, h.z / h.w}; }

StrokePath bspline_path(int p, const std::vector<double>& U, const std::vector<Vec3>& C, const std::vector<double>& W) {
    StrokePath out;
    const int n = static_cast<int>(C.size());
    // The knot count must be points + degree + 1, so four cubic points need eight knots. The
    // indexing in blossom relies on this.
    if (p < 1 || n < p + 1 || static_cast<int>(U.size()) != n + p + 1)
        throw kv::ValueError("样条曲线的节点数与控制点数不符");
    std::vector<H> P(n);
    bool rational = false;
    for (int i = 0; i < n; ++i) {
        // A missing or non-positive weight counts as 1, so a short weight list is accepted.
        const double w = i < static_cast<int>(W.size()) && W[i] > 0 ? W[i] : 1.0;
        if (i > 0 && std::abs(w - (i - 1 < static_cast<int>(W.size()) && W[i - 1] > 0 ? W[i - 1] : 1.0)) > 1e-12)
            rational = true;
        // Coordinates are multiplied by their weight so that blossom can blend all four components
        // linearly; dehom divides the weight out again.
        P[i] = {C[i].x * w, C[i].y * w, C[i].z * w, w};
    }
    if (!W.empty()) {
        const double w0 = W[0] > 0 ? W[0] : 1.0;
        for (double w : W)
            if (std::abs((w > 0 ? w : 1.0) - w0) > 1e-12) rational = true;
    }
    bool first = true;
    // The curve is defined from U[p] to U[n]. Five cubic points with knots 0,0,0,0,1,2,2,2,2 give
    // spans 3 and 4, that is 0 to 1 and 1 to 2. Empty spans from repeated knots are skipped.
    for (int span = p; span < n; ++span) {
        const double a = U[span], b = U[span + 1];
        if (!(b > a)) continue;
        if (rational || p > 3) {
            // sample the span: the pieces are not polynomial cubics
            const int steps = 16;
            // The sample at s = 0 only opens the path. In later spans it would normally repeat the
            // end of the span before, so it is dropped.
            for (int s = 0; s <= steps; ++s) {
                const double u = a + (b - a) * s / steps;
                std::vector<double> t(p, u);
                Vec3 q = dehom(blossom(P, U, p, span, t));
                if (first) { out.move_to(q); first = false; }
                else if (s > 0) out.line_to(q);
            }
            continue;
        }
        std::vector<Vec3> bez(p + 1);
        for (int j = 0; j <= p; ++j) {
            std::vector<double> t(p);
            // Control point j takes p - j copies of a and j copies of b. For a cubic that is aaa,
            // aab, abb, bbb.
            for (int k = 0; k < p; ++k) t[k] = k < p - j ? a : b;
            bez[j] = dehom(blossom(P, U, p, span, t));
        }
        if (first) { out.move_to(bez[0]); first = false; }
        if (p == 1) out.line_to(bez[1]);
        else if (p == 2) out.quad_to(bez[1], bez[2]);
        else out.cubic_to(bez[1], bez[2], bez[3]);
    }
    return out;
}

// Passes through every fit point with one cubic per gap. An inner tangent is half the vector
// between its two neighbours: around (0,0), (2,0), (4,2) the middle one is (2,1). The end tangents
// are the first and last chords unless a direction is given.
StrokePath fit_path(const std::vector<Vec3>& F, std::optional<Vec3> t0, std::optional<Vec3> t1) {
    StrokePath out;
    if (F.empty()) return out;
    out.move_to(F[0]);
    const std::size_t n = F.size();
    if (n == 1) return out;
    std::vector<Vec3> T(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (i == 0) T[i] = sub(F[1], F[0]);
        else if (i + 1 == n) T[i] = sub(F[n - 1], F[n - 2]);
        else T[i] = mul(sub(F[i + 1], F[i - 1]), 0.5);
    }
    // A given end tangent counts only as a direction. It is stretched to the length of the
    // adjoining chord, so a unit vector does not flatten a long end piece.
    auto scaled = [&](Vec3 dir, std::size_t i) {
        const double l = len(dir);
        const double chord = i == 0 ? len(sub(F[1], F[0])) : len(sub(F[n - 1], F[n - 2]));
        return l > 0 ? mul(dir, chord / l) : T[i];
    };
    if (t0 && len(*t0) > 0) T[0] = scaled(*t0, 0);
    if (t1 && len(*t1) > 0) T[n - 1] = scaled(*t1, n - 1);
    // Handles sit a third of the tangent away from each point. Neighbouring pieces share T, which
    // keeps the joins smooth.
    for (std::size_t i = 0; i + 1 < n; ++i)
        out.cubic_to(add(F[i], mul(T[i], 1.0 / 3)), sub(F[i + 1], mul(T[i + 1], 1.0 / 3)), F[i + 1]);
    return out;
}

Xform ocs_of(const Entity& e) { return Xform::ocs(e.point(210, Vec3{0, 0, 1})); }

StrokePath spline_path(const Entity& e) {
    const int deg = static_cast<int>(e.integer(71, 3));
    std::vector<double> U, W;
    std::vector<Vec3> C, F;
    std::optional<Vec3> t0, t1;
    // Point codes repeat in a spline, so the tags are walked in order; Entity::point would return
    // just the first of them.
    for (std::size_t k = 0; k < e.tags.size(); ++k) {
        const Tag& t = e.tags[k];
        // y and z are taken only from the two tags right after x and otherwise stay 0, so a
        // coordinate of another point is never picked up.
        auto pt = [&](int base) {
            Vec3 v{t.d, 0, 0};
            if (k + 1 < e.tags.size() && e.tags[k + 1].code == base + 10) v.y = e.tags[k + 1].d;
            if (k + 2 < e.tags.size() && e.tags[k + 2].code == base + 20) v.z = e.tags[k + 2].d;
            return v;
        };
        switch (t.code) {
            case 40: U.push_back(t.d); break;
            case 41: W.push_back(t.d); break;
            case 10: C.push_back(pt(10)); break;
            case 11: F.push_back(pt(11)); break;
            case 12: t0 = pt(12); break;
            case 13: t1 = pt(13); break;
            default: break;
        }
    }
    if (C.size() > 200000 || U.size() > 200000 || F.size() > 200000) throw kv::ValueError("样条曲线的点数过多");
    for (auto& v : C) check_finite(v);
    for (auto& v : F) check_finite(v);
    for (double u : U)
        if (!std::isfinite(u)) throw kv::ValueError("样条曲线的节点无效");
    // Control points come first only if the knot count fits: five points of degree 3 need nine
    // knots. Otherwise fit points are tried, and after them control points with generated knots.
    if (!C.empty() && U.size() == C.size() + deg + 1) return bspline_path(deg, U, C, W);
    if (F.size() >= 2) return fit_path(F, t0, t1);
    if (!C.empty()) {
        // no usable knots: a clamped uniform vector
        const int n = static_cast<int>(C.size());
        // The degree is lowered when there are too few points. Three points with degree 3 become
        // degree 2 with knots 0,0,0,1,1,1; five points keep degree 3 with 0,0,0,0,1,2,2,2,2.
        const int p = std::min(deg, n - 1);
        if (p < 1) throw kv::ValueError("样条曲线的控制点不足");
        std::vector<double> K;
        for (int i = 0; i <= p; ++i) K.push_back(0);
        for (int i = 1; i < n - p; ++i) K.push_back(i);
        for (int i = 0; i <= p; ++i) K.push_back(n - p);
        return bspline_path(p, K, C, W);
    }
    throw kv::ValueError("样条曲线没有控制点");
}

// Hatch boundary loops, read from the groups after the subclass marker.
std::vector<StrokePath> boundary_loops(const std::vector<Tag>& g, std::size_t start, const Xform& x) {
    std::vector<StrokePath> out;
    std::size_t k = start;
    // The readers advance k only when the current tag has the wanted code; otherwise they return
    // the default and stay put. Optional groups thus cost nothing, but the calls must follow the
    // order of the groups.
    auto at = [&](int code) { return k < g.size() && g[k].code == code; };
    auto real = [&](int code, double def) {
        if (at(code)) return g[k++].d;
        return def;
    };
    auto integer = [&](int code, long long def) {
        if (at(code)) return g[k++].i;
        return def;
    };
    auto seek = [&](int code) {
        while (k < g.size() && g[k].code != code) ++k;
        return k < g.size();
    };
    if (!seek(91)) return out;
    const long long loops = g[k++].i;
    if (loops < 0 || loops > 100000) throw kv::ValueError("填充边界数无效");
    for (long long L = 0; L < loops; ++L) {
        // If fewer loops are present than announced, those already read are returned.
        if (!seek(92)) break;
        const long long type = g[k++].i;
        StrokePath path;
        // Bit 2 marks a loop stored as one vertex list with bulges; other loops are lists of
        // separate edges.
        if (type & 2) {
            const bool has_bulge = integer(72, 0) != 0;
            const bool closed = integer(73, 1) != 0;
            const long long n = integer(93, 0);
            if (n < 0 || n > 1000000) throw kv::ValueError("填充边界点数无效");
            std::vector<Vtx> v;
            for (long long i = 0; i < n; ++i) {
                Vtx vt;
                vt.p.x = real(10, 0);
                vt.p.y = real(20, 0);
                // A 42 is consumed even when the flag says there are no bulges, because it would
                // otherwise block the reading of the next vertex.
                if (has_bulge || at(42)) vt.bulge = real(42, 0);
                check_finite(vt.p);
                v.push_back(vt);
            }
            path = polyline_path(v, closed);
        } else {
            const long long edges = integer(93, 0);
            if (edges < 0 || edges > 1000000) throw kv::ValueError("填充边界边数无效");
            for (long long i = 0; i < edges; ++i) {
                // When the tags run out this yields 0, which ends in the exception below, so an
                // edge count that is too large cannot spin through empty edges.
                const long long et = integer(72, 0);
                StrokePath piece;
                if (et == 1) {
                    // Braced initialisers are evaluated left to right, so 10 is read before 20.
                    // Function arguments would not guarantee that order.
                    Vec3 a{real(10, 0), real(20, 0), 0};
                    Vec3 b{real(11, 0), real(21, 0), 0};
                    check_finite(a);
                    check_finite(b);
                    piece.move_to(a);
                    piece.line_to(b);
                } else if (et == 2) {
                    Vec3 c{real(10, 0), real(20, 0), 0};
                    const double r = real(40, 0);
                    double s = real(50, 0), e = real(51, 360);
                    const bool ccw = integer(73, 1) != 0;
                    check_finite(c);
                    if (!std::isfinite(r) || !std::isfinite(s) || !std::isfinite(e)) throw kv::ValueError("填充边界圆弧无效");
                    // Clockwise edges are mirrored: 0 to 90 becomes 0 to -90, giving a sweep of
                    // -90.
                    if (!ccw) { s = -s; e = -e; }
                    double sweep = ccw ? e - s : e - s;
                    // Brings the sweep into the direction of travel: 350 to 10 gives -340, then
                    // 20. Equal angles become a full turn.
                    if (ccw) { while (sweep <= 0) sweep += 360; }
                    else { while (sweep >= 0) sweep -= 360; }
                    if (std::abs(sweep) > 360) sweep = ccw ? 360 : -360;
                    ellipse_arc(piece, c, Vec3{r, 0, 0}, Vec3{0, r, 0}, s * PI / 180, sweep * PI / 180, true);
                } else if (et == 3) {
                    Vec3 c{real(10, 0), real(20, 0), 0};
                    Vec3 m{real(11, 0), real(21, 0), 0};
                    const double ratio = real(40, 1);
                    double s = real(50, 0), e = real(51, 360);
                    const bool ccw = integer(73, 1) != 0;
                    check_finite(c);
                    check_finite(m);
                    // The minor axis is m turned a quarter turn left and scaled: m = (4,0) with
                    // ratio 0.5 gives (0,2).
                    Vec3 v{-m.y * ratio, m.x * ratio, 0};
                    if (!ccw) { s = -s; e = -e; }
                    double sweep = e - s;
                    if (ccw) { while (sweep <= 0) sweep += 360; }
                    else { while (sweep >= 0) sweep -= 360; }
                    if (std::abs(sweep) > 360) sweep = ccw ? 360 : -360;
                    ellipse_arc(piece, c, m, v, s * PI / 180, sweep * PI / 180, true);
                } else if (et == 4) {
                    const int deg = static_cast<int>(integer(94, 3));
                    // These two values are not used, but they must be stepped over to reach the
                    // counts.
                    integer(73, 0);
                    integer(74, 0);
                    const long long nk = integer(95, 0), nc = integer(96, 0);
                    if (nk < 0 || nc < 0 || nk > 1000000 || nc > 1000000) throw kv::ValueError("填充边界样条无效");
                    std::vector<double> U, W;
                    std::vector<Vec3> C, F;
                    for (long long j = 0; j < nk; ++j) U.push_back(real(40, 0));
                    for (long long j = 0; j < nc; ++j) {
                        Vec3 p{real(10, 0), real(20, 0), 0};
                        check_finite(p);
                        C.push_back(p);
                        if (at(42)) W.push_back(real(42, 1));
                    }
                    if (at(97)) {
                        const long long nf = integer(97, 0);
                        for (long long j = 0; j < nf && j < 1000000; ++j) F.push_back({real(11, 0), real(21, 0), 0});
                        // End tangents are read only to move k past them; fit_path derives its own
                        // from the chords.
                        if (at(12)) { real(12, 0); real(22, 0); }
                        if (at(13)) { real(13, 0); real(23, 0); }
                    }
                    if (!C.empty() && static_cast<long long>(U.size()) == nc + deg + 1) piece = bspline_path(deg, U, C, W);
                    else if (F.size() >= 2) piece = fit_path(F, std::nullopt, std::nullopt);
                } else {
                    throw kv::ValueError("填充边界的边类型无效");
                }
                // append joins edges that meet into one run. An edge that produced nothing leaves
                // the path unchanged.
                path.append(piece);
            }
        }
        // source boundary objects
        if (at(97)) {
            const long long ns = integer(97, 0);
            for (long long j = 0; j < ns && at(330); ++j) ++k;
        }
        // Loops are built flat at z = 0; x carries the elevation, the plane's orientation and any
        // placement of the item.
        path.transform(x);
        out.push_back(std::move(path));
    }
    return out;
}

}  // namespace

// ---- vectors and transforms ----

Vec3 normalize(Vec3 v) {
    const double l = len(v);
    // A zero vector becomes the Z axis, so a degenerate normal still yields a usable frame.
    return l > 0 ? mul(v, 1 / l) : Vec3{0, 0, 1};
}

Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

Vec3 ocs_x(Vec3 n) {
    n = normalize(n);
    Vec3 ax;
    // Crossing with a nearly parallel axis would give almost zero, so normals close to ±Z use the
    // Y axis and others use Z. For (0,0,1) the result is (1,0,0), for (1,0,0) it is (0,1,0).
    if (std::abs(n.x) < 1.0 / 64 && std::abs(n.y) < 1.0 / 64) ax = cross(Vec3{0, 1, 0}, n);
    else ax = cross(Vec3{0, 0, 1}, n);
    return normalize(ax);
}

Vec3 Xform::apply(Vec3 p) const {
    return {m[0] * p.x + m[1] * p.y + m[2] * p.z + t.x, m[3] * p.x + m[4] * p.y + m[5] * p.z + t.y,
            m[6] * p.x + m[7] * p.y + m[8] * p.z + t.z};
}

// Leaves out the translation, as a direction has no position.
Vec3 Xform::apply_dir(Vec3 p) const {
    return {m[0] * p.x + m[1] * p.y + m[2] * p.z, m[3] * p.x + m[4] * p.y + m[5] * p.z,
            m[6] * p.x + m[7] * p.y + m[8] * p.z};
}

// The right-hand transform acts first: translate by 5 in x times scale by 2 sends x = 1 to 7,
// while the reverse order gives 12.
Xform Xform::operator*(const Xform& o) const {
    Xform r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.m[i * 3 + j] = m[i * 3] * o.m[j] + m[i * 3 + 1] * o.m[3 + j] + m[i * 3 + 2] * o.m[6 + j];
    r.t = apply(o.t);
    return r;
}

// The comparison is exact, so a transform with rounding noise counts as a real one.
bool Xform::is_identity() const {
    static const Xform id;
    return m == id.m && t == id.t;
}

Xform Xform::translate(Vec3 v) {
    Xform x;
    x.t = v;
    return x;
}

Xform Xform::scale(double sx, double sy, double sz) {
    Xform x;
    x.m = {sx, 0, 0, 0, sy, 0, 0, 0, sz};
    return x;
}

// Positive angles turn counterclockwise seen from +Z: 90 sends (1,0,0) to (0,1,0).
Xform Xform::rotate_z(double deg) {
    const double a = deg * PI / 180;
    const double c = std::cos(a), s = std::sin(a);
    Xform x;
    x.m = {c, -s, 0, s, c, 0, 0, 0, 1};
    return x;
}

Xform Xform::ocs(Vec3 n) {
    n = normalize(n);
    // Returns the exact identity for the common upright normal, which lets build_path skip the
    // transform.
    if (std::abs(n.x) < 1e-12 && std::abs(n.y) < 1e-12 && n.z > 0) return Xform{};
    Vec3 ax = ocs_x(n);
    Vec3 ay = normalize(cross(n, ax));
    Xform x;
    // The columns are the local axes in world coordinates. Normal (0,0,-1) gives x axis (-1,0,0)
    // and y axis (0,1,0), so (x,y,z) maps to (-x,y,-z).
    x.m = {ax.x, ay.x, n.x, ax.y, ay.y, n.y, ax.z, ay.z, n.z};
    return x;
}

// ---- paths ----

std::vector<Vec3> StrokePath::control_vertices() const {
    // Curve handles are included, not just points on the curve. The start is listed even when
    // there are no commands.
    std::vector<Vec3> out{start};
    for (const PathCmd& c : commands) {
        if (c.op == PathCmd::Op::Quad) out.push_back(c.c1);
        if (c.op == PathCmd::Op::Cubic) {
            out.push_back(c.c1);
            out.push_back(c.c2);
        }
        out.push_back(c.end);
    }
    return out;
}

void StrokePath::close() {
    const Vec3 e = end();
    // An end within 1e-9 of the start on all axes counts as closed, which avoids a tiny extra
    // segment.
    if (std::abs(e.x - start.x) < 1e-9 && std::abs(e.y - start.y) < 1e-9 && std::abs(e.z - start.z) < 1e-9) return;
    line_to(start);
}

// The first move only sets start; later ones become Move commands that open a new subpath. line_to
// treats its first call the same way.
void StrokePath::move_to(Vec3 p) {
    if (empty_start) {
        start = p;
        empty_start = false;
        return;
    }
    commands.push_back({PathCmd::Op::Move, p, {}, {}});
}

void StrokePath::line_to(Vec3 p) {
    if (empty_start) {
        start = p;
        empty_start = false;
        return;
    }
    commands.push_back({PathCmd::Op::Line, p, {}, {}});
}

// Unlike line_to, the curve calls do not set a missing start, so move_to has to come first.
void StrokePath::cubic_to(Vec3 c1, Vec3 c2, Vec3 p) { commands.push_back({PathCmd::Op::Cubic, p, c1, c2}); }
void StrokePath::quad_to(Vec3 c, Vec3 p) { commands.push_back({PathCmd::Op::Quad, p, c, {}}); }

// An affine map of the control points maps the whole curve exactly, so nothing needs to be
// resampled.
void StrokePath::transform(const Xform& x) {
    start = x.apply(start);
    for (PathCmd& c : commands) {
        c.end = x.apply(c.end);
        c.c1 = x.apply(c.c1);
        c.c2 = x.apply(c.c2);
    }
}

void StrokePath::append(const StrokePath& o) {
    if (o.empty_start) return;
    if (empty_start) {
        *this = o;
        return;
    }
    const Vec3 e = end();
    // A gap in x or y starts a new subpath. If the ends meet, the other path's start is dropped
    // and its commands continue from here.
    if (std::abs(e.x - o.start.x) > 1e-9 || std::abs(e.y - o.start.y) > 1e-9) commands.push_back({PathCmd::Op::Move, o.start, {}, {}});
    commands.insert(commands.end(), o.commands.begin(), o.commands.end());
}

StrokePath build_path(const Item& it) {
    const Entity& e = *it.e;
    const std::string& t = e.type;
    StrokePath p;
    Xform local;  // entity coordinates to the item's coordinates
    if (t == "LINE") {
        Vec3 a = e.point(10), b = e.point(11);
        check_finite(a);
        check_finite(b);
        p.move_to(a);
        p.line_to(b);
    } else if (t == "CIRCLE" || t == "ARC") {
        Vec3 c = e.point(10);
        const double r = e.real(40, 0);
        check_finite(c);
        if (!std::isfinite(r)) throw kv::ValueError("圆的半径无效");
        double s = 0, sweep = 360;
        if (t == "ARC") {
            s = e.real(50, 0);
            const double en = e.real(51, 360);
            if (!std::isfinite(s) || !std::isfinite(en)) throw kv::ValueError("圆弧角度无效");
            // 350 to 10 gives -340, then 20. fmod stays above -360, so one added turn is enough,
            // and equal angles become a full circle.
            sweep = std::fmod(en - s, 360.0);
            if (sweep <= 1e-12) sweep += 360;
        }
        ellipse_arc(p, c, Vec3{r, 0, 0}, Vec3{0, r, 0}, s * PI / 180, sweep * PI / 180, true);
        local = ocs_of(e);
    } else if (t == "ELLIPSE") {
        Vec3 c = e.point(10), m = e.point(11, Vec3{1, 0, 0});
        // Centre and major axis are used as world coordinates, so local stays the identity. The
        // normal only sets which way the minor axis points.
        Vec3 n = normalize(e.point(210, Vec3{0, 0, 1}));
        const double ratio = e.real(40, 1);
        double s = e.real(41, 0), en = e.real(42, 2 * PI);
        check_finite(c);
        check_finite(m);
        if (!std::isfinite(ratio) || !std::isfinite(s) || !std::isfinite(en)) throw kv::ValueError("椭圆参数无效");
        double sweep = en - s;
        while (sweep <= 1e-12) sweep += 2 * PI;
        // The 1e-9 slack protects a full ellipse, which fmod would otherwise reduce to almost no
        // sweep.
        if (sweep > 2 * PI + 1e-9) sweep = std::fmod(sweep, 2 * PI);
        Vec3 v = mul(cross(n, m), ratio);
        ellipse_arc(p, c, m, v, s, sweep, true);
    } else if (t == "LWPOLYLINE") {
        std::vector<Vtx> v;
        const double elev = e.real(38, 0);
        // Each 10 opens a vertex, and the 20 and 42 that follow fill in the latest one.
        for (const Tag& g : e.tags) {
            if (g.code == 10) v.push_back({Vec3{g.d, 0, elev}, 0});
            else if (g.code == 20 && !v.empty()) v.back().p.y = g.d;
            else if (g.code == 42 && !v.empty()) v.back().bulge = g.d;
        }
        for (auto& q : v) check_finite(q.p);
        p = polyline_path(v, (e.integer(70, 0) & 1) != 0);
        local = ocs_of(e);
    } else if (t == "POLYLINE") {
        const long long flags = e.integer(70, 0);
        if (flags & (16 | 64)) throw TypeError("网格不是曲线");
        const bool is3d = (flags & 8) != 0;
        const bool fitted = (flags & 4) != 0;
        std::vector<Vtx> v;
        const double elev = e.point(10).z;
        for (const auto& c : e.children) {
            const long long vf = c->integer(70, 0);
            if (fitted && (vf & 16)) continue;  // frame control points of a spline-fit polyline
            Vtx q{c->point(10), c->real(42, 0)};
            // Flat polylines take one elevation for all vertices and are then turned by the
            // normal; 3D ones keep their own z and skip that step.
            if (!is3d) q.p.z = elev;
            check_finite(q.p);
            v.push_back(q);
        }
        p = polyline_path(v, (flags & 1) != 0);
        if (!is3d) local = ocs_of(e);
    } else if (t == "SPLINE" || t == "HELIX") {
        p = spline_path(e);
    } else if (t == "SOLID" || t == "TRACE" || t == "3DFACE") {
        Vec3 a = e.point(10), b = e.point(11), c = e.point(12);
        // A missing fourth corner repeats the third, and the comparisons below then draw a
        // triangle.
        Vec3 d = e.has(13) ? e.point(13) : c;
        for (auto* q : {&a, &b, &c, &d}) check_finite(*q);
        p.move_to(a);
        p.line_to(b);
        if (t == "3DFACE") {
            p.line_to(c);
            if (!(d == c)) p.line_to(d);
        } else {
            // These corners are stored in zigzag order. (0,0), (1,0), (0,1), (1,1) must be drawn
            // with the last two swapped, or the outline crosses itself; 3DFACE corners already run
            // round the edge.
            if (!(d == c)) p.line_to(d);
            p.line_to(c);
            local = ocs_of(e);
        }
    } else {
        throw TypeError(t + " 不是曲线");
    }
    if (!local.is_identity()) p.transform(local);
    if (it.has_x) p.transform(it.x);
    // Checked again after the transforms, because finite input can overflow when scaled.
    for (const Vec3& v : p.control_vertices()) check_finite(v);
    return p;
}

std::vector<StrokePath> hatch_paths(const Item& it) {
    const Entity& e = *it.e;
    std::size_t start = 0;
    const char* marker = e.type == "MPOLYGON" ? "AcDbMPolygon" : "AcDbHatch";
    for (std::size_t k = 0; k < e.tags.size(); ++k)
        if (e.tags[k].code == 100 && e.tags[k].s == marker) { start = k + 1; break; }
    Xform x = ocs_of(e);
    // The first 30 after the marker is the elevation; boundary points carry only x and y.
    const double elev = [&] {
        for (std::size_t k = start; k < e.tags.size(); ++k)
            if (e.tags[k].code == 30) return e.tags[k].d;
        return 0.0;
    }();
    // The lift is applied before the rotation, so it moves the hatch along its own normal. The
    // item's transform comes last.
    x = x * Xform::translate(Vec3{0, 0, elev});
    if (it.has_x) x = it.x * x;
    auto out = boundary_loops(e.tags, start, x);
    for (auto& p : out)
        for (const Vec3& v : p.control_vertices()) check_finite(v);
    return out;
}

// Collects the repeated 49 values in file order with their signs; an entry without any gives an
// empty list.
std::vector<double> simple_pattern(const TableEntry& lt) {
    std::vector<double> out;
    for (const Tag& t : lt.tags)
        if (t.code == 49) out.push_back(t.d);
    return out;
}

}  // namespace kv::dxf
