// A family of Chinese GB part drawings in different drafting styles (sheet sizes A4 to A1,
// the double border and the GB/T 10609.1 title block, symbol fonts of several kinds, symbols
// larger than the digits or drawn as line work, vertical texts reading either way, stacked
// deviations, counts, counterbores, keyway fits, 技术要求 blocks and the 其余 roughness, marks
// that other shops print before a size).
// Beside each drawing NAME.pdf the generator writes NAME.pdf.json: the answer key of the
// callouts it drew, in the form of the golden lists of tests/golden, and the header fields its
// title block gives.
#include <cairo-pdf.h>
#include <cairo.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sample_pen.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using kv::samples::MM;
using kv::samples::Pen;
using Opt = std::optional<double>;

constexpr const char* TEXT_FONT = "WenQuanYi Micro Hei";

struct Style {
    std::string sym_font = TEXT_FONT;  // font of the frame symbols (Symbola where it lacks one)
    double sym_scale = 1.0;            // symbol size relative to the digits
    bool sym_lines = false;            // symbols drawn as line work, no text
    double size = 10;                  // text size of dimensions, points
    double vert = 90;                  // vertical texts: 90 reads bottom to top, 270 top to bottom
};

// Whether a font of the style holds the symbol (checked against the fonts installed by setup).
bool font_has(const std::string& font, const std::string& sym) {
    static const std::set<std::string> wqy{"∥", "⊥", "◎", "↗", "∠", "⌒", "Ø", "↧"};
    static const std::set<std::string> dejavu{"∥", "⊥", "◎", "↗", "∠", "⏥", "⌀", "Ø", "↧", "○"};
    if (font == "Symbola") return true;
    if (font == "DejaVu Sans") return dejavu.count(sym) > 0;
    return wqy.count(sym) > 0;
}

Json dim_key(const std::string& text, double nominal, Opt usl = {}, Opt lsl = {}, std::optional<int> count = {}) {
    Json j;
    j["text"] = text;
    j["kind"] = "dimension";
    j["nominal"] = nominal;
    j["usl"] = usl ? Json(*usl) : Json(nullptr);
    j["lsl"] = lsl ? Json(*lsl) : Json(nullptr);
    j["count"] = count ? Json(*count) : Json(nullptr);
    return j;
}

Json thread_key(const std::string& text, double major, std::optional<int> count = {}) {
    Json j = dim_key(text, major, {}, {}, count);
    j["kind"] = "thread";
    return j;
}

Json gdt_key(const std::string& text, const std::string& symbol, double value, std::vector<std::string> datums,
             std::optional<int> count = {}) {
    Json j;
    j["text"] = text;
    j["kind"] = "gdt";
    j["symbol"] = symbol;
    j["value"] = value;
    j["datums"] = datums;
    if (count) j["count"] = *count;
    return j;
}

class Sheet {
public:
    Sheet(fs::path dir, std::string name, double w_mm, double h_mm, Style style, std::string notes)
        : dir_(std::move(dir)),
          name_(std::move(name)),
          w_(w_mm),
          h_(h_mm),
          st_(std::move(style)),
          notes_(std::move(notes)) {
        surface_ = cairo_pdf_surface_create((dir_ / (name_ + ".pdf")).c_str(), w_ * MM, h_ * MM);
        cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_TITLE, name_.c_str());
        p.cr = cairo_create(surface_);
        p.fallback = "Symbola";
        cairo_set_source_rgb(p.cr, 0, 0, 0);
        border();
    }
    Sheet(const Sheet&) = delete;
    Sheet& operator=(const Sheet&) = delete;

    Pen p{};

    // Frame corners in mm.
    double fx0 = 0, fy0 = 0, fx1 = 0, fy1 = 0;

    void key(Json j) { callouts_.push_back(std::move(j)); }

    void line(double x0, double y0, double x1, double y1, double w = 0.5) {
        p.line(x0 * MM, y0 * MM, x1 * MM, y1 * MM, w);
    }
    void rect(double x0, double y0, double x1, double y1, double w = 0.7) {
        p.rect(x0 * MM, y0 * MM, x1 * MM, y1 * MM, w);
    }
    void circle(double cx, double cy, double r, double w = 0.7) { p.circle(cx * MM, cy * MM, r * MM, w); }
    void text(double x, double y, const std::string& s, double size, double angle = 0) {
        p.text(x * MM, y * MM, s, size, angle);
    }
    void centred(double x, double y, const std::string& s, double size, double angle = 0) {
        p.centred(x * MM, y * MM, s, size, angle);
    }

    // Horizontal dimension from x0 to x1 at height y (mm), extension lines from y_feat.
    void hdim(double x0, double x1, double y, double y_feat, const std::string& s) {
        p.hdim(x0 * MM, x1 * MM, y * MM, y_feat * MM, s, st_.size);
    }
    // Horizontal dimension whose fit code follows the main text on its base line in smaller type.
    void hdim_fit(double x0, double x1, double y, double y_feat, const std::string& s, const std::string& fit) {
        p.hdim(x0 * MM, x1 * MM, y * MM, y_feat * MM, s, st_.size);
        p.font(st_.size);
        const double w = p.width(s);
        const double base = y * MM - st_.size * 0.75 + st_.size * 0.35;  // baseline of the main text
        p.text((x0 + x1) / 2 * MM + w / 2 + 0.3, base, fit, st_.size * 0.7);
    }
    // Horizontal dimension with the deviations stacked after the main text in small type.
    void hdim_stacked(double x0, double x1, double y, double y_feat, const std::string& s, const std::string& up,
                      const std::string& low) {
        p.hdim(x0 * MM, x1 * MM, y * MM, y_feat * MM, s, st_.size);
        p.font(st_.size);
        const double w = p.width(s);
        const double base = y * MM - st_.size * 0.75 + st_.size * 0.35;  // baseline of the main text
        const double x = (x0 + x1) / 2 * MM + w / 2 + 1.0;
        const double small = st_.size * 0.65;
        p.text(x, base - st_.size * 0.45, up, small);
        p.text(x, base + st_.size * 0.15, low, small);
    }
    // Vertical dimension from y0 to y1 at x (mm), extension lines from x_feat; the text reads the
    // style's way and stands on the side its top faces.
    void vdim(double y0, double y1, double x, double x_feat, const std::string& s) {
        const double X = x * MM, Y0 = y0 * MM, Y1 = y1 * MM, XF = x_feat * MM;
        const double side = x_feat < x ? 3 : -3;
        p.line(XF, Y0, X + side, Y0, 0.35);
        p.line(XF, Y1, X + side, Y1, 0.35);
        p.line(X, Y0, X, Y1, 0.35);
        p.arrow(X, Y0, 0, -1);
        p.arrow(X, Y1, 0, 1);
        const double off = st_.vert == 90 ? -st_.size * 0.75 : st_.size * 0.75;
        p.centred(X + off, (Y0 + Y1) / 2, s, st_.size, st_.vert);
    }
    // A leader from the feature point (fx, fy) to a shelf at (x, y) carrying the text above it;
    // further lines of the note go below the shelf. Returns the shelf's right end.
    double note(double fx, double fy, double x, double y, const std::vector<std::string>& lines) {
        p.font(st_.size);
        double w = 0;
        for (const auto& l : lines) w = std::max(w, p.width(l) / MM);
        line(fx, fy, x, y, 0.35);
        p.arrow(fx * MM, fy * MM, fx - x, fy - y);
        line(x, y, x + w + 2, y, 0.35);
        text(x + 1, y - 1, lines[0], st_.size);
        for (std::size_t i = 1; i < lines.size(); ++i)
            text(x + 1, y + 1 + 4.8 * static_cast<double>(i), lines[i], st_.size);
        return x + w + 2;
    }
    // A frame at (x, y) mm: the symbol cell, then the value and datum cells.
    void frame(double x, double y, const std::string& symbol, const std::vector<std::string>& cells) {
        const double size = st_.size, h = size * 1.6;
        double cx = x * MM;
        const double top = y * MM;
        // symbol cell
        p.rect(cx, top, cx + h, top + h, 0.5);
        if (st_.sym_lines) {
            symbol_lines(symbol, cx + h / 2, top + h / 2, h * 0.3);
        } else {
            const std::string font = font_has(st_.sym_font, symbol) ? st_.sym_font : "Symbola";
            p.family = font;
            p.centred(cx + h / 2, top + h / 2, symbol, size * st_.sym_scale);
            p.family = TEXT_FONT;
        }
        cx += h;
        for (const auto& c : cells) {
            p.font(size);
            const double w = std::max(h, p.width(c) + size);
            p.rect(cx, top, cx + w, top + h, 0.5);
            p.centred(cx + w / 2, top + h / 2, c, size);
            cx += w;
        }
    }
    // A datum letter in its square with the filled triangle on the feature below or above.
    void datum(double x, double y, const std::string& letter, double feat_y) {
        rect(x - 3, y - 3, x + 3, y + 3, 0.5);
        centred(x, y, letter, st_.size);
        const double ty = feat_y;
        line(x, feat_y < y ? y - 3 : y + 3, x, ty, 0.35);
        p.arrow(x * MM, ty * MM, 0, feat_y < y ? -1 : 1);
    }
    // An item balloon: the number in a circle of radius r (mm) centred on (cx, cy), its leader
    // from the circle to the part at (fx, fy), ending in a dot there.
    void balloon(double cx, double cy, double r, const std::string& number, double fx, double fy) {
        circle(cx, cy, r, 0.5);
        centred(cx, cy, number, 14);
        const double d = std::hypot(fx - cx, fy - cy);
        line(cx + (fx - cx) * r / d, cy + (fy - cy) * r / d, fx, fy, 0.35);
        cairo_new_sub_path(p.cr);
        cairo_arc(p.cr, fx * MM, fy * MM, 0.6 * MM, 0, 2 * M_PI);
        cairo_fill(p.cr);
    }
    // A ruled table with its top left corner at (x, y) mm, columns `widths` wide and rows `row_h`
    // high, each cell's text centred in it at `size` points.
    void ruled(double x, double y, const std::vector<double>& widths, double row_h,
               const std::vector<std::vector<std::string>>& rows, double size) {
        double w = 0;
        for (double c : widths) w += c;
        const double h = row_h * static_cast<double>(rows.size());
        rect(x, y, x + w, y + h, 0.7);
        for (std::size_t r = 1; r < rows.size(); ++r) line(x, y + row_h * r, x + w, y + row_h * r, 0.35);
        double cx = x;
        for (std::size_t c = 0; c + 1 < widths.size(); ++c) {
            cx += widths[c];
            line(cx, y, cx, y + h, 0.35);
        }
        for (std::size_t r = 0; r < rows.size(); ++r) {
            double at = x;
            for (std::size_t c = 0; c < rows[r].size() && c < widths.size(); ++c) {
                centred(at + widths[c] / 2, y + row_h * (static_cast<double>(r) + 0.5), rows[r][c], size);
                at += widths[c];
            }
        }
    }
    // 技术要求 block: the heading, then the numbered clauses, 6 mm apart.
    double techreq(double x, double y, const std::vector<std::string>& clauses) {
        text(x + 15, y, "技术要求", 14);
        double yy = y;
        for (std::size_t i = 0; i < clauses.size(); ++i) {
            yy = y + 7 + 6.0 * static_cast<double>(i);
            text(x, yy, std::to_string(i + 1) + "．" + clauses[i], 10.5);
        }
        return yy;
    }
    // The 其余 roughness at (x, y) mm: the word, the roughness symbol drawn as lines, its value.
    void rest_roughness(double x, double y, const std::string& value) {
        text(x, y, "其余", 10.5);
        const double sx = x + 10, sy = y;
        line(sx, sy - 3, sx + 2, sy, 0.35);
        line(sx + 2, sy, sx + 6, sy - 7, 0.35);
        line(sx + 6, sy - 7, sx + 16, sy - 7, 0.35);
        text(sx + 5, sy - 8, value, 9);
        text(sx + 17, y, "(", 10.5);
        line(sx + 19, sy - 3, sx + 20, sy, 0.35);
        line(sx + 20, sy, sx + 22, sy - 4, 0.35);
        text(sx + 23, y, ")", 10.5);
    }
    // The GB/T 10609.1 title block, 180 x 56 mm in the frame's bottom right corner.
    void title_block(const std::string& part, const std::string& code, const std::string& material,
                     const std::string& scale, const std::string& weight, const std::string& company) {
        const double x0 = fx1 - 180, y0 = fy1 - 56;
        rect(x0, y0, fx1, fy1, 1.0);
        for (int r = 1; r < 8; ++r) line(x0, y0 + 7 * r, x0 + 80, y0 + 7 * r, r == 4 ? 0.7 : 0.35);
        const double lc[] = {10, 20, 36, 52, 64};
        for (double c : lc) line(x0 + c, y0, x0 + c, fy1, 0.35);
        line(x0 + 80, y0, x0 + 80, fy1, 0.7);
        line(x0 + 130, y0, x0 + 130, fy1, 0.7);
        const char* heads[] = {"标记", "处数", "分区", "更改文件号", "签名", "年、月、日"};
        const double hc[] = {0, 10, 20, 36, 52, 64, 80};
        for (int i = 0; i < 6; ++i) centred(x0 + (hc[i] + hc[i + 1]) / 2, y0 + 24.5, heads[i], 7);
        const char* signs[4][3] = {{"设计", "张明", "2026.03.15"},
                                   {"审核", "李强", "2026.03.18"},
                                   {"工艺", "王刚", "2026.03.18"},
                                   {"批准", "赵伟", "2026.03.20"}};
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 3; ++c)
                centred(x0 + (hc[c] + hc[c + 1] + (c == 2 ? 6 : 0)) / 2 + (c == 2 ? 7 : 0), y0 + 31.5 + 7 * r,
                        signs[r][c], 7);
        // middle: material, stage / weight / scale, sheets
        line(x0 + 80, y0 + 14, x0 + 130, y0 + 14, 0.35);
        line(x0 + 80, y0 + 21, x0 + 130, y0 + 21, 0.35);
        line(x0 + 80, y0 + 35, x0 + 130, y0 + 35, 0.35);
        line(x0 + 80, y0 + 47, x0 + 130, y0 + 47, 0.35);
        line(x0 + 97, y0 + 14, x0 + 97, y0 + 35, 0.35);
        line(x0 + 113, y0 + 14, x0 + 113, y0 + 35, 0.35);
        centred(x0 + 105, y0 + 7, material, 12);
        centred(x0 + 88.5, y0 + 17.5, "阶段标记", 7);
        centred(x0 + 105, y0 + 17.5, "重量", 7);
        centred(x0 + 121.5, y0 + 17.5, "比例", 7);
        centred(x0 + 88.5, y0 + 28, "S", 9);
        centred(x0 + 105, y0 + 28, weight, 9);
        centred(x0 + 121.5, y0 + 28, scale, 9);
        centred(x0 + 105, y0 + 51.5, "共 1 张  第 1 张", 8);
        // right: company, part name, drawing code
        line(x0 + 130, y0 + 18, fx1, y0 + 18, 0.35);
        line(x0 + 130, y0 + 38, fx1, y0 + 38, 0.35);
        centred(x0 + 155, y0 + 9, company, 8);
        centred(x0 + 155, y0 + 28, part, 14);
        centred(x0 + 155, y0 + 47, code, 11);
        title_ = Json::object();
        title_["零件名称"] = part;
        title_["图号"] = code;
        title_["材料"] = material;
    }

    // A title block as ISO and ASME drawings print it, 150 x 40 mm in the frame's bottom right corner,
    // its captions in English; left of it the drawing's own general tolerance, unruled, in small
    // lettering: `notes` line by line from the top, each line's second part (after a tab) set in a
    // column of its own.
    void iso_title_block(const std::string& title, const std::string& number, const std::string& material,
                         const std::string& scale, const std::vector<std::string>& notes) {
        const double x0 = fx1 - 150, y0 = fy1 - 40;
        rect(x0, y0, fx1, fy1, 1.0);
        line(x0, y0 + 10, fx1, y0 + 10, 0.35);
        line(x0, y0 + 20, fx1, y0 + 20, 0.35);
        line(x0, y0 + 30, fx1, y0 + 30, 0.35);
        line(x0 + 50, y0, x0 + 50, fy1, 0.35);
        line(x0 + 100, y0 + 20, x0 + 100, fy1, 0.35);
        const auto cell = [&](double x, double y, const std::string& caption, const std::string& value, double size) {
            text(x + 1.5, y + 3, caption, 5);
            text(x + 3, y + 8, value, size);
        };
        cell(x0, y0, "DRAWN", "J. SMITH", 7);
        cell(x0, y0 + 10, "CHECKED", "R. BROWN", 7);
        cell(x0, y0 + 20, "MATERIAL", material, 8);
        cell(x0, y0 + 30, "SCALE", scale, 8);
        cell(x0 + 50, y0, "TITLE", title, 11);
        cell(x0 + 50, y0 + 10, "COMPANY", "NORTHWIND MACHINING", 8);
        cell(x0 + 50, y0 + 20, "DWG NO.", number, 9);
        cell(x0 + 100, y0 + 20, "SHEET", "1 OF 1", 8);
        cell(x0 + 50, y0 + 30, "SIZE", "A3", 8);
        cell(x0 + 100, y0 + 30, "REV", "A", 8);
        const double nx = x0 - 62;
        double ny = y0 + 2;
        for (const std::string& n : notes) {
            const auto tab = n.find('\t');
            text(nx, ny, n.substr(0, tab), 6.5);
            if (tab != std::string::npos) text(nx + 34, ny, n.substr(tab + 1), 6.5);
            ny += 3.4;
        }
    }

    void finish() {
        cairo_show_page(p.cr);
        cairo_destroy(p.cr);
        cairo_surface_finish(surface_);
        const bool ok = cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS;
        cairo_surface_destroy(surface_);
        if (!ok) {
            std::fprintf(stderr, "写不出样图 %s\n", name_.c_str());
            std::exit(1);
        }
        Json key;
        key["drawing"] = name_ + ".pdf";
        key["notes"] = notes_;
        key["callouts"] = callouts_;
        if (!title_.is_null()) key["title"] = title_;
        std::ofstream out(dir_ / (name_ + ".pdf.json"), std::ios::binary);
        out << key.dump(1) << "\n";
        if (!out) {
            std::fprintf(stderr, "写不出答案 %s\n", name_.c_str());
            std::exit(1);
        }
    }

