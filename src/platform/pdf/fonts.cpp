// The built-in CID font for the PDF canvas, and TrueType fonts through the font module
// (FreeType and hb-subset live in libkv_fonts.so, opened on the first TrueType font, so that a
// program that never embeds one does not load them; looked for beside the executable, then in
// "_internal/lib"). A missing module raises kv::Error with a message for people (also logged:
// callers that fall back to the built-in font keep it from the user).
#include "platform/pdf/fonts.hpp"

#include <fstream>
#include <sstream>

#include "core/applog.hpp"
#include "platform/os/module_open.hpp"
#include "platform/pdf/fonts_internal.hpp"
#include "util/errors.hpp"

namespace kv::pdfcanvas {

namespace {

using detail::to_unicode;

// A Type0 font dictionary `f` completed with its one descendant CID font and, for the
// characters (CIDs) used, their ToUnicode map.
QPDFObjectHandle with_descendant(QPDF& pdf, QPDFObjectHandle f, QPDFObjectHandle cid, const std::set<char32_t>& used) {
    // `f` and `cid` are handles to shared dictionaries, so the keys set here end up in the same
    // object the caller built. PDF allows a Type0 font exactly one descendant, but still wants it
    // in an array.
    QPDFObjectHandle kids = QPDFObjectHandle::newArray();
    kids.appendItem(pdf.makeIndirectObject(cid));
    f.replaceKey("/DescendantFonts", kids);
    // The identity mapping is right for both fonts here because `cid_hex` writes each character's
    // own code into the text. A font that writes other codes would need another function at this
    // point, or copied and searched text would come out wrong.
    f.replaceKey("/ToUnicode",
                 pdf.makeIndirectObject(to_unicode(pdf, used, [](char32_t c) { return static_cast<unsigned>(c); })));
    return f;
}

// Nothing is embedded for this font: the dictionaries only name it and its character collection,
// and the viewer supplies the glyphs. The measures returned by the methods therefore have to agree
// with the numbers written as text in `make_object`; change them together.
class StSongLight : public Font {
public:
    FontMetrics metrics() const override { return {880, -120}; }
    // These two widths appear again as /W and /DW in `make_object`. If they differ, the viewer
    // advances by other amounts than the layout assumed.
    double advance(char32_t cp) const override { return cp >= 0x20 && cp <= 0x7E ? 500 : 1000; }
    std::string encode(const std::u32string& text, std::set<char32_t>& used) const override {
        return detail::cid_hex(text, used);
    }
    QPDFObjectHandle make_object(QPDF& pdf, const std::set<char32_t>& used) const override {
        QPDFObjectHandle desc = QPDFObjectHandle::parse(
            "<< /Type /FontDescriptor /FontName /STSong-Light /Flags 6 /FontBBox [-25 -254 1000 880] "
            "/ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 880 /StemV 93 >>");
        // The /W entry gives CIDs 1 to 95 the width 500. In Adobe-GB1 these are the 95 characters
        // U+0020 to U+007E (0x7E - 0x20 + 1 = 95); all other CIDs take 1000 from /DW.
        QPDFObjectHandle cid = QPDFObjectHandle::parse(
            "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /STSong-Light "
            "/CIDSystemInfo << /Registry (Adobe) /Ordering (GB1) /Supplement 2 >> /DW 1000 /W [1 95 500] >>");
        cid.replaceKey("/FontDescriptor", pdf.makeIndirectObject(desc));
        // This encoding turns two-byte character codes into Adobe-GB1 CIDs, which is why the text
        // can hold plain character codes. 'A' is written as 0041 and the viewer looks up CID 34
        // for it.
        QPDFObjectHandle f = QPDFObjectHandle::parse(
            "<< /Type /Font /Subtype /Type0 /BaseFont /STSong-Light /Encoding /UniGB-UCS2-H >>");
        return with_descendant(pdf, f, cid, used);
    }
};

// A TrueType font of the font module, with the PDF objects made here from its subset.
class TrueTypeFont : public Font {
public:
    explicit TrueTypeFont(std::shared_ptr<const detail::TrueTypeFace> face) : face_(std::move(face)) {}

    FontMetrics metrics() const override { return face_->metrics(); }
    double advance(char32_t cp) const override { return face_->advance(cp); }
    std::string encode(const std::u32string& text, std::set<char32_t>& used) const override {
        return detail::cid_hex(text, used);
    }

