// A small DXF writer for test fixtures: text DXF of versions AC1009, AC1015 and AC1024 in any
// code page (strings converted through iconv for versions before AC1021), and the binary
// twin of any text DXF.
#pragma once
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace kv::dxftest {

// One entity (or table entry) as its groups, values as text.
struct Ent {
    std::string type;
    std::vector<std::pair<int, std::string>> g;
    Ent& add(int code, const std::string& v);
    Ent& add(int code, double v);
    Ent& addi(int code, long long v);
    Ent& pt(int code, double x, double y, double z = 0);
    Ent& layer(const std::string& l) { return add(8, l); }
    std::vector<Ent> children;  // ATTRIBs of an INSERT, VERTEXes of a POLYLINE
};

struct BlockDef {
    std::string name;
    double bx = 0, by = 0;
    std::vector<Ent> ents;
};

class Writer {
public:
    explicit Writer(std::string version = "AC1024", std::string codepage = "ANSI_1252");
    std::vector<std::pair<std::string, std::vector<std::pair<int, std::string>>>> header;
    std::vector<Ent> layers, linetypes, styles, dimstyles;
    std::vector<BlockDef> blocks;
    std::vector<Ent> entities;
    std::vector<Ent> paper;  // entities of the first paper layout ("Layout1")

    Ent& layer(const std::string& name, int color = 7, int lineweight = -3, const std::string& ltype = "CONTINUOUS",
               int flags = 0);
    Ent& linetype(const std::string& name, const std::vector<double>& pattern);
    Ent& add(const std::string& type);
    BlockDef& block(const std::string& name, double bx = 0, double by = 0);
    Ent& line(double x0, double y0, double x1, double y1, const std::string& layer = "0");

    // The file's bytes (strings in the code page for versions before AC1021).
    std::string text() const;
    void save(const std::filesystem::path& p) const;

private:
    std::string version_, codepage_;
};

// The binary DXF of a text DXF's bytes (one-byte group codes for AC1009).
std::string binary_twin(const std::string& text_bytes);
std::string num(double v);
std::string read_bytes(const std::filesystem::path& p);
void write_bytes(const std::filesystem::path& p, const std::string& bytes);

}  // namespace kv::dxftest
