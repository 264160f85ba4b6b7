// Text recognition with the real engine: made-up lettering in three directions, the raster
// drawings against their lists of dimensions, page orientation, and the engine's failures.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include "core/config.hpp"
#include "pdfio/pdfio.hpp"
#include "recognition/recognition_internal.hpp"
#include "util/errors.hpp"
#include "util/text.hpp"

namespace fs = std::filesystem;
using namespace kv::ocr;

namespace {

fs::path tmp_dir(const std::string& name) {
    const char* env = std::getenv("KV_TEST_TMP");
    fs::path dir = env && *env ? fs::path(env) : fs::temp_directory_path() / "kv_ocr_tests";
    dir /= "ocr_" + std::to_string(::getpid()) + "_" + name;
    fs::create_directories(dir);
    return dir;
}

const fs::path SOURCE = KV_SOURCE_DIR;
const fs::path SHARED = KV_SHARED_DIR;

cv::Mat load_rgb(const fs::path& p) {
    auto frames = kv::pdfio::load_images(p);
    cv::Mat m = as_mat(frames.at(0).first).clone();
    if (m.channels() == 1) cv::cvtColor(m, m, cv::COLOR_GRAY2RGB);
    return m;
}

double angle_diff(double a, double b) {
    double d = std::fmod(std::abs(a - b), 360.0);
    return std::min(d, 360.0 - d);
}

class OcrEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        kv::config::set_dir_for_tests(SOURCE / "config");
        detail::set_engine_for_tests(nullptr);
    }
    void TearDown() override {
        kv::config::set_dir_for_tests(SOURCE / "config");
        detail::set_engine_for_tests(nullptr);
    }
    int made_ = 0;
    // A configuration folder holding ocr.json changed by `edit`, with absolute model paths, in
    // a program folder whose third_party is the source tree's.
    fs::path config_with(const std::function<void(kv::config::Record&)>& edit) {
        kv::config::set_dir_for_tests(SOURCE / "config");
        kv::config::Record rec = kv::config::load("ocr");
        rec["models"]["det"] = (SOURCE / "third_party/models/ch_PP-OCRv4_det_infer.onnx").string();
        rec["models"]["rec"] = (SOURCE / "third_party/models/ch_PP-OCRv4_rec_infer.onnx").string();
        edit(rec);
        fs::path root = tmp_dir(std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                                std::to_string(++made_));
        fs::create_directories(root / "config");
        fs::create_directory_symlink(SOURCE / "third_party", root / "third_party");
        std::ofstream(root / "config" / "ocr.json") << rec.dump(2);
        return root / "config";
    }
};

}  // namespace

TEST_F(OcrEngineTest, LetteringReadsExactlyInEveryDirection) {
    fs::path dir = tmp_dir("fixtures");
    std::string cmd = std::string(KV_MAKE_OCR_FIXTURES) + " '" + dir.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    auto list = nlohmann::json::parse(std::ifstream(dir / "ocr_fixtures.json"));
    ASSERT_EQ(list.size(), 6u);
    for (const auto& pic : list) {
        auto lines = read_lines(load_rgb(dir / pic["file"].get<std::string>()));
        double angle = pic["angle"].get<double>();
        for (const auto& t : pic["texts"]) {
            std::string want = t["text"];
            const Line* hit = nullptr;
            for (const Line& l : lines)
                if (std::hypot(l.center.first - t["cx"].get<double>(), l.center.second - t["cy"].get<double>()) < 120)
                    hit = &l;
            ASSERT_NE(hit, nullptr) << pic["file"] << " " << want;
            EXPECT_EQ(hit->text, want) << pic["file"];
            EXPECT_LE(angle_diff(hit->angle, angle), 3.0) << pic["file"] << " " << want << " " << hit->angle;
        }
    }
}

