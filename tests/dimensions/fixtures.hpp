// Small PDFs written by the tests themselves (cairo), and a rotated copy of a PDF (qpdf).
#pragma once
#include <cairo-pdf.h>
#include <cairo.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace dimtest {

inline std::filesystem::path tmp_dir() {
    const char* env = std::getenv("KV_TEST_TMP");
    std::filesystem::path p = env ? env : std::filesystem::temp_directory_path() / "kv_dimensions_tests";
    p /= "dimensions_" + std::to_string(::getpid());
    std::filesystem::create_directories(p);
    return p;
}

struct Pdf {
    cairo_surface_t* surface;
    cairo_t* cr;

    Pdf(const std::filesystem::path& path, double w, double h)
        : surface(cairo_pdf_surface_create(path.c_str(), w, h)), cr(cairo_create(surface)) {
        cairo_set_source_rgb(cr, 0, 0, 0);
    }
    ~Pdf() {
        cairo_destroy(cr);
        cairo_surface_finish(surface);
        cairo_surface_destroy(surface);
    }
    void next_page() { cairo_show_page(cr); }
    void line(double x0, double y0, double x1, double y1) {
        cairo_set_line_width(cr, 0.5);
        cairo_move_to(cr, x0, y0);
        cairo_line_to(cr, x1, y1);
        cairo_stroke(cr);
    }
    void rect(double x0, double y0, double x1, double y1) {
        line(x0, y0, x1, y0);
        line(x1, y0, x1, y1);
        line(x1, y1, x0, y1);
        line(x0, y1, x0, y0);
    }
    // Text with its baseline starting at (x, y), turned `angle` degrees counter-clockwise.
    void text(double x, double y, const std::string& s, double size = 10.0, double angle = 0.0) {
        cairo_select_font_face(cr, "WenQuanYi Micro Hei", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, size);
        cairo_save(cr);
        cairo_translate(cr, x, y);
        cairo_rotate(cr, -angle * M_PI / 180.0);
        cairo_move_to(cr, 0, 0);
        cairo_show_text(cr, s.c_str());
        cairo_restore(cr);
    }
    double width(const std::string& s, double size = 10.0) {
        cairo_select_font_face(cr, "WenQuanYi Micro Hei", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, size);
        cairo_text_extents_t e;
        cairo_text_extents(cr, s.c_str(), &e);
        return e.x_advance;
    }
    // A grey picture of px_w x px_h pixels stretched over the box.
    void picture(double x0, double y0, double x1, double y1, int px_w, int px_h) {
        cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, px_w, px_h);
        cairo_t* ic = cairo_create(img);
        cairo_set_source_rgb(ic, 0.9, 0.9, 0.9);
        cairo_paint(ic);
        cairo_destroy(ic);
        cairo_save(cr);
        cairo_translate(cr, x0, y0);
        cairo_scale(cr, (x1 - x0) / px_w, (y1 - y0) / px_h);
        cairo_set_source_surface(cr, img, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
        cairo_surface_destroy(img);
    }
};

// Writes `src` to `dst` with every page turned by `degrees`.
inline void rotated_copy(const std::filesystem::path& src, const std::filesystem::path& dst, int degrees) {
    QPDF pdf;
    pdf.processFile(src.c_str());
    for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) page.rotatePage(degrees, false);
    QPDFWriter w(pdf, dst.c_str());
    w.write();
}

}  // namespace dimtest
