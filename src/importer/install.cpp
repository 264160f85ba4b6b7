// The real drawing import for the editing session.
#include "importer/install.hpp"

#include "importer/importer.hpp"
#include "recognition/scan.hpp"

namespace kv::importer {

// The qualified name is needed: inside the class, a plain check_type would find this member and
// call itself without end.
void RealDrawingImport::check_type(const std::filesystem::path& src) const { kv::importer::check_type(src); }

// The digest comes second here but last in the free function, so the arguments are reordered on
// the way through. Of the result, the PDF path and the notes are passed on.
RealDrawingImport::Working RealDrawingImport::working_pdf(const std::filesystem::path& src, const std::string& digest,
                                                          const std::filesystem::path& dir, bool fresh,
                                                          const kv::progress::Progress& progress) const {
    WorkingPdf w = kv::importer::working_pdf(src, dir, fresh, progress, digest);
    return {w.pdf, w.notes};
}

std::vector<kv::pdfio::Char> RealDrawingImport::read_region(const std::filesystem::path& pdf,
                                                            const kv::plan::Rect& box, int page) const {
    return kv::scan::read_region(pdf, {box[0], box[1], box[2], box[3]}, page);
}

void install_real_import() {
    // Recognition is put in place before the import that the session will use.
    kv::scan::install_recognised_pages();
    kv::session::set_drawing_import(std::make_shared<RealDrawingImport>());
}

}  // namespace kv::importer
