// Text recognition of page pictures: every text box is found (on the picture and on a copy
// turned a quarter turn), cut out as a straightened strip and read in both senses (in four
// directions when it is nearly square), all strips of a picture in one recogniser call; then
// cut-off lines are read again on a longer strip, pieces of one line are joined (blanks between
// Chinese characters dropped), a number boxed together with its limits written one above the
// other is read again as three lines, lines with digits are cross-checked on image variants
// (with a look for rings the recogniser missed), signs the recogniser misread are read by the
// shape of their ink (diameter, degree and hole signs, the symbol cell of a tolerance frame, a
// ruled line read as "[" or "|"), notation is repaired, and each line's letter size is measured
// from its ink. `to_chars` turns the lines
// into page characters in points; `page_rotation` finds a page picture's quarter turn and skew.
//
// Reads config/ocr.json (every key required, no fallbacks): models {det, rec},
// det_max_side_px, min_text_score, square_box_ratio, crop_pad_ratio, single_char_min_score,
// preferred_bonus, cut_off_extend_ratio, cross_check {enabled, pad_along, pad_across,
// upscale, marks, doubt_score}, orientation_probe_px, orientation_sample_lines.
//
// Failures: a missing key raises KeyError where it is read; a size or factor that is not
// positive and finite, a picture that is not 8-bit RGB, or a `px_per_pt` that is not positive
// and finite raises ValueError; a missing model raises FileNotFoundError
// ("找不到文字识别模型文件：…"); failures of the engine and of the image operations become
// ValueError with a Chinese message (their own text goes to the log).
#pragma once
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "core/progress.hpp"
#include "pdfio/pdfio.hpp"
#include "platform/ocr/engine.hpp"

namespace kv::ocr {

using Quad = kv::platform::OcrQuad;
using Vec2 = std::pair<double, double>;

// One recognised character of a line: its text, the offset of its centre along the line's
// direction from the line's centre, its width along that direction (pixels), its score.
struct LineChar {
    std::string ch;
    double offset = 0;
    double width = 0;
    double score = 0;
    bool operator==(const LineChar&) const = default;
};

// One recognised line of text, in the pixels of the picture it was read from (y down).
// Steps never change a line in place; they build new records.
struct Line {
    std::string text;          // without surrounding white space
    double score = 0;          // the recogniser's mean score (no direction bonus)
    double angle = 0;          // direction of u, degrees counter-clockwise, 0..360
    Vec2 center{0, 0};         // centre of the line's strip
    Vec2 u{1, 0};              // unit writing direction
    double length = 0;         // strip length along u (margins included)
    double height = 0;         // strip extent across u
    std::vector<LineChar> chars;  // reading order, no white space
    std::vector<std::string> fixes;  // notation repairs made, for people
    std::string doubt;         // cross-check doubt, for people; empty when none
    double em = 0;             // letter size measured from the ink (pixels); 0 when not measured
    bool operator==(const Line&) const = default;
};

inline constexpr double DETECT_END = 0.5;
inline constexpr double RECOGNIZE_END = 0.8;

// Reads every line of text of an RGB picture. With `boxes` given (an empty list included),
// exactly those boxes are read and detection is skipped. Reports "找文字位置" (0, 0.25),
// "认字" (0.5), "核对" (0.8, 1.0) in `progress`.
std::vector<Line> read_lines(const cv::Mat& rgb, const std::vector<Quad>* boxes = nullptr,
                             const kv::progress::Progress& progress = kv::progress::NO_PROGRESS);
std::vector<Line> read_lines(const kv::pdfio::Image& rgb, const std::vector<Quad>* boxes = nullptr,
                             const kv::progress::Progress& progress = kv::progress::NO_PROGRESS);

// The page characters of recognised lines: px_per_pt picture pixels per point, `offset` the
// page position (points) of the picture's top-left corner.
std::vector<kv::pdfio::Char> to_chars(const std::vector<Line>& lines, double px_per_pt, Vec2 offset = {0.0, 0.0});

// The clockwise quarter turn (0, 90, 180, 270) that makes the page picture upright, and the
// counter-clockwise skew of its text in degrees. An 8-bit grey picture is measured as its RGB
// copy would be, made only of the reduced picture that is measured.
struct Rotation {
    int turn = 0;
    double skew = 0.0;
    bool operator==(const Rotation&) const = default;
};
Rotation page_rotation(const cv::Mat& picture);
Rotation page_rotation(const kv::pdfio::Image& picture);

// A read-only OpenCV view of a picture of the page-access module (RGB or grey).
cv::Mat as_mat(const kv::pdfio::Image& img);

}  // namespace kv::ocr