private:
    // The double border: the trimmed sheet edge (thin) and the drawing frame (thick), with the
    // binding margin on the left; A2 and larger sheets keep 10 mm on the other sides.
    void border() {
        rect(0.2, 0.2, w_ - 0.2, h_ - 0.2, 0.35);
        const double c = std::max(w_, h_) >= 594 ? 10 : 5;
        fx0 = 25;
        fy0 = c;
        fx1 = w_ - c;
        fy1 = h_ - c;
        rect(fx0, fy0, fx1, fy1, 1.4);
    }
    void symbol_lines(const std::string& sym, double cx, double cy, double r) {
        if (sym == "⊥") {
            p.line(cx - r, cy + r, cx + r, cy + r, 0.6);
            p.line(cx, cy + r, cx, cy - r, 0.6);
        } else if (sym == "∥") {
            p.line(cx - r * 0.6, cy + r, cx - r * 0.1, cy - r, 0.6);
            p.line(cx + r * 0.1, cy + r, cx + r * 0.6, cy - r, 0.6);
        } else if (sym == "↗") {  // the arrow with a filled head
            shaft(cx - r, cy + r, cx + r, cy - r, true);
        } else if (sym == "⌰") {  // two arrows with open heads standing on a base line
            p.line(cx - 1.3 * r, cy + 0.9 * r, cx + 0.6 * r, cy + 0.9 * r, 0.6);
            shaft(cx - 1.2 * r, cy + 0.9 * r, cx - 0.2 * r, cy - 0.9 * r, false);
            shaft(cx + 0.1 * r, cy + 0.9 * r, cx + 1.1 * r, cy - 0.9 * r, false);
        } else if (sym == "⌓") {  // a half circle closed by its base
            cairo_set_line_width(p.cr, 0.6);
            cairo_new_sub_path(p.cr);
            cairo_arc(p.cr, cx, cy + 0.5 * r, 1.1 * r, M_PI, 2 * M_PI);
            cairo_stroke(p.cr);
            p.line(cx - 1.1 * r, cy + 0.5 * r, cx + 1.1 * r, cy + 0.5 * r, 0.6);
        } else if (sym == "⌭") {  // a circle between two slanted tangents
            const double a = 60 * M_PI / 180, rr = 0.6 * r;
            const double ux = std::cos(a), uy = -std::sin(a), nx = std::sin(a), ny = std::cos(a);
            p.circle(cx, cy, rr, 0.6);
            for (double side : {-1.0, 1.0}) {
                const double ox = cx + side * rr * nx, oy = cy + side * rr * ny;
                p.line(ox - 0.8 * r * ux, oy - 0.8 * r * uy, ox + 0.8 * r * ux, oy + 0.8 * r * uy, 0.6);
            }
        } else {
            p.circle(cx, cy, r, 0.6);
        }
    }
    // An arrow from its tail (x0, y0) to its tip (x1, y1), its head a third of its length, filled
    // or drawn as two strokes.
    void shaft(double x0, double y0, double x1, double y1, bool filled) {
        p.line(x0, y0, x1, y1, 0.6);
        const double len = std::hypot(x1 - x0, y1 - y0), ux = (x1 - x0) / len, uy = (y1 - y0) / len;
        const double l = len / 3, w = l / 3;
        const double bx = x1 - ux * l, by = y1 - uy * l;
        if (filled) {
            cairo_move_to(p.cr, x1, y1);
            cairo_line_to(p.cr, bx - uy * w, by + ux * w);
            cairo_line_to(p.cr, bx + uy * w, by - ux * w);
            cairo_close_path(p.cr);
            cairo_fill(p.cr);
        } else {
            p.line(x1, y1, bx - uy * w, by + ux * w, 0.6);
            p.line(x1, y1, bx + uy * w, by - ux * w, 0.6);
        }
    }

    fs::path dir_;
    std::string name_;
    double w_, h_;
    Style st_;
    std::string notes_;
    Json title_;  // the report header's fields the title block gives
    cairo_surface_t* surface_ = nullptr;
    Json callouts_ = Json::array();
};

