// PDF sources: a file path or the content of a PDF in memory.
#include <sstream>

#include "pdfio/pdfio_internal.hpp"

namespace kv::pdfio {

PdfSource PdfSource::from_bytes(std::string data) {
    PdfSource s;
    s.bytes_ = std::make_shared<const std::string>(std::move(data));
    return s;
}

PdfSource PdfSource::from_bytes(const std::vector<uint8_t>& data) {
    return from_bytes(std::string(data.begin(), data.end()));
}

const std::string& PdfSource::bytes() const {
    if (!bytes_) throw kv::ValueError("PDF 来源不是内存中的内容");
    return *bytes_;
}

PdfInput pdf_input(const PdfSource& src) {
    if (src.is_bytes()) return std::shared_ptr<std::istream>(std::make_shared<std::istringstream>(src.bytes()));
    return src.path();
}

}  // namespace kv::pdfio
