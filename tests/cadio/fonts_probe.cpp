// fonts_probe SRC DST: converts a DXF drawing like cad_to_pdf, with the program's log on
// standard error, for tests that run it from a folder without the font module.
#include <exception>
#include <iostream>

#include "cadio/cadio.hpp"
#include "core/applog.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: fonts_probe SRC DST\n";
        return 2;
    }
    kv::applog::add_handler(kv::applog::make_stream_handler(2));
    try {
        for (const std::string& n : kv::cadio::cad_to_pdf(argv[1], argv[2])) std::cout << n << std::endl;
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
}
