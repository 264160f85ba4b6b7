// Picture files as page pictures, and picture-only PDFs.
#include <gtest/gtest.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <vips/vips8>

#include <cstring>
#include <filesystem>
#include <sstream>

#include "fixtures.hpp"
#include "pdfio/pdfio.hpp"

using namespace kv::pdfio;
using namespace kv::pdfio::testing;
using vips::VImage;

namespace {

// Makes a flat 8-bit grey picture. The static starts libvips once, before the first picture is
// built here; adding the value yields floats, hence the cast back to bytes.
VImage grey(int w, int h, double value = 128) {
    static const bool ready = vips_init("test_pdfio") == 0;
    (void)ready;
    return (VImage::black(w, h) + value).cast(VIPS_FORMAT_UCHAR); }

// libvips takes resolution in pixels per millimetre, so 300 dpi is passed as 300 / 25.4, about
// 11.81.
std::string save_tiff(const std::string& name, VImage img, double xdpi, double ydpi) {
    const std::string path = tmp_path(name);
    img.tiffsave(path.c_str(), VImage::option()
                                   ->set("xres", xdpi / 25.4)
                                   ->set("yres", ydpi / 25.4)
                                   ->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE));
    return path;
}

// Bitwise checksum as PNG chunks need it. 0u - (c & 1u) is all ones when the low bit is set and
// zero otherwise, so the polynomial is mixed in only in the first case, without a branch.
uint32_t crc32(const std::string& data) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : data) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// High byte first, as PNG wants: 20000 becomes 00 00 4E 20. The brace list keeps zero bytes, where
// a C string would stop.
std::string be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// The length counts the data alone, while the checksum covers type and data. A wrong one could get
// the file refused for its checksum before its declared size is looked at.
std::string chunk(const std::string& type, const std::string& data) {
    return be32(static_cast<uint32_t>(data.size())) + type + data + be32(crc32(type + data));
}

std::string le16s(uint16_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
std::string le32s(uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

// A PNG that declares w x h grey pixels and holds almost none of them.
std::string png_header_only(uint32_t w, uint32_t h) {
    // The explicit lengths keep the zero bytes of the literals; without them the five bytes after
    // the height would end after the first.
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", be32(w) + be32(h) + std::string("\x08\x00\x00\x00\x00", 5)) +
           chunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + chunk("IEND", "");
}

// A TIFF of one grey frame per size whose pixels are not in the file: every frame's header
// reads, no frame decodes.
std::string tiff_headers_only(const std::vector<std::pair<uint32_t, uint32_t>>& sizes) {
    std::string out = "II" + le16s(42) + le32s(8);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const auto [w, h] = sizes[i];
        // A directory takes 2 + 8 * 12 + 4 = 102 bytes, so the first, at 8, points to the next at
        // 110. The last one points to 0, which ends the chain.
        const uint32_t next = i + 1 < sizes.size() ? static_cast<uint32_t>(out.size() + 2 + 8 * 12 + 4) : 0;
        // One 12-byte directory entry with a single value. A short (type 3) fills the first two
        // bytes of the value field and zeros the other two; a long takes all four.
        auto entry = [](uint16_t tag, uint16_t type, uint32_t value) {
            return le16s(tag) + le16s(type) + le32s(1) + (type == 3 ? le16s(static_cast<uint16_t>(value)) + le16s(0)
                                                                      : le32s(value));
        };
        // Eight entries in rising tag order, as TIFF requires. The frame is declared as one strip
        // of w * h bytes at offset 8, which is where the directories themselves lie.
        out += le16s(8) + entry(256, 4, w) + entry(257, 4, h) + entry(258, 3, 8) + entry(259, 3, 1) +
               entry(262, 3, 1) + entry(273, 4, 8) + entry(278, 4, h) + entry(279, 4, w * h) + le32s(next);
    }
    return out;
}

// The pattern does not repeat within 251 bytes (0, 37, 74, up to 222, then 259 % 251 = 8), so
// shifted or swapped pixels show up in a comparison.
Image make_image(int w, int h, int ch) {
    Image img{w, h, ch, {}};
    for (int i = 0; i < w * h * ch; ++i) img.pixels.push_back(static_cast<uint8_t>(i * 37 % 251));
    return img;
}

}  // namespace

