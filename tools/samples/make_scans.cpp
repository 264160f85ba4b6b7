// Writes scanned variants of a text PDF's first page, as a scanner or a phone would give them:
//   OUT_300.pdf       300 dpi colour scan (JPEG page)
//   OUT_200.pdf       200 dpi grey scan
//   OUT_turned90.pdf  the 300 dpi scan with its content turned 90° anticlockwise
//   OUT_skew2.pdf     the 300 dpi scan tilted 2° anticlockwise
//   OUT_rotate90.pdf  the 300 dpi scan with /Rotate 90
//   OUT_300.jpg       the 300 dpi picture, 300 dpi stored in the file
// Usage: make_scans SRC.pdf OUT
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdio>
#include <fstream>
#include <string>

#include <opencv2/imgproc.hpp>

#include "pdfio/pdfio.hpp"
#include "platform/image/vips.hpp"
#include "recognition/recognition.hpp"

namespace {

kv::pdfio::Image from_mat(const cv::Mat& m) {
    kv::pdfio::Image out;
    out.width = m.cols;
    out.height = m.rows;
    out.channels = m.channels();
    cv::Mat c = m.clone();
    out.pixels.assign(c.data, c.data + c.total() * c.elemSize());
    return out;
}

void write_pdf(const cv::Mat& m, kv::pdfio::PaperSize size, std::optional<int> q, const std::string& dst) {
    kv::pdfio::write_images_pdf({{from_mat(m), size, q}}, std::filesystem::path(dst));
}

// JPEG bytes whose JFIF header says 300 dpi, without the Exif block that the encoder writes:
// readers take its resolution (the encoder's default, not the picture's) over the JFIF one.
std::vector<uint8_t> jpeg_300(const cv::Mat& m) {
    std::vector<uint8_t> b = kv::imageio::jpeg_bytes(from_mat(m), 92);
    // marker segments after the start of image: FF, the marker, a two-byte length
    for (std::size_t at = 2; at + 4 <= b.size() && b[at] == 0xFF && b[at + 1] != 0xDA;) {
        const std::size_t len = (static_cast<std::size_t>(b[at + 2]) << 8) | b[at + 3];
        if (b[at + 1] == 0xE1 && at + 2 + len <= b.size() && len >= 6 &&
            std::string(b.begin() + static_cast<std::ptrdiff_t>(at + 4), b.begin() + static_cast<std::ptrdiff_t>(at + 8)) == "Exif") {
            b.erase(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + 2 + len));
            continue;
        }
        at += 2 + len;
    }
    if (b.size() > 18 && b[2] == 0xFF && b[3] == 0xE0 && std::string(b.begin() + 6, b.begin() + 10) == "JFIF") {
        b[13] = 1;
        b[14] = 300 >> 8, b[15] = 300 & 0xFF, b[16] = 300 >> 8, b[17] = 300 & 0xFF;
    } else {
        const uint8_t app0[] = {0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 1, 300 >> 8, 300 & 0xFF,
                                300 >> 8, 300 & 0xFF, 0, 0};
        b.insert(b.begin() + 2, std::begin(app0), std::end(app0));
    }
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_scans SRC.pdf OUT\n");
        return 2;
    }
    try {
        const std::string src = argv[1], out = argv[2];
        auto [w, h] = kv::pdfio::page_size(src, 0);
        cv::Mat c300 = kv::ocr::as_mat(kv::pdfio::render_image(src, 300)).clone();
        cv::Mat c200 = kv::ocr::as_mat(kv::pdfio::render_image(src, 200)).clone();
        cv::Mat g200;
        cv::cvtColor(c200, g200, cv::COLOR_RGB2GRAY);
        write_pdf(c300, {w, h}, 90, out + "_300.pdf");
        write_pdf(g200, {w, h}, std::nullopt, out + "_200.pdf");
        cv::Mat turned;
        cv::rotate(c300, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
        write_pdf(turned, {h, w}, 90, out + "_turned90.pdf");
        cv::Mat skew;
        cv::warpAffine(c300, skew, cv::getRotationMatrix2D(cv::Point2f(c300.cols / 2.0f, c300.rows / 2.0f), 2.0, 1.0),
                       c300.size(), cv::INTER_CUBIC, cv::BORDER_CONSTANT, cv::Scalar(255, 255, 255));
        write_pdf(skew, {w, h}, 90, out + "_skew2.pdf");
        {
            QPDF pdf;
            pdf.processFile((out + "_300.pdf").c_str());
            for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages())
                page.getObjectHandle().replaceKey("/Rotate", QPDFObjectHandle::newInteger(90));
            // the writer keeps the name's characters until it has written the file
            const std::string rotated = out + "_rotate90.pdf";
            QPDFWriter wr(pdf, rotated.c_str());
            wr.write();
        }
        auto jpg = jpeg_300(c300);
        std::ofstream(out + "_300.jpg", std::ios::binary).write(reinterpret_cast<const char*>(jpg.data()),
                                                                static_cast<std::streamsize>(jpg.size()));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
