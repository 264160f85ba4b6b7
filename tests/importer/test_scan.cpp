// The scanned-page services: grey picture and ink, resolution, straightening, line work, ink
// grid, the page model of a picture page and the re-reading of a box.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>

#include <opencv2/imgproc.hpp>

#include "core/config.hpp"
#include "recognition/picture.hpp"
#include "recognition/recognition.hpp"
#include "recognition/scan.hpp"
#include "util/errors.hpp"
#include "util/text.hpp"

namespace fs = std::filesystem;
using namespace kv::scan;
using kv::pdfio::Image;

namespace {

// Root of the source tree; the shipped settings and the sample drawing are both read from under
// it.
const fs::path SOURCE = KV_SOURCE_DIR;

// Copies a matrix into the plain picture type the services take. The clone lays the rows end to
// end, so one range of total() * elemSize() bytes holds every pixel even when the matrix given is
// a view with gaps between its rows.
Image image(const cv::Mat& m) {
    Image out;
    out.width = m.cols, out.height = m.rows, out.channels = m.channels();
    cv::Mat c = m.clone();
    out.pixels.assign(c.data, c.data + c.total() * c.elemSize());
    return out;
}

// Puts the shipped settings back before and after each test. The key test points the settings at a
// temporary folder and then deletes it, so without the reset a later test could look for its
// settings in a folder that is gone.
class Scan : public ::testing::Test {
protected:
    void SetUp() override { kv::config::set_dir_for_tests(SOURCE / "config"); }
    void TearDown() override { kv::config::set_dir_for_tests(SOURCE / "config"); }
};

}  // namespace

TEST_F(Scan, StampsVanishFromTheGreyPictureAndInkIsDark) {
    cv::Mat rgb(1, 5, CV_8UC3);
    rgb.at<cv::Vec3b>(0, 0) = {255, 0, 0};
    rgb.at<cv::Vec3b>(0, 1) = {0, 0, 255};
    rgb.at<cv::Vec3b>(0, 2) = {0, 0, 0};
    rgb.at<cv::Vec3b>(0, 3) = {128, 128, 128};
    rgb.at<cv::Vec3b>(0, 4) = {100, 0, 0};
    cv::Mat g = gray_without_stamps(rgb);
    ASSERT_EQ(g.type(), CV_8UC1);
    // Each expected grey equals the largest channel of its pixel: (255, 0, 0) and (0, 0, 255)
    // become paper white, (100, 0, 0) becomes 100, and neutral black and grey keep their value.
    EXPECT_EQ(std::vector<uint8_t>(g.begin<uint8_t>(), g.end<uint8_t>()), (std::vector<uint8_t>{255, 255, 0, 128, 100}));
    cv::Mat grey(4, 4, CV_8UC1, cv::Scalar(7));
    // A one-channel picture comes back on the same pixel buffer, not a copy, so writing into the
    // result would change the input too.
    EXPECT_EQ(gray_without_stamps(grey).data, grey.data);
    cv::Mat paper(40, 40, CV_8UC1, cv::Scalar(255));
    cv::line(paper, {5, 20}, {35, 20}, cv::Scalar(0), 2);
    cv::Mat ink = ink_mask(paper);
    EXPECT_EQ(ink.size(), paper.size());
    EXPECT_GT(ink.at<uint8_t>(20, 20), 0);
    EXPECT_EQ(ink.at<uint8_t>(5, 5), 0);
}

TEST_F(Scan, AnalysisResolutionIsCappedByTheLongSide) {
    EXPECT_DOUBLE_EQ(analysis_dpi({841.89, 1190.55}), 300);  // 5000 * 72 / 1190.55 = 302.4
    // A long side of 3370.39 pt at 300 dpi would pass 5000 px, so the resolution drops to about
    // 106.8; the next line shows that orientation does not matter.
    EXPECT_DOUBLE_EQ(analysis_dpi({3370.39, 2383.94}), 5000 * 72 / 3370.39);
    EXPECT_DOUBLE_EQ(analysis_dpi({2383.94, 3370.39}), analysis_dpi({3370.39, 2383.94}));
    EXPECT_THROW(analysis_dpi({0, 0}), kv::ValueError);
}

