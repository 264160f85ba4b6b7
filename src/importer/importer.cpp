// Drawing import: openable files, scanned pages, and the working PDF.
#include "importer/importer.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "cadio/cadio.hpp"
#include "extract/dimensions.hpp"
#include "importer/importer_internal.hpp"
#include "platform/os/fileops.hpp"
#include "platform/pdf/qpdf_util.hpp"
#include "project/project.hpp"
#include "recognition/scan.hpp"
#include "util/errors.hpp"
#include "util/text.hpp"

namespace kv::importer {
namespace fs = std::filesystem;

namespace {

std::mutex converter_lock;
detail::CadConverter converter_held;

detail::CadConverter cad_converter() {
    std::lock_guard<std::mutex> lock(converter_lock);
    if (converter_held) return converter_held;
    return [](const fs::path& src, const fs::path& dst, const kv::progress::Progress& progress) {
        return kv::cadio::cad_to_pdf(src, dst, progress);
    };
}

bool in(const std::vector<std::string>& list, const std::string& s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

// One page picture as the bytes of a one-page PDF.
std::string one_page_pdf(const kv::pdfio::Image& img, kv::pdfio::PaperSize size, std::optional<int> quality) {
    std::ostringstream out(std::ios::binary);
    kv::pdfio::write_image_pdf(img, out, size, quality);
    return out.str();
}

// Writes a document of the given pages: each entry either a page of `src` (by index) or the
// bytes of a one-page PDF.
struct PageSpec {
    int source_page = -1;
    std::string bytes;
};
// qpdf's warnings go to the log through its own messages, never to standard error; what it
// cannot read is refused in words for people (its own text goes to the log).
void write_pages(const fs::path* src, const std::vector<PageSpec>& pages, const fs::path& dst) {
    const std::string damaged =
        "PDF 文件已损坏（页面结构读不全），转不成能用的图纸" + (src ? "：" + src->string() : std::string());
    try {
        QPDF source;
        source.setSuppressWarnings(true);
        std::vector<QPDFPageObjectHelper> source_pages;
        if (src) {
            source.processFile(src->c_str());
            source_pages = QPDFPageDocumentHelper(source).getAllPages();
        }
        QPDF out;
        out.setSuppressWarnings(true);
        out.emptyPDF();
        QPDFPageDocumentHelper doc(out);
        std::vector<std::unique_ptr<QPDF>> held;
        for (const PageSpec& p : pages) {
            if (p.source_page >= 0) {
                if (static_cast<std::size_t>(p.source_page) >= source_pages.size()) throw ValueError(damaged);
                doc.addPage(source_pages[static_cast<std::size_t>(p.source_page)], false);
            } else {
                auto one = std::make_unique<QPDF>();
                one->setSuppressWarnings(true);
                one->processMemoryFile("（内存中的图片页）", p.bytes.data(), p.bytes.size());
                doc.addPage(QPDFPageDocumentHelper(*one).getAllPages().at(0), false);
                held.push_back(std::move(one));
            }
        }
        QPDFWriter w(out, dst.c_str());
        w.write();
    } catch (const kv::Error&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        kv::qpdfio::refuse(damaged, e);
    }
}

void write_bytes(const fs::path& dst, const std::string& bytes) {
    std::ofstream f(dst, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    f.close();
    if (!f) throw kv::OsError("写不进文件：" + dst.string());
}

}  // namespace

std::string suffix(const fs::path& p) {
    std::string name = p.filename().string();
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "";
    return kv::text::lower(name.substr(dot));
}

std::vector<int> scanned_pages(const kv::pdfio::PdfSource& pdf) {
    std::vector<int> counts = kv::pdfio::text_char_counts(pdf);
    std::vector<int> out;
    for (int i = 0; i < static_cast<int>(counts.size()); ++i) {
        if (counts[static_cast<std::size_t>(i)] >= 20) continue;
        if (kv::pdfio::page_rotation(pdf, i) != 0 ||
            kv::dimensions::classify(kv::pdfio::load_page(pdf, i)) == kv::dimensions::PageKind::B)
            out.push_back(i);
    }
    return out;
}

bool is_scanned(const kv::pdfio::PdfSource& pdf) { return !scanned_pages(pdf).empty(); }

namespace detail {

void set_cad_converter_for_tests(CadConverter c) {
    std::lock_guard<std::mutex> lock(converter_lock);
    converter_held = std::move(c);
}

StraightenedPage straightened(kv::pdfio::Image img, kv::pdfio::PaperSize size) {
    kv::scan::Straightened s = kv::scan::straighten(std::move(img));
    StraightenedPage out;
    out.size = (s.turn == 90 || s.turn == 270) ? kv::pdfio::PaperSize{size.second, size.first} : size;
    out.changed = s.turn != 0 || s.skew != 0;
    out.picture = std::move(s.picture);
    out.notes = std::move(s.notes);
    return out;
}

void straighten_step(const kv::progress::Progress& progress, int k, int m, int page, int n) {
    std::string label = n > 1 ? "第 " + std::to_string(page + 1) + "/" + std::to_string(n) + " 页" : "";
    progress.sub(static_cast<double>(k) / m, static_cast<double>(k + 1) / m, label)(0.0, "转正、纠斜");
}

std::vector<std::string> page_note(int i, int n, const std::vector<std::string>& notes) {
    if (n <= 1) return notes;
    std::vector<std::string> out;
    for (const auto& t : notes) out.push_back("第 " + std::to_string(i + 1) + " 页" + t);
    return out;
}

std::vector<std::string> scanned_pdf(const fs::path& src, const fs::path& dst, const kv::progress::Progress& progress) {
    const int n = static_cast<int>(kv::pdfio::text_char_counts(src).size());
    const std::vector<int> scanned = scanned_pages(src);
    const int m = static_cast<int>(scanned.size());
    std::vector<std::string> notes;
    std::map<int, std::string> replaced;  // page index -> one-page PDF (encoded at once)
    for (int k = 0; k < m; ++k) {
        const int i = scanned[static_cast<std::size_t>(k)];
        straighten_step(progress, k, m, i, n);
        auto [w, h] = kv::pdfio::page_size(src, i);
        double dpi = kv::scan::analysis_dpi({w, h});
        kv::pdfio::Image pic = kv::pdfio::render_image(src, dpi, i);
        kv::pdfio::PaperSize size{pic.width * 72.0 / dpi, pic.height * 72.0 / dpi};
        StraightenedPage s = straightened(std::move(pic), size);
        bool changed = s.changed || kv::pdfio::page_rotation(src, i) != 0;
        if (!changed) continue;
        replaced[i] = one_page_pdf(s.picture, s.size, JPEG_QUALITY);
        for (auto& t : page_note(i, n, s.notes)) notes.push_back(std::move(t));
    }
    if (replaced.empty()) {
        fs::copy_file(src, dst, fs::copy_options::overwrite_existing);
        return notes;
    }
    std::vector<PageSpec> pages;
    for (int i = 0; i < n; ++i) {
        auto it = replaced.find(i);
        if (it == replaced.end())
            pages.push_back({i, {}});
        else
            pages.push_back({-1, std::move(it->second)});
    }
    write_pages(&src, pages, dst);
    return notes;
}

// A frame that cannot be a drawing sheet is refused before anything is made of it.
void check_sheet(const kv::pdfio::PictureFrame& f, const fs::path& src) {
    const int w = f.image.width, h = f.image.height;
    const int shorter = std::min(w, h), longer = std::max(w, h);
    const std::string which = f.count > 1 ? "第 " + std::to_string(f.index + 1) + " 帧" : "";
    const std::string px = std::to_string(w) + " × " + std::to_string(h) + " 像素";
    if (shorter < MIN_PICTURE_SIDE)
        throw ValueError("图片" + which + "太小（" + px + "），认不出上面的字，不能当图纸打开：" + src.string());
    if (longer > static_cast<long long>(MAX_PICTURE_ASPECT) * shorter)
        throw ValueError("图片" + which + "太窄长（" + px + "），不是一张图纸的样子，不能当图纸打开：" + src.string());
}

std::vector<std::string> image_pdf(const fs::path& src, const fs::path& dst, const kv::progress::Progress& progress) {
    std::vector<std::string> notes;
    std::vector<PageSpec> pages;
    // one frame at a time: decoded, straightened and encoded before the next is read
    kv::pdfio::for_each_image(src, [&](kv::pdfio::PictureFrame&& f) {
        check_sheet(f, src);
        const int i = f.index, n = f.count;
        straighten_step(progress, i, n, i, n);
        StraightenedPage s = straightened(std::move(f.image), f.size);
        // a picture left as it was is kept without loss
        pages.push_back({-1, one_page_pdf(s.picture, s.size, s.changed ? std::optional<int>(JPEG_QUALITY) : std::nullopt)});
        s.picture = kv::pdfio::Image{};  // the page is held encoded from here on
        for (auto& t : page_note(i, n, s.notes)) notes.push_back(std::move(t));
        return true;
    });
    if (pages.size() == 1)
        write_bytes(dst, pages[0].bytes);
    else
        write_pages(nullptr, pages, dst);
    return notes;
}

}  // namespace detail

void check_type(const fs::path& src) {
    const std::string ext = suffix(src);
    if (!in(SUPPORTED, ext))
        throw ValueError("打不开 " + (ext.empty() ? std::string("这种") : ext) +
                         " 文件。能打开的有：PDF、DXF、图片（JPG / PNG / BMP / TIF）");
}

WorkingPdf working_pdf(const fs::path& src, const fs::path& folder, bool fresh, const kv::progress::Progress& progress,
                       std::optional<std::string> digest) {
    check_type(src);
    const std::string ext = suffix(src);
    // a PDF that cannot be a drawing is refused before any of its pages is read
    if (in(PDF, ext)) kv::pdfio::drawing_page_count(src);
    if (in(PDF, ext) && !is_scanned(src)) return {src, {}};
    const fs::path dst = folder / fs::u8path(CONVERTED);
    // Beside the working PDF, the content digest of the drawing it was made from: a folder may
    // hold another drawing's working PDF, which is then made again.
    const fs::path made_from = folder / fs::u8path(CONVERTED + ".source");
    auto& ops = kv::platform::file_ops();
    if (!digest) digest = kv::project::file_digest(src);
    if (!fresh && ops.exists(dst) && ops.exists(made_from)) {
        std::string kept;
        try {
            kept = ops.read_file(made_from, 64);
        } catch (const ValueError&) {  // longer than any digest
        }
        if (kept == *digest) return {dst, {}};
    }
    fs::create_directories(folder);
    const fs::path tmp = folder / fs::u8path(CONVERTED + ".tmp");
    ops.remove(tmp);  // a temporary left by an earlier failure
    ops.remove(made_from);  // whatever the folder's working PDF was made from, it is being replaced
    std::vector<std::string> notes;
    try {
        if (in(PDF, ext)) {
            notes = detail::scanned_pdf(src, tmp, progress);
        } else if (in(IMAGES, ext)) {
            notes = detail::image_pdf(src, tmp, progress);
        } else {
            progress(0.0, "转换 DXF");
            notes = cad_converter()(src, tmp, progress.sub(0.0, 1.0, "转换 DXF"));
        }
        // the temporary must be complete on disk before it takes the working PDF's name
        ops.fsync_file(tmp);
        ops.rename(tmp, dst);
        ops.write_file(made_from, *digest);
        ops.fsync_dir(folder);
    } catch (...) {
        try {
            ops.remove(tmp);
        } catch (...) {
        }
        throw;
    }
    progress(1.0);
    return {dst, notes};
}

}  // namespace kv::importer
