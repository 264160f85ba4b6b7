// DXF document model: entity groups, tables, blocks, layouts.
#include <cmath>

#include "platform/dxf/dxf.hpp"
#include "util/text.hpp"

namespace kv::dxf {

// Makes the lookup key for tables and blocks. Storing and searching must both use it, or names
// that differ in case stop matching.
std::string lower_name(std::string_view s) {
    bool ascii = true;
    for (unsigned char c : s)
        if (c >= 0x80) { ascii = false; break; }
    // One byte outside ASCII sends the whole name to the text library, since bytewise changes
    // could not handle such letters.
    if (!ascii) return kv::text::lower(s);
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

bool finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

void check_finite(const Vec3& v) {
    if (!finite(v)) throw kv::ValueError("图元坐标无效（非有限数）");
}

const Tag* Entity::find(int code) const {
    for (const Tag& t : tags)
        if (t.code == code) return &t;
    return nullptr;
}

std::vector<const Tag*> Entity::all(int code) const {
    std::vector<const Tag*> out;
    for (const Tag& t : tags)
        if (t.code == code) out.push_back(&t);
    return out;
}

double Entity::real(int code, double def) const {
    const Tag* t = find(code);
    if (!t) return def;
    // kind_of tells which field of the tag holds the number, so integer groups can be read as
    // reals too.
    return kind_of(code) == Kind::Real ? t->d : static_cast<double>(t->i);
}

long long Entity::integer(int code, long long def) const {
    const Tag* t = find(code);
    if (!t) return def;
    // A real value is cut towards zero: 2.9 becomes 2.
    return kind_of(code) == Kind::Real ? static_cast<long long>(t->d) : t->i;
}

std::string Entity::str(int code, const std::string& def) const {
    const Tag* t = find(code);
    return t ? t->s : def;
}

// The default is used only when x is missing; a missing y or z becomes 0. Each part is the first
// tag with its code, so repeated points need a walk over the tags instead.
Vec3 Entity::point(int code, Vec3 def) const {
    const Tag* x = find(code);
    if (!x) return def;
    Vec3 p{x->d, 0, 0};
    if (const Tag* y = find(code + 10)) p.y = y->d;
    if (const Tag* z = find(code + 20)) p.z = z->d;
    return p;
}

// Returns the tags between the marker and the next 100, leaving out both. An unknown marker gives
// an empty list.
std::vector<Tag> Entity::subclass(std::string_view marker) const {
    std::vector<Tag> out;
    bool in = false;
    for (const Tag& t : tags) {
        if (t.code == 100) {
            if (in) break;
            in = t.s == marker;
            continue;
        }
        if (in) out.push_back(t);
    }
    return out;
}

const Tag* TableEntry::find(int code) const {
    for (const Tag& t : tags)
        if (t.code == code) return &t;
    return nullptr;
}

double TableEntry::real(int code, double def) const {
    const Tag* t = find(code);
    if (!t) return def;
    return kind_of(code) == Kind::Real ? t->d : static_cast<double>(t->i);
}

long long TableEntry::integer(int code, long long def) const {
    const Tag* t = find(code);
    if (!t) return def;
    return kind_of(code) == Kind::Real ? static_cast<long long>(t->d) : t->i;
}

std::string TableEntry::str(int code, const std::string& def) const {
    const Tag* t = find(code);
    return t ? t->s : def;
}

void Table::add(TableEntry e) {
    const std::string key = lower_name(e.name);
    if (index_.count(key)) return;  // the first entry of a name holds
    // The index stores positions, not pointers, so it stays valid as entries_ grows. The key is
    // taken before e is moved from.
    index_[key] = entries_.size();
    entries_.push_back(std::move(e));
}

const TableEntry* Table::get(std::string_view name) const {
    auto it = index_.find(lower_name(name));
    return it == index_.end() ? nullptr : &entries_[it->second];
}

const Tag* Document::header_var(std::string_view name) const {
    auto it = header.find(std::string(name));
    // A variable without values is treated like a missing one, so the readers below fall back to
    // their defaults.
    if (it == header.end() || it->second.empty()) return nullptr;
    return &it->second.front();
}

double Document::header_real(std::string_view name, double def) const {
    const Tag* t = header_var(name);
    if (!t) return def;
    return kind_of(t->code) == Kind::Real ? t->d : static_cast<double>(t->i);
}

std::string Document::header_str(std::string_view name, const std::string& def) const {
    const Tag* t = header_var(name);
    return t ? t->s : def;
}

const Block* Document::block(std::string_view name) const {
    auto it = block_index_.find(lower_name(name));
    return it == block_index_.end() ? nullptr : &blocks_[it->second];
}

void Document::add_block(Block b) {
    const std::string key = lower_name(b.name);
    // The first block of a name is kept and later ones are dropped; set_block replaces instead.
    if (block_index_.count(key)) return;
    block_index_[key] = blocks_.size();
    blocks_.push_back(std::move(b));
}

void Document::set_block(Block b) {
    const std::string key = lower_name(b.name);
    auto it = block_index_.find(key);
    if (it != block_index_.end()) {
        // Overwriting in place keeps the block's position, so the index needs no change.
        blocks_[it->second] = std::move(b);
        return;
    }
    block_index_[key] = blocks_.size();
    blocks_.push_back(std::move(b));
}

std::vector<std::string> Document::layout_names() const {
    std::vector<std::string> out;
    for (const Layout& l : layouts) out.push_back(l.name);
    return out;
}

const Layout* Document::layout(std::string_view name) const {
    // Layout names are compared exactly, including case, unlike block and table names.
    for (const Layout& l : layouts)
        if (l.name == name) return &l;
    return nullptr;
}

}  // namespace kv::dxf
