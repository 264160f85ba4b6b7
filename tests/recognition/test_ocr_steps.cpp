// The steps of text recognition on hand-made lines, boxes and strips. A scripted engine stands
// in only where column arithmetic and box order are checked.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ranges>

#include <opencv2/imgproc.hpp>

#include "core/config.hpp"
#include "extract/runs.hpp"
#include "recognition/recognition_internal.hpp"
#include "util/errors.hpp"
#include "util/text.hpp"

namespace fs = std::filesystem;
using namespace kv::ocr;
using namespace kv::ocr::detail;
using kv::platform::OcrStripRead;

namespace {

// An engine that answers detection calls from a list and reads strips with a function.
class ScriptedEngine : public kv::platform::OcrEngine, public kv::platform::OcrLineRecognizer {
public:
    std::vector<std::vector<Quad>> passes;
    std::function<OcrStripRead(const cv::Mat&, std::size_t)> read;
    int detect_calls = 0;
    int recognize_calls = 0;
    std::size_t strips_seen = 0;

    std::optional<std::vector<Quad>> detect(cv::Mat) override {
        std::size_t i = static_cast<std::size_t>(detect_calls++);
        if (i < passes.size()) return passes[i];
        return std::nullopt;
    }
    kv::platform::OcrLineRecognizer& recognizer() override { return *this; }
    std::vector<OcrStripRead> recognize(const std::vector<cv::Mat>& strips) override {
        ++recognize_calls;
        std::vector<OcrStripRead> out;
        for (std::size_t i = 0; i < strips.size(); ++i) out.push_back(read ? read(strips[i], strips_seen + i) : OcrStripRead{});
        strips_seen += strips.size();
        return out;
    }
};

OcrStripRead plain(const std::string& text, double score) {
    OcrStripRead r;
    r.text = text;
    r.score = score;
    r.has_positions = true;
    r.column_count = 10;
    int col = 0;
    for (const auto& c : kv::text::chars(text)) {
        r.chars.push_back(c);
        r.columns.push_back(col++);
    }
    return r;
}

Quad rect(double x0, double y0, double x1, double y1) {
    return {cv::Point2d(x0, y0), cv::Point2d(x1, y0), cv::Point2d(x1, y1), cv::Point2d(x0, y1)};
}

Line line(const std::string& text, Vec2 center, double length, double height, double angle = 0) {
    Line l;
    l.text = text;
    l.score = 0.9;
    l.angle = angle;
    double a = angle * M_PI / 180;
    l.u = {std::cos(a), -std::sin(a)};
    l.center = center;
    l.length = length;
    l.height = height;
    // characters evenly over the strip, spaces left out
    auto cs = kv::text::chars(text);
    double w = length / std::max<std::size_t>(cs.size(), 1);
    for (std::size_t i = 0; i < cs.size(); ++i)
        if (cs[i] != " ") l.chars.push_back({cs[i], -length / 2 + (i + 0.5) * w, w, 0.9});
    return l;
}

class OcrSteps : public ::testing::Test {
protected:
    std::shared_ptr<ScriptedEngine> eng = std::make_shared<ScriptedEngine>();
    void SetUp() override {
        kv::config::set_dir_for_tests(fs::path(KV_SOURCE_DIR) / "config");
        set_engine_for_tests(eng);
    }
    void TearDown() override { set_engine_for_tests(nullptr); }
};

}  // namespace

TEST(OcrGeometry, QuadAxesAnglesAndPreferredDirections) {
    struct Case {
        Quad q;
        Vec2 center, dir;
        double length, height;
    } cases[] = {
        {rect(0, 0, 10, 4), {5, 2}, {1, 0}, 10, 4},
        {rect(0, 0, 4, 10), {2, 5}, {0, 1}, 10, 4},
        {rect(0, 0, 4, 4), {2, 2}, {1, 0}, 4, 4},
        {{cv::Point2d(3, 3), cv::Point2d(3, 3), cv::Point2d(3, 3), cv::Point2d(3, 3)}, {3, 3}, {0, 0}, 0, 0},
    };
    for (const auto& c : cases) {
        Axes a = quad_axes(c.q);
        EXPECT_EQ(a.center, c.center);
        EXPECT_EQ(a.dir, c.dir);
        EXPECT_DOUBLE_EQ(a.length, c.length);
        EXPECT_DOUBLE_EQ(a.height, c.height);
    }
    EXPECT_EQ(angle_of({1, 0}), 0.0);
    EXPECT_FALSE(std::signbit(angle_of({1, 0})));
    EXPECT_EQ(angle_of({0, -1}), 90.0);
    EXPECT_EQ(angle_of({-1, 0}), 180.0);
    EXPECT_EQ(angle_of({0, 1}), 270.0);
    EXPECT_EQ(angle_of({1, 1e-17}), 360.0);  // a hair below the axis rounds to 360
    for (double a : {0.0, 100.0, 280.0, 359.0}) EXPECT_TRUE(preferred(a)) << a;
    for (double a : {100.5, 180.0, 270.0, 279.9}) EXPECT_FALSE(preferred(a)) << a;
}

TEST(OcrGeometry, CropIsUprightWhiteOutsideAndAtLeastFourPixels) {
    cv::Mat img(40, 40, CV_8UC3, cv::Scalar(0, 0, 0));
    img(cv::Rect(10, 0, 10, 40)).setTo(cv::Scalar(200, 100, 50));
    cv::Mat s = crop(img, {5, 5}, {1, 0}, 2.4, 2.4);
    EXPECT_EQ(s.cols, 4);
    EXPECT_EQ(s.rows, 4);
    EXPECT_EQ(crop(img, {5, 5}, {1, 0}, 10.5, 11.5).cols, 10);  // halves to even
    EXPECT_EQ(crop(img, {5, 5}, {1, 0}, 10.5, 11.5).rows, 12);
    cv::Mat out = crop(img, {40, 20}, {1, 0}, 20, 4);
    EXPECT_EQ(out.at<cv::Vec3b>(2, 19), cv::Vec3b(255, 255, 255));  // beyond the border
    // writing upwards: the strip's left end is the bottom of the picture
    cv::Mat tall(40, 10, CV_8UC3, cv::Scalar(255, 255, 255));
    tall(cv::Rect(0, 30, 10, 10)).setTo(cv::Scalar(0, 0, 0));
    cv::Mat up = crop(tall, {5, 20}, {0, -1}, 40, 10);
    EXPECT_EQ(up.cols, 40);
    EXPECT_EQ(up.at<cv::Vec3b>(5, 3), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(up.at<cv::Vec3b>(5, 36), cv::Vec3b(255, 255, 255));
    EXPECT_THROW(crop(img, {NAN, 5}, {1, 0}, 10, 10), kv::ValueError);
}

TEST_F(OcrSteps, RecognizeTurnsColumnsIntoFractions) {
    eng->read = [](const cv::Mat&, std::size_t i) {
        OcrStripRead r;
        r.has_positions = true;
        r.score = 0.7;
        if (i == 0) {  // columns 2, 5, 8 of 20
            r.text = "123", r.chars = {"1", "2", "3"}, r.columns = {2, 5, 8}, r.column_count = 20;
            r.confidences = std::vector<double>{0.9, 0.8, 0.7};
        } else if (i == 1) {  // one character
            r.text = "7", r.chars = {"7"}, r.columns = {3}, r.column_count = 5;
        } else if (i == 2) {  // neighbouring columns: width raised to 0.6 column
            r.text = "12", r.chars = {"1", "2"}, r.columns = {10, 11}, r.column_count = 100;
            r.confidences = std::vector<double>{0.9};  // too few: the strip's score
        } else {  // nothing read
            r.score = 0.3;
        }
        return r;
    };
    cv::Mat s(10, 10, CV_8UC3);
    auto out = recognize({s, s, s, s});
    ASSERT_EQ(out.size(), 4u);
    ASSERT_EQ(out[0].chars.size(), 3u);
    EXPECT_DOUBLE_EQ(out[0].chars[0].offset, 0.125);
    EXPECT_DOUBLE_EQ(out[0].chars[1].offset, 0.275);
    EXPECT_DOUBLE_EQ(out[0].chars[2].offset, 0.425);
    EXPECT_DOUBLE_EQ(out[0].chars[1].width, 0.15);
    EXPECT_DOUBLE_EQ(out[0].chars[2].score, 0.7);
    ASSERT_EQ(out[1].chars.size(), 1u);
    EXPECT_DOUBLE_EQ(out[1].chars[0].offset, 0.7);
    EXPECT_DOUBLE_EQ(out[1].chars[0].width, 1.0);
    EXPECT_DOUBLE_EQ(out[2].chars[0].width, 0.01);
    EXPECT_DOUBLE_EQ(out[2].chars[0].score, 0.7);
    EXPECT_EQ(out[3].text, "");
    EXPECT_DOUBLE_EQ(out[3].score, 0.3);
    EXPECT_TRUE(out[3].chars.empty());
    EXPECT_EQ(eng->recognize_calls, 1);
    EXPECT_TRUE(recognize({}).empty());
    EXPECT_EQ(eng->recognize_calls, 1);
}

TEST_F(OcrSteps, DetectMapsTheTurnedPassBackAndKeepsTheBoxOfTheLinesOwnDirection) {
    cv::Mat img(200, 100, CV_8UC3, cv::Scalar(255, 255, 255));
    // turned copy is 200 wide, 100 high: its (10, 2) is the picture's (97, 10)
    Quad turned_corner = {cv::Point2d(10, 2), cv::Point2d(40, 2), cv::Point2d(40, 12), cv::Point2d(10, 12)};
    eng->passes = {{}, {turned_corner}};
    std::vector<std::pair<double, std::string>> reports;
    kv::progress::Progress p([&](double f, const std::string& t) { reports.push_back({f, t}); });
    auto boxes = detect(img, true, p);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0][0], cv::Point2d(97, 10));
    EXPECT_EQ(reports.size(), 2u);

    // a vertical line boxed in both passes: the turned pass's box stays, though shorter
    eng->detect_calls = 0;
    Quad first = rect(10, 90, 30, 190);    // fails "wide": untagged
    Quad second_t = {cv::Point2d(95, 72), cv::Point2d(185, 72), cv::Point2d(185, 88), cv::Point2d(95, 88)};
    eng->passes = {{first}, {second_t}};
    boxes = detect(img);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0][0], cv::Point2d(27, 95));

    // a horizontal line boxed in both passes keeps the first pass's box; edge-sharing boxes both stay
    eng->detect_calls = 0;
    eng->passes = {{rect(0, 0, 50, 10), rect(50, 0, 60, 10)}, {{cv::Point2d(0, 49), cv::Point2d(10, 49),
                                                                cv::Point2d(10, 99), cv::Point2d(0, 99)}}};
    boxes = detect(img, true);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], rect(0, 0, 50, 10));
    EXPECT_EQ(boxes[1], rect(50, 0, 60, 10));

    // exactly half of the smaller area is kept, more is dropped
    eng->detect_calls = 0;
    eng->passes = {{rect(0, 0, 40, 10), rect(20, 0, 60, 10), rect(30, 0, 69, 10)}};
    boxes = detect(img, false);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1], rect(20, 0, 60, 10));
}

TEST_F(OcrSteps, ReadLinesRanksDirectionsAndReportsProgress) {
    cv::Mat img(200, 200, CV_8UC3, cv::Scalar(255, 255, 255));
    std::vector<std::pair<double, std::string>> reports;
    kv::progress::Progress p([&](double f, const std::string& t) { reports.push_back({f, t}); });
    std::vector<Quad> none;
    EXPECT_TRUE(read_lines(img, &none, p).empty());
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0], std::make_pair(0.5, std::string("认字")));
    EXPECT_EQ(reports[2], std::make_pair(1.0, std::string("核对")));
    EXPECT_EQ(eng->recognize_calls, 0);

    // box 28 x 20 is nearly square: four directions; the reverse read wins only by more than the bonus
    std::vector<Quad> boxes{rect(50, 50, 78, 70), rect(10, 10, 12.9, 30), rect(100, 100, 130, 120)};
    eng->read = [](const cv::Mat& s, std::size_t i) {
        switch (i) {
            case 0: return plain("AB", 0.70);
            case 1: return plain("BA", 0.75);  // 180: not preferred, 0.75 < 0.70 + 0.1
            case 2: return plain("C", 0.79);   // one character below single_char_min_score
            case 3: return plain("D D", 0.65);
            case 4: return plain("EF", 0.9);  // 30 x 20 is read in two directions only
            default: return plain("GH", 0.9);
        }
    };
    auto lines = read_lines(img, &boxes);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "AB");
    EXPECT_DOUBLE_EQ(lines[0].length, 28 + 40 * 0.1);
    EXPECT_DOUBLE_EQ(lines[0].height, 20);
    EXPECT_EQ(lines[1].text, "EF");
    EXPECT_DOUBLE_EQ(lines[1].length, 30 + 40 * 0.1);
    EXPECT_EQ(eng->strips_seen, 6u);  // the 2.9 px box is skipped
    eng->strips_seen = 0;
    boxes.resize(1);
    eng->read = [](const cv::Mat&, std::size_t i) { return i % 4 == 3 ? plain("D D", 0.95) : plain("x", 0.1); };
    lines = read_lines(img, &boxes);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "D D");
    EXPECT_EQ(lines[0].chars.size(), 2u);
    EXPECT_DOUBLE_EQ(lines[0].length, 20 + 56 * 0.1);
    EXPECT_DOUBLE_EQ(lines[0].height, 28);
}

