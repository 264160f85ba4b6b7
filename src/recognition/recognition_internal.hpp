// The steps of text recognition, for the module's own files and its tests.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "platform/os/heap.hpp"
#include "recognition/recognition.hpp"

namespace kv::ocr::detail {

// config/ocr.json
const kv::config::Record& cfg();
// A number that must be positive and finite (ValueError in Chinese otherwise).
double positive(const kv::config::Record& rec, const char* key, const char* where);

// The shared engine, made on first use under a plain mutex and retried after a failure.
kv::platform::OcrEngine& engine();
// Tests: replace the shared engine (nullptr: the real one is made again on next use).
void set_engine_for_tests(std::shared_ptr<kv::platform::OcrEngine> e);

struct Axes {
    Vec2 center{0, 0};
    Vec2 dir{0, 0};
    double length = 0;
    double height = 0;
};
Axes quad_axes(const Quad& q);
std::vector<Quad> detect(const cv::Mat& rgb, bool both_ways = true,
                         const kv::progress::Progress& progress = kv::progress::NO_PROGRESS);

// One recognised strip: text, mean score, characters as (char, centre fraction, width
// fraction, score) along the strip's width.
struct StripRead {
    std::string text;
    double score = 0;
    std::vector<LineChar> chars;  // offset = centre fraction, width = width fraction
};
cv::Mat crop(const cv::Mat& rgb, Vec2 center, Vec2 u, double length, double height);
std::vector<StripRead> recognize(const std::vector<cv::Mat>& crops);
double angle_of(Vec2 u);
bool preferred(double angle);

std::vector<Line> extend_cut_off(const cv::Mat& rgb, const std::vector<Line>& lines);
std::vector<Line> merge_lines(const std::vector<Line>& lines);
Line join(const Line& a, const Line& b, double along, double gap);
// Whether a reading is a limit standing alone: a sign with or without digits ("+0.039", "-",
// "+0." cut off) or a zero ("0", "0.00").
bool reads_as_limit(const std::string& text);
// Whether a reading is a limit read whole: a sign and digits, their decimals with them, or a bare
// zero ("+0.", "-" or "0." are limits read in part).
bool whole_limit(const std::string& text);
// Lines of one or two characters beside a limit, or limits of one or two characters beside a
// longer line (the nearest within three heights), in the direction of that line where they
// read the same in it (0, 8 and + as they stand, others read again) or, for a limit, where the
// two directions differ by at most 25°; other lines as they came.
std::vector<Line> settle_directions(const cv::Mat& img, const std::vector<Line>& lines);
// Lines whose digits read as digits turned half round (80 as 08, 60 as 09) in the sense that
// the page's other numbers of their axis are written in, where those read the other way by more
// than twice the length and the line, read again that way, reads as its turned text about as
// well; other lines as they came.
std::vector<Line> settle_half_turns(const cv::Mat& img, const std::vector<Line>& lines);

// For each entry of the line's characters, whether the text holds a blank before it; empty when
// the entries do not stand one for one for the text's characters other than white space.
std::vector<bool> blank_before(const Line& l);
// The line without the blanks that stand between two characters of Chinese text.
Line settle_blanks(const Line& l);

// Number lines read again on variants of their strip and put in doubt where those see more; the
// wide variant, for characters a box cut off, leaves out the characters the other lines read.
// The doubt a line came with is kept, the cross-check's own notes added after it.
std::vector<Line> cross_check(const cv::Mat& rgb, const std::vector<Line>& lines);
std::vector<cv::Mat> variants(const cv::Mat& rgb, const Line& l);
bool sees_more(const std::string& base, const std::string& other);
std::string canon(const std::string& text);
// The notes on rings that the recogniser left out of line `l`, looked for on its wide strip: a
// small raised one after its number (° or a superscript limit), one with a hole before it (Ø).
// Ink that stands on the characters of one of the lines `read` (`l` itself skipped, by its
// address) was read as that line and is never such a ring.
std::string unread_marks(const cv::Mat& wide, const Line& l, const std::vector<Line>& read = {});

// The ink of an RGB strip for a line `h` pixels high (255 on 0, Otsu's threshold), without
// the ruled lines at least 1.2 h long across or 1.05 h high that cross it (a pixel of margin);
// `rules`, when given, receives the mask of what was taken away.
cv::Mat ink_without_rules(const cv::Mat& strip, double h, cv::Mat* rules = nullptr);
// One connected piece of ink.
struct Part {
    cv::Rect r;
    int pixels = 0;
    std::vector<cv::Rect> holes;  // holes of some size, largest first
    double angle = 0;             // principal axis, degrees in [0, 180): 0 level, 90 upright
    double elong = 1;             // square root of the ratio of the principal moments
    cv::Mat mask;                 // the piece's pixels within `r`
    // The share of the piece's width that its ink spans in rows [y0, y1) of `r` (fractions of
    // the height), and the middle of that span as a fraction of the width.
    std::pair<double, double> span(double y0, double y1) const;
    // The share of the piece's height that its ink spans in columns [x0, x1) (fractions of
    // the width), and the middle of that span as a fraction of the height.
    std::pair<double, double> span_x(double x0, double x1) const;
    // The number of separate runs of columns that hold ink in rows [y0, y1), runs closer than
    // a fifth of the width counted as one.
    int runs(double y0, double y1) const;
};
// The pieces of ink of a picture (255 on 0, 8-connected) with their holes, pieces of fewer
// than `speck` pixels and holes of less than `min_hole` square pixels left out, largest first.
std::vector<Part> parts_of(const cv::Mat& ink, double speck, double min_hole);
// Lines in which a character read as 0, O, Q, Φ and the like before a number has the shape of
// the diameter sign (a ring crossed by a stroke), one read as %, 9, o or 0 after a number the
// shape of the degree sign (a small raised ring), or one read as L, V or I before or inside a
// hole's sizes the shape of the counterbore (⊔), countersink (⌵) or depth (↧) sign (a 1 between
// two sizes included), with those characters replaced and noted in `fixes`; ink of a character's
// size that stands between two digits read as neither is put in as the depth sign where it draws
// one, else it throws doubt on the line (`doubt`, scores capped), since the digits joined mean
// another size; other lines as they came.
std::vector<Line> sign_shapes(const cv::Mat& img, const std::vector<Line>& lines);
// Lines in which a number read without a point holds, between two of its digits, a dot standing
// on the digits' line (the recogniser read 18.5 as 185), with the point put in there and noted
// in `fixes`. The dot must be the number's only small piece on that line, compact, of a point's
// size for the digits' strokes, clear of both digits and of ruled lines, and the two digits must
// stand further apart than the number's others by about its width: a speck or a stroke's end
// in the usual spacing leaves the line as it came, as do all other lines.
std::vector<Line> decimal_points(const cv::Mat& img, const std::vector<Line>& lines);
// Lines with their letter size measured from the ink of their digits and capitals (or of
// their Chinese characters), where it can be: the strip's height follows the detector's box,
// which is taller for a slanted line or a short one than for a level line of the same letters.
// A line whose letter size an earlier step measured keeps it.
std::vector<Line> letter_sizes(const cv::Mat& img, const std::vector<Line>& lines);
// Lines without a first or last character such as "[" or "|" next to a digit where the ink of
// its cell is nothing but a ruled line (an extension line that the line's box took in), each
// noted in `fixes`; other lines as they came.
std::vector<Line> ruled_reads(const cv::Mat& img, const std::vector<Line>& lines);
// Lines whose strip holds a number followed by two smaller limits written one above the other
// (the recogniser reads them as one row of characters, "12+0.1 0" as "12*0.1"), as three lines:
// the number, the upper limit and the lower one, each read again on its own strip; other lines,
// and those whose parts do not all read as digits, as they came. Where the limits were read into
// the number as its digits and the strip parts so only on a second look (along the number's
// pieces where the line's box ran aslant, or with touching characters taken apart), each strip
// is read without the others' ink, the limits carry their row's letter size, and the pieces are
// kept only where the number read again is what the reading starts with and both limits read as
// limits; otherwise, and wherever such a reading is not cut, the line is in doubt.
std::vector<Line> stacked_limits(const cv::Mat& img, const std::vector<Line>& lines);
// Lines that read as a number or a limit ("0.1", "+0.1") whose box holds two rows of ink, one
// above the other and starting level (two limits stacked, taken in by one box and read as one),
// as two lines, the upper limit and the lower one, each read again on its own strip, where both
// read as limits; a box about as high as long is tried a quarter turn round too, and splits only
// where one way of reading gives two limits. Other lines as they came.
std::vector<Line> limit_rows(const cv::Mat& img, const std::vector<Line>& lines);
// Lines holding a size with a fit code of two letters that the recogniser read in mixed case or
// with a 5 for the S ("10jS9", "10J59"), where the grade is one of the fit tables', with the code
// in the case its letters' ink shows (JS or js, the same limits either way); where the ink does
// not settle it, or a digit stood for the letter, the line carries a doubt and the letters a
// capped score; other lines as they came.
std::vector<Line> fit_codes(const cv::Mat& img, const std::vector<Line>& lines);
// The characteristic symbol that the ink of a frame's symbol cell draws (255 on 0, the cell's
// lines left out), or empty when the drawing is none known here.
std::string cell_symbol(const cv::Mat& ink);
// Lines holding a tolerance value boxed by frame lines with a symbol cell before it, with the
// symbol that the cell's ink draws in place of what was read in the cell (noted in `fixes`,
// score 0.5), and without the short lines read inside such a cell; other lines as they came.
std::vector<Line> frame_symbols(const cv::Mat& img, const std::vector<Line>& lines);

Line fix_line(const Line& l);
std::pair<std::string, std::vector<LineChar>> swap(const std::string& text, const std::vector<LineChar>& chars,
                                                    std::size_t at, const std::string& repl,
                                                    std::optional<double> cap = std::nullopt);

// Python's round(): halves go to the even neighbour.
inline double round_half_even(double v) { return std::nearbyint(v); }
// The text with every U+0020 removed.
std::string no_spaces(const std::string& s);

// Rethrows an OpenCV failure as a Chinese ValueError (the OpenCV text goes to the log).
[[noreturn]] void rethrow_cv(const std::exception& e);

// Gives the working memory of a picture (pictures, strips, variants, tensors) back to the
// system when the call that read it ends, however it ends.
struct GiveBackOnExit {
    GiveBackOnExit() = default;
    GiveBackOnExit(const GiveBackOnExit&) = delete;
    GiveBackOnExit& operator=(const GiveBackOnExit&) = delete;
    ~GiveBackOnExit() {
        kv::platform::give_back_engine_memory();
        kv::platform::give_back_free_memory();
    }
};

}  // namespace kv::ocr::detail
