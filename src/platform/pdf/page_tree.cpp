/*
 * Opens the PDF a second time, with qpdf, and gathers one box entry for each page in page order.
 * Trouble with a single box empties just that entry; trouble with the document empties the whole
 * list.
 */
#include "platform/pdf/page_tree.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <cmath>

namespace kv::pdftree {

std::vector<std::optional<std::array<double, 4>>> media_boxes(const kv::pdfio::PdfSource& src) {
    std::vector<std::optional<std::array<double, 4>>> out;
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        if (src.is_bytes())
            pdf.processMemoryFile("（内存中的 PDF）", src.bytes().data(), src.bytes().size());
        else
            pdf.processFile(src.path().c_str());
        for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
            std::optional<std::array<double, 4>> box;
            try {
                QPDFObjectHandle media = page.getMediaBox(false);
                if (media.isRectangle()) {
                    const QPDFObjectHandle::Rectangle r = media.getArrayAsRectangle();
                    // Corners may be stored in either order: [612 792 0 0] comes out as 0, 0, 612,
                    // 792.
                    if (std::isfinite(r.llx) && std::isfinite(r.lly) && std::isfinite(r.urx) && std::isfinite(r.ury))
                        box = std::array<double, 4>{std::min(r.llx, r.urx), std::min(r.lly, r.ury),
                                                    std::max(r.llx, r.urx), std::max(r.lly, r.ury)};
                }
            } catch (const std::exception&) {
                // a damaged box is no box
            }
            // Pushed even when empty, since callers use the page index as the list index.
            out.push_back(box);
        }
    } catch (const std::exception&) {
        // Drops the entries gathered so far, so a list cut short is not returned.
        out.clear();
    }
    return out;
}

}  // namespace kv::pdftree