// A number with its limits written small one above the other, boxed as one line: the number and
// each limit are read again on strips of their own and become three lines. Limits of the
// number's own size, and re-reads without digits, leave the line as it was.
TEST_F(OcrSteps, StackedLimitsAreReadAsLinesOfTheirOwn) {
    const auto picture = [](bool stacked) {
        cv::Mat img(120, 260, CV_8UC3, cv::Scalar(255, 255, 255));
        const cv::Scalar ink(0, 0, 0);
        cv::putText(img, "12", {30, 77}, cv::FONT_HERSHEY_SIMPLEX, 1.5, ink, 2);
        if (stacked) {
            cv::putText(img, "+0.1", {88, 57}, cv::FONT_HERSHEY_SIMPLEX, 0.7, ink, 2);
            cv::putText(img, "0", {88, 78}, cv::FONT_HERSHEY_SIMPLEX, 0.7, ink, 2);
        } else {
            cv::putText(img, "+0.1", {88, 77}, cv::FONT_HERSHEY_SIMPLEX, 1.5, ink, 2);
        }
        // the dimension line's arrowhead below the limits
        cv::fillConvexPoly(img, std::vector<cv::Point>{{100, 90}, {130, 85}, {130, 95}}, ink);
        return img;
    };
    const Line read = line("12*0.1", {100, 60}, 160, 50);
    const std::vector<std::string> rereads{"12", "+0.1", "0"};
    eng->read = [&](const cv::Mat&, std::size_t k) { return plain(rereads[k % 3], 0.9); };
    const auto out = stacked_limits(picture(true), {read});
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].text, "12");
    EXPECT_EQ(out[1].text, "+0.1");
    EXPECT_EQ(out[2].text, "0");
    // the number before the limits, the upper limit above the lower, both smaller than the number
    EXPECT_LT(out[0].center.first, out[1].center.first);
    EXPECT_NEAR(out[1].center.first - out[1].length / 2, out[2].center.first - out[2].length / 2, 5);
    EXPECT_LT(out[1].center.second + out[1].height / 2, out[2].center.second);
    EXPECT_LT(out[1].height, 0.6 * out[0].height);
    for (const Line& l : out) EXPECT_EQ(l.chars.size(), kv::text::length(l.text));

    const int calls = eng->recognize_calls;
    EXPECT_EQ(stacked_limits(picture(false), {read}), std::vector<Line>{read});
    EXPECT_EQ(eng->recognize_calls, calls);
    // a limit read again without digits: the line stays as read, in doubt, since digits of its
    // reading after the number stand in ink of a limit's size
    eng->read = [&](const cv::Mat&, std::size_t k) { return plain(k % 3 == 2 ? "o" : rereads[k % 3], 0.9); };
    const auto kept = stacked_limits(picture(true), {read});
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].text, read.text);
    EXPECT_EQ(kept[0].doubt, "数后面有小一号的数字（上下偏差？），可能和数连在一起认了");
    for (const LineChar& c : kept[0].chars) EXPECT_LE(c.score, 0.5);
    // a point read after a limit's last digit, where its ink ends (a line of the drawing running
    // past it), ends no number; the number's own point stays, and so does a point with ink of
    // the limit after it, whose digits were not read
    const auto to_end = [](const std::string& text, double share) {
        OcrStripRead r = plain(text, 0.9);
        r.column_count = static_cast<double>(r.chars.size()) / share;
        return r;
    };
    const std::vector<std::string> pointed{"12.", "+0.1.", "0."};
    eng->read = [&](const cv::Mat&, std::size_t k) { return to_end(pointed[k % 3], 1.0); };
    const auto cut = stacked_limits(picture(true), {read});
    ASSERT_EQ(cut.size(), 3u);
    EXPECT_EQ(cut[0].text, "12.");
    EXPECT_EQ(cut[1].text, "+0.1");
    EXPECT_EQ(cut[2].text, "0");
    for (const Line& l : cut) EXPECT_EQ(l.chars.size(), kv::text::length(l.text));
    const std::vector<std::string> part{"12", "+0.", "0"};
    eng->read = [&](const cv::Mat&, std::size_t k) { return to_end(part[k % 3], 0.5); };
    EXPECT_EQ(stacked_limits(picture(true), {read})[1].text, "+0.");
}

// 12 with its limits +0.1 over 0 written small close after it, the upper one from column
// `upper_x`, the lower one from `lower_x`.
cv::Mat glued_limits(int upper_x, int lower_x) {
    cv::Mat img(140, 260, CV_8UC3, cv::Scalar(255, 255, 255));
    const cv::Scalar ink(0, 0, 0);
    cv::putText(img, "12", {30, 87}, cv::FONT_HERSHEY_SIMPLEX, 1.5, ink, 2);
    cv::putText(img, "+0.1", {upper_x, 67}, cv::FONT_HERSHEY_SIMPLEX, 0.7, ink, 2);
    cv::putText(img, "0", {lower_x, 88}, cv::FONT_HERSHEY_SIMPLEX, 0.7, ink, 2);
    return img;
}

// Limits set close after their number, boxed with it by a box that runs aslant of the letters
// (the raised limits tilt it) and read into the number as its digits ('120.1' for 12 +0.1/0): the
// strip is measured again along the number's pieces and cut into the number and its two limits,
// each read again, where the number read again is what the reading starts with and each limit
// reads as one. Otherwise the reading stays, in doubt.
TEST_F(OcrSteps, GluedLimitsInAnAslantBoxAreCutFromTheirNumber) {
    const cv::Mat img = glued_limits(90, 90);
    const Line read = line("120.1", {100, 70}, 160, 50, 8.0);
    const struct {
        std::vector<std::string> rereads;
        bool cut;
        std::size_t poor = 3;  // the part read with a score under the least taken, if any
    } cases[] = {
        {{"12", "+0.1", "0"}, true},
        {{"13", "+0.1", "0"}, false},  // not the number the reading starts with
        {{"12", "0.1", "0"}, false},   // an upper limit without its sign
        {{"12", "+0.1", "o"}, false},  // a lower limit without digits
        // each limit read whole, or the cut is not borne out
        {{"12", "+0.1", "-0."}, false},  // a lower limit read in part
        {{"12", "+0.1", "0.5"}, false},  // a lower limit without its sign
        {{"12", "+0.", "0"}, false},     // an upper limit read in part
        {{"12", "+0.1", "0.0"}, true},   // a zero written with its decimals
        {{"12", "+0.1", "-0.1"}, true},
        {{"12", "+ 0.1", "- 0.1"}, true},  // blanks inside a limit are no part of it
        // a part read again too poorly to be taken (the project's min_text_score is 0.5)
        {{"12", "+0.1", "0"}, false, 2},
        {{"12", "+0.1", "0"}, false, 0},
    };
    for (const auto& c : cases) {
        eng->read = [&](const cv::Mat&, std::size_t k) { return plain(c.rereads[k % 3], k % 3 == c.poor ? 0.4 : 0.9); };
        const auto out = stacked_limits(img, {read});
        if (!c.cut) {
            ASSERT_EQ(out.size(), 1u) << c.rereads[0] << c.rereads[1] << c.rereads[2];
            EXPECT_EQ(out[0].text, read.text);
            EXPECT_EQ(out[0].doubt, "数后面有小一号的数字（上下偏差？），可能和数连在一起认了");
            continue;
        }
        ASSERT_EQ(out.size(), 3u);
        EXPECT_EQ(out[0].text, "12");
        EXPECT_EQ(out[1].text, c.rereads[1]);
        EXPECT_EQ(out[2].text, c.rereads[2]);
        for (const Line& l : out) {
            // along the letters, which stand level
            EXPECT_LT(std::min(l.angle, 360 - l.angle), 2.5) << l.text;
            EXPECT_TRUE(l.doubt.empty()) << l.text;
        }
        // the number before the limits, the upper limit above the lower one, both starting level
        EXPECT_LT(out[0].center.first, out[2].center.first);
        EXPECT_LT(out[1].center.second + out[1].height / 2, out[2].center.second);
        EXPECT_NEAR(out[1].center.first - out[1].length / 2, out[2].center.first - out[2].length / 2, 6);
        // the limits in the letter size of their own ink (about 19 px high), not of the number's
        EXPECT_NEAR(out[1].em, 19 / 0.72, 3);
        EXPECT_NEAR(out[2].em, 19 / 0.72, 3);
    }
}

// Limits set so close after their number that the lower one touches its last digit: the pieces
// are taken apart where their strokes thinned by a pixel part, and each of the three strips is
// read again without the ink of the others (the number's two digits, the upper limit's four
// pieces, the lower limit's one).
TEST_F(OcrSteps, GluedLimitsTouchingTheNumberAreReadWithoutItsInk) {
    const cv::Mat img = glued_limits(92, 86);
    const auto pieces = [](const cv::Mat& rgb) {
        cv::Mat grey;
        cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
        return parts_of(grey < 128, 4, 4).size();
    };
    ASSERT_EQ(pieces(img), 6u);  // the lower limit's 0 touches the 2
    const std::vector<std::string> rereads{"12", "+0.1", "0"};
    std::vector<std::size_t> seen;
    eng->read = [&](const cv::Mat& strip, std::size_t k) {
        seen.push_back(pieces(strip));
        return plain(rereads[k % 3], 0.9);
    };
    const auto out = stacked_limits(img, {line("120.1", {100, 70}, 160, 50)});
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].text, "12");
    EXPECT_EQ(out[2].text, "0");
    EXPECT_EQ(seen, (std::vector<std::size_t>{2, 4, 1}));
}

TEST_F(OcrSteps, BracketedStackedLimitsAreOnePair) {
    cv::Mat img(120, 280, CV_8UC3, cv::Scalar(255, 255, 255));
    const cv::Scalar ink(0, 0, 0);
    cv::putText(img, "25", {20, 77}, cv::FONT_HERSHEY_SIMPLEX, 1.5, ink, 2);
    cv::ellipse(img, {105, 64}, {10, 30}, 0, 120, 240, ink, 3);
    cv::putText(img, "+0.10", {108, 57}, cv::FONT_HERSHEY_SIMPLEX, 0.7, ink, 2);
    cv::putText(img, "-0.20", {108, 84}, cv::FONT_HERSHEY_SIMPLEX, 0.7, ink, 2);
    cv::ellipse(img, {178, 64}, {10, 30}, 0, -60, 60, ink, 3);
    const Line read = line("25(+0.20)", {115, 62}, 200, 60);
    const std::vector<std::string> rereads{"25", "+0.10", "-0.20"};
    eng->read = [&](const cv::Mat&, std::size_t k) { return plain(rereads[k % 3], 0.9); };
    const auto out = stacked_limits(img, {read});
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].text, "25");
    EXPECT_EQ(out[1].text, "+0.10");
    EXPECT_EQ(out[2].text, "-0.20");
    // the brackets' ink ends at x 101.5 and starts again at 181.5
    for (const Line& l : out | std::views::drop(1)) {
        EXPECT_GT(l.center.first - l.length / 2, 101) << l.text;
        EXPECT_LT(l.center.first + l.length / 2, 181.5) << l.text;
    }
}

// Two limits stacked closely, which one box took in and the recogniser read as one ("0.1" for 0
// over -0.1), are read again row by row: two lines, the upper limit over the lower one. A box
// read a quarter turn round is read the way its rows start level, never upside down.
TEST_F(OcrSteps, TwoLimitsInOneBoxAreReadAsTwoLines) {
    const auto picture = [](bool stacked) {
        cv::Mat img(120, 200, CV_8UC3, cv::Scalar(255, 255, 255));
        const cv::Scalar ink(0, 0, 0);
        if (stacked) {
            cv::putText(img, "0", {80, 55}, cv::FONT_HERSHEY_SIMPLEX, 0.7, ink, 2);
            cv::putText(img, "-0.1", {80, 80}, cv::FONT_HERSHEY_SIMPLEX, 0.7, ink, 2);
        } else {
            cv::putText(img, "+0.1", {80, 75}, cv::FONT_HERSHEY_SIMPLEX, 1.4, ink, 2);
        }
        return img;
    };
    struct Case {
        const char* what;
        bool stacked;
        Line read;
        std::vector<std::string> rereads;  // the engine's answers, strip after strip
        std::vector<std::string> out;      // the lines' texts after
        double angle;                      // their direction
    };
    const Line upright = line("0.1", {105, 60}, 64, 46), turned = line("100", {105, 60}, 46, 64, 90);
    const Case cases[] = {
        {"two rows", true, upright, {"0", "-0.1"}, {"0", "-0.1"}, 0},
        {"read turned", true, turned, {"0", "-0.1"}, {"0", "-0.1"}, 0},
        {"a row no limit", true, upright, {"o", "-0.1"}, {"0.1"}, 0},
        {"one row", false, line("+0.1", {115, 60}, 100, 46), {}, {"+0.1"}, 0},
    };
    for (const Case& c : cases) {
        const std::size_t seen = eng->strips_seen;
        eng->read = [&](const cv::Mat&, std::size_t k) { return plain(c.rereads.at(k - seen), 0.95); };
        const auto out = limit_rows(picture(c.stacked), {c.read});
        EXPECT_EQ(eng->strips_seen - seen, c.rereads.size()) << c.what;
        ASSERT_EQ(out.size(), c.out.size()) << c.what;
        for (std::size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].text, c.out[i]) << c.what;
            const double turn = std::fmod(out[i].angle - (c.out.size() == 1 ? c.read.angle : c.angle) + 360.0, 360.0);
            EXPECT_NEAR(std::min(turn, 360.0 - turn), 0.0, 1e-9) << c.what;
        }
        if (out.size() == 1) {
            EXPECT_EQ(out[0], c.read) << c.what;
            continue;
        }
        // the upper limit above the lower one, both starting level, each a row high
        EXPECT_LT(out[0].center.second + out[0].height / 2, out[1].center.second + 2) << c.what;
        EXPECT_NEAR(out[0].center.first - out[0].length / 2, out[1].center.first - out[1].length / 2, 6) << c.what;
        for (const Line& l : out) {
            EXPECT_LT(l.height, 0.7 * 46) << c.what;
            EXPECT_EQ(l.chars.size(), kv::text::length(l.text)) << c.what;
        }
    }
}

