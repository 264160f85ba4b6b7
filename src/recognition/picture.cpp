// The picture work of scanned pages: grey picture, ink, lines, straightening, page model, regions.
#include "recognition/picture.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

#include <opencv2/imgproc.hpp>

#include "core/config.hpp"
#include "extract/regions.hpp"
#include "recognition/entry.hpp"
#include "recognition/recognition.hpp"
#include "recognition/recognition_internal.hpp"
#include "util/errors.hpp"

namespace kv::scan {

namespace {

// Turns a scanned page picture into an upright picture, and an upright picture into page data
// measured in points. Straightening applies the quarter or half turn first and the small skew
// second, because the skew matrix is built from the size the turned picture has. Page reading
// takes one stamp-free grey picture and feeds it both to text recognition and to the ink mask.
// Lines come from that mask, and the ink grid is built last, since it needs the characters and
// frame lines found before it in order to clear them. Pixels become points by dividing by
// px_per_pt, so each step must be given the same scale.
const kv::config::Record& cfg() { return kv::config::load("ocr"); }

using detail::ocr_positive;

cv::Mat view(const Image& img) { return kv::ocr::as_mat(img); }

Image from_mat(const cv::Mat& m) {
    Image out;
    out.width = m.cols;
    out.height = m.rows;
    out.channels = m.channels();
    // The copy below reads one unbroken run of bytes, so a matrix with gaps between its rows is
    // cloned into a packed one first.
    cv::Mat c = m.isContinuous() ? m : m.clone();
    out.pixels.assign(c.data, c.data + c.total() * c.elemSize());
    return out;
}

cv::Mat to_rgb(const cv::Mat& m) {
    if (m.channels() == 3) return m;
    cv::Mat rgb;
    cv::cvtColor(m, rgb, cv::COLOR_GRAY2RGB);
    return rgb;
}

// The range is checked before the cast because converting a double that does not fit an int is
// undefined. The 1e9 limit also leaves room for the small margins callers add. Truncation goes
// towards zero: 12.9 gives 12 and -0.5 gives 0.
int trunc_int(double v) {
    if (!std::isfinite(v) || std::abs(v) > 1e9) throw ValueError("页面坐标超出范围");
    return static_cast<int>(v);
}
int ceil_int(double v) { return trunc_int(std::ceil(v)); }

// Clears rows [top, bottom) and columns [left, right) of the mask, clamped to the picture.
void clear_box(cv::Mat& m, int left, int top, int right, int bottom) {
    left = std::clamp(left, 0, m.cols), right = std::clamp(right, 0, m.cols);
    top = std::clamp(top, 0, m.rows), bottom = std::clamp(bottom, 0, m.rows);
    // The sub-rectangle shares the mask's memory, so the caller's matrix itself changes. A box
    // wholly outside the picture collapses to zero width or height and is skipped.
    if (right > left && bottom > top) m(cv::Rect(left, top, right - left, bottom - top)).setTo(0);
}

}  // namespace

cv::Mat gray_without_stamps(const cv::Mat& rgb) {
    if (rgb.channels() != 3) return rgb;
    std::vector<cv::Mat> ch;
    cv::split(rgb, ch);
    cv::Mat out;
    // Taken pixel by pixel: a red stamp pixel (230, 40, 50) becomes 230, close to paper, while
    // black print (30, 30, 30) stays at 30.
    cv::max(ch[0], ch[1], out);
    cv::max(out, ch[2], out);
    return out;
}

cv::Mat ink_mask(const cv::Mat& gray) {
    if (gray.type() != CV_8UC1) throw ValueError("找墨迹要用 8 位灰度图");
    cv::Mat blur, bin;
    cv::GaussianBlur(gray, blur, cv::Size(3, 3), 0);
    // Otsu's method picks the threshold, so the 0 passed here is ignored; the inverted mode makes
    // the dark side 255.
    cv::threshold(blur, bin, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
    return bin;
}

namespace {
Straightened straighten_impl(Image img, std::optional<int> force_turn, double force_skew);
kv::pdfio::PageData read_page_impl(const Image& img, PaperSize size, const kv::progress::Progress& progress);
}  // namespace

namespace picture {

// OpenCV failures become Chinese errors here; their own text goes to the log.
Straightened straighten(Image img, std::optional<int> force_turn, double force_skew) {
    kv::ocr::detail::GiveBackOnExit give_back;
    try {
        return straighten_impl(std::move(img), force_turn, force_skew);
    } catch (const cv::Exception& e) {
        kv::ocr::detail::rethrow_cv(e);
    }
}

kv::pdfio::PageData read_page(const Image& img, PaperSize size, const kv::progress::Progress& progress) {
    kv::ocr::detail::GiveBackOnExit give_back;
    try {
        return read_page_impl(img, size, progress);
    } catch (const cv::Exception& e) {
        kv::ocr::detail::rethrow_cv(e);
    }
}

}  // namespace picture

namespace {
Straightened straighten_impl(Image img, std::optional<int> force_turn, double force_skew) {
    cv::Mat src = view(img);
    int turn = 0;
    double skew = 0.0;
    // force_skew counts only when force_turn is given. A forced turn of 0 is valid and means that
    // only the skew is to be corrected.
    if (!force_turn) {
        kv::ocr::Rotation r = kv::ocr::page_rotation(src);
        turn = r.turn, skew = r.skew;
    } else {
        turn = *force_turn, skew = force_skew;
    }
    double min_deg = kv::config::number(cfg(), "deskew_min_deg", "ocr");
    Straightened out;
    // This matrix looks into img's pixels, which are replaced below, so it is dropped first.
    src.release();
    // Each step writes into a page picture of its own and lets the one before go, so that at
    // most two pictures of the page are held at once.
    auto into = [](const Image& from, int w, int h, const std::function<void(const cv::Mat&, cv::Mat&)>& step) {
        Image to{w, h, from.channels, {}};
        // Widening w first makes the whole product size_t, so a large page does not overflow int.
        to.pixels.resize(static_cast<std::size_t>(w) * h * from.channels);
        cv::Mat dst = view(to);
        const uint8_t* data = dst.data;
        step(view(from), dst);
        // OpenCV writes into the given buffer only if its size and type fit the result, and
        // otherwise allocates another. The pointer comparison catches that case; without it the
        // untouched zero pixels of `to` would be returned.
        if (dst.data != data) return from_mat(dst);  // the step made a buffer of its own
        return to;
    };
    if (turn != 0) {
        int code;
        if (turn == 90)
            code = cv::ROTATE_90_CLOCKWISE;
        else if (turn == 180)
            code = cv::ROTATE_180;
        else if (turn == 270)
            code = cv::ROTATE_90_COUNTERCLOCKWISE;
        else
            throw KeyError("没有 " + std::to_string(turn) + "° 的转法");
        // A quarter turn swaps the sides, so 3000 x 2000 becomes 2000 x 3000; a half turn keeps
        // them.
        const bool quarter = turn != 180;
        img = into(img, quarter ? img.height : img.width, quarter ? img.width : img.height,
                   [&](const cv::Mat& a, cv::Mat& b) { cv::rotate(a, b, code); });
        out.notes.push_back(std::string("图纸是") + (turn == 180 ? "倒" : "横") + "着的，已自动转正");
    }
    // Both limits are inclusive. A skew outside them, or one that is not finite, is set to 0 even
    // when forced, so out.skew reports only what was really applied.
    if (std::isfinite(skew) && min_deg <= std::abs(skew) &&
        std::abs(skew) <= kv::config::number(cfg(), "deskew_max_deg", "ocr")) {
        // OpenCV counts positive angles as counter-clockwise, so a skew of 1.5 turns the picture
        // 1.5° clockwise about its centre.
        cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(img.width / 2.0f, img.height / 2.0f), -skew, 1.0);
        cv::Scalar white = img.channels == 3 ? cv::Scalar(255, 255, 255) : cv::Scalar(255);
        img = into(img, img.width, img.height, [&](const cv::Mat& a, cv::Mat& b) {
            // The size stays the same, so the outermost corners may be cut off. The wedges that
            // open up are filled with white, as black ones would later count as ink.
            cv::warpAffine(a, b, m, a.size(), cv::INTER_CUBIC, cv::BORDER_CONSTANT, white);
        });
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.1f", std::abs(skew));
        out.notes.push_back(std::string("图纸歪了 ") + buf + "°，已自动摆正");
    } else {
        skew = 0.0;
    }
    out.picture = std::move(img);
    out.turn = turn;
    out.skew = skew;
    return out;
}
}  // namespace

std::vector<kv::pdfio::Segment> line_segments(const cv::Mat& ink, double px_per_pt) {
    double min_pt = ocr_positive("line_min_pt");
    double thick_pt = ocr_positive("line_max_thickness_pt");
    if (!std::isfinite(px_per_pt) || px_per_pt <= 0) throw ValueError("图片的分辨率必须是大于 0 的数");
    // At least 10 pixels, whatever the scale: a minimum of 20 pt at 0.4 pixels per point would
    // give 8 and is raised to 10.
    int min_len = std::max(trunc_int(min_pt * px_per_pt), 10);
    double max_thick = thick_pt * px_per_pt;
    cv::Mat bin = ink > 0;  // 255 where ink
    std::vector<kv::pdfio::Segment> out;
    for (bool horizontal : {true, false}) {
        cv::Mat el = cv::getStructuringElement(cv::MORPH_RECT, horizontal ? cv::Size(min_len, 1) : cv::Size(1, min_len));
        cv::Mat opened, labels, stats, centroids;
        // Opening with a bar one pixel thick keeps only unbroken runs of at least min_len pixels
        // in that direction, which drops shorter strokes.
        cv::morphologyEx(bin, opened, cv::MORPH_OPEN, el);
        int n = cv::connectedComponentsWithStats(opened, labels, stats, centroids, 8);
        // Label 0 is the background, so lines start at 1.
        for (int i = 1; i < n; ++i) {
            double x = stats.at<int>(i, cv::CC_STAT_LEFT), y = stats.at<int>(i, cv::CC_STAT_TOP);
            double w = stats.at<int>(i, cv::CC_STAT_WIDTH), h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
            // The height is that of the bounding box, which grows when a line is slightly slanted,
            // hence three times the thickness. With 2 pt at 3 pixels per point, up to 18 pixels
            // pass; taller blocks are dropped.
            if (horizontal && h <= 3 * max_thick) {
                // The segment runs along the middle of the stroke: top 100 and height 4 at 2
                // pixels per point give 51 pt.
                double yc = (y + h / 2) / px_per_pt;
                out.push_back({x / px_per_pt, yc, (x + w) / px_per_pt, yc});
            } else if (!horizontal && w <= 3 * max_thick) {
                double xc = (x + w / 2) / px_per_pt;
                out.push_back({xc, y / px_per_pt, xc, (y + h) / px_per_pt});
            }
        }
    }
    return out;
}

kv::pdfio::InkGrid ink_grid(const cv::Mat& ink, double px_per_pt, PaperSize size,
                            const std::vector<kv::pdfio::Char>& chars,
                            const std::vector<kv::pdfio::Segment>& frames) {
    if (!std::isfinite(px_per_pt) || px_per_pt <= 0) throw ValueError("图片的分辨率必须是大于 0 的数");
    if (!std::isfinite(size.first) || !std::isfinite(size.second) || size.first <= 0 || size.second <= 0)
        throw ValueError("页面大小无效，无法识别");
    // A width of 595.28 pt gives 596 + 1 = 597 columns. The count is checked in long long before
    // the grid is allocated.
    const long long cols = static_cast<long long>(std::ceil(size.first)) + 1;
    const long long rows = static_cast<long long>(std::ceil(size.second)) + 1;
    if (cols * rows > MAX_INK_CELLS) throw ValueError("页面太大了，墨迹格子超过 4000 万个");
    // Clearing works in place, so a copy keeps the caller's mask whole.
    cv::Mat m = ink.clone();
    for (const auto& c : chars)
        clear_box(m, trunc_int(c.x0 * px_per_pt) - 1, trunc_int(c.y0 * px_per_pt) - 1, ceil_int(c.x1 * px_per_pt) + 1,
                  ceil_int(c.y1 * px_per_pt) + 1);
    // Segments hold only a centre line, so the stroke's thickness is cleared to either side. With
    // 2 pt at 3 pixels per point the pad is 7, and a level line at y = 50 pt clears rows 143 to
    // 156.
    const int pad = trunc_int(ocr_positive("line_max_thickness_pt") * px_per_pt) + 1;
    for (const auto& s : frames)
        clear_box(m, trunc_int(std::min(s.x0, s.x1) * px_per_pt) - pad, trunc_int(std::min(s.y0, s.y1) * px_per_pt) - pad,
                  trunc_int(std::max(s.x0, s.x1) * px_per_pt) + pad, trunc_int(std::max(s.y0, s.y1) * px_per_pt) + pad);
    cv::Mat f, small;
    // As floats from 0 to 1, the area averaging below yields each cell's share of ink without
    // rounding it to whole steps.
    m.convertTo(f, CV_32F, 1.0 / 255.0);
    cv::resize(f, small, cv::Size(static_cast<int>(cols), static_cast<int>(rows)), 0, 0, cv::INTER_AREA);
    kv::pdfio::InkGrid g;
    g.cols = static_cast<int>(cols);
    g.rows = static_cast<int>(rows);
    g.cells.resize(static_cast<std::size_t>(cols * rows));
    for (int r = 0; r < g.rows; ++r) {
        const float* row = small.ptr<float>(r);
        // A cell counts as ink above 4% cover. With 6 x 6 pixels per cell, one ink pixel (0.028)
        // is too little and two (0.056) are enough.
        for (int c = 0; c < g.cols; ++c) g.cells[static_cast<std::size_t>(r) * g.cols + c] = row[c] > 0.04f;
    }
    return g;
}

namespace {
kv::pdfio::PageData read_page_impl(const Image& img, PaperSize size, const kv::progress::Progress& progress) {
    const double width = size.first, height = size.second;
    if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0)
        throw ValueError("页面宽度或高度为 0，无法识别");
    // a grey picture is its own stamp-free grey (no colour copy is made of it)
    const cv::Mat gray = gray_without_stamps(view(img));
    // The scale comes from the width alone and is used for heights too, so the picture must have
    // the page's proportions. For example, 1190 pixels across 595 pt give 2.
    const double px_per_pt = gray.cols / width;
    cv::Mat clean;
    cv::cvtColor(gray, clean, cv::COLOR_GRAY2RGB);
    auto lines = kv::ocr::read_lines(clean, nullptr, progress.sub(0.0, OCR_END));
    auto chars = kv::ocr::to_chars(lines, px_per_pt);
    progress(OCR_END, "取图线");
    cv::Mat ink = ink_mask(gray);
    auto segs = line_segments(ink, px_per_pt);
    std::vector<kv::pdfio::Segment> frames;
    // Besides recognised frames, any line longer than half the longer page side is cleared from
    // the grid: over 421 pt on a page 842 pt high. The lines still stay in page.segments.
    for (const auto& s : segs)
        if (kv::regions::is_frame(s, width, height) || s.length() > 0.5 * std::max(width, height)) frames.push_back(s);
    kv::pdfio::PageData page;
    page.width = width;
    page.height = height;
    // Must come before chars is moved into the page on the next line, as the grid still reads it.
    page.ink = ink_grid(ink, px_per_pt, size, chars, frames);
    page.chars = std::move(chars);
    page.segments = std::move(segs);
    page.image_cover = 1.0;
    page.source = kv::pdfio::PageSource::ocr;
    progress(1.0, "取图线");
    return page;
}
}  // namespace

// Uses the same grey conversion and recognition as a full page, but extracts no lines or ink. The
// offset lets to_chars place the characters on the page instead of within the region.
std::vector<kv::pdfio::Char> picture::read_region(const Image& pic, double px_per_pt,
                                                  std::pair<double, double> offset) {
    cv::Mat gray = gray_without_stamps(view(pic));
    cv::Mat clean;
    cv::cvtColor(gray, clean, cv::COLOR_GRAY2RGB);
    auto lines = kv::ocr::read_lines(clean);
    return kv::ocr::to_chars(lines, px_per_pt, offset);
}

}  // namespace kv::scan
