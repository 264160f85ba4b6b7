// The picture work behind scanned pages (OpenCV and text recognition): the stamp-free grey
// picture and its ink mask, long lines, the ink grid, straightening, the page model of a page
// picture and the characters of a rendered region. Built into the recognition module (see
// recognition/scan.hpp, whose functions of the same names call these) and into kv_ocr for tools
// and tests. Reads and fails as recognition/scan.hpp describes.
#pragma once
#include <optional>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "recognition/scan.hpp"

namespace kv::scan {

// Grey picture whose value is the brightest channel, so red and blue stamps become paper.
// A grey picture passes through (the same matrix, not copied).
cv::Mat gray_without_stamps(const cv::Mat& rgb);
// Ink (255) and paper (0) of an 8-bit grey picture: 3 x 3 blur, then Otsu's threshold.
cv::Mat ink_mask(const cv::Mat& gray);

// Long horizontal and vertical lines of an ink mask (255 = ink), in points.
std::vector<kv::pdfio::Segment> line_segments(const cv::Mat& ink, double px_per_pt);
// The ink left after clearing characters and frame lines, one cell per point.
kv::pdfio::InkGrid ink_grid(const cv::Mat& ink, double px_per_pt, PaperSize size,
                            const std::vector<kv::pdfio::Char>& chars, const std::vector<kv::pdfio::Segment>& frames);

namespace picture {

// As kv::scan::straighten and kv::scan::read_page.
Straightened straighten(Image img, std::optional<int> force_turn, double force_skew);
kv::pdfio::PageData read_page(const Image& img, PaperSize size, const kv::progress::Progress& progress);
// The characters of a rendered region: `px_per_pt` picture pixels per point, `offset` the page
// position (points) of the picture's top-left corner.
std::vector<kv::pdfio::Char> read_region(const Image& pic, double px_per_pt, std::pair<double, double> offset);

}  // namespace picture

}  // namespace kv::scan
