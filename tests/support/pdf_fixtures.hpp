// The tests' one PDF fixture builder: pages written object by object with qpdf (exact content
// streams, boxes, forms and pictures), text PDFs drawn with cairo (fonts embedded with their
// ToUnicode maps), and rotated copies.
#pragma once
#include <cairo.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kvtest {

struct FormSpec {
    std::string content;
    std::array<double, 6> matrix{1, 0, 0, 1, 0, 0};
};

struct ImageSpec {
    int width = 1, height = 1;  // grey pixels, all 0x80
};

struct PageSpec {
    std::array<double, 4> media{0, 0, 612, 792};
    bool media_on_tree = false;  // the media box set on the page tree's root, inherited
    std::optional<std::array<double, 4>> crop;
    bool crop_on_tree = false;  // the crop box set on the page tree's root, inherited
    int rotate = 0;
    bool rotate_on_tree = false;  // the turn set on the page tree's root, inherited
    std::string content;            // uses /F1 (Helvetica), /F2 (a symbol font whose glyph boxes
                                    // are twice as tall), /Fx0.. forms, /Im0.. images
    std::vector<FormSpec> forms;    // /Fx0, /Fx1, ...
    std::vector<ImageSpec> images;  // /Im0, /Im1, ...
};

// Writes a PDF of the given pages, built with qpdf, to `path`.
void write_pdf(const std::string& path, const std::vector<PageSpec>& pages);

// A PDF drawn with cairo, page by page; the file is complete when the object is destroyed.
class CairoPdf {
public:
    CairoPdf(const std::string& path, double w, double h);
    ~CairoPdf();
    CairoPdf(const CairoPdf&) = delete;
    CairoPdf& operator=(const CairoPdf&) = delete;

    cairo_t* cr;

    void next_page();
    void line(double x0, double y0, double x1, double y1);
    void rect(double x0, double y0, double x1, double y1);
    // Text with its baseline starting at (x, y), turned `angle` degrees counter-clockwise.
    void text(double x, double y, const std::string& s, double size = 10.0, double angle = 0.0);
    double width(const std::string& s, double size = 10.0);
    // Text whose text layer says other than what is drawn: each piece's `drawn` glyphs carry the
    // text `layer` (as a CAD export maps its glyphs), one piece after the other from the
    // baseline start (x, y).
    void text_layered(double x, double y, const std::vector<std::pair<std::string, std::string>>& pieces,
                      double size = 10.0);
    // Text drawn as filled glyph outlines from its baseline start (x, y): lettering that leaves
    // nothing in the text layer.
    void outline_text(double x, double y, const std::string& s, double size = 10.0);
    // A filled arrowhead whose point is (x, y), pointing along (dx, dy), `size` long.
    void arrowhead(double x, double y, double dx, double dy, double size = 3.0);
    // A grey picture of px_w x px_h pixels stretched over the box.
    void picture(double x0, double y0, double x1, double y1, int px_w, int px_h);

private:
    cairo_surface_t* surface_;
};

// A one-page PDF of w x h points at `path`, drawn by `draw` on a bare cairo context.
void draw_pdf(const std::string& path, double w, double h, const std::function<void(cairo_t*)>& draw);

// A copy of `src` whose first page gets `content` drawn in its own coordinates (before the
// drawing's content), with the Helvetica font as /KvF1 in its resources.
void overlay_copy(const std::string& src, const std::string& dst, const std::string& content);

// Writes `src` to `dst` with every page turned by `degrees`.
void rotated_copy(const std::string& src, const std::string& dst, int degrees);

// A PDF of `objects` written byte by byte, numbered from 1 (object 1 is the catalog), with its
// cross-reference table.
void raw_pdf(const std::string& dst, const std::vector<std::string>& objects);

// A PDF whose page tree lists one page (one line of text) `times` times, written byte by byte.
void repeated_page_pdf(const std::string& dst, int times);

// A copy of `src` rewritten with object streams and a cross-reference stream, and then damaged
// by five bytes inserted in its middle: PDFium rebuilds its pages, qpdf finds no trailer.
void damaged_copy(const std::string& src, const std::string& dst);

// Writes the first page of each of `srcs`, in order, as the pages of `dst`.
void joined_copy(const std::vector<std::string>& srcs, const std::string& dst);

}  // namespace kvtest

namespace kvtest {

// Content streams of pages far denser than a drawing, in user space (y upward), for the tests
// and benchmarks of the reading's cost. `font` names a Helvetica resource (/F1, /KvF1).
// `n` short segments (4 to 10 points) leaving four points, each point's within a few degrees.
std::string hub_segments(int n);
// `n` small curves, each flattened into short segments, leaving four points in two bundles.
std::string hub_curves(int n);
// `n` number texts in blocks of five: a size with an upper and a lower deviation after it, and
// a size whose lower deviation stands on its own base line with its upper one stacked above;
// in 2-point lettering, in rows down a sheet 1190 points wide and number_runs_height(n) high
// (842 points hold 23,000 of them).
std::string number_runs(int n, const std::string& font);
double number_runs_height(int n);
// `n` short texts in blocks of five: a letter with a smaller digit lowered after it (a feature
// label and its index), a lone number of two digits, two letters and a lone digit; in 2-point
// lettering, in rows down a sheet 1190 points wide and label_runs_height(n) high.
std::string label_runs(int n, const std::string& font);
double label_runs_height(int n);

}  // namespace kvtest