TEST(LoadImages, PaperSizeFromResolution) {
    struct Case {
        const char* name;
        int w, h;
        double xdpi, ydpi;
        double pw, ph;
    };
    // Resolutions from 100 to 600 dpi are believed: 3508 * 72 / 300 = 841.92. Outside that the
    // long side becomes 1190.55 pt and the other follows, 300 / 400 * 1190.55 = 892.9125. In the
    // last case the horizontal 300 serves both sides, 600 * 72 / 300 = 144, whatever the vertical
    // value says.
    const Case cases[] = {
        {"scan300", 3508, 2480, 300, 300, 841.92, 595.2},
        {"at72", 400, 300, 72, 72, 1190.55, 892.9125},
        {"at96", 400, 300, 96, 96, 1190.55, 892.9125},
        {"at100", 400, 300, 100, 100, 288, 216},
        {"at600", 600, 300, 600, 600, 72, 36},
        {"at99_9", 400, 300, 99.9, 99.9, 1190.55, 892.9125},
        {"at600_1", 400, 300, 600.1, 600.1, 1190.55, 892.9125},
        {"across300", 300, 600, 300, 150, 72, 144},
    };
    for (const Case& c : cases) {
        const auto pics = load_images(save_tiff(std::string(c.name) + ".tif", grey(c.w, c.h), c.xdpi, c.ydpi));
        ASSERT_EQ(pics.size(), 1u) << c.name;
        EXPECT_NEAR(pics[0].second.first, c.pw, 1e-9) << c.name;
        EXPECT_NEAR(pics[0].second.second, c.ph, 1e-9) << c.name;
        EXPECT_EQ(pics[0].first.width, c.w);
        EXPECT_EQ(pics[0].first.channels, 1);
    }
    // A PNG without a recorded resolution gets the A3 long side.
    const std::string png = tmp_path("nores.png");
    grey(300, 400).pngsave(png.c_str());
    EXPECT_NEAR(load_images(png)[0].second.second, A3_LONG, 1e-9);
}

