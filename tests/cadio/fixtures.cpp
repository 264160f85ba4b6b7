#include "fixtures.hpp"

namespace kv::dxftest {

namespace {

// Line work of every kind, a dashed layer, a block inserted with scale and rotation.
Writer basic(const std::string& version, const std::string& cp) {
    Writer w(version, cp);
    w.header.push_back({"$LTSCALE", {{40, "1.0"}}});
    w.linetype("DASHED", {5.0, -2.5});
    w.layer("0");
    w.layer("THICK", 7, 50);
    w.layer("DASH", 7, -3, "DASHED");
    w.layer("OFF", -7);
    w.layer("图层一");
    w.line(0, 0, 100, 0, "THICK");
    w.line(0, 0, 0, 60, "DASH");
    w.line(100, 0, 100, 60, "图层一");
    w.line(5, 5, 50, 50, "OFF");
    w.add("CIRCLE").layer("0").pt(10, 50, 30).add(40, 10.0);
    w.add("ARC").layer("0").pt(10, 20, 30).add(40, 5.0).add(50, 0.0).add(51, 90.0);
    auto& b = w.block("BOX", 0, 0);
    b.ents.push_back(Ent{"LINE", {}}.layer("0").pt(10, 0, 0).pt(11, 10, 0));
    b.ents.push_back(Ent{"LINE", {}}.layer("0").pt(10, 10, 0).pt(11, 10, 10));
    w.add("INSERT").layer("THICK").add(2, "BOX").pt(10, 70, 40).add(41, 2.0).add(42, 1.0).add(50, 90.0);
    return w;
}

}  // namespace

std::vector<std::pair<std::string, Writer>> fixtures() {
    std::vector<std::pair<std::string, Writer>> out;
    out.emplace_back("ac1009", basic("AC1009", "ANSI_936"));
    out.emplace_back("ac1015_gbk", basic("AC1015", "ANSI_936"));
    out.emplace_back("ac1024", basic("AC1024", "ANSI_936"));
    return out;
}

}  // namespace kv::dxftest
