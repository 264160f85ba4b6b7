// Writes pictures for text recognition checks: the texts 11.5, 120±0.1, 45°, R5 and Ø20H7 in
// 3.5 mm lettering at 300 dpi, written at 0°, 90° (bottom to top) and 270° (top to bottom),
// once in WenQuanYi Micro Hei and once in DejaVu Sans, and a list of what each picture holds
// (ocr_fixtures.json). Beside them, small sheets of callouts that scans often misread (hole
// notes, limits stacked after their number, standing apart from it or without it, diameter and
// countersink signs, fit codes, decimal points and digits that read alike turned round,
// tolerance frames in GB italics, threads and counts of holes) drawn as on a part drawing, with
// dimension lines, leaders and a few lines of notes, and title blocks whose part name, drawing
// number and material stand without captions (as GB/T 10609.1 rules them, and as another shop
// rules them, its company's name and sheet size lettered large), each in two letterings (the same
// two fonts, GB italics, noisier scans, smaller letters in light strokes, a Ming face and a second
// sans, the sans CJK face also scanned at 200 dpi) at 300 dpi with scanner noise, and a part's
// requirements under a heading centred over them, in a Song/Ming and a sans face of Chinese
// lettering, scanned at 300 and 200 dpi and photographed; with the callouts (and title-block
// fields, and requirement clauses) each sheet holds (ocr_classes.json).
// Usage: make_ocr_fixtures OUT_DIR [CLASS...]
// Classes named after OUT_DIR: only the sheets of those classes and their ocr_classes.json.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "sample_pen.hpp"

namespace {

using kv::samples::MM;

constexpr double DPI = 300;
constexpr double PX_PER_MM = DPI / 25.4;
constexpr int SIDE = 1800;

const char* const TEXTS[] = {"11.5", "120±0.1", "45°", "R5", "Ø20H7"};

std::string json_text(const std::string& s) {
    std::string o = "\"";
    for (char c : s) o += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
    return o + "\"";
}

std::string json_num(std::optional<double> v) {
    if (!v) return "null";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", *v);
    return buf;
}

// The CRC of a PNG chunk (type and data).
std::uint32_t png_crc(const std::string& bytes) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
}

// Writes the picture's resolution (dpi) into a PNG that cairo wrote without one: a pHYs chunk
// right after the header chunk.
void with_resolution(const std::filesystem::path& file, double dpi = DPI) {
    std::string png;
    {
        std::ifstream in(file, std::ios::binary);
        png.assign(std::istreambuf_iterator<char>(in), {});
    }
    const auto be32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    const std::uint32_t ppm = static_cast<std::uint32_t>(std::lround(dpi / 0.0254));
    const std::string body = "pHYs" + be32(ppm) + be32(ppm) + std::string(1, '\1');
    const std::size_t after_header = 8 + 4 + 4 + 13 + 4;  // signature, IHDR length, type, data, CRC
    png.insert(after_header, be32(9) + body + be32(png_crc(body)));
    std::ofstream(file, std::ios::binary | std::ios::trunc) << png;
}

// One callout of a sheet as its answer key holds it.
struct Key {
    std::string text;
    std::optional<double> nominal;  // none for a tolerance frame, whose value is its usl
    std::optional<double> usl, lsl;
    std::optional<int> count;
};

// One clause of a sheet's requirements: its number, its text after the number (the lines of a
// wrapped clause joined), and the limits of the one check it states, if any.
struct Clause {
    int seq;
    std::string text;
    std::optional<double> lsl, usl;
};

// How a sheet's callouts are lettered and scanned: the font, the letter size in points, GB
// italics (a slant in degrees, a narrowing, and a font of their own for Latin runs) and the
// scanner's noise (the standard deviation of the grey levels).
struct Lettering {
    const char* family;
    const char* tag;
    double size = 10;
    double slant = 0;
    double narrow = 1;
    const char* latin = "";
    double noise = 12;
    double ink = 30;  // the grey level of the strokes: light strokes stand well above black
    double dpi = DPI;  // of the picture drawn
    // of the picture written, when a scanner reads the drawn picture at a lower density (0: as drawn)
    double scan = 0;
    bool photo = false;  // taken by a phone: a few degrees of perspective, uneven light, slight blur
};

