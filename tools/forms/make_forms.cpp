// make_forms OUT_DIR: writes the workbooks of the three built-in inspection forms
// (进料检验报告, 制程检验报告, 成品检验报告) into OUT_DIR. The output is byte for byte the same
// on every run; config/forms holds the committed copies and config/forms.json names their
// cells. Exit status 1 with the message on stderr on failure.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "export/forms/form_books.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "用法：make_forms 输出文件夹\n";
        return 2;
    }
    try {
        const std::filesystem::path out = std::filesystem::u8path(argv[1]);
        std::filesystem::create_directories(out);
        for (const std::string& name : kv::forms::book_names()) {
            const std::string bytes = kv::forms::make_book(name);
            std::ofstream f(out / std::filesystem::u8path(name + ".xlsx"), std::ios::binary | std::ios::trunc);
            f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            if (!f) throw std::runtime_error("写不了 " + name + ".xlsx");
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