TEST_F(OcrSteps, CutOffLinesAreReadAgainFurtherOn) {
    cv::Mat img(100, 200, CV_8UC3, cv::Scalar(255, 255, 255));
    std::vector<Line> lines{line("11.", {50, 50}, 40, 10), line("25", {150, 50}, 40, 10)};
    struct Case {
        std::string reread;
        double score;
        std::string expect;
    } cases[] = {{"11.5", 0.9, "11.5"}, {"11.5", 0.4, "11."}, {"1.5", 0.9, "11."}, {"11.", 0.9, "11."},
                 {" 11. 5 ", 0.9, "11. 5"}};
    for (const auto& c : cases) {
        eng->read = [&](const cv::Mat&, std::size_t) { return plain(c.reread, c.score); };
        auto out = extend_cut_off(img, lines);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0].text, c.expect) << c.reread;
        if (c.expect == "11.") {
            EXPECT_EQ(out[0], lines[0]) << c.reread;  // a refused re-read changes nothing
        }
        EXPECT_EQ(out[1], lines[1]);
        if (c.expect != "11.") {
            EXPECT_DOUBLE_EQ(out[0].center.first, 55);
            EXPECT_DOUBLE_EQ(out[0].length, 50);
            EXPECT_EQ(out[0].chars.size(), 4u);
        }
    }
    int calls = eng->recognize_calls;
    std::vector<Line> whole{line("12°", {50, 50}, 40, 10), line("12", {50, 50}, 40, 10)};
    EXPECT_EQ(extend_cut_off(img, whole), whole);
    EXPECT_EQ(eng->recognize_calls, calls);
}

// A short line beside a limit, or a short limit beside its size, is written in its neighbour's
// direction: 0, 8 and + as they stand, another where it reads the same again that way or where
// the two differ by a tilt only.
TEST_F(OcrSteps, ShortLinesTakeTheirNeighboursDirection) {
    cv::Mat img(200, 300, CV_8UC3, cv::Scalar(255, 255, 255));
    struct Case {
        const char* what;
        Line lone, beside;
        std::string reread;  // what the engine reads in the neighbour's direction
        double angle;        // the lone line's direction after
        int reads;           // calls to read strips again
    };
    const Case cases[] = {
        {"a zero turned", line("0", {100, 90}, 20, 16, 90), line("-0.1", {120, 110}, 60, 26), "", 0, 0},
        {"a size turned, read the same", line("3", {100, 100}, 33, 18, 270), line("+0.1", {135, 90}, 60, 26), "3", 0,
         1},
        {"a size turned, read otherwise", line("3", {100, 100}, 33, 18, 270), line("+0.1", {135, 90}, 60, 26), "m", 270,
         1},
        {"a size tilted, read the same", line("3", {100, 100}, 30, 40, 12), line("+0.1", {135, 90}, 60, 26), "3", 0, 1},
        {"a size tilted, read otherwise", line("3", {100, 100}, 30, 40, 12), line("+0.1", {135, 90}, 60, 26), "m", 12,
         1},
        {"a limit tilted", line("-1", {100, 100}, 36, 22, 12), line("25.5", {40, 100}, 100, 40), "m", 0, 1},
        {"no limit beside", line("5", {100, 100}, 30, 40, 90), line("12", {135, 100}, 60, 40), "5", 90, 0},
        {"a limit far away", line("0", {100, 100}, 20, 16, 90), line("-0.1", {250, 180}, 60, 26), "0", 90, 0},
        {"a long limit beside a short size", line("+0.1", {140, 90}, 60, 26, 10), line("30", {100, 100}, 50, 40), "m",
         10, 1},
    };
    for (const Case& c : cases) {
        eng->read = [&](const cv::Mat&, std::size_t) { return plain(c.reread, 0.95); };
        const int before = eng->recognize_calls;
        const auto out = settle_directions(img, {c.lone, c.beside});
        ASSERT_EQ(out.size(), 2u) << c.what;
        EXPECT_EQ(out[1].angle, c.beside.angle) << c.what;
        EXPECT_NEAR(out[0].angle, c.angle, 1e-9) << c.what;
        EXPECT_EQ(out[0].text, c.lone.text) << c.what;
        EXPECT_EQ(eng->recognize_calls - before, c.reads) << c.what;
        if (c.angle == c.lone.angle) EXPECT_EQ(out[0], c.lone) << c.what;
        if (c.reads && c.angle != c.lone.angle && c.reread == c.lone.text) {
            EXPECT_LT(out[0].length, out[0].height) << c.what;  // the box measured the other way round
        }
    }
}

// Digits that read as digits turned half round (80 as 08) are written in the sense the page's
// other numbers of their axis read in, where those read the other way by more than twice the
// length and the line reads as its turned text again that way; other lines stay as read.
TEST_F(OcrSteps, DigitsThatReadAlikeTurnedTakeThePagesSense) {
    cv::Mat img(300, 300, CV_8UC3, cv::Scalar(255, 255, 255));
    struct Case {
        const char* what;
        std::vector<Line> page;  // the line in question first
        std::string reread;      // what the engine reads the other way
        double score;
        std::string text;  // the first line after
        double angle;
    };
    const Line down = line("50±0.05", {200, 150}, 120, 30, 270), up = line("50±0.05", {200, 150}, 120, 30, 90);
    const Line level = line("120", {150, 40}, 80, 30, 0);
    const Case cases[] = {
        {"80 read as 08", {line("08", {100, 150}, 40, 30, 90), down, level}, "80", 0.99, "80", 270},
        {"60 read as 09", {line("09", {100, 150}, 40, 30, 90), down}, "60", 0.99, "60", 270},
        {"a sense the page reads in", {line("08", {100, 150}, 40, 30, 90), up, down}, "80", 0.99, "08", 90},
        {"no other number of the axis", {line("08", {100, 150}, 40, 30, 90), level}, "80", 0.99, "08", 90},
        {"read otherwise that way", {line("08", {100, 150}, 40, 30, 90), down}, "8", 0.99, "08", 90},
        {"read far worse that way", {line("08", {100, 150}, 40, 30, 90), down}, "80", 0.7, "08", 90},
        {"a digit that reads otherwise turned", {line("05", {100, 150}, 40, 30, 90), down}, "50", 0.99, "05", 90},
    };
    for (const Case& c : cases) {
        eng->read = [&](const cv::Mat&, std::size_t) { return plain(c.reread, c.score); };
        const auto out = settle_half_turns(img, c.page);
        ASSERT_EQ(out.size(), c.page.size()) << c.what;
        EXPECT_EQ(out[0].text, c.text) << c.what;
        EXPECT_NEAR(out[0].angle, c.angle, 1e-9) << c.what;
        for (std::size_t i = 1; i < out.size(); ++i) EXPECT_EQ(out[i], c.page[i]) << c.what;
        if (c.text == c.page[0].text) {
            EXPECT_EQ(out[0], c.page[0]) << c.what;
            continue;
        }
        // the characters in the new sense, in their order along it
        ASSERT_EQ(out[0].chars.size(), 2u) << c.what;
        EXPECT_EQ(out[0].chars[0].ch + out[0].chars[1].ch, c.text) << c.what;
        EXPECT_LT(out[0].chars[0].offset, out[0].chars[1].offset) << c.what;
        EXPECT_NEAR(out[0].u.second, -c.page[0].u.second, 1e-9) << c.what;
    }
}

TEST(OcrLines, MergeJoinsPiecesOfOneLineOnly) {
    struct Case {
        double gap, perp, angle_b, height_b;
        bool joined;
    } cases[] = {
        {9, 0, 0, 10, true},      {9.5, 0, 0, 10, false},  {2, 3.5, 0, 10, true}, {2, 4, 0, 10, false},
        {2, 0, 358, 10, true},    {2, 0, 10, 10, false},   {2, 0, 0, 7.5, true},  {2, 0, 0, 13.3, true},
        {2, 0, 0, 7.4, false},    {2, 0, 0, 13.4, false},  {-5, 0, 0, 10, true},  {2, 0, 180, 10, false},
    };
    for (const auto& c : cases) {
        Line a = line("11.", {50, 50}, 30, 10, 2);
        a.u = {1, 0};
        Line b = line("5", {50 + 15 + c.gap + 10, 50 + c.perp}, 20, c.height_b, c.angle_b);
        b.u = {1, 0};
        auto out = merge_lines({a, b});
        EXPECT_EQ(out.size(), c.joined ? 1u : 2u) << c.gap << " " << c.perp << " " << c.angle_b << " " << c.height_b;
        // the piece behind is joined in the other order
        auto rev = merge_lines({b, a});
        EXPECT_EQ(rev.size(), out.size());
    }
    // three pieces in any order end as one line, at the place of the first
    Line a = line("A", {10, 50}, 10, 10), b = line("B", {21, 50}, 10, 10), c = line("C", {32, 50}, 10, 10);
    for (auto order : {std::vector<Line>{a, b, c}, std::vector<Line>{c, a, b}, std::vector<Line>{b, c, a}}) {
        auto out = merge_lines(order);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].text, "ABC");
    }
    EXPECT_TRUE(merge_lines({}).empty());
}

TEST(OcrLines, JoinDropsCharactersReadTwiceOverTheFirstPiece) {
    Line a = line("11.", {50, 50}, 30, 10);
    a.chars = {{"1", -10, 8, 0.9}, {"1", -2, 8, 0.9}, {".", 6, 4, 0.9}};  // a_end = 8
    Line b = line(". 5", {72, 50}, 20, 12);
    b.chars = {{".", -15, 4, 0.5}, {"5", -2, 8, 0.8}};  // "." at 7 < 8 - 0.8: dropped
    Line j = join(a, b, 22, 22 - 15 - 10);
    EXPECT_EQ(j.text, "11.5");
    ASSERT_EQ(j.chars.size(), 4u);
    EXPECT_DOUBLE_EQ(j.length, 15 + 22 + 10);
    EXPECT_DOUBLE_EQ(j.height, 12);
    EXPECT_DOUBLE_EQ(j.center.first, 50 + (-15 + 32) / 2.0);
    EXPECT_DOUBLE_EQ(j.score, (0.9 * 3 + 0.9 * 1) / 4);
    // nothing dropped: b keeps its spaces; a gap above a quarter of the height gives a blank
    b.chars = {{"5", 2, 8, 0.8}};
    b.text = "5 H";
    Line k = join(a, b, 22, 3.1);
    EXPECT_EQ(k.text, "11. 5 H");
    Line m = join(a, b, 22, 3.0);
    EXPECT_EQ(m.text, "11.5 H");
    // empty texts score 0
    Line e1 = line("", {0, 0}, 10, 10), e2 = line("", {10, 0}, 10, 10);
    EXPECT_EQ(join(e1, e2, 10, 0).score, 0.0);
}

TEST(OcrLines, JoinKeepsACharacterThatOnlyTouchesTheFirstPiece) {
    // the first piece ends at 8; the second's first character (width 10) sits at `at`
    struct Case {
        double at;
        std::string text;
    } cases[] = {
        {8, "11.45"},     // centred on the end of the first piece: a character of its own
        {6.5, "11.45"},   // less than a fifth of its width over the end
        {5, "11.5"},      // three tenths of its width back: read twice, dropped
        {-3, "11.5"},     //
    };
    Line a = line("11.", {50, 50}, 30, 10);
    a.chars = {{"1", -10, 8, 0.9}, {"1", -2, 8, 0.9}, {".", 6, 4, 0.9}};
    for (const auto& c : cases) {
        Line b = line("45", {72, 50}, 30, 10);
        b.chars = {{"4", c.at - 22, 10, 0.8}, {"5", 10, 10, 0.8}};
        Line j = join(a, b, 22, 0);
        EXPECT_EQ(j.text, c.text) << c.at;
        EXPECT_EQ(j.chars.size(), kv::text::length(c.text)) << c.at;
    }
}

