// Character codes and the ToUnicode map shared by the fonts of the PDF canvas.
#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "platform/pdf/fonts_internal.hpp"

namespace kv::pdfcanvas::detail {

// The mask keeps the result at exactly four digits: 0x41 gives "0041", and higher bits are
// dropped.
std::string hex4(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04X", v & 0xFFFF);
    return b;
}

// UTF-16BE hex of one character, for ToUnicode.
std::string utf16_hex(char32_t cp) {
    if (cp < 0x10000) return hex4(static_cast<unsigned>(cp));
    // Splits the code into a surrogate pair. For U+1F600, v is 0xF600, the high part is 0xD800 +
    // 0x3D = D83D and the low part 0xDC00 + 0x200 = DE00.
    const char32_t v = cp - 0x10000;
    return hex4(0xD800 + (v >> 10)) + hex4(0xDC00 + (v & 0x3FF));
}

QPDFObjectHandle to_unicode(QPDF& pdf, const std::set<char32_t>& used, const std::function<unsigned(char32_t)>& code) {
    std::string s =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
        "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    std::vector<std::pair<unsigned, char32_t>> pairs;
    for (char32_t cp : used) pairs.emplace_back(code(cp), cp);
    // A CMap allows at most 100 entries in one bfchar block, so 250 characters give blocks of 100,
    // 100 and 50. An empty set writes no block.
    for (std::size_t i = 0; i < pairs.size(); i += 100) {
        const std::size_t n = std::min<std::size_t>(100, pairs.size() - i);
        s += std::to_string(n) + " beginbfchar\n";
        for (std::size_t k = i; k < i + n; ++k)
            s += "<" + hex4(pairs[k].first) + "> <" + utf16_hex(pairs[k].second) + ">\n";
        s += "endbfchar\n";
    }
    s += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return QPDFObjectHandle::newStream(&pdf, s);
}

std::string cid_hex(const std::u32string& text, std::set<char32_t>& used) {
    std::string s = "<";
    for (char32_t cp : text) {
        // The substituted character is what gets recorded, so a text with an emoji puts '?' into
        // `used` and the font object covers the glyph really shown.
        const char32_t c = cid_char(cp);
        used.insert(c);
        s += hex4(static_cast<unsigned>(c));
    }
    return s + ">";
}

}  // namespace kv::pdfcanvas::detail
