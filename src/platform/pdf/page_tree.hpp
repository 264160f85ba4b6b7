// Page attributes a page inherits through the page tree, read with qpdf: PDFium's getter of the
// media box gives only a page's own.
#pragma once
#include <array>
#include <optional>
#include <vector>

#include "pdfio/page_model.hpp"

namespace kv::pdftree {

// The media box of every page, in page order, as (left, bottom, right, top) with its corners put in
// order: the page's own, else the nearest ancestor's in the page tree. None for a page where no
// box of four finite numbers is found; an empty list when the document's pages cannot be read.
std::vector<std::optional<std::array<double, 4>>> media_boxes(const kv::pdfio::PdfSource& src);

}  // namespace kv::pdftree