TEST(OcrLines, PageCharactersInPoints) {
    // a blank between the two: each keeps the recogniser's width
    Line h = line("Ø 5", {100, 40}, 40, 20);
    h.u = {1, 0};
    h.chars = {{"Ø", -10, 4, 0.5}, {"5", 10, 12, 0.9}};
    h.fixes = {"fix one", "fix two"};
    h.doubt = "doubt";
    auto cs = to_chars({h}, 2.0);
    ASSERT_EQ(cs.size(), 2u);
    EXPECT_DOUBLE_EQ(cs[0].size, 9);
    EXPECT_NEAR(cs[0].y1 - cs[0].y0, 9, 1e-9);
    EXPECT_NEAR(cs[0].x1 - cs[0].x0, 2.7, 1e-9);  // at least 0.3 em
    EXPECT_NEAR(cs[1].x1 - cs[1].x0, 6, 1e-9);
    EXPECT_DOUBLE_EQ(cs[0].cx(), 45);
    EXPECT_EQ(cs[0].note, "fix one；fix two；doubt");
    EXPECT_EQ(cs[1].note, "doubt");
    h.doubt.clear();
    cs = to_chars({h}, 2.0, {100, 50});
    EXPECT_EQ(cs[0].note, "fix one；fix two");
    EXPECT_EQ(cs[1].note, "");
    EXPECT_DOUBLE_EQ(cs[0].cx(), 145);
    EXPECT_DOUBLE_EQ(cs[0].cy(), 70);
    Line up = h;
    up.u = {0, -1};
    up.angle = 90;
    cs = to_chars({up}, 2.0);
    EXPECT_NEAR(cs[1].x1 - cs[1].x0, 9, 1e-9);
    EXPECT_NEAR(cs[1].y1 - cs[1].y0, 6, 1e-9);
    EXPECT_LT(cs[1].cy(), cs[0].cy());
    EXPECT_EQ(cs[1].angle, 90);
    Line slant = h;
    slant.u = {std::sqrt(0.5), -std::sqrt(0.5)};
    cs = to_chars({slant}, 2.0);
    EXPECT_NEAR(cs[1].x1 - cs[1].x0, (6 + 9) / std::sqrt(2.0), 1e-9);
    EXPECT_NEAR(cs[1].y1 - cs[1].y0, (6 + 9) / std::sqrt(2.0), 1e-9);
    // the repairs are told on the characters they can make: a diameter sign and a minute mark
    Line fixed = line("Ø5'", {100, 40}, 30, 20);
    fixed.fixes = {"repaired"};
    cs = to_chars({fixed}, 2.0);
    ASSERT_EQ(cs.size(), 3u);
    EXPECT_EQ(cs[0].note, "repaired");
    EXPECT_EQ(cs[1].note, "");
    EXPECT_EQ(cs[2].note, "repaired");
    Line empty = line("text", {0, 0}, 10, 10);
    empty.chars.clear();
    EXPECT_TRUE(to_chars({empty}, 1.0).empty());
    for (double bad : {0.0, -1.0, double(NAN), double(INFINITY)}) EXPECT_THROW(to_chars({h}, bad), kv::ValueError) << bad;
}

namespace {

// The box of a text line of `length` x `height` centred at (cx, cy), reading at `angle`
// degrees counter-clockwise, corners in reading order.
Quad tilted(double cx, double cy, double length, double height, double angle) {
    const double a = angle * M_PI / 180;
    const cv::Point2d u(std::cos(a), -std::sin(a)), n(std::sin(a), std::cos(a)), c(cx, cy);
    const cv::Point2d du = u * (length / 2), dn = n * (height / 2);
    return {c - du - dn, c + du - dn, c + du + dn, c - du + dn};
}

}  // namespace

TEST_F(OcrSteps, PageOrientationVotesWithClearReadingsOnly) {
    struct Box {
        double length, angle;
        double fwd, back;                // scores of the reading along the box and against it
        const char* text = "ABCDEFGH";  // the reading along the box
    };
    struct Case {
        const char* what;
        std::vector<Box> boxes;  // largest first
        Rotation want;
    } cases[] = {
        // the largest line reads nearly as well both ways: it neither votes nor tilts the page
        {"undecided line", {{300, 0, 0.80, 0.85}, {100, 2, 0.95, 0.30}}, {0, 2.0}},
        // the skew is the median by length, not the mean
        {"median skew", {{280, 2, 0.9, 0.2}, {260, 0.5, 0.9, 0.2}, {250, 6, 0.9, 0.2}}, {0, 2.0}},
        {"clockwise skew", {{280, 358.5, 0.9, 0.2}, {200, 358.5, 0.9, 0.2}}, {0, -1.5}},
        {"reads upwards", {{280, 92, 0.9, 0.2}, {200, 92, 0.9, 0.2}}, {90, 2.0}},
        {"upside down", {{280, 1, 0.2, 0.9}, {200, 1, 0.2, 0.9}}, {180, 1.0}},
        {"nothing clear", {{280, 5, 0.5, 0.55}}, {0, 0.0}},
        // limits, whose boxes their neighbours tilt, say which way the page reads, not its skew
        {"tilted limits",
         {{280, 6, 0.9, 0.2, "+0.039"}, {260, 6, 0.9, 0.2, "-0.025"}, {250, 0.5, 0.9, 0.2}},
         {0, 0.5}},
        {"limits only", {{280, 6, 0.2, 0.9, "+0.039"}, {260, 6, 0.2, 0.9, "0"}}, {180, 0.0}},
    };
    cv::Mat img(900, 900, CV_8UC3, cv::Scalar(255, 255, 255));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Quad> quads;
        for (std::size_t i = 0; i < c.boxes.size(); ++i)
            quads.push_back(tilted(450, 150 + 300.0 * static_cast<double>(i), c.boxes[i].length, 40 - 5.0 * i,
                                   c.boxes[i].angle));
        eng->detect_calls = 0;
        eng->strips_seen = 0;
        eng->passes = {quads, {}};
        eng->read = [&](const cv::Mat&, std::size_t k) {
            const Box& b = c.boxes[k / 2];
            return k % 2 == 0 ? plain(b.text, b.fwd) : plain(b.text, b.back);
        };
        const Rotation r = page_rotation(img);
        EXPECT_EQ(r.turn, c.want.turn);
        EXPECT_NEAR(r.skew, c.want.skew, 1e-6);
    }
}

// Characters of one line with no blank between them get boxes that meet halfway between their
// centres, so that runs built from them hold no blank; a blank, or a list out of step with the
// text, keeps the recogniser's widths.
TEST(OcrLines, PageCharactersOfOneWordMeet) {
    Line l = line("18±0.1", {100, 40}, 120, 40);
    l.u = {1, 0};
    // narrow widths from the recogniser, uneven steps
    l.chars = {{"1", -52, 20, 0.9}, {"8", -25, 20, 0.9}, {"±", -5, 20, 0.9},
               {"0", 15, 20, 0.9},  {".", 34, 20, 0.9}, {"1", 54, 20, 0.9}};
    auto cs = to_chars({l}, 1.0);
    ASSERT_EQ(cs.size(), 6u);
    for (std::size_t k = 1; k < cs.size(); ++k) EXPECT_DOUBLE_EQ(cs[k - 1].x1, cs[k].x0) << k;
    EXPECT_DOUBLE_EQ(cs[0].x0, 100 - 52 - 10);
    EXPECT_DOUBLE_EQ(cs[0].x1, 100 - 38.5);
    EXPECT_DOUBLE_EQ(cs[5].x1, 100 + 54 + 10);
    auto runs = kv::runs::build_runs(cs);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].text, "18±0.1");

    Line spaced = l;
    spaced.text = "18 ±0.1";
    cs = to_chars({spaced}, 1.0);
    EXPECT_DOUBLE_EQ(cs[1].x1, 100 - 25 + 10);  // own width before the blank
    EXPECT_DOUBLE_EQ(cs[2].x0, 100 - 5 - 10);
    EXPECT_DOUBLE_EQ(cs[2].x1, cs[3].x0);
    Line astray = l;
    astray.text = "18±0.5";  // the list no longer stands for the text
    cs = to_chars({astray}, 1.0);
    EXPECT_DOUBLE_EQ(cs[0].x1, 100 - 52 + 10);
}

TEST(OcrLines, BlanksInsideChineseTextAreDropped) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"未 注 公 差 按GB/T 1804-f", "未注公差按GB/T 1804-f"},
        {"调 质 处 理  HB220~250", "调质处理  HB220~250"},
        {"锐边倒 钝， 去毛刺。", "锐边倒钝，去毛刺。"},
        {"4× Ø9 均布", "4× Ø9 均布"},
        {"技术要求", "技术要求"},
    };
    for (const auto& c : cases) {
        Line l = line(c.in, {0, 0}, 10.0 * kv::text::length(c.in), 10);
        Line s = settle_blanks(l);
        EXPECT_EQ(s.text, c.out) << c.in;
        EXPECT_EQ(s.chars, l.chars) << c.in;
        if (c.in == c.out) EXPECT_EQ(s, l);
    }
    // two cells of a table read as one line: far apart, the blank stays
    Line cells = line("更改文件号 签名", {0, 0}, 200, 10);
    cells.chars[5].offset += 20;
    cells.chars[6].offset += 20;
    EXPECT_EQ(settle_blanks(cells), cells);
    // a list out of step with the text: nothing is known of the positions
    Line astray = line("未 注", {0, 0}, 30, 10);
    astray.chars.pop_back();
    EXPECT_EQ(settle_blanks(astray), astray);
}

TEST(OcrRepairs, FixLineTable) {
    struct Case {
        std::string in, out, note;
        bool capped;
    } cases[] = {
        {"060.6", "Ø60.6", "开头的「0」按 Ø 读", true},
        {"060.6±0.1", "Ø60.6±0.1", "开头的「0」按 Ø 读", true},
        {"020H7", "Ø20H7", "开头的「0」按 Ø 读", true},
        {"08g6", "Ø8g6", "开头的「0」按 Ø 读", true},
        {"S020", "SØ20", "开头的「0」按 Ø 读", true},
        {"(060.6", "(Ø60.6", "开头的「0」按 Ø 读", true},
        {"$8H7", "Ø8H7", "开头的「$」按 Ø 读", true},
        {"$", "Ø", "开头的「$」按 Ø 读", true},
        {"φ20", "Ø20", "", false},
        {"(⌀5)", "(Ø5)", "", false},
        {"Sφ10", "SØ10", "", false},
        {"中12", "Ø12", "", false},
        {"中心", "Ø心", "", false},
        {"RO.5", "R0.5", "", false},
        {"Ro,8", "R0,8", "", false},
        {"30°15°", "30°15'", "角度的分号「'」认成了「°」，已按分读", true},
        {"1°2°3°4°", "1°2'3°4°", "角度的分号「'」认成了「°」，已按分读", true},
        {"12.5-", "12.5", "", false},
        {"12 -", "12", "", false},
        {"10土0.1", "10±0.1", "", false},
        {"10 土 0.1", "10 ± 0.1", "", false},
        {"口12", "12", "", false},
        {"口 12", "12", "", false},
        {"公善", "公差", "", false},
        {"0 60.6", "Ø 60.6", "开头的「0」按 Ø 读", true},
        {"R O.5", "R 0.5", "", false},
        {"020js6", "Ø20js6", "开头的「0」按 Ø 读", true},
        {"020JS7", "Ø20JS7", "开头的「0」按 Ø 读", true},
        {"020x2", "Ø20x2", "开头的「0」按 Ø 读", true},
        {"020.5", "Ø20.5", "开头的「0」按 Ø 读", true},
        {"S020±0.1", "SØ20±0.1", "开头的「0」按 Ø 读", true},
        {"060.6H7", "Ø60.6H7", "开头的「0」按 Ø 读", true},
        {"060.6(0.1)", "Ø60.6(0.1)", "开头的「0」按 Ø 读", true},
        {"口060.6", "060.6", "", false},
        {"060.6土0.1", "060.6±0.1", "", false},
        {"060.6-", "Ø60.6", "开头的「0」按 Ø 读", true},
        // full-width digits and signs read as their ASCII forms
        {"020H７", "Ø20H７", "开头的「0」按 Ø 读", true},
        {"０20H7", "Ø20H7", "开头的「０」按 Ø 读", true},
        {"060．6", "Ø60．6", "开头的「0」按 Ø 读", true},
        {"RO．5", "R0．5", "", false},
        {"30°15°", "30°15'", "角度的分号「'」认成了「°」，已按分读", true},
        {"12.5－", "12.5", "", false},
        // a thread's M read as a 1 or a stroke before a size with a thread's tolerance class
        {"116x1.5-6g", "M16x1.5-6g", "开头的「1」按 M 读", true},
        {"116×1.5-6g", "M16×1.5-6g", "开头的「1」按 M 读", true},
        {"I20X1.5-6H", "M20X1.5-6H", "开头的「I」按 M 读", true},
        {"110-6H", "M10-6H", "开头的「1」按 M 读", true},
        {"116 x 1.5 - 6g", "M16 x 1.5 - 6g", "开头的「1」按 M 读", true},
        // a count's hyphen read as the numeral one before a diameter or a thread
        {"4一Ø9", "4-Ø9", "", false},
        {"4一Ø9均布", "4-Ø9均布", "", false},
        {"12 一 Ø5.5", "12 - Ø5.5", "", false},
        {"4一M8", "4-M8", "", false},
    };
    for (const auto& c : cases) {
        Line l = line(c.in, {0, 0}, 100, 10);
        Line f = fix_line(l);
        EXPECT_EQ(f.text, c.out) << c.in;
        if (c.note.empty()) {
            EXPECT_TRUE(f.fixes.empty()) << c.in;
        } else {
            ASSERT_EQ(f.fixes.size(), 1u) << c.in;
            EXPECT_EQ(f.fixes[0], c.note);
        }
        double low = 1;
        for (const auto& ch : f.chars) low = std::min(low, ch.score);
        EXPECT_EQ(low, c.capped ? 0.5 : 0.9) << c.in;
        EXPECT_EQ(f.chars.size(), kv::text::length(no_spaces(f.text))) << c.in;
    }
    for (std::string same : {"020", "0.5", "00.5", "(060.6)", "060.6x", "020H7.5", "020H123", "020i7", "020o7",
                             "S020H7", "∅20", "RO5", "RO.", "30°150°", "-", "12- ", "土0.1", "10土", "口A",
                             "口口12", " 口12", "公 善", "",
                             // a size with no thread's class after it, a class a fit would carry
                             "116x1.5", "116", "116-6", "M16x1.5-6g", "16x1.5-6g", "1M16", "116x1.5-6gX",
                             // a hyphen read as 一 where no count stands before a sign
                             "一Ø9", "4一9", "均布一Ø9", "4一", "4一C1"}) {
        Line l = line(same, {0, 0}, 100, 10);
        EXPECT_EQ(fix_line(l), l) << same;
    }
    // a list without the replaced character: text repaired, list unchanged
    Line l = line("060.6", {0, 0}, 100, 10);
    l.chars.clear();
    EXPECT_EQ(fix_line(l).text, "Ø60.6");
    EXPECT_TRUE(fix_line(l).chars.empty());
    auto [t, cs] = swap("a0b0", {{"x", 0, 1, 1}, {"0", 1, 1, 1}, {"b", 2, 1, 1}, {"x", 3, 1, 1}}, 3, "Ø");
    EXPECT_EQ(t, "a0bØ");
    EXPECT_EQ(cs[1].ch, "Ø");  // the entry at position 3 is not "0": the first "0" changes
}

