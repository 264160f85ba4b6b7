// Drawing page access, inside the module: what only pdfio's own files and its tests call.
#pragma once
#include <cstddef>
#include <istream>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "pdfio/pdfio.hpp"
#include "platform/pdf/pdfium_doc.hpp"

namespace kv::pdfio {

// What the PDF page reader opens: a readable stream over exactly the given bytes, positioned
// at their start, or the path as text.
using PdfInput = std::variant<std::string, std::shared_ptr<std::istream>>;
PdfInput pdf_input(const PdfSource& src);

// Every straight piece of the page's lines, rectangles and curves (in that order), shifted by
// (-dx, -dy); pieces of length 0.1 pt or less are dropped. A line without points and without
// a full box raises KeyError.
std::vector<Segment> read_segments(const ContentPage& page, double dx = 0.0, double dy = 0.0);

// The characters of a PDFium text page in page coordinates (crop box left and top edges
// in user space). Generated characters, NUL and whitespace are left out.
std::vector<Char> read_chars(FPDF_TEXTPAGE textpage, double left, double top);

// What one pass of qpdf's tokenizer over content stream data finds.
struct ContentScan {
    int open_q = 0;            // q left open at the end (a Q without its q is ignored)
    int max_q = 0;             // deepest q nesting
    int max_marked = 0;        // deepest BMC / BDC nesting (EMC closes)
    int max_nesting = 0;       // deepest array / dictionary nesting of operands
    long long operators = 0;
    long long longest_run = 0; // most times one operator follows itself
    bool complete = true;      // false when a token that cannot be read ended the pass
};
ContentScan scan_content(const std::string& data);

// Limits of check_page_content: generous for any drawing, far below what makes the page
// reader run for minutes or allocate gigabytes.
inline constexpr int MAX_CONTENT_NESTING = 1000;
inline constexpr int MAX_OBJECT_NESTING = 100;
inline constexpr long long MAX_OPERATOR_RUN = 1'000'000;
inline constexpr std::size_t MAX_SCANNED_FORMS = 10'000;

// Checks the content of page `page_no` (its content streams and the form XObjects they use)
// before PDFium loads it, and refuses (PageRefused naming the page) one that nests q/Q,
// marked content or operands beyond the limits, or repeats one operator beyond its limit. A
// PDF qpdf cannot open, or a page it does not find, is left to the page reader.
// ALL_PAGES checks every page. Each call opens the PDF with qpdf once.
inline constexpr int ALL_PAGES = -1;
void check_page_content(const PdfSource& src, int page_no);

// The same check for pages of one PDF one after another: qpdf opens the PDF once, at the
// first check, and each check gives what check_page_content gives for its page.
class ContentCheck {
public:
    explicit ContentCheck(PdfSource src);
    ~ContentCheck();
    ContentCheck(const ContentCheck&) = delete;
    ContentCheck& operator=(const ContentCheck&) = delete;
    void check(int page_no);

    struct Open;  // the PDF as qpdf opened it

private:
    PdfSource src_;
    std::unique_ptr<Open> open_;
};

// The content parser on an open page; `media` is the page's media box.
ContentPage read_content(const kv::pdfium::Page& page, const kv::pdfium::Box& media, const kv::pdfium::Box& crop);

}  // namespace kv::pdfio