// A sheet of callouts, 148 x 105 mm unless told, drawn in points on a picture of the
// lettering's resolution.
class ClassSheet {
public:
    explicit ClassSheet(const char* family) : ClassSheet(Lettering{family, ""}) {}
    explicit ClassSheet(const Lettering& l, double w_mm = 148, double h_mm = 105)
        : W(static_cast<int>(w_mm * l.dpi / 25.4)),
          H(static_cast<int>(h_mm * l.dpi / 25.4)),
          dpi_(l.dpi),
          s_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H)),
          size_(l.size),
          noise_(l.noise),
          ink_(l.ink),
          scan_(l.scan > 0 ? l.scan : l.dpi),
          photo_(l.photo) {
        cr_ = cairo_create(s_);
        cairo_set_source_rgb(cr_, 1, 1, 1);
        cairo_paint(cr_);
        cairo_scale(cr_, dpi_ / 72.0, dpi_ / 72.0);
        cairo_set_source_rgb(cr_, 0, 0, 0);
        pen_.cr = cr_;
        pen_.family = l.family;
        pen_.fallback = "Symbola";
        pen_.slant = l.slant;
        pen_.narrow = l.narrow;
        pen_.latin = l.latin;
    }
    ~ClassSheet() {
        cairo_destroy(cr_);
        cairo_surface_destroy(s_);
    }
    kv::samples::Pen& pen() { return pen_; }

    // The sheet's notes in the lower right corner, so that the page has lines of plain text.
    void notes() {
        const std::string family = pen_.family, latin = pen_.latin;
        pen_.family = "WenQuanYi Micro Hei";  // the Chinese lettering
        pen_.latin.clear();
        pen_.text(100 * MM, 88 * MM, "技术要求", 12);
        pen_.text(92 * MM, 95 * MM, "1．未注倒角C1。", 10);
        pen_.text(92 * MM, 101 * MM, "2．锐边倒钝，去毛刺。", 10);
        pen_.family = family;
        pen_.latin = latin;
    }
    std::vector<Key>& keys() { return keys_; }
    // The title-block fields the sheet holds (report header key, value).
    std::vector<std::pair<std::string, std::string>>& title() { return title_; }
    // The requirement clauses the sheet holds, in their order.
    std::vector<Clause>& clauses() { return clauses_; }

    // A horizontal dimension (mm) with its text above the line.
    void hdim(double x0, double x1, double y, const std::string& text) {
        pen_.hdim(x0 * MM, x1 * MM, y * MM, (y + 8) * MM, text, size_);
    }
    // A vertical dimension (mm) with its text left of the line, reading bottom to top, or top
    // to bottom when `down`.
    void vdim(double y0, double y1, double x, const std::string& text, bool down = false) {
        if (!down) return pen_.vdim(y0 * MM, y1 * MM, x * MM, (x + 8) * MM, text, size_);
        pen_.line((x + 8) * MM, y0 * MM, (x - 3) * MM, y0 * MM, 0.35);
        pen_.line((x + 8) * MM, y1 * MM, (x - 3) * MM, y1 * MM, 0.35);
        pen_.line(x * MM, y0 * MM, x * MM, y1 * MM, 0.35);
        pen_.arrow(x * MM, y0 * MM, 0, -1);
        pen_.arrow(x * MM, y1 * MM, 0, 1);
        pen_.centred(x * MM - size_ * 0.75, (y0 + y1) / 2 * MM, text, size_, 270);
    }
    // The same with the limits written one above the other after the number in smaller type,
    // between brackets when `brackets`, `gap` points after it, the lower one `drop` letter sizes
    // below the base line.
    void hdim_stacked(double x0, double x1, double y, const std::string& text, const std::string& up,
                      const std::string& low, bool brackets = false, double gap = 1.0, double drop = 0.15) {
        pen_.hdim(x0 * MM, x1 * MM, y * MM, (y + 8) * MM, text, size_);
        pen_.font(size_);
        const double w = pen_.width(text);
        const double base = y * MM - size_ * 0.75 + size_ * 0.35;
        double x = (x0 + x1) / 2 * MM + w / 2 + gap;
        const double small = size_ * 0.65;
        if (brackets) {
            pen_.text(x, base + size_ * 0.15, "(", size_ * 1.3);
            x += pen_.width("(") * 1.3 + 0.5;
        }
        pen_.text(x, base - size_ * 0.45, up, small);
        pen_.text(x, base + size_ * drop, low, small);
        if (brackets) {
            pen_.font(small);
            const double lw = std::max(pen_.width(up), pen_.width(low));
            pen_.text(x + lw + 0.5, base + size_ * 0.15, ")", size_ * 1.3);
        }
    }
    // A leader from (fx, fy) to a shelf at (x, y) mm carrying the text.
    void note(double fx, double fy, double x, double y, const std::string& text) {
        pen_.font(size_);
        const double w = pen_.width(text) / MM;
        pen_.line(fx * MM, fy * MM, x * MM, y * MM, 0.35);
        pen_.arrow(fx * MM, fy * MM, fx - x, fy - y);
        pen_.line(x * MM, y * MM, (x + w + 2) * MM, y * MM, 0.35);
        pen_.text((x + 1) * MM, (y - 1) * MM, text, size_);
    }
    // A tolerance frame with its top left corner at (x, y) mm: the symbol's cell and the others,
    // lettered like the callouts, on a leader from (fx, fy).
    void frame(double fx, double fy, double x, double y, const std::string& symbol,
               const std::vector<std::string>& cells) {
        const double h = size_ * 1.6;
        double cx = x * MM;
        const double top = y * MM;
        pen_.line(fx * MM, fy * MM, cx, top + h / 2, 0.35);
        pen_.arrow(fx * MM, fy * MM, fx * MM - cx, fy * MM - top - h / 2);
        pen_.rect(cx, top, cx + h, top + h, 0.5);
        pen_.centred(cx + h / 2, top + h / 2, symbol, size_);
        cx += h;
        for (const auto& c : cells) {
            pen_.font(size_);
            const double w = std::max(h, pen_.width(c) + size_);
            pen_.rect(cx, top, cx + w, top + h, 0.5);
            pen_.centred(cx + w / 2, top + h / 2, c, size_);
            cx += w;
        }
    }
    // The picture as a scanner gives it: grey paper, ink a little lighter than black, noise and
    // a few specks, softened by the optics (a 3 x 3 mean); at the lettering's density, and as a
    // phone takes it where the lettering says so.
    void write(const std::filesystem::path& file, unsigned seed) {
        cairo_surface_flush(s_);
        unsigned char* data = cairo_image_surface_get_data(s_);
        const int stride = cairo_image_surface_get_stride(s_);
        std::mt19937 rng(seed);
        std::normal_distribution<double> noise(0.0, noise_);
        std::uniform_real_distribution<double> speck(0.0, 1.0);
        std::vector<double> grey(static_cast<std::size_t>(W) * H);
        const auto at = [&](int x, int y) -> double& { return grey[static_cast<std::size_t>(y) * W + x]; };
        for (int y = 0; y < H; ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
            for (int x = 0; x < W; ++x) {
                // black on white: one channel says it
                at(x, y) = ink_ + (row[x] & 0xFF) / 255.0 * (245 - ink_) + noise(rng);
                if (speck(rng) < 0.0003) at(x, y) = 40;
            }
        }
        std::vector<double> soft(grey.size());
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                double sum = 0;
                int n = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        if (x + dx >= 0 && x + dx < W && y + dy >= 0 && y + dy < H) sum += at(x + dx, y + dy), ++n;
                soft[static_cast<std::size_t>(y) * W + x] = sum / n;
            }
        if (photo_) soft = photographed(soft);
        // the density of the scan: each pixel the mean of the drawn pixels it covers
        const double f = scan_ / dpi_;
        const int w = std::max(1, static_cast<int>(std::lround(W * f))), h = std::max(1, static_cast<int>(std::lround(H * f)));
        cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
        unsigned char* od = cairo_image_surface_get_data(out);
        const int ostride = cairo_image_surface_get_stride(out);
        for (int y = 0; y < h; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(od + static_cast<std::ptrdiff_t>(y) * ostride);
            const int sy0 = static_cast<int>(y / f), sy1 = std::min(H, std::max(sy0 + 1, static_cast<int>((y + 1) / f)));
            for (int x = 0; x < w; ++x) {
                const int sx0 = static_cast<int>(x / f), sx1 = std::min(W, std::max(sx0 + 1, static_cast<int>((x + 1) / f)));
                double sum = 0;
                int n = 0;
                for (int sy = sy0; sy < sy1; ++sy)
                    for (int sx = sx0; sx < sx1; ++sx) sum += soft[static_cast<std::size_t>(sy) * W + sx], ++n;
                const auto c = static_cast<std::uint32_t>(std::clamp(n ? sum / n : 245.0, 0.0, 255.0));
                row[x] = (c << 16) | (c << 8) | c;
            }
        }
        cairo_surface_mark_dirty(out);
        cairo_surface_write_to_png(out, file.c_str());
        cairo_surface_destroy(out);
        with_resolution(file, scan_);
    }

    const int W, H;  // pixels

