// DXF reading: groups from text or binary bytes, decoding, and the document structure.
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/dxf/dxf.hpp"
#include "util/text.hpp"

namespace kv::dxf {

namespace {

// The length is spelled out because the literal holds a NUL as its last byte; built from the bare
// literal, the view would stop before that NUL and be 21 bytes long instead of 22.
constexpr std::string_view SENTINEL("AutoCAD Binary DXF\r\n\x1a\0", 22);

std::string trim(std::string_view s) {
    std::size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r' || s[a] == '\n')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r' || s[b - 1] == '\n')) --b;
    return std::string(s.substr(a, b - a));
}

// Accepts a value only when the whole trimmed text is a number, so "12abc" and "1.0" give nullopt
// instead of 12 and 1. Blank text also gives nullopt.
std::optional<long long> to_int(std::string_view t) {
    std::string s = trim(t);
    if (s.empty()) return std::nullopt;
    const char* b = s.data();
    // from_chars takes a leading minus but no plus sign, so "+5" has to be stepped past here.
    if (*b == '+') ++b;
    long long v = 0;
    auto [p, ec] = std::from_chars(b, s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<double> to_real(std::string_view t) {
    std::string s = trim(t);
    if (s.empty()) return std::nullopt;
    const char* b = s.data();
    if (*b == '+') ++b;
    double v = 0;
    auto [p, ec] = std::from_chars(b, s.data() + s.size(), v);
    if (ec == std::errc::result_out_of_range) return std::nullopt;
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// Where a group came from, for messages.
struct Located {
    RawTag tag;
    // In text the value stands one line below this one, which is why messages about a value add 1
    // to it.
    int where = 0;  // line number of the code (text) or byte offset (binary)
};

// Result of either reader. With repair off a damaged group normally ends in a StructureError, so
// skipped is filled in text recovery only, and cut mostly matters there too.
struct RawResult {
    std::vector<Located> tags;
    bool binary = false;
    bool cut = false;            // the bytes ended inside a group
    std::vector<std::string> skipped;  // recovery: groups that were dropped
};

std::string at_line(int n) { return "第 " + std::to_string(n) + " 行"; }
std::string at_byte(int n) { return "第 " + std::to_string(n) + " 字节处"; }

// Splits the bytes into line views first, then walks them in pairs of code line and value line.
// The views point into bytes, and values are copied out into the tags, so the result doesn't
// depend on the caller's buffer.
RawResult read_text(std::string_view bytes, bool repair) {
    RawResult r;
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t nl = bytes.find('\n', pos);
        std::size_t end = nl == std::string_view::npos ? bytes.size() : nl;
        std::string_view ln = bytes.substr(pos, end - pos);
        // Handles CRLF files: the line feed ended the line, so a carriage return may still sit at
        // the end and would otherwise become part of string values.
        if (!ln.empty() && ln.back() == '\r') ln.remove_suffix(1);
        lines.push_back(ln);
        pos = nl == std::string_view::npos ? bytes.size() : nl + 1;
    }
    // a trailing newline makes no empty last line
    std::size_t i = 0;
    // A UTF-8 byte order mark can only stand at the very start; left there, the first group code
    // would not parse as a number.
    if (!lines.empty() && lines[0].size() >= 3 && lines[0].substr(0, 3) == "\xEF\xBB\xBF")
        lines[0].remove_prefix(3);
    while (i < lines.size()) {
        const int lineno = static_cast<int>(i) + 1;
        auto code = to_int(lines[i]);
        if (!code || *code < 0 || *code > 1071) {
            if (!repair) throw StructureError(at_line(lineno) + "不是有效的组码：" + trim(lines[i]).substr(0, 40));
            r.skipped.push_back(at_line(lineno));
            // Moves on by one line, not two, so that the pairing can fall back into step. With the
            // lines "junk", "0", "SECTION" the first is dropped and the next two form a proper
            // group.
            ++i;
            continue;
        }
        // A code on the last line has no value. Recovery keeps the groups before it and marks the
        // input as cut.
        if (i + 1 >= lines.size()) {
            r.cut = true;
            if (!repair) throw StructureError(at_line(lineno) + "之后文件意外结束");
            break;
        }
        RawTag t;
        t.code = static_cast<int>(*code);
        std::string_view val = lines[i + 1];
        const Kind k = kind_of(t.code);
        bool ok = true;
        switch (k) {
            case Kind::Real: {
                auto v = to_real(val);
                if (v) t.d = *v; else ok = false;
                break;
            }
            case Kind::Int:
            case Kind::Bool: {
                auto v = to_int(val);
                if (!v) {
                    // some writers put integral reals here
                    auto d = to_real(val);
                    if (d && *d == static_cast<double>(static_cast<long long>(*d)) && std::abs(*d) < 1e15)
                        v = static_cast<long long>(*d);
                }
                if (v) t.i = *v; else ok = false;
                break;
            }
            case Kind::Handle:
            case Kind::Binary:
                // Padding is removed from handles and hex data but kept for strings below, where
                // leading and trailing spaces can be part of the drawing's text.
                t.s = trim(val);
                break;
            case Kind::Str:
                t.s = std::string(val);
                break;
        }
        if (!ok) {
            if (!repair)
                throw StructureError(at_line(lineno + 1) + "的数值无效（组码 " + std::to_string(t.code) + "）：" +
                                     trim(val).substr(0, 40));
            r.skipped.push_back(at_line(lineno + 1));
            // The code line was valid here, so both lines are dropped and the code/value pairing
            // stays in step.
            i += 2;
            continue;
        }
        r.tags.push_back({std::move(t), lineno});
        i += 2;
    }
    return r;
}

// Walks the bytes with one cursor p. Nothing separates binary groups: the code alone decides how
// many bytes the value takes, so one wrong width would misread everything after it. The widths
// must agree with binary_bytes.
RawResult read_binary(std::string_view bytes, bool repair) {
    RawResult r;
    r.binary = true;
    std::size_t p = SENTINEL.size();
    // R12 writes one-byte group codes: the first group (0 SECTION) then has no zero high byte.
    const bool one_byte = p + 1 < bytes.size() && bytes[p + 1] != 0;
    // Must be asked before u8 or le, since neither of them checks the end of the buffer.
    auto need = [&](std::size_t n) { return p + n <= bytes.size(); };
    auto u8 = [&]() { return static_cast<unsigned char>(bytes[p++]); };
    // Reads n bytes with the lowest first and moves the cursor past them. The bytes 2A 04 give
    // 0x2A + 0x04 * 256 = 1066.
    auto le = [&](int n) {
        unsigned long long v = 0;
        for (int k = 0; k < n; ++k) v |= static_cast<unsigned long long>(static_cast<unsigned char>(bytes[p + k])) << (8 * k);
        p += n;
        return v;
    };
    while (p < bytes.size()) {
        const int where = static_cast<int>(p);
        int code = 0;
        if (one_byte) {
            code = u8();
            // In the one-byte form 255 is not a code itself but announces a two-byte code, so FF
            // 2A 04 stands for 1066.
            if (code == 255) {
                if (!need(2)) { r.cut = true; break; }
                code = static_cast<int>(le(2));
            }
        } else {
            if (!need(2)) { r.cut = true; break; }
            // Going through int16_t turns FF FF into -1, which the range check below then rejects.
            code = static_cast<int>(static_cast<int16_t>(le(2)));
        }
        if (code < 0 || code > 1071) {
            // a bad code leaves no way to find the next group
            if (!repair) throw StructureError(at_byte(where) + "不是有效的组码：" + std::to_string(code));
            r.cut = true;
            break;
        }
        RawTag t;
        t.code = code;
        const Kind k = kind_of(code);
        // A break inside the switch leaves only the switch, so this flag carries the news of a
        // short value out to the check after it.
        bool cut = false;
        switch (k) {
            case Kind::Str:
            case Kind::Handle: {
                std::size_t z = bytes.find('\0', p);
                // Without a closing NUL the string's end is unknown, so the group counts as cut
                // instead of taking the rest of the buffer.
                if (z == std::string_view::npos) { cut = true; break; }
                t.s = std::string(bytes.substr(p, z - p));
                p = z + 1;
                break;
            }
            case Kind::Binary: {
                if (!need(1)) { cut = true; break; }
                // One length byte comes first, so a chunk holds at most 255 bytes. A length of 0
                // is valid and gives an empty string.
                std::size_t n = u8();
                if (!need(n)) { cut = true; break; }
                static const char* hex = "0123456789ABCDEF";
                t.s.reserve(2 * n);
                // Chunks are kept as hex text, the same form a text file has them in, so later
                // code sees no difference. The byte 0xAF becomes "AF".
                for (std::size_t k2 = 0; k2 < n; ++k2) {
                    unsigned char c = static_cast<unsigned char>(bytes[p + k2]);
                    t.s += hex[c >> 4];
                    t.s += hex[c & 15];
                }
                p += n;
                break;
            }
            case Kind::Real: {
                if (!need(8)) { cut = true; break; }
                // The value is assembled by shifts and its bits are then copied into the double,
                // so the result doesn't depend on the byte order of the machine.
                unsigned long long v = le(8);
                std::memcpy(&t.d, &v, 8);
                break;
            }
            case Kind::Bool: {
                if (!need(1)) { cut = true; break; }
                t.i = u8();
                break;
            }
            case Kind::Int: {
                // Integers take two bytes unless the code lies in one of the ranges below.
                // binary_bytes repeats the same ranges, and a change to one has to be made in the
                // other.
                int n = 2;
                if ((code >= 90 && code <= 99) || (code >= 420 && code <= 429) || (code >= 440 && code <= 459) ||
                    code == 1071)
                    n = 4;
                else if (code >= 160 && code <= 169)
                    n = 8;
                if (!need(n)) { cut = true; break; }
                unsigned long long v = le(n);
                // The narrowing casts restore the sign: FF FF is read as 65535 and becomes -1 only
                // through int16_t.
                if (n == 2) t.i = static_cast<int16_t>(v);
                else if (n == 4) t.i = static_cast<int32_t>(v);
                else t.i = static_cast<long long>(v);
                break;
            }
        }
        if (cut) {
            r.cut = true;
            if (!repair) throw StructureError(at_byte(where) + "之后文件意外结束");
            break;
        }
        // The offset stored is that of the group code, taken before anything was read, so messages
        // point at the start of the group.
        r.tags.push_back({std::move(t), where});
    }
    return r;
}

// Changes a to z only. Bytes of 0x80 and above pass through untouched, so multi-byte text isn't
// damaged.
std::string upper_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

// ---- structure ----

class Parser {
public:
    // The parser keeps a reference to the tags and doesn't copy them, so the vector must outlive
    // it.
    Parser(std::vector<Located>& tags, bool repair, bool binary, Audit* audit)
        : t_(tags), repair_(repair), binary_(binary), audit_(audit) {}

    std::shared_ptr<Document> run(bool cut);

private:
    std::vector<Located>& t_;
    // Cursor shared by all the section methods. Each one starts at the current group and leaves
    // the cursor on the group that stopped it, usually ENDSEC, which run then consumes.
    std::size_t i_ = 0;
    bool repair_;
    bool binary_;
    // May be null, so each use tests it first.
    Audit* audit_;
    std::shared_ptr<Document> doc_ = std::make_shared<Document>();
    bool saw_entities_ = false;
    // layout objects: name, tab order, block record handle
    struct LayoutObj {
        std::string name;
        int tab = 0;
        std::string record;
    };
    // Filled by objects() and sorted and consumed by build_layouts() once all sections have been
    // read.
    std::vector<LayoutObj> layout_objs_;
    std::vector<EntityPtr> paper_entities_;  // ENTITIES with 67 = 1

    // Also takes an index past the last group, which happens when the input ends early; the
    // message then names the end of the file.
    std::string where(std::size_t k) const {
        if (k >= t_.size()) return "文件末尾";
        return binary_ ? at_byte(t_[k].where) : at_line(t_[k].where);
    }
    bool at_end() const { return i_ >= t_.size(); }
    // Compares exactly, with no trimming or change of case, and is false at the end, so loops can
    // test it without a bounds check.
    bool is0(std::string_view v) const { return !at_end() && t_[i_].tag.code == 0 && t_[i_].tag.s == v; }
    [[noreturn]] void fail(const std::string& msg) const { throw StructureError(msg); }

    // One entity (type at i_) with its groups; the caller stops at the next 0 group.
    std::shared_ptr<Entity> entity() {
        auto e = std::make_shared<Entity>();
        // The type is upper-cased here, which lets the comparisons with names such as "POLYLINE"
        // and "LAYOUT" be plain ones.
        e->type = upper_ascii(trim(t_[i_].tag.s));
        e->line = t_[i_].where;
        ++i_;
        // Stops on the next 0 group without consuming it, since that group starts the following
        // entity or closes the section.
        while (!at_end() && t_[i_].tag.code != 0) {
            const RawTag& r = t_[i_].tag;
            e->tags.push_back(Tag{r.code, r.s, r.d, r.i});
            ++i_;
        }
        return e;
    }

    // Entities until ENDSEC or ENDBLK; INSERT with ATTRIBs and POLYLINE with VERTEXes are grouped.
    std::vector<EntityPtr> entities(std::string_view stop, bool& ended) {
        std::vector<EntityPtr> out;
        ended = false;
        while (!at_end()) {
            // entity() stops only at a 0 group or the end, so another code here means that the
            // list itself starts with stray groups.
            if (t_[i_].tag.code != 0) {
                if (!repair_) fail(where(i_) + "：这里应是图元的开头（组码 0）");
                note_skip(i_);
                ++i_;
                continue;
            }
            // ENDSEC stops the list even when ENDBLK is wanted, so a block that was never closed
            // doesn't swallow the sections after it. The stopping group is left for the caller.
            if (is0(stop) || is0("ENDSEC")) {
                ended = true;
                return out;
            }
            // EOF is left in place so that run can still see it and note that the file was ended.
            if (is0("EOF")) return out;
            auto e = entity();
            // In a whole file something always follows an entity, at least ENDSEC or EOF. Running
            // out of groups here therefore means the input stopped inside it.
            if (at_end()) {
                // cut inside this entity: it may be incomplete
                if (!repair_) fail(where(i_) + "：文件在图元 " + e->type + " 里结束");
                if (audit_) audit_->fixes.push_back({"Removed incomplete entity " + e->type});
                return out;
            }
            // A POLYLINE is always followed up, but an INSERT only when an ATTRIB comes directly
            // after it, because an INSERT without attributes has no SEQEND either.
            if (e->type == "POLYLINE" || (e->type == "INSERT" && is0("ATTRIB"))) {
                const char* child = e->type == "POLYLINE" ? "VERTEX" : "ATTRIB";
                while (is0(child)) e->children.push_back(entity());
                if (is0("SEQEND")) {
                    // Reads SEQEND with its own groups and drops the result; otherwise it would be
                    // listed as an entity of its own.
                    entity();
                } else if (at_end()) {
                    if (!repair_) fail(where(i_) + "：文件在图元 " + e->type + " 里结束");
                    if (audit_) audit_->fixes.push_back({"Removed incomplete entity " + e->type});
                    // Returns before e is added, so an entity whose children were cut off is
                    // dropped together with the children already read.
                    return out;
                } else if (!repair_ && e->type == "POLYLINE") {
                    fail(where(i_) + "：POLYLINE 缺少 SEQEND");
                }
            }
            out.push_back(std::move(e));
        }
        return out;
    }

    void note_skip(std::size_t k) {
        if (audit_) audit_->fixes.push_back({"Skipped stray group at " + std::to_string(t_[k].where)});
    }

    // Code 9 names a variable, and the groups after it, up to the next 9, are its values. A point
    // variable thus collects its 10, 20 and 30 groups under one name.
    void header() {
        std::string name;
        while (!at_end() && !is0("ENDSEC")) {
            const RawTag& r = t_[i_].tag;
            if (r.code == 9) {
                name = trim(r.s);
                // The bare lookup creates the entry, so a variable with no values after it is
                // still present, with an empty list.
                doc_->header[name];
            } else if (r.code == 0) {
                if (!repair_) fail(where(i_) + "：HEADER 段里有意外的组 0 " + trim(r.s));
                note_skip(i_);
            } else if (!name.empty()) {
                doc_->header[name].push_back(Tag{r.code, r.s, r.d, r.i});
            }
            ++i_;
        }
    }

    // For each TABLE it reads the head groups, picks the destination by name, then turns the
    // entries into TableEntry objects until ENDTAB.
    void tables() {
        while (!at_end() && !is0("ENDSEC")) {
            if (!is0("TABLE")) {
                if (!repair_) fail(where(i_) + "：TABLES 段里应是 TABLE");
                note_skip(i_);
                ++i_;
                continue;
            }
            ++i_;
            std::string tname;
            while (!at_end() && t_[i_].tag.code != 0) {
                // Only the first group 2 of the table head is taken as the name; the other head
                // groups are passed over.
                if (t_[i_].tag.code == 2 && tname.empty()) tname = upper_ascii(trim(t_[i_].tag.s));
                ++i_;
            }
            // Stays null for a table not listed below. Its entries are still read, so that the
            // cursor reaches ENDTAB, but they aren't stored.
            Table* dst = nullptr;
            if (tname == "LAYER") dst = &doc_->layers;
            else if (tname == "LTYPE") dst = &doc_->linetypes;
            else if (tname == "STYLE") dst = &doc_->styles;
            else if (tname == "DIMSTYLE") dst = &doc_->dimstyles;
            else if (tname == "BLOCK_RECORD") dst = &doc_->block_records;
            // Stopping at ENDSEC as well keeps a table without ENDTAB from running into the next
            // section.
            while (!at_end() && !is0("ENDTAB") && !is0("ENDSEC")) {
                if (t_[i_].tag.code != 0) { ++i_; continue; }
                auto e = entity();
                if (!dst) continue;
                TableEntry te;
                for (auto& g : e->tags) {
                    if (g.code == 2 && te.name.empty()) te.name = g.s;
                }
                // The tags are moved only after the loop above has copied the name out of them.
                te.tags = std::move(e->tags);
                dst->add(std::move(te));
            }
            if (is0("ENDTAB")) ++i_;
            else if (!repair_) fail(where(i_) + "：表 " + tname + " 没有 ENDTAB");
        }
    }

    void blocks() {
        while (!at_end() && !is0("ENDSEC")) {
            if (!is0("BLOCK")) {
                if (!repair_) fail(where(i_) + "：BLOCKS 段里应是 BLOCK");
                note_skip(i_);
                ++i_;
                continue;
            }
            // Takes the groups of BLOCK itself, up to the first 0 group. That group is the block's
            // first entity, or ENDBLK when the block is empty.
            auto head = entity();
            Block b;
            b.name = head->str(2, "");
            b.base = head->point(10);
            bool ended = false;
            b.entities = entities("ENDBLK", ended);
            if (is0("ENDBLK")) {
                // ENDBLK can carry groups of its own, such as a handle and a layer; reading it as
                // an entity takes them all, so the loop finds the next BLOCK.
                entity();
            } else if (!repair_) {
                fail(where(i_) + "：块 " + b.name + " 没有 ENDBLK");
            }
            // In recovery a block without ENDBLK still gets here and is kept with the entities
            // read so far.
            doc_->add_block(std::move(b));
            if (at_end()) return;
        }
    }

    // Keeps only LAYOUT objects and reduces each to a name, a tab position and a block record
    // handle. All other objects are read past.
    void objects() {
        while (!at_end() && !is0("ENDSEC")) {
            if (t_[i_].tag.code != 0) { ++i_; continue; }
            auto e = entity();
            if (e->type != "LAYOUT") continue;
            LayoutObj lo;
            bool in_layout = false;
            for (auto& g : e->tags) {
                // A LAYOUT also carries plot settings, which use some of the same codes for other
                // things. Only groups after the AcDbLayout marker count, and a later marker
                // switches the reading off again.
                if (g.code == 100) in_layout = g.s == "AcDbLayout";
                if (!in_layout) continue;
                if (g.code == 1) lo.name = g.s;
                if (g.code == 71) lo.tab = static_cast<int>(g.i);
                if (g.code == 330 && lo.record.empty()) lo.record = g.s;
                // A 340 overrides whatever a 330 gave. Among several 330 groups the first one
                // stays, because the line above writes only into an empty field.
                if (g.code == 340) lo.record = g.s;
            }
            if (!lo.name.empty()) layout_objs_.push_back(lo);
        }
    }

    void skip_section() {
        while (!at_end() && !is0("ENDSEC")) ++i_;
    }

    void build_layouts();
};

// Joins what the sections left behind: layout names from OBJECTS, block record names from TABLES,
// and entities from BLOCKS and ENTITIES. It must run last, because these sections refer to one
// another by handle and name.
void Parser::build_layouts() {
    Layout model;
    model.name = "Model";
    model.entities = doc_->modelspace;
    // With no LAYOUT objects the layouts are made up: "Model" is always present, and "Layout1" is
    // added only if some entity was marked for paper space.
    if (layout_objs_.empty()) {
        doc_->layouts.push_back(std::move(model));
        if (!paper_entities_.empty()) {
            Layout p;
            p.name = "Layout1";
            p.tab_order = 1;
            p.entities = paper_entities_;
            doc_->layouts.push_back(std::move(p));
        }
        return;
    }
    std::map<std::string, std::string> record_name;  // handle -> block record name
    for (const auto& te : doc_->block_records.entries()) {
        const Tag* h = te.find(5);
        // Handles are hex numbers that may be written in either case, so both this key and the
        // later lookup are upper-cased.
        if (h) record_name[upper_ascii(h->s)] = te.name;
    }
    // A stable sort keeps layouts with the same tab number in file order.
    std::stable_sort(layout_objs_.begin(), layout_objs_.end(),
                     [](const LayoutObj& a, const LayoutObj& b) { return a.tab < b.tab; });
    bool have_model = false;
    for (const auto& lo : layout_objs_) {
        // An unknown handle gives an empty record name. The layout isn't lost: it can still be
        // taken as the model by its own name, or else is added without entities.
        std::string rec = record_name.count(upper_ascii(lo.record)) ? record_name[upper_ascii(lo.record)] : "";
        const std::string lrec = lower_name(rec);
        if (lrec == "*model_space" || (rec.empty() && lower_name(lo.name) == "model")) {
            // Only the first layout that resolves to model space is used; a second would list the
            // same entities twice.
            if (have_model) continue;
            have_model = true;
            model.name = lo.name;
            model.tab_order = lo.tab;
            doc_->layouts.push_back(model);
            continue;
        }
        Layout l;
        l.name = lo.name;
        l.tab_order = lo.tab;
        // Entities of this layout can be stored in two places, in ENTITIES marked with 67 = 1 and
        // inside the block itself, so both lists are joined.
        if (lrec == "*paper_space") {
            l.entities = paper_entities_;
            if (const Block* b = doc_->block(rec)) l.entities.insert(l.entities.end(), b->entities.begin(), b->entities.end());
        } else if (const Block* b = doc_->block(rec)) {
            // Other paper layouts, such as one on "*Paper_Space0", have their entities only in
            // their block.
            l.entities = b->entities;
        }
        doc_->layouts.push_back(std::move(l));
    }
    // Model space is put at the front when no LAYOUT object claimed it, so the document has a
    // model layout in either case.
    if (!have_model) doc_->layouts.insert(doc_->layouts.begin(), model);
}

// Steps from section to section and hands each to its reader. It expects that reader to stop on
// ENDSEC; anything else counts as an unclosed section.
std::shared_ptr<Document> Parser::run(bool cut) {
    bool saw_section = false;
    bool saw_eof = false;
    bool unclosed = false;
    while (!at_end()) {
        if (is0("EOF")) {
            saw_eof = true;
            ++i_;
            // Groups after EOF are ignored.
            break;
        }
        if (!is0("SECTION")) {
            if (!repair_) fail(where(i_) + "：这里应是 SECTION");
            ++i_;
            continue;
        }
        ++i_;
        if (at_end() || t_[i_].tag.code != 2) {
            if (!repair_) fail(where(i_) + "：SECTION 后缺少段名");
            // The cursor isn't moved here, so the group that stood in the name's place is looked
            // at again and may itself be the next SECTION.
            continue;
        }
        saw_section = true;
        const std::string name = upper_ascii(trim(t_[i_].tag.s));
        ++i_;
        if (name == "HEADER") header();
        else if (name == "TABLES") tables();
        else if (name == "BLOCKS") blocks();
        else if (name == "ENTITIES") {
            saw_entities_ = true;
            bool ended = false;
            auto all = entities("ENDSEC", ended);
            for (auto& e : all) {
                // Code 67 with value 1 marks paper space. A missing 67 counts as 0, so such an
                // entity belongs to the model.
                if (e->integer(67, 0) == 1) paper_entities_.push_back(e);
                else doc_->modelspace.push_back(e);
            }
        } else if (name == "OBJECTS") objects();
        else skip_section();
        if (is0("ENDSEC")) {
            ++i_;
        } else {
            unclosed = true;
            if (!repair_) fail(where(i_) + "：段 " + name + " 没有结束（缺少 ENDSEC）");
        }
    }
    // This check and the next apply in recovery too: without sections, or without ENTITIES, there
    // is nothing worth returning. An empty file ends here.
    if (!saw_section) throw StructureError("找不到 DXF 的段结构（SECTION）");
    if (!saw_entities_) throw StructureError("文件在 ENTITIES 段之前就结束了");
    if (!saw_eof && !repair_) throw StructureError("文件没有以 EOF 结束");
    // Recovery returns a document even from input that stopped early, and this entry tells the
    // caller that something may be missing.
    if (repair_ && audit_ && (cut || unclosed || !saw_eof))
        audit_->errors.push_back("文件提前结束");
    build_layouts();
    return doc_;
}

std::string read_file_bytes(const std::filesystem::path& path) {
    // Binary mode keeps the bytes as they are. Newline translation would damage binary DXF and
    // shift the byte offsets used in messages.
    std::ifstream f(path, std::ios::binary);
    if (!f) kv::throw_os_error("无法打开文件 " + path.string(), errno);
    std::ostringstream ss;
    ss << f.rdbuf();
    if (f.bad()) kv::throw_os_error("读取文件失败 " + path.string(), errno);
    return ss.str();
}

const std::vector<Tag>* header_of(const std::vector<Located>& tags, std::string_view name, std::string& out) {
    // Works on the raw groups because the strings can't be decoded until these variables are
    // known. The search ends at the first ENDSEC, so a variable is found only in the first
    // section, and out is left unchanged if it isn't there.
    for (std::size_t k = 0; k + 1 < tags.size(); ++k) {
        if (tags[k].tag.code == 9 && trim(tags[k].tag.s) == name) {
            out = trim(tags[k + 1].tag.s);
            return nullptr;
        }
        if (tags[k].tag.code == 0 && tags[k].tag.s == "ENDSEC") break;
    }
    return nullptr;
}

}  // namespace

// Both readers and the binary writer rely on this mapping: in text it decides how a value line is
// parsed, in binary how many bytes a value takes. Changing one range therefore changes how whole
// files are read.
Kind kind_of(int c) {
    if (c >= 0 && c <= 4) return Kind::Str;
    if (c == 5) return Kind::Handle;
    if (c >= 6 && c <= 9) return Kind::Str;
    if (c >= 10 && c <= 59) return Kind::Real;
    if (c >= 60 && c <= 99) return Kind::Int;
    if (c == 100 || c == 101 || c == 102) return Kind::Str;
    if (c == 105) return Kind::Handle;
    if (c >= 110 && c <= 149) return Kind::Real;
    if (c >= 160 && c <= 179) return Kind::Int;
    if (c >= 210 && c <= 239) return Kind::Real;
    if (c >= 270 && c <= 289) return Kind::Int;
    if (c >= 290 && c <= 299) return Kind::Bool;
    if (c >= 300 && c <= 309) return Kind::Str;
    if (c >= 310 && c <= 319) return Kind::Binary;
    if (c >= 320 && c <= 369) return Kind::Handle;
    if (c >= 370 && c <= 389) return Kind::Int;
    if (c >= 390 && c <= 399) return Kind::Handle;
    if (c >= 400 && c <= 409) return Kind::Int;
    if (c >= 410 && c <= 419) return Kind::Str;
    if (c >= 420 && c <= 429) return Kind::Int;
    if (c >= 430 && c <= 439) return Kind::Str;
    if (c >= 440 && c <= 459) return Kind::Int;
    if (c >= 460 && c <= 469) return Kind::Real;
    if (c >= 470 && c <= 479) return Kind::Str;
    if (c >= 480 && c <= 481) return Kind::Handle;
    if (c == 999) return Kind::Str;
    // Has to be tested before the next range, which would otherwise take 1004 as a string.
    if (c == 1004) return Kind::Binary;
    if (c >= 1000 && c <= 1009) return Kind::Str;
    if (c >= 1010 && c <= 1059) return Kind::Real;
    if (c >= 1060 && c <= 1071) return Kind::Int;
    // Codes in the gaps, such as 150 or 240, are read as strings, which in a binary file means up
    // to the next NUL.
    return Kind::Str;
}

// Translates the $DWGCODEPAGE value into a name for iconv. Exact names come before the prefix
// rules, so ANSI_936 gives GBK and not CP936.
std::string iconv_name(std::string_view cp) {
    std::string u = upper_ascii(trim(cp));
    if (u.empty() || u == "ANSI_1252") return "CP1252";
    if (u == "ANSI_936") return "GBK";
    if (u == "ANSI_950") return "CP950";
    if (u == "ANSI_949") return "CP949";
    if (u == "ANSI_932") return "CP932";
    if (u == "ANSI_1361") return "CP1361";
    if (u == "ASCII") return "CP1252";
    // The number is carried over, so ANSI_1250 becomes CP1250; in the same way DOS850 becomes
    // CP850 and ISO8859-2 becomes ISO-8859-2.
    if (u.rfind("ANSI_", 0) == 0) return "CP" + u.substr(5);
    if (u.rfind("DOS", 0) == 0) return "CP" + u.substr(3);
    if (u.rfind("ISO8859-", 0) == 0) return "ISO-8859-" + u.substr(8);
    return "CP1252";
}

std::optional<std::string> decode_codepage(std::string_view bytes, std::string_view codepage) {
    bool ascii = true;
    for (unsigned char c : bytes)
        if (c >= 0x80) { ascii = false; break; }
    // Plain ASCII is returned without opening a converter, which covers most strings in a drawing
    // and works even for an unknown code page.
    if (ascii) return std::string(bytes);
    const std::string name = iconv_name(codepage);
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    // The prefix rules can build a name that iconv doesn't know; the text is then read as CP1252.
    if (cd == reinterpret_cast<iconv_t>(-1)) cd = iconv_open("UTF-8", "CP1252");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string in(bytes);
    // Four output bytes for each input byte is the most UTF-8 needs for one character, so the
    // buffer doesn't run out.
    std::string out(in.size() * 4 + 16, '\0');
    char* ip = in.data();
    std::size_t il = in.size();
    char* op = out.data();
    std::size_t ol = out.size();
    const std::size_t rc = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    // An invalid or incomplete sequence gives nullopt and no partial text, so the caller decides
    // whether to fail or substitute.
    if (rc == static_cast<std::size_t>(-1) || il != 0) return std::nullopt;
    // ol is the room left over. For two GBK bytes the buffer is 24 long; a three-byte character
    // leaves 21, so 3 bytes are kept.
    out.resize(out.size() - ol);
    return out;
}

// Gives the groups as read, with strings still in the file's own encoding and no check of the
// section structure. Damage raises StructureError.
std::vector<RawTag> raw_tags(std::string_view bytes) {
    RawResult r = bytes.substr(0, SENTINEL.size()) == SENTINEL ? read_binary(bytes, false) : read_text(bytes, false);
    std::vector<RawTag> out;
    out.reserve(r.tags.size());
    for (auto& l : r.tags) out.push_back(std::move(l.tag));
    return out;
}

// The counterpart of read_binary: it writes the sentinel and then each group in the widths that
// the reader expects.
std::string binary_bytes(const std::vector<RawTag>& tags, bool one_byte_codes) {
    std::string out(SENTINEL);
    auto put = [&](unsigned long long v, int n) {
        for (int k = 0; k < n; ++k) out += static_cast<char>((v >> (8 * k)) & 0xFF);
    };
    auto hexval = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return 0;
    };
    for (const RawTag& t : tags) {
        if (one_byte_codes) {
            // 255 itself needs the long form too, since a single byte 255 tells the reader that a
            // two-byte code follows.
            if (t.code < 255) put(static_cast<unsigned>(t.code), 1);
            else { put(255, 1); put(static_cast<unsigned>(t.code), 2); }
        } else {
            put(static_cast<unsigned>(t.code), 2);
        }
        switch (kind_of(t.code)) {
            case Kind::Str:
            case Kind::Handle:
                out += t.s;
                out += '\0';
                break;
            case Kind::Binary: {
                std::size_t n = t.s.size() / 2;
                // The length is written in one byte, so a chunk is limited to 255 bytes, which is
                // 510 hex digits.
                if (n > 255) n = 255;
                put(n, 1);
                // Two digits make one byte: "4F" gives 4 * 16 + 15 = 79.
                for (std::size_t k = 0; k < n; ++k) out += static_cast<char>(hexval(t.s[2 * k]) * 16 + hexval(t.s[2 * k + 1]));
                break;
            }
            case Kind::Real: {
                unsigned long long v;
                std::memcpy(&v, &t.d, 8);
                put(v, 8);
                break;
            }
            case Kind::Bool:
                put(static_cast<unsigned long long>(t.i), 1);
                break;
            case Kind::Int: {
                const int c = t.code;
                int n = 2;
                if ((c >= 90 && c <= 99) || (c >= 420 && c <= 429) || (c >= 440 && c <= 459) || c == 1071) n = 4;
                else if (c >= 160 && c <= 169) n = 8;
                put(static_cast<unsigned long long>(t.i), n);
                break;
            }
        }
    }
    return out;
}