// 1. Output shaft, A3 landscape: symbols in the text font, keyway fit, common datums.
void output_shaft(const fs::path& dir) {
    Sheet s(dir, "GB01_输出轴", 420, 297, Style{},
            "Shaft on A3; symbols in the text font; runout and coaxiality to the common datum A-B.");
    const double cy = 100, x0 = 60;
    s.line(x0 - 8, cy, x0 + 158, cy, 0.25);
    const double lens[] = {40, 60, 25, 25}, dias[] = {30, 38, 45, 30};
    double x = x0;
    std::vector<double> xs{x0};
    for (int i = 0; i < 4; ++i) {
        s.rect(x, cy - dias[i] / 2, x + lens[i], cy + dias[i] / 2);
        x += lens[i];
        xs.push_back(x);
    }
    s.hdim(xs[0], xs[1], cy + 35, cy + 15, "40");
    s.key(dim_key("40", 40));
    s.hdim(xs[1], xs[2], cy + 35, cy + 19, "60±0.05");
    s.key(dim_key("60±0.05", 60, 60.05, 59.95));
    s.hdim(xs[2], xs[3], cy + 35, cy + 22.5, "25");
    s.key(dim_key("25", 25));
    s.hdim(xs[0], xs[4], cy + 48, cy + 15, "150");
    s.key(dim_key("150", 150));
    s.vdim(cy - 15, cy + 15, xs[0] + 20, xs[0] + 20, "Ø30k6");
    s.key(dim_key("Ø30k6", 30, 30.015, 30.002));
    s.vdim(cy - 15, cy + 15, xs[3] + 12, xs[3] + 12, "Ø30k6");
    s.key(dim_key("Ø30k6", 30, 30.015, 30.002));
    s.vdim(cy - 22.5, cy + 22.5, xs[2] + 12, xs[2] + 12, "Ø45");
    s.key(dim_key("Ø45", 45));
    s.note(xs[0] + 0.5, cy - 14.5, xs[0] - 15, cy - 28, {"2×C1"});
    s.key(dim_key("2×C1", 1, {}, {}, 2));
    s.datum(xs[0] + 8, cy + 26, "A", cy + 15);
    s.datum(xs[3] + 20, cy + 26, "B", cy + 15);
    s.line(xs[2] + 5, cy - 22.5, xs[2] + 5, cy - 38, 0.35);
    s.frame(xs[2] + 5, cy - 45, "↗", {"0.015", "A-B"});
    s.key(gdt_key("↗ 0.015 A-B", "↗", 0.015, {"A", "B"}));
    s.line(xs[1] + 30, cy - 19, xs[1] + 30, cy - 38, 0.35);
    s.frame(xs[1] + 10, cy - 45, "◎", {"Ø0.02", "A-B"});
    s.key(gdt_key("◎ Ø0.02 A-B", "◎", 0.02, {"A", "B"}));
    // keyway section
    const double kx = 280, ky = 100;
    s.circle(kx, ky, 19);
    s.rect(kx - 5, ky - 19, kx + 5, ky - 13);
    s.hdim(kx - 5, kx + 5, ky - 30, ky - 19, "10N9");
    s.key(dim_key("10N9", 10, 10.0, 9.964));
    s.vdim(ky - 13, ky + 19, kx + 30, kx + 19, "32.5");
    s.key(dim_key("32.5", 32.5));
    s.frame(kx - 25, ky + 28, "⌯", {"0.02", "C"});
    s.key(gdt_key("⌯ 0.02 C", "⌯", 0.02, {"C"}));
    s.datum(kx + 45, ky + 2, "C", ky - 5);
    const double ty =
        s.techreq(s.fx1 - 175, s.fy1 - 56 - 38,
                  {"调质处理220～250HBW。", "未注倒角C0.5。", "未注线性尺寸公差按GB/T 1804-m。", "锐边倒钝，去毛刺。"});
    s.rest_roughness(s.fx1 - 45, ty, "Ra6.3");
    s.title_block("输出轴", "JX-01-003", "45", "1:1", "1.6", "江南减速机厂");
    s.finish();
}

// 2. Flange, A3 landscape: Symbola symbols 1.5 times the digits, counterbored holes on a circle.
void flange(const fs::path& dir) {
    Style st;
    st.sym_font = "Symbola";
    st.sym_scale = 1.5;
    Sheet s(dir, "GB02_法兰盘", 420, 297, st,
            "Flange on A3; symbols in Symbola, 1.5 times the digits. The counterbore under the hole count holds "
            "its diameter and its depth.");
    const double cx = 110, cy = 110;
    s.rect(cx - 9, cy - 60, cx + 9, cy + 60);
    s.rect(cx + 9, cy - 40, cx + 27, cy + 40);
    s.line(cx - 20, cy, cx + 40, cy, 0.25);
    s.vdim(cy - 60, cy + 60, cx - 30, cx - 9, "⌀120");
    s.key(dim_key("⌀120", 120));
    s.vdim(cy - 40, cy + 40, cx + 45, cx + 27, "⌀80f7");
    s.key(dim_key("⌀80f7", 80, 79.97, 79.94));
    s.vdim(cy - 30, cy + 30, cx + 3, cx + 3, "⌀60H7");
    s.key(dim_key("⌀60H7", 60, 60.03, 60.0));
    s.hdim(cx - 9, cx + 9, cy + 75, cy + 60, "18");
    s.key(dim_key("18", 18));
    s.hdim(cx + 9, cx + 27, cy + 75, cy + 40, "18±0.1");
    s.key(dim_key("18±0.1", 18, 18.1, 17.9));
    // top view with the holes
    const double tx = 260, ty = 110;
    s.circle(tx, ty, 60);
    s.circle(tx, ty, 30);
    for (int i = 0; i < 4; ++i) {
        const double a = M_PI / 4 + i * M_PI / 2;
        s.circle(tx + 48 * std::cos(a), ty + 48 * std::sin(a), 4.5, 0.5);
        s.circle(tx + 48 * std::cos(a), ty + 48 * std::sin(a), 7.5, 0.35);
    }
    s.note(tx + 34, ty - 34, tx + 60, ty - 66, {"4×⌀9 均布", "⌴⌀15↧9"});
    s.key(dim_key("4×⌀9 均布", 9, {}, {}, 4));
    s.key(dim_key("⌴⌀15", 15, {}, {}, 4));
    s.key(dim_key("↧9", 9, {}, {}, 4));
    s.datum(cx - 45, cy + 50, "A", cy + 60);
    s.line(cx + 27, cy + 20, cx + 60, cy + 20, 0.35);
    s.frame(cx + 60, cy + 14, "⊥", {"0.03", "A"});
    s.key(gdt_key("⊥ 0.03 A", "⊥", 0.03, {"A"}));
    s.frame(cx + 60, cy - 70, "∥", {"0.02", "A"});
    s.key(gdt_key("∥ 0.02 A", "∥", 0.02, {"A"}));
    s.frame(tx + 20, ty + 70, "⌖", {"⌀0.1", "A", "B"});
    s.key(gdt_key("⌖ ⌀0.1 A B", "⌖", 0.1, {"A", "B"}));
    s.datum(cx + 60, cy + 50, "B", cy + 40);
    const double ry =
        s.techreq(s.fx1 - 175, s.fy1 - 56 - 30, {"铸件不得有砂眼、缩孔等缺陷。", "未注圆角R3。", "锐边倒钝，去毛刺。"});
    s.rest_roughness(s.fx1 - 45, ry, "Ra12.5");
    s.title_block("法兰盘", "JX-02-011", "HT200", "1:2", "3.2", "江南减速机厂");
    s.finish();
}

// 3. Base plate, A4 portrait: DejaVu Sans symbols, vertical texts reading top to bottom.
void base_plate(const fs::path& dir) {
    Style st;
    st.sym_font = "DejaVu Sans";
    st.vert = 270;
    Sheet s(dir, "GB03_底板", 210, 297, st,
            "Plate on A4 portrait; symbols in DejaVu Sans; vertical dimensions read top to bottom. The "
            "countersink holds its diameter and its angle.");
    const double x0 = 45, y0 = 60, x1 = 165, y1 = 140;
    s.rect(x0, y0, x1, y1);
    for (double hx : {x0 + 15, x1 - 15})
        for (double hy : {y0 + 15, y1 - 15}) s.circle(hx, hy, 4, 0.5);
    s.circle(105, 85, 4, 0.5);
    s.circle(105, 115, 4, 0.5);
    s.hdim(x0, x1, y0 - 20, y0, "120");
    s.key(dim_key("120", 120));
    s.hdim(x0 + 15, x1 - 15, y0 - 10, y0 + 11, "90±0.1");
    s.key(dim_key("90±0.1", 90, 90.1, 89.9));
    s.vdim(y0, y1, x1 + 22, x1, "80");
    s.key(dim_key("80", 80));
    s.vdim(y0 + 15, y1 - 15, x1 + 10, x1 - 11, "50±0.05");
    s.key(dim_key("50±0.05", 50, 50.05, 49.95));
    s.note(x0 + 17.5, y1 - 17.5, x0 - 5, y1 + 18, {"4×M8-6H"});
    s.key(thread_key("4×M8-6H", 8, 4));
    s.note(107, 117, 120, y1 + 18, {"2×Ø8H7"});
    s.key(dim_key("2×Ø8H7", 8, 8.015, 8.0, 2));
    s.note(107, 83, 125, y0 - 30, {"⌵Ø12×90°"});
    s.key(dim_key("⌵Ø12", 12));
    s.key(dim_key("90°", 90));
    // side view: thickness
    s.rect(x0, 155, x1, 167);
    s.vdim(155, 167, x0 - 10, x0, "12");
    s.key(dim_key("12", 12));
    s.frame(x0 + 5, 172, "⏥", {"0.01"});
    s.key(gdt_key("⏥ 0.01", "⏥", 0.01, {}));
    s.frame(x0 + 40, 172, "∥", {"0.02", "A"});
    s.key(gdt_key("∥ 0.02 A", "∥", 0.02, {"A"}));
    s.frame(x0 + 85, 172, "⊥", {"0.03", "A"});
    s.key(gdt_key("⊥ 0.03 A", "⊥", 0.03, {"A"}));
    s.datum(x1 + 8, 177, "A", 167);
    const double ry = s.techreq(s.fx1 - 175, s.fy1 - 56 - 42,
                                {"未注线性尺寸公差按GB/T 1804-m。", "表面发黑处理。", "未注倒角C0.5。",
                                 "锐边倒钝，去毛刺。", "螺纹孔口倒角。"});
    s.rest_roughness(s.fx1 - 45, ry, "Ra3.2");
    s.title_block("底板", "JX-03-002", "Q235", "1:2", "0.9", "江南减速机厂");
    s.finish();
}

