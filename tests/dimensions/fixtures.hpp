// The suite's temporary folder, and the shared PDF fixture builder under the suite's names.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/pdf_fixtures.hpp"

namespace dimtest {

inline std::filesystem::path tmp_dir() {
    const char* env = std::getenv("KV_TEST_TMP");
    std::filesystem::path p = env ? env : std::filesystem::temp_directory_path() / "kv_dimensions_tests";
    p /= "dimensions_" + std::to_string(::getpid());
    std::filesystem::create_directories(p);
    return p;
}

using Pdf = kvtest::CairoPdf;

// A ruled title block whose top left corner is (x0, y0), right edge x1 and rows `row_h` high:
// rulings above every row and before every column (columns start at x0 + each of `cols`, the
// first 0), and each cell's text written 4 pt right of its column's start on a baseline
// `baseline` below its row's top. `closed`: its right and bottom rulings are drawn too (else
// the frame's lines close it).
inline void ruled_table(Pdf& pdf, double x0, double y0, double x1, double row_h, const std::vector<double>& cols,
                        const std::vector<std::vector<std::string>>& cells, double baseline, double size, bool closed) {
    const double y1 = y0 + row_h * static_cast<double>(cells.size());
    for (std::size_t r = 0; r < cells.size(); ++r) pdf.line(x0, y0 + row_h * r, x1, y0 + row_h * r);
    for (double c : cols) pdf.line(x0 + c, y0, x0 + c, y1);
    if (closed) {
        pdf.line(x0, y1, x1, y1);
        pdf.line(x1, y0, x1, y1);
    }
    for (std::size_t r = 0; r < cells.size(); ++r)
        for (std::size_t c = 0; c < cells[r].size() && c < cols.size(); ++c)
            pdf.text(x0 + cols[c] + 4, y0 + row_h * r + baseline, cells[r][c], size);
}

// Writes `src` to `dst` with every page turned by `degrees`.
inline void rotated_copy(const std::filesystem::path& src, const std::filesystem::path& dst, int degrees) {
    kvtest::rotated_copy(src.string(), dst.string(), degrees);
}

}  // namespace dimtest
