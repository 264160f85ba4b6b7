// Shared by the fonts of the PDF canvas: character codes and the ToUnicode map, and the entry
// point of the font module (libkv_fonts.so: TrueType fonts through FreeType and hb-subset,
// built from fonts_truetype.cpp), which fonts.cpp opens on the first TrueType font.
// The module uses no PDF library: it is given none of the program's.
#pragma once
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <array>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "platform/pdf/canvas.hpp"

namespace kv::pdfcanvas::detail {

std::string hex4(unsigned v);
// UTF-16BE hex of one character, for ToUnicode.
std::string utf16_hex(char32_t cp);
QPDFObjectHandle to_unicode(QPDF& pdf, const std::set<char32_t>& used, const std::function<unsigned(char32_t)>& code);
// A character outside the basic plane has no CID of its own here: it shows as '?'.
inline char32_t cid_char(char32_t cp) { return cp < 0x10000 ? cp : U'?'; }
// The text as a hex string of two-byte CIDs (the characters' own codes), each character
// noted in `used`.
std::string cid_hex(const std::u32string& text, std::set<char32_t>& used);

// A TrueType font as the font module gives it: measured, and cut down to the glyphs of the
// characters (CIDs) a document uses. The module knows nothing of PDF objects: the canvas
// makes the font's objects from the subset.
class TrueTypeFace {
public:
    struct Subset {
        std::string font_bytes;  // the subset font program
        std::string base;        // BaseFont: a tag from the characters used, "+", the family
        std::string cid_to_gid;  // the CIDToGIDMap stream: two bytes per CID up to the largest used
        std::array<double, 4> bbox{0, 0, 1000, 1000};
        double ascent = 0, descent = 0, cap = 0;  // in 1/1000 em
    };
    virtual ~TrueTypeFace() = default;
    virtual FontMetrics metrics() const = 0;
    // Advance of one character in 1/1000 em.
    virtual double advance(char32_t cp) const = 0;
    virtual Subset subset(const std::set<char32_t>& used) const = 0;
};

// The loader refuses a module whose table is of another version.
inline constexpr int FONTS_TABLE_VERSION = 2;
inline constexpr const char* FONTS_MODULE_FILE = "libkv_fonts.so";
inline constexpr const char* FONTS_TABLE_SYMBOL = "kv_fonts_table";

struct FontsTable {
    int version = FONTS_TABLE_VERSION;
    // The TrueType font of the file's bytes (face `index`); `what` names the file in messages.
    std::shared_ptr<const TrueTypeFace> (*load_truetype)(std::string bytes, int index, const std::string& what) = nullptr;
};
using FontsTableFn = const FontsTable* (*)();

}  // namespace kv::pdfcanvas::detail