TEST_F(Scan, StraightenTurnsLosslesslyAndDeskewsInItsRange) {
    cv::Mat m(700, 1000, CV_8UC3, cv::Scalar(255, 255, 255));
    m.at<cv::Vec3b>(0, 0) = {1, 2, 3};
    Image img = image(m);
    Straightened s = straighten(img, 90);
    EXPECT_EQ(s.picture.width, 700);
    EXPECT_EQ(s.picture.height, 1000);
    cv::Mat out = kv::ocr::as_mat(s.picture);
    EXPECT_EQ(out.at<cv::Vec3b>(0, 699), cv::Vec3b(1, 2, 3));  // top-right is the old top-left
    EXPECT_EQ(s.notes, std::vector<std::string>{"图纸是横着的，已自动转正"});
    s = straighten(img, 270);
    EXPECT_EQ(kv::ocr::as_mat(s.picture).at<cv::Vec3b>(999, 0), cv::Vec3b(1, 2, 3));
    EXPECT_EQ(straighten(img, 180).notes, std::vector<std::string>{"图纸是倒着的，已自动转正"});
    s = straighten(img, 0, 0.2);
    EXPECT_EQ(s.picture, img);
    EXPECT_EQ(s.skew, 0.0);
    EXPECT_TRUE(s.notes.empty());
    // 0.5 and 10.0 are both still corrected, while 10.5 is taken as no skew at all and not cut
    // down to 10.
    for (double edge : {0.5, 10.0}) EXPECT_EQ(straighten(img, 0, edge).skew, edge);
    EXPECT_EQ(straighten(img, 0, 10.5).skew, 0.0);
    s = straighten(img, 90, -1.26);
    // The skew keeps its sign and both decimals; only the note rounds it and drops the sign, -1.26
    // reading as 1.3°. The note on the turn comes first.
    EXPECT_EQ(s.skew, -1.26);
    EXPECT_EQ(s.notes, (std::vector<std::string>{"图纸是横着的，已自动转正", "图纸歪了 1.3°，已自动摆正"}));
    EXPECT_THROW(straighten(img, 45), kv::KeyError);
    // grey stays grey, with white corners; a dark line turned 2° clockwise comes back level
    cv::Mat grey(200, 300, CV_8UC1, cv::Scalar(0));
    s = straighten(image(grey), 0, 2.0);
    EXPECT_EQ(s.picture.channels, 1);
    EXPECT_EQ(kv::ocr::as_mat(s.picture).at<uint8_t>(0, 0), 255);
    EXPECT_EQ(kv::ocr::as_mat(s.picture).at<uint8_t>(100, 150), 0);
}

TEST_F(Scan, LineWorkOfAnInkMask) {
    // 2.5 px/pt with line_min_pt 14 and line_max_thickness_pt 1.0: element 35 px, thickness up to 7.5 px
    cv::Mat ink(400, 400, CV_8UC1, cv::Scalar(0));
    ink(cv::Rect(40, 100, 200, 3)).setTo(255);     // horizontal line
    ink(cv::Rect(300, 10, 7, 300)).setTo(255);     // vertical
    ink(cv::Rect(10, 200, 100, 8)).setTo(255);     // too thick
    ink(cv::Rect(150, 250, 60, 60)).setTo(255);    // filled area
    ink(cv::Rect(10, 380, 20, 2)).setTo(255);      // too short
    auto segs = line_segments(ink, 2.5);
    // The 7 px bar stays under the 7.5 px limit and the 8 px bar does not; the block is 60 px
    // thick, and the last bar, 20 px long, is shorter than the 35 px element.
    ASSERT_EQ(segs.size(), 2u);
    // Segments run along the middle of a bar and are given in points: a bar 3 px high from y = 100
    // has its middle at 101.5, and 101.5 / 2.5 = 40.6.
    EXPECT_EQ(segs[0], (kv::pdfio::Segment{40 / 2.5, 101.5 / 2.5, 240 / 2.5, 101.5 / 2.5}));
    EXPECT_EQ(segs[1], (kv::pdfio::Segment{303.5 / 2.5, 10 / 2.5, 303.5 / 2.5, 310 / 2.5}));
    EXPECT_TRUE(line_segments(cv::Mat(50, 50, CV_8UC1, cv::Scalar(0)), 2.0).empty());
}

