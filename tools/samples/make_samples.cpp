// Writes the project's own sample drawings (text-layer PDFs) into a folder: the shaft drawing
// 传动轴.pdf and the family of GB part drawings with their answer keys (gb_family.cpp).
// Usage: make_samples OUT_DIR
#include <cairo-pdf.h>
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "sample_pen.hpp"

void write_gb_family(const std::filesystem::path& dir);

namespace {

using kv::samples::MM;
using kv::samples::Pen;


void shaft_drawing(const std::filesystem::path& out) {
    const double W = 420 * MM, H = 297 * MM;
    cairo_surface_t* s = cairo_pdf_surface_create(out.c_str(), W, H);
    cairo_pdf_surface_set_metadata(s, CAIRO_PDF_METADATA_TITLE, "传动轴");
    cairo_t* cr = cairo_create(s);
    Pen p;
    p.cr = cr;
    cairo_set_source_rgb(cr, 0, 0, 0);

    // sheet edge and drawing frame (binding margin on the left)
    p.rect(0.5, 0.5, W - 0.5, H - 0.5, 0.35);
    const double fx0 = 25 * MM, fy0 = 5 * MM, fx1 = W - 5 * MM, fy1 = H - 5 * MM;
    p.rect(fx0, fy0, fx1, fy1, 1.4);

    // title block: 180 x 40 mm in the bottom right corner, 4 rows
    const double tx0 = fx1 - 180 * MM, ty0 = fy1 - 40 * MM;
    p.rect(tx0, ty0, fx1, fy1, 1.0);
    const double cols[] = {0, 25, 75, 100, 180};
    for (int r = 1; r < 4; ++r) p.line(tx0, ty0 + r * 10 * MM, fx1, ty0 + r * 10 * MM, 0.5);
    for (int c = 1; c < 4; ++c) p.line(tx0 + cols[c] * MM, ty0, tx0 + cols[c] * MM, fy1, 0.5);
    const char* cells[4][4] = {{"零件名称", "传动轴", "图号", "KV-2026-001"},
                               {"材料", "45钢", "比例", "1:1"},
                               {"设计", "张工", "审核", "李工"},
                               {"单位", "苏州精工机械有限公司", "数量", "1"}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            double cx = tx0 + (cols[c] + cols[c + 1]) / 2 * MM;
            double cy = ty0 + (r + 0.5) * 10 * MM;
            bool value = c % 2 == 1;
            p.centred(cx, cy, cells[r][c], value && r == 0 ? 12 : 9);
        }

    // technical requirements above the title block
    const double rx = tx0 + 5 * MM, ry = ty0 - 60 * MM;
    p.text(rx + 20 * MM, ry, "技术要求", 14);
    const char* items[] = {"1．未注线性尺寸公差按GB/T 1804-m。", "2．调质处理HB220~250。",
                           "3．未注倒角C0.5，锐边去毛刺。", "4．键槽两侧面表面粗糙度Ra1.6。",
                           "5．材料硬度检验按GB/T 231.1。"};
    for (int i = 0; i < 5; ++i) p.text(rx, ry + (i + 1) * 7 * MM, items[i], 10.5);

    // front view: a stepped shaft on the centre line y = cy
    const double cy = 115 * MM, x0 = 60 * MM;
    struct Step {
        double len, dia;
    } steps[] = {{30, 25}, {45, 32}, {20, 40}, {25, 25}};
    p.line(x0 - 8 * MM, cy, x0 + 128 * MM, cy, 0.25);  // centre line
    double x = x0;
    std::vector<double> xs{x0};
    for (auto st : steps) {
        double r = st.dia / 2 * MM;
        p.rect(x, cy - r, x + st.len * MM, cy + r, 0.7);
        x += st.len * MM;
        xs.push_back(x);
    }
    // chamfer marks at both ends
    p.line(x0, cy - 11.5 * MM, x0 + 1 * MM, cy - 12.5 * MM, 0.7);
    p.line(x, cy - 11.5 * MM, x - 1 * MM, cy - 12.5 * MM, 0.7);
    // length dimensions below the shaft
    const double ybot = cy + 20 * MM;
    p.hdim(xs[0], xs[1], ybot + 8 * MM, cy + 12.5 * MM, "30");
    p.hdim(xs[1], xs[2], ybot + 8 * MM, cy + 16 * MM, "45±0.05");
    p.hdim(xs[2], xs[3], ybot + 8 * MM, cy + 20 * MM, "20");
    p.hdim(xs[0], xs[4], ybot + 20 * MM, cy + 12.5 * MM, "120");
    // diameters: vertical dimension lines with text reading bottom to top
    p.vdim(cy - 12.5 * MM, cy + 12.5 * MM, xs[0] + 15 * MM, xs[0] + 15 * MM, "Ø25k6");
    p.vdim(cy - 16 * MM, cy + 16 * MM, xs[1] + 22 * MM, xs[1] + 22 * MM, "Ø32");
    // stacked deviations beside Ø32: upper above, lower below
    {
        // the rotated main text's centre line; its glyphs lie left of their baseline
        double tx = xs[1] + 22 * MM - 10 * 0.75;
        p.text(tx - 0.5, cy - 12, "-0.025", 6.5, 90);
        p.text(tx + 5.5, cy - 12, "-0.050", 6.5, 90);
    }
    p.vdim(cy - 20 * MM, cy + 20 * MM, xs[2] + 10 * MM, xs[2] + 10 * MM, "Ø40");
    p.vdim(cy - 12.5 * MM, cy + 12.5 * MM, xs[3] + 12 * MM, xs[3] + 12 * MM, "Ø25k6");
    // chamfer and fillet notes
    p.line(x0 + 0.5 * MM, cy - 12 * MM, x0 - 6 * MM, cy - 22 * MM, 0.35);
    p.text(x0 - 14 * MM, cy - 23 * MM, "C1", 10);
    p.line(xs[2], cy - 20 * MM, xs[2] - 6 * MM, cy - 30 * MM, 0.35);
    p.text(xs[2] - 12 * MM, cy - 31 * MM, "R1", 10);
    // geometric tolerance: perpendicularity of the collar face to datum A
    p.line(xs[3], cy - 20 * MM, xs[3] + 8 * MM, cy - 34 * MM, 0.35);
    p.frame(xs[3] + 8 * MM, cy - 40 * MM, {"⊥", "0.02", "A"});
    // coaxiality of the Ø32 seat
    p.line(xs[1] + 10 * MM, cy - 16 * MM, xs[1] + 10 * MM, cy - 30 * MM, 0.35);
    p.frame(xs[1] + 2 * MM, cy - 36 * MM, {"◎", "Ø0.03", "A"});
    // datum A on the left journal
    p.rect(xs[0] + 5 * MM, cy + 28 * MM, xs[0] + 11 * MM, cy + 34 * MM, 0.5);
    p.centred(xs[0] + 8 * MM, cy + 31 * MM, "A", 10);
    p.line(xs[0] + 8 * MM, cy + 28 * MM, xs[0] + 8 * MM, cy + 12.5 * MM, 0.35);
    p.text(xs[1] + 5 * MM, cy - 17 * MM, "Ra 0.8", 8);

    // left view: end face with a bore and two tapped holes
    const double lx = 250 * MM, ly = cy;
    p.circle(lx, ly, 20 * MM);
    p.circle(lx, ly, 10 * MM);
    p.circle(lx - 15 * MM, ly, 3 * MM, 0.5);
    p.circle(lx + 15 * MM, ly, 3 * MM, 0.5);
    p.line(lx - 25 * MM, ly, lx + 25 * MM, ly, 0.25);
    p.line(lx, ly - 25 * MM, lx, ly + 25 * MM, 0.25);
    p.line(lx + 7 * MM, ly - 7 * MM, lx + 28 * MM, ly - 30 * MM, 0.35);
    p.line(lx + 28 * MM, ly - 30 * MM, lx + 45 * MM, ly - 30 * MM, 0.35);
    p.text(lx + 29 * MM, ly - 31.5 * MM, "Ø20H7", 10);
    p.line(lx + 17 * MM, ly + 2 * MM, lx + 30 * MM, ly + 25 * MM, 0.35);
    p.line(lx + 30 * MM, ly + 25 * MM, lx + 50 * MM, ly + 25 * MM, 0.35);
    p.text(lx + 31 * MM, ly + 23.5 * MM, "2×M6-6H", 10);
    p.hdim(lx - 15 * MM, lx + 15 * MM, ly + 30 * MM, ly + 3 * MM, "30±0.1");

    cairo_show_page(cr);
    cairo_destroy(cr);
    cairo_surface_finish(s);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "写不出样图 %s\n", out.c_str());
        cairo_surface_destroy(s);
        std::exit(1);
    }
    cairo_surface_destroy(s);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "用法：make_samples 输出文件夹\n");
        return 2;
    }
    std::filesystem::path dir(argv[1]);
    std::filesystem::create_directories(dir);
    shaft_drawing(dir / "传动轴.pdf");
    write_gb_family(dir);
    return 0;
}
