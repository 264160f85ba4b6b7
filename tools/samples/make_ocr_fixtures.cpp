// Writes pictures for text recognition checks: the texts 11.5, 120±0.1, 45°, R5 and Ø20H7 in
// 3.5 mm lettering at 300 dpi, written at 0°, 90° (bottom to top) and 270° (top to bottom),
// once in WenQuanYi Micro Hei and once in DejaVu Sans, and a list of what each picture holds.
// Usage: make_ocr_fixtures OUT_DIR
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr double DPI = 300;
constexpr double PX_PER_MM = DPI / 25.4;
constexpr int SIDE = 1800;

const char* const TEXTS[] = {"11.5", "120±0.1", "45°", "R5", "Ø20H7"};

std::string json_text(const std::string& s) {
    std::string o = "\"";
    for (char c : s) o += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
    return o + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_ocr_fixtures OUT_DIR\n");
        return 2;
    }
    std::filesystem::path out = argv[1];
    std::filesystem::create_directories(out);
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
    return 0;
}