private:
    double dpi_;
    // The page as a phone sees it, held a little askew: the far edge narrower (a perspective of
    // about 3 degrees, the corners drawn in by up to 2 % of the page), light falling off towards
    // one corner to two thirds, and the slight blur of a hand-held shot.
    std::vector<double> photographed(const std::vector<double>& page) const {
        const auto sample = [&](double x, double y) {
            if (x < 0 || y < 0 || x > W - 1 || y > H - 1) return 200.0;  // the desk beside the page
            const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
            const int x1 = std::min(W - 1, x0 + 1), y1 = std::min(H - 1, y0 + 1);
            const double fx = x - x0, fy = y - y0;
            const auto g = [&](int xx, int yy) { return page[static_cast<std::size_t>(yy) * W + xx]; };
            return (g(x0, y0) * (1 - fx) + g(x1, y0) * fx) * (1 - fy) + (g(x0, y1) * (1 - fx) + g(x1, y1) * fx) * fy;
        };
        std::vector<double> out(page.size());
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const double u = static_cast<double>(x) / W, v = static_cast<double>(y) / H;
                // the top edge drawn in by 2 % on each side, the right edge by 1 %, so the page's
                // lines converge as a camera tilted and turned a little sees them
                const double squeeze = 0.02 * (1 - v) + 0.01 * u;
                const double sx = (x - W / 2.0) / (1 - 2 * squeeze) + W / 2.0;
                const double sy = (y - H / 2.0) / (1 - squeeze) + H / 2.0 + 0.01 * H * (u - 0.5);
                const double light = 1.0 - 0.33 * (u * 0.6 + v * 0.4);
                out[static_cast<std::size_t>(y) * W + x] = sample(sx, sy) * light;
            }
        std::vector<double> blurred(out.size());
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                double sum = 0;
                int n = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        if (x + dx >= 0 && x + dx < W && y + dy >= 0 && y + dy < H)
                            sum += out[static_cast<std::size_t>(y + dy) * W + x + dx], ++n;
                blurred[static_cast<std::size_t>(y) * W + x] = sum / n;
            }
        return blurred;
    }

    cairo_surface_t* s_;
    double size_;  // points: the letter size of the callouts (the generated family's is 10)
    double noise_;
    double ink_;
    double scan_;
    bool photo_;
    cairo_t* cr_ = nullptr;
    kv::samples::Pen pen_{nullptr};
    std::vector<Key> keys_;
    std::vector<std::pair<std::string, std::string>> title_;
    std::vector<Clause> clauses_;
};

// Hole notes with their signs inside a longer reading or after a count, and a diameter alone.
void holes(ClassSheet& s) {
    s.note(20, 30, 35, 18, "⌴⌀18↧11");
    s.keys().push_back({"⌴⌀18", 18, {}, {}, {}});
    s.keys().push_back({"↧11", 11, {}, {}, {}});
    s.note(20, 60, 35, 48, "4×⌀11");
    s.keys().push_back({"4×⌀11", 11, {}, {}, 4});
    s.note(85, 30, 100, 18, "2×⌀8H7↧15");
    s.keys().push_back({"2×⌀8H7", 8, 8.015, 8.0, 2});
    s.keys().push_back({"↧15", 15, {}, {}, 2});  // the depth of each of the two holes
    s.hdim(85, 125, 75, "⌀40");
    s.keys().push_back({"⌀40", 40, {}, {}, {}});
    s.hdim(20, 60, 95, "Ø52f7");
    s.keys().push_back({"Ø52f7", 52, 51.97, 51.94, {}});
}

// Threads and hole notes as shop drawings letter them: a count of equally spaced holes written
// with a hyphen, a chamfer standing after a thread's note, and fine threads with their tolerance
// class on a shelf and along a dimension line (a thread's row has no nominal to compare).
void threads(ClassSheet& s) {
    s.note(85, 62, 95, 50, "4-⌀9 均布");
    s.keys().push_back({"4-⌀9 均布", 9, {}, {}, 4});
    s.note(20, 62, 35, 50, "M10-6H");
    s.pen().font(10);
    s.pen().text(62 * MM, 49 * MM, "C1", 10);
    s.keys().push_back({"C1", 1, {}, {}, {}});
    s.keys().push_back({"M10-6H", {}, {}, {}, {}});
    s.note(20, 30, 35, 18, "M16×1.5-6g");
    s.keys().push_back({"M16×1.5-6g", {}, {}, {}, {}});
    s.hdim(85, 130, 30, "M20×1.5-6H");
    s.keys().push_back({"M20×1.5-6H", {}, {}, {}, {}});
}

// Limits written small one above the other after their number, and a bracketed pair.
void stacked(ClassSheet& s) {
    s.hdim_stacked(15, 55, 25, "Ø42", "+0.039", "0");
    s.keys().push_back({"Ø42 +0.039/0", 42, 42.039, 42.0, {}});
    s.hdim_stacked(80, 110, 25, "Ø10", "+0.036", "0");
    s.keys().push_back({"Ø10 +0.036/0", 10, 10.036, 10.0, {}});
    s.hdim_stacked(15, 25, 60, "3", "+0.1", "0");
    s.keys().push_back({"3 +0.1/0", 3, 3.1, 3.0, {}});
    s.hdim_stacked(70, 120, 60, "25", "+0.10", "-0.20", true);
    s.keys().push_back({"25(+0.10/-0.20)", 25, 25.1, 24.8, {}});
    s.hdim(20, 60, 95, "10JS9");
    s.keys().push_back({"10JS9", 10, 10.018, 9.982, {}});
}

// Diameters whose sign scans read as a letter (the open φ of Chinese lettering as a p), and a
// countersink note whose angle follows the diameter in one reading.
void signs(ClassSheet& s) {
    s.hdim(15, 55, 20, "φ40");
    s.keys().push_back({"φ40", 40, {}, {}, {}});
    s.hdim(80, 95, 20, "Ø3.30");
    s.keys().push_back({"Ø3.30", 3.3, {}, {}, {}});
    s.note(20, 62, 30, 48, "⌵Ø12×90°");
    s.keys().push_back({"⌵Ø12", 12, {}, {}, {}});
    s.keys().push_back({"90°", 90, {}, {}, {}});
    s.hdim(80, 120, 55, "⌀25");
    s.keys().push_back({"⌀25", 25, {}, {}, {}});
    s.hdim(20, 60, 85, "φ52f7");
    s.keys().push_back({"φ52f7", 52, 51.97, 51.94, {}});
}

