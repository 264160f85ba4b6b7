// Small PDFs and pictures made by the tests themselves, in the suite's temporary folder (the
// builders themselves are tests/support/pdf_fixtures.hpp).
#pragma once
#include <cairo.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../support/pdf_fixtures.hpp"

namespace kv::pdfio::testing {

// A fresh path in the test's temporary folder.
std::string tmp_path(const std::string& name);

using kvtest::FormSpec;
using kvtest::ImageSpec;
using kvtest::PageSpec;

// Writes a PDF built with qpdf into the temporary folder and returns its path.
std::string make_pdf(const std::string& name, const std::vector<PageSpec>& pages);

// A text PDF drawn with cairo (the font is embedded with its ToUnicode map).
std::string cairo_pdf(const std::string& name, double w, double h, const std::function<void(cairo_t*)>& draw);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& data);
// Runs a shell command and returns its standard output.
std::string run(const std::string& cmd, int* status = nullptr);

}  // namespace kv::pdfio::testing