TEST(LoadImages, UprightFramesAndPixelFormats) {
    // EXIF orientation 6: a quarter turn.
    const std::string jpg = tmp_path("exif6.jpg");
    VImage photo = VImage::bandjoin(std::vector<VImage>{grey(40, 30), grey(40, 30, 10), grey(40, 30, 200)}).copy(
        VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    photo.set("orientation", 6);
    photo.jpegsave(jpg.c_str());
    auto pics = load_images(jpg);
    ASSERT_EQ(pics.size(), 1u);
    EXPECT_EQ(pics[0].first.width, 30);
    EXPECT_EQ(pics[0].first.height, 40);
    EXPECT_EQ(pics[0].first.channels, 3);
    EXPECT_GT(pics[0].second.second, pics[0].second.first);

    // Three frames, in order.
    const std::string multi = tmp_path("three.tif");
    // A strip 20 x 30 with a page height of 10 is what the TIFF saver cuts into three frames. The
    // copy gives the picture metadata of its own before it is changed.
    VImage pages = grey(20, 10, 0)
                       .join(grey(20, 10, 100), VIPS_DIRECTION_VERTICAL)
                       .join(grey(20, 10, 200), VIPS_DIRECTION_VERTICAL);
    pages = pages.copy();
    pages.set("page-height", 10);
    pages.tiffsave(multi.c_str(), VImage::option()->set("xres", 200 / 25.4)->set("yres", 200 / 25.4));
    pics = load_images(multi);
    ASSERT_EQ(pics.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(pics[i].first.height, 10);
        EXPECT_EQ(pics[i].first.pixels[0], i * 100);
        EXPECT_NEAR(pics[i].second.first, 20 * 72 / 200.0, 1e-9);
    }
    // frame by frame, each with its place among the frames; stopping after one reads no more
    std::vector<std::pair<int, int>> seen;
    // The callback's result says whether to go on: frame 0 returns true, frame 1 returns false,
    // and frame 2 is not delivered.
    for_each_image(multi, [&](PictureFrame&& f) {
        seen.emplace_back(f.index, f.count);
        EXPECT_EQ(f.image.pixels[0], f.index * 100);
        return f.index < 1;
    });
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{0, 3}, {1, 3}}));
    // a file of as many frames as one may hold gives every one of them; one more is refused
    for (int n : {50, 51}) {
        VImage strip = grey(8, 8 * n, 60).copy();
        strip.set("page-height", 8);
        const std::string p = tmp_path("frames" + std::to_string(n) + ".tif");
        strip.tiffsave(p.c_str());
        int frames = 0;
        auto count = [&](PictureFrame&& f) {
            EXPECT_EQ(f.count, n);
            return ++frames, true;
        };
        if (n == 50) {
            for_each_image(p, count);
            EXPECT_EQ(frames, 50);
        } else {
            EXPECT_THROW(for_each_image(p, count), kv::ValueError);
            EXPECT_EQ(frames, 0);
        }
    }

    struct Fmt {
        const char* name;
        std::function<void(const std::string&)> save;
        int channels;
    };
    // Whatever the stored form, the result has one byte per sample and 1 or 3 channels; an alpha
    // band is not kept, so RGBA comes to 3 and grey with alpha to 1.
    const Fmt fmts[] = {
        {"bilevel.tif",
         [](const std::string& p) { (grey(16, 16) > 100).tiffsave(p.c_str(), VImage::option()->set("bitdepth", 1)); },
         1},
        {"palette.png", [&](const std::string& p) { photo.pngsave(p.c_str(), VImage::option()->set("palette", true)); },
         3},
        {"rgba.png", [&](const std::string& p) { photo.bandjoin(grey(40, 30, 0)).pngsave(p.c_str()); }, 3},
        {"grey16.png",
         [](const std::string& p) {
             (VImage::black(8, 8) + 40000)
                 .cast(VIPS_FORMAT_USHORT)
                 .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_GREY16))
                 .pngsave(p.c_str());
         },
         1},
        {"greya.png", [](const std::string& p) { grey(8, 8).bandjoin(grey(8, 8, 255)).pngsave(p.c_str()); }, 1},
    };
    for (const Fmt& f : fmts) {
        const std::string p = tmp_path(f.name);
        f.save(p);
        const auto got = load_images(p);
        ASSERT_EQ(got.size(), 1u) << f.name;
        EXPECT_EQ(got[0].first.channels, f.channels) << f.name;
        EXPECT_EQ(got[0].first.pixels.size(),
                  static_cast<std::size_t>(got[0].first.width) * got[0].first.height * f.channels);
    }
    // Transparent areas come out white.
    const auto rgba = load_images(tmp_path("rgba.png"));
    // The alpha is 0 throughout and the first band of the photo is 128, so 255 can only come from
    // the white laid under it.
    EXPECT_EQ(rgba[0].first.pixels[0], 255);

    // A 2 x 1 BMP, 24 bits: blue then red pixel.
    std::string bmp = "BM";
    auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto le16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    // File size, reserved field and pixel offset: 14 bytes of file header and 40 of picture header
    // come before the 8 bytes of pixels, which start at 54.
    bmp += le32(14 + 40 + 8) + le32(0) + le32(54);
    bmp += le32(40) + le32(2) + le32(1) + le16(1) + le16(24) + le32(0) + le32(8) + le32(2835) + le32(2835) + le32(0) +
           le32(0);
    // Stored as blue, green, red. Two pixels take 6 bytes and the row is filled up to 8, since BMP
    // rows end on a multiple of four. Read back as RGB, the blue of the first pixel is byte 2 and
    // the red of the second byte 3.
    bmp += std::string("\xff\x00\x00\x00\x00\xff\x00\x00", 8);
    const std::string bmp_path = tmp_path("tiny.bmp");
    write_file(bmp_path, bmp);
    const auto b = load_images(bmp_path);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].first.width, 2);
    ASSERT_EQ(b[0].first.channels, 3);
    EXPECT_EQ(b[0].first.pixels[2], 255);  // blue
    EXPECT_EQ(b[0].first.pixels[3], 255);  // red
}