// The order matters: split into groups, find version and code page, convert all strings to UTF-8,
// then parse. The parser therefore handles decoded text only.
std::shared_ptr<Document> read_bytes(std::string_view bytes, bool repair, Audit* audit) {
    RawResult r = bytes.substr(0, SENTINEL.size()) == SENTINEL ? read_binary(bytes, repair) : read_text(bytes, repair);
    if (audit)
        for (auto& s : r.skipped) audit->fixes.push_back({"Skipped invalid group at " + s});
    // the header tells how the strings are encoded
    std::string ver, cp;
    header_of(r.tags, "$ACADVER", ver);
    header_of(r.tags, "$DWGCODEPAGE", cp);
    // Plain string comparison is enough because the versions are "AC" plus four digits. An empty
    // version sorts lower, so a file without $ACADVER is decoded by code page.
    const bool utf8 = ver >= "AC1021";
    for (auto& l : r.tags) {
        RawTag& t = l.tag;
        const Kind k = kind_of(t.code);
        if (k != Kind::Str) continue;
        if (utf8) {
            if (!kv::text::is_valid_utf8(t.s)) {
                if (!repair)
                    throw StructureError((r.binary ? at_byte(l.where) : at_line(l.where + 1)) + "的文字不是有效的 UTF-8");
                t.s = kv::text::from_u32(kv::text::to_u32(t.s));
                if (audit) audit->fixes.push_back({"Replaced undecodable text"});
            }
        } else {
            auto dec = decode_codepage(t.s, cp);
            if (!dec) {
                if (!repair)
                    throw StructureError((r.binary ? at_byte(l.where) : at_line(l.where + 1)) + "的文字无法按代码页 " +
                                         (cp.empty() ? std::string("ANSI_1252") : cp) + " 解码");
                std::string ascii;
                for (unsigned char c : t.s) ascii += c < 0x80 ? static_cast<char>(c) : '?';
                t.s = ascii;
                if (audit) audit->fixes.push_back({"Replaced undecodable text"});
            } else {
                t.s = std::move(*dec);
            }
        }
    }
    Parser p(r.tags, repair, r.binary, audit);
    auto doc = p.run(r.cut);
    // A file that names no version is treated as AC1009, the R12 format.
    doc->version = ver.empty() ? "AC1009" : ver;
    doc->codepage = cp;
    return doc;
}

// Strict reading: damage that the readers or the parser detect ends in StructureError, and no
// partial document is returned.
std::shared_ptr<Document> read(const std::filesystem::path& path) {
    const std::string bytes = read_file_bytes(path);
    return read_bytes(bytes, false, nullptr);
}

// Recovery reading: damaged groups are left out where possible, with notes in audit. It can still
// throw, for instance when no ENTITIES section is found.
std::shared_ptr<Document> recover(const std::filesystem::path& path, Audit& audit) {
    const std::string bytes = read_file_bytes(path);
    return read_bytes(bytes, true, &audit);
}

}  // namespace kv::dxf