// Each dimension box of a raster drawing is read when the lines centred in it (grown by a
// quarter of its shorter side) carry its label's tokens, and read in full when the characters
// centred in it give its label and nothing more (a line may run on into the box of a label
// beside it, "70" and "REF"); precision is the share of those lines
// whose tokens all belong to the label. Texts are compared with "," as "." and every diameter
// sign and "X" / "×" unified. The share read in full over all three drawings has a floor too.
TEST_F(OcrEngineTest, RasterDrawingsAgainstTheirDimensionLists) {
    struct Floor {
        const char* name;
        double recall, full, precision;
    } floors[] = {{"BM_part", 0.5, 0.61, 0.81}, {"Candle_holder", 1.0, 1.0, 1.0}, {"LIU0010", 0.93, 0.81, 1.0}};
    const double all_full = 0.78;
    int all_boxes = 0, all_read_in_full = 0;
    auto norm = [](std::string s) {
        for (auto [a, b] : {std::pair{",", "."}, {"⌀", "Ø"}, {"Φ", "Ø"}, {"φ", "Ø"}, {"X", "x"}, {"×", "x"}})
            s = kv::text::replace_all(s, a, b);
        return s;
    };
    for (const Floor& f : floors) {
        auto lines = read_lines(load_rgb(SHARED / "drawings/raster" / (std::string(f.name) + ".jpg")));
        std::ifstream csv(SHARED / "drawings/raster" / (std::string(f.name) + ".csv"));
        std::string row;
        int boxes = 0, read = 0, in_full = 0, used = 0, right = 0;
        while (std::getline(csv, row)) {
            if (!row.empty() && row.back() == '\r') row.pop_back();
            if (row.empty()) continue;
            std::vector<double> p;
            std::size_t pos = 0;
            for (int k = 0; k < 8; ++k) {
                std::size_t c = row.find(',', pos);
                p.push_back(std::stod(row.substr(pos, c - pos)));
                pos = c + 1;
            }
            std::string label = row.substr(pos);
            if (label.size() >= 2 && label.front() == '"') label = label.substr(1, label.size() - 2);
            if (label == "other_info") continue;
            double x0 = std::min({p[0], p[2], p[4], p[6]}), x1 = std::max({p[0], p[2], p[4], p[6]});
            double y0 = std::min({p[1], p[3], p[5], p[7]}), y1 = std::max({p[1], p[3], p[5], p[7]});
            double g = std::min(x1 - x0, y1 - y0) / 4;
            const auto in_box = [&](Vec2 c) {
                return c.first >= x0 - g && c.first <= x1 + g && c.second >= y0 - g && c.second <= y1 + g;
            };
            std::string joined, chars, lab = detail::no_spaces(norm(label));
            for (const Line& l : lines)
                for (const LineChar& c : l.chars)
                    if (in_box({l.center.first + l.u.first * c.offset, l.center.second + l.u.second * c.offset}))
                        chars += c.ch;
            for (const Line& l : lines) {
                if (l.center.first < x0 - g || l.center.first > x1 + g || l.center.second < y0 - g ||
                    l.center.second > y1 + g)
                    continue;
                joined += detail::no_spaces(norm(l.text));
                bool all_in = true;
                for (const auto& tok : kv::text::split_ws(norm(l.text))) all_in = all_in && kv::text::contains(lab, tok);
                ++used;
                right += all_in;
            }
            bool ok = true;
            for (const auto& tok : kv::text::split_ws(norm(label))) ok = ok && kv::text::contains(joined, tok);
            ++boxes;
            read += ok;
            in_full += detail::no_spaces(norm(chars)) == lab;
        }
        double recall = boxes ? static_cast<double>(read) / boxes : 0, precision = used ? static_cast<double>(right) / used : 0;
        double full = boxes ? static_cast<double>(in_full) / boxes : 0;
        std::printf("%s: recall %d/%d = %.2f, read in full %d/%d = %.2f, precision %d/%d = %.2f\n", f.name, read,
                    boxes, recall, in_full, boxes, full, right, used, precision);
        EXPECT_GE(recall, f.recall) << f.name;
        EXPECT_GE(full, f.full) << f.name;
        EXPECT_GE(precision, f.precision) << f.name;
        all_boxes += boxes;
        all_read_in_full += in_full;
    }
    const double full = all_boxes ? static_cast<double>(all_read_in_full) / all_boxes : 0;
    std::printf("raster drawings: read in full %d/%d = %.2f\n", all_read_in_full, all_boxes, full);
    EXPECT_GE(full, all_full);
}

// Batches are read side by side: one call with strips of three widths (eight of each, so that
// every batch holds one kind) reads each strip as a call with its kind alone reads it, also
// while another thread makes the same call.
TEST_F(OcrEngineTest, StripsReadSideBySideReadAsTheirBatchAlone) {
    std::vector<std::vector<cv::Mat>> kinds;
    for (const char* text : {"45.05", "R12.5 H7", "M3x0.5-6H 2x45"}) {
        int base = 0;
        cv::Size size = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, 1.0, 2, &base);
        cv::Mat strip(size.height + base + 16, size.width + 16, CV_8UC3, cv::Scalar(255, 255, 255));
        cv::putText(strip, text, {8, size.height + 8}, cv::FONT_HERSHEY_SIMPLEX, 1.0, cv::Scalar(0, 0, 0), 2);
        kinds.push_back(std::vector<cv::Mat>(8, strip));
    }
    auto& rec = detail::engine().recognizer();
    std::vector<kv::platform::OcrStripRead> alone;
    for (const auto& kind : kinds)
        for (auto& r : rec.recognize(kind)) alone.push_back(std::move(r));
    // the kinds interleaved in one call
    std::vector<cv::Mat> all;
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < 8; ++i)
        for (std::size_t k = 0; k < kinds.size(); ++k) all.push_back(kinds[k][i]), at.push_back(k * 8 + i);
    auto together = rec.recognize(all);
    ASSERT_EQ(together.size(), all.size());
    for (std::size_t j = 0; j < all.size(); ++j) {
        const auto& a = alone[at[j]];
        const auto& b = together[j];
        EXPECT_FALSE(a.text.empty()) << j;
        EXPECT_EQ(b.text, a.text) << j;
        EXPECT_EQ(b.score, a.score) << j;
        EXPECT_EQ(b.columns, a.columns) << j;
        EXPECT_EQ(b.column_count, a.column_count) << j;
    }
    // the same call made by two threads at once: neither waits for the other, both read the same
    std::vector<kv::platform::OcrStripRead> first, second;
    std::thread other([&] { first = rec.recognize(all); });
    second = rec.recognize(all);
    other.join();
    for (const auto* reads : {&first, &second}) {
        ASSERT_EQ(reads->size(), together.size());
        for (std::size_t j = 0; j < together.size(); ++j) {
            EXPECT_EQ((*reads)[j].text, together[j].text) << j;
            EXPECT_EQ((*reads)[j].score, together[j].score) << j;
        }
    }
}