TEST(LoadImages, BadFilesAreRefused) {
    // A PNG that declares 20000 x 20000 pixels.
    std::string ihdr = be32(20000) + be32(20000) + std::string("\x08\x00\x00\x00\x00", 5);
    const std::string bomb = tmp_path("bomb.png");
    write_file(bomb, std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) +
                         chunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + chunk("IEND", ""));
    try {
        load_images(bomb);
        FAIL();
    } catch (const kv::ValueError& e) {
        EXPECT_NE(std::string(e.what()).find("图片过大"), std::string::npos) << e.what();
    }
    // The budget of a frame fits an A0 sheet scanned at 300 dpi and refuses beyond, before
    // decoding; the budget of a file counts its frames and their pixels together.
    struct Budget {
        const char* name;
        std::string bytes;
        std::string refusal;  // "" when only the missing pixels stop the decoding
    };
    // In millions of pixels: 9933 x 14043 is 139.5 and 10200 x 14700 is 149.94, both under 150,
    // and 10000 x 15001 is 150.01. Four A0 frames add up to 558, under 600; five make 697.
    const std::vector<Budget> budgets = {
        {"a0.png", png_header_only(9933, 14043), ""},
        {"a0_margin.png", png_header_only(10200, 14700), ""},
        {"past.png", png_header_only(10000, 15001), "图片过大（第 1 帧 10000 × 15001 像素，超过 150 百万像素"},
        {"four.tif", tiff_headers_only(std::vector<std::pair<uint32_t, uint32_t>>(4, {9933, 14043})), ""},
        {"five.tif", tiff_headers_only(std::vector<std::pair<uint32_t, uint32_t>>(5, {9933, 14043})),
         "图片文件的帧太多太大（合计超过 600 百万像素）"},
        {"second.tif", tiff_headers_only({{100, 100}, {12000, 14000}}), "图片过大（第 2 帧 12000 × 14000 像素"},
        {"frames.tif", tiff_headers_only(std::vector<std::pair<uint32_t, uint32_t>>(51, {8, 8})),
         "图片文件的帧太多（51 帧，最多 50 帧）"},
    };
    for (const Budget& b : budgets) {
        const std::string p = tmp_path(b.name);
        write_file(p, b.bytes);
        int frames = 0;
        try {
            for_each_image(p, [&](PictureFrame&&) { return ++frames, true; });
            // Records the failure without leaving the test, so the remaining files are still
            // tried.
            ADD_FAILURE() << b.name;
        } catch (const kv::ValueError& e) {
            // A file within the budget must get as far as decoding and fail there with the general
            // message. The check below compares the beginning only, since the text goes on after
            // it.
            const std::string want = b.refusal.empty() ? "无法读取图片文件（文件已损坏或不是图片）" : b.refusal;
            EXPECT_EQ(std::string(e.what()).rfind(want, 0), 0u) << b.name << ": " << e.what();
        }
        // No frame may be handed over before the refusal, not even the small first one of
        // second.tif.
        EXPECT_EQ(frames, 0) << b.name;
    }

    const std::string text = tmp_path("text.jpg");
    write_file(text, "not a picture");
    EXPECT_THROW(load_images(text), kv::ValueError);
    EXPECT_THROW(load_images(tmp_path("missing.png")), kv::FileNotFoundError);
    const std::string jpg = tmp_path("whole.jpg");
    grey(200, 200).jpegsave(jpg.c_str());
    const std::string cut = tmp_path("cut.jpg");
    write_file(cut, read_file(jpg).substr(0, 300));
    try {
        load_images(cut);
        FAIL();
    } catch (const kv::ValueError& e) {
        // what is wrong in Chinese; the image library's words go to the log only
        EXPECT_EQ(std::string(e.what()), "无法读取图片文件（文件已损坏或不是图片）：" + cut);
    }
}