TEST(OcrChecks, CanonicalFormsAndSeeingMore) {
    for (std::string same : {"Ø 125", "Φ125", "φ125", "⌀125", "∅125", "中125", "$125", "-Ø125|", "_Ø125—"})
        EXPECT_FALSE(sees_more("Ø125", same)) << same;
    EXPECT_FALSE(sees_more("3xØ6", "3X⌀6"));
    EXPECT_FALSE(sees_more("10±0.1", "10土0,1"));
    EXPECT_FALSE(sees_more("10±0.1", "10+0.1"));
    EXPECT_FALSE(sees_more("45°", "45"));
    EXPECT_FALSE(sees_more("45°", "45*"));
    for (std::string more : {"12.5", "125°", "±125", "Ø125", "1255", "12", "128", ""})
        EXPECT_TRUE(sees_more("125", more)) << more;
    EXPECT_EQ(canon("（Ø 1,5×2）"), "(Ø1.5x2)");
    // full-width digits and signs are the same reading
    EXPECT_FALSE(sees_more("020H7", "020H７"));
    EXPECT_FALSE(sees_more("10±0.1", "１０±０．１"));
    EXPECT_TRUE(sees_more("10", "１２"));
    EXPECT_EQ(canon("Ø２０Ｈ７，５"), "Ø20H7.5");
}

TEST_F(OcrSteps, CrossCheckFlagsAndAdopts) {
    cv::Mat img(100, 200, CV_8UC3, cv::Scalar(255, 255, 255));
    Line l = line("3 x Ø6", {100, 50}, 60, 12);
    Line word = line("AB", {100, 20}, 20, 12);
    // readings per digit line: wide, binarised, sharpened
    std::vector<std::string> reads;
    eng->read = [&](const cv::Mat&, std::size_t i) { return plain(reads[i % 3], 0.9); };
    reads = {"3xØ6", "3xØ8", "3xØ8"};
    auto out = cross_check(img, {word, l});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], word);
    EXPECT_EQ(out[1].text, "3 x Ø8");
    EXPECT_EQ(out[1].chars[3].ch, "8");
    EXPECT_EQ(out[1].chars[3].offset, l.chars[3].offset);
    EXPECT_EQ(out[1].doubt, "换几种方式再认，结果不一样（「3xØ6」 / 「3xØ8」）");
    for (const auto& c : out[1].chars) EXPECT_LE(c.score, 0.5);
    EXPECT_DOUBLE_EQ(out[1].score, l.score);

    reads = {"3xØ6", "3xØ8", "3xØ9"};  // tight readings differ: flagged, kept
    out = cross_check(img, {l});
    EXPECT_EQ(out[0].text, l.text);
    EXPECT_EQ(out[0].doubt, "换几种方式再认，结果不一样（「3xØ6」 / 「3xØ8」 / 「3xØ9」）");
    reads = {"", "3xØ6", "3xØ6"};  // an empty reading sees more but is not listed
    out = cross_check(img, {l});
    EXPECT_EQ(out[0].doubt, "换几种方式再认，结果不一样（「3xØ6」）");
    reads = {"3xØ６", "3xØ8", "3xØ8"};  // a full-width digit is the line's own reading
    out = cross_check(img, {l});
    EXPECT_EQ(out[0].doubt, "换几种方式再认，结果不一样（「3xØ6」 / 「3xØ8」）");
    reads = {"3xØ６", "3xØ６", "3ｘØ６"};  // nothing more
    out = cross_check(img, {l});
    EXPECT_EQ(out[0], l);
    reads = {"3 x Ø6", "3x6", "3XØ6"};  // nothing more
    out = cross_check(img, {l});
    EXPECT_EQ(out[0], l);
    reads = {"3xØ6", "3xØ6.0", "3xØ6.0"};  // longer than the line: flagged, not adopted
    out = cross_check(img, {l});
    EXPECT_EQ(out[0].text, l.text);
    EXPECT_FALSE(out[0].doubt.empty());

    // ten digit lines: one call with thirty strips
    int calls = eng->recognize_calls;
    std::size_t seen = eng->strips_seen;
    reads = {"3xØ6", "3xØ6", "3xØ6"};
    cross_check(img, std::vector<Line>(10, l));
    EXPECT_EQ(eng->recognize_calls, calls + 1);
    EXPECT_EQ(eng->strips_seen, seen + 30);
    calls = eng->recognize_calls;
    EXPECT_EQ(cross_check(img, {word}), std::vector<Line>{word});
    EXPECT_EQ(eng->recognize_calls, calls);
}

TEST_F(OcrSteps, RingsTheRecogniserMissed) {
    // a strip as the cross-check cuts it: line 60 x 40 px, wide strip 140 x 60 (pad 1.0 / 0.25)
    const double h = 40;
    Line l = line("30", {0, 0}, 60, h);
    l.chars = {{"3", -15, 20, 0.9}, {"0", 5, 20, 0.9}};  // right = 15 + 70 = 85, left = -25 + 70 = 45
    auto strip = [&](bool after, bool before, bool rule) {
        cv::Mat m(60, 140, CV_8UC3, cv::Scalar(255, 255, 255));
        cv::putText(m, "30", cv::Point(46, 44), cv::FONT_HERSHEY_SIMPLEX, 1.0, cv::Scalar(0, 0, 0), 2);
        if (after) cv::circle(m, cv::Point(92, 14), 5, cv::Scalar(0, 0, 0), 2);
        if (before) cv::circle(m, cv::Point(30, 30), 16, cv::Scalar(0, 0, 0), 2);
        if (rule) cv::line(m, cv::Point(0, 30), cv::Point(139, 30), cv::Scalar(0, 0, 0), 2);
        return m;
    };
    const std::string AFTER = "后面好像还有个小圈没认出来（°？上标偏差？）";
    const std::string BEFORE = "前面好像还有个圈没认出来（Ø？）";
    EXPECT_EQ(unread_marks(strip(true, false, false), l), AFTER);
    EXPECT_EQ(unread_marks(strip(false, true, false), l), BEFORE);
    EXPECT_EQ(unread_marks(strip(true, true, false), l), AFTER + "；" + BEFORE);
    EXPECT_EQ(unread_marks(strip(false, false, false), l), "");
    EXPECT_EQ(unread_marks(strip(false, false, true), l), "");
    Line deg = l;
    deg.text = "30°";
    EXPECT_EQ(unread_marks(strip(true, false, false), deg), "");
    Line dia = l;
    dia.text = "Ø30";
    EXPECT_EQ(unread_marks(strip(false, true, false), dia), "");
    Line spaced = l;
    spaced.text = "30  ";
    EXPECT_EQ(unread_marks(strip(true, false, false), spaced), AFTER);
    Line none = l;
    none.chars.clear();
    EXPECT_EQ(unread_marks(strip(true, true, false), none), "");
}

namespace {

// A reading whose characters spread over the whole strip, as the recogniser finds them on ink
// that fills it.
OcrStripRead spread(const std::string& text) {
    OcrStripRead r = plain(text, 0.9);
    r.column_count = static_cast<double>(r.chars.size());
    return r;
}

// A picture of 12 with +0.1 over 0 stacked after it, and the three lines the stacked limits are
// read as, `rows` pixels high.
struct StackedNumber {
    cv::Mat img;
    std::vector<Line> lines;
};
StackedNumber stacked_number(ScriptedEngine& eng, int rows) {
    StackedNumber s{cv::Mat(rows, 260, CV_8UC3, cv::Scalar(255, 255, 255)), {}};
    const cv::Scalar ink(0, 0, 0);
    cv::putText(s.img, "12", {30, 77}, cv::FONT_HERSHEY_SIMPLEX, 1.5, ink, 2);
    cv::putText(s.img, "+0.1", {88, 57}, cv::FONT_HERSHEY_SIMPLEX, 0.7, ink, 2);
    cv::putText(s.img, "0", {88, 78}, cv::FONT_HERSHEY_SIMPLEX, 0.7, ink, 2);
    const std::vector<std::string> rereads{"12", "+0.1", "0"};
    eng.read = [rereads](const cv::Mat&, std::size_t k) { return spread(rereads[k % 3]); };
    s.lines = stacked_limits(s.img, {line("12*0.1", {100, 60}, 160, 50)});
    return s;
}

}  // namespace

