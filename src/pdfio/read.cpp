// Reading a PDF page into the page model: characters from PDFium's text page, line work
// and pictures from the page's objects (the content parser).
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <numbers>
#include <optional>
#include <system_error>
#include <thread>

#include "pdfio/pdfio_internal.hpp"
#include "platform/pdf/pdfium_doc.hpp"
#include "util/numfmt.hpp"
#include "util/text.hpp"

namespace kv::pdfio {

namespace {

// ---- characters -------------------------------------------------------------------------

bool is_skipped_space(unsigned int cp) {
    if (cp == 0) return true;
    if (cp >= 0x09 && cp <= 0x0D) return true;
    if (cp >= 0x1C && cp <= 0x20) return true;
    if (cp == 0x85 || cp == 0xA0 || cp == 0x1680) return true;
    if (cp >= 0x2000 && cp <= 0x200A) return true;
    return cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

std::string utf8(char32_t cp) { return kv::text::from_u32(std::u32string(1, cp)); }

// A character drawn through a slanted matrix: its upright leans along its baseline, as CAD
// programs write italic lettering (GB italics lean 15°). PDFium takes the angle of such a
// character from the matrix's leaning column and gives its loose box around the leaning cell;
// here the character gets what upright lettering of its size gets: the baseline's direction
// (degrees anticlockwise), the height across the baseline as its size scale, and the box of
// the upright cell (PDF coordinates, y up): where the character's origin on its baseline is
// known, the very cell the same letter drawn upright fills, else the upright cell with the
// leaning cell's centre. None for a matrix without a slant (tangent within 0.02), whose
// characters are read as they always were, or for one that cannot be undone (degenerate, or a
// box too small for its lean).
//
// The leaning cell's centre lies ahead of the upright one's by the lean of half its height, so
// that at steep leans letters of different sizes would drift apart along their line (limits
// stacked after their number into it): the origin puts each back. The box alone settles the
// cell's length and height where the baseline and the leaning upright point into different
// quarters of the page's axes; where one is the other's mirror image across an axis (turned 60°
// leaning 30°, 120° leaning -30°) the box is as wide for a long low cell as for a short high
// one, and the origin settles the length: the box's centre lies half the cell's length along
// the baseline from it, and some way up the upright.
struct Upright {
    double angle = 0;
    double scale = 0;
    FS_RECTF box{};
};

std::optional<Upright> upright_of(const FS_MATRIX& m, const FS_RECTF& r, std::optional<Point> origin) {
    const double a = m.a, b = m.b, c = m.c, d = m.d;
    const double base = std::hypot(a, b);
    if (!std::isfinite(base) || base <= 0) return std::nullopt;
    const double ux = a / base, uy = b / base;  // along the baseline
    const double px = -uy, py = ux;             // across it, to the letters' tops
    const double across = c * px + d * py;      // height of the upright, across the baseline
    const double lean = c * ux + d * uy;        // how far it leans along the baseline
    if (!std::isfinite(across) || std::abs(across) <= 1e-9 * base) return std::nullopt;
    const double k = lean / across;
    if (!std::isfinite(k) || std::abs(k) <= 0.02) return std::nullopt;
    // The loose box holds the parallelogram of edges L·u and H·(p + k·u): its width and height
    // are the sums of their projections; solved for the cell's length L and height H.
    const double vx = c / std::abs(across), vy = d / std::abs(across);  // the upright, one unit across
    const double W = static_cast<double>(r.right) - r.left, Hb = static_cast<double>(r.top) - r.bottom;
    const double A = std::abs(ux), B = std::abs(vx), C = std::abs(uy), D = std::abs(vy);
    const double det = A * D - B * C;
    double cx = (static_cast<double>(r.left) + r.right) / 2, cy = (static_cast<double>(r.top) + r.bottom) / 2;
    // the leaning cell's centre from the origin: half the length along u and t up v
    std::optional<std::pair<double, double>> from_origin;
    if (origin) {
        const double ox = cx - origin->first, oy = cy - origin->second;
        const double cross = ux * vy - uy * vx;  // the lean's size across, never 0
        const double half = (ox * vy - oy * vx) / cross, t = (ux * oy - uy * ox) / cross;
        if (std::isfinite(half) && std::isfinite(t)) from_origin = std::pair{half, t};
    }
    double L = 0, H = 0;
    if (std::abs(det) >= 0.2) {
        L = (W * D - B * Hb) / det;
        H = (A * Hb - C * W) / det;
    } else {
        if (!from_origin) return std::nullopt;
        L = 2 * from_origin->first;
        // the box's side in which the upright's share is the larger gives its height
        H = B >= D ? (W - L * A) / B : (Hb - L * C) / D;
    }
    if (!std::isfinite(L) || !std::isfinite(H) || !(L > 0) || !(H > 0)) return std::nullopt;
    if (from_origin) {
        // back along the baseline by the lean of the way up
        const double ahead = from_origin->second * (vx * ux + vy * uy);
        cx -= ahead * ux;
        cy -= ahead * uy;
    }
    const double hw = (L * A + H * std::abs(px)) / 2, hh = (L * C + H * std::abs(py)) / 2;
    Upright out;
    const double deg = std::atan2(b, a) * 180.0 / std::numbers::pi;
    out.angle = deg < 0 ? deg + 360.0 : deg;
    if (out.angle >= 360.0) out.angle = 0.0;
    out.scale = std::abs(a * d - b * c) / base;
    out.box = FS_RECTF{static_cast<float>(cx - hw), static_cast<float>(cy + hh), static_cast<float>(cx + hw),
                       static_cast<float>(cy - hh)};
    return out;
}

// ---- content parser -----------------------------------------------------------------------

// Affine matrix as PDF writes it: x' = a x + c y + e, y' = b x + d y + f.
struct Matrix {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
    Point apply(double x, double y) const { return {a * x + c * y + e, b * x + d * y + f}; }
};

// First `m`, then `n`.
Matrix then(const Matrix& m, const Matrix& n) {
    return Matrix{m.a * n.a + m.b * n.c,       m.a * n.b + m.b * n.d,       m.c * n.a + m.d * n.c,
                  m.c * n.b + m.d * n.d,       m.e * n.a + m.f * n.c + n.e, m.e * n.b + m.f * n.d + n.f};
}

Matrix matrix_of(FPDF_PAGEOBJECT obj) {
    FS_MATRIX m{1, 0, 0, 1, 0, 0};
    if (!FPDFPageObj_GetMatrix(obj, &m)) return Matrix{};
    return Matrix{m.a, m.b, m.c, m.d, m.e, m.f};
}

constexpr int MAX_FORM_DEPTH = 32;

struct Parser {
    double media_h = 0;  // parser y = media box height - user y
    ContentPage out;

    Point to_parser(const Point& user) const { return {user.first, media_h - user.second}; }

    static bool near(double a, double b) { return std::abs(a - b) <= 1e-6; }

    // One sub-path: straight lines only, as points; classify as line, rectangle or curve.
    void add_subpath(const std::vector<PathCommand>& cmds) {
        if (cmds.empty()) return;
        bool straight = true, closed = false;
        std::vector<Point> pts;
        for (const PathCommand& c : cmds) {
            if (c.op == "c") straight = false;
            else if (c.op == "h") closed = true;
            else if (!c.points.empty()) pts.push_back(c.points.front());
        }
        if (straight && !closed && pts.size() == 2 && cmds.front().op == "m") {
            ContentLine ln;
            ln.pts = pts;
            ln.x0 = std::min(pts[0].first, pts[1].first);
            ln.x1 = std::max(pts[0].first, pts[1].first);
            ln.top = std::min(pts[0].second, pts[1].second);
            ln.bottom = std::max(pts[0].second, pts[1].second);
            out.lines.push_back(std::move(ln));
            return;
        }
        if (straight && cmds.front().op == "m") {
            std::vector<Point> ring = pts;
            if (ring.size() == 5 && near(ring[4].first, ring[0].first) && near(ring[4].second, ring[0].second)) {
                ring.pop_back();
                closed = true;
            }
            if (closed && ring.size() == 4) {
                const auto& p = ring;
                bool hv = near(p[0].second, p[1].second) && near(p[1].first, p[2].first) &&
                          near(p[2].second, p[3].second) && near(p[3].first, p[0].first);
                bool vh = near(p[0].first, p[1].first) && near(p[1].second, p[2].second) &&
                          near(p[2].first, p[3].first) && near(p[3].second, p[0].second);
                if (hv || vh) {
                    ContentRect r;
                    r.x0 = std::min({p[0].first, p[1].first, p[2].first, p[3].first});
                    r.x1 = std::max({p[0].first, p[1].first, p[2].first, p[3].first});
                    r.top = std::min({p[0].second, p[1].second, p[2].second, p[3].second});
                    r.bottom = std::max({p[0].second, p[1].second, p[2].second, p[3].second});
                    out.rects.push_back(r);
                    return;
                }
            }
        }
        ContentCurve cv;
        cv.path = cmds;
        for (const PathCommand& c : cmds)
            for (const Point& p : c.points) cv.pts.push_back(p);
        out.curves.push_back(std::move(cv));
    }

    void add_path(FPDF_PAGEOBJECT obj, const Matrix& m) {
        int fillmode = FPDF_FILLMODE_NONE;
        FPDF_BOOL stroke = 0;
        if (!FPDFPath_GetDrawMode(obj, &fillmode, &stroke)) return;
        if (fillmode == FPDF_FILLMODE_NONE && !stroke) return;  // clip-only or unpainted path
        const int n = FPDFPath_CountSegments(obj);
        std::vector<PathCommand> cmds;
        std::vector<Point> bezier;
        // A filled sub-path is closed by the fill, drawn closing line or not (as filled
        // arrowheads of many CAD programs are written); a closed one takes its closing line.
        const bool filled = fillmode != FPDF_FILLMODE_NONE;
        auto flush = [&] {
            if (filled && cmds.size() >= 3 &&
                std::none_of(cmds.begin(), cmds.end(), [](const PathCommand& c) { return c.op == "h"; }))
                cmds.push_back({"h", {}});
            if (!cmds.empty()) add_subpath(cmds);
            cmds.clear();
        };
        for (int i = 0; i < n; ++i) {
            FPDF_PATHSEGMENT seg = FPDFPath_GetPathSegment(obj, i);
            if (!seg) continue;
            float x = 0, y = 0;
            if (!FPDFPathSegment_GetPoint(seg, &x, &y)) continue;
            const Point p = to_parser(m.apply(x, y));
            switch (FPDFPathSegment_GetType(seg)) {
                case FPDF_SEGMENT_MOVETO:
                    flush();
                    bezier.clear();
                    cmds.push_back({"m", {p}});
                    break;
                case FPDF_SEGMENT_LINETO:
                    bezier.clear();
                    cmds.push_back({"l", {p}});
                    break;
                case FPDF_SEGMENT_BEZIERTO:
                    bezier.push_back(p);
                    if (bezier.size() == 3) {
                        cmds.push_back({"c", bezier});
                        bezier.clear();
                    }
                    break;
                default: continue;
            }
            if (FPDFPathSegment_GetClose(seg)) cmds.push_back({"h", {}});
        }
        flush();
    }

    void add_image(FPDF_PAGEOBJECT obj, const Matrix& m) {
        const Point corners[4] = {to_parser(m.apply(0, 0)), to_parser(m.apply(1, 0)),
                                  to_parser(m.apply(0, 1)), to_parser(m.apply(1, 1))};
        ContentPicture pic;
        pic.x0 = pic.x1 = corners[0].first;
        pic.top = pic.bottom = corners[0].second;
        for (const Point& p : corners) {
            pic.x0 = std::min(pic.x0, p.first);
            pic.x1 = std::max(pic.x1, p.first);
            pic.top = std::min(pic.top, p.second);
            pic.bottom = std::max(pic.bottom, p.second);
        }
        unsigned int w = 0, h = 0;
        if (FPDFImageObj_GetImagePixelSize(obj, &w, &h)) {
            pic.src_width = w;
            pic.src_height = h;
        }
        for (double v : {pic.x0, pic.x1, pic.top, pic.bottom})
            if (!std::isfinite(v)) return;
        out.pictures.push_back(pic);
    }

    void walk(FPDF_PAGEOBJECT obj, const Matrix& parent, int depth) {
        const int type = FPDFPageObj_GetType(obj);
        if (type == FPDF_PAGEOBJ_PATH) {
            add_path(obj, then(matrix_of(obj), parent));
        } else if (type == FPDF_PAGEOBJ_IMAGE) {
            add_image(obj, then(matrix_of(obj), parent));
        } else if (type == FPDF_PAGEOBJ_FORM && depth < MAX_FORM_DEPTH) {
            const Matrix m = then(matrix_of(obj), parent);
            const int n = FPDFFormObj_CountObjects(obj);
            for (int i = 0; i < n; ++i) {
                FPDF_PAGEOBJECT child = FPDFFormObj_GetObject(obj, static_cast<unsigned long>(i));
                if (child) walk(child, m, depth + 1);
            }
        }
    }
};

std::string box_text(const kv::pdfium::Box& b) {
    std::string s = "[";
    const double v[4] = {b.left, b.bottom, b.right, b.top};
    for (int i = 0; i < 4; ++i) {
        if (i) s += ", ";
        s += kv::num::py_repr(kv::num::py_round(v[i], 1));
    }
    return s + "]";
}

}  // namespace

std::vector<Char> read_chars(FPDF_TEXTPAGE textpage, double left, double top) {
    std::vector<Char> chars;
    const int n = FPDFText_CountChars(textpage);
    if (n < 0) throw kv::ValueError("无法读取页面文字层的字符数");
    chars.reserve(static_cast<std::size_t>(n));
    for (int next = 0; next < n;) {
        const int i = next++;
        if (FPDFText_IsGenerated(textpage, i) != 0) continue;
        unsigned int cp = FPDFText_GetUnicode(textpage, i);
        if (is_skipped_space(cp)) continue;
        if (cp >= 0xD800 && cp <= 0xDBFF && next < n) {
            // a character beyond the BMP comes as two UTF-16 halves; the low half is
            // consumed with it, also when the character is then left out
            unsigned int lo = FPDFText_GetUnicode(textpage, next);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                ++next;
            }
        }
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
        // PDFium hands a hyphen that ends a line back as U+0002; the page shows a hyphen.
        if (cp == 0x2) cp = '-';
        FS_RECTF r{0, 0, 0, 0};
        if (!FPDFText_GetLooseCharBox(textpage, i, &r)) continue;
        const double rad = FPDFText_GetCharAngle(textpage, i);
        double angle = 0;
        if (rad >= 0) {
            const double deg = rad * 180.0 / std::numbers::pi;
            angle = std::fmod(360.0 - deg, 360.0);
            if (angle < 0) angle += 360.0;
            if (angle >= 360.0) angle = 0.0;
        }
        // PDFium gives the size set with Tf; text drawn at "1 Tf" and scaled by its matrix
        // (common in CAD and cairo output) takes the matrix's vertical scale as well.
        double size = FPDFText_GetFontSize(textpage, i);
        FS_MATRIX m{1, 0, 0, 1, 0, 0};
        if (FPDFText_GetMatrix(textpage, i, &m)) {
            std::optional<Point> origin;
            double ox = 0, oy = 0;
            if (FPDFText_GetCharOrigin(textpage, i, &ox, &oy)) origin = Point{ox, oy};
            if (const std::optional<Upright> up = upright_of(m, r, origin)) {
                angle = up->angle;
                r = up->box;
                size *= up->scale;
            } else {
                const double scale = std::hypot(static_cast<double>(m.c), static_cast<double>(m.d));
                if (std::isfinite(scale) && scale > 0) size *= scale;
            }
        }
        Char c;
        c.text = utf8(static_cast<char32_t>(cp));
        c.x0 = r.left - left;
        c.y0 = top - r.top;
        c.x1 = r.right - left;
        c.y1 = top - r.bottom;
        c.angle = angle;
        c.size = size;
        if (!std::isfinite(c.x0) || !std::isfinite(c.y0) || !std::isfinite(c.x1) || !std::isfinite(c.y1))
            continue;
        chars.push_back(std::move(c));
    }
    return chars;
}

ContentPage read_content(const kv::pdfium::Page& page, const kv::pdfium::Box& media,
                         const kv::pdfium::Box& crop) {
    Parser p;
    p.media_h = media.top - media.bottom;
    const Point tl = p.to_parser({crop.left, crop.top});
    const Point br = p.to_parser({crop.right, crop.bottom});
    p.out.cropbox = {tl.first, tl.second, br.first, br.second};
    const int n = FPDFPage_CountObjects(page.get());
    for (int i = 0; i < n; ++i) {
        FPDF_PAGEOBJECT obj = FPDFPage_GetObject(page.get(), i);
        if (obj) p.walk(obj, Matrix{}, 0);
    }
    return std::move(p.out);
}

ContentPage read_content(const PdfSource& path, int page_no) {
    check_page_content(path, page_no);
    kv::pdfium::Lock lock;
    kv::pdfium::Document doc(path);
    kv::pdfium::Page page(doc, page_no);
    const auto media = kv::pdfium::media_box(doc, page);
    return read_content(page, media, kv::pdfium::crop_box(page, media));
}

namespace {

// What a page gives while it is open in PDFium. `text`: the page's text layer when it is open
// already, else it is opened here once the page has passed its checks.
struct OpenRead {
    PageData pd;
    kv::pdfium::Box media, crop;
    ContentPage content;
};

OpenRead read_open(const kv::pdfium::Document& doc, const kv::pdfium::Page& page, int page_no,
                   const kv::pdfium::TextPage* text) {
    OpenRead r;
    PageData& pd = r.pd;
    pd.converted = doc.meta_text("Producer") == CAD_PRODUCER;
    kv::pdfium::Box& media = r.media;
    kv::pdfium::Box& crop = r.crop;
    const int rot = kv::pdfium::rotation_degrees(page);
    if (rot != 0) throw PageRefused("页面带 /Rotate=" + std::to_string(rot) + "，暂不支持");
    media = kv::pdfium::media_box(doc, page);
    crop = kv::pdfium::crop_box(page, media);
    if (crop.left < media.left - 0.5 || crop.bottom < media.bottom - 0.5 || crop.right > media.right + 0.5 ||
        crop.top > media.top + 0.5)
        throw PageRefused("页面的裁剪框（CropBox " + box_text(crop) + "）超出了纸张（MediaBox " + box_text(media) +
                          "），暂不支持。请用 PDF 软件「打印为 PDF」另存一份再打开");
    pd.width = crop.right - crop.left;
    pd.height = crop.top - crop.bottom;
    if (!(pd.width > 0) || !(pd.height > 0))
        throw kv::ValueError("页面尺寸为零（裁剪框 " + box_text(crop) + "），无法读取第 " +
                             std::to_string(page_no + 1) + " 页");
    if (text) {
        pd.chars = read_chars(text->get(), crop.left, crop.top);
    } else {
        kv::pdfium::TextPage own(page);
        pd.chars = read_chars(own.get(), crop.left, crop.top);
    }
    r.content = read_content(page, media, crop);
    return r;
}

// The page model from what the open page gave.
PageData finish(OpenRead r) {
    PageData pd = std::move(r.pd);
    const kv::pdfium::Box& media = r.media;
    const kv::pdfium::Box& crop = r.crop;
    const ContentPage& content = r.content;
    const bool cropped = std::abs(media.left - crop.left) > 0.01 || std::abs(media.bottom - crop.bottom) > 0.01 ||
                         std::abs(media.right - crop.right) > 0.01 || std::abs(media.top - crop.top) > 0.01;
    pd.segments = read_segments(content, content.cropbox[0], content.cropbox[1]);

    double area = 0;
    const ContentPicture* largest = nullptr;
    double largest_area = 0;
    for (const ContentPicture& pic : content.pictures) {
        const double a = (pic.x1 - pic.x0) * (pic.bottom - pic.top);
        area += a;
        if (!largest || a > largest_area) {
            largest = &pic;
            largest_area = a;
        }
    }
    double density = 0.0;
    if (largest && largest->x1 > largest->x0)
        density = static_cast<double>(largest->src_width) / (largest->x1 - largest->x0);

    if (cropped) {
        const double w = pd.width, h = pd.height;
        std::erase_if(pd.chars, [w, h](const Char& c) {
            return !(c.cx() >= 0 && c.cx() <= w && c.cy() >= 0 && c.cy() <= h);
        });
        std::erase_if(pd.segments, [w, h](const Segment& s) {
            return !(std::max(s.x0, s.x1) >= 0 && std::min(s.x0, s.x1) <= w && std::max(s.y0, s.y1) >= 0 &&
                     std::min(s.y0, s.y1) <= h);
        });
    }
    pd.image_cover = area / (pd.width * pd.height);
    pd.image_px_per_pt = density;
    return pd;
}

// Page models read while the pages of a file were open for counting their characters, kept for
// the next load of the same page of the unchanged file and handed out once (a reader that loads
// the page a second time reads it afresh). Only the last file's are kept.
struct FileKey {
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long long mtime_ns = 0, ctime_ns = 0;
    bool operator==(const FileKey&) const = default;
};

std::optional<FileKey> key_of(const PdfSource& src) {
    if (src.is_bytes()) return std::nullopt;
    struct stat st {};
    if (::stat(src.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileKey{src.path(),
                   st.st_dev,
                   st.st_ino,
                   st.st_size,
                   st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec,
                   st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec};
}

constexpr int MAX_KEPT_PAGES = 32;

std::mutex g_kept_mu;
std::optional<FileKey> g_kept_key;
std::map<int, PageData> g_kept;

void keep_pages(const FileKey& key, std::map<int, PageData> pages) {
    std::lock_guard lk(g_kept_mu);
    g_kept_key = key;
    g_kept = std::move(pages);
}

std::optional<PageData> take_kept(const PdfSource& src, int page_no) {
    std::lock_guard lk(g_kept_mu);
    if (g_kept.empty()) return std::nullopt;
    const auto key = key_of(src);
    if (!key || key != g_kept_key) return std::nullopt;
    auto it = g_kept.find(page_no);
    if (it == g_kept.end()) return std::nullopt;
    PageData pd = std::move(it->second);
    g_kept.erase(it);
    return pd;
}

// What the page gives while it is open in PDFium, after its content check.
OpenRead open_checked_page(const PdfSource& path, int page_no) {
    OpenRead r;
    {
        kv::pdfium::Lock lock;
        kv::pdfium::Document doc(path);
        kv::pdfium::Page page(doc, page_no);
        r = read_open(doc, page, page_no, nullptr);
    }
    return r;
}

// load_page after the page's content check.
PageData load_checked_page(const PdfSource& path, int page_no) {
    if (auto kept = take_kept(path, page_no)) return std::move(*kept);
    return finish(open_checked_page(path, page_no));
}

}  // namespace

std::vector<int> text_char_counts(const PdfSource& path) {
    check_page_content(path, ALL_PAGES);
    const auto key = key_of(path);
    std::map<int, OpenRead> reads;
    std::vector<int> counts;
    {
        kv::pdfium::Lock lock;
        kv::pdfium::Document doc(path);
        const int n = doc.page_count();
        counts.reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            kv::pdfium::Page page(doc, i);
            kv::pdfium::TextPage text(page);
            counts.push_back(text.count_chars());
            if (!key || n > MAX_KEPT_PAGES) continue;
            try {
                reads.emplace(i, read_open(doc, page, i, &text));
            } catch (const std::exception&) {
                // a page its own load refuses is read (and refused) again there
            }
        }
    }
    if (key) {
        std::map<int, PageData> pages;
        for (auto& [i, r] : reads) {
            try {
                pages.emplace(i, finish(std::move(r)));
            } catch (const std::exception&) {
            }
        }
        keep_pages(*key, std::move(pages));
    }
    return counts;
}

PageData load_page(const PdfSource& path, int page_no) {
    check_page_content(path, page_no);
    return load_checked_page(path, page_no);
}

// Two threads: one runs the content check of the pages in order, the other opens each page in
// PDFium once its check has passed, while the reader searches the page before.
struct PageLoader::Ahead {
    static constexpr std::size_t kDepth = 2;  // pages read and not yet taken
    static constexpr int kChecksAhead = 2;    // pages checked and not yet read
    // A page read: its model kept from an earlier reading, or what PDFium gave (the model is
    // finished by the reader of the pages, off the reading thread), or the error of reading it.
    struct Read {
        int page_no = 0;
        std::optional<PageData> page;
        std::optional<OpenRead> open;
        std::exception_ptr error;
    };
    std::mutex mu;
    std::condition_variable cv;
    int count = 0;
    bool stop = false;
    int checked = 0;      // pages 0 .. checked - 1 have passed their check
    int reading = 0;      // the page the reading thread reads next
    std::exception_ptr check_error;  // of page `checked`, which ends the checks
    std::deque<Read> ready;  // read and not yet taken, in page order
    int next = 0;         // the page load is expected to ask for next
    bool ended = false;   // the reading thread has read its last page
    std::thread checker, reader;
};

PageLoader::PageLoader(const PdfSource& path) : path_(path), check_(std::make_unique<ContentCheck>(path)) {}

PageLoader::~PageLoader() { stop_ahead(); }

PageData PageLoader::read(int page_no) {
    // A page model kept from a reading of the unchanged file passed its check then.
    if (auto kept = take_kept(path_, page_no)) return std::move(*kept);
    check_->check(page_no);
    return finish(open_checked_page(path_, page_no));
}

void PageLoader::read_ahead(int count) {
    stop_ahead();
    if (count <= 0) return;
    auto ahead = std::make_unique<Ahead>();
    ahead->count = count;
    Ahead& a = *ahead;
    auto check_pages = [this, &a] {
        for (int i = 0; i < a.count; ++i) {
            {
                std::unique_lock lk(a.mu);
                a.cv.wait(lk, [&a, i] { return a.stop || i < a.reading + Ahead::kChecksAhead; });
                if (a.stop) return;
            }
            std::exception_ptr error;
            try {
                check_->check(i);
            } catch (...) {
                error = std::current_exception();
            }
            {
                std::lock_guard lk(a.mu);
                if (error) a.check_error = error;
                else a.checked = i + 1;
            }
            a.cv.notify_all();
            if (error) return;
        }
    };
    auto read_each = [this, &a] {
        for (int i = 0; i < a.count; ++i) {
            Ahead::Read r;
            r.page_no = i;
            {
                std::unique_lock lk(a.mu);
                a.cv.wait(lk, [&a] { return a.stop || a.ready.size() < Ahead::kDepth; });
                if (a.stop) break;
            }
            r.page = take_kept(path_, i);
            bool check_here = false;
            if (!r.page) {
                std::unique_lock lk(a.mu);
                a.cv.wait(lk, [&a, i] { return a.stop || a.checked > i || a.check_error; });
                if (a.stop) break;
                // The checks ended at this page, or at a kept page before it (the checking
                // thread has then let go of the check, and it is run here).
                if (a.checked == i && a.check_error) r.error = a.check_error;
                else if (a.checked < i) check_here = true;
            }
            if (check_here) {
                try {
                    check_->check(i);
                } catch (...) {
                    r.error = std::current_exception();
                }
            }
            if (!r.page && !r.error) {
                try {
                    r.open = open_checked_page(path_, i);
                } catch (...) {
                    r.error = std::current_exception();
                }
            }
            const bool failed = static_cast<bool>(r.error);
            {
                std::lock_guard lk(a.mu);
                a.ready.push_back(std::move(r));
                a.reading = i + 1;
            }
            a.cv.notify_all();
            if (failed) break;
        }
    };
    auto read_pages = [&a, read_each] {
        // Anything that fails outside a page's own reading (memory running out while a page is
        // handed over) ends the reading ahead: the pages not handed over are read when asked for.
        try {
            read_each();
        } catch (...) {
        }
        {
            std::lock_guard lk(a.mu);
            a.ended = true;
            a.stop = true;  // the checks end with the reading
        }
        a.cv.notify_all();
    };
    try {
        a.checker = std::thread(check_pages);
        a.reader = std::thread(read_pages);
    } catch (...) {  // no threads or no memory for them
        {
            std::lock_guard lk(a.mu);
            a.stop = true;
        }
        a.cv.notify_all();
        if (a.checker.joinable()) a.checker.join();
        return;  // pages are read when asked for
    }
    ahead_ = std::move(ahead);
}

void PageLoader::stop_ahead() noexcept {
    if (!ahead_) return;
    {
        std::lock_guard lk(ahead_->mu);
        ahead_->stop = true;
    }
    ahead_->cv.notify_all();
    ahead_->reader.join();
    ahead_->checker.join();
    ahead_.reset();
}

PageData PageLoader::load(int page_no) {
    if (ahead_) {
        Ahead& a = *ahead_;
        std::unique_lock lk(a.mu);
        if (page_no == a.next) {
            a.cv.wait(lk, [&a] { return !a.ready.empty() || a.ended; });
            if (!a.ready.empty()) {
                Ahead::Read r = std::move(a.ready.front());
                a.ready.pop_front();
                ++a.next;
                lk.unlock();
                a.cv.notify_all();
                if (r.error) std::rethrow_exception(r.error);
                if (r.open) return finish(std::move(*r.open));
                return std::move(*r.page);
            }
        }
        lk.unlock();
        stop_ahead();
    }
    return read(page_no);
}

}  // namespace kv::pdfio
