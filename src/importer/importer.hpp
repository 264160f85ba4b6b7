// Drawing import: the lists of openable files and the open dialog's filters, the test for
// scanned pages of a PDF, and the working PDF of every openable file (a text-layer PDF in
// place; scanned pages and pictures upright and deskewed as picture pages; DXF through the
// CAD conversion), written as "图纸.pdf" in the drawing's project folder.
//
// Reads config/ocr.json through the scanned-page services (analysis resolution, straightening).
//
// Failures: an unsupported suffix raises ValueError ("打不开 .docx 文件。能打开的有：…") before
// anything is touched; a picture beyond the picture limits (pdfio's MAX_IMAGE_PIXELS, MAX_FRAMES
// …) or a frame too small or too narrow for a sheet (MIN_PICTURE_SIDE, MAX_PICTURE_ASPECT)
// raises ValueError naming the file; so does a PDF of more than pdfio's MAX_PAGES pages or one
// whose pages the PDF libraries do not agree on (pdfio::drawing_page_count), before any of its
// pages is read, and a PDF that qpdf cannot write again; errors of the page access, of straightening and of the
// converters reach the caller, and a failure before the final rename leaves an earlier
// working PDF untouched.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/progress.hpp"
#include "pdfio/pdfio.hpp"

namespace kv::importer {

inline const std::vector<std::string> PDF{".pdf"};
inline const std::vector<std::string> IMAGES{".jpg", ".jpeg", ".png", ".bmp", ".tif", ".tiff"};
inline const std::vector<std::string> CAD{".dxf", ".dwg"};
inline const std::vector<std::string> SUPPORTED{".pdf", ".jpg", ".jpeg", ".png", ".bmp",
                                                ".tif", ".tiff", ".dxf", ".dwg"};
inline const std::string CONVERTED = "图纸.pdf";
inline const std::vector<std::string> FILE_TYPES{
    "图纸 (*.pdf;*.dxf;*.jpg;*.jpeg;*.png;*.bmp;*.tif;*.tiff)",
    "PDF (*.pdf)",
    "CAD (*.dxf)",
    "图片 (*.jpg;*.jpeg;*.png;*.bmp;*.tif;*.tiff)",
};
inline constexpr int JPEG_QUALITY = 92;
// A picture frame whose short side has fewer pixels than this, or whose long side is more
// than MAX_PICTURE_ASPECT times its short side, is no drawing sheet: its text could not be
// read, or its page would be a sliver.
inline constexpr int MIN_PICTURE_SIDE = 100;
inline constexpr int MAX_PICTURE_ASPECT = 20;

// The lower-cased suffix of the file name from its last dot on, "" when that dot is the
// name's first or last character or there is none ("a." and ".pdf" have none).
std::string suffix(const std::filesystem::path& p);

// Zero-based indexes of the scanned pages: fewer than 20 text characters and a /Rotate other
// than 0, or an unrotated page model of class "B".
std::vector<int> scanned_pages(const kv::pdfio::PdfSource& pdf);
bool is_scanned(const kv::pdfio::PdfSource& pdf);

struct WorkingPdf {
    std::filesystem::path pdf;        // the source itself, or "图纸.pdf" in the folder
    std::vector<std::string> notes;   // notes of a conversion made by this call
};

// Refuses a file whose suffix is none of SUPPORTED (the ValueError above), reading nothing.
void check_type(const std::filesystem::path& src);

// The working PDF of `src` in the project folder `folder` (created when missing). An existing
// "图纸.pdf" is reused unless `fresh`, when "图纸.pdf.source" beside it holds the content digest
// of `src` (it is made again otherwise); progress is reported only while converting. `digest`
// is that digest when the caller has it (project::file_digest's), else it is taken here.
WorkingPdf working_pdf(const std::filesystem::path& src, const std::filesystem::path& folder, bool fresh = false,
                       const kv::progress::Progress& progress = kv::progress::NO_PROGRESS,
                       std::optional<std::string> digest = std::nullopt);

}  // namespace kv::importer