// Limits stacked after their number, read as lines of their own, are no ring the recogniser left
// out of the number: ink that another line's characters stand on was read. A raised ring that no
// line read is still noted, whatever other lines stand near.
TEST_F(OcrSteps, InkReadAsAnotherLineIsNoUnreadMark) {
    const std::string AFTER = "后面好像还有个小圈没认出来（°？上标偏差？）";
    StackedNumber page = stacked_number(*eng, 120);
    cv::Mat& img = page.img;
    std::vector<Line>& lines = page.lines;
    ASSERT_EQ(lines.size(), 3u);
    cv::putText(img, "30", {30, 112}, cv::FONT_HERSHEY_SIMPLEX, 0.7, cv::Scalar(0, 0, 0), 2);
    cv::circle(img, {65, 98}, 3, cv::Scalar(0, 0, 0), 2);  // the degree sign of 30°, left out
    lines.push_back(line("30", {45, 104}, 30, 20));
    // each line read alike on its variants
    const std::size_t first = eng->strips_seen;
    const std::vector<std::string> texts{"12", "+0.1", "0", "30"};
    eng->read = [&](const cv::Mat&, std::size_t k) { return spread(texts[(k - first) / 3]); };
    const auto checked = cross_check(img, lines);
    ASSERT_EQ(checked.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(checked[i], lines[i]) << lines[i].text << ": " << checked[i].doubt;
    EXPECT_EQ(checked[3].doubt, AFTER);
    // the lower limit alone, or with lines that do not hold the upper one: the upper one's ink
    // after it is unread
    const cv::Mat wide = variants(img, lines[2])[0];
    EXPECT_EQ(unread_marks(wide, lines[2]), AFTER);
    EXPECT_EQ(unread_marks(wide, lines[2], {lines[0], lines[2], lines[3]}), AFTER);
    EXPECT_EQ(unread_marks(wide, lines[2], lines), "");
}

// The wide reading of a line, made to catch characters its box cut off, leaves out what other
// lines read: limits stacked after their number, read as lines of their own, throw no doubt on
// it, nor the number on them. Ink past the box that no line read still does.
TEST_F(OcrSteps, WideReadingLeavesOutWhatOtherLinesRead) {
    StackedNumber page = stacked_number(*eng, 160);
    cv::Mat& img = page.img;
    std::vector<Line>& lines = page.lines;
    ASSERT_EQ(lines.size(), 3u);
    cv::putText(img, "45", {30, 140}, cv::FONT_HERSHEY_SIMPLEX, 0.9, cv::Scalar(0, 0, 0), 2);
    lines.push_back(line("4", {38, 130}, 18, 26));  // its box cut off the 5
    // a wide strip reads one digit more where it holds ink outside the line's own strip
    const std::size_t first = eng->strips_seen;
    const std::vector<std::string> texts{"12", "+0.1", "0", "4"};
    eng->read = [&](const cv::Mat& strip, std::size_t k) {
        const std::size_t i = (k - first) / 3;
        if ((k - first) % 3 != 0) return spread(texts[i]);
        cv::Mat grey, dark;
        cv::cvtColor(strip, grey, cv::COLOR_RGB2GRAY);
        cv::threshold(grey, dark, 128, 255, cv::THRESH_BINARY_INV);
        const Line& l = lines[i];
        dark(cv::Rect(static_cast<int>((strip.cols - l.length) / 2), static_cast<int>((strip.rows - l.height) / 2),
                      static_cast<int>(l.length), static_cast<int>(l.height)))
            .setTo(0);
        return spread(texts[i] + (cv::countNonZero(dark) > 3 ? "7" : ""));
    };
    const auto checked = cross_check(img, lines);
    ASSERT_EQ(checked.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(checked[i], lines[i]) << lines[i].text << ": " << checked[i].doubt;
    EXPECT_EQ(checked[3].doubt, "换几种方式再认，结果不一样（「4」 / 「47」）");
}

// A strip of drawn glyphs, one cell of 24 pixels each from x = 10, and the line read over it with
// the given text (one character per glyph; "_" for a glyph the recogniser left out).
struct Drawn {
    cv::Mat img;
    Line l;
};
Drawn drawn(const std::vector<std::string>& glyphs, const std::string& read) {
    const int w = 20 + 24 * static_cast<int>(glyphs.size()), h = 40;
    Drawn d{cv::Mat(h, w, CV_8UC3, cv::Scalar(255, 255, 255)), {}};
    const cv::Scalar ink(0, 0, 0);
    for (std::size_t k = 0; k < glyphs.size(); ++k) {
        const int x = 10 + 24 * static_cast<int>(k);  // left of the cell; digits stand 9..31
        // a cell may hold several of the marks below, joined by "&"
        for (const std::string& g : kv::text::split(glyphs[k], "&")) {
            if (g == "PHI") {  // a ring crossed by a slash
                cv::circle(d.img, {x + 11, 20}, 10, ink, 2);
                cv::line(d.img, {x + 2, 33}, {x + 20, 7}, ink, 2);
            } else if (g == "SPHI") {  // a ring crossed by a slash, smaller than the digits, on their line
                cv::circle(d.img, {x + 9, 25}, 5, ink, 2);
                cv::line(d.img, {x + 3, 32}, {x + 15, 19}, ink, 2);
            } else if (g == "SRING") {  // a ring without a stroke, as small, on the digits' line
                cv::circle(d.img, {x + 9, 25}, 5, ink, 2);
            } else if (g == "PRIME") {  // a minute mark: a short slanted stroke at the digits' tops
                cv::line(d.img, {x + 6, 9}, {x + 3, 18}, ink, 2);
            } else if (g == "PRIME2") {  // a second mark: two of them
                cv::line(d.img, {x + 5, 9}, {x + 2, 18}, ink, 2);
                cv::line(d.img, {x + 11, 9}, {x + 8, 18}, ink, 2);
            } else if (g == "RING") {  // a ring without a stroke, as tall as the digits
                cv::circle(d.img, {x + 11, 20}, 10, ink, 2);
            } else if (g == "DEG") {  // a small raised ring
                cv::circle(d.img, {x + 6, 12}, 4, ink, 2);
            } else if (g == "CBORE") {  // a cup with upright sides
                cv::line(d.img, {x + 3, 14}, {x + 3, 30}, ink, 2);
                cv::line(d.img, {x + 3, 30}, {x + 19, 30}, ink, 2);
                cv::line(d.img, {x + 19, 30}, {x + 19, 14}, ink, 2);
            } else if (g == "CSINK") {  // a wide V
                cv::line(d.img, {x, 16}, {x + 10, 27}, ink, 2);
                cv::line(d.img, {x + 10, 27}, {x + 20, 16}, ink, 2);
            } else if (g == "DEPTH") {  // a bar, a stem and an arrowhead below the digits' foot
                cv::line(d.img, {x + 4, 13}, {x + 18, 13}, ink, 2);
                cv::line(d.img, {x + 11, 13}, {x + 11, 32}, ink, 2);
                std::vector<cv::Point> head{{x + 6, 30}, {x + 16, 30}, {x + 11, 37}};
                cv::fillConvexPoly(d.img, head, ink);
            } else if (g == "OPENPHI") {  // the open φ: a stem below the foot, a bowl right, an open arc left
                cv::line(d.img, {x + 10, 12}, {x + 10, 37}, ink, 2);
                cv::ellipse(d.img, {x + 15, 21}, {5, 8}, 0, 0, 360, ink, 2);
                cv::ellipse(d.img, {x + 10, 21}, {9, 9}, 0, 100, 235, ink, 2);
            } else if (g == "CSINKN") {  // a V as narrow as a letter's
                cv::line(d.img, {x + 3, 16}, {x + 10, 28}, ink, 2);
                cv::line(d.img, {x + 10, 28}, {x + 17, 16}, ink, 2);
            } else if (g == "DOT") {  // a decimal point on the digits' line
                cv::rectangle(d.img, {x + 9, 28}, {x + 12, 31}, ink, cv::FILLED);
            } else if (g == "DOTL") {  // a decimal point's dot on the digits' line, early in the cell
                cv::rectangle(d.img, {x + 3, 28}, {x + 6, 31}, ink, cv::FILLED);
            } else if (g == "DOTR") {  // the same late in the cell
                cv::rectangle(d.img, {x + 15, 28}, {x + 18, 31}, ink, cv::FILLED);
            } else if (g == "SPECKR") {  // a speck of four pixels on the digits' line, late in the cell
                cv::rectangle(d.img, {x + 17, 30}, {x + 18, 31}, ink, cv::FILLED);
            } else if (g == "PIXELR") {  // a lone pixel there, too small to count as ink
                d.img.at<cv::Vec3b>(31, x + 17) = cv::Vec3b(0, 0, 0);
            } else if (g == "HDOT") {  // a dot that stands clear above the digits' line, below their middle
            cv::rectangle(d.img, {x + 15, 22}, {x + 18, 25}, ink, cv::FILLED);
        } else if (g == "RDOT") {  // a dot as high as the digits' tops
                cv::rectangle(d.img, {x + 9, 12}, {x + 12, 15}, ink, cv::FILLED);
            } else if (g == "BAR") {  // a dash on the digits' line
                cv::line(d.img, {x + 3, 30}, {x + 17, 30}, ink, 2);
            } else if (g == "BLOB") {  // a blot on the digits' line, larger than a point
                cv::rectangle(d.img, {x + 6, 24}, {x + 14, 31}, ink, cv::FILLED);
            } else if (g.rfind("SPECK", 0) == 0) {  // a speck on the digits' line close before a digit
                cv::rectangle(d.img, {x - 3, 29}, {x - 1, 31}, ink, cv::FILLED);
                cv::putText(d.img, g.substr(5), {x + 1, 31}, cv::FONT_HERSHEY_SIMPLEX, 0.85, ink, 2);
            } else if (g == "SUP0") {  // a small raised zero, as a deviation is written
                cv::putText(d.img, "0", {x + 1, 22}, cv::FONT_HERSHEY_SIMPLEX, 0.6, ink, 2);
            } else {
                cv::putText(d.img, g, {x + 1, 31}, cv::FONT_HERSHEY_SIMPLEX, 0.85, ink, 2);
            }
        }
    }
    Line& l = d.l;
    l.score = 0.9;
    l.center = {w / 2.0, h / 2.0};
    l.length = w;
    l.height = h;
    auto cs = kv::text::chars(read);
    for (std::size_t k = 0, g = 0; k < cs.size(); ++k) {
        if (cs[k] == "_") {
            ++g;
            continue;
        }
        l.text += cs[k];
        if (cs[k] != " ") l.chars.push_back({cs[k], 10 + 24.0 * static_cast<double>(g++) + 11 - w / 2.0, 12, 0.9});
    }
    return d;
}

TEST(OcrChecks, SignsToldByTheirShape) {
    const std::string PHI_NOTE = "「0」看字形是 Ø，已按 Ø 读";
    struct Case {
        std::vector<std::string> glyphs;
        std::string read, out, note;
    } cases[] = {
        {{"PHI", "4", "6"}, "046", "Ø46", PHI_NOTE},
        {{"2", "x", "PHI", "8"}, "2x08", "2xØ8", PHI_NOTE},
        {{"PHI", "2", "0"}, "Q20", "Ø20", "「Q」看字形是 Ø，已按 Ø 读"},
        {{"2", "x", "PHI", "1", "9"}, "2x①19", "2xØ19", "「①」看字形是 Ø，已按 Ø 读"},  // a circled digit
        {{"4", "5", "DEG"}, "459", "45°", "「9」看字形是 °，已按 ° 读"},
        {{"4", "5", "DEG"}, "45%", "45°", "「%」看字形是 °，已按 ° 读"},
        {{"PHI", "4", "5", "DEG"}, "0459", "Ø45°", ""},
        // the shapes say otherwise: as read
        {{"0", "4", "6"}, "046", "046", ""},
        {{"8", "4", "6"}, "046", "046", ""},  // two holes, one above the other
        {{"RING", "4", "6"}, "O46", "O46", ""},
        {{"RING", "4", "0"}, "④0", "④0", ""},
        {{"4", "5", "9"}, "459", "459", ""},
        {{"4", "0", "0"}, "400", "400", ""},
        {{"4", "0", "SUP0"}, "400", "400", ""},
        {{"1", "PHI", "5"}, "105", "105", ""},  // after a digit a 0 is a digit
        // a diameter sign smaller than the digits, read as a 0, a 9 or an o at the front
        {{"SPHI", "2", "0", "0"}, "0200", "Ø200", PHI_NOTE},
        {{"SPHI", "3", ".", "2"}, "93.2", "Ø3.2", "「9」看字形是 Ø，已按 Ø 读"},
        {{"6", "x", "SPHI", "1", "3"}, "6x013", "6xØ13", PHI_NOTE},
        {{"SPHI", "4", "5"}, "o45", "Ø45", "「o」看字形是 Ø，已按 Ø 读"},
        {{"9", "3", ".", "2"}, "93.2", "93.2", ""},
        {{"1", "SPHI", "5"}, "195", "195", ""},  // after a digit
        {{"DEG", "4", "5"}, "o45", "o45", ""},  // a raised ring is no diameter sign
        // the minute and second marks of an angle, left out after their digits or between them
        {{"1", "5", "DEG", "3", "0", "PRIME"}, "15°30_", "15°30′", "「0」后面的 ′ 没认出来，看字形补上"},
        {{"5", "DEG", "3", "0", "PRIME"}, "5°30_", "5°30′", ""},
        {{"3", "0", "DEG", "+", "1", "0", "PRIME"}, "30°+10_", "30°+10′", "「0」后面的 ′ 没认出来，看字形补上"},
        {{"1", "2", "DEG", "1", "5", "PRIME", "2", "0", "PRIME2"}, "12°15_20_", "12°15′20″", ""},
        {{"1", "5", "PRIME"}, "15_", "15", ""},                      // no angle
        {{"3", "0", "DEG", "1", "0", "DEG"}, "30°10_", "30°10", ""},  // a ring is no minute mark
        {{"3", "0", "DEG", "1", "0", "4"}, "30°10_", "30°10", ""},    // nor a digit
        // the open φ of Chinese lettering read as a p, and a p
        {{"OPENPHI", "4", "0"}, "p40", "Ø40", "「p」看字形是 Ø，已按 Ø 读"},
        {{"p", "4", "0"}, "p40", "p40", ""},
        // the signs of a hole: counterbore, depth, countersink
        {{"CBORE", "PHI", "1", "5", "DEPTH", "9"}, "L015I9", "⌴Ø15↧9", ""},
        {{"CSINK", "PHI", "1", "2"}, "v012", "⌵Ø12", ""},
        {{"CSINKN", "PHI", "1", "2"}, "v012", "⌵Ø12", ""},  // narrow, before a diameter
        {{"CSINKN", "1", "2"}, "v12", "v12", ""},
        {{"L", "1", "5"}, "L15", "L15", ""},
        {{"V", "1", "2"}, "V12", "V12", ""},
        {{"1", "5", "T", "9"}, "15T9", "15T9", ""},
        // a depth sign between the sizes of a hole read as a 1, or left out
        {{"1", "8", "DEPTH", "1", "1"}, "18111", "18↧11", "「1」看字形是 ↧，已按 ↧ 读"},
        {{"1", "8", "DEPTH", "1", "1"}, "18_11", "18↧11", "「8」和「1」之间的 ↧ 没认出来，看字形补上"},
        {{"2", "x", "PHI", "8", "H", "7", "DEPTH", "1", "5"}, "2x08H7_15", "2xØ8H7↧15", ""},
        {{"1", "8", "1", "1"}, "1811", "1811", ""},
    };
    for (const auto& c : cases) {
        Drawn d = drawn(c.glyphs, c.read);
        auto out = sign_shapes(d.img, {d.l});
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].text, c.out) << c.read;
        if (c.out == c.read) {
            EXPECT_EQ(out[0], d.l) << c.read;
            continue;
        }
        // one entry per character, in their order along the line
        ASSERT_EQ(out[0].chars.size(), kv::text::length(no_spaces(c.out))) << c.read;
        EXPECT_EQ(out[0].chars[0].offset, d.l.chars[0].offset);
        for (std::size_t k = 1; k < out[0].chars.size(); ++k)
            EXPECT_LT(out[0].chars[k - 1].offset, out[0].chars[k].offset) << c.read;
        if (!c.note.empty()) EXPECT_EQ(out[0].fixes, std::vector<std::string>{c.note}) << c.read;
    }
    // ink of another drawing left out between two digits: the number is in doubt, never read
    // as one size
    Drawn gap = drawn({"1", "8", "RING", "1", "1"}, "18_11");
    const Line doubt = sign_shapes(gap.img, {gap.l})[0];
    EXPECT_EQ(doubt.text, "1811");
    EXPECT_EQ(doubt.doubt, "「8」和「1」之间还有个符号没认出来，数可能连错了");
    for (const LineChar& c : doubt.chars) EXPECT_LE(c.score, 0.5);
    // a closed ring smaller than the digits at the front of a number, no diameter sign by its
    // shape: the number is in doubt, never read as another size; a digit's size 0 there is a digit
    for (const std::string& read : {"045", "945"}) {
        Drawn small = drawn({"SRING", "4", "5"}, read);
        const Line ring = sign_shapes(small.img, {small.l})[0];
        EXPECT_EQ(ring.text, read);
        EXPECT_EQ(ring.doubt, "开头的「" + read.substr(0, 1) + "」比数字小，可能是 Ø，数可能读错了");
        for (const LineChar& c : ring.chars) EXPECT_LE(c.score, 0.5);
    }
    Drawn zero = drawn({"0", "4", "5"}, "045");
    EXPECT_EQ(sign_shapes(zero.img, {zero.l})[0], zero.l);
    // a blank in the reading keeps its place
    Drawn d = drawn({"2", "x", "PHI", "8"}, "2x 08");
    EXPECT_EQ(sign_shapes(d.img, {d.l})[0].text, "2x Ø8");
    // a leader line drawn through the characters
    Drawn crossed = drawn({"2", "x", "PHI", "8"}, "2x08");
    cv::line(crossed.img, {0, 25}, {crossed.img.cols, 25}, cv::Scalar(0, 0, 0), 2);
    EXPECT_EQ(sign_shapes(crossed.img, {crossed.l})[0].text, "2xØ8");
    // the repairs' notes go to the page characters of the repaired signs
    Drawn deg = drawn({"4", "5", "DEG"}, "459");
    auto cs = to_chars(sign_shapes(deg.img, {deg.l}), 1.0);
    EXPECT_EQ(cs[2].text, "°");
    EXPECT_EQ(cs[2].note, "「9」看字形是 °，已按 ° 读");
    EXPECT_EQ(cs[0].note, "");
}