namespace {

struct PdfImage {
    double w, h;
    std::string filter, colorspace;
    std::string raw, decoded;
};

// Reads the PDF with qpdf, so the writer is checked at the level of its objects. Each page must
// hold its picture as /Im0 in its own resources. The bytes are not copied by qpdf and have to
// outlive the document, which they do as it is local.
std::vector<PdfImage> inspect(const std::string& bytes) {
    QPDF pdf;
    pdf.processMemoryFile("mem", bytes.data(), bytes.size());
    std::vector<PdfImage> out;
    for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        QPDFObjectHandle box = page.getAttribute("/MediaBox", false);
        QPDFObjectHandle im = page.getObjectHandle().getKey("/Resources").getKey("/XObject").getKey("/Im0");
        QPDFObjectHandle d = im.getDict();
        PdfImage r;
        r.w = box.getArrayItem(2).getNumericValue();
        r.h = box.getArrayItem(3).getNumericValue();
        r.filter = d.getKey("/Filter").isName() ? d.getKey("/Filter").getName() : "";
        r.colorspace = d.getKey("/ColorSpace").getName();
        auto raw = im.getRawStreamData();
        r.raw.assign(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
        if (r.filter != "/DCTDecode") {
            auto dec = im.getStreamData();
            r.decoded.assign(reinterpret_cast<const char*>(dec->getBuffer()), dec->getSize());
        }
        out.push_back(r);
    }
    return out;
}

}  // namespace

TEST(ImagesPdf, LosslessAndJpegPages) {
    const Image g = make_image(7, 5, 1), rgb = make_image(6, 4, 3);
    std::ostringstream mem;
    // The last value of an entry is the JPEG quality: nullopt and 0 both store the pixels
    // losslessly, 92 gives a JPEG page.
    write_images_pdf({{g, {841.92, 595.2}, std::nullopt}, {rgb, {100, 200}, 0}, {g, {50.5, 60}, 92}}, mem);
    const std::string bytes = mem.str();
    const auto pages = inspect(bytes);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].w, 841.92);
    EXPECT_EQ(pages[0].h, 595.2);
    EXPECT_EQ(pages[0].filter, "/FlateDecode");
    EXPECT_EQ(pages[0].colorspace, "/DeviceGray");
    EXPECT_EQ(pages[0].decoded, std::string(g.pixels.begin(), g.pixels.end()));
    EXPECT_EQ(pages[1].colorspace, "/DeviceRGB");
    EXPECT_EQ(pages[1].decoded, std::string(rgb.pixels.begin(), rgb.pixels.end()));
    EXPECT_EQ(pages[1].w, 100);
    EXPECT_EQ(pages[2].filter, "/DCTDecode");
    // The grey picture becomes an RGB one on its way into the JPEG.
    EXPECT_EQ(pages[2].colorspace, "/DeviceRGB");
    EXPECT_EQ(pages[2].raw.substr(0, 2), "\xff\xd8");
    EXPECT_EQ(pages[2].w, 50.5);
    // PDFium reads the result back.
    EXPECT_EQ(page_count(PdfSource::from_bytes(bytes)), 3);

    const std::string path = tmp_path("single.pdf");
    write_image_pdf(rgb, path, {30, 20});
    EXPECT_EQ(page_size(path), (std::pair<double, double>{30, 20}));
}

TEST(ImagesPdf, BadEntriesLeaveTheTargetUntouched) {
    Image broken = make_image(4, 4, 1);
    broken.pixels.pop_back();
    const std::string path = tmp_path("never.pdf");
    // The first entry is valid and the second is one byte short, yet no file may appear: the
    // failure of one entry must leave nothing behind, not even the good page.
    EXPECT_THROW(
        write_images_pdf({{make_image(2, 2, 1), {10, 10}, std::nullopt}, {broken, {10, 10}, std::nullopt}}, path),
        kv::ValueError);
    EXPECT_FALSE(std::filesystem::exists(path));
    // Refused in turn: no width, a width that is not a number, a quality of 101 and a picture of
    // two channels.
    EXPECT_THROW(write_image_pdf(make_image(2, 2, 3), path, {0, 10}), kv::ValueError);
    EXPECT_THROW(write_image_pdf(make_image(2, 2, 3), path, {std::nan(""), 10}), kv::ValueError);
    EXPECT_THROW(write_image_pdf(make_image(2, 2, 3), path, {10, 10}, 101), kv::ValueError);
    EXPECT_THROW(write_image_pdf(make_image(2, 2, 2), path, {10, 10}), kv::ValueError);
    EXPECT_FALSE(std::filesystem::exists(path));
}
