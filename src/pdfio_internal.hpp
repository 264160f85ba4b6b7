// Drawing page access, inside the module: what only pdfio's own files and its tests call.
#pragma once
#include <istream>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "pdfio.hpp"
#include "platform/pdfium_doc.hpp"

namespace kv::pdfio {

// What the PDF page reader opens: a readable stream over exactly the given bytes, positioned
// at their start, or the path as text.
using PdfInput = std::variant<std::string, std::shared_ptr<std::istream>>;
PdfInput pdf_input(const PdfSource& src);

// Every straight piece of the page's lines, rectangles and curves (in that order), shifted by
// (-dx, -dy); pieces of length 0.1 pt or less are dropped. A line without points and without
// a full box raises KeyError.
std::vector<Segment> read_segments(const ContentPage& page, double dx = 0.0, double dy = 0.0);

// The characters of a PDFium text page in page coordinates (crop box left and top edges
// in user space). Generated characters, NUL and whitespace are left out.
std::vector<Char> read_chars(FPDF_TEXTPAGE textpage, double left, double top);

// The content parser on an open page; `media` is the page's media box.
ContentPage read_content(const kv::pdfium::Page& page, const kv::pdfium::Box& media, const kv::pdfium::Box& crop);

}  // namespace kv::pdfio