// 4. Bearing housing, A2 landscape: Symbola symbols 1.7 times the digits.
void bearing_housing(const fs::path& dir) {
    Style st;
    st.sym_font = "Symbola";
    st.sym_scale = 1.7;
    Sheet s(dir, "GB04_轴承座", 594, 420, st,
            "Housing on A2; symbols in Symbola, 1.7 times the digits; a tapped hole with its depth holds two "
            "characteristics, the thread and the depth.");
    const double cx = 160, cy = 170;
    s.rect(cx - 70, cy - 10, cx + 70, cy + 55);
    s.circle(cx, cy, 31);
    s.circle(cx, cy, 26);
    s.hdim(cx - 70, cx + 70, cy + 75, cy + 55, "140");
    s.key(dim_key("140", 140));
    s.vdim(cy, cy + 55, cx + 95, cx + 70, "55±0.02");
    s.key(dim_key("55±0.02", 55, 55.02, 54.98));
    s.vdim(cy - 26, cy + 26, cx - 85, cx - 26, "Ø52H7");
    s.key(dim_key("Ø52H7", 52, 52.03, 52.0));
    s.vdim(cy - 31, cy + 31, cx - 105, cx - 31, "Ø62");
    s.key(dim_key("Ø62", 62));
    s.hdim(cx - 55, cx + 55, cy - 40, cy - 10, "110");
    s.key(dim_key("110", 110));
    s.note(cx + 55, cy + 45, cx + 90, cy + 95, {"2×M6-6H深10"});
    s.key(thread_key("2×M6-6H", 6, 2));
    s.key(dim_key("深10", 10, {}, {}, 2));
    s.note(cx - 55, cy + 45, cx - 120, cy + 95, {"4×Ø11 均布"});
    s.key(dim_key("4×Ø11 均布", 11, {}, {}, 4));
    // side view
    const double sx = 380;
    s.rect(sx, cy - 31, sx + 85, cy + 55);
    s.hdim(sx, sx + 85, cy + 75, cy + 55, "85");
    s.key(dim_key("85", 85));
    s.datum(sx - 15, cy + 60, "A", cy + 55);
    s.frame(sx, cy - 60, "⊥", {"0.03", "A"});
    s.key(gdt_key("⊥ 0.03 A", "⊥", 0.03, {"A"}));
    s.frame(sx + 50, cy - 60, "⌭", {"0.01"});
    s.key(gdt_key("⌭ 0.01", "⌭", 0.01, {}));
    s.frame(cx - 40, cy - 75, "○", {"0.005"});
    s.key(gdt_key("○ 0.005", "○", 0.005, {}));
    s.frame(cx + 10, cy - 75, "∥", {"0.02", "A"});
    s.key(gdt_key("∥ 0.02 A", "∥", 0.02, {"A"}));
    const double ry =
        s.techreq(s.fx1 - 175, s.fy1 - 56 - 54,
                  {"铸件应经时效处理。", "未注铸造圆角R3～R5。", "未注线性尺寸公差按GB/T 1804-m。",
                   "轴承孔表面不得有划伤。", "非加工面涂防锈底漆。", "锐边倒钝，去毛刺。", "螺纹孔口倒角。"});
    s.rest_roughness(s.fx1 - 45, ry, "Ra12.5");
    s.title_block("轴承座", "JX-04-001", "HT250", "1:1", "4.8", "江南减速机厂");
    s.finish();
}

// 5. Bracket, A3 portrait: frame symbols drawn as line work (no symbol in the text layer).
void bracket(const fs::path& dir) {
    Style st;
    st.sym_lines = true;
    Sheet s(dir, "GB05_支架", 297, 420, st,
            "Bracket on A3 portrait; the frame symbols are drawn as line work, so the text layer holds only "
            "their values and datums.");
    const double x0 = 70, y0 = 90;
    s.rect(x0, y0, x0 + 90, y0 + 12);
    s.rect(x0, y0 + 12, x0 + 12, y0 + 82);
    s.circle(x0 + 45, y0 + 6, 5, 0.5);
    s.hdim(x0, x0 + 90, y0 - 20, y0, "90");
    s.key(dim_key("90", 90));
    s.hdim(x0, x0 + 45, y0 - 10, y0, "45±0.05");
    s.key(dim_key("45±0.05", 45, 45.05, 44.95));
    s.vdim(y0, y0 + 82, x0 + 110, x0 + 90, "82");
    s.key(dim_key("82", 82));
    s.hdim_stacked(x0, x0 + 12, y0 + 100, y0 + 82, "12", "+0.1", "0");
    s.key(dim_key("12 +0.1/0", 12, 12.1, 12.0));
    s.note(x0 + 48, y0 + 3, x0 + 100, y0 - 35, {"2×Ø10H8"});
    s.key(dim_key("2×Ø10H8", 10, 10.022, 10.0, 2));
    s.note(x0 + 12, y0 + 12, x0 + 40, y0 + 50, {"R15"});
    s.key(dim_key("R15", 15));
    s.datum(x0 - 15, y0 + 60, "A", y0 + 82);
    s.frame(x0 + 30, y0 + 120, "⊥", {"0.05", "A"});
    s.key(gdt_key("⊥ 0.05 A", "⊥", 0.05, {"A"}));
    s.frame(x0 + 30, y0 + 140, "∥", {"0.03", "A"});
    s.key(gdt_key("∥ 0.03 A", "∥", 0.03, {"A"}));
    const double ry = s.techreq(s.fx1 - 175, s.fy1 - 56 - 30, {"焊后去应力退火。", "未注倒角C1。", "表面喷漆。"});
    s.rest_roughness(s.fx1 - 45, ry, "Ra25");
    s.title_block("支架", "JX-05-007", "Q235", "1:1", "1.1", "江南减速机厂");
    s.finish();
}

// 6. Stepped shaft, A2 landscape: DejaVu Sans symbols, js and k fits, two keyways.
void stepped_shaft(const fs::path& dir) {
    Style st;
    st.sym_font = "DejaVu Sans";
    Sheet s(dir, "GB06_齿轮轴", 594, 420, st,
            "Shaft on A2; symbols in DejaVu Sans; keyway fits P9 and JS9 (JS9 at 10..18 mm is ±0.021, the odd IT "
            "value rounded down); stacked deviations.");
    const double cy = 150, x0 = 80;
    const double lens[] = {45, 60, 30, 65}, dias[] = {25, 35, 44, 25};
    double x = x0;
    std::vector<double> xs{x0};
    for (int i = 0; i < 4; ++i) {
        s.rect(x, cy - dias[i] / 2, x + lens[i], cy + dias[i] / 2);
        x += lens[i];
        xs.push_back(x);
    }
    s.line(x0 - 10, cy, x + 10, cy, 0.25);
    s.hdim(xs[0], xs[1], cy + 40, cy + 12.5, "45");
    s.key(dim_key("45", 45));
    s.hdim_stacked(xs[2], xs[3], cy + 40, cy + 22, "30", "0", "-0.1");
    s.key(dim_key("30 0/-0.1", 30, 30.0, 29.9));
    s.hdim(xs[0], xs[4], cy + 55, cy + 12.5, "200");
    s.key(dim_key("200", 200));
    s.vdim(cy - 12.5, cy + 12.5, xs[0] + 22, xs[0] + 22, "⌀25js6");
    s.key(dim_key("⌀25js6", 25, 25.0065, 24.9935));
    s.vdim(cy - 17.5, cy + 17.5, xs[1] + 30, xs[1] + 30, "⌀35k6");
    s.key(dim_key("⌀35k6", 35, 35.018, 35.002));
    s.vdim(cy - 22, cy + 22, xs[2] + 15, xs[2] + 15, "⌀44");
    s.key(dim_key("⌀44", 44));
    s.datum(xs[0] + 10, cy - 30, "A", cy - 12.5);
    s.datum(xs[4] - 10, cy - 30, "B", cy - 12.5);
    s.frame(xs[1] + 5, cy - 50, "↗", {"0.012", "A-B"});
    s.key(gdt_key("↗ 0.012 A-B", "↗", 0.012, {"A", "B"}));
    s.frame(xs[2] + 10, cy - 75, "⌰", {"0.02", "A-B"});
    s.key(gdt_key("⌰ 0.02 A-B", "⌰", 0.02, {"A", "B"}));
    // keyway sections
    const double k1 = 400, k2 = 480, ky = 150;
    s.circle(k1, ky, 12.5);
    s.rect(k1 - 4, ky - 12.5, k1 + 4, ky - 8.5);
    s.hdim(k1 - 4, k1 + 4, ky - 25, ky - 12.5, "8P9");
    s.key(dim_key("8P9", 8, 7.985, 7.949));
    s.circle(k2, ky, 17.5);
    s.rect(k2 - 6, ky - 17.5, k2 - -6, ky - 12.5);
    s.hdim(k2 - 6, k2 + 6, ky - 30, ky - 17.5, "12JS9");
    s.key(dim_key("12JS9", 12, 12.021, 11.979));
    s.frame(k2 - 20, ky + 30, "⌯", {"0.02", "A-B"});
    s.key(gdt_key("⌯ 0.02 A-B", "⌯", 0.02, {"A", "B"}));
    const double ry = s.techreq(s.fx1 - 175, s.fy1 - 56 - 48,
                                {"调质处理241～286HBW。", "未注倒角C1。", "未注线性尺寸公差按GB/T 1804-m。",
                                 "未注形位公差按GB/T 1184-K。", "轴端中心孔GB/T 145 B3.15。", "锐边倒钝，去毛刺。"});
    s.rest_roughness(s.fx1 - 45, ry, "Ra6.3");
    s.title_block("齿轮轴", "JX-06-004", "40Cr", "1:1", "2.4", "江南减速机厂");
    s.finish();
}

