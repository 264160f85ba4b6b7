// Replaces two files together over and over, through one all-or-nothing scope each time as
// the joint export does, for the kill test:
//
//   replace_loop DIR COUNT
//
// DIR/图纸.pdf and DIR/报告.xlsx get COUNT generations (replace_loop.hpp), starting after the
// one DIR/图纸.pdf holds; "done <g>" is printed after each replacement.
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/safewrite.hpp"
#include "platform/os/fileops.hpp"
#include "tests/core/replace_loop.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: replace_loop DIR COUNT\n");
        return 2;
    }
    try {
        const std::filesystem::path dir = argv[1];
        const std::filesystem::path pdf = dir / "图纸.pdf", xlsx = dir / "报告.xlsx";
        auto& ops = kv::platform::file_ops();
        long start = 0;
        if (ops.exists(pdf))
            if (auto g = kvtest::generation_of(ops.read_file(pdf), 0)) start = *g;
        const long count = std::stol(argv[2]);
        for (long g = start + 1; g <= start + count; ++g) {
            kv::safewrite::replacing({pdf, xlsx}, [&](const std::vector<std::filesystem::path>& t) {
                ops.write_file(t[0], kvtest::generation_content(g, 0));
                ops.write_file(t[1], kvtest::generation_content(g, 1));
            });
            std::printf("done %ld\n", g);
            std::fflush(stdout);
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
