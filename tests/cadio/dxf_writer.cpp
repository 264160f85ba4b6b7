/*
 * Collects a drawing as lists of group code and value pairs and turns them into DXF bytes. Callers
 * fill the Writer's lists; text() then walks them in section order and passes each pair to Out,
 * which formats it and converts strings to the code page where the version needs it. A character
 * outside the code page therefore throws from text() or save(), not from the call that added it.
 * The references that the adding methods return point into vectors, so use them before the next
 * append to the same list.
 */
#include "dxf_writer.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/dxf/dxf.hpp"

#include <iconv.h>

namespace kv::dxftest {

// Seventeen significant digits bring any finite double back unchanged. A whole number gets a
// decimal point so that it still reads as a real: 100 becomes "100.0". The "n" in the search
// leaves inf and nan alone.
std::string num(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    std::string s = buf;
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

Ent& Ent::add(int code, const std::string& v) {
    g.emplace_back(code, v);
    return *this;
}
Ent& Ent::add(int code, double v) {
    g.emplace_back(code, num(v));
    return *this;
}
Ent& Ent::addi(int code, long long v) {
    g.emplace_back(code, std::to_string(v));
    return *this;
}
// The coordinates of a point lie ten codes apart: pt(11, x, y) writes groups 11, 21 and 31.
Ent& Ent::pt(int code, double x, double y, double z) {
    add(code, x);
    add(code + 10, y);
    return add(code + 20, z);
}

Writer::Writer(std::string version, std::string codepage) : version_(std::move(version)), codepage_(std::move(codepage)) {}

Ent& Writer::layer(const std::string& name, int color, int lineweight, const std::string& ltype, int flags) {
    Ent e{"LAYER", {}};
    e.add(2, name).addi(70, flags).addi(62, color).add(6, ltype);
    // Versions compare correctly as plain strings because they are "AC" and four digits, of equal
    // length.
    if (version_ >= "AC1015") e.addi(370, lineweight);
    layers.push_back(e);
    return layers.back();
}

Ent& Writer::linetype(const std::string& name, const std::vector<double>& pattern) {
    Ent e{"LTYPE", {}};
    // Dashes are positive and gaps negative, so the pattern length is the sum of absolute values:
    // {5, -2.5} gives 7.5.
    double total = 0;
    for (double v : pattern) total += std::abs(v);
    e.add(2, name).addi(70, 0).add(3, "").addi(72, 65).addi(73, static_cast<long long>(pattern.size())).add(40, total);
    for (double v : pattern) {
        e.add(49, v);
        if (version_ >= "AC1015") e.addi(74, 0);
    }
    linetypes.push_back(e);
    return linetypes.back();
}

Ent& Writer::add(const std::string& type) {
    entities.push_back(Ent{type, {}});
    return entities.back();
}

BlockDef& Writer::block(const std::string& name, double bx, double by) {
    blocks.push_back(BlockDef{name, bx, by, {}});
    return blocks.back();
}

Ent& Writer::line(double x0, double y0, double x1, double y1, const std::string& layer) {
    return add("LINE").layer(layer).pt(10, x0, y0).pt(11, x1, y1);
}

namespace {

std::string to_codepage(const std::string& utf8, const std::string& cp) {
    bool ascii = true;
    for (unsigned char c : utf8)
        if (c >= 0x80) ascii = false;
    // Pure ASCII skips iconv, so a Writer with an empty code page works as long as its strings are
    // ASCII.
    if (ascii) return utf8;
    const std::string name = kv::dxf::iconv_name(cp);
    iconv_t cd = iconv_open(name.c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv " + name);
    std::string in = utf8, out(in.size() * 4 + 8, '\0');
    char* ip = in.data();
    char* op = out.data();
    std::size_t il = in.size(), ol = out.size();
    const std::size_t rc = iconv(cd, &ip, &il, &op, &ol);
    // Closed before the result is checked, so the throw below does not leak the descriptor.
    iconv_close(cd);
    if (rc == static_cast<std::size_t>(-1)) throw std::runtime_error("text not in code page " + cp + ": " + utf8);
    // iconv has counted ol down to the bytes left unused; cutting them off leaves just the
    // converted text.
    out.resize(out.size() - ol);
    return out;
}

// Gathers the output in s. It holds the version and code page by reference, so it must not outlive
// the Writer that owns them.
struct Out {
    std::string s;
    const std::string& ver;
    const std::string& cp;
    void g(int code, const std::string& v) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%3d", code);
        s += buf;
        s += "\r\n";
        // Only groups of string kind are converted; numbers pass through as they are. From AC1021
        // on, strings stay UTF-8.
        const bool is_str = kv::dxf::kind_of(code) == kv::dxf::Kind::Str;
        s += is_str && ver < "AC1021" ? to_codepage(v, cp) : v;
        s += "\r\n";
    }
    // Writes one record and, by recursion, its children. The caller's handle counter is shared by
    // all records of the file, which keeps handles unique; they are written in hex, from 100
    // upwards.
    void ent(const Ent& e, int& handle, bool r2000) {
        g(0, e.type);
        if (r2000) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "%X", handle++);
            g(5, buf);
        }
        bool has_layer = false;
        for (auto& [c, v] : e.g) has_layer = has_layer || c == 8;
        // An entity without a group 8 goes on layer 0; these four table types are exempt, as they
        // do not lie on a layer.
        if (!has_layer && e.type != "LAYER" && e.type != "LTYPE" && e.type != "STYLE" && e.type != "DIMSTYLE")
            g(8, "0");
        for (auto& [c, v] : e.g) g(c, v);
        for (const Ent& c : e.children) ent(c, handle, r2000);
        // A sequence of children must be closed by SEQEND. That record has no children itself, so
        // the recursion stops there.
        if (!e.children.empty()) {
            Ent end{"SEQEND", {}};
            ent(end, handle, r2000);
        }
    }
};

}  // namespace

