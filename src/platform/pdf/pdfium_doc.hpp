// Scoped access to PDFium: one process-wide lock (PDFium is not thread-safe), library
// set-up on first use, and documents, pages and text pages that close themselves.
#pragma once
#include <array>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "pdfio/page_model.hpp"
#include "platform/pdf/pdfium_api.hpp"

namespace kv::pdfium {

// Holds the PDFium lock for its lifetime; the library is initialised on first use.
// Every object below must live inside such a scope.
class Lock {
public:
    Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    std::unique_lock<std::mutex> lock_;
};

// Shown in messages for a PDF given as bytes.
std::string source_name(const kv::pdfio::PdfSource& src);

class Document {
public:
    // Opens from the file (FileNotFoundError when it is missing) or from the bytes.
    // A document PDFium cannot open raises ValueError carrying PDFium's load error.
    explicit Document(const kv::pdfio::PdfSource& src);
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    FPDF_DOCUMENT get() const { return doc_; }
    int page_count() const;
    // The text of an Info entry ("Producer"), "" when there is none.
    std::string meta_text(const char* tag) const;
    const std::string& name() const { return name_; }
    // The media box the page tree gives page `page_no` (see pdftree::media_boxes), read on the
    // first call for the whole document; none where the tree gives none.
    std::optional<std::array<double, 4>> tree_media_box(int page_no) const;

private:
    FPDF_DOCUMENT doc_ = nullptr;
    kv::pdfio::PdfSource src_;
    mutable std::optional<std::vector<std::optional<std::array<double, 4>>>> tree_media_;
    std::shared_ptr<const std::string> bytes_;  // kept alive while the document is open
    std::string name_;
};

class Page {
public:
    // IndexError for an index outside the document, ValueError when the page cannot be loaded.
    Page(const Document& doc, int page_no);
    ~Page();
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;
    FPDF_PAGE get() const { return page_; }
    int index() const { return index_; }

private:
    FPDF_PAGE page_ = nullptr;
    int index_ = 0;
};

class TextPage {
public:
    explicit TextPage(const Page& page);
    ~TextPage();
    TextPage(const TextPage&) = delete;
    TextPage& operator=(const TextPage&) = delete;
    FPDF_TEXTPAGE get() const { return text_; }
    int count_chars() const;

private:
    FPDF_TEXTPAGE text_ = nullptr;
};

// Page rotation in degrees (0, 90, 180, 270); an error when PDFium reports failure.
int rotation_degrees(const Page& page);

// A page box as (left, bottom, right, top) in PDF user space, corners put in order.
struct Box {
    double left = 0, bottom = 0, right = 0, top = 0;
};
Box normalised(double a, double b, double c, double d);
// The media box (the page's own, else the one the page tree gives it; 0, 0, 612, 792 when there
// is none) and the crop box (the media box when the page has none).
Box media_box(const Document& doc, const Page& page);
Box crop_box(const Page& page, const Box& media);

}  // namespace kv::pdfium
