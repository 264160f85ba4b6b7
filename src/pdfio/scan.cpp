// One cheap pass over a page's content streams with qpdf's tokenizer, before PDFium loads the
// page: nesting depths and operator runs, so that content built to exhaust the reader is refused
// up front; and the graphics-state depth the page's own content leaves open, for the overlay.
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <set>

#include "pdfio/pdfio_internal.hpp"

namespace kv::pdfio {

ContentScan scan_content(const std::string& data) {
    ContentScan s;
    auto input = std::make_shared<BufferInputSource>("content", data);
    QPDFTokenizer tok;
    tok.allowEOF();
    int q = 0, marked = 0, nesting = 0;
    std::string last;
    long long run = 0;
    for (;;) {
        QPDFTokenizer::Token t = tok.readToken(input, "content", true);
        const auto type = t.getType();
        if (type == QPDFTokenizer::tt_eof) break;
        if (type == QPDFTokenizer::tt_bad) {
            s.complete = false;
            break;
        }
        if (type == QPDFTokenizer::tt_array_open || type == QPDFTokenizer::tt_dict_open) {
            s.max_nesting = std::max(s.max_nesting, ++nesting);
            continue;
        }
        if (type == QPDFTokenizer::tt_array_close || type == QPDFTokenizer::tt_dict_close) {
            if (nesting > 0) --nesting;
            continue;
        }
        if (type != QPDFTokenizer::tt_word) continue;
        const std::string& op = t.getValue();
        ++s.operators;
        run = op == last ? run + 1 : 1;
        if (run > s.longest_run) s.longest_run = run;
        if (op != last) last = op;
        if (op == "q") {
            s.max_q = std::max(s.max_q, ++q);
        } else if (op == "Q") {
            if (q > 0) --q;
        } else if (op == "BMC" || op == "BDC") {
            s.max_marked = std::max(s.max_marked, ++marked);
        } else if (op == "EMC") {
            if (marked > 0) --marked;
        } else if (op == "ID") {
            // inline image data up to EI, read as one token
            char ch = 0;
            input->read(&ch, 1);
            tok.expectInlineImage(input);
            if (tok.readToken(input, "content", true).getType() != QPDFTokenizer::tt_inline_image) {
                s.complete = false;
                break;
            }
        }
    }
    s.open_q = q;
    return s;
}

namespace {

// The decoded data of every content stream of the page, in order; stops at the first stream
// that cannot be decoded (the rest is what a viewer could not read either).
std::string page_content(QPDFPageObjectHelper& page, bool& complete) {
    std::string all;
    for (QPDFObjectHandle& stream : page.getPageContents()) {
        try {
            auto buf = stream.getStreamData(qpdf_dl_generalized);
            all.append(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
            all += '\n';
        } catch (const std::exception&) {
            complete = false;
            break;
        }
    }
    return all;
}

// Whether content could pass a limit of refuse_if_hostile at all. Every token the limits count
// has bytes of its own: a "q" its 'q', a "BMC" or "BDC" its 'B', an array or dictionary opening
// its '[' or '<', and two operators are at least one byte apart. Content with few of these
// bytes needs no tokenizing to be let through.
bool could_be_hostile(const std::string& data) {
    if (data.size() > static_cast<std::size_t>(2 * MAX_OPERATOR_RUN)) return true;
    std::size_t q = 0, marked = 0, opened = 0;
    for (const char c : data) {
        q += c == 'q';
        marked += c == 'B';
        opened += c == '[' || c == '<';
    }
    return q > static_cast<std::size_t>(MAX_CONTENT_NESTING) || marked > static_cast<std::size_t>(MAX_CONTENT_NESTING) ||
           opened > static_cast<std::size_t>(MAX_OBJECT_NESTING);
}

void refuse_if_hostile(const ContentScan& s, int page_no) {
    const std::string page = "第 " + std::to_string(page_no + 1) + " 页";
    if (s.max_q > MAX_CONTENT_NESTING || s.max_marked > MAX_CONTENT_NESTING || s.max_nesting > MAX_OBJECT_NESTING)
        throw PageRefused(page + "的内容嵌套过深（超过 " +
                          std::to_string(s.max_nesting > MAX_OBJECT_NESTING ? MAX_OBJECT_NESTING : MAX_CONTENT_NESTING) +
                          " 层），无法读取");
    if (s.longest_run > MAX_OPERATOR_RUN)
        throw PageRefused(page + "的内容里同一个绘图指令连续重复超过 " + std::to_string(MAX_OPERATOR_RUN) +
                          " 次，无法读取");
}

void refuse_if_hostile(const std::string& data, int page_no) {
    if (could_be_hostile(data)) refuse_if_hostile(scan_content(data), page_no);
}

// The page's form XObjects and those they use in turn, each once.
void scan_forms(QPDFObjectHandle resources, int page_no, std::set<QPDFObjGen>& seen) {
    if (!resources.isDictionary()) return;
    QPDFObjectHandle xobjects = resources.getKey("/XObject");
    if (!xobjects.isDictionary()) return;
    for (const std::string& key : xobjects.getKeys()) {
        QPDFObjectHandle x = xobjects.getKey(key);
        if (!x.isStream() || seen.size() >= MAX_SCANNED_FORMS) continue;
        if (x.isIndirect() && !seen.insert(x.getObjGen()).second) continue;
        QPDFObjectHandle dict = x.getDict();
        if (!dict.getKey("/Subtype").isNameAndEquals("/Form")) continue;
        std::string data;
        try {
            auto buf = x.getStreamData(qpdf_dl_generalized);
            data.assign(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
        } catch (const std::exception&) {
            continue;
        }
        refuse_if_hostile(data, page_no);
        scan_forms(dict.getKey("/Resources"), page_no, seen);
    }
}

}  // namespace

struct ContentCheck::Open {
    std::string file;  // the file's content, read at once: qpdf reads a named file with a seek per token
    QPDF pdf;
    std::vector<QPDFPageObjectHelper> pages;
    bool usable = false;  // false: what qpdf cannot open is left to the page reader and its messages
};

namespace {

// Files up to this size are read into memory whole for the check; larger ones are read by qpdf.
constexpr std::uintmax_t MAX_READ_WHOLE = 64u << 20;

// The whole content of a regular file of at most MAX_READ_WHOLE bytes; false (and `out`
// empty) when the file is larger, not a regular file, or cannot be read.
bool read_small_file(const std::string& path, std::string& out) {
    out.clear();
    std::error_code ec;
    const std::filesystem::path p(path);
    if (!std::filesystem::is_regular_file(p, ec) || ec) return false;
    const std::uintmax_t size = std::filesystem::file_size(p, ec);
    if (ec || size > MAX_READ_WHOLE) return false;
    std::ifstream f(p, std::ios::binary);
    if (!f) return false;
    out.resize(static_cast<std::size_t>(size));
    f.read(out.data(), static_cast<std::streamsize>(out.size()));
    // A file that changed size while being read is left to qpdf.
    if (static_cast<std::uintmax_t>(f.gcount()) != size || f.peek() != std::char_traits<char>::eof()) {
        out.clear();
        return false;
    }
    return true;
}

void open_for_check(const PdfSource& src, ContentCheck::Open& o) {
    try {
        o.pdf.setSuppressWarnings(true);
        PdfInput in = pdf_input(src);
        if (const std::string* path = std::get_if<std::string>(&in)) {
            if (read_small_file(*path, o.file))
                o.pdf.processMemoryFile(path->c_str(), o.file.data(), o.file.size());
            else
                o.pdf.processFile(path->c_str());
        } else {
            const std::string& data = src.bytes();
            o.pdf.processMemoryFile("（内存中的 PDF）", data.data(), data.size());
        }
        o.pages = QPDFPageDocumentHelper(o.pdf).getAllPages();
        o.usable = true;
    } catch (const std::exception&) {
        o.usable = false;
    }
}

void check_pages(ContentCheck::Open& o, int page_no) {
    if (!o.usable) return;
    std::size_t first = static_cast<std::size_t>(page_no), last = first + 1;
    if (page_no == ALL_PAGES) {
        first = 0;
        last = o.pages.size();
    } else if (page_no < 0 || first >= o.pages.size()) {
        return;
    }
    std::set<QPDFObjGen> seen;
    for (std::size_t i = first; i < last; ++i) {
        try {
            bool complete = true;
            refuse_if_hostile(page_content(o.pages[i], complete), static_cast<int>(i));
            scan_forms(o.pages[i].getAttribute("/Resources", false), static_cast<int>(i), seen);
        } catch (const PageRefused&) {
            throw;
        } catch (const std::exception&) {
            // damaged structures are the page reader's to judge
        }
    }
}

}  // namespace

int drawing_page_count(const PdfSource& src) {
    const int n = page_count(src);
    const std::string name = src.is_bytes() ? std::string("（内存中的 PDF）") : src.path();
    if (n > MAX_PAGES)
        throw ValueError("图纸有 " + std::to_string(n) + " 页，超过了能打开的 " + std::to_string(MAX_PAGES) +
                         " 页（可能是文件结构被改坏了，同一页被列了很多遍）：" + name);
    ContentCheck::Open o;
    open_for_check(src, o);
    if (!o.usable || static_cast<int>(o.pages.size()) != n)
        throw ValueError("PDF 文件已损坏（页面结构读不全，打开后也导不出气泡图），请用原来的软件重新导出 PDF：" + name);
    return n;
}

void check_page_content(const PdfSource& src, int page_no) {
    ContentCheck::Open o;
    open_for_check(src, o);
    check_pages(o, page_no);
}

ContentCheck::ContentCheck(PdfSource src) : src_(std::move(src)) {}
ContentCheck::~ContentCheck() = default;

void ContentCheck::check(int page_no) {
    if (!open_) {
        open_ = std::make_unique<Open>();
        open_for_check(src_, *open_);
    }
    check_pages(*open_, page_no);
}

}  // namespace kv::pdfio