// Sizes with fit codes of one letter and of two, with and without a diameter sign.
void fits(ClassSheet& s) {
    s.hdim(15, 55, 20, "10JS9");
    s.keys().push_back({"10JS9", 10, 10.018, 9.982, {}});
    s.hdim(80, 120, 20, "Ø52f7");
    s.keys().push_back({"Ø52f7", 52, 51.97, 51.94, {}});
    s.hdim(15, 55, 50, "Ø25H7");
    s.keys().push_back({"Ø25H7", 25, 25.021, 25.0, {}});
    s.hdim(80, 120, 50, "30k6");
    s.keys().push_back({"30k6", 30, 30.015, 30.002, {}});
    s.hdim(15, 55, 80, "Ø16js6");
    s.keys().push_back({"Ø16js6", 16, 16.0055, 15.9945, {}});
}

// Limits written a little apart from their number, so that each is read as a line of its own,
// and limits after a short number in upright and in slanted lettering (GB italics: leaning 15°,
// narrowed to 0.8).
void limits(ClassSheet& s) {
    s.hdim_stacked(15, 55, 25, "30", "+0.1", "0", false, 4);
    s.keys().push_back({"30 +0.1/0", 30, 30.1, 30.0, {}});
    s.hdim_stacked(80, 125, 25, "Ø45", "+0.050", "-0.025", false, 4);
    s.keys().push_back({"Ø45 +0.050/-0.025", 45, 45.05, 44.975, {}});
    s.hdim_stacked(15, 30, 60, "8", "0", "-0.1", false, 4);
    s.keys().push_back({"8 0/-0.1", 8, 8.0, 7.9, {}});
    s.hdim_stacked(15, 25, 90, "3", "+0.1", "0");
    s.keys().push_back({"3 +0.1/0", 3, 3.1, 3.0, {}});
    const double slant = s.pen().slant, narrow = s.pen().narrow;
    s.pen().slant = 15;
    s.pen().narrow = 0.8;
    s.hdim_stacked(55, 70, 60, "3", "+0.1", "0");
    s.keys().push_back({"3 +0.1/0", 3, 3.1, 3.0, {}});
    s.hdim_stacked(95, 125, 60, "16", "0", "-0.1", false, 4);
    s.keys().push_back({"16 0/-0.1", 16, 16.0, 15.9, {}});
    s.hdim_stacked(45, 75, 90, "Ø20", "+0.033", "0");
    s.keys().push_back({"Ø20 +0.033/0", 20, 20.033, 20.0, {}});
    s.pen().slant = slant;
    s.pen().narrow = narrow;
}

// Limits with no size near them, stacked over dimension lines whose numbers the scan lost, and a
// size with its limits beside it.
void lone(ClassSheet& s) {
    s.hdim_stacked(15, 55, 25, "40", "+0.2", "-0.1", false, 4);
    s.keys().push_back({"40 +0.2/-0.1", 40, 40.2, 39.9, {}});
    s.hdim_stacked(80, 125, 25, "", "+0.050", "-0.025");
    s.hdim_stacked(20, 60, 65, "", "+0.1", "0");
}

// Sizes with a decimal point, and upright sizes written top to bottom beside another one, whose
// digits read as digits turned half round (80 as 08, 60 as 09).
void digits(ClassSheet& s) {
    s.hdim(15, 55, 20, "26.5");
    s.keys().push_back({"26.5", 26.5, {}, {}, {}});
    s.hdim(80, 120, 20, "100");
    s.keys().push_back({"100", 100, {}, {}, {}});
    s.hdim(70, 90, 50, "Ø3.30");
    s.keys().push_back({"Ø3.30", 3.3, {}, {}, {}});
    s.vdim(35, 75, 15, "80", true);
    s.keys().push_back({"80", 80, {}, {}, {}});
    s.vdim(40, 70, 32, "50±0.05", true);
    s.keys().push_back({"50±0.05", 50, 50.05, 49.95, {}});
    s.vdim(35, 75, 48, "60", true);
    s.keys().push_back({"60", 60, {}, {}, {}});
    s.vdim(65, 95, 125, "808", true);
    s.keys().push_back({"808", 808, {}, {}, {}});
    s.vdim(75, 100, 138, "96", true);
    s.keys().push_back({"96", 96, {}, {}, {}});
}

// Tolerance frames of parallelism, with and without a diameter sign.
void frames(ClassSheet& s) {
    s.frame(15, 30, 30, 18, "∥", {"Ø0.05", "A"});
    s.keys().push_back({"∥ Ø0.05 A", {}, 0.05, 0.0, {}});
    s.frame(90, 30, 100, 18, "∥", {"0.02", "B"});
    s.keys().push_back({"∥ 0.02 B", {}, 0.02, 0.0, {}});
    s.frame(15, 70, 30, 58, "∥", {"0.03", "A"});
    s.keys().push_back({"∥ 0.03 A", {}, 0.03, 0.0, {}});
}

// Frames of total runout to a common datum, perpendicularity, parallelism and line profile.
void frames_more(ClassSheet& s) {
    s.frame(15, 30, 30, 18, "⌰", {"0.012", "A-B"});
    s.keys().push_back({"⌰ 0.012 A-B", {}, 0.012, 0.0, {}});
    s.frame(90, 30, 100, 18, "⊥", {"0.02", "A"});
    s.keys().push_back({"⊥ 0.02 A", {}, 0.02, 0.0, {}});
    s.frame(15, 70, 30, 58, "∥", {"0.04", "B"});
    s.keys().push_back({"∥ 0.04 B", {}, 0.04, 0.0, {}});
    // a line profile, whose arc the ink does not tell from other strokes: its key holds no symbol
    s.frame(90, 70, 100, 58, "⌒", {"0.05", "A-B"});
    s.keys().push_back({"0.05 A-B", {}, 0.05, 0.0, {}});
}

// Title sheets are A4 across, framed.
constexpr double TITLE_SHEET_W = 297, TITLE_SHEET_H = 210;

