/*
 * Makes PDF files for tests along three routes: qpdf builds pages from specs or alters an existing
 * file, cairo draws lines, text and pictures, and plain string assembly lays down a file byte by
 * byte. The cairo drawing object keeps one surface and one context from construction to
 * destruction, and its file is complete only once the destructor has run. The generators at the
 * end write no file; they return page operators in bulk, placed by index so that the same count
 * gives the same content. Their caller puts that into a page of fitting size.
 */
#include "pdf_fixtures.hpp"

#include <cairo-pdf.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

namespace kvtest {

void write_pdf(const std::string& path, const std::vector<PageSpec>& pages) {
    QPDF pdf;
    pdf.emptyPDF();
    QPDFPageDocumentHelper doc(pdf);
    // One indirect object shared by all the pages, so the font is stored once.
    QPDFObjectHandle font = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
    // A symbol font as CAD programs embed theirs for ° ± Ø: its line height (ascent 1600,
    // descent -600) makes every glyph box about twice as tall as Helvetica's.
    QPDFObjectHandle symbols = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /TrueType /BaseFont /KvSymbols /FirstChar 32 /LastChar 255 /Widths [" +
        [] {
            std::string w;
            // The widths must cover FirstChar to LastChar without a gap, which makes 255 - 32 + 1
            // = 224 entries.
            for (int c = 32; c <= 255; ++c) w += c == 32 ? " 278" : " 560";
            return w;
        }() +
        " ] /Encoding /WinAnsiEncoding /FontDescriptor << /Type /FontDescriptor /FontName /KvSymbols /Flags 32 "
        "/FontBBox [0 -600 1000 1600] /ItalicAngle 0 /Ascent 1600 /Descent -600 /CapHeight 700 /StemV 80 >> >>"));
    for (const PageSpec& p : pages) {
        QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
        page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        // A page whose box belongs on the tree gets none of its own here, since its own entry
        // would hide the inherited one.
        if (!p.media_on_tree)
            page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(
                                             p.media[0], p.media[1], p.media[2], p.media[3])));
        if (p.crop && !p.crop_on_tree)
            page.replaceKey("/CropBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(
                                            (*p.crop)[0], (*p.crop)[1], (*p.crop)[2], (*p.crop)[3])));
        if (p.rotate && !p.rotate_on_tree) page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(p.rotate));
        QPDFObjectHandle res = QPDFObjectHandle::newDictionary();
        QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
        fonts.replaceKey("/F1", font);
        fonts.replaceKey("/F2", symbols);
        res.replaceKey("/Font", fonts);
        QPDFObjectHandle xobj = QPDFObjectHandle::newDictionary();
        for (std::size_t i = 0; i < p.forms.size(); ++i) {
            const FormSpec& f = p.forms[i];
            QPDFObjectHandle form = QPDFObjectHandle::newStream(&pdf, f.content);
            QPDFObjectHandle d = form.getDict();
            d.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
            d.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
            // Large enough not to clip the form's content, because anything outside the BBox is
            // cut off.
            d.replaceKey("/BBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(-1e4, -1e4, 1e4, 1e4)));
            d.replaceKey("/Matrix", QPDFObjectHandle::newArray(QPDFObjectHandle::Matrix(
                                        f.matrix[0], f.matrix[1], f.matrix[2], f.matrix[3], f.matrix[4], f.matrix[5])));
            // Empty resources mean that the form's content cannot use the page's fonts or images.
            d.replaceKey("/Resources", QPDFObjectHandle::parse("<< >>"));
            // Names follow the position in the list, so a page's content has to call its first
            // form /Fx0 and its second /Fx1.
            xobj.replaceKey("/Fx" + std::to_string(i), form);
        }
        for (std::size_t i = 0; i < p.images.size(); ++i) {
            const ImageSpec& im = p.images[i];
            QPDFObjectHandle img = QPDFObjectHandle::newStream(
                &pdf, std::string(static_cast<std::size_t>(im.width) * im.height, '\x80'));
            QPDFObjectHandle d = img.getDict();
            d.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
            d.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
            d.replaceKey("/Width", QPDFObjectHandle::newInteger(im.width));
            d.replaceKey("/Height", QPDFObjectHandle::newInteger(im.height));
            d.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));
            d.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
            xobj.replaceKey("/Im" + std::to_string(i), img);
        }
        res.replaceKey("/XObject", xobj);
        page.replaceKey("/Resources", res);
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, p.content));
        doc.addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
    }
    // after the pages are added: qpdf pushes inherited attributes down
    QPDFObjectHandle root = pdf.getRoot().getKey("/Pages");
    // These values all land on the one root node. If several pages ask for the tree, the last
    // one's value stands, and it reaches each page that has no entry of its own.
    for (const PageSpec& p : pages) {
        if (p.media_on_tree)
            root.replaceKey("/MediaBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(
                                             p.media[0], p.media[1], p.media[2], p.media[3])));
        if (p.crop && p.crop_on_tree)
            root.replaceKey("/CropBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(
                                            (*p.crop)[0], (*p.crop)[1], (*p.crop)[2], (*p.crop)[3])));
        if (p.rotate && p.rotate_on_tree) root.replaceKey("/Rotate", QPDFObjectHandle::newInteger(p.rotate));
    }
    QPDFWriter w(pdf, path.c_str());
    w.write();
}