TEST_F(Scan, InkGridClearsCharactersAndFrames) {
    auto g = ink_grid(cv::Mat(1191, 1684, CV_8UC1, cv::Scalar(0)), 2.0, {841.89, 595.28}, {}, {});
    // Cells are one point wide, and each side has the size rounded up plus one: 595.28 gives 596 +
    // 1 rows, 841.89 gives 842 + 1 columns.
    EXPECT_EQ(g.rows, 597);
    EXPECT_EQ(g.cols, 843);
    cv::Mat ink(200, 200, CV_8UC1, cv::Scalar(0));
    ink.at<uint8_t>(21, 21) = 255;                // one pixel inside cell (10, 10)
    ink(cv::Rect(0, 100, 200, 2)).setTo(255);     // a frame line at y = 50 pt
    ink(cv::Rect(40, 40, 10, 10)).setTo(255);     // a character's ink
    kv::pdfio::Char ch;
    ch.x0 = 20.2, ch.y0 = 20.2, ch.x1 = 24.6, ch.y1 = 24.6;
    cv::Mat before = ink.clone();
    g = ink_grid(ink, 2.0, {100, 100}, {ch}, {{0, 50.5, 100, 50.5}});
    EXPECT_EQ(g.rows, 101);
    EXPECT_TRUE(g.at(10, 10));
    // Ink of the character covers 20 to 25 pt each way, so cell (21, 21) would be set if the
    // character's box were not cleared.
    EXPECT_FALSE(g.at(21, 21));
    for (int c = 0; c < 101; ++c) EXPECT_FALSE(g.at(c, 50)) << c;
    // The clearing must leave the caller's mask as it was.
    EXPECT_EQ(cv::countNonZero(ink != before), 0);
    EXPECT_THROW(ink_grid(ink, 2.0, {8000, 6000}, {}, {}), kv::ValueError);  // 48 million cells
}

TEST_F(Scan, PageModelOfAPicturePageAndARegionReadAgain) {
    const fs::path pdf = SOURCE / "data/drawings/传动轴.pdf";
    auto [w, h] = kv::pdfio::page_size(pdf.string(), 0);
    Image pic = kv::pdfio::render_image(pdf.string(), analysis_dpi({w, h}));
    std::vector<std::pair<double, std::string>> reports;
    kv::progress::Progress p([&](double f, const std::string& t) { reports.push_back({f, t}); });
    kv::pdfio::PageData page = read_page(pic, {w, h}, p);
    EXPECT_EQ(page.source, kv::pdfio::PageSource::ocr);
    EXPECT_EQ(page.image_cover, 1.0);
    EXPECT_EQ(page.image_px_per_pt, 0.0);
    EXPECT_GT(page.chars.size(), 50u);
    EXPECT_FALSE(page.segments.empty());
    ASSERT_TRUE(page.ink);
    EXPECT_EQ(page.ink->cols, static_cast<int>(std::ceil(w)) + 1);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), std::make_pair(1.0, std::string("取图线")));
    for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_GE(reports[i].first, reports[i - 1].first);
    EXPECT_THROW(read_page(pic, {0, h}), kv::ValueError);

    // "45±0.05" lies at (301, 392)-(337, 404) on the page
    auto chars = read_region(pdf.string(), {299, 390, 339, 406});
    std::string text;
    for (const auto& c : chars) {
        text += c.text;
        // Centres are held to the box widened by 4 pt, 299 - 4 and 339 + 4, which shows that the
        // positions are page coordinates and not counted from the box's corner.
        EXPECT_GT(c.cx(), 295);
        EXPECT_LT(c.cx(), 343);
    }
    EXPECT_EQ(text, "45±0.05");
    EXPECT_FALSE(read_region(pdf.string(), {0, 0, 30, 10}).size() > 3);
    EXPECT_THROW(read_region(pdf.string(), {10, 10, 5, 20}), kv::ValueError);
    // NaN makes every ordering comparison false, so a test such as y1 <= y0 would let it through.
    EXPECT_THROW(read_region(pdf.string(), {10, NAN, 50, 20}), kv::ValueError);
}