// A title block ruled as GB/T 10609.1 rules it, a little narrower: signatures on the left,
// material, weight and scale in the middle, and on the right the company, the part name and
// below it the drawing number, neither with a caption; one dimension above it.
void title_block(ClassSheet& s, const std::string& part, const std::string& code, const std::string& material,
                 const std::string& company) {
    kv::samples::Pen& p = s.pen();
    const auto mm = [](double v) { return v * MM; };
    p.rect(mm(25), mm(5), mm(TITLE_SHEET_W - 5), mm(TITLE_SHEET_H - 5), 1.4);
    s.hdim(60, 140, 60, "120");
    s.keys().push_back({"120", 120, {}, {}, {}});
    const double x1 = TITLE_SHEET_W - 5, y1 = TITLE_SHEET_H - 5, x0 = x1 - 138, y0 = y1 - 56;
    p.rect(mm(x0), mm(y0), mm(x1), mm(y1), 1.0);
    for (int r = 1; r < 8; ++r) p.line(mm(x0), mm(y0 + 7 * r), mm(x0 + 58), mm(y0 + 7 * r), r == 4 ? 0.7 : 0.35);
    const double cols[] = {0, 10, 22, 34, 58};
    for (int c = 1; c < 4; ++c) p.line(mm(x0 + cols[c]), mm(y0), mm(x0 + cols[c]), mm(y1), 0.35);
    p.line(mm(x0 + 58), mm(y0), mm(x0 + 58), mm(y1), 0.7);
    p.line(mm(x0 + 100), mm(y0), mm(x0 + 100), mm(y1), 0.7);
    const char* heads[] = {"标记", "处数", "签名", "年、月、日"};
    for (int c = 0; c < 4; ++c) p.centred(mm(x0 + (cols[c] + cols[c + 1]) / 2), mm(y0 + 24.5), heads[c], 7);
    const char* signs[4][3] = {{"设计", "张明", "2026.03.15"},
                               {"审核", "李强", "2026.03.18"},
                               {"工艺", "王刚", "2026.03.18"},
                               {"批准", "赵伟", "2026.03.20"}};
    for (int r = 0; r < 4; ++r) {
        p.centred(mm(x0 + 5), mm(y0 + 31.5 + 7 * r), signs[r][0], 7);
        p.centred(mm(x0 + 16), mm(y0 + 31.5 + 7 * r), signs[r][1], 7);
        p.centred(mm(x0 + 46), mm(y0 + 31.5 + 7 * r), signs[r][2], 7);
    }
    for (double y : {14.0, 21.0, 35.0, 47.0}) p.line(mm(x0 + 58), mm(y0 + y), mm(x0 + 100), mm(y0 + y), 0.35);
    for (double x : {72.0, 86.0}) p.line(mm(x0 + x), mm(y0 + 14), mm(x0 + x), mm(y0 + 35), 0.35);
    p.centred(mm(x0 + 79), mm(y0 + 7), material, 12);
    p.centred(mm(x0 + 65), mm(y0 + 17.5), "阶段", 7);
    p.centred(mm(x0 + 79), mm(y0 + 17.5), "重量", 7);
    p.centred(mm(x0 + 93), mm(y0 + 17.5), "比例", 7);
    p.centred(mm(x0 + 65), mm(y0 + 28), "S", 9);
    p.centred(mm(x0 + 79), mm(y0 + 28), "3.2", 9);
    p.centred(mm(x0 + 93), mm(y0 + 28), "1:2", 9);
    p.centred(mm(x0 + 79), mm(y0 + 51.5), "共 1 张  第 1 张", 8);
    p.line(mm(x0 + 100), mm(y0 + 18), mm(x1), mm(y0 + 18), 0.35);
    p.line(mm(x0 + 100), mm(y0 + 38), mm(x1), mm(y0 + 38), 0.35);
    p.centred(mm(x0 + 119), mm(y0 + 9), company, 8);
    p.centred(mm(x0 + 119), mm(y0 + 28), part, 14);
    p.centred(mm(x0 + 119), mm(y0 + 47), code, 11);
    s.title().push_back({"零件名称", part});
    s.title().push_back({"图号", code});
    s.title().push_back({"材料", material});
}

// A title block of another GB shop: the material mark alone in the large middle cell over the
// captions of stage, weight and scale, the sheet counts under them, the company's name lettered
// larger than the part name, and the drawing number in the bottom right cell beside the sheet
// size, lettered larger than the number; dates in the signature rows.
void title_shop(ClassSheet& s, const std::string& part, const std::string& code, const std::string& material,
                const std::string& company) {
    kv::samples::Pen& p = s.pen();
    const auto mm = [](double v) { return v * MM; };
    p.rect(mm(25), mm(5), mm(TITLE_SHEET_W - 5), mm(TITLE_SHEET_H - 5), 1.4);
    s.hdim(60, 140, 60, "120");
    s.keys().push_back({"120", 120, {}, {}, {}});
    const double x1 = TITLE_SHEET_W - 5, y1 = TITLE_SHEET_H - 5, x0 = x1 - 150, y0 = y1 - 40;
    p.rect(mm(x0), mm(y0), mm(x1), mm(y1), 1.0);
    for (int r = 1; r < 5; ++r) p.line(mm(x0), mm(y0 + 8 * r), mm(x0 + 55), mm(y0 + 8 * r), 0.35);
    const double cols[] = {0, 12, 24, 40, 55};
    for (int c = 1; c < 4; ++c) p.line(mm(x0 + cols[c]), mm(y0), mm(x0 + cols[c]), mm(y1), 0.35);
    p.line(mm(x0 + 55), mm(y0), mm(x0 + 55), mm(y1), 0.7);
    p.line(mm(x0 + 100), mm(y0), mm(x0 + 100), mm(y1), 0.7);
    const char* heads[] = {"标记", "处数", "签名", "日期"};
    for (int c = 0; c < 4; ++c) p.centred(mm(x0 + (cols[c] + cols[c + 1]) / 2), mm(y0 + 4), heads[c], 7);
    const char* signs[4][3] = {{"设计", "王磊", "2017/10/11"},
                               {"审核", "刘洋", "2017/10/12"},
                               {"工艺", "陈静", "2017/10/12"},
                               {"标准化", "周丽", "2017/10/13"}};
    for (int r = 0; r < 4; ++r) {
        p.centred(mm(x0 + 6), mm(y0 + 12 + 8 * r), signs[r][0], 7);
        p.centred(mm(x0 + 32), mm(y0 + 12 + 8 * r), signs[r][1], 7);
        p.centred(mm(x0 + 47.5), mm(y0 + 12 + 8 * r), signs[r][2], 7);
    }
    for (double y : {16.0, 24.0, 32.0}) p.line(mm(x0 + 55), mm(y0 + y), mm(x0 + 100), mm(y0 + y), 0.35);
    for (double x : {70.0, 85.0}) p.line(mm(x0 + x), mm(y0 + 16), mm(x0 + x), mm(y0 + 32), 0.35);
    p.centred(mm(x0 + 77.5), mm(y0 + 8), material, 12);
    p.centred(mm(x0 + 62.5), mm(y0 + 20), "图样标记", 7);
    p.centred(mm(x0 + 77.5), mm(y0 + 20), "重量", 7);
    p.centred(mm(x0 + 92.5), mm(y0 + 20), "比例", 7);
    p.centred(mm(x0 + 62.5), mm(y0 + 28), "S", 9);
    p.centred(mm(x0 + 77.5), mm(y0 + 28), "40.1", 9);
    p.centred(mm(x0 + 92.5), mm(y0 + 28), "1:1", 9);
    p.centred(mm(x0 + 77.5), mm(y0 + 36), "共 2 张  第 1 张", 8);
    p.line(mm(x0 + 100), mm(y0 + 12), mm(x1), mm(y0 + 12), 0.35);
    p.line(mm(x0 + 100), mm(y0 + 26), mm(x1), mm(y0 + 26), 0.35);
    p.line(mm(x0 + 135), mm(y0 + 26), mm(x0 + 135), mm(y1), 0.35);
    p.centred(mm(x0 + 125), mm(y0 + 6), company, 15);
    p.centred(mm(x0 + 125), mm(y0 + 19), part, 14);
    p.centred(mm(x0 + 117.5), mm(y0 + 33), code, 11);
    p.centred(mm(x0 + 142.5), mm(y0 + 33), "A3", 12);
    s.title().push_back({"零件名称", part});
    s.title().push_back({"图号", code});
    s.title().push_back({"材料", material});
}

