// Drawing pen of the sample generators: lines, arrows, texts, dimensions and frames on a cairo
// surface, page coordinates in PDF points with y growing downward.
#pragma once

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace kv::samples {

constexpr double MM = 72.0 / 25.4;

struct Pen {
    cairo_t* cr;
    std::string family = "WenQuanYi Micro Hei";
    std::string fallback;  // font of the characters the family lacks; empty: none
    // Slanted lettering as CAD programs write GB italics: every glyph leans `slant` degrees to
    // the right and is narrowed to `narrow` of its width; `latin` (when set) letters the
    // characters below U+0100, and each run of one font is placed by itself (a text matrix of
    // its own) where the run before it ended.
    double slant = 0;
    double narrow = 1;
    std::string latin;
    // The text layer of a CAD export that writes the symbols ±, ° and Φ as their two GB2312
    // bytes: the glyph is drawn, but the text layer holds the two bytes read as Latin-1
    // characters ("¡À", "¡ã", "¦µ").
    bool gb_bytes = false;

    // The Latin-1 reading of the GB2312 bytes of a symbol, or empty.
    static std::string gb_layer(const std::string& sym) {
        if (sym == "±") return "¡À";
        if (sym == "°") return "¡ã";
        if (sym == "Φ") return "¦µ";
        return "";
    }
    // Shows a piece of one font at the current point, its GB symbols with their byte pairs as
    // their text when gb_bytes is set.
    void show(const std::string& piece) {
        if (!gb_bytes) {
            cairo_show_text(cr, piece.c_str());
            return;
        }
        std::string run;
        const auto flush = [&] {
            if (!run.empty()) cairo_show_text(cr, run.c_str());
            run.clear();
        };
        for (std::size_t i = 0; i < piece.size();) {
            const unsigned char b = static_cast<unsigned char>(piece[i]);
            const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            const std::string one = piece.substr(i, n);
            i += n;
            const std::string layer = gb_layer(one);
            if (layer.empty()) {
                run += one;
                continue;
            }
            flush();
            double x = 0, y = 0;
            cairo_get_current_point(cr, &x, &y);
            cairo_glyph_t* glyphs = nullptr;
            int count = 0;
            cairo_text_cluster_t* clusters = nullptr;
            int ncl = 0;
            cairo_text_cluster_flags_t flags{};
            cairo_scaled_font_text_to_glyphs(cairo_get_scaled_font(cr), x, y, one.c_str(), -1, &glyphs, &count,
                                             &clusters, &ncl, &flags);
            const cairo_text_cluster_t cluster{static_cast<int>(layer.size()), count};
            cairo_show_text_glyphs(cr, layer.c_str(), -1, glyphs, count, &cluster, 1, cairo_text_cluster_flags_t{});
            cairo_text_extents_t e;
            cairo_text_extents(cr, one.c_str(), &e);
            cairo_move_to(cr, x + e.x_advance, y + e.y_advance);
            cairo_glyph_free(glyphs);
            cairo_text_cluster_free(clusters);
        }
        flush();
    }

    // Whether the text family lacks the character (the symbols it has no glyph for).
    static bool lacks(char32_t c) {
        switch (c) {
            case U'⌀': case U'⌴': case U'⌵': case U'⌖': case U'⌯': case U'⌭': case U'⌰': case U'⏥':
            case U'⏤': case U'Ⓜ': case U'Ⓛ': case U'Ⓟ': case U'○':
                return true;
            default:
                return false;
        }
    }
    // Which font letters a piece: the family, the fallback or the Latin font.
    enum Face { FAMILY, FALLBACK, LATIN };
    // The text cut into pieces of one font each: (bytes, font).
    std::vector<std::pair<std::string, Face>> pieces(const std::string& s) const {
        std::vector<std::pair<std::string, Face>> out;
        for (std::size_t i = 0; i < s.size();) {
            const unsigned char b = static_cast<unsigned char>(s[i]);
            const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            char32_t c = n == 1 ? b : b & (0x3F >> (n - 1));
            for (std::size_t k = 1; k < n && i + k < s.size(); ++k) c = (c << 6) | (s[i + k] & 0x3F);
            const Face fb = !fallback.empty() && lacks(c) ? FALLBACK : !latin.empty() && c < 0x100 ? LATIN : FAMILY;
            if (out.empty() || out.back().second != fb) out.push_back({"", fb});
            out.back().first += s.substr(i, n);
            i += n;
        }
        return out;
    }

    void font(double size, bool bold = false, Face face = FAMILY) {
        const std::string& name = face == FALLBACK ? fallback : face == LATIN ? latin : family;
        cairo_select_font_face(cr, name.c_str(), CAIRO_FONT_SLANT_NORMAL,
                               bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
        if (slant == 0 && narrow == 1) {
            cairo_set_font_size(cr, size);
            return;
        }
        cairo_matrix_t m;
        cairo_matrix_init(&m, narrow * size, 0, -std::tan(slant * M_PI / 180.0) * size, size, 0, 0);
        cairo_set_font_matrix(cr, &m);
    }
    void line(double x0, double y0, double x1, double y1, double w = 0.5) {
        cairo_set_line_width(cr, w);
        cairo_move_to(cr, x0, y0);
        cairo_line_to(cr, x1, y1);
        cairo_stroke(cr);
    }
    void rect(double x0, double y0, double x1, double y1, double w = 0.5) {
        cairo_set_line_width(cr, w);
        cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
        cairo_stroke(cr);
    }
    void circle(double cx, double cy, double r, double w = 0.7) {
        cairo_set_line_width(cr, w);
        cairo_new_sub_path(cr);
        cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
        cairo_stroke(cr);
    }
    // Advance of the text in the current font size (pieces of the fallback font measured in it).
    double width(const std::string& s) {
        const double size = [&] {
            cairo_matrix_t m;
            cairo_get_font_matrix(cr, &m);
            return m.yy;
        }();
        double w = 0;
        const bool faces = !fallback.empty() || !latin.empty();
        for (const auto& [piece, fb] : pieces(s)) {
            if (faces) font(size, false, fb);
            cairo_text_extents_t e;
            cairo_text_extents(cr, piece.c_str(), &e);
            w += e.x_advance;
        }
        if (faces) font(size);
        return w;
    }
    // Text with its baseline starting at (x, y), turned by `angle` degrees counter-clockwise.
    void text(double x, double y, const std::string& s, double size, double angle = 0, bool bold = false) {
        font(size, bold);
        cairo_save(cr);
        cairo_translate(cr, x, y);
        cairo_rotate(cr, -angle * M_PI / 180.0);
        cairo_move_to(cr, 0, 0);
        double at = 0;
        for (const auto& [piece, fb] : pieces(s)) {
            font(size, bold, fb);
            if (latin.empty()) {
                show(piece);
                continue;
            }
            cairo_save(cr);
            cairo_move_to(cr, at, 0);
            show(piece);
            cairo_text_extents_t e;
            cairo_text_extents(cr, piece.c_str(), &e);
            at += e.x_advance;
            cairo_restore(cr);
        }
        cairo_restore(cr);
    }
    // Text centred on (cx, cy).
    void centred(double cx, double cy, const std::string& s, double size, double angle = 0) {
        font(size);
        double w = width(s);
        double a = angle * M_PI / 180.0;
        double ux = std::cos(a), uy = -std::sin(a);   // writing direction (page y down)
        double nx = std::sin(a), ny = std::cos(a);    // toward the bottom of the text
        double x = cx - ux * w / 2 + nx * size * 0.35;
        double y = cy - uy * w / 2 + ny * size * 0.35;
        text(x, y, s, size, angle);
    }
    void arrow(double x, double y, double dx, double dy) {
        double len = std::hypot(dx, dy);
        dx /= len;
        dy /= len;
        double l = 7, h = 1.6;
        cairo_move_to(cr, x, y);
        cairo_line_to(cr, x - dx * l - dy * h, y - dy * l + dx * h);
        cairo_line_to(cr, x - dx * l + dy * h, y - dy * l - dx * h);
        cairo_close_path(cr);
        cairo_fill(cr);
    }
    // A horizontal dimension between x0 and x1 at height y, with extension lines down to y_feat.
    void hdim(double x0, double x1, double y, double y_feat, const std::string& s, double size = 10) {
        line(x0, y_feat, x0, y - 3, 0.35);
        line(x1, y_feat, x1, y - 3, 0.35);
        line(x0, y, x1, y, 0.35);
        arrow(x0, y, -1, 0);
        arrow(x1, y, 1, 0);
        centred((x0 + x1) / 2, y - size * 0.75, s, size);
    }
    // A vertical dimension between y0 and y1 at x, with its text reading bottom to top.
    void vdim(double y0, double y1, double x, double x_feat, const std::string& s, double size = 10) {
        line(x_feat, y0, x - 3, y0, 0.35);
        line(x_feat, y1, x - 3, y1, 0.35);
        line(x, y0, x, y1, 0.35);
        arrow(x, y0, 0, -1);
        arrow(x, y1, 0, 1);
        centred(x - size * 0.75, (y0 + y1) / 2, s, size, 90);
    }
    // A geometric tolerance frame: cells of the given texts, left edge at x, top at y.
    double frame(double x, double y, const std::vector<std::string>& cells, double size = 10) {
        double h = size * 1.6;
        double cx = x;
        for (const auto& c : cells) {
            font(size);
            double w = std::max(h, width(c) + size);
            rect(cx, y, cx + w, y + h, 0.5);
            centred(cx + w / 2, y + h / 2, c, size);
            cx += w;
        }
        return cx;
    }
};

}  // namespace kv::samples