// 7. End cover, A4 landscape: Symbola symbols 1.3 times the digits, position with Ⓜ.
void end_cover(const fs::path& dir) {
    Style st;
    st.sym_font = "Symbola";
    st.sym_scale = 1.3;
    Sheet s(dir, "GB07_端盖", 297, 210, st,
            "Cover on A4 landscape; symbols in Symbola, 1.3 times the digits; position with the Ⓜ modifier; "
            "counterbored holes.");
    // drawn at 1:2
    const double cx = 60, cy = 60;
    s.rect(cx - 3, cy - 22.5, cx + 3, cy + 22.5);
    s.rect(cx + 3, cy - 18, cx + 4.5, cy + 18);
    s.vdim(cy - 22.5, cy + 22.5, cx - 15, cx - 3, "Ø90h7");
    s.key(dim_key("Ø90h7", 90, 90.0, 89.965));
    s.vdim(cy - 18, cy + 18, cx + 16, cx + 4.5, "Ø72");
    s.key(dim_key("Ø72", 72));
    s.hdim(cx - 3, cx + 3, cy + 32, cy + 22.5, "12");
    s.key(dim_key("12", 12));
    s.hdim_stacked(cx + 3, cx + 4.5, cy - 30, cy - 18, "3", "+0.1", "0");
    s.key(dim_key("3 +0.1/0", 3, 3.1, 3.0));
    const double tx = 135, ty = 60;
    s.circle(tx, ty, 22.5);
    for (int i = 0; i < 6; ++i) {
        const double a = i * M_PI / 3;
        s.circle(tx + 18.5 * std::cos(a), ty + 18.5 * std::sin(a), 1.75, 0.5);
    }
    s.note(tx + 9.25, ty - 16, tx + 25, ty - 35, {"6×Ø7 均布", "⌴Ø11↧6.8"});
    s.key(dim_key("6×Ø7 均布", 7, {}, {}, 6));
    s.key(dim_key("⌴Ø11", 11, {}, {}, 6));
    s.key(dim_key("↧6.8", 6.8, {}, {}, 6));
    s.frame(tx - 20, ty + 32, "⌖", {"Ø0.1Ⓜ", "A", "B"});
    s.key(gdt_key("⌖ Ø0.1Ⓜ A B", "⌖", 0.1, {"A", "B"}));
    s.frame(cx - 30, cy + 42, "⊥", {"0.02", "A"});
    s.key(gdt_key("⊥ 0.02 A", "⊥", 0.02, {"A"}));
    s.frame(cx + 8, cy + 42, "◎", {"Ø0.03", "B"});
    s.key(gdt_key("◎ Ø0.03 B", "◎", 0.03, {"B"}));
    s.datum(cx - 15, cy - 35, "A", cy - 22.5);
    s.datum(cx + 28, cy + 28, "B", cy + 18);
    const double ry =
        s.techreq(s.fx1 - 175, s.fy1 - 56 - 36,
                  {"未注线性尺寸公差按GB/T 1804-m。", "未注倒角C0.5。", "表面发蓝处理。", "锐边倒钝，去毛刺。"});
    s.rest_roughness(s.fx1 - 45, ry, "Ra6.3");
    s.title_block("端盖", "JX-07-009", "45", "1:2", "0.6", "江南减速机厂");
    s.finish();
}

// 8. Gearbox housing, A1 landscape: DejaVu Sans symbols 1.5 times the digits, vertical texts
// top to bottom, nine requirements.
void gearbox(const fs::path& dir) {
    Style st;
    st.sym_font = "DejaVu Sans";
    st.sym_scale = 1.5;
    st.vert = 270;
    Sheet s(dir, "GB08_箱体", 841, 594, st,
            "Housing on A1; symbols in DejaVu Sans (Symbola where it lacks one), 1.5 times the digits; "
            "vertical dimensions read top to bottom; centre distance and bores with H7.");
    const double x0 = 120, y0 = 150;
    s.rect(x0, y0, x0 + 320, y0 + 180);
    s.circle(x0 + 80, y0 + 95, 31);
    s.circle(x0 + 240, y0 + 95, 36);
    s.hdim(x0, x0 + 320, y0 - 30, y0, "320");
    s.key(dim_key("320", 320));
    s.hdim(x0 + 80, x0 + 240, y0 - 15, y0 + 64, "160±0.05");
    s.key(dim_key("160±0.05", 160, 160.05, 159.95));
    s.vdim(y0, y0 + 180, x0 + 345, x0 + 320, "180");
    s.key(dim_key("180", 180));
    s.vdim(y0 + 95, y0 + 180, x0 + 335, x0 + 276, "85±0.03");
    s.key(dim_key("85±0.03", 85, 85.03, 84.97));
    s.note(x0 + 102, y0 + 73, x0 + 130, y0 + 40, {"Ø62H7"});
    s.key(dim_key("Ø62H7", 62, 62.03, 62.0));
    s.note(x0 + 265, y0 + 70, x0 + 280, y0 + 30, {"Ø72H7"});
    s.key(dim_key("Ø72H7", 72, 72.03, 72.0));
    s.note(x0 + 20, y0 + 20, x0 - 60, y0 - 40, {"8×M8-6H深16"});
    s.key(thread_key("8×M8-6H", 8, 8));
    s.key(dim_key("深16", 16, {}, {}, 8));
    s.note(x0 + 20, y0 + 160, x0 - 60, y0 + 215, {"4×Ø13 均布"});
    s.key(dim_key("4×Ø13 均布", 13, {}, {}, 4));
    s.datum(x0 + 160, y0 + 200, "A", y0 + 180);
    s.datum(x0 - 20, y0 + 100, "B", y0 + 95);
    s.frame(x0 + 40, y0 + 230, "∥", {"0.03", "A"});
    s.key(gdt_key("∥ 0.03 A", "∥", 0.03, {"A"}));
    s.frame(x0 + 120, y0 + 230, "⊥", {"0.04", "B"});
    s.key(gdt_key("⊥ 0.04 B", "⊥", 0.04, {"B"}));
    s.frame(x0 + 200, y0 + 230, "◎", {"Ø0.025", "A-B"});
    s.key(gdt_key("◎ Ø0.025 A-B", "◎", 0.025, {"A", "B"}));
    s.frame(x0 + 40, y0 + 260, "⏥", {"0.05"});
    s.key(gdt_key("⏥ 0.05", "⏥", 0.05, {}));
    s.frame(x0 + 120, y0 + 260, "⌖", {"Ø0.2", "A", "B"});
    s.key(gdt_key("⌖ Ø0.2 A B", "⌖", 0.2, {"A", "B"}));
    const double ry = s.techreq(
        s.fx1 - 175, s.fy1 - 56 - 66,
        {"铸件应经时效处理。", "未注铸造圆角R3～R5。", "未注线性尺寸公差按GB/T 1804-m。", "箱体内表面涂耐油漆。",
         "结合面不得有渗漏。", "轴承孔表面不得有划伤。", "未注倒角C1。", "螺纹孔口倒角。", "锐边倒钝，去毛刺。"});
    s.rest_roughness(s.fx1 - 45, ry, "Ra12.5");
    s.title_block("箱体", "JX-08-001", "HT200", "1:2", "36", "江南减速机厂");
    s.finish();
}

// 9. Spur gear, A3 landscape: the ruled parameter table in the frame's upper right corner (its
// design data are no characteristics), the hub length level with the 技术要求 heading to its right.
void spur_gear(const fs::path& dir) {
    Sheet s(dir, "GB09_直齿轮", 420, 297, Style{},
            "Spur gear on A3; its parameter table in the upper right corner holds design data only (the common "
            "normal length with its deviations is left to the inspector, with a warning); the hub length 40 "
            "stands level with the 技术要求 heading, to its right, above the clauses.");
    // The parameter table: caption, symbol and value columns, 8 mm rows, against the frame.
    struct Row {
        const char* caption;
        const char* symbol;  // empty: the value spans the symbol's cell
        const char* value;
    };
    const Row rows[] = {{"模数", "m", "3"},
                        {"齿数", "z", "36"},
                        {"压力角", "α", "20°"},
                        {"齿顶高系数", "ha*", "1"},
                        {"顶隙系数", "c*", "0.25"},
                        {"变位系数", "x", "0"},
                        {"精度等级", "", "7 GB/T 10095.1"},
                        {"齿距累积总公差", "Fp", "0.047"},
                        {"单个齿距极限偏差", "±fpt", "±0.012"},
                        {"齿廓总公差", "Fα", "0.016"},
                        {"螺旋线总公差", "Fβ", "0.017"},
                        {"径向跳动公差", "Fr", "0.038"},
                        {"跨测齿数", "k", "5"},
                        {"公法线长度", "Wk", "41.366"},
                        {"配对齿轮", "图号", "JX-09-002"},
                        {"", "齿数", "72"}};
    const double tx0 = s.fx1 - 110, c1 = tx0 + 50, c2 = tx0 + 68, rh = 8;
    const int n = static_cast<int>(std::size(rows));
    const double ty1 = s.fy0 + rh * n;
    s.line(tx0, ty1, s.fx1, ty1, 0.7);
    s.line(tx0, s.fy0, tx0, ty1, 0.7);
    for (int r = 0; r < n; ++r) {
        const double y0 = s.fy0 + rh * r, cy = y0 + rh / 2;
        const Row& row = rows[r];
        if (r > 0) s.line(*row.caption ? tx0 : c1, y0, s.fx1, y0, 0.35);
        s.line(c1, y0, c1, y0 + rh, 0.35);
        if (*row.symbol) s.line(c2, y0, c2, y0 + rh, 0.35);
        if (*row.caption)
            s.centred((tx0 + c1) / 2, *rows[r + 1 < n ? r + 1 : r].caption ? cy : cy + rh / 2, row.caption, 9);
        if (*row.symbol) s.centred((c1 + c2) / 2, cy, row.symbol, 9);
        s.centred(*row.symbol ? (c2 + s.fx1) / 2 : (c1 + s.fx1) / 2, cy, row.value, 9);
        if (std::string(row.symbol) == "Wk") {
            s.p.font(9);
            const double x = ((c2 + s.fx1) / 2 + s.p.width(row.value) / MM / 2 + 1) * MM;
            s.p.text(x, cy * MM - 1.5, "-0.065", 6);
            s.p.text(x, cy * MM + 4.5, "-0.117", 6);
        }
    }
    // Section view: rim, hub and bore, axis horizontal.
    const double cx = 105, cy = 120;
    s.line(cx - 30, cy, cx + 30, cy, 0.25);
    s.rect(cx - 15, cy - 57, cx + 15, cy + 57);
    s.rect(cx - 20, cy - 25, cx + 20, cy + 25);
    s.line(cx - 20, cy - 15, cx + 20, cy - 15);
    s.line(cx - 20, cy + 15, cx + 20, cy + 15);
    s.vdim(cy - 57, cy + 57, cx - 35, cx - 15, "Ø114");
    s.key(dim_key("Ø114", 114));
    s.vdim(cy - 25, cy + 25, cx + 40, cx + 20, "Ø50");
    s.key(dim_key("Ø50", 50));
    s.vdim(cy - 15, cy + 15, cx, cx, "Ø30H7");
    s.key(dim_key("Ø30H7", 30, 30.021, 30.0));
    s.hdim(cx - 15, cx + 15, cy - 70, cy - 57, "30");
    s.key(dim_key("30", 30));
    s.datum(cx + 55, cy + 40, "A", cy + 25);
    // 技术要求 at the lower left; the hub length's text level with the heading, about 35 mm to its
    // right, above the first clause.
    const double hy = 190.6;
    s.techreq(35, hy, {"调质处理220～250HBW。", "齿面高频淬火48～52HRC。", "未注倒角C1。", "锐边倒钝，去毛刺。"});
    s.hdim(cx - 20, cx + 20, hy + 3 + 10 * 0.4 / MM, cy + 25, "40");
    s.key(dim_key("40", 40));
    // Side view with the keyway.
    const double sx = 240;
    s.circle(sx, cy, 57);
    s.circle(sx, cy, 54, 0.25);
    s.circle(sx, cy, 25);
    s.circle(sx, cy, 15);
    s.rect(sx - 4, cy - 18.3, sx + 4, cy - 15);
    s.hdim(sx - 4, sx + 4, cy - 30, cy - 18.3, "8JS9");
    s.key(dim_key("8JS9", 8, 8.018, 7.982));
    s.vdim(cy - 18.3, cy + 15, sx + 35, sx, "33.3");
    s.key(dim_key("33.3", 33.3));
    s.frame(sx - 20, cy + 72, "↗", {"0.022", "A"});
    s.key(gdt_key("↗ 0.022 A", "↗", 0.022, {"A"}));
    s.title_block("直齿圆柱齿轮", "JX-09-001", "45", "1:1", "1.9", "江南减速机厂");
    s.finish();
}

