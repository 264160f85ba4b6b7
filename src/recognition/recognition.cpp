// Text recognition: settings, the shared engine, box detection, strips, the line reader and
// the page orientation probe.
#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <numeric>

#include <opencv2/imgproc.hpp>

#include "core/applog.hpp"
#include "recognition/recognition_internal.hpp"
#include "util/errors.hpp"
#include "util/stats.hpp"
#include "util/text.hpp"

namespace kv::ocr {
namespace detail {

namespace {

const applog::Logger& logger() {
    static const applog::Logger log = applog::get_logger("src.extract.ocr");
    return log;
}

// The lock guards only the pointer, so engine() and the test setter never swap or build it at the
// same time. Detection and recognition run after it has been released.
std::mutex engine_lock;
std::shared_ptr<kv::platform::OcrEngine> engine_held;

}  // namespace

const kv::config::Record& cfg() { return kv::config::load("ocr"); }

double positive(const kv::config::Record& rec, const char* key, const char* where) {
    double v = kv::config::number(rec, key, where);
    // The finite test is needed because NaN compares false with everything and would slip past v
    // <= 0.
    if (!std::isfinite(v) || v <= 0)
        throw ValueError(std::string("配置 ") + where + " 的 " + key + " 必须是大于 0 的数");
    return v;
}

// Works byte by byte, which is sound for UTF-8: the byte 0x20 never occurs inside a multi-byte
// character.
std::string no_spaces(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        if (c != ' ') out += c;
    return out;
}

void rethrow_cv(const std::exception& e) {
    logger().error("image operation failed: %s", e.what());
    throw ValueError("图像处理出错，没能读这张图");
}

kv::platform::OcrEngine& engine() {
    std::lock_guard<std::mutex> lock(engine_lock);
    if (!engine_held) {
        const auto& c = cfg();
        double side = positive(c, "det_max_side_px", "ocr");
        // The bound comes before the cast because converting a double outside int's range is
        // undefined. A fraction is then cut off, not rounded.
        if (side > 100000) throw ValueError("配置 ocr 的 det_max_side_px 太大");
        kv::platform::OcrEngineSettings s;
        s.det_max_side_px = static_cast<int>(side);
        s.min_text_score = kv::config::number(c, "min_text_score", "ocr");
        const auto& models = kv::config::section(c, "models", "ocr");
        // Keys other than det and rec are passed over, and an entry that is empty or not a string
        // leaves that model setting at its default.
        for (auto it = models.begin(); it != models.end(); ++it) {
            if (it.key() != "det" && it.key() != "rec") continue;
            if (!it.value().is_string() || it.value().get<std::string>().empty()) continue;
            (it.key() == "det" ? s.det_model : s.rec_model) =
                kv::platform::configured_model(it.value().get<std::string>(), kv::config::CONFIG_DIR().parent_path());
        }
        // The pointer is assigned last, so an exception from the settings or the engine's
        // construction leaves it null and the next call builds again.
        engine_held = kv::platform::make_onnx_ocr_engine(s, kv::config::CONFIG_DIR().parent_path());
    }
    return *engine_held;
}

void set_engine_for_tests(std::shared_ptr<kv::platform::OcrEngine> e) {
    std::lock_guard<std::mutex> lock(engine_lock);
    engine_held = std::move(e);
}

// ------------------------------------------------------------------------------------
// Boxes
// ------------------------------------------------------------------------------------

Axes quad_axes(const Quad& q) {
    auto len = [](cv::Point2d v) { return std::hypot(v.x, v.y); };
    // The quad's corners are taken in order round the box: q0-q1 lies opposite q3-q2, and q1-q2
    // opposite q0-q3. Averaging opposite sides gives usable lengths for a box that is not quite a
    // rectangle.
    cv::Point2d e1 = q[1] - q[0], e2 = q[2] - q[1];
    double l1 = (len(q[1] - q[0]) + len(q[2] - q[3])) / 2;
    double l2 = (len(q[2] - q[1]) + len(q[3] - q[0])) / 2;
    Axes a;
    a.center = {(q[0].x + q[1].x + q[2].x + q[3].x) / 4, (q[0].y + q[1].y + q[2].y + q[3].y) / 4};
    // The longer pair of sides is taken as the writing axis; equal sides go to the first. The
    // sense along the axis is still open here, so callers read a strip both ways.
    if (l1 >= l2) {
        // The floor avoids dividing by zero when the edge has no length; the direction then comes
        // out as (0, 0), not NaN.
        double n = std::max(len(e1), 1e-9);
        a.dir = {e1.x / n, e1.y / n};
        a.length = l1, a.height = l2;
    } else {
        double n = std::max(len(e2), 1e-9);
        a.dir = {e2.x / n, e2.y / n};
        a.length = l2, a.height = l1;
    }
    return a;
}

namespace {

struct Bounds {
    double x0, y0, x1, y1;
};
Bounds aabb(const Quad& q) {
    Bounds b{q[0].x, q[0].y, q[0].x, q[0].y};
    for (const auto& p : q) b = {std::min(b.x0, p.x), std::min(b.y0, p.y), std::max(b.x1, p.x), std::max(b.y1, p.y)};
    return b;
}
// OpenCV's contour functions take float or int points, not the doubles a Quad holds.
std::vector<cv::Point2f> f32(const Quad& q) {
    return {cv::Point2f(q[0]), cv::Point2f(q[1]), cv::Point2f(q[2]), cv::Point2f(q[3])};
}

// `img` is handed to the engine, which frees a picture held nowhere else before it detects.
std::vector<Quad> detect_once(cv::Mat img) {
    auto found = engine().detect(std::move(img));
    return found ? *found : std::vector<Quad>{};
}

}  // namespace

// Pools the boxes of both passes, orders them by how far they are to be preferred, then keeps each
// one only if it does not largely overlap a box already kept.
std::vector<Quad> detect(const cv::Mat& img, bool both_ways, const kv::progress::Progress& progress) {
    progress(0.0, "找文字位置");
    struct Tagged {
        Quad q;
        // True when the box lay roughly level in the picture it was detected in: wide on the
        // upright picture, tall for one found on the turned copy.
        bool tag;
        double length;
    };
    std::vector<Tagged> all;
    // The factor 1.3 lets nearly square boxes count as both wide and tall. A box 100 wide and 120
    // high passes here too, since 120 / 1.3 is about 92.
    auto wide = [](const Quad& q) { Bounds b = aabb(q); return (b.x1 - b.x0) >= (b.y1 - b.y0) / 1.3; };
    auto tall = [](const Quad& q) { Bounds b = aabb(q); return (b.y1 - b.y0) >= (b.x1 - b.x0) / 1.3; };
    for (const Quad& q : detect_once(img)) all.push_back({q, wide(q), quad_axes(q).length});
    if (both_ways) {
        progress(0.5, "找文字位置");
        cv::Mat turned;
        cv::rotate(img, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
        const double w = img.cols;
        for (const Quad& t : detect_once(std::move(turned))) {
            Quad q;
            // Undoes the counter-clockwise turn, which took (x, y) to (y, w - 1 - x). With w =
            // 1000, the point (900, 50) became (50, 99), and 999 - 99 gives 900 back.
            for (int i = 0; i < 4; ++i) q[i] = cv::Point2d(w - 1 - t[i].y, t[i].x);
            all.push_back({q, tall(q), quad_axes(q).length});
        }
    }
    // The order decides which duplicate survives: first boxes from the pass where they lay level,
    // then longer ones, so that a whole line is kept before its fragments. Stability puts the
    // upright pass first on ties.
    std::stable_sort(all.begin(), all.end(), [](const Tagged& a, const Tagged& b) {
        if (a.tag != b.tag) return a.tag;
        return a.length > b.length;
    });
    std::vector<Quad> kept;
    std::vector<Bounds> kept_bounds;
    std::vector<double> kept_area;
    for (const Tagged& t : all) {
        Bounds pa = aabb(t.q);
        auto pts = f32(t.q);
        double A = std::max(std::abs(cv::contourArea(pts)), 1.0);
        bool dup = false;
        for (std::size_t k = 0; k < kept.size() && !dup; ++k) {
            const Bounds& pb = kept_bounds[k];
            // A cheap test on the upright bounds spares most pairs the polygon intersection; boxes
            // that merely touch count as apart.
            if (std::min(pa.x1, pb.x1) <= std::max(pa.x0, pb.x0) || std::min(pa.y1, pb.y1) <= std::max(pa.y0, pb.y0))
                continue;
            std::vector<cv::Point2f> inter;
            double I = cv::intersectConvexConvex(pts, f32(kept[k]), inter);
            // Measured against the smaller box, so a fragment inside a long line is dropped. A 30
            // by 20 box within a kept 200 by 20 one shares 600 square pixels, above half of its
            // own 600.
            if (I > 0.5 * std::min(A, kept_area[k])) dup = true;
        }
        if (!dup) {
            kept.push_back(t.q);
            kept_bounds.push_back(pa);
            kept_area.push_back(A);
        }
    }
    return kept;
}

// ------------------------------------------------------------------------------------
// Strips
// ------------------------------------------------------------------------------------

cv::Mat crop(const cv::Mat& img, Vec2 center, Vec2 u, double length, double height) {
    // Checked before the casts below, since a NaN or infinite size cannot be converted to int; the
    // size limit after it also keeps the strip from growing out of hand.
    if (!std::isfinite(length) || !std::isfinite(height) || !std::isfinite(center.first) ||
        !std::isfinite(center.second) || !std::isfinite(u.first) || !std::isfinite(u.second))
        throw ValueError("文字框的位置或大小不是有效数字");
    if (length > 1e6 || height > 1e6) throw ValueError("文字框太大了");
    int w = std::max(static_cast<int>(round_half_even(length)), 4);
    int h = std::max(static_cast<int>(round_half_even(height)), 4);
    // (dx, dy) is the strip's downward direction, u turned a quarter. For text running up the
    // picture, u = (0, -1) gives (1, 0), so the strip comes out level.
    double ux = u.first, uy = u.second, dx = -uy, dy = ux;
    double cx = center.first, cy = center.second;
    // Maps strip pixels to picture pixels, hence WARP_INVERSE_MAP below. For centre (100, 50), u =
    // (1, 0) and a 40 by 10 strip, (0, 0) is taken from (80, 45) and (20, 5) from the centre.
    cv::Mat m = (cv::Mat_<double>(2, 3) << ux, dx, cx - (w / 2.0) * ux - (h / 2.0) * dx, uy, dy,
                 cy - (w / 2.0) * uy - (h / 2.0) * dy);
    cv::Mat out;
    // Whatever reaches beyond the picture is filled white, so padding at an edge looks like blank
    // paper and not like ink.
    cv::warpAffine(img, out, m, cv::Size(w, h), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT,
                   cv::Scalar(255, 255, 255));
    return out;
}

// Results keep the order of the crops, which callers rely on to find a strip's box by index. There
// may be fewer results than crops, so callers bound their loops by both.
std::vector<StripRead> recognize(const std::vector<cv::Mat>& crops) {
    if (crops.empty()) return {};
    auto reads = engine().recognizer().recognize(crops);
    std::vector<StripRead> out;
    std::size_t n = std::min(reads.size(), crops.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto& r = reads[i];
        StripRead s{r.text, r.score, {}};
        // Without usable positions the strip keeps its text and score but has no characters.
        if (!r.text.empty() && r.has_positions && r.column_count != 0) {
            const double cols = r.column_count;
            std::vector<double> conf;
            // Per-character scores are used only when they match the characters one for one;
            // otherwise each character gets the strip's score.
            if (r.confidences && r.confidences->size() == r.chars.size())
                conf = *r.confidences;
            else
                conf.assign(r.chars.size(), r.score);
            std::vector<double> gaps;
            if (r.columns.size() >= 2) {
                for (std::size_t k = 1; k < r.columns.size(); ++k) gaps.push_back(r.columns[k] - r.columns[k - 1]);
            } else {
                gaps.push_back(cols / std::max<double>(1, kv::text::length(r.text)));
            }
            // The median gap stands for every character's width, so one wide blank does not
            // stretch it. With 40 columns, a gap of 4 and a character at column 9, the centre is
            // 9.5 / 40 = 0.2375 and the width 0.1.
            double step = kv::stats::median(gaps);
            std::size_t m = std::min({r.chars.size(), r.columns.size(), conf.size()});
            for (std::size_t k = 0; k < m; ++k)
                s.chars.push_back({r.chars[k], (r.columns[k] + 0.5) / cols, std::max(step, 0.6) / cols, conf[k]});
        }
        out.push_back(std::move(s));
    }
    return out;
}

double angle_of(Vec2 u) {
    // The y component is negated because picture y runs down: u = (0, 1), straight down, gives -90
    // and ends as 270.
    double a = std::atan2(-u.second, u.first) * 180.0 / M_PI;
    double r = std::fmod(a, 360.0);
    if (r < 0) r += 360.0;  // Python's % takes the divisor's sign
    return r + 0.0;         // no negative zero
}

// Level text and text reading upwards are favoured, with 10 degrees of slack past the vertical; 90
// passes, 180 and 270 do not.
bool preferred(double angle) { return angle <= 100 || angle >= 280; }

}  // namespace detail

using namespace detail;

// The view shares the image's pixels without copying, so the image must outlive it. The size test
// ensures that rows lie packed without padding, as cv::Mat assumes here.
cv::Mat as_mat(const kv::pdfio::Image& img) {
    if (img.empty() || (img.channels != 1 && img.channels != 3) ||
        img.pixels.size() != static_cast<std::size_t>(img.width) * img.height * img.channels)
        throw ValueError("图片不是有效的灰度或彩色图");
    return cv::Mat(img.height, img.width, img.channels == 3 ? CV_8UC3 : CV_8UC1,
                   const_cast<uint8_t*>(img.pixels.data()));
}

namespace {

void check_rgb(const cv::Mat& img) {
    if (img.empty() || img.type() != CV_8UC3) throw ValueError("要识别的图片不是 8 位彩色图");
}

// Each box yields two or four candidate strips, the best reading of each box becomes a line, and
// the later steps then correct those lines using the picture.
std::vector<Line> read_lines_impl(const cv::Mat& img, const std::vector<Quad>* boxes,
                                  const kv::progress::Progress& progress) {
    const auto& c = cfg();
    double square_ratio = kv::config::number(c, "square_box_ratio", "ocr");
    double pad = kv::config::number(c, "crop_pad_ratio", "ocr");
    double min_score = kv::config::number(c, "min_text_score", "ocr");
    double single_min = kv::config::number(c, "single_char_min_score", "ocr");
    double bonus = kv::config::number(c, "preferred_bonus", "ocr");
    if (!std::isfinite(pad) || pad < 0) throw ValueError("配置 ocr 的 crop_pad_ratio 必须是不小于 0 的数");

    std::vector<Quad> found;
    if (!boxes) {
        found = detect(img, true, progress.sub(0.0, DETECT_END));
        boxes = &found;
    }
    progress(DETECT_END, "认字");

    struct Geo {
        Vec2 center;
    };
    // One strip to be read; cands, crops and reads run in parallel, and gi leads back to the box
    // in geo.
    struct Cand {
        std::size_t gi;
        Vec2 u;
        double ln, ht;
    };
    std::vector<Geo> geo;
    std::vector<Cand> cands;
    std::vector<cv::Mat> crops;
    for (const Quad& q : *boxes) {
        Axes ax = quad_axes(q);
        // Written as a negated comparison so that a NaN side is skipped as well as one under 3
        // pixels.
        if (!(ax.length >= 3) || !(ax.height >= 3)) continue;
        Vec2 v = ax.dir;
        std::vector<std::pair<Vec2, bool>> dirs{{v, false}, {{-v.first, -v.second}, false}};
        // The long side of a nearly square box says little about the writing direction, so both
        // axes are tried. With a ratio of 1.5, a 40 by 30 box gets four strips, as 40 is below 45.
        if (ax.length < square_ratio * ax.height) {
            dirs.push_back({{-v.second, v.first}, true});
            dirs.push_back({{v.second, -v.first}, true});
        }
        geo.push_back({ax.center});
        for (const auto& [u, perp] : dirs) {
            double ln = perp ? ax.height : ax.length;
            double ht = perp ? ax.length : ax.height;
            // Padding goes on both ends, in proportion to the height, and leaves the centre where
            // it was. With a ratio of 0.25 a 100 by 20 box is read 110 long.
            ln += 2 * pad * ht;
            crops.push_back(crop(img, ax.center, u, ln, ht));
            cands.push_back({geo.size() - 1, u, ln, ht});
        }
    }
    auto reads = recognize(crops);

    std::vector<std::optional<std::pair<double, Line>>> best(geo.size());
    for (std::size_t i = 0; i < cands.size() && i < reads.size(); ++i) {
        const Cand& cd = cands[i];
        const StripRead& r = reads[i];
        std::string text = kv::text::strip(r.text);
        if (text.empty() || r.score < min_score) continue;
        if (kv::text::length(text) == 1 && r.score < single_min) continue;
        double ang = angle_of(cd.u);
        // The bonus only ranks directions; thresholds and the stored score use the plain score.
        // With a bonus of 0.05, 0.90 at 0 degrees beats 0.93 at 180.
        double rank = r.score + (preferred(ang) ? bonus : 0.0);
        if (best[cd.gi] && best[cd.gi]->first >= rank) continue;
        Line l;
        l.text = text;
        l.score = r.score;
        l.angle = ang;
        l.center = geo[cd.gi].center;
        l.u = cd.u;
        l.length = cd.ln;
        l.height = cd.ht;
        for (const LineChar& ch : r.chars) {
            if (kv::text::isspace_all(ch.ch)) continue;
            // Turns fractions of the strip into pixels from its centre: 0.2375 on a strip 110 long
            // becomes about -28.9.
            l.chars.push_back({ch.ch, (ch.offset - 0.5) * cd.ln, ch.width * cd.ln, ch.score});
        }
        best[cd.gi] = std::make_pair(rank, std::move(l));
    }
    std::vector<Line> lines;
    for (auto& b : best)
        if (b) lines.push_back(std::move(b->second));
    // Nested calls run from the inside out: cut-off lines are extended first, then directions are
    // settled, all before merge_lines joins pieces.
    lines = settle_half_turns(img, settle_directions(img, extend_cut_off(img, lines)));
    progress(RECOGNIZE_END, "核对");
    lines = merge_lines(lines);
    for (Line& l : lines) l = settle_blanks(l);
    lines = limit_rows(img, stacked_limits(img, lines));
    lines = frame_symbols(img, ruled_reads(img, sign_shapes(img, cross_check(img, decimal_points(img, lines)))));
    std::vector<Line> fixed;
    fixed.reserve(lines.size());
    for (const Line& l : lines) fixed.push_back(fix_line(l));
    fixed = letter_sizes(img, fit_codes(img, fixed));
    progress(1.0, "核对");
    return fixed;
}

Rotation page_rotation_impl(const cv::Mat& img) {
    const auto& c = cfg();
    double probe = positive(c, "orientation_probe_px", "ocr");
    // Capped at 1, so a small picture is never enlarged; 4000 pixels with a probe of 1000 gives
    // 0.25.
    double k = std::min(1.0, probe / std::max(img.rows, img.cols));
    cv::Mat small = img;
    if (k < 1) {
        int w = std::max(1, static_cast<int>(img.cols * k));
        int h = std::max(1, static_cast<int>(img.rows * k));
        cv::resize(img, small, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    }
    // The caller's picture stays untouched even when no resize took place: the three-channel
    // result needs a new buffer, which only small then refers to.
    if (small.channels() == 1) cv::cvtColor(small, small, cv::COLOR_GRAY2RGB);
    auto boxes = detect(small);
    struct CandLine {
        double area;
        Axes ax;
    };
    std::vector<CandLine> cands;
    for (const Quad& q : boxes) {
        Axes ax = quad_axes(q);
        // Only clearly elongated boxes of readable height vote, as a short box's axis is a poor
        // guide to direction.
        if (ax.length >= 2.5 * ax.height && ax.height >= 6) cands.push_back({ax.length * ax.height, ax});
    }
    if (cands.empty()) return {0, 0.0};
    long long sample = kv::config::integer(c, "orientation_sample_lines", "ocr");
    if (sample < 0) throw ValueError("配置 ocr 的 orientation_sample_lines 不能小于 0");
    std::stable_sort(cands.begin(), cands.end(), [](const CandLine& a, const CandLine& b) { return a.area > b.area; });
    // Sorted by area, so the largest lines are sampled. A sample of 0 leaves nothing to read and
    // the result is no turn and no skew.
    if (static_cast<long long>(cands.size()) > sample) cands.resize(static_cast<std::size_t>(sample));
    std::vector<cv::Mat> strips;
    for (const CandLine& cl : cands) {
        Vec2 v = cl.ax.dir;
        strips.push_back(crop(small, cl.ax.center, v, cl.ax.length, cl.ax.height));
        strips.push_back(crop(small, cl.ax.center, {-v.first, -v.second}, cl.ax.length, cl.ax.height));
    }
    auto reads = recognize(strips);
    std::map<int, double> votes{{0, 0.0}, {90, 0.0}, {180, 0.0}, {270, 0.0}};
    std::vector<std::pair<double, double>> skews;
    for (std::size_t i = 0; i < cands.size() && 2 * i + 1 < reads.size(); ++i) {
        const auto& ra = reads[2 * i];
        const auto& rb = reads[2 * i + 1];
        // When both senses score alike, as text that looks the same upside down can, the line says
        // nothing about the page's sense.
        if (std::abs(ra.score - rb.score) < 0.1) continue;
        Vec2 v = cands[i].ax.dir;
        bool fwd = ra.score > rb.score;
        Vec2 u = fwd ? v : Vec2{-v.first, -v.second};
        const auto& r = fwd ? ra : rb;
        double la = cands[i].ax.length;
        double ang = angle_of(u);
        // Nearest quarter: 358 / 90 rounds to 4, which wraps to 0. As angles count
        // counter-clockwise, the quarter is also the clockwise turn that levels the line.
        long long n = static_cast<long long>(std::nearbyint(ang / 90.0));
        int q = static_cast<int>(((n % 4) + 4) % 4) * 90;
        votes[q] += la * r.score * std::max<double>(kv::text::length(r.text), 1);
        // A limit written small, often beside or over the other one, gets a box tilted by its
        // neighbours: it says which way the page reads, not how far the page is turned.
        if (reads_as_limit(r.text)) continue;
        // Folds the deviation into -180 to 180, so a line at 358 with q = 0 counts as -2, not 358.
        double d = std::fmod(ang - q + 180.0, 360.0);
        if (d < 0) d += 360.0;
        skews.push_back({d - 180.0, la});
    }
    Rotation rot;
    double top = 0.0;
    // The strict comparison gives a tie to the smaller turn, and no votes leave it at 0.
    for (int q : {0, 90, 180, 270})
        if (votes[q] > top) top = votes[q], rot.turn = q;
    if (!skews.empty()) {
        // Takes the median skew weighted by line length, so a few tilted boxes cannot drag it. For
        // skews -1, 0.5 and 8 with lengths 100, 300 and 50, half of 450 is passed at 0.5.
        std::sort(skews.begin(), skews.end());
        double total = 0;
        for (const auto& s : skews) total += s.second;
        double acc = 0;
        for (const auto& s : skews) {
            acc += s.second;
            if (acc >= total / 2) {
                rot.skew = s.first;
                break;
            }
        }
    }
    return rot;
}

}  // namespace

std::vector<Line> read_lines(const cv::Mat& img, const std::vector<Quad>* boxes,
                             const kv::progress::Progress& progress) {
    check_rgb(img);
    // Declared outside the try block, so it runs once the strips and other working pictures of the
    // inner call are already freed.
    GiveBackOnExit give_back;
    try {
        return read_lines_impl(img, boxes, progress);
    } catch (const cv::Exception& e) {
        rethrow_cv(e);
    }
}

std::vector<Line> read_lines(const kv::pdfio::Image& img, const std::vector<Quad>* boxes,
                             const kv::progress::Progress& progress) {
    // A grey image gets through as_mat but is then refused by check_rgb; page_rotation accepts
    // both kinds.
    return read_lines(as_mat(img), boxes, progress);
}

Rotation page_rotation(const cv::Mat& img) {
    if (img.empty() || (img.type() != CV_8UC3 && img.type() != CV_8UC1))
        throw ValueError("要识别的图片不是 8 位彩色图或灰度图");
    GiveBackOnExit give_back;
    try {
        return page_rotation_impl(img);
    } catch (const cv::Exception& e) {
        rethrow_cv(e);
    }
}

Rotation page_rotation(const kv::pdfio::Image& img) { return page_rotation(as_mat(img)); }

}  // namespace kv::ocr
