// make_dxf_fixtures OUT: writes the DXF fixtures of the tests into the folder OUT, each text
// DXF with its binary twin ("<name>.bin.dxf").
// make_dxf_fixtures --binary SRC DST: writes the binary twin of the text DXF SRC to DST.
#include <iostream>

#include "dxf_writer.hpp"
#include "fixtures.hpp"

int main(int argc, char** argv) {
    try {
        if (argc == 4 && std::string(argv[1]) == "--binary") {
            kv::dxftest::write_bytes(argv[3], kv::dxftest::binary_twin(kv::dxftest::read_bytes(argv[2])));
            return 0;
        }
        if (argc != 2) {
            std::cerr << "usage: make_dxf_fixtures OUT | make_dxf_fixtures --binary SRC DST\n";
            return 2;
        }
        const std::filesystem::path out = argv[1];
        std::filesystem::create_directories(out);
        for (const auto& [name, w] : kv::dxftest::fixtures()) {
            const std::string text = w.text();
            kv::dxftest::write_bytes(out / (name + ".dxf"), text);
            kv::dxftest::write_bytes(out / (name + ".bin.dxf"), kv::dxftest::binary_twin(text));
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
}