// 10. Lever, A3 landscape at 1:1: the arm between two hubs, the side view of the hubs to the
// right of it and a section of the arm below; frames hung under the diameter texts.
void lever(const fs::path& dir) {
    Sheet s(dir, "GB10_杠杆", 420, 297, Style{},
            "Lever on A3 at 1:1; a side view of the hubs stands to the right of the main view, beyond its box; "
            "the parallelism frames hang under the diameter texts of the bores.");
    // main view: the big hub above, the small hub below, the arm between them
    const double cx = 110, top = 75, bot = 155;
    s.line(cx - 30, top, cx + 30, top, 0.25);
    s.line(cx - 25, bot, cx + 25, bot, 0.25);
    s.line(cx, top - 25, cx, bot + 20, 0.25);
    s.circle(cx, top, 15);
    s.circle(cx, top, 6);
    s.circle(cx, bot, 10);
    s.circle(cx, bot, 5);
    s.line(cx - 6, top + 14, cx - 4, bot - 9);
    s.line(cx + 6, top + 14, cx + 4, bot - 9);
    s.vdim(top, bot, cx - 45, cx - 16, "80±0.05");
    s.key(dim_key("80±0.05", 80, 80.05, 79.95));
    s.hdim(cx - 15, cx + 15, top - 30, top, "Ø30");
    s.key(dim_key("Ø30", 30));
    // the bores' diameters on leaders, each with its frame hung under the shelf
    s.note(cx + 4.2, top - 4.2, cx + 30, top - 25, {"Ø12H8"});
    s.key(dim_key("Ø12H8", 12, 12.027, 12.0));
    s.frame(cx + 30, top - 25, "∥", {"Ø0.03", "A"});
    s.key(gdt_key("∥ Ø0.03 A", "∥", 0.03, {"A"}));
    s.note(cx + 3.5, bot + 3.5, cx + 30, bot + 22, {"Ø10"});
    s.key(dim_key("Ø10", 10));
    s.frame(cx + 30, bot + 22, "∥", {"Ø0.05", "A"});
    s.key(gdt_key("∥ Ø0.05 A", "∥", 0.05, {"A"}));
    s.vdim(bot - 10, bot + 10, cx + 35, cx + 10, "Ø20");
    s.key(dim_key("Ø20", 20));
    s.datum(cx - 25, bot + 20, "A", bot + 5);
    // side view of the hubs, right of the main view
    const double sx = 250;
    s.rect(sx, top - 15, sx + 24, top + 15);
    s.rect(sx + 4, bot - 10, sx + 20, bot + 10);
    s.rect(sx + 6, top + 15, sx + 18, bot - 10);
    s.line(sx - 8, top, sx + 32, top, 0.25);
    s.line(sx - 8, bot, sx + 28, bot, 0.25);
    s.hdim_stacked(sx, sx + 24, top - 28, top - 15, "24", "0", "-0.1");
    s.key(dim_key("24 0/-0.1", 24, 24.0, 23.9));
    s.hdim(sx + 4, sx + 20, bot + 25, bot + 10, "16");
    s.key(dim_key("16", 16));
    s.hdim(sx + 6, sx + 18, (top + bot) / 2, (top + bot) / 2, "12");
    s.key(dim_key("12", 12));
    s.line(sx + 24, top - 8, sx + 45, top - 8, 0.35);
    s.frame(sx + 45, top - 13, "⊥", {"0.05", "A"});
    s.key(gdt_key("⊥ 0.05 A", "⊥", 0.05, {"A"}));
    // section of the arm below the main view
    const double ay = 215;
    s.text(cx - 8, ay - 14, "A-A", 10.5);
    s.rect(cx - 6, ay - 4, cx + 6, ay + 4);
    s.hdim(cx - 6, cx + 6, ay + 16, ay + 4, "12");
    s.key(dim_key("12", 12));
    s.vdim(ay - 4, ay + 4, cx + 20, cx + 6, "8");
    s.key(dim_key("8", 8));
    const double ry =
        s.techreq(s.fx1 - 175, s.fy1 - 56 - 30, {"调质处理220～250HBW。", "未注倒角C1。", "锐边倒钝，去毛刺。"});
    s.rest_roughness(s.fx1 - 45, ry, "Ra6.3");
    s.title_block("杠杆", "JX-10-002", "45", "1:1", "0.3", "江南减速机厂");
    s.finish();
}

// 11. Rocker arm, A3 landscape, lettered in GB italics as CAD exports write them: every text
// leans 15° and is narrowed to 0.8, its Latin runs in a font of their own, each run placed by
// itself; the 技术要求 clauses are numbered "1." and give the general tolerance class c,
// so the untoleranced sizes carry its limits.
void rocker_arm(const fs::path& dir) {
    Sheet s(dir, "GB11_摇臂", 420, 297, Style{},
            "Rocker arm on A3, lettered in GB italics (15° slant, 0.8 width, Latin runs in their own font, "
            "each run placed by itself); untoleranced sizes take GB/T 1804-c from the 技术要求.");
    s.p.slant = 15;
    s.p.narrow = 0.8;
    s.p.latin = "DejaVu Sans";
    const double cx = 120, top = 80, bot = 160;
    s.circle(cx, top, 14);
    s.circle(cx, top, 5);
    s.circle(cx, bot, 10);
    s.circle(cx, bot, 4);
    s.line(cx - 6, top + 13, cx - 5, bot - 9);
    s.line(cx + 6, top + 13, cx + 5, bot - 9);
    s.line(cx - 25, top, cx + 25, top, 0.25);
    s.line(cx - 20, bot, cx + 20, bot, 0.25);
    s.vdim(top, bot, cx - 40, cx - 15, "80±0.05");
    s.key(dim_key("80±0.05", 80, 80.05, 79.95));
    s.hdim_stacked(cx - 5, cx + 5, top - 25, top, "Ø10", "+0.036", "0");
    s.key(dim_key("Ø10 +0.036/0", 10, 10.036, 10.0));
    s.hdim(cx - 14, cx + 14, top - 40, top, "Ø28");
    s.key(dim_key("Ø28", 28, 28.5, 27.5));
    s.vdim(bot - 10, bot + 10, cx + 35, cx + 10, "20");
    s.key(dim_key("20", 20, 20.5, 19.5));
    s.hdim(cx - 10, cx + 35, bot + 30, bot, "45");
    s.key(dim_key("45", 45, 45.8, 44.2));
    s.datum(cx - 22, bot + 22, "A", bot + 4);
    s.line(cx + 14, top + 6, cx + 40, top + 6, 0.35);
    s.frame(cx + 40, top, "∥", {"Ø0.05", "A"});
    s.key(gdt_key("∥ Ø0.05 A", "∥", 0.05, {"A"}));
    // the requirements, numbered with Latin digits and a full stop
    const double tx = s.fx1 - 175, ty = s.fy1 - 56 - 42;
    s.text(tx + 15, ty, "技术要求", 14);
    const char* clauses[] = {"调质处理220～250HBW。", "未注公差按GB/T 1804-c。", "未注倒角C1。", "锐边倒钝，去毛刺。",
                             "表面发黑处理。"};
    for (int i = 0; i < 5; ++i) s.text(tx, ty + 7 + 6.0 * i, std::to_string(i + 1) + "." + clauses[i], 10.5);
    s.title_block("摇臂", "JX-11-005", "45", "1:1", "0.4", "江南减速机厂");
    s.finish();
}