void title_upright(ClassSheet& s) { title_block(s, "法兰盘", "JX-02-011", "HT200", "江南减速机厂"); }
void title_italic(ClassSheet& s) { title_block(s, "端盖", "KV-17-209", "45", "华东机械厂"); }
void shop_upright(ClassSheet& s) { title_shop(s, "轴承盖", "HB-17-045", "Q235A", "华北重型机械厂"); }
void shop_serif(ClassSheet& s) { title_shop(s, "压紧螺母", "ZJ-08-113", "40Cr", "东方精工研究所"); }

// Limits stacked close after their number, the lower one on or near its base line, upright and
// in GB italics: the recogniser reads them into the number as its digits.
void glued(ClassSheet& s) {
    s.hdim_stacked(15, 55, 25, "Ø42", "+0.039", "0", false, 0.2, 0.0);
    s.keys().push_back({"Ø42 +0.039/0", 42, 42.039, 42.0, {}});
    s.hdim_stacked(80, 110, 25, "Ø10", "+0.036", "0", false, 0.2, 0.05);
    s.keys().push_back({"Ø10 +0.036/0", 10, 10.036, 10.0, {}});
    const double slant = s.pen().slant, narrow = s.pen().narrow;
    s.pen().slant = 15;
    s.pen().narrow = 0.8;
    s.hdim_stacked(15, 25, 60, "3", "+0.1", "0", false, 0.2, 0.0);
    s.keys().push_back({"3 +0.1/0", 3, 3.1, 3.0, {}});
    s.hdim_stacked(70, 110, 60, "Ø42", "+0.039", "0", false, 0.0, 0.05);
    s.keys().push_back({"Ø42 +0.039/0", 42, 42.039, 42.0, {}});
    s.pen().slant = slant;
    s.pen().narrow = narrow;
    s.hdim_stacked(20, 60, 90, "Ø10", "+0.036", "0", false, 0.0, 0.0);
    s.keys().push_back({"Ø10 +0.036/0", 10, 10.036, 10.0, {}});
}

// Sizes with a decimal point in small letters of light strokes, upright and in GB italics, where
// the scan leaves the point a faint dot on the digits' line.
void points(ClassSheet& s) {
    s.hdim(15, 55, 20, "26.5");
    s.keys().push_back({"26.5", 26.5, {}, {}, {}});
    s.hdim(80, 120, 20, "18.5");
    s.keys().push_back({"18.5", 18.5, {}, {}, {}});
    s.hdim(15, 55, 45, "4.5");
    s.keys().push_back({"4.5", 4.5, {}, {}, {}});
    s.hdim(80, 120, 45, "0.8");
    s.keys().push_back({"0.8", 0.8, {}, {}, {}});
    s.hdim(15, 55, 70, "12.25");
    s.keys().push_back({"12.25", 12.25, {}, {}, {}});
    s.hdim(80, 120, 70, "Ø3.2");
    s.keys().push_back({"Ø3.2", 3.2, {}, {}, {}});
    s.vdim(30, 70, 135, "36.5");
    s.keys().push_back({"36.5", 36.5, {}, {}, {}});
}

// Diameters whose sign a Song or a sans CJK font draws smaller than the digits, alone, after a
// count and before a decimal: the recogniser reads the small ring as a 0, a 9 or an o at the
// front of the number.
void diameters(ClassSheet& s) {
    s.hdim(15, 55, 20, "⌀200");
    s.keys().push_back({"⌀200", 200, {}, {}, {}});
    s.hdim(80, 120, 20, "⌀45");
    s.keys().push_back({"⌀45", 45, {}, {}, {}});
    s.note(20, 60, 30, 45, "6×⌀13");
    s.keys().push_back({"6×⌀13", 13, {}, {}, 6});
    s.hdim(80, 100, 50, "Ø3.2");
    s.keys().push_back({"Ø3.2", 3.2, {}, {}, {}});
    s.hdim(15, 55, 75, "Ø16");
    s.keys().push_back({"Ø16", 16, {}, {}, {}});
    s.hdim(80, 120, 75, "⌀90");
    s.keys().push_back({"⌀90", 90, {}, {}, {}});
}

// Angles in degrees and minutes, one with limits in minutes, and one in whole degrees, each
// written along its arc's chord.
void angles(ClassSheet& s) {
    s.hdim(15, 55, 20, "15°30′");
    s.keys().push_back({"15°30′", 15.5, {}, {}, {}});
    s.hdim(80, 120, 20, "5°30′");
    s.keys().push_back({"5°30′", 5.5, {}, {}, {}});
    s.hdim(15, 55, 50, "30°±10′");
    s.keys().push_back({"30°±10′", 30, 30 + 10 / 60.0, 30 - 10 / 60.0, {}});
    s.hdim(80, 120, 50, "12°15′20″");
    s.keys().push_back({"12°15′20″", 12 + 15 / 60.0 + 20 / 3600.0, {}, {}, {}});
    s.hdim(15, 55, 75, "45°");
    s.keys().push_back({"45°", 45, {}, {}, {}});
}

