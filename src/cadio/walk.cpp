// The collector's walk: judging each entity, layer visibility, and expansion of blocks,
// dimensions and other composite entities, with a depth limit and a work budget.
#include <set>

#include "cadio/cadio_internal.hpp"

namespace kv::cadio::detail {

namespace {

// Types that entity drops without counting them in skipped.
const std::set<std::string>& skip_silently() {
    static const std::set<std::string> s{"WIPEOUT", "RAY", "ATTDEF", "SEQEND", "VIEWPORT", "POINT", "VERTEX", "XLINE"};
    return s;
}

bool is_dimension(const std::string& t) {
    return t == "DIMENSION" || t == "ARC_DIMENSION" || t == "LARGE_RADIAL_DIMENSION";
}

bool is_curve(const std::string& t) {
    return t == "LINE" || t == "LWPOLYLINE" || t == "POLYLINE" || t == "CIRCLE" || t == "ARC" || t == "ELLIPSE" ||
           t == "SPLINE" || t == "HELIX";
}

}  // namespace

// The keys also steer entity: a type listed here is counted as skipped with no attempt to expand
// it. POLYLINE never gets as far as that test, because is_curve takes it first.
const std::map<std::string, std::string>& cn_names() {
    static const std::map<std::string, std::string> m{
        {"IMAGE", "图片"},          {"OLE2FRAME", "OLE 对象"},    {"3DSOLID", "三维实体"},
        {"REGION", "面域"},         {"BODY", "实体"},             {"SURFACE", "曲面"},
        {"MESH", "网格"},           {"PDFUNDERLAY", "PDF 参考底图"}, {"DWFUNDERLAY", "DWF 参考底图"},
        {"DGNUNDERLAY", "DGN 参考底图"}, {"SHAPE", "形（SHAPE）"},  {"POLYLINE", "多面网格"}};
    return m;
}

void Collector::walk(const std::vector<kv::dxf::EntityPtr>& entities, const kv::progress::Progress& progress) {
    const std::size_t n = entities.size();
    // With 1000 entities this reports at every 20th; below 100 the step is 1. An empty list gives
    // only the closing 1.0.
    const std::size_t every = std::max<std::size_t>(1, n / 50);  // about fifty reports at most
    for (std::size_t i = 0; i < n; ++i) {
        if (i % every == 0) progress(static_cast<double>(i) / static_cast<double>(n));
        // The index is taken before the push, so it points at the entity added next. Strokes made
        // while expanding that entity carry the same index, which ties them to the top-level
        // entity they came from.
        source_ = static_cast<int>(sources.size());
        sources.push_back(entities[i]);
        walk_one(Item{entities[i], {}, false}, default_ctx(), 0);
    }
    source_ = -1;
    progress(1.0);
}

void Collector::walk(const std::vector<Item>& items, const Ctx& ctx, int depth) {
    for (const Item& it : items) walk_one(it, ctx, depth);
}

// Each entity succeeds or fails alone: an exception is counted under its type and the walk goes on
// with its siblings. Entities at depth 0 cost no budget, so those of the drawing itself are tried
// even after expansion has used it up.
void Collector::walk_one(const Item& it, const Ctx& ctx, int depth) {
    if (depth > 0) {
        // entities made by expansion draw on the conversion's work budget
        if (budget_ <= 0) {
            skipped.add(it->type);
            return;
        }
        --budget_;
    }
    try {
        entity(it, ctx, depth);
    } catch (const std::exception&) {
        failed.add(it->type);
    }
}

void Collector::entity(const Item& e, const Ctx& ctx, int depth) {
    const std::string& t = e->type;
    if (skip_silently().count(t) || e->integer(60, 0) != 0) return;
    std::string lay = e->str(8, "0");
    // Content on layer 0 inside a block takes the layer of the entity that was expanded. This must
    // come before the visibility test, so that such content is hidden or shown with the inherited
    // layer.
    if (lay == "0" && !ctx.layer.empty()) lay = ctx.layer;
    // The test precedes the dispatch, so an INSERT on a hidden layer takes its whole content with
    // it.
    if (!layer_visible(lay)) return;
    if (t == "TEXT") text(e);
    else if (t == "ATTRIB") attrib(e);
    else if (t == "MTEXT") mtext(e);
    else if (t == "INSERT") insert(e, ctx, lay, depth);
    else if (is_dimension(t)) dimension(e, ctx, lay, depth);
    else if (t == "TOLERANCE") gdt_(e);
    else if (is_curve(t)) curve(e, ctx, lay, depth);
    else if (t == "SOLID" || t == "TRACE") path(e, ctx, lay, true);
    else if (t == "3DFACE") path(e, ctx, lay, false);
    else if (t == "HATCH" || t == "MPOLYGON") hatch(e, ctx, lay);
    else if (cn_names().count(t)) skipped.add(t);
    else virtual_(e, ctx, lay, depth);
}

void Collector::insert(const Item& e, const Ctx& ctx, const std::string& lay, int depth) {
    if (depth >= MAX_DEPTH) {
        skipped.add("INSERT");
        return;
    }
    const Ctx sub = sub_ctx(e, ctx, lay);
    const kv::dxf::InsertGrid g = kv::dxf::insert_grid(*e);
    // Widened before multiplying, since rows times columns can exceed an int.
    const long long cells = static_cast<long long>(g.rows) * g.cols;
    long long done = 0;
    for (int r = 0; r < g.rows; ++r) {
        for (int c = 0; c < g.cols; ++c) {
            if (cells > 1 && depth + 1 > 0 && budget_ <= 0) {
                // the rest of a huge grid is counted, not made
                skipped.add("INSERT", cells - done);
                return;
            }
            // Each cell of a real grid costs one unit on top of its children, so even a grid of an
            // empty block runs out of budget. If 10 of 400 cells are done by then, 390 are counted
            // as skipped.
            if (cells > 1) --budget_;
            kv::dxf::expand_insert_cell(*doc, e, cells > 1 ? r : 0, cells > 1 ? c : 0,
                                        [&](const Item& child) { walk_one(child, sub, depth + 1); });
            walk(kv::dxf::insert_attribs(e, cells > 1 ? r : 0, cells > 1 ? c : 0), sub, depth + 1);
            ++done;
        }
    }
}

// The stored block is tried first. If that throws or gives nothing, the dimension is rendered anew
// and expanded again, and rerendered_dims rises only when this yields children. A dimension that
// stays empty goes to blank_dims, not to failed.
void Collector::dimension(const Item& e, const Ctx& ctx, const std::string& lay, int depth) {
    // a dimension block may hold a dimension that refers back to it
    if (depth >= MAX_DEPTH) {
        skipped.add(e->type);
        return;
    }
    std::vector<Item> children;
    try {
        children = kv::dxf::expand_dimension(*doc, e);
    } catch (const std::exception&) {
        children.clear();
    }
    if (children.empty()) {
        try {
            kv::dxf::rerender_dimension(*doc, e);
            children = kv::dxf::expand_dimension(*doc, e);
            if (!children.empty()) ++rerendered_dims;
        } catch (const std::exception&) {
            children.clear();
        }
    }
    if (children.empty()) {
        ++blank_dims;
        return;
    }
    walk(children, sub_ctx(e, ctx, lay), depth + 1);
}

// Last resort for types without a handler and for curves that build_path rejects. Nothing is
// caught here, so an error in the expansion reaches walk_one of the entity being expanded.
void Collector::virtual_(const Item& e, const Ctx& ctx, const std::string& lay, int depth) {
    if (depth >= MAX_DEPTH || !kv::dxf::can_expand(*e)) {
        skipped.add(e->type);
        return;
    }
    std::vector<Item> children = kv::dxf::expand_virtual(*doc, e);
    if (children.empty()) {
        skipped.add(e->type);
        return;
    }
    walk(children, sub_ctx(e, ctx, lay), depth + 1);
}

void Collector::attrib(const Item& e) {
    if (auto m = kv::dxf::attrib_mtext(e)) {
        mtext(*m);
        return;
    }
    text(e);
}

// The values are resolved before they are handed down, so a BYBLOCK child gets a final weight and
// line type however deeply the blocks are nested.
Ctx Collector::sub_ctx(const Item& e, const Ctx& ctx, const std::string& lay) {
    return Ctx{lay, lineweight(e, ctx, lay), linetype(e, ctx, lay)};
}

// A name missing from the table is cached as null, so it is looked up only once. The cache holds
// bare pointers and does not own the entries.
const kv::dxf::TableEntry* Collector::layer(const std::string& name) {
    auto it = layers_.find(name);
    if (it == layers_.end()) it = layers_.emplace(name, doc->layers.get(name)).first;
    return it->second;
}

bool Collector::layer_visible(const std::string& name) {
    if (kv::dxf::lower_name(name) == "defpoints") return false;
    const kv::dxf::TableEntry* l = layer(name);
    if (!l) return true;
    // A negative colour number marks a layer as off (-7 is off, 7 is on), and bit 1 of group 70
    // marks it as frozen. A layer without a table entry counts as visible.
    const bool off = l->integer(62, 7) < 0;
    const bool frozen = (l->integer(70, 0) & 1) != 0;
    return !off && !frozen;
}

}  // namespace kv::cadio::detail
