// Picture-only PDFs: one page per picture, the picture filling the page.
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <cmath>

#include "pdfio/pdfio.hpp"
#include "platform/image/vips.hpp"
#include "platform/pdf/qpdf_util.hpp"

namespace kv::pdfio {

namespace {

// One page to write: the picture is the caller's and is never copied.
struct PageRef {
    // A borrowed picture: it must outlive the call to `build`, because uncompressed pixels are
    // read only when the document is written.
    const Image& image;
    PaperSize size;
    std::optional<int> jpeg_quality;
};

// Hands a picture's pixels to the PDF writer while it writes (and compresses) the stream, so
// that they are not copied while the document is built.
class PixelData : public QPDFObjectHandle::StreamDataProvider {
public:
    explicit PixelData(const Image& img) : img_(img) {}
    // Called by qpdf during writing, not when the stream is created. It must give the same bytes
    // on every call, and `finish` is required for the pipeline to complete the stream.
    void provideStreamData(QPDFObjGen const&, Pipeline* pipeline) override {
        pipeline->write(img_.pixels.data(), img_.pixels.size());
        pipeline->finish();
    }

private:
    const Image& img_;
};

// Checks and adds the pages in order, then serializes the document. One invalid page throws and no
// PDF results, even if earlier pages were good. Messages count pages from 1.
std::string images_pdf_bytes(const std::vector<PageRef>& pages) {
    QPDF pdf;
    pdf.emptyPDF();
    QPDFPageDocumentHelper doc(pdf);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const PageRef& e = pages[i];
        const std::string which = "第 " + std::to_string(i + 1) + " 页";
        // Comes first because the width, height, channel count and pixel buffer are all used below
        // as they stand.
        kv::imageio::check_image(e.image);
        const auto [w, h] = e.size;
        // Both sides must be finite, above 0 and at most 1e6; they go unchanged into the matrix
        // and the page box.
        if (!std::isfinite(w) || !std::isfinite(h) || !(w > 0) || !(h > 0) || w > 1e6 || h > 1e6)
            throw kv::ValueError(which + "的纸张尺寸无效");
        // No quality and quality 0 both mean lossless pixels; 1 to 100 selects JPEG.
        const int quality = e.jpeg_quality.value_or(0);
        if (quality < 0 || quality > 100) throw kv::ValueError(which + "的 JPEG 质量无效：" + std::to_string(quality));

        // Created as an object of `pdf`, so the page's resources hold a reference to it, not the
        // stream itself.
        QPDFObjectHandle image = QPDFObjectHandle::newStream(&pdf);
        QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
        dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
        dict.replaceKey("/Width", QPDFObjectHandle::newInteger(e.image.width));
        dict.replaceKey("/Height", QPDFObjectHandle::newInteger(e.image.height));
        dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
        if (quality != 0) {
            // a grey picture is spread to RGB by the encoder itself, not in a copy of it
            const std::vector<uint8_t> jpeg = kv::imageio::jpeg_bytes(e.image, quality, true);
            dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceRGB"));
            // The dictionary has to be set before the data: `replaceStreamData` records the filter
            // in the stream's dictionary, and replacing that afterwards would lose /DCTDecode.
            image.replaceDict(dict);
            image.replaceStreamData(std::string(jpeg.begin(), jpeg.end()), QPDFObjectHandle::newName("/DCTDecode"),
                                    QPDFObjectHandle::newNull());
        } else {
            // One channel is written as grey and any other count as RGB, at the 8 bits per
            // component set above.
            dict.replaceKey("/ColorSpace",
                            QPDFObjectHandle::newName(e.image.channels == 1 ? "/DeviceGray" : "/DeviceRGB"));
            image.replaceDict(dict);
            // stored without a filter here; the writer compresses it with Flate alone
            image.replaceStreamData(std::make_shared<PixelData>(e.image), QPDFObjectHandle::newNull(),
                                    QPDFObjectHandle::newNull());
        }
        // An image is drawn into the unit square, so the matrix scales it by w and h: on a 595 by
        // 842 page the square's corner (1, 1) lands on (595, 842). q and Q keep the matrix local
        // to the picture.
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
        // The false appends the page at the end, which keeps the order of `pages`.
        doc.addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
    }
    // Must run while `pdf` and the callers' pictures are alive, as this is when PixelData is asked
    // for its bytes.
    return kv::qpdfio::write_to_string(pdf);
}

// Errors of the module's own kind, such as a bad paper size, pass through with their message;
// anything else, such as a qpdf exception, is reported through `refuse` with its cause.
std::string build(const std::vector<PageRef>& pages) {
    try {
        return images_pdf_bytes(pages);
    } catch (const kv::Error&) {
        throw;
    } catch (const std::exception& e) {
        kv::qpdfio::refuse("无法生成图片 PDF", e);
    }
}

// Each PageRef is bound to `p.image`, so the entries must outlive the result; the loop takes them
// by reference for the same reason.
std::vector<PageRef> refs(const std::vector<ImagePageEntry>& pages) {
    std::vector<PageRef> out;
    for (const auto& p : pages) out.push_back({p.image, p.size, p.jpeg_quality});
    return out;
}

// The state is checked after the write, so a stream that had already failed is reported too. The
// stream is not flushed here.
void write_stream(const std::string& data, std::ostream& dst) {
    dst.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!dst) throw kv::OsError("写入 PDF 数据失败");
}

}  // namespace

// The PDF is complete in memory before `write_file` is called, so a refused page leaves `dst`
// untouched.
void write_images_pdf(const std::vector<ImagePageEntry>& pages, const std::filesystem::path& dst) {
    kv::qpdfio::write_file(dst, build(refs(pages)));
}

void write_images_pdf(const std::vector<ImagePageEntry>& pages, std::ostream& dst) {
    write_stream(build(refs(pages)), dst);
}

void write_image_pdf(const Image& img, const std::filesystem::path& dst, PaperSize size,
                     std::optional<int> jpeg_quality) {
    kv::qpdfio::write_file(dst, build({PageRef{img, size, jpeg_quality}}));
}

// The one-page list lives until `build` returns, and `img` is only borrowed for that time.
void write_image_pdf(const Image& img, std::ostream& dst, PaperSize size, std::optional<int> jpeg_quality) {
    write_stream(build({PageRef{img, size, jpeg_quality}}), dst);
}

}  // namespace kv::pdfio