// Readings that differ only where the ink's shape settles a sign throw no doubt on the line:
// the sign is read from its ink, whatever the variants read there. A digit or a character
// more elsewhere, or a sign the ink does not settle, still does.
TEST_F(OcrSteps, CrossCheckLeavesSignsTheInkSettles) {
    struct Case {
        std::vector<std::string> glyphs;
        std::string read;
        std::vector<std::string> variants;  // wide, binarised, sharpened
        std::string out;                    // after the signs are read from their shape
        bool doubt;
    } cases[] = {
        {{"PHI", "4", "0"}, "040", {"040", "Q40", "Q40"}, "Ø40", false},
        {{"PHI", "4", "0"}, "040", {"40", "Q40", "Φ40"}, "Ø40", false},
        {{"4", "5", "DEG"}, "459", {"45°", "45", "45*"}, "45°", false},
        {{"PHI", "4", "0"}, "040", {"Q46", "Q46", "Q46"}, "", true},
        {{"PHI", "4", "0"}, "040", {"(Q40", "Q40", "Q40"}, "", true},
        {{"RING", "4", "0"}, "O40", {"040", "O40", "O40"}, "", true},
    };
    for (const auto& c : cases) {
        Drawn d = drawn(c.glyphs, c.read);
        eng->read = [&](const cv::Mat&, std::size_t i) { return plain(c.variants[i % 3], 0.9); };
        const auto checked = cross_check(d.img, {d.l});
        ASSERT_EQ(checked.size(), 1u);
        EXPECT_EQ(!checked[0].doubt.empty(), c.doubt) << c.read << " / " << c.variants[1] << ": " << checked[0].doubt;
        if (c.doubt) continue;
        EXPECT_EQ(checked[0], d.l) << c.read;
        EXPECT_EQ(sign_shapes(d.img, checked)[0].text, c.out) << c.read;
    }
}

// A line that earlier steps put in doubt keeps every note it came with: the cross-check adds
// its own after them, once, and a sign the ink settles throws no doubt of its own on it.
TEST_F(OcrSteps, CrossCheckKeepsTheDoubtALineCameWith) {
    const std::string GLUED = "数后面有小一号的数字（上下偏差？），可能和数连在一起认了";
    const std::string DIFFER = "换几种方式再认，结果不一样（「040」 / 「046」）";
    struct Case {
        std::vector<std::string> glyphs;
        std::string read, came;
        std::vector<std::string> variants;  // wide, binarised, sharpened
        std::string doubt;
    } cases[] = {
        {{"0", "4", "0"}, "040", GLUED, {"046", "046", "040"}, GLUED + "；" + DIFFER},
        {{"0", "4", "0"}, "040", GLUED + "；" + DIFFER, {"046", "046", "040"}, GLUED + "；" + DIFFER},
        {{"0", "4", "0"}, "040", DIFFER + "；" + GLUED, {"046", "046", "040"}, DIFFER + "；" + GLUED},
        {{"0", "4", "0"}, "040", GLUED, {"040", "040", "040"}, GLUED},
        {{"PHI", "4", "0"}, "040", GLUED, {"040", "Q40", "Q40"}, GLUED},
    };
    for (const auto& c : cases) {
        Drawn d = drawn(c.glyphs, c.read);
        d.l.doubt = c.came;
        for (LineChar& ch : d.l.chars) ch.score = 0.5;
        eng->read = [&](const cv::Mat&, std::size_t i) { return plain(c.variants[i % 3], 0.9); };
        const auto checked = cross_check(d.img, {d.l});
        ASSERT_EQ(checked.size(), 1u);
        EXPECT_EQ(checked[0].doubt, c.doubt) << c.came << " / " << c.variants[1];
        if (c.doubt == c.came) {
            EXPECT_EQ(checked[0], d.l) << c.came;
        }
    }
}

// A dot on the digits' line in one gap of a number read without a point is its decimal point; a
// raised dot, a dash, a blot, a speck in the usual spacing of two digits, a number with a point
// already, or dots in two of its gaps leave the reading as it was.
TEST(OcrChecks, DecimalPointsFromTheInk) {
    struct Case {
        std::vector<std::string> glyphs;
        std::string read, out;
    } cases[] = {
        {{"1", "8", "DOT", "5"}, "18_5", "18.5"},
        {{"PHI", "3", "DOT", "2"}, "Ø3_2", "Ø3.2"},
        {{"2", "x", "1", "DOT", "5"}, "2x1_5", "2x1.5"},
        {{"1", "8", "RDOT", "5"}, "18_5", "185"},
        {{"1", "8", "BAR", "5"}, "18_5", "185"},
        {{"1", "DOT", "2", "DOT", "5"}, "1_2_5", "125"},
        {{"1", "DOT", "2", "5"}, "1.25", "1.25"},
        {{"1", "8", "5"}, "185", "185"},
        {{"1", "BLOB", "5"}, "1_5", "15"},
        {{"2", "SPECK5"}, "25", "25"},
        {{"1", "8", "SPECK5"}, "185", "185"},
        {{"1", "SPECK8", "5"}, "185", "185"},
        // two dots in one gap, each a point's size: neither is the point
        {{"1", "8", "DOTL&DOTR", "5"}, "18_5", "185"},
        {{"1", "8", "DOT&SPECKR", "5"}, "18_5", "185"},
        {{"2", "DOTL&DOTR", "5"}, "2_5", "25"},
        // a second mark that is no candidate: too small to be ink, or raised
        {{"1", "8", "DOT&PIXELR", "5"}, "18_5", "18.5"},
        {{"1", "8", "DOT&RDOT", "5"}, "18_5", "18.5"},
        {{"1", "8", "DOT&HDOT", "5"}, "18_5", "18.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(kv::text::join(c.glyphs, " "));
        Drawn d = drawn(c.glyphs, c.read);
        const auto out = decimal_points(d.img, {d.l});
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].text, c.out) << c.read;
        if (c.out == d.l.text) {
            EXPECT_EQ(out[0], d.l) << c.read;
            continue;
        }
        ASSERT_EQ(out[0].chars.size(), kv::text::length(c.out)) << c.read;
        for (std::size_t k = 1; k < out[0].chars.size(); ++k)
            EXPECT_LT(out[0].chars[k - 1].offset, out[0].chars[k].offset) << c.read;
        EXPECT_EQ(out[0].fixes.size(), 1u) << c.read;
    }
    // the point is as sure as the less sure of the digits beside it, either way round
    for (const bool first_surer : {true, false}) {
        Drawn d = drawn({"1", "8", "DOT", "5"}, "18_5");
        d.l.chars[1].score = first_surer ? 0.9 : 0.6;
        d.l.chars[2].score = first_surer ? 0.6 : 0.9;
        const auto out = decimal_points(d.img, {d.l});
        ASSERT_EQ(out.size(), 1u);
        ASSERT_EQ(out[0].text, "18.5");
        EXPECT_EQ(out[0].chars[2].ch, ".");
        EXPECT_EQ(out[0].chars[2].score, 0.6) << first_surer;
    }
}

// A fit code of two letters read in mixed case or with a 5 for the S takes the case its letters'
// ink shows; where the ink does not settle it, the line is in doubt.
TEST(OcrChecks, FitCodesInTheCaseTheirInkShows) {
    struct Case {
        std::vector<std::string> glyphs;
        std::string read, out;
        bool doubt;
    } cases[] = {
        {{"1", "0", "J", "S", "9"}, "10jS9", "10JS9", false},
        {{"1", "0", "j", "s", "9"}, "10jS9", "10js9", false},
        {{"1", "0", "j", "s", "7"}, "10Js7", "10js7", false},
        {{"1", "0", "j", "S", "9"}, "10jS9", "10JS9", true},  // the letters disagree
        {{"1", "0", "J", "S", "9"}, "10J59", "10JS9", true},  // a digit for the letter
        // as read: codes of one case, no grade of the tables, no size before the code
        {{"1", "0", "J", "S", "9"}, "10JS9", "10JS9", false},
        {{"1", "0", "j", "s", "6"}, "10js6", "10js6", false},
        {{"1", "0", "J", "S", "9", "9"}, "10jS99", "10jS99", false},
        {{"J", "S", "9"}, "jS9", "jS9", false},
    };
    for (const auto& c : cases) {
        Drawn d = drawn(c.glyphs, c.read);
        const std::vector<Line> out = fit_codes(d.img, {d.l});
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].text, c.out) << c.read;
        if (c.out == c.read) {
            EXPECT_EQ(out[0], d.l) << c.read;
            continue;
        }
        EXPECT_EQ(!out[0].doubt.empty(), c.doubt) << c.read << ": " << out[0].doubt;
        const std::size_t at = c.read.find_first_of("jJ");
        for (std::size_t k = at; k < at + 2; ++k)
            if (c.doubt) EXPECT_LE(out[0].chars[k].score, 0.5) << c.read;
            else EXPECT_EQ(out[0].chars[k].score, d.l.chars[k].score) << c.read;
    }
}

// The characteristic symbols drawn in a cell of 60 pixels, and drawings that are none of them.
TEST(OcrFrames, SymbolCellsByTheirShape) {
    const cv::Scalar ink(255);
    using Draw = std::function<void(cv::Mat&)>;
    const auto line = [&](cv::Mat& m, cv::Point a, cv::Point b) { cv::line(m, a, b, ink, 3); };
    struct Case {
        std::string symbol;
        Draw draw;
    } cases[] = {
        {"⊥", [&](cv::Mat& m) { line(m, {10, 50}, {50, 50}), line(m, {30, 50}, {30, 12}); }},
        // leaning as GB italics draw it, its top over the base's right half
        {"⊥", [&](cv::Mat& m) { line(m, {10, 50}, {46, 50}), line(m, {27, 50}, {37, 12}); }},
        {"⊥", [&](cv::Mat& m) { line(m, {14, 50}, {50, 50}), line(m, {30, 50}, {40, 12}); }},
        // an upright on the base's end is no perpendicularity, nor angularity
        {"", [&](cv::Mat& m) { line(m, {12, 50}, {50, 50}), line(m, {12, 50}, {12, 12}); }},
        {"∥", [&](cv::Mat& m) { line(m, {24, 10}, {24, 50}), line(m, {36, 10}, {36, 50}); }},
        {"∥", [&](cv::Mat& m) { line(m, {18, 50}, {30, 10}), line(m, {32, 50}, {44, 10}); }},
        // slanted strokes close together (GB italics), their boxes overlapping
        {"∥", [&](cv::Mat& m) { line(m, {20, 50}, {32, 10}), line(m, {28, 50}, {40, 10}); }},
        {"○", [&](cv::Mat& m) { cv::circle(m, {30, 30}, 18, ink, 3); }},
        {"◎", [&](cv::Mat& m) { cv::circle(m, {30, 30}, 18, ink, 3), cv::circle(m, {30, 30}, 9, ink, 3); }},
        {"⌖", [&](cv::Mat& m) {
             cv::circle(m, {30, 30}, 12, ink, 3);
             line(m, {8, 30}, {52, 30}), line(m, {30, 8}, {30, 52});
         }},
        {"⌭", [&](cv::Mat& m) {
             cv::circle(m, {30, 30}, 12, ink, 3);
             line(m, {4, 48}, {14, 12}), line(m, {46, 48}, {56, 12});
         }},
        {"⏥", [&](cv::Mat& m) {
             std::vector<cv::Point> p{{8, 44}, {40, 44}, {52, 22}, {20, 22}};
             cv::polylines(m, p, true, ink, 3);
         }},
        {"⏤", [&](cv::Mat& m) { line(m, {8, 30}, {52, 30}); }},
        {"⌯", [&](cv::Mat& m) { line(m, {18, 20}, {42, 20}), line(m, {8, 30}, {52, 30}), line(m, {18, 40}, {42, 40}); }},
        {"↗", [&](cv::Mat& m) { line(m, {12, 48}, {46, 14}), line(m, {46, 14}, {32, 14}), line(m, {46, 14}, {46, 28}); }},
        {"∠", [&](cv::Mat& m) { line(m, {10, 48}, {50, 48}), line(m, {10, 48}, {46, 14}); }},
        {"∠", [&](cv::Mat& m) { line(m, {10, 48}, {50, 48}), line(m, {10, 48}, {40, 10}); }},
        {"⌰", [&](cv::Mat& m) { line(m, {12, 48}, {44, 48}), line(m, {12, 48}, {20, 12}), line(m, {44, 48}, {54, 12}); }},
        // none of them
        {"", [&](cv::Mat&) {}},
        {"", [&](cv::Mat& m) { cv::putText(m, "A", {16, 48}, cv::FONT_HERSHEY_SIMPLEX, 1.2, ink, 3); }},
        {"", [&](cv::Mat& m) { cv::putText(m, "8", {16, 48}, cv::FONT_HERSHEY_SIMPLEX, 1.2, ink, 3); }},
        {"", [&](cv::Mat& m) { cv::putText(m, "0", {16, 48}, cv::FONT_HERSHEY_SIMPLEX, 1.2, ink, 3); }},
        {"", [&](cv::Mat& m) { cv::putText(m, "H", {16, 48}, cv::FONT_HERSHEY_SIMPLEX, 1.2, ink, 3); }},
        {"", [&](cv::Mat& m) { cv::putText(m, "W", {6, 48}, cv::FONT_HERSHEY_SIMPLEX, 1.2, ink, 3); }},
        {"", [&](cv::Mat& m) { cv::circle(m, {30, 30}, 3, ink, -1); }},
    };
    int k = 0;
    for (const auto& c : cases) {
        cv::Mat m(60, 60, CV_8UC1, cv::Scalar(0));
        c.draw(m);
        EXPECT_EQ(cell_symbol(m), c.symbol) << "case " << k;
        ++k;
    }
}