// Width and height are in points. As usual in cairo the origin is at the top left and y grows
// downward, unlike in the raw page operators further down.
CairoPdf::CairoPdf(const std::string& path, double w, double h)
    : cr(nullptr), surface_(cairo_pdf_surface_create(path.c_str(), w, h)) {
    cr = cairo_create(surface_);
    cairo_set_source_rgb(cr, 0, 0, 0);
}

// Finishing the surface writes out the rest of the file. The context is released first, as nothing
// may be drawn on a finished surface.
CairoPdf::~CairoPdf() {
    cairo_destroy(cr);
    cairo_surface_finish(surface_);
    cairo_surface_destroy(surface_);
}

void CairoPdf::next_page() { cairo_show_page(cr); }

void CairoPdf::line(double x0, double y0, double x1, double y1) {
    cairo_set_line_width(cr, 0.5);
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
    cairo_stroke(cr);
}

// Four separate strokes and not one closed path, so the PDF holds four single lines.
void CairoPdf::rect(double x0, double y0, double x1, double y1) {
    line(x0, y0, x1, y0);
    line(x1, y0, x1, y1);
    line(x1, y1, x0, y1);
    line(x0, y1, x0, y0);
}

void CairoPdf::text(double x, double y, const std::string& s, double size, double angle) {
    cairo_select_font_face(cr, "WenQuanYi Micro Hei", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_save(cr);
    cairo_translate(cr, x, y);
    // The sign is turned because cairo's y axis points down: a positive angle in degrees turns the
    // text counterclockwise, and 90 makes it read upward. Moving the origin first makes (x, y) the
    // pivot.
    cairo_rotate(cr, -angle * M_PI / 180.0);
    cairo_move_to(cr, 0, 0);
    cairo_show_text(cr, s.c_str());
    cairo_restore(cr);
}

// Fills the letters' outlines as shapes. The page looks as if it had text, but the PDF contains
// none that could be read out.
void CairoPdf::outline_text(double x, double y, const std::string& s, double size) {
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_move_to(cr, x, y);
    cairo_text_path(cr, s.c_str());
    cairo_fill(cr);
}

void CairoPdf::arrowhead(double x, double y, double dx, double dy, double size) {
    const double l = std::hypot(dx, dy);
    // The tip lies at (x, y) and the direction is reduced to unit length, so (dx, dy) must not be
    // zero. With size 6 and direction (1, 0) a tip at (0, 0) gets the corners (-6, 1) and (-6,
    // -1).
    const double ux = dx / l, uy = dy / l;
    cairo_move_to(cr, x, y);
    cairo_line_to(cr, x - ux * size - uy * size / 6, y - uy * size + ux * size / 6);
    cairo_line_to(cr, x - ux * size + uy * size / 6, y - uy * size - ux * size / 6);
    cairo_close_path(cr);
    cairo_fill(cr);
}

// Draws one string while the PDF's text layer says another, piece by piece along a line.
void CairoPdf::text_layered(double x, double y, const std::vector<std::pair<std::string, std::string>>& pieces,
                            double size) {
    cairo_select_font_face(cr, "WenQuanYi Micro Hei", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    for (const auto& [drawn, layer] : pieces) {
        // Null pointers ask cairo to allocate the arrays, which then have to go back through
        // cairo's own free functions.
        cairo_glyph_t* glyphs = nullptr;
        int count = 0;
        cairo_text_cluster_t* clusters = nullptr;
        int ncl = 0;
        cairo_text_cluster_flags_t flags{};
        cairo_scaled_font_text_to_glyphs(cairo_get_scaled_font(cr), x, y, drawn.c_str(), -1, &glyphs, &count,
                                         &clusters, &ncl, &flags);
        // A single cluster ties all the bytes of the layer text to all the glyphs drawn, so the
        // two strings may differ in length. The clusters cairo worked out describe the drawn
        // string and are not used.
        const cairo_text_cluster_t cluster{static_cast<int>(layer.size()), count};
        cairo_show_text_glyphs(cr, layer.c_str(), -1, glyphs, count, &cluster, 1, cairo_text_cluster_flags_t{});
        cairo_glyph_free(glyphs);
        cairo_text_cluster_free(clusters);
        cairo_text_extents_t e;
        cairo_text_extents(cr, drawn.c_str(), &e);
        // The next piece starts where the drawn glyphs end, whatever the length of the layer text.
        x += e.x_advance;
    }
}

// Uses the same font as text(), so the result fits what that draws. It measures the advance,
// trailing blanks included, and leaves the font selected.
double CairoPdf::width(const std::string& s, double size) {
    cairo_select_font_face(cr, "WenQuanYi Micro Hei", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr, s.c_str(), &e);
    return e.x_advance;
}

void CairoPdf::picture(double x0, double y0, double x1, double y1, int px_w, int px_h) {
    cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, px_w, px_h);
    cairo_t* ic = cairo_create(img);
    cairo_set_source_rgb(ic, 0.9, 0.9, 0.9);
    cairo_paint(ic);
    cairo_destroy(ic);
    cairo_save(cr);
    cairo_translate(cr, x0, y0);
    // Stretches the pixels to the rectangle: 100 pixels across 200 points give a factor of 2. Both
    // pixel counts must be above zero.
    cairo_scale(cr, (x1 - x0) / px_w, (y1 - y0) / px_h);
    cairo_set_source_surface(cr, img, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(img);
}

// The context is valid only during the callback, which draws a single page.
void draw_pdf(const std::string& path, double w, double h, const std::function<void(cairo_t*)>& draw) {
    cairo_surface_t* s = cairo_pdf_surface_create(path.c_str(), w, h);
    cairo_t* cr = cairo_create(s);
    draw(cr);
    cairo_show_page(cr);
    cairo_destroy(cr);
    cairo_surface_finish(s);
    cairo_surface_destroy(s);
}

void overlay_copy(const std::string& src, const std::string& dst, const std::string& content) {
    QPDF pdf;
    pdf.processFile(src.c_str());
    QPDFPageObjectHelper page = QPDFPageDocumentHelper(pdf).getAllPages().at(0);
    // With true, qpdf gives the page its own copy of resources that are shared or inherited, so
    // adding a font does not change the other pages' dictionary.
    QPDFObjectHandle resources = page.getAttribute("/Resources", true);
    QPDFObjectHandle fonts = resources.getKey("/Font");
    if (!fonts.isDictionary()) {
        fonts = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/Font", fonts);
    }
    // The content passed in has to select its font under this name.
    fonts.replaceKey("/KvF1", pdf.makeIndirectObject(QPDFObjectHandle::parse(
                                  "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")));
    // drawn first, in the page's own coordinates, the drawing's content over it
    page.addPageContents(QPDFObjectHandle::newStream(&pdf, "q\n" + content + "\nQ\n"), true);
    QPDFWriter w(pdf, dst.c_str());
    w.write();
}

void rotated_copy(const std::string& src, const std::string& dst, int degrees) {
    QPDF pdf;
    pdf.processFile(src.c_str());
    // False makes the angle absolute: it replaces a rotation the page already has and is not added
    // to it. It must be a multiple of 90.
    for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) page.rotatePage(degrees, false);
    QPDFWriter w(pdf, dst.c_str());
    w.write();
}

void joined_copy(const std::vector<std::string>& srcs, const std::string& dst) {
    // The sources have to live until the writer is done, because qpdf fetches the stream data of
    // foreign pages only while writing. Declared before out, they are also destroyed after it.
    std::vector<std::unique_ptr<QPDF>> held;
    QPDF out;
    out.emptyPDF();
    QPDFPageDocumentHelper doc(out);
    for (const std::string& src : srcs) {
        auto one = std::make_unique<QPDF>();
        one->processFile(src.c_str());
        // Takes the first page of each source, in the order given.
        doc.addPage(QPDFPageDocumentHelper(*one).getAllPages().at(0), false);
        held.push_back(std::move(one));
    }
    QPDFWriter w(out, dst.c_str());
    w.write();
}

// Object i of the list gets number i + 1, so references inside the strings must count from one,
// and the first entry has to be the catalog that the trailer names as root.
void raw_pdf(const std::string& dst, const std::vector<std::string>& objects) {
    std::string out = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t o : offsets) {
        char line[24];
        // Entries have a fixed length of 20 bytes, which fit into line with the closing zero.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    // Binary mode keeps line ends as they are; a translated newline would shift the offsets in the
    // table.
    std::ofstream(dst, std::ios::binary) << out;
}

void repeated_page_pdf(const std::string& dst, int times) {
    const std::string content = "BT /F1 12 Tf 100 100 Td (30) Tj ET";
    std::string kids;
    // The same page object is listed again and again, so 201 pages cost only 201 short references.
    for (int i = 0; i < times; ++i) kids += " 3 0 R";
    raw_pdf(dst, {
                     "<< /Type /Catalog /Pages 2 0 R >>",
                     "<< /Type /Pages /Kids [" + kids + " ] /Count " + std::to_string(times) + " >>",
                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 400] /Contents 4 0 R /Resources << /Font << "
                     "/F1 5 0 R >> >> >>",
                     "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
                     "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                 });
}

void damaged_copy(const std::string& src, const std::string& dst) {
    QPDF pdf;
    pdf.processFile(src.c_str());
    QPDFWriter w(pdf);
    w.setOutputMemory();
    // Packs objects into compressed streams, so a reader depends on the cross-reference data to
    // find them.
    w.setObjectStreamMode(qpdf_o_generate);
    w.write();
    auto buf = w.getBufferSharedPointer();
    std::string bytes(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
    // Five stray bytes in the middle push everything behind them along, so the recorded offsets
    // for that half no longer point at their objects.
    bytes.insert(bytes.size() / 2, "XXXXX");
    std::ofstream(dst, std::ios::binary) << bytes;
}

}  // namespace kvtest

namespace kvtest {

namespace {
std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}
}  // namespace

std::string hub_segments(int n) {
    // All of a point's segments within 6° of each other, so that no two of them make an arrow.
    const double hubs[4][2] = {{300, 300}, {600, 300}, {300, 500}, {600, 500}};
    std::string s = "0.2 w\n";
    s.reserve(static_cast<std::size_t>(n) * 40 + 16);
    for (int i = 0; i < n; ++i) {
        const double* h = hubs[i % 4];
        // The spread within a hub is at most 60 * 0.0017 = 0.102 rad, or 5.8°, and lengths run
        // from 4 to 10. Each hub's bundle is turned by 1.5 rad against the one before.
        const double a = (i % 61) * 0.0017 + (i % 4) * 1.5, len = 4 + i % 7;
        s += num(h[0]) + " " + num(h[1]) + " m " + num(h[0] + len * std::cos(a)) + " " +
             num(h[1] + len * std::sin(a)) + " l\n";
    }
    return s + "S\n";
}

std::string hub_curves(int n) {
    // Small curves leaving four points in two bundles 40° apart: any two of different bundles
    // look like an arrow's flanks, and no line runs between them.
    const double hubs[4][2] = {{300, 300}, {600, 300}, {300, 500}, {600, 500}};
    std::string s = "0.2 w\n";
    s.reserve(static_cast<std::size_t>(n) * 64 + 16);
    for (int i = 0; i < n; ++i) {
        const double* h = hubs[i % 4];
        // The index is split three ways: i % 4 picks the hub, i / 4 % 2 the bundle, i / 8 % 50 the
        // small spread of at most 1.7°. So i = 13 falls on the second hub, in the turned bundle,
        // at 0.7006 rad.
        const double a = (i / 4 % 2 ? 0.70 : 0.0) + (i / 8 % 50) * 0.0006;
        const double c = std::cos(a), si = std::sin(a);
        // Converts a position along and beside the curve's direction into page coordinates.
        auto at = [&](double along, double side) {
            return num(h[0] + along * c - side * si) + " " + num(h[1] + along * si + side * c);
        };
        // Bowed by at most 0.225 over a length of 12, so nearly straight yet written with the
        // curve operator.
        s += at(0, 0) + " m " + at(4, 0.3) + " " + at(8, 0.3) + " " + at(12, 0) + " c\n";
    }
    return s + "S\n";
}

// A row holds 46 blocks of 5 runs, thus 230 runs, and the division rounds up: 230 runs need one
// row and 48 points, 231 need two and 56.
double number_runs_height(int n) { return 40 + 8.0 * ((n + 229) / 230); }

std::string number_runs(int n, const std::string& font) {
    // Each block is 25 x 8 points: "25.4" with "+0.02" and "-0.01" after it, then "7.50 -0.20"
    // with "+0.10" above its deviation; 46 blocks a row, the rows downward from the top.
    std::string s;
    s.reserve(static_cast<std::size_t>(n) * 48);
    const int cols = 46;
    // Puts the last row's baseline at 26 whatever the count, as the height grows by 8 for each
    // row. The blocks reach to x = 1170, so the page must be at least that wide.
    const double top = number_runs_height(n) - 22;
    const char* texts[5] = {"25.4", "+0.02", "-0.01", "7.50 -0.20", "+0.10"};
    const double at[5][2] = {{0, 0}, {4.6, 0.9}, {4.6, -0.6}, {11, 0}, {15.5, 1.6}};
    for (int i = 0; i < n; ++i) {
        // Run 232 is piece 2 of block 46, the first block of the second row: x is 20 + 4.6 and y
        // is top - 8 - 0.6. A count that is no multiple of five leaves the last block incomplete.
        const int k = i / 5, j = i % 5;
        const double x = 20 + (k % cols) * 25.0 + at[j][0], y = top - (k / cols) * 8.0 + at[j][1];
        // The font is inserted as it stands, so it must carry its slash, like the /F1 that
        // write_pdf provides.
        s += "BT " + font + " 2 Tf " + num(x) + " " + num(y) + " Td (" + texts[j] + ") Tj ET\n";
    }
    return s;
}

// Both generators use the same grid of 46 blocks of 5 runs, 8 points high; a change to one grid
// must not leave this shared height behind.
double label_runs_height(int n) { return number_runs_height(n); }

std::string label_runs(int n, const std::string& font) {
    // Each block is 25 x 8 points: "B" with "1" lowered after it, then "12", "CD" and "7".
    std::string s;
    s.reserve(static_cast<std::size_t>(n) * 40);
    const int cols = 46;
    const double top = label_runs_height(n) - 22;
    const char* texts[5] = {"B", "1", "12", "CD", "7"};
    // The third number is the font size. The "1" is smaller at 1.4 and sits 0.6 below the
    // baseline, so it stands as a subscript to the "B".
    const double at[5][3] = {{0, 0, 2}, {1.5, -0.6, 1.4}, {6, 0, 2}, {12, 0, 2}, {19, 0, 2}};
    for (int i = 0; i < n; ++i) {
        const int k = i / 5, j = i % 5;
        const double x = 20 + (k % cols) * 25.0 + at[j][0], y = top - (k / cols) * 8.0 + at[j][1];
        s += "BT " + font + " " + num(at[j][2]) + " Tf " + num(x) + " " + num(y) + " Td (" + texts[j] + ") Tj ET\n";
    }
    return s;
}

}  // namespace kvtest
