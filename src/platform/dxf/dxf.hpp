// Own DXF reader: text and binary DXF (R12 one-byte and later two-byte group codes), code pages
// through iconv, the header, the tables (layers, line types, text and dimension styles, block
// records), blocks, entities and layouts; a strict read and a repairing recovery read with an
// audit; block and composite-entity expansion into plain entities; path building from curves,
// faces and hatch boundaries.
//
// Text: every string value is UTF-8 after reading. AC1021 and later files are UTF-8 whatever
// $DWGCODEPAGE says; older files are decoded by $DWGCODEPAGE (absent: ANSI_1252).
// Coordinates are kept as the file gives them; expansion composes a transform (`Xform`) that
// maps an entity's own coordinates (its OCS where it has one) to world coordinates.
//
// Failures: `read` raises StructureError for anything it cannot read strictly; `recover` raises
// StructureError only when no DXF structure is found or the file ends before ENTITIES, and an
// OsError when the file cannot be read. Path building raises TypeError for entities that are
// not curves (meshes); a non-finite coordinate raises ValueError.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "util/errors.hpp"

namespace kv::dxf {

// The content is not a readable DXF structure. Its text names the line (or byte offset).
class StructureError : public kv::Error {
public:
    using kv::Error::Error;
};

// An entity that path building cannot turn into a path.
class TypeError : public kv::Error {
public:
    using kv::Error::Error;
};

struct Vec3 {
    double x = 0, y = 0, z = 0;
    bool operator==(const Vec3&) const = default;
};

// Value kind of a group code, as the DXF reference assigns it.
enum class Kind { Str, Real, Int, Bool, Handle, Binary };
Kind kind_of(int code);

// One group: the code and its value. `s` holds the text (UTF-8, or the hex digits of a binary
// chunk); `d` and `i` the number for real and integer codes.
struct Tag {
    int code = 0;
    std::string s;
    double d = 0;
    long long i = 0;
};

struct Entity {
    std::string type;        // DXF type name in capitals
    std::vector<Tag> tags;   // the groups after the type
    std::vector<std::shared_ptr<const Entity>> children;  // INSERT: ATTRIBs; POLYLINE: VERTEXes
    int line = 0;            // first line (text DXF) or byte offset (binary) of the entity

    const Tag* find(int code) const;
    std::vector<const Tag*> all(int code) const;
    double real(int code, double def) const;
    long long integer(int code, long long def) const;
    std::string str(int code, const std::string& def) const;
    Vec3 point(int code, Vec3 def = {}) const;  // code, code+10, code+20
    bool has(int code) const { return find(code) != nullptr; }
    // The groups from the first `marker` (code 100 text) on, up to the next 100 group.
    std::vector<Tag> subclass(std::string_view marker) const;
};
using EntityPtr = std::shared_ptr<const Entity>;

struct TableEntry {
    std::string name;
    std::vector<Tag> tags;
    const Tag* find(int code) const;
    double real(int code, double def) const;
    long long integer(int code, long long def) const;
    std::string str(int code, const std::string& def) const;
};

// A table whose names match without regard to case.
class Table {
public:
    void add(TableEntry e);
    const TableEntry* get(std::string_view name) const;
    bool has(std::string_view name) const { return get(name) != nullptr; }
    const std::vector<TableEntry>& entries() const { return entries_; }

private:
    std::vector<TableEntry> entries_;
    std::map<std::string, std::size_t> index_;
};

struct Block {
    std::string name;
    Vec3 base;
    std::vector<EntityPtr> entities;
};

struct Layout {
    std::string name;
    int tab_order = 0;
    std::vector<EntityPtr> entities;
};

// One repair of the recovery read.
struct Fix {
    std::string message;  // a repair that removed an entity begins with "Removed"
};

struct Audit {
    std::vector<Fix> fixes;
    std::vector<std::string> errors;  // unrepaired errors
    bool has_errors() const { return !errors.empty(); }
};

class Document {
public:
    std::string version = "AC1009";
    std::string codepage;
    std::map<std::string, std::vector<Tag>> header;
    Table layers, linetypes, styles, dimstyles, block_records;
    std::vector<EntityPtr> modelspace;
    std::vector<Layout> layouts;  // tab order; the model layout included
    // Graphics rebuilt for dimensions that name no block of their own.
    std::map<const Entity*, std::string> dim_blocks;

    // Header variable: its first value, or none.
    const Tag* header_var(std::string_view name) const;
    double header_real(std::string_view name, double def) const;
    std::string header_str(std::string_view name, const std::string& def) const;

