// Line work into strokes: lineweight and line type after BYLAYER and BYBLOCK, two widths,
// dash patterns, filled solids, face outlines and hatch boundaries.
#include <cmath>

#include "cadio/cadio_internal.hpp"

namespace kv::cadio::detail {

namespace {
std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}
}  // namespace

// Group 370 is in hundredths of a millimetre, with negative codes: -1 by layer, -2 by block, -3
// default. The -1 step runs first, so a layer that itself yields -2 still goes on to the context's
// value. Whatever is still negative, or 100000 and above, becomes 25.
int Collector::lineweight(const Item& e, const Ctx& ctx, const std::string& lay) {
    long long lw = e->integer(370, -1);
    if (lw == -1) {
        const kv::dxf::TableEntry* l = layer(lay);
        lw = l ? l->integer(370, -3) : -3;
    }
    if (lw == -2) lw = ctx.lineweight;
    return lw >= 0 && lw < 100000 ? static_cast<int>(lw) : 25;
}

std::string Collector::linetype(const Item& e, const Ctx& ctx, const std::string& lay) {
    std::string lt = e->str(6, "BYLAYER");
    if (upper(lt) == "BYLAYER") {
        const kv::dxf::TableEntry* l = layer(lay);
        lt = l ? l->str(6, "CONTINUOUS") : "CONTINUOUS";
    }
    if (upper(lt) == "BYBLOCK") lt = ctx.linetype;
    return lt;
}

std::pair<double, std::vector<double>> Collector::style(const Item& e, const Ctx& ctx, const std::string& lay) {
    const double width = lineweight(e, ctx, lay) >= THICK_MM * 100 ? THICK_PT : THIN_PT;
    const std::string name = linetype(e, ctx, lay);
    const std::string u = upper(name);
    // An empty dash list means a solid line. BYLAYER or BYBLOCK can still stand here when the
    // layer or the context itself holds that word, and both then draw solid.
    if (u == "CONTINUOUS" || u == "BYLAYER" || u == "BYBLOCK" || u.empty()) return {width, {}};
    const kv::dxf::TableEntry* lt = doc->linetypes.get(name);
    if (!lt) return {width, {}};
    std::vector<double> pattern;
    try {
        pattern = kv::dxf::simple_pattern(*lt);
    } catch (const std::exception&) {
        pattern.clear();
    }
    double own = e->real(48, 1.0);
    if (own == 0) own = 1.0;
    const double scale = ltscale_ * own;
    // Signs are dropped, so dashes and gaps become plain lengths: {0.5, -0.25} at scale 2 gives
    // {1, 0.5}. Fewer than two values cannot alternate and leave the line solid.
    std::vector<double> dash;
    if (pattern.size() >= 2)
        for (double v : pattern) dash.push_back(std::abs(v) * scale);
    for (double v : dash)
        if (!std::isfinite(v)) return {width, {}};
    return {width, dash};
}

void Collector::add_path(const StrokePath& p, const Item& e, const Ctx& ctx, const std::string& lay, bool fill) {
    if (p.length() == 0) return;
    auto [width, dash] = style(e, ctx, lay);
    strokes.push_back(Stroke{p, width, fill, fill ? std::vector<double>{} : dash, source_});
}

void Collector::path(const Item& e, const Ctx& ctx, const std::string& lay, bool fill) {
    StrokePath p = kv::dxf::build_path(e);
    if (fill || e->type == "3DFACE") p.close();
    add_path(p, e, ctx, lay, fill);
}

void Collector::curve(const Item& e, const Ctx& ctx, const std::string& lay, int depth) {
    StrokePath p;
    // Only TypeError leads to expansion into simpler entities. Any other exception goes up to
    // walk_one, which counts the entity as failed.
    try {
        p = kv::dxf::build_path(e);
    } catch (const kv::dxf::TypeError&) {
        virtual_(e, ctx, lay, depth);
        return;
    }
    add_path(p, e, ctx, lay);
}

void Collector::hatch(const Item& e, const Ctx& ctx, const std::string& lay) {
    for (const StrokePath& p : kv::dxf::hatch_paths(e)) add_path(p, e, ctx, lay);
}

}  // namespace kv::cadio::detail
