// Picture-only PDFs: one page per picture, the picture filling the page.
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <cmath>

#include "pdfio/pdfio.hpp"
#include "platform/image/vips.hpp"
#include "platform/pdf/qpdf_util.hpp"

namespace kv::pdfio {

namespace {

Image to_rgb(const Image& img) {
    if (img.channels == 3) return img;
    Image rgb;
    rgb.width = img.width;
    rgb.height = img.height;
    rgb.channels = 3;
    rgb.pixels.resize(img.pixels.size() * 3);
    for (std::size_t i = 0; i < img.pixels.size(); ++i)
        rgb.pixels[3 * i] = rgb.pixels[3 * i + 1] = rgb.pixels[3 * i + 2] = img.pixels[i];
    return rgb;
}

std::string images_pdf_bytes(const std::vector<ImagePageEntry>& pages) {
    QPDF pdf;
    pdf.emptyPDF();
    QPDFPageDocumentHelper doc(pdf);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const ImagePageEntry& e = pages[i];
        const std::string which = "第 " + std::to_string(i + 1) + " 页";
        kv::imageio::check_image(e.image);
        const auto [w, h] = e.size;
        if (!std::isfinite(w) || !std::isfinite(h) || !(w > 0) || !(h > 0) || w > 1e6 || h > 1e6)
            throw kv::ValueError(which + "的纸张尺寸无效");
        const int quality = e.jpeg_quality.value_or(0);
        if (quality < 0 || quality > 100) throw kv::ValueError(which + "的 JPEG 质量无效：" + std::to_string(quality));

        QPDFObjectHandle image = QPDFObjectHandle::newStream(&pdf);
        QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
        dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
        dict.replaceKey("/Width", QPDFObjectHandle::newInteger(e.image.width));
        dict.replaceKey("/Height", QPDFObjectHandle::newInteger(e.image.height));
        dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
        if (quality != 0) {
            const std::vector<uint8_t> jpeg = kv::imageio::jpeg_bytes(to_rgb(e.image), quality);
            dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceRGB"));
            image.replaceDict(dict);
            image.replaceStreamData(std::string(jpeg.begin(), jpeg.end()), QPDFObjectHandle::newName("/DCTDecode"),
                                    QPDFObjectHandle::newNull());
        } else {
            dict.replaceKey("/ColorSpace",
                            QPDFObjectHandle::newName(e.image.channels == 1 ? "/DeviceGray" : "/DeviceRGB"));
            image.replaceDict(dict);
            // stored without a filter here; the writer compresses it with Flate alone
            image.replaceStreamData(std::string(e.image.pixels.begin(), e.image.pixels.end()),
                                    QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
        }
        const std::string content = "q\n" + kv::qpdfio::num(w) + " 0 0 " + kv::qpdfio::num(h) + " 0 0 cm\n/Im0 Do\nQ\n";
        QPDFObjectHandle contents = QPDFObjectHandle::newStream(&pdf, content);
        QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
        page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, w, h)));
        QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
        xobjects.replaceKey("/Im0", image);
        QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/XObject", xobjects);
        page.replaceKey("/Resources", resources);
        page.replaceKey("/Contents", contents);
        doc.addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
    }
    return kv::qpdfio::write_to_string(pdf);
}

std::string build(const std::vector<ImagePageEntry>& pages) {
    try {
        return images_pdf_bytes(pages);
    } catch (const kv::Error&) {
        throw;
    } catch (const std::exception& e) {
        kv::qpdfio::refuse("无法生成图片 PDF", e);
    }
}

}  // namespace

void write_images_pdf(const std::vector<ImagePageEntry>& pages, const std::filesystem::path& dst) {
    const std::string data = build(pages);
    kv::qpdfio::write_file(dst, data);
}

void write_images_pdf(const std::vector<ImagePageEntry>& pages, std::ostream& dst) {
    const std::string data = build(pages);
    dst.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!dst) throw kv::OsError("写入 PDF 数据失败");
}

void write_image_pdf(const Image& img, const std::filesystem::path& dst, PaperSize size,
                     std::optional<int> jpeg_quality) {
    write_images_pdf({ImagePageEntry{img, size, jpeg_quality}}, dst);
}

void write_image_pdf(const Image& img, std::ostream& dst, PaperSize size, std::optional<int> jpeg_quality) {
    write_images_pdf({ImagePageEntry{img, size, jpeg_quality}}, dst);
}

}  // namespace kv::pdfio
