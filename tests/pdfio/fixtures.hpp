// Small PDFs and pictures made by the tests themselves.
#pragma once
#include <cairo.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kv::pdfio::testing {

// A fresh path in the test's temporary folder.
std::string tmp_path(const std::string& name);

struct FormSpec {
    std::string content;
    std::array<double, 6> matrix{1, 0, 0, 1, 0, 0};
};

struct ImageSpec {
    int width = 1, height = 1;  // grey pixels, all 0
};

struct PageSpec {
    std::array<double, 4> media{0, 0, 612, 792};
    std::optional<std::array<double, 4>> crop;
    bool crop_on_tree = false;  // the crop box set on the page tree's root, inherited
    int rotate = 0;
    std::string content;            // uses /F1 (Helvetica), /Fx0.. forms, /Im0.. images
    std::vector<FormSpec> forms;    // /Fx0, /Fx1, ...
    std::vector<ImageSpec> images;  // /Im0, /Im1, ...
};

// Writes a PDF built with qpdf and returns its path.
std::string make_pdf(const std::string& name, const std::vector<PageSpec>& pages);

// A text PDF drawn with cairo (the font is embedded with its ToUnicode map).
std::string cairo_pdf(const std::string& name, double w, double h, const std::function<void(cairo_t*)>& draw);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& data);
// Runs a shell command and returns its standard output.
std::string run(const std::string& cmd, int* status = nullptr);

}  // namespace kv::pdfio::testing