std::string Writer::text() const {
    Out o{"", version_, codepage_};
    const bool r2000 = version_ >= "AC1015";
    // The counter starts afresh on each call, so repeated calls on an unchanged Writer give the
    // same bytes.
    int handle = 0x100;
    o.g(0, "SECTION");
    o.g(2, "HEADER");
    o.g(9, "$ACADVER");
    o.g(1, version_);
    if (!codepage_.empty()) {
        o.g(9, "$DWGCODEPAGE");
        o.g(3, codepage_);
    }
    for (auto& [name, groups] : header) {
        o.g(9, name);
        for (auto& [c, v] : groups) o.g(c, v);
    }
    o.g(0, "ENDSEC");
    o.g(0, "SECTION");
    o.g(2, "TABLES");
    auto table = [&](const char* name, const std::vector<Ent>& ents) {
        o.g(0, "TABLE");
        o.g(2, name);
        o.g(70, std::to_string(ents.size()));
        for (const Ent& e : ents) o.ent(e, handle, r2000);
        o.g(0, "ENDTAB");
    };
    table("LTYPE", linetypes);
    table("LAYER", layers);
    table("STYLE", styles);
    table("DIMSTYLE", dimstyles);
    // From AC1015 on, each block needs a record in this table besides its definition in BLOCKS;
    // the two layout spaces come first.
    if (r2000) {
        std::vector<Ent> recs;
        for (const char* n : {"*Model_Space", "*Paper_Space"}) recs.push_back(Ent{"BLOCK_RECORD", {{2, n}}});
        for (const BlockDef& b : blocks) recs.push_back(Ent{"BLOCK_RECORD", {{2, b.name}}});
        table("BLOCK_RECORD", recs);
    }
    o.g(0, "ENDSEC");
    o.g(0, "SECTION");
    o.g(2, "BLOCKS");
    for (const BlockDef& b : blocks) {
        Ent head{"BLOCK", {}};
        head.add(2, b.name).addi(70, 0).pt(10, b.bx, b.by).add(3, b.name);
        o.ent(head, handle, r2000);
        for (const Ent& e : b.ents) o.ent(e, handle, r2000);
        Ent end{"ENDBLK", {}};
        o.ent(end, handle, r2000);
    }
    o.g(0, "ENDSEC");
    o.g(0, "SECTION");
    o.g(2, "ENTITIES");
    for (const Ent& e : entities) o.ent(e, handle, r2000);
    // Taken by value: the group 67 that marks paper space goes into the copy and leaves the Writer
    // as it was.
    for (Ent e : paper) {
        e.g.insert(e.g.begin(), {67, "1"});
        o.ent(e, handle, r2000);
    }
    o.g(0, "ENDSEC");
    o.g(0, "EOF");
    return o.s;
}

std::string read_bytes(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + p.string());
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void write_bytes(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + p.string());
}

void Writer::save(const std::filesystem::path& p) const { write_bytes(p, text()); }

// The version is the value of the tag right after $ACADVER. It picks the width of the group codes:
// AC1009 sorts before AC1012 and gets one-byte codes, AC1015 does not. With no $ACADVER the empty
// string sorts first too.
std::string binary_twin(const std::string& text_bytes) {
    auto tags = kv::dxf::raw_tags(text_bytes);
    std::string ver;
    for (std::size_t i = 0; i + 1 < tags.size(); ++i)
        if (tags[i].code == 9 && tags[i].s == "$ACADVER") {
            ver = tags[i + 1].s;
            break;
        }
    return kv::dxf::binary_bytes(tags, ver < "AC1012");
}

}  // namespace kv::dxftest
