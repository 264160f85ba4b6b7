// Shared by the fonts of the PDF canvas: character codes and the ToUnicode map, and the entry
// point of the font module (libkv_fonts.so: TrueType fonts through FreeType and hb-subset,
// built from pdf_fonts_truetype.cpp), which pdf_fonts.cpp opens on the first TrueType font.
#pragma once
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "platform/pdf_canvas.hpp"

namespace kv::pdfcanvas::detail {

std::string hex4(unsigned v);
// UTF-16BE hex of one character, for ToUnicode.
std::string utf16_hex(char32_t cp);
QPDFObjectHandle to_unicode(QPDF& pdf, const std::set<char32_t>& used, const std::function<unsigned(char32_t)>& code);
// A character outside the basic plane has no CID of its own here: it shows as '?'.
char32_t cid_char(char32_t cp);
// The text as a hex string of two-byte CIDs (the characters' own codes), each character
// noted in `used`.
std::string cid_hex(const std::u32string& text, std::set<char32_t>& used);

// The loader refuses a module whose table is of another version.
inline constexpr int FONTS_TABLE_VERSION = 1;
inline constexpr const char* FONTS_MODULE_FILE = "libkv_fonts.so";
inline constexpr const char* FONTS_TABLE_SYMBOL = "kv_fonts_table";

struct FontsTable {
    int version = FONTS_TABLE_VERSION;
    // The TrueType font of the file's bytes (face `index`); `what` names the file in messages.
    std::shared_ptr<const Font> (*load_truetype)(std::string bytes, int index, const std::string& what) = nullptr;
};
using FontsTableFn = const FontsTable* (*)();

}  // namespace kv::pdfcanvas::detail
