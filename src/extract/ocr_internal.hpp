// The steps of text recognition, for the module's own files and its tests.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "extract/ocr.hpp"
#include "platform/os/heap.hpp"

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

std::vector<Line> cross_check(const cv::Mat& rgb, const std::vector<Line>& lines);
std::vector<cv::Mat> variants(const cv::Mat& rgb, const Line& l);
bool sees_more(const std::string& base, const std::string& other);
std::string canon(const std::string& text);
std::string unread_marks(const cv::Mat& wide, const Line& l);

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
