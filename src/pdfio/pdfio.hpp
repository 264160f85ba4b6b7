// Drawing page access: every operation that reads or renders PDF content or writes PDFs.
// The page model itself (in page coordinates) is in page_model.hpp.
#pragma once
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "pdfio/page_model.hpp"
#include "util/errors.hpp"

namespace kv::pdfio {

// ---------------------------------------------------------------------------------------
// Errors
// ---------------------------------------------------------------------------------------

// A page this module declines to read (a /Rotate other than 0, a crop box beyond the
// media box). It is a not-implemented error whose message is meant for the user.
class PageRefused : public kv::NotImplementedError, public kv::UserFacing {
public:
    using kv::NotImplementedError::NotImplementedError;
};

// ---------------------------------------------------------------------------------------
// Line work of a PDF page
// ---------------------------------------------------------------------------------------

inline constexpr int BEZIER_STEPS = 8;

using PolylineAdder = std::function<void(const std::vector<Point>&)>;

// Turns path commands into polylines ("c" flattened into BEZIER_STEPS chords) and hands each
// polyline of two or more points to `add`. A command with fewer points than its operator
// needs, or without an operator, raises IndexError.
void add_polyline_path(const std::vector<PathCommand>& path, const PolylineAdder& add);

// The content parser: lines, rectangles, curves and pictures of one page (paths inside form
// XObjects included, clip-only paths not), in parser coordinates.
ContentPage read_content(const PdfSource& path, int page_no = 0);

// ---------------------------------------------------------------------------------------
// Reading a PDF page
// ---------------------------------------------------------------------------------------

// The page model of one page, from its text layer and content. Refuses a page with a
// /Rotate other than 0 and one whose crop box reaches beyond the media box (PageRefused),
// and a page of zero size (ValueError).
PageData load_page(const PdfSource& path, int page_no = 0);

class ContentCheck;

// Page models of one PDF read one page after another, each as load_page gives it; the PDF's
// content check opens the file once for all of them.
class PageLoader {
public:
    explicit PageLoader(const PdfSource& path);
    ~PageLoader();
    PageLoader(const PageLoader&) = delete;
    PageLoader& operator=(const PageLoader&) = delete;
    // Reads pages 0 .. count - 1 in order on threads of its own (one checks the pages, one
    // opens them), up to two pages ahead of load, which then takes them (or the error of
    // reading one) from there. Reading ahead ends at the first page that fails, and when a
    // page is asked for out of that order; the page is then read as without it.
    void read_ahead(int count);
    PageData load(int page_no);

private:
    struct Ahead;
    PageData read(int page_no);
    void stop_ahead() noexcept;

    PdfSource path_;
    std::unique_ptr<ContentCheck> check_;
    std::unique_ptr<Ahead> ahead_;
};

// ---------------------------------------------------------------------------------------
// Page facts and rendering
// ---------------------------------------------------------------------------------------

// Largest render this module makes, in pixels.
inline constexpr long long MAX_RENDER_PIXELS = 200'000'000;

int page_count(const PdfSource& path);
// The most pages a drawing may have: a document with more is no drawing sheet set, and its
// pages would take minutes to read.
inline constexpr int MAX_PAGES = 200;
// The page count of a PDF that is to be opened as a drawing, once it is known to be one that
// can be read and written again: at most MAX_PAGES pages ("图纸有 <n> 页，…"), and the same
// pages for both libraries that read it (PDFium, which reads and renders the pages, and qpdf,
// which writes the ballooned copy and the straightened scans). A document whose pages qpdf
// cannot find, or finds a different number of, is refused as damaged ("PDF 文件已损坏…"); both
// are ValueErrors naming the file, and what PDFium cannot open raises as in page_count.
int drawing_page_count(const PdfSource& path);
// (width, height) in points as displayed (exchanged for /Rotate 90 and 270).
std::pair<double, double> page_size(const PdfSource& path, int page_no = 0);
// The page's /Rotate in degrees: 0, 90, 180 or 270.
int page_rotation(const PdfSource& path, int page_no = 0);
// Characters of every page's text layer, as PDFium counts them, in page order.
std::vector<int> text_char_counts(const PdfSource& path);

// Crop rectangle (x0, y0, x1, y1) in page coordinates.
using CropRect = std::array<double, 4>;

// RGB picture of the page (or of the crop rectangle) at dpi / 72 pixels per point.
Image render_image(const PdfSource& path, double dpi, int page_no = 0,
                   std::optional<CropRect> crop = std::nullopt);
// Renders the whole page and writes it to `out` in the format its suffix names.
void render_png(const PdfSource& path, const std::filesystem::path& out, int dpi = 150, int page_no = 0);
// The page rendered at `scale` pixels per point, as the bytes of a PNG file.
std::vector<uint8_t> render_png_bytes(const PdfSource& path, double scale = 3.0, int page_no = 0);

// ---------------------------------------------------------------------------------------
// Picture pages and picture-only PDFs
// ---------------------------------------------------------------------------------------


// Every frame of a picture file, upright and in 8-bit grey or RGB, with its paper size.
std::vector<std::pair<Image, PaperSize>> load_images(const std::filesystem::path& src);
// The frames of a picture file handed to `each` one at a time, each decoded only when the
// one before has been handed over; `each` answers false to stop. The limits and failures
// are those of load_images; what `each` raises passes on.
void for_each_image(const std::filesystem::path& src, const std::function<bool(PictureFrame&&)>& each);

// One page of a picture-only PDF: the picture, the page size, and a JPEG quality (none or 0:
// embedded without loss).
struct ImagePageEntry {
    Image image;
    PaperSize size;
    std::optional<int> jpeg_quality;
};

// Writes one page per entry, each exactly its size and filled by its picture.
void write_images_pdf(const std::vector<ImagePageEntry>& pages, const std::filesystem::path& dst);
void write_images_pdf(const std::vector<ImagePageEntry>& pages, std::ostream& dst);
void write_image_pdf(const Image& img, const std::filesystem::path& dst, PaperSize size,
                     std::optional<int> jpeg_quality = std::nullopt);
void write_image_pdf(const Image& img, std::ostream& dst, PaperSize size,
                     std::optional<int> jpeg_quality = std::nullopt);

// JPEG encoder (8-bit grey or RGB).
std::vector<uint8_t> encode_jpeg(const Image& img, int quality);

// ---------------------------------------------------------------------------------------
// Vector overlay
// ---------------------------------------------------------------------------------------

// Draws the shapes of `pages` (0-based page number -> shapes, in order) over the pages of
// `src` and writes the whole document to `dst` (a full save). The pages' own content stays
// untouched, wrapped in a saved graphics state; the shapes are painted on top.
void write_overlay(const PdfSource& src, const std::filesystem::path& dst,
                   const std::map<int, std::vector<Shape>>& pages);

}  // namespace kv::pdfio

