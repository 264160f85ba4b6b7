// The page model: value records that every layer shares (characters, line work, pages,
// pictures, vector shapes, PDF sources and the content parser's view of a page). A leaf
// header: it includes only the standard library, so src/platform may include it.
//
// Page coordinates: PDF points, origin at the crop box's top-left corner, x to the right,
// y downward. Angles in degrees counter-clockwise (0 reads left to right, 90 bottom to top).
#pragma once
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv::pdfio {

// One character of a page. Immutable value record.
struct Char {
    std::string text;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    double angle = 0;
    double size = 0;
    double score = 1.0;
    std::string note;

    double cx() const { return (x0 + x1) / 2; }
    double cy() const { return (y0 + y1) / 2; }
    bool operator==(const Char&) const = default;
};

// One straight piece of line work. Immutable value record.
struct Segment {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    double length() const { return std::hypot(x1 - x0, y1 - y0); }
    bool is_horizontal() const { return std::abs(y1 - y0) < 0.5 && std::abs(x1 - x0) >= 0.5; }
    bool is_vertical() const { return std::abs(x1 - x0) < 0.5 && std::abs(y1 - y0) >= 0.5; }
    bool operator==(const Segment&) const = default;
};

// The ink grid of a page built from its image: one cell per point, row-major,
// cells[row * cols + col] non-zero where a stroke lies.
struct InkGrid {
    int cols = 0;
    int rows = 0;
    std::vector<uint8_t> cells;

    // False outside the grid, and for a cell the list does not hold.
    bool at(int col, int row) const {
        if (col < 0 || row < 0 || col >= cols || row >= rows) return false;
        const std::size_t i = static_cast<std::size_t>(row) * static_cast<std::size_t>(cols) + col;
        return i < cells.size() && cells[i];
    }
    bool operator==(const InkGrid&) const = default;
};

// Where a page's characters come from: its text layer, or text recognition of its picture.
enum class PageSource { textlayer, ocr };

// "textlayer" / "ocr", as plan files and reports write it.
constexpr std::string_view to_text(PageSource s) { return s == PageSource::ocr ? "ocr" : "textlayer"; }

// The producer that the CAD conversion writes into the documents it makes (Info /Producer):
// their text layer is the drawing's text, exact by construction.
inline constexpr std::string_view CAD_PRODUCER = "Korvane CAD conversion";

// One page.
struct PageData {
    double width = 0;
    double height = 0;
    std::vector<Char> chars;
    std::vector<Segment> segments;
    double image_cover = 0;
    std::optional<InkGrid> ink;
    PageSource source = PageSource::textlayer;
    double image_px_per_pt = 0.0;
    bool converted = false;  // a page the CAD conversion made (CAD_PRODUCER)

    bool operator==(const PageData&) const = default;
};

using Point = std::pair<double, double>;

// What a vector primitive draws.
enum class ShapeKind {
    polygon,  // a closed polygon through `points`
    line,     // a straight line from the first to the second point
    text,     // `text` at the first point
};

// One vector primitive drawn over a page.
struct Shape {
    ShapeKind kind = ShapeKind::polygon;
    std::vector<Point> points;
    std::optional<std::string> fill;
    std::optional<std::string> stroke;
    double width = 0.5;
    std::string text;
    double size = 8.0;

    bool operator==(const Shape&) const = default;
};

// ---------------------------------------------------------------------------------------
// Pictures
// ---------------------------------------------------------------------------------------

// A picture with 8 bits per channel: 1 channel (grey) or 3 channels (RGB, in that order),
// rows top first, pixels interleaved, no row padding. Owns its pixels.
struct Image {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<uint8_t> pixels;  // width * height * channels bytes

    bool empty() const { return width <= 0 || height <= 0; }
    bool operator==(const Image&) const = default;
};

// ---------------------------------------------------------------------------------------
// Picture limits and paper sizes
// ---------------------------------------------------------------------------------------

inline constexpr double A3_LONG = 1190.55;
// Largest frame a picture file may have, in pixels: an A0 sheet scanned at 300 dpi (9933 ×
// 14043 pixels) with room for a scanner's margins.
inline constexpr long long MAX_IMAGE_PIXELS = 150'000'000;
// The most pixels all frames of one picture file may have together (four such sheets), and
// the most frames: each frame becomes a page of the drawing.
inline constexpr long long MAX_FILE_PIXELS = 4 * MAX_IMAGE_PIXELS;
inline constexpr int MAX_FRAMES = 50;

using PaperSize = std::pair<double, double>;  // (width, height), points

// One frame of a picture file as a page picture: the picture, its paper size, and which frame
// of how many it is (0-based).
struct PictureFrame {
    Image image;
    PaperSize size;
    int index = 0;
    int count = 1;
};

// ---------------------------------------------------------------------------------------
// PDF sources
// ---------------------------------------------------------------------------------------

// A PDF given as a file path, or as the content of a PDF (bytes held in memory; the file on
// disk is then never read). Converts implicitly from a path.
class PdfSource {
public:
    PdfSource(std::string path) : path_(std::move(path)) {}
    PdfSource(const char* path) : path_(path) {}
    PdfSource(const std::filesystem::path& path) : path_(path.string()) {}

    static PdfSource from_bytes(std::string data);
    static PdfSource from_bytes(const std::vector<uint8_t>& data);

    bool is_bytes() const { return static_cast<bool>(bytes_); }
    const std::string& path() const { return path_; }          // empty for bytes
    const std::string& bytes() const;                          // only for bytes

private:
    PdfSource() = default;
    std::string path_;
    std::shared_ptr<const std::string> bytes_;
};

// ---------------------------------------------------------------------------------------
// Line work of a PDF page
// ---------------------------------------------------------------------------------------

// The content parser's view of a page. Positions in points: x is the PDF's own x, and
// y (`top`, `bottom`, every point's y) is the media box's height minus the PDF's y.
struct PathCommand {
    std::string op;  // "m", "l", "c", "h"; other operators are ignored
    std::vector<Point> points;
};
struct ContentLine {
    std::vector<Point> pts;
    std::optional<double> x0, top, x1, bottom;  // read when pts is empty
};
struct ContentRect {
    double x0 = 0, top = 0, x1 = 0, bottom = 0;
};
struct ContentCurve {
    std::vector<PathCommand> path;
    std::vector<Point> pts;
};
struct ContentPicture {
    double x0 = 0, top = 0, x1 = 0, bottom = 0;  // placed box
    long long src_width = 0, src_height = 0;     // pixel size of its source
};
struct ContentPage {
    std::array<double, 4> cropbox{};  // x0, top, x1, bottom
    std::vector<ContentLine> lines;
    std::vector<ContentRect> rects;
    std::vector<ContentCurve> curves;
    std::vector<ContentPicture> pictures;
};

}  // namespace kv::pdfio

template <>
struct std::hash<kv::pdfio::Char> {
    std::size_t operator()(const kv::pdfio::Char& c) const noexcept {
        std::size_t h = std::hash<std::string>{}(c.text);
        for (double v : {c.x0, c.y0, c.x1, c.y1, c.angle, c.size, c.score})
            h = h * 1000003u ^ std::hash<double>{}(v);
        return h ^ std::hash<std::string>{}(c.note);
    }
};

template <>
struct std::hash<kv::pdfio::Segment> {
    std::size_t operator()(const kv::pdfio::Segment& s) const noexcept {
        std::size_t h = 0;
        for (double v : {s.x0, s.y0, s.x1, s.y1}) h = h * 1000003u ^ std::hash<double>{}(v);
        return h;
    }
};