// 12. Hinge base assembly, A3 landscape, for a customer abroad: the parts list ruled in the
// frame's upper left corner under a header row of English words (its cells numbers, part numbers
// and materials in 3.5 mm lettering), item balloons 1 to 5 with leaders ending in dots, and the
// assembly's sizes lettered 7 mm high, twice the size of the list's, with their dimension lines.
void hinge_base(const fs::path& dir) {
    Style st;
    st.size = 20;
    Sheet s(dir, "GB12_铰链座", 420, 297, st,
            "Hinge base assembly on A3; the parts list (English header row) and the item balloons are no "
            "callouts; the sizes are lettered twice the size of the parts list's cells.");
    s.ruled(30, 10, {14, 50, 40, 14, 32}, 8,
            {{"ITEM", "PART NO.", "DESCRIPTION", "QTY", "MATERIAL"},
             {"1", "JX-12-01", "BASE", "1", "HT200"},
             {"2", "JX-12-02", "BRACKET", "1", "Q235"},
             {"3", "JX-12-03", "PIN", "1", "45"},
             {"4", "JX-12-04", "BUSH", "2", "SUS304"},
             {"5", "GB/T 70.1 M6×20", "SCREW", "4", "8.8"}},
            10);
    // front view: the base with its two screw holes, the bracket, the pin in its bush
    s.rect(60, 160, 200, 180);
    s.rect(75.5, 160, 84.5, 180, 0.35);
    s.rect(175.5, 160, 184.5, 180, 0.35);
    s.rect(110, 110, 150, 160);
    s.circle(130, 125, 14);
    s.circle(130, 125, 10);
    s.line(112, 125, 148, 125, 0.25);
    s.line(130, 107, 130, 143, 0.25);
    s.hdim(60, 200, 195, 180, "140");
    s.key(dim_key("140", 140));
    s.hdim(80, 180, 210, 180, "100±0.1");
    s.key(dim_key("100±0.1", 100, 100.1, 99.9));
    s.hdim(110, 150, 97, 110, "40");
    s.key(dim_key("40", 40));
    s.vdim(110, 180, 215, 150, "70");
    s.key(dim_key("70", 70));
    s.vdim(125, 160, 165, 150, "35");
    s.key(dim_key("35", 35));
    s.note(80, 172, 38, 140, {"2×Ø9"});
    s.key(dim_key("2×Ø9", 9, {}, {}, 2));
    // side view: the base, the bracket and the pin standing out on both sides
    s.rect(250, 160, 310, 180);
    s.rect(270, 110, 290, 160);
    s.rect(255, 115, 305, 135);
    s.line(250, 125, 310, 125, 0.25);
    s.hdim(250, 310, 195, 180, "60");
    s.key(dim_key("60", 60));
    s.vdim(115, 135, 325, 305, "Ø20");
    s.key(dim_key("Ø20", 20));
    // the item balloons
    s.balloon(72, 80, 4.5, "1", 95, 172);
    s.balloon(94, 80, 4.5, "2", 114, 150);
    s.balloon(190, 70, 4.5, "3", 136, 129);
    s.balloon(205, 92, 4.5, "4", 141, 116);
    s.balloon(40, 190, 4.5, "5", 78, 176);
    s.techreq(345, 120, {"装配后销轴转动灵活，无卡滞。", "螺钉均匀拧紧。", "外露表面涂灰色漆。"});
    s.title_block("铰链座", "JX-12-000", "", "1:1", "2.6", "江南减速机厂");
    s.finish();
}

// 13. Hinge seat, A3 landscape, in the manner of drawings exported by other CAD programs for
// a Chinese shop: symbols in DejaVu Sans, one-glyph marks printed before the sizes the customer
// flags (□ a critical characteristic, Ⓟ a process-control dimension, ◇ a key fit), explained in
// a legend beside the 技术要求, an angle with its tolerance in a note of words, and symbols that
// the text layer holds as their GB2312 bytes.
void hinge_seat(const fs::path& dir) {
    Style st;
    st.sym_font = "DejaVu Sans";
    Sheet s(dir, "GB13_铰链支座", 420, 297, st,
            "Hinge seat on A3 in the manner of other CAD programs' exports: sizes flagged by a mark printed "
            "before them (□ critical, Ⓟ process control, ◇ key fit) are read without the mark; an angle with "
            "its tolerance inside a note of words is a callout; the text layer carries the ±, Φ and ° of three sizes "
            "as their GB2312 bytes read one by one (¡À, ¦µ, ¡ã).");
    const double x0 = 60, y0 = 70, x1 = 190, y1 = 150;
    s.rect(x0, y0, x1, y1);
    s.circle(x0 + 25, y0 + 40, 6, 0.5);
    s.circle(x1 - 25, y0 + 40, 6, 0.5);
    s.line(x0 - 8, y0 + 40, x1 + 8, y0 + 40, 0.25);
    s.hdim(x0, x1, y0 - 22, y0, "130");
    s.key(dim_key("130", 130));
    s.hdim(x0 + 25, x1 - 25, y0 - 10, y0 + 34, "□80.00±0.05");
    s.key(dim_key("□80.00±0.05", 80, 80.05, 79.95));
    s.vdim(y0, y1, x1 + 24, x1, "80");
    s.key(dim_key("80", 80));
    s.vdim(y0, y0 + 40, x1 + 12, x1 - 19, "Ⓟ40.00±0.10");
    s.key(dim_key("Ⓟ40.00±0.10", 40, 40.1, 39.9));
    s.note(x0 + 29, y0 + 36, x0 + 45, y0 + 20, {"◇Ø12H7"});
    s.key(dim_key("◇Ø12H7", 12, 12.018, 12.0));
    // side view: thickness and the lug
    const double sx = 250;
    s.rect(sx, y0, sx + 20, y1);
    s.rect(sx + 20, y0 + 25, sx + 45, y0 + 55);
    s.hdim(sx, sx + 20, y1 + 14, y1, "□20.00±0.05");
    s.key(dim_key("□20.00±0.05", 20, 20.05, 19.95));
    s.hdim(sx + 20, sx + 45, y0 - 10, y0 + 25, "25");
    s.key(dim_key("25", 25));
    s.vdim(y0 + 25, y0 + 55, sx + 60, sx + 45, "Ⓟ30.00±0.10");
    s.key(dim_key("Ⓟ30.00±0.10", 30, 30.1, 29.9));
    // sizes whose ±, Φ and ° the text layer holds as their GB2312 bytes read one by one
    s.p.gb_bytes = true;
    s.hdim(x0, x0 + 25, y1 + 14, y1, "25.00±0.20");
    s.key(dim_key("25.00±0.20", 25, 25.2, 24.8));
    s.circle(125, 115, 3.25, 0.5);
    s.note(127.3, 117.3, 140, 132, {"Φ6.5"});
    s.key(dim_key("Φ6.5", 6.5));
    s.line(sx + 38, y0 + 25, sx + 45, y0 + 32);
    s.text(sx + 47, y0 + 24, "30°", 10);
    s.key(dim_key("30°", 30));
    s.p.gb_bytes = false;
    // a tapped hole whose depth follows the thread after a hyphen, and a pair of holes with their
    // position frame hung under the callout: the depth and the frame count as many as the holes
    s.circle(x1 - 45, y0 + 15, 2.5, 0.5);
    s.note(x1 - 43, y0 + 13, x1 - 20, y0 - 30, {"4-M5-深10"});
    s.key(thread_key("4-M5", 5, 4));
    s.key(dim_key("深10", 10, {}, {}, 4));
    s.circle(x0 + 25, y1 - 15, 3.3, 0.5);
    s.circle(x1 - 25, y1 - 15, 3.3, 0.5);
    s.note(x0 + 27.5, y1 - 12.5, x0 + 40, y1 + 30, {"2×Ø6.6"});
    s.frame(x0 + 40, y1 + 30, "⌖", {"Ø0.1", "A"});
    s.key(dim_key("2×Ø6.6", 6.6, {}, {}, 2));
    s.key(gdt_key("⌖ Ø0.1 A", "⌖", 0.1, {"A"}, 2));
    s.datum(x0 - 12, y0 + 60, "A", y0 + 60);
    // a note in words holding an angle with its tolerance
    s.text(sx - 10, y1 + 32, "LUG FINISHED ANGLE IS 105°±3° AFTER BENDING", 9);
    s.key(dim_key("105°±3°", 105, 108, 102));
    // the legend of the marks, as such drawings print it beside their notes
    const double lx = s.fx0 + 15, ly = s.fy1 - 50;
    s.text(lx, ly, "□  CRITICAL DIMENSION / 关键尺寸", 8);
    s.text(lx, ly + 6, "Ⓟ  PROCESS CONTROL DIMENSION / 过程控制尺寸", 8);
    s.text(lx, ly + 12, "◇  KEY FIT / 重要配合", 8);
    const double ry = s.techreq(s.fx1 - 175, s.fy1 - 56 - 30,
                                {"未注线性尺寸公差按GB/T 1804-m。", "带标记的尺寸按表检验并记录。", "锐边倒钝，去毛刺。"});
    s.rest_roughness(s.fx1 - 45, ry, "Ra3.2");
    s.title_block("铰链支座", "JX-13-006", "45", "1:1", "0.8", "江南减速机厂");
    s.finish();
}

// 14. Mounting plate, A3 landscape, drawn as ISO and ASME drawings are: Latin lettering, an English
// title block and, left of it, the drawing's own table of general tolerances by size band, its
// deviations in a column further along the lines. The untoleranced sizes take the band they fall
// in; 30 stands on the end two bands share and keeps no limits, an angle none either.
void mounting_plate(const fs::path& dir) {
    Style st;
    st.sym_font = "DejaVu Sans";
    Sheet s(dir, "GB14_安装板", 420, 297, st,
            "Mounting plate on A3 in the ISO/ASME manner: English title block and, beside it, a default "
            "tolerance table by size band (0.5 TO 6 ±0.05 ... 120 TO 400 ±0.25). Untoleranced sizes carry the "
            "band they fall in; 30 is on the end two bands share and has no limits, nor has the 15° angle.");
    s.p.family = "DejaVu Sans";
    const double x0 = 70, y0 = 70, x1 = 220, y1 = 160;
    s.rect(x0, y0, x1, y1);
    s.circle(x0 + 30, y0 + 45, 5, 0.5);
    s.circle(x1 - 30, y0 + 45, 5, 0.5);
    s.line(x1 - 20, y1, x1, y1 - 12);
    s.hdim(x0, x1, y0 - 22, y0, "150");
    s.key(dim_key("150", 150, 150.25, 149.75));
    s.hdim(x0 + 30, x1 - 30, y0 - 10, y0 + 40, "90±0.02");
    s.key(dim_key("90±0.02", 90, 90.02, 89.98));
    s.hdim(x0, x0 + 30, y1 + 12, y1, "30");
    s.key(dim_key("30", 30));
    s.hdim(x1 - 20, x1, y1 + 12, y1, "20");
    s.key(dim_key("20", 20, 20.1, 19.9));
    s.vdim(y0, y1, x1 + 25, x1, "90");
    s.key(dim_key("90", 90, 90.15, 89.85));
    s.vdim(y0, y0 + 45, x0 - 12, x0, "45");
    s.key(dim_key("45", 45, 45.15, 44.85));
    s.note(x0 + 33, y0 + 42, x0 + 45, y0 + 22, {"2X Ø10H7"});
    s.key(dim_key("2X Ø10H7", 10, 10.015, 10.0, 2));
    s.note(x1 - 12, y1 - 5, x1 + 10, y1 + 25, {"15°"});
    s.key(dim_key("15°", 15));
    // side view: the thickness and a groove
    s.rect(x0, 185, x1, 197);
    s.rect(x0 + 60, 185, x0 + 65, 189);
    s.vdim(185, 197, x0 - 12, x0, "12");
    s.key(dim_key("12", 12, 12.1, 11.9));
    s.hdim(x0 + 60, x0 + 65, 178, 185, "5");
    s.key(dim_key("5", 5, 5.05, 4.95));
    s.vdim(185, 189, x0 + 80, x0 + 65, "4");
    s.key(dim_key("4", 4, 4.05, 3.95));
    s.iso_title_block("MOUNTING PLATE", "NW-2041-03", "AL 6061-T6", "1:1",
                      {"UNLESS OTHERWISE SPECIFIED:", "DIMENSIONS ARE IN MILLIMETERS", "DEFAULT TOLERANCES:",
                       "0.5 TO 6\t±0.05", "6 TO 30\t±0.1", "30 TO 120\t±0.15", "120 TO 400\t±0.25",
                       "ANGLES\t±0.5°", "DO NOT SCALE DRAWING"});
    s.finish();
}

