// The conversion steps of drawing import, for its own files and tests.
#pragma once
#include <functional>

#include "importer/importer.hpp"
#include "pdfio/pdfio.hpp"

namespace kv::importer::detail {

// The CAD conversion in force (the real one unless a test installed another).
using CadConverter = std::function<std::vector<std::string>(
    const std::filesystem::path& src, const std::filesystem::path& dst, const kv::progress::Progress& progress)>;
void set_cad_converter_for_tests(CadConverter c);  // empty: the real conversion again

// Rewrites the scanned PDF `src` into `dst` with its scanned pages straightened; the notes.
std::vector<std::string> scanned_pdf(const std::filesystem::path& src, const std::filesystem::path& dst,
                                     const kv::progress::Progress& progress = kv::progress::NO_PROGRESS);
// Writes the picture file `src` as a PDF of straightened picture pages into `dst`; the notes.
std::vector<std::string> image_pdf(const std::filesystem::path& src, const std::filesystem::path& dst,
                                   const kv::progress::Progress& progress = kv::progress::NO_PROGRESS);

struct StraightenedPage {
    kv::pdfio::Image picture;
    kv::pdfio::PaperSize size;
    std::vector<std::string> notes;
    bool changed = false;
};
// The picture straightened; the given one itself (moved) when nothing was done.
StraightenedPage straightened(kv::pdfio::Image img, kv::pdfio::PaperSize size);
void straighten_step(const kv::progress::Progress& progress, int k, int m, int page, int n);
std::vector<std::string> page_note(int i, int n, const std::vector<std::string>& notes);

}  // namespace kv::importer::detail