    const Block* block(std::string_view name) const;
    void add_block(Block b);
    // Replaces (or adds) a block: a re-rendered dimension's graphics live in memory only.
    void set_block(Block b);
    std::vector<std::string> layout_names() const;
    const Layout* layout(std::string_view name) const;

private:
    std::deque<Block> blocks_;  // references stay valid as blocks are added
    std::map<std::string, std::size_t> block_index_;
};

// Reading. `read` is strict; `recover` repairs and reports what it did.
std::shared_ptr<Document> read(const std::filesystem::path& path);
std::shared_ptr<Document> recover(const std::filesystem::path& path, Audit& audit);
std::shared_ptr<Document> read_bytes(std::string_view bytes, bool repair, Audit* audit);

// Reading raw groups without decoding (for tools that rewrite a file): codes with their values
// as the file gives them, strings as bytes. Raises StructureError.
struct RawTag {
    int code = 0;
    std::string s;
    double d = 0;
    long long i = 0;
};
std::vector<RawTag> raw_tags(std::string_view bytes);
// The binary form of the groups.
std::string binary_bytes(const std::vector<RawTag>& tags, bool one_byte_codes);

// Bytes in a code page (as $DWGCODEPAGE names it) to UTF-8; none when some byte has no
// character in it. ANSI_936 is read as GBK.
std::optional<std::string> decode_codepage(std::string_view bytes, std::string_view codepage);
std::string iconv_name(std::string_view codepage);

// ---- geometry ----

// Affine transform of 3D points: p' = M·p + t.
struct Xform {
    std::array<double, 9> m{1, 0, 0, 0, 1, 0, 0, 0, 1};
    Vec3 t;
    Vec3 apply(Vec3 p) const;
    Vec3 apply_dir(Vec3 v) const;  // no translation
    Xform operator*(const Xform& o) const;  // this after o
    bool is_identity() const;
    static Xform translate(Vec3 v);
    static Xform scale(double sx, double sy, double sz);
    static Xform rotate_z(double deg);
    static Xform ocs(Vec3 extrusion);  // OCS to WCS by the arbitrary axis algorithm
};

Vec3 ocs_x(Vec3 n);  // the OCS x axis of an extrusion direction
Vec3 normalize(Vec3 v);
Vec3 cross(Vec3 a, Vec3 b);

// Path value: a start point and commands.
struct PathCmd {
    enum class Op { Move, Line, Quad, Cubic };
    Op op = Op::Line;
    Vec3 end, c1, c2;
};
struct StrokePath {
    Vec3 start;
    std::vector<PathCmd> commands;
    std::size_t length() const { return commands.size(); }
    std::vector<Vec3> control_vertices() const;
    Vec3 end() const { return commands.empty() ? start : commands.back().end; }
    void close();
    void move_to(Vec3 p);
    void line_to(Vec3 p);
    void cubic_to(Vec3 c1, Vec3 c2, Vec3 p);
    void quad_to(Vec3 c, Vec3 p);
    void transform(const Xform& x);
    // Appends another path: joined by a line when it starts where this ends, else a move.
    void append(const StrokePath& o);
    bool empty_start = true;  // no point placed yet
};

// An entity as the walk sees it: the stored (or built) entity and its transform to world.
struct Item {
    EntityPtr e;
    Xform x;
    bool has_x = false;
    const Entity& operator*() const { return *e; }
    const Entity* operator->() const { return e.get(); }
};

// Path building. Raises TypeError for meshes and ValueError for a non-finite coordinate.
StrokePath build_path(const Item& it);
std::vector<StrokePath> hatch_paths(const Item& it);
// The simplified pattern of a line type: element lengths, dash and gap alternating.
std::vector<double> simple_pattern(const TableEntry& lt);

// Expansion.
struct InsertGrid {
    int rows = 1, cols = 1;
};
InsertGrid insert_grid(const Entity& e);
// The transform of one cell of an INSERT, composed with the INSERT's own transform.
Xform insert_xform(const Item& ins, int row, int col, const Vec3& base);
// Calls `each` with every entity of the block of `ins` for cell (row, col), as produced.
void expand_insert_cell(const Document& doc, const Item& ins, int row, int col,
                        const std::function<void(const Item&)>& each);
// The ATTRIBs of cell (row, col), visible ones only when `visible_only`.
std::vector<Item> insert_attribs(const Item& ins, int row, int col);
// A dimension's graphic block, expanded; empty when it has none.
std::vector<Item> expand_dimension(const Document& doc, const Item& dim);
// Builds the dimension's graphics from its style and overrides and stores the block under the
// dimension's block name (or a new one) in the document; returns the entities built. A negative
// text gap (DIMGAP, group 147) draws the text in a box, as a basic dimension is drawn.
std::vector<Item> rerender_dimension(Document& doc, const Item& dim);
// Whether the general expansion knows `e` (leaders, multileaders, multi-lines, tables, and any
// object carrying proxy graphics), and the expansion itself.
bool can_expand(const Entity& e);
std::vector<Item> expand_virtual(const Document& doc, const Item& it);
// A multi-line attribute's embedded text as an MTEXT entity; none for a single-line one.
std::optional<Item> attrib_mtext(const Item& attrib);

// Helpers shared with the text placers.
std::string lower_name(std::string_view s);
bool finite(const Vec3& v);
void check_finite(const Vec3& v);

}  // namespace kv::dxf