// A part with a few sizes and, below right, its requirements: seven clauses numbered 1. to 7.,
// two of them hardness ranges, one a coaxiality wrapped onto a second line that holds only its
// value, lettered like the rest of the sheet (a Song/Ming or a sans face of Chinese lettering).
void requirements(ClassSheet& s) {
    kv::samples::Pen& p = s.pen();
    const auto mm = [](double v) { return v * MM; };
    p.rect(mm(25), mm(5), mm(TITLE_SHEET_W - 5), mm(TITLE_SHEET_H - 5), 1.4);
    p.line(mm(35), mm(55), mm(165), mm(55), 0.25);
    p.rect(mm(40), mm(40), mm(80), mm(70), 0.7);
    p.rect(mm(80), mm(35), mm(160), mm(75), 0.7);
    s.hdim(40, 160, 22, "120");
    s.keys().push_back({"120", 120, {}, {}, {}});
    s.hdim(40, 80, 85, "40±0.05");
    s.keys().push_back({"40±0.05", 40, 40.05, 39.95, {}});
    s.vdim(35, 75, 175, "Ø40h6");
    s.keys().push_back({"Ø40h6", 40, 40.0, 39.984, {}});
    const double x = 150, y = 118, pitch = 7;
    p.text(mm(x + 40), mm(y), "技术要求", 14);
    const char* lines[] = {"1．调质处理220～250HBW。", "2．未注线性尺寸公差按GB/T 1804-m。", "3．未注倒角C1，未注圆角R2。",
                           "4．Ø40h6外圆对两端中心孔公共轴线的同轴度公差为", "    Ø0.01。", "5．齿面淬火，硬度50～55HRC。",
                           "6．锐边倒钝，去毛刺。", "7．表面发黑处理。"};
    for (int i = 0; i < 8; ++i) p.text(mm(x), mm(y + 9 + pitch * i), lines[i], 10);
    s.clauses() = {{1, "调质处理220～250HBW。", 220, 250},
                   {2, "未注线性尺寸公差按GB/T 1804-m。", {}, {}},
                   {3, "未注倒角C1，未注圆角R2。", {}, {}},
                   {4, "Ø40h6外圆对两端中心孔公共轴线的同轴度公差为Ø0.01。", 0, 0.01},
                   {5, "齿面淬火，硬度50～55HRC。", 50, 55},
                   {6, "锐边倒钝，去毛刺。", {}, {}},
                   {7, "表面发黑处理。", {}, {}}};
}

