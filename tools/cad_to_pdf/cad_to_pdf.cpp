// cad_to_pdf SRC DST: converts a DXF drawing into a PDF; prints one note per line.
// An error goes to standard error with exit status 1, and DST is not created.
#include <cstdio>
#include <exception>
#include <iostream>

#include "cadio/cadio.hpp"
#include "util/errors.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "用法：cad_to_pdf SRC DST\n";
        return 2;
    }
    try {
        for (const std::string& n : kv::cadio::cad_to_pdf(argv[1], argv[2])) std::cout << n << '\n';
        return 0;
    } catch (const std::exception& e) {
        std::cerr << kv::text_for_people(e) << '\n';
        return 1;
    }
}
