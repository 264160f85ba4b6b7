// Scanned pages and pictures of drawings: the analysis resolution, turning a page picture
// upright and removing its skew, the page model of a picture page (recognised characters,
// long horizontal and vertical lines, ink grid), and re-reading a box of a page at a finer
// resolution.
//
// The picture work (OpenCV, and text recognition on ONNX Runtime) lives in the recognition
// module libkv_recognition.so, opened on the first call that needs it, so that a program
// reading text PDFs never loads those libraries. The module is looked for beside the
// executable, then in "_internal/lib" beside it. The picture functions themselves are in
// recognition/picture.hpp. Of src/recognition, only this header and scan.cpp belong to the
// program; every other file runs inside the module.
//
// Reads config/ocr.json (no fallbacks): render_dpi, max_long_side_px, deskew_min_deg,
// deskew_max_deg, line_min_pt, line_max_thickness_pt, region_dpi, region_max_long_side_px,
// and through text recognition its own keys.
//
// Failures: a missing key raises KeyError; a size, resolution or thickness that is not positive
// and finite, a page of zero width, a region that is not finite or is inverted, a picture that is
// not 8-bit grey or RGB, and an ink grid of more than 40 million cells raise ValueError; errors
// of text recognition and of the page renderer reach the caller. When the recognition module
// or a library it needs is missing, the picture calls raise kv::Error with a message for people
// naming the module and the loader's reason.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/progress.hpp"
#include "extract/dimensions.hpp"
#include "pdfio/pdfio.hpp"

namespace kv::scan {

using kv::pdfio::Image;
using kv::pdfio::PaperSize;

// End of text recognition within read_page's progress span.
inline constexpr double OCR_END = 0.92;
// The largest ink grid a page may have, in cells.
inline constexpr long long MAX_INK_CELLS = 40'000'000;

// Resolution for a whole page: render_dpi, capped so the long side has at most max_long_side_px.
double analysis_dpi(PaperSize size);

struct Straightened {
    Image picture;   // the given picture itself (moved, not copied) when nothing was done
    int turn = 0;    // clockwise quarter turn applied: 0, 90, 180, 270
    double skew = 0; // skew removed (counter-clockwise degrees), 0 when none was removed
    std::vector<std::string> notes;
};
// Turns the picture upright (lossless) and removes a skew within deskew_min_deg..deskew_max_deg
// (bicubic, canvas kept, white corners). Measures with page_rotation unless force_turn is given;
// a forced turn other than 0, 90, 180, 270 raises KeyError. Grey pictures stay grey.
Straightened straighten(Image img, std::optional<int> force_turn = std::nullopt, double force_skew = 0.0);

// The page model of an upright page picture covering the page of `size` points.
kv::pdfio::PageData read_page(const Image& img, PaperSize size,
                              const kv::progress::Progress& progress = kv::progress::NO_PROGRESS);

// The key under which page models read by this recognition are kept for later openings: the
// SHA-1 of the ocr configuration, the frame settings of the regions configuration, and the
// size and modification time of the model files, the key list and the recognition module.
// Opens no module and reads no picture; errors of the configuration reach the caller.
std::string recognition_key();

// Characters recognised inside `rect` (points, x0 < x1, y0 < y1) of a page of the PDF, rendered
// finer than the whole page.
std::vector<kv::pdfio::Char> read_region(const kv::pdfio::PdfSource& pdf, const std::array<double, 4>& rect,
                                         int page_no = 0);

// The recognition that dimension extraction uses for picture pages.
class ScanPageSource : public kv::dimensions::RecognisedPageSource {
public:
    double analysis_dpi(double width, double height) const override;
    kv::pdfio::PageData read_page(const Image& picture, double width, double height,
                                  const kv::progress::Progress& progress) const override;
    std::string recognition_key() const override;
};
// Installs ScanPageSource with set_recognised_page_source.
void install_recognised_pages();

}  // namespace kv::scan