TEST_F(OcrEngineTest, PageOrientationOfATurnedDrawing) {
    kv::pdfio::Image page = kv::pdfio::render_image((SHARED / "drawings/pdf/P0010_REV_E.pdf").string(), 150);
    cv::Mat img = as_mat(page).clone();
    struct Case {
        int code;  // cv::rotate code, -1 for none
        int turn;
    } cases[] = {{-1, 0}, {cv::ROTATE_90_CLOCKWISE, 270}, {cv::ROTATE_180, 180}, {cv::ROTATE_90_COUNTERCLOCKWISE, 90}};
    for (const auto& c : cases) {
        cv::Mat t;
        if (c.code >= 0)
            cv::rotate(img, t, c.code);
        else
            t = img;
        Rotation r = page_rotation(t);
        EXPECT_EQ(r.turn, c.turn) << c.code;
        EXPECT_LT(std::abs(r.skew), 0.5) << c.code;
    }
    // a page tilted 2 degrees counter-clockwise
    cv::Mat tilted;
    cv::warpAffine(img, tilted, cv::getRotationMatrix2D(cv::Point2f(img.cols / 2.0f, img.rows / 2.0f), 2.0, 1.0),
                   img.size(), cv::INTER_CUBIC, cv::BORDER_CONSTANT, cv::Scalar(255, 255, 255));
    Rotation r = page_rotation(tilted);
    EXPECT_EQ(r.turn, 0);
    // measured 1.2-1.7 at this resolution: the detector's boxes of small text follow a tilt only in part
    EXPECT_GT(r.skew, 1.0);
    EXPECT_LT(r.skew, 2.5);
    // a blank page: nothing to vote
    EXPECT_EQ(page_rotation(cv::Mat(300, 400, CV_8UC3, cv::Scalar(255, 255, 255))), (Rotation{0, 0.0}));
}

TEST_F(OcrEngineTest, EngineIsMadeOnceAndFailuresAreRetried) {
    kv::platform::OcrEngine* a = nullptr;
    kv::platform::OcrEngine* b = nullptr;
    std::thread t1([&] { a = &detail::engine(); });
    std::thread t2([&] { b = &detail::engine(); });
    t1.join();
    t2.join();
    EXPECT_EQ(a, b);
    EXPECT_EQ(&detail::engine(), a);

    detail::set_engine_for_tests(nullptr);
    kv::config::set_dir_for_tests(config_with([](kv::config::Record& r) { r.erase("det_max_side_px"); }));
    EXPECT_THROW(detail::engine(), kv::KeyError);
    EXPECT_THROW(read_lines(cv::Mat(50, 50, CV_8UC3, cv::Scalar(255, 255, 255))), kv::KeyError);

    kv::config::set_dir_for_tests(
        config_with([](kv::config::Record& r) { r["models"]["rec"] = "/nonexistent/model/rec.onnx"; }));
    try {
        detail::engine();
        ADD_FAILURE() << "no error";
    } catch (const kv::FileNotFoundError& e) {
        EXPECT_EQ(std::string(e.what()), "找不到文字识别模型文件：/nonexistent/model/rec.onnx");
    }
    // an empty entry is the shipped model; other entries are ignored
    kv::config::set_dir_for_tests(config_with([](kv::config::Record& r) {
        r["models"]["rec"] = "";
        r["models"]["cls"] = "/nonexistent/cls.onnx";
    }));
    auto lines = read_lines(cv::Mat(50, 50, CV_8UC3, cv::Scalar(255, 255, 255)));
    EXPECT_TRUE(lines.empty());

    for (double bad : {0.0, -5.0}) {
        detail::set_engine_for_tests(nullptr);
        kv::config::set_dir_for_tests(config_with([&](kv::config::Record& r) { r["det_max_side_px"] = bad; }));
        EXPECT_THROW(detail::engine(), kv::ValueError) << bad;
    }
    kv::config::set_dir_for_tests(config_with([](kv::config::Record& r) { r["orientation_probe_px"] = 0; }));
    EXPECT_THROW(page_rotation(cv::Mat(50, 50, CV_8UC3, cv::Scalar(255, 255, 255))), kv::ValueError);
    EXPECT_THROW(read_lines(cv::Mat(50, 50, CV_8UC1)), kv::ValueError);
}