// Writes the sheets of the classes in `only`, or of every class when it is empty; gives the
// classes written.
std::set<std::string> write_classes(const std::filesystem::path& out, const std::set<std::string>& only) {
    struct Class {
        const char* name;
        void (*draw)(ClassSheet&);
        std::vector<Lettering> letterings;
        std::vector<unsigned> seeds;  // of the scanner's noise, one for each lettering's sheet
    };
    const Lettering wqy{"WenQuanYi Micro Hei", "wqy"}, dejavu{"DejaVu Sans", "dejavu"};
    // GB italics as CAD programs letter them, and scans noisier than the others
    const Lettering italic{"WenQuanYi Micro Hei", "wqy_italic", 10, 15, 0.8, "DejaVu Sans"};
    const Lettering wqy_noisy{"WenQuanYi Micro Hei", "wqy_noisy", 10, 0, 1, "", 20};
    const Lettering dejavu_noisy{"DejaVu Sans", "dejavu_noisy", 10, 0, 1, "", 20};
    const Lettering dejavu_italic_noisy{"DejaVu Sans", "dejavu_italic_noisy", 10, 15, 0.8, "DejaVu Sans", 20};
    // smaller letters than the generated family's, in light strokes
    const Lettering dejavu_light{"DejaVu Sans", "dejavu_light", 8, 0, 1, "", 16, 120};
    const Lettering italic_noisy{"WenQuanYi Micro Hei", "wqy_italic_noisy", 10, 15, 0.8, "DejaVu Sans", 20};
    const Lettering dejavu_faint{"DejaVu Sans", "dejavu_faint", 8, 0, 1, "", 24, 165};
    const Lettering dejavu_faint_italic{"DejaVu Sans", "dejavu_faint_italic", 6, 15, 0.8, "DejaVu Sans", 24, 165};
    // letterings the other sheets do not use: a second Chinese face, and serif Latin on a noisier scan
    const Lettering zen{"WenQuanYi Zen Hei", "zenhei"};
    const Lettering serif_noisy{"WenQuanYi Zen Hei", "zenhei_serif_noisy", 10, 0, 1, "DejaVu Serif", 20};
    // letterings of shop styles the others do not use: a Ming face and a second sans
    const Lettering uming{"AR PL UMing CN", "uming", 10, 0, 1, "", 16};
    const Lettering noto{"Noto Sans CJK SC", "noto", 10, 0, 1, "", 16};
    // GB italics in a Song/Ming face and in a plain CJK face, each lettering its own Latin runs
    const Lettering ming_italic_noisy{"AR PL UMing CN", "ming_italic_noisy", 10, 15, 0.8, "AR PL UMing CN", 20};
    const Lettering noto_italic_noisy{"Noto Sans CJK SC", "noto_italic_noisy", 10, 15, 0.8, "Noto Sans CJK SC", 20};
    const Lettering uming_plain{"AR PL UMing CN", "uming"};
    const Lettering noto_200{"Noto Sans CJK SC", "noto_200", 10, 0, 1, "", 16, 30, 200};
    // the requirements in the same two faces, scanned at 300 and 200 dpi, and photographed
    const Lettering uming_req{.family = "AR PL UMing CN", .tag = "uming"};
    const Lettering noto_req{.family = "Noto Sans CJK SC", .tag = "noto"};
    const Lettering uming_req_200{.family = "AR PL UMing CN", .tag = "uming_200", .scan = 200};
    const Lettering noto_req_200{.family = "Noto Sans CJK SC", .tag = "noto_200", .scan = 200};
    const Lettering noto_photo{.family = "Noto Sans CJK SC", .tag = "noto_photo", .noise = 8, .photo = true};
    std::set<std::string> written;
    std::ofstream list(out / "ocr_classes.json");
    list << "[\n";
    bool first = true;
    for (const Class& c :
         {Class{"holes", holes, {wqy, dejavu}, {1, 2}}, Class{"stacked", stacked, {wqy, dejavu}, {3, 4}},
          Class{"signs", signs, {wqy, italic}, {5, 6}}, Class{"fits", fits, {dejavu_noisy, wqy_noisy}, {8, 11}},
          Class{"limits", limits, {wqy, dejavu}, {5, 6}}, Class{"lone", lone, {wqy, dejavu}, {13, 14}},
          Class{"stacked_italic", stacked, {italic, dejavu_italic_noisy}, {15, 16}},
          Class{"digits", digits, {italic, dejavu_light}, {12, 13}},
          Class{"title", title_upright, {wqy}, {21}}, Class{"title", title_italic, {italic}, {22}},
          Class{"title_shop", shop_upright, {zen}, {25}}, Class{"title_shop", shop_serif, {serif_noisy}, {26}},
          Class{"frames", frames, {italic, italic_noisy}, {23, 24}},
          Class{"frames", frames_more, {ming_italic_noisy, noto_italic_noisy}, {25, 26}},
          Class{"glued", glued, {wqy, dejavu_italic_noisy}, {21, 24}},
          Class{"points", points, {dejavu_faint, dejavu_faint_italic}, {43, 40}},
          Class{"threads", threads, {uming, noto}, {31, 32}},
          Class{"diameters", diameters, {uming_plain, noto_200}, {51, 54}},
          Class{"angles", angles, {uming_plain, noto_200}, {61, 62}},
          Class{"requirements", requirements, {uming_req, noto_req, uming_req_200, noto_req_200, noto_photo},
                {71, 72, 73, 74, 75}}})
        for (std::size_t i = 0; i < c.letterings.size(); ++i) {
            if (!only.empty() && !only.count(c.name)) continue;
            written.insert(c.name);
            const Lettering& lettering = c.letterings[i];
            const bool wide = std::string(c.name).starts_with("title") || std::string(c.name) == "requirements";
            ClassSheet s(lettering, wide ? TITLE_SHEET_W : 148, wide ? TITLE_SHEET_H : 105);
            c.draw(s);
            if (s.title().empty() && s.clauses().empty()) s.notes();
            const std::string name = std::string("class_") + c.name + "_" + lettering.tag + ".png";
            s.write(out / name, c.seeds[i]);
            list << (first ? "" : ",\n") << "  {\"file\": " << json_text(name) << ", \"class\": " << json_text(c.name)
                 << ", \"callouts\": [";
            first = false;
            for (std::size_t i = 0; i < s.keys().size(); ++i) {
                const Key& k = s.keys()[i];
                list << (i ? ", " : "") << "{\"text\": " << json_text(k.text)
                     << ", \"nominal\": " << json_num(k.nominal) << ", \"usl\": " << json_num(k.usl)
                     << ", \"lsl\": " << json_num(k.lsl)
                     << ", \"count\": " << (k.count ? std::to_string(*k.count) : "null") << "}";
            }
            list << "]";
            if (!s.clauses().empty()) {
                list << ", \"clauses\": [";
                for (std::size_t i = 0; i < s.clauses().size(); ++i) {
                    const Clause& k = s.clauses()[i];
                    list << (i ? ", " : "") << "{\"seq\": " << k.seq << ", \"text\": " << json_text(k.text)
                         << ", \"lsl\": " << json_num(k.lsl) << ", \"usl\": " << json_num(k.usl) << "}";
                }
                list << "]";
            }
            if (!s.title().empty()) {
                list << ", \"title\": {";
                for (std::size_t i = 0; i < s.title().size(); ++i)
                    list << (i ? ", " : "") << json_text(s.title()[i].first) << ": " << json_text(s.title()[i].second);
                list << "}";
            }
            list << "}";
        }
    list << "\n]\n";
    return written;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_ocr_fixtures OUT_DIR [CLASS...]\n");
        return 2;
    }
    std::filesystem::path out = argv[1];
    std::filesystem::create_directories(out);
    const std::set<std::string> only(argv + 2, argv + argc);
    if (!only.empty()) {
        const std::set<std::string> written = write_classes(out, only);
        for (const std::string& name : only)
            if (!written.count(name)) {
                std::fprintf(stderr, "make_ocr_fixtures: no class %s\n", name.c_str());
                return 2;
            }
        return 0;
    }
    std::ofstream list(out / "ocr_fixtures.json");
    list << "[\n";
    bool first = true;
    struct Font {
        const char* family;
        const char* tag;
    };
    for (Font font : {Font{"WenQuanYi Micro Hei", "wqy"}, Font{"DejaVu Sans", "dejavu"}}) {
        for (int angle : {0, 90, 270}) {
            cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, SIDE, SIDE);
            cairo_t* cr = cairo_create(s);
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_paint(cr);
            cairo_set_source_rgb(cr, 0, 0, 0);
            cairo_select_font_face(cr, font.family, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
            // lettering height: the height of a digit is 3.5 mm
            cairo_set_font_size(cr, 100);
            cairo_text_extents_t e0;
            cairo_text_extents(cr, "0", &e0);
            cairo_set_font_size(cr, 100 * 3.5 * PX_PER_MM / e0.height);
            std::string name = std::string("ocr_") + font.tag + "_" + std::to_string(angle) + ".png";
            list << (first ? "" : ",\n") << "  {\"file\": " << json_text(name) << ", \"angle\": " << angle
                 << ", \"texts\": [";
            first = false;
            for (int i = 0; i < 5; ++i) {
                double cx = angle == 0 ? SIDE / 2.0 : 300 + i * 300.0;
                double cy = angle == 0 ? 300 + i * 300.0 : SIDE / 2.0;
                cairo_text_extents_t e;
                cairo_text_extents(cr, TEXTS[i], &e);
                cairo_save(cr);
                cairo_translate(cr, cx, cy);
                cairo_rotate(cr, -angle * M_PI / 180.0);  // counter-clockwise as seen
                cairo_move_to(cr, -(e.x_bearing + e.width / 2), -(e.y_bearing + e.height / 2));
                cairo_show_text(cr, TEXTS[i]);
                cairo_restore(cr);
                list << (i ? ", " : "") << "{\"text\": " << json_text(TEXTS[i]) << ", \"cx\": " << cx
                     << ", \"cy\": " << cy << "}";
            }
            list << "]}";
            cairo_destroy(cr);
            cairo_surface_write_to_png(s, (out / name).c_str());
            cairo_surface_destroy(s);
        }
    }
    list << "\n]\n";
    write_classes(out, {});
    return 0;
}