    // `used` should be the set that `encode` filled for this document, since the subset, the
    // widths, the CID map and the ToUnicode map are all built from it. A character left out would
    // have no glyph in the embedded font. An error raised while subsetting passes through to the
    // caller.
    QPDFObjectHandle make_object(QPDF& pdf, const std::set<char32_t>& used) const override {
        const detail::TrueTypeFace::Subset sub = face_->subset(used);
        const auto& bbox = sub.bbox;
        QPDFObjectHandle file = QPDFObjectHandle::newStream(&pdf, sub.font_bytes);
        // /Length1 is the size of the font program before any stream compression, so it is taken
        // from the bytes themselves.
        file.getDict().replaceKey("/Length1",
                                  QPDFObjectHandle::newInteger(static_cast<long long>(sub.font_bytes.size())));
        QPDFObjectHandle desc = QPDFObjectHandle::newDictionary();
        desc.replaceKey("/Type", QPDFObjectHandle::newName("/FontDescriptor"));
        desc.replaceKey("/FontName", QPDFObjectHandle::newName("/" + sub.base));
        desc.replaceKey("/Flags", QPDFObjectHandle::newInteger(4));
        desc.replaceKey("/FontBBox",
                        QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(bbox[0], bbox[1], bbox[2], bbox[3])));
        desc.replaceKey("/ItalicAngle", QPDFObjectHandle::newInteger(0));
        desc.replaceKey("/Ascent", QPDFObjectHandle::newReal(sub.ascent, 3));
        desc.replaceKey("/Descent", QPDFObjectHandle::newReal(sub.descent, 3));
        // A font without a cap height gets 700 in the descriptor only; `metrics()` still reports
        // 0, so callers can tell that the value is absent.
        desc.replaceKey("/CapHeight", QPDFObjectHandle::newReal(sub.cap != 0 ? sub.cap : 700, 3));
        desc.replaceKey("/StemV", QPDFObjectHandle::newInteger(80));
        desc.replaceKey("/FontFile2", pdf.makeIndirectObject(file));
        // Each character adds its code and a one-element array, so 'A' with an advance of 600
        // becomes `65 [600]`. The set is sorted, which keeps the entries in ascending order, and
        // the widths come from the same `advance` that measures text.
        QPDFObjectHandle w = QPDFObjectHandle::newArray();
        for (char32_t c : used) {
            w.appendItem(QPDFObjectHandle::newInteger(static_cast<long long>(c)));
            QPDFObjectHandle one = QPDFObjectHandle::newArray();
            one.appendItem(QPDFObjectHandle::newReal(advance(c), 3));
            w.appendItem(one);
        }
        QPDFObjectHandle cid = QPDFObjectHandle::newDictionary();
        cid.replaceKey("/Type", QPDFObjectHandle::newName("/Font"));
        cid.replaceKey("/Subtype", QPDFObjectHandle::newName("/CIDFontType2"));
        cid.replaceKey("/BaseFont", QPDFObjectHandle::newName("/" + sub.base));
        cid.replaceKey("/CIDSystemInfo",
                       QPDFObjectHandle::parse("<< /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"));
        cid.replaceKey("/FontDescriptor", pdf.makeIndirectObject(desc));
        cid.replaceKey("/DW", QPDFObjectHandle::newInteger(1000));
        cid.replaceKey("/W", w);
        // The map is needed because subsetting may renumber the glyphs, while the CIDs stay equal
        // to the character codes.
        cid.replaceKey("/CIDToGIDMap", pdf.makeIndirectObject(QPDFObjectHandle::newStream(&pdf, sub.cid_to_gid)));
        QPDFObjectHandle f = QPDFObjectHandle::newDictionary();
        f.replaceKey("/Type", QPDFObjectHandle::newName("/Font"));
        f.replaceKey("/Subtype", QPDFObjectHandle::newName("/Type0"));
        f.replaceKey("/BaseFont", QPDFObjectHandle::newName("/" + sub.base));
        // With Identity-H the two bytes in the text are the CID itself, with no collection in
        // between.
        f.replaceKey("/Encoding", QPDFObjectHandle::newName("/Identity-H"));
        return with_descendant(pdf, f, cid, used);
    }

private:
    std::shared_ptr<const detail::TrueTypeFace> face_;
};

std::string read_all(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    if (!f) throw kv::ValueError("无法读取字体文件：" + p.string());
    std::ostringstream ss;
    ss << f.rdbuf();
    if (f.bad()) throw kv::ValueError("无法读取字体文件：" + p.string());
    return ss.str();
}

// The static is initialised once, on the first call, and keeps a failure as well as a success. A
// missing module is thus logged once, and each later call throws the same message without trying
// to open it again.
const detail::FontsTable& fonts_module() {
    static const auto loaded = [] {
        // The loader hands over the entry point as a plain pointer; the lambda casts it to its
        // real type and calls it to get the table.
        auto l = kv::platform::open_table<detail::FontsTable>(
            detail::FONTS_MODULE_FILE, detail::FONTS_TABLE_SYMBOL, detail::FONTS_TABLE_VERSION, "字体组件",
            [](void* entry) { return reinterpret_cast<detail::FontsTableFn>(entry)(); });
        if (!l.table) kv::applog::get_logger("src.platform.pdf_fonts").error("%s", l.error);
        return l;
    }();
    if (!loaded.table) throw kv::Error(loaded.error);
    return *loaded.table;
}

}  // namespace

std::shared_ptr<const Font> load_truetype(const std::filesystem::path& path, int index) {
    std::error_code ec;
    // The overload with an error code returns false instead of throwing, so an inaccessible path
    // also ends as ValueError.
    if (!std::filesystem::is_regular_file(path, ec)) throw kv::ValueError("找不到字体文件：" + path.string());
    std::string bytes = read_all(path);
    // The file is read before the module is opened, so a bad path is reported as such even where
    // the module is missing. The path goes along only for use in messages.
    return std::make_shared<TrueTypeFont>(fonts_module().load_truetype(std::move(bytes), index, path.string()));
}

std::shared_ptr<const Font> stsong_light() { return std::make_shared<StSongLight>(); }

}  // namespace kv::pdfcanvas