// 15. Driven shaft, A3 landscape: the 技术要求 clauses numbered in brackets, （1） to （5）, one of them
// wrapped onto a second line; a hardness range and a runout stated in words among them; the
// keyway's section with its width and fit 6N9, the fit lettered smaller, left of the block.
void driven_shaft(const fs::path& dir) {
    Sheet s(dir, "GB15_从动轴", 420, 297, Style{},
            "Shaft on A3; the requirements numbered （1） to （5）, the runout clause wrapped onto a second line; "
            "keyway width 6N9, its fit lettered smaller, in the section left of the requirements. The requirement checks are listed with "
            "kind \"tech\": the hardness range 28 to 32 HRC and the runout 0.015.");
    const double cy = 100, x0 = 70;
    s.line(x0 - 8, cy, x0 + 168, cy, 0.25);
    const double lens[] = {35, 70, 20, 35}, dias[] = {20, 25, 32, 20};
    double x = x0;
    std::vector<double> xs{x0};
    for (int i = 0; i < 4; ++i) {
        s.rect(x, cy - dias[i] / 2, x + lens[i], cy + dias[i] / 2);
        x += lens[i];
        xs.push_back(x);
    }
    s.rect(xs[1] + 15, cy - 12.5, xs[1] + 45, cy - 9.5);  // the keyway
    s.hdim(xs[0], xs[1], cy + 30, cy + 10, "35");
    s.key(dim_key("35", 35));
    s.hdim(xs[1], xs[2], cy + 30, cy + 12.5, "70±0.05");
    s.key(dim_key("70±0.05", 70, 70.05, 69.95));
    s.hdim(xs[0], xs[4], cy + 44, cy + 10, "160");
    s.key(dim_key("160", 160));
    s.hdim(xs[1] + 15, xs[1] + 45, cy - 25, cy - 12.5, "30");
    s.key(dim_key("30", 30));
    s.vdim(cy - 10, cy + 10, xs[0] + 15, xs[0] + 15, "Ø20k6");
    s.key(dim_key("Ø20k6", 20, 20.015, 20.002));
    s.vdim(cy - 12.5, cy + 12.5, xs[1] + 55, xs[1] + 55, "Ø25k6");
    s.key(dim_key("Ø25k6", 25, 25.015, 25.002));
    s.vdim(cy - 16, cy + 16, xs[2] + 10, xs[2] + 10, "Ø32");
    s.key(dim_key("Ø32", 32));
    // the keyway's section, left of the requirements
    const double kx = 190, ky = 195;
    s.circle(kx, ky, 12.5);
    s.rect(kx - 3, ky - 12.5, kx + 3, ky - 9.5);
    s.hdim_fit(kx - 3, kx + 3, ky - 22, ky - 12.5, "6", "N9");
    s.key(dim_key("6N9", 6, 6.0, 5.97));
    s.vdim(ky - 9.5, ky + 12.5, kx + 22, kx + 12.5, "22");
    s.key(dim_key("22", 22));
    // the requirements, numbered in full-width brackets
    const double tx = s.fx1 - 175, ty = s.fy1 - 56 - 50;
    s.text(tx + 15, ty, "技术要求", 14);
    const char* rows[] = {"（1）调质处理28～32HRC。", "（2）Ø25k6外圆对轴线的径向圆跳动公差",
                          "    为0.015mm。", "（3）未注线性尺寸公差按GB/T 1804-m。", "（4）未注倒角C1。",
                          "（5）锐边倒钝，去毛刺。"};
    for (int i = 0; i < 6; ++i) s.text(tx, ty + 7 + 6.0 * i, rows[i], 10.5);
    Json hardness;
    hardness["text"] = "调质处理28～32HRC";
    hardness["kind"] = "tech";
    hardness["lsl"] = 28;
    hardness["usl"] = 32;
    s.key(hardness);
    Json runout;
    runout["text"] = "径向圆跳动公差为0.015mm";
    runout["kind"] = "tech";
    runout["usl"] = 0.015;
    s.key(runout);
    s.title_block("从动轴", "JX-15-002", "45", "1:1", "0.8", "江南减速机厂");
    s.finish();
}

// 16. Flanged sleeve, A3 landscape, its frame symbols drawn as line work (two runouts, the
// cylindricity of the body and the profile of the flange's face), and on the end view the
// theoretically exact pitch circle and hole spacing in boxes that the view's centre lines run
// through.
void flanged_sleeve(const fs::path& dir) {
    Style st;
    st.sym_lines = true;
    Sheet s(dir, "GB16_法兰套", 420, 297, st,
            "Flanged sleeve on A3; the frame symbols are drawn as line work (↗, ⌰, ⌭, ⌓), so the text layer "
            "holds only their values and datums. The boxed pitch circle and hole angle on the end view are "
            "theoretically exact (\"basic\": true, no limits); centre lines run through their boxes.");
    const double cy = 120, x0 = 70;
    // main view: the flange, the body and the bore along the axis
    s.line(x0 - 10, cy, x0 + 95, cy, 0.25);
    s.rect(x0, cy - 50, x0 + 15, cy + 50);
    s.rect(x0 + 15, cy - 30, x0 + 75, cy + 30);
    s.line(x0, cy - 20, x0 + 75, cy - 20, 0.35);
    s.line(x0, cy + 20, x0 + 75, cy + 20, 0.35);
    s.hdim(x0, x0 + 75, cy + 68, cy + 50, "75");
    s.key(dim_key("75", 75));
    s.hdim(x0, x0 + 15, cy + 58, cy + 50, "15");
    s.key(dim_key("15", 15));
    s.vdim(cy - 50, cy + 50, x0 - 15, x0, "Ø100");
    s.key(dim_key("Ø100", 100));
    s.vdim(cy - 30, cy + 30, x0 + 90, x0 + 75, "Ø60");
    s.key(dim_key("Ø60", 60));
    s.vdim(cy - 20, cy + 20, x0 + 50, x0 + 50, "Ø40H7");
    s.key(dim_key("Ø40H7", 40, 40.025, 40.0));
    s.datum(x0 + 35, cy + 40, "A", cy + 20);
    // the frames, each on a leader to its feature
    s.line(x0 + 60, cy - 30, x0 + 60, cy - 55, 0.35);
    s.frame(x0 + 60, cy - 67, "⌰", {"0.03", "A"});
    s.key(gdt_key("⌰ 0.03 A", "⌰", 0.03, {"A"}));
    s.line(x0 + 30, cy - 30, x0 + 30, cy - 75, 0.35);
    s.frame(x0 + 30, cy - 87, "⌭", {"0.01"});
    s.key(gdt_key("⌭ 0.01", "⌭", 0.01, {}));
    s.line(x0 + 7, cy - 50, x0 + 7, cy - 90, 0.35);
    s.frame(x0 - 10, cy - 102, "↗", {"0.02", "A"});
    s.key(gdt_key("↗ 0.02 A", "↗", 0.02, {"A"}));
    s.line(x0, cy + 45, x0 - 20, cy + 85, 0.35);
    s.frame(x0 - 45, cy + 85, "⌓", {"0.05", "A"});
    s.key(gdt_key("⌓ 0.05 A", "⌓", 0.05, {"A"}));
    // end view: the flange with six holes on the pitch circle, the centre lines run on beyond it
    const double ex = 270;
    s.circle(ex, cy, 50);
    s.circle(ex, cy, 30, 0.5);
    s.circle(ex, cy, 20);
    s.circle(ex, cy, 40, 0.25);
    for (int i = 0; i < 6; ++i) {
        const double a = i * M_PI / 3;
        s.circle(ex + 40 * std::cos(a), cy + 40 * std::sin(a), 4.5, 0.5);
    }
    s.line(ex - 58, cy, ex + 95, cy, 0.25);
    s.line(ex, cy - 58, ex, cy + 58, 0.25);
    s.line(ex, cy, ex + 40 * std::cos(M_PI / 3) * 1.6, cy - 40 * std::sin(M_PI / 3) * 1.6, 0.25);
    // the boxed pitch circle on the horizontal centre line, the line running through its lower part
    s.line(ex + 27, cy - 27, ex + 62, cy - 3, 0.35);
    s.p.font(10);
    const auto boxed = [&](double x, double base, const std::string& t) {
        const double w = s.p.width(t) / MM;
        s.text(x, base, t, 10);
        s.rect(x - 1.2, base - 3.6, x + w + 1.2, base + 1.2, 0.35);
    };
    boxed(ex + 62, cy - 0.4, "Ø80");
    s.key([] {
        Json j = dim_key("Ø80", 80);
        j["basic"] = true;
        return j;
    }());
    // the hole spacing in a box the radial centre line of the second hole runs through
    boxed(ex + 29, cy - 52, "60°");
    s.key([] {
        Json j = dim_key("60°", 60);
        j["basic"] = true;
        return j;
    }());
    s.note(ex + 40 * std::cos(M_PI / 3) - 3, cy + 40 * std::sin(M_PI / 3) + 3, ex + 10, cy + 70, {"6×Ø9"});
    s.key(dim_key("6×Ø9", 9, {}, {}, 6));
    const double ry = s.techreq(s.fx1 - 175, s.fy1 - 56 - 30,
                                {"未注公差按GB/T 1804-m。", "未注倒角C1。", "锐边倒钝，去毛刺。"});
    s.rest_roughness(s.fx1 - 45, ry, "Ra6.3");
    s.title_block("法兰套", "JX-16-002", "45", "1:1", "1.9", "江南减速机厂");
    s.finish();
}
}  // namespace

void write_gb_family(const fs::path& dir) {
    fs::create_directories(dir);
    output_shaft(dir);
    flange(dir);
    base_plate(dir);
    bearing_housing(dir);
    bracket(dir);
    stepped_shaft(dir);
    end_cover(dir);
    gearbox(dir);
    spur_gear(dir);
    lever(dir);
    rocker_arm(dir);
    hinge_base(dir);
    hinge_seat(dir);
    mounting_plate(dir);
    driven_shaft(dir);
    flanged_sleeve(dir);
}