// The key of kept page models changes with every setting and file the models depend on, and
// with nothing else.
TEST_F(Scan, RecognitionKeyFollowsTheSettingsAndFilesOfRecognition) {
    const std::string shipped = recognition_key();
    EXPECT_EQ(shipped.size(), 40u);
    EXPECT_EQ(recognition_key(), shipped);
    const fs::path root = fs::temp_directory_path() / ("kv_scan_key_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "models");
    fs::copy(SOURCE / "config", root / "config", fs::copy_options::recursive);
    std::ofstream(root / "models" / "rec.onnx") << "model";
    std::ofstream(root / "models" / "ppocr_keys_v1.txt") << "0\n1\n";
    // Loads the shipped record, edits it, writes it into the temporary configuration and returns
    // the key under that. The switch back to the shipped folder comes first because the previous
    // call left the temporary one active, and its earlier edits would otherwise be loaded again.
    auto with = [&](const char* name, const std::function<void(kv::config::Record&)>& edit) {
        kv::config::set_dir_for_tests(SOURCE / "config");
        kv::config::Record rec = kv::config::load(name);
        if (std::string(name) == "ocr") rec["models"]["rec"] = (root / "models/rec.onnx").string();
        edit(rec);
        std::ofstream(root / "config" / (std::string(name) + ".json")) << rec.dump(2);
        kv::config::set_dir_for_tests(root / "config");
        return recognition_key();
    };
    EXPECT_NE(with("ocr", [](kv::config::Record&) {}), shipped);
    struct Case {
        const char* what;
        std::function<std::string()> key;
        bool same;
    } cases[] = {
        {"a recognition setting",
         [&] { return with("ocr", [](kv::config::Record& r) { r["min_text_score"] = 0.55; }); }, false},
        {"the frame settings",
         [&] { return with("extract", [](kv::config::Record& r) { r["regions"]["frame_margin"] = 0.2; }); }, false},
        {"another section of extract.json",
         [&] { return with("extract", [](kv::config::Record& r) { r["unused_here"] = 1; }); }, true},
        {"the model file rewritten",
         [&] {
             // Only the write time moves, the bytes stay the same, and the key has to change all
             // the same.
             fs::last_write_time(root / "models/rec.onnx",
                                 fs::last_write_time(root / "models/rec.onnx") + std::chrono::seconds(5));
             return recognition_key();
         },
         false},
        {"the key list grown",
         [&] {
             std::ofstream(root / "models" / "ppocr_keys_v1.txt", std::ios::app) << "2\n";
             return recognition_key();
         },
         false},
    };
    for (const auto& c : cases) {
        // each case starts from the configuration with the model of `root`, and makes its own change alone
        fs::remove_all(root / "config");
        fs::copy(SOURCE / "config", root / "config", fs::copy_options::recursive);
        // The starting key is taken anew for each case, since the changed model time and the
        // longer key list stay in place for later ones. It also writes the ocr.json that the
        // extract cases then leave alone.
        const std::string now = with("ocr", [](kv::config::Record&) {});
        const std::string changed = c.key();
        EXPECT_EQ(changed == now, c.same) << c.what;
    }
    fs::remove_all(root);
}
