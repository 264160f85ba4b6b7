// Small helpers for writing PDFs with qpdf.
#pragma once
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/applog.hpp"
#include "platform/os/fileops.hpp"
#include "util/errors.hpp"

namespace kv::qpdfio {

// A failure of the PDF library: its own (English) message goes to the log, people read
// `text` (a ValueError).
[[noreturn]] inline void refuse(const std::string& text, const std::exception& e) {
    kv::applog::get_logger("src.platform.pdf").warning("%s：%s", text, e.what());
    throw kv::ValueError(text);
}

// A number as PDF content writes it: fixed point, at most 6 decimals, no exponent.
inline std::string num(double v) {
    if (!std::isfinite(v)) throw kv::ValueError("坐标数值无效（非有限数）");
    if (std::abs(v) < 5e-7) return "0";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", v);
    std::string s = buf;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

// The whole document as the bytes of a complete (not incremental) PDF file.
inline std::string write_to_string(QPDF& pdf) {
    QPDFWriter w(pdf);
    w.setOutputMemory();
    // An encrypted document keeps its encryption, and with it the file identifier its key is
    // made from; only an unencrypted one gets an identifier drawn from its content.
    if (!pdf.isEncrypted()) w.setDeterministicID(true);
    w.write();
    auto buf = w.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
}

// Writes `data` to the file at `dst`, replacing one that is there, through the file
// operations in force (every step checked, OsError with the system's code on failure).
inline void write_file(const std::filesystem::path& dst, const std::string& data) {
    kv::platform::file_ops().write_file(dst, data);
}

}  // namespace kv::qpdfio
