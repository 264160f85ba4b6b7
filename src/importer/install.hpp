// The real drawing import behind the editing session's DrawingImport seam, and the start-up
// call that installs it together with text recognition of picture pages.
#pragma once
#include "session/session.hpp"

namespace kv::importer {

class RealDrawingImport : public kv::session::DrawingImport {
public:
    void check_type(const std::filesystem::path& src) const override;
    Working working_pdf(const std::filesystem::path& src, const std::string& digest, const std::filesystem::path& dir,
                        bool fresh, const kv::progress::Progress& progress) const override;
    std::vector<kv::pdfio::Char> read_region(const std::filesystem::path& pdf, const kv::plan::Rect& box,
                                             int page) const override;
};

// Installs the recognition of picture pages for dimension extraction and the real import for
// the editing session. Programs and tools call it once at start.
void install_real_import();

}  // namespace kv::importer