// A frame drawn as a scan shows it: cells 50 pixels high, the symbol cell 50 wide, the value
// "0.02" and the datum "A" read as one line.
TEST(OcrFrames, TheSymbolCellBeforeABoxedValue) {
    const auto picture = [](bool framed, const std::string& symbol) {
        cv::Mat img(100, 260, CV_8UC3, cv::Scalar(255, 255, 255));
        const cv::Scalar ink(0, 0, 0);
        if (framed) {
            cv::line(img, {20, 20}, {220, 20}, ink, 2);
            cv::line(img, {20, 70}, {220, 70}, ink, 2);
            for (int x : {20, 70, 170, 220}) cv::line(img, {x, 20}, {x, 70}, ink, 2);
        }
        if (symbol == "⊥") cv::line(img, {32, 60}, {58, 60}, ink, 2), cv::line(img, {45, 60}, {45, 30}, ink, 2);
        if (symbol == "A") cv::putText(img, "A", {33, 58}, cv::FONT_HERSHEY_SIMPLEX, 1.0, ink, 2);
        // strokes from the top line down through the bottom one, as some fonts draw ∥
        if (symbol == "∥") cv::line(img, {40, 21}, {40, 76}, ink, 2), cv::line(img, {50, 21}, {50, 76}, ink, 2);
        // an arc, which the ink does not tell from other strokes
        if (symbol == "⌒") cv::ellipse(img, {45, 55}, {16, 16}, 0, 180, 360, ink, 2);
        cv::putText(img, "0.02", {82, 58}, cv::FONT_HERSHEY_SIMPLEX, 1.0, ink, 2);
        cv::putText(img, "A", {183, 58}, cv::FONT_HERSHEY_SIMPLEX, 1.0, ink, 2);
        return img;
    };
    // the line as read: its strip 80..215 across the value and datum cells, 36 high
    const auto read = [](const std::string& text, std::vector<double> xs) {
        Line l;
        l.text = text;
        l.score = 0.9;
        l.center = {(xs.front() + 215) / 2, 45};
        l.length = 215 - xs.front() + 10;
        l.height = 36;
        std::size_t g = 0;
        for (const auto& ch : kv::text::chars(text))
            if (ch != " ") l.chars.push_back({ch, xs[g++] - l.center.first, 14, 0.9});
        return l;
    };
    const std::vector<double> value_xs{90, 105, 118, 135, 170, 195};
    Line plain = read("0.02|A", value_xs);
    auto out = frame_symbols(picture(true, "⊥"), {plain});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].text, "⊥ 0.02|A");
    ASSERT_EQ(out[0].chars.size(), 7u);
    EXPECT_EQ(out[0].chars[0].ch, "⊥");
    EXPECT_NEAR(out[0].chars[0].offset + out[0].center.first, 45, 2);
    EXPECT_EQ(out[0].chars[0].score, 0.5);
    EXPECT_EQ(out[0].fixes, std::vector<std::string>{"框格里的符号按图形读作「⊥」"});
    EXPECT_EQ(to_chars(out, 1.0)[0].note, "框格里的符号按图形读作「⊥」");

    // what was read in the cell gives way; a zero before the value is its diameter sign
    std::vector<double> xs{45, 80, 90, 105, 118, 135, 170, 195};
    out = frame_symbols(picture(true, "⊥"), {read("L 00.02|A", xs)});
    EXPECT_EQ(out[0].text, "⊥ Ø0.02|A");
    EXPECT_EQ(out[0].fixes, (std::vector<std::string>{"框格里的符号按图形读作「⊥」", "公差值前的「0」按 Ø 读"}));
    // the front wall read as a bracket (a leader's shelf running on along the frame's top) gives
    // way as a wall read as a stroke does
    for (const char* wall : {"|", "」", "]"}) {
        SCOPED_TRACE(wall);
        out = frame_symbols(picture(true, "⊥"),
                            {read(std::string("L") + wall + "00.02|A", {45, 70, 80, 90, 105, 118, 135, 170, 195})});
        EXPECT_EQ(out[0].text, "⊥ Ø0.02|A");
    }
    // the cell read as a line of its own is dropped
    Line cell = read("L", {45});
    cell.center = {45, 45};
    cell.length = 30;
    cell.chars[0].offset = 0;
    out = frame_symbols(picture(true, "⊥"), {cell, plain});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].text, "⊥ 0.02|A");

    out = frame_symbols(picture(true, "∥"), {plain});
    EXPECT_EQ(out[0].text, "∥ 0.02|A");
    // a cell whose drawing the ink does not tell: letters or digits read in it are no part of
    // the frame (a symbol read as Z, or as a 2 that would make the value a size 20.02); what
    // follows stays, every character in doubt. A symbol read there stays as read, as does the
    // line where nothing was read in the cell.
    const struct {
        const char* read;
        const char* text;
        const char* cell;
    } unknown[] = {{"Z0.02|A", "0.02|A", "Z"}, {"20.02|A", "0.02|A", "2"}, {"Z00.02|A", "Ø0.02|A", "Z"},
                   {"∥0.02|A", "∥0.02|A", ""}, {"0.02|A", "0.02|A", ""}};
    for (const auto& c : unknown) {
        SCOPED_TRACE(c.read);
        std::vector<double> at = value_xs;
        const std::size_t before = kv::text::length(c.read) - value_xs.size();
        if (before >= 1) at.insert(at.begin(), 45);
        if (before >= 2) at.insert(at.begin() + 1, 80);
        const Line read_line = read(c.read, at);
        out = frame_symbols(picture(true, "⌒"), {read_line});
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].text, c.text);
        ASSERT_EQ(out[0].chars.size(), kv::text::length(c.text));
        if (std::string(c.cell).empty()) {
            EXPECT_EQ(out[0], read_line);
            continue;
        }
        for (const LineChar& ch : out[0].chars) EXPECT_LE(ch.score, 0.5) << ch.ch;
        EXPECT_TRUE(kv::text::contains(out[0].doubt, std::string("框格里的符号看不出是哪一个，读到的「") + c.cell + "」不算"))
            << out[0].doubt;
    }
    // no frame lines, or a cell holding a letter: as read
    EXPECT_EQ(frame_symbols(picture(false, "⊥"), {plain}), std::vector<Line>{plain});
    EXPECT_EQ(frame_symbols(picture(true, "A"), {plain}), std::vector<Line>{plain});
    // a line without a value below one
    Line big = read("12.5", {90, 105, 118, 135});
    EXPECT_EQ(frame_symbols(picture(true, "⊥"), {big}), std::vector<Line>{big});
}

// The recogniser may leave a frame value's diameter sign out altogether: a ring crossed by a
// stroke between the cell's wall and the value is put back as Ø; a plain ring or nothing there
// leaves the value as read.
TEST(OcrFrames, ADiameterSignLeftOutBeforeTheValue) {
    const auto picture = [](const std::string& before) {
        cv::Mat img(100, 290, CV_8UC3, cv::Scalar(255, 255, 255));
        const cv::Scalar ink(0, 0, 0);
        cv::line(img, {20, 20}, {250, 20}, ink, 2);
        cv::line(img, {20, 70}, {250, 70}, ink, 2);
        for (int x : {20, 70, 195, 250}) cv::line(img, {x, 20}, {x, 70}, ink, 2);
        cv::line(img, {32, 60}, {58, 60}, ink, 2), cv::line(img, {45, 60}, {45, 30}, ink, 2);
        if (before != "") cv::circle(img, {89, 46}, 11, ink, 2);
        if (before == "Ø") cv::line(img, {78, 61}, {100, 31}, ink, 2);
        cv::putText(img, "0.02", {106, 58}, cv::FONT_HERSHEY_SIMPLEX, 1.0, ink, 2);
        cv::putText(img, "A", {210, 58}, cv::FONT_HERSHEY_SIMPLEX, 1.0, ink, 2);
        return img;
    };
    Line l;
    l.text = "0.02|A";
    l.score = 0.9;
    l.center = {175, 45};
    l.length = 150;
    l.height = 36;
    for (auto [ch, x] : std::vector<std::pair<std::string, double>>{
             {"0", 114}, {".", 129}, {"0", 142}, {"2", 159}, {"|", 195}, {"A", 220}})
        l.chars.push_back({ch, x - l.center.first, 14, 0.9});
    const struct {
        const char* before;
        const char* text;
    } cases[] = {{"Ø", "⊥ Ø0.02|A"}, {"○", "⊥ 0.02|A"}, {"", "⊥ 0.02|A"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        const auto out = frame_symbols(picture(c.before), {l});
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].text, c.text);
        EXPECT_EQ(out[0].chars.size(), kv::text::length(no_spaces(c.text)));
        if (std::string(c.before) == "Ø") {
            EXPECT_EQ(out[0].chars[1].ch, "Ø");
            EXPECT_NEAR(out[0].chars[1].offset + out[0].center.first, 89, 4);
            EXPECT_EQ(out[0].fixes.back(), "公差值前的圈没认出来，看字形是 Ø，已补上");
        }
    }
}

// An extension line that a number's box took in is read as "[" or "|": where the first or last
// character's cell holds nothing but a ruled line, the character goes; a stroke of the digits'
// own height is ink of the text and stays.
TEST(OcrLines, ExtensionLinesReadAsCharactersGo) {
    struct Case {
        const char* drawn;  // "line": an extension line through the strip; "stroke": one as tall as the digits
        const char* read;
        const char* text;
    } cases[] = {{"line", "[12", "12"}, {"line", "|12", "12"}, {"stroke", "[12", "[12"}, {"", "[12", "[12"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.drawn) + " " + c.read);
        cv::Mat img(120, 140, CV_8UC3, cv::Scalar(255, 255, 255));
        const cv::Scalar ink(0, 0, 0);
        if (std::string(c.drawn) == "line") cv::line(img, {22, 0}, {22, 119}, ink, 1);
        if (std::string(c.drawn) == "stroke") cv::line(img, {22, 49}, {22, 71}, ink, 2);
        cv::putText(img, "12", {34, 71}, cv::FONT_HERSHEY_SIMPLEX, 1.0, ink, 2);
        Line l;
        l.text = c.read;
        l.score = 0.9;
        l.center = {60, 60};
        l.length = 90;
        l.height = 40;
        for (auto [ch, x] : std::vector<std::pair<std::string, double>>{{kv::text::chars(c.read)[0], 22}, {"1", 42}, {"2", 62}})
            l.chars.push_back({ch, x - l.center.first, 12, 0.9});
        const auto out = ruled_reads(img, {l});
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].text, c.text);
        EXPECT_EQ(out[0].chars.size(), kv::text::length(c.text));
        if (std::string(c.text) != c.read) {
            EXPECT_EQ(out[0].fixes, std::vector<std::string>{"「" + kv::text::chars(c.read)[0] + "」是图上的线，不是字，已去掉"});
        } else {
            EXPECT_EQ(out[0], l);
        }
    }
}

// The letter size of a line comes from the ink of its digits and capitals, not from the height
// of its strip: two texts of different sizes in strips of one height, and one text in a strip
// twice as high, as the detector boxes a slanted line.
TEST(OcrLines, LetterSizeFromTheInk) {
    const auto text_line = [](const std::string& text, double scale, int strip_h) {
        const int w = 30 + 22 * static_cast<int>(text.size());
        Drawn d{cv::Mat(strip_h, w, CV_8UC3, cv::Scalar(255, 255, 255)), {}};
        int base = 0;
        const cv::Size size = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, scale, 2, &base);
        const int x0 = 15, y0 = (strip_h + size.height) / 2;
        cv::putText(d.img, text, {x0, y0}, cv::FONT_HERSHEY_SIMPLEX, scale, cv::Scalar(0, 0, 0), 2);
        Line& l = d.l;
        l.text = text;
        l.center = {w / 2.0, strip_h / 2.0};
        l.length = w;
        l.height = strip_h;
        const double step = static_cast<double>(size.width) / static_cast<double>(text.size());
        for (std::size_t k = 0; k < text.size(); ++k)
            l.chars.push_back({text.substr(k, 1), x0 + step * (k + 0.5) - w / 2.0, step, 0.9});
        return d;
    };
    Drawn big = text_line("1848", 1.0, 44), small = text_line("+010", 0.6, 44), tall = text_line("1848", 1.0, 88);
    const double em_big = letter_sizes(big.img, {big.l})[0].em, em_small = letter_sizes(small.img, {small.l})[0].em;
    const double em_tall = letter_sizes(tall.img, {tall.l})[0].em;
    ASSERT_GT(em_big, 0);
    EXPECT_NEAR(em_small / em_big, 0.6, 0.1);
    EXPECT_NEAR(em_tall, em_big, 0.05 * em_big);
    // the page characters take the measured size; a line without digits, capitals or Chinese
    // characters keeps the size of its strip
    Line measured = letter_sizes(tall.img, {tall.l})[0];
    EXPECT_NEAR(to_chars({measured}, 1.0)[0].size, em_tall, 1e-9);
    Drawn dots = text_line("...", 1.0, 44);
    EXPECT_EQ(letter_sizes(dots.img, {dots.l})[0].em, 0.0);
    EXPECT_NEAR(to_chars({dots.l}, 1.0)[0].size, 0.9 * 44, 1e-9);
}
