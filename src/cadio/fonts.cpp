// Fonts and text decoding: one font per whole text (Helvetica for what code page 1252 holds,
// else a CJK system font embedded as a subset, else the built-in CID font), the symbol font of
// tolerance frames, and the one decoder of DXF character codes.
//
// Fonts folder: on Windows, and wherever WINDIR is set and not empty, "<WINDIR>/Fonts" with
// the Windows font files; without WINDIR, the Debian fonts (wqy-zenhei, wqy-microhei, uming;
// Symbola for the frame symbols).
#include <cstdlib>

#include "cadio/cadio_internal.hpp"
#include "platform/dxf/text.hpp"
#include "platform/pdf/canvas.hpp"
#include "platform/pdf/fonts.hpp"
#include "util/text.hpp"

namespace kv::cadio::detail {

namespace {

std::optional<std::string>& symbol_registered() {
    static std::optional<std::string> v;
    return v;
}

struct Candidate {
    std::filesystem::path path;
    int index;
};

std::optional<std::filesystem::path> windows_fonts() {
    const char* w = std::getenv("WINDIR");
    if (w && *w) return std::filesystem::path(w) / "Fonts";
    return std::nullopt;
}

std::vector<Candidate> cjk_candidates() {
    if (auto dir = windows_fonts()) {
        std::vector<Candidate> out;
        for (const auto& [name, index] : CJK_CANDIDATES) out.push_back({*dir / name, index});
        return out;
    }
    return {{"/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc", 0},
            {"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", 0},
            {"/usr/share/fonts/truetype/arphic/uming.ttc", 0}};
}

std::filesystem::path symbol_file() {
    if (auto dir = windows_fonts()) return *dir / SYMBOL_FONT_FILE;
    return "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf";
}

bool cp1252(char32_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return true;
    return kv::pdfcanvas::winansi_code(c) != 0;
}

std::string replace_diameters(std::string s) {
    s = kv::text::replace_all(s, "∅", "Ø");
    return kv::text::replace_all(s, "⌀", "Ø");
}

}  // namespace

std::string cjk_font() {
    auto& reg = cjk_registered();
    if (reg) return *reg;
    for (const Candidate& c : cjk_candidates()) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(c.path, ec)) continue;
        try {
            kv::pdfcanvas::register_font(CJK_FONT, kv::pdfcanvas::load_truetype(c.path, c.index));
            reg = CJK_FONT;
            return CJK_FONT;
        } catch (const std::exception&) {
            // the next candidate
        }
    }
    kv::pdfcanvas::register_font(CID_FALLBACK, kv::pdfcanvas::stsong_light());
    reg = CID_FALLBACK;
    return CID_FALLBACK;
}

std::string symbol_font() {
    auto& reg = symbol_registered();
    if (!reg) {
        try {
            kv::pdfcanvas::register_font(SYMBOL_FONT, kv::pdfcanvas::load_truetype(symbol_file(), 0));
            reg = SYMBOL_FONT;
        } catch (const std::exception&) {
            reg = std::string();
        }
    }
    return *reg;
}

bool latin_text(std::string_view text) {
    for (char32_t c : kv::text::to_u32(text))
        if (!cp1252(c)) return false;
    return true;
}

std::string font_for(std::string_view text) { return latin_text(text) ? LATIN_FONT : cjk_font(); }

std::string clean_text(std::string_view text) {
    std::string s = kv::dxf::decode_unicode_escapes(text);
    if (kv::dxf::has_mif(s)) s = kv::dxf::decode_mif(s);
    // numbered characters: "%%" and exactly three digits
    if (s.find("%%") != std::string::npos) {
        std::string out;
        for (std::size_t i = 0; i < s.size();) {
            if (s.compare(i, 2, "%%") == 0 && i + 5 <= s.size() && std::isdigit(static_cast<unsigned char>(s[i + 2])) &&
                std::isdigit(static_cast<unsigned char>(s[i + 3])) && std::isdigit(static_cast<unsigned char>(s[i + 4]))) {
                const int v = (s[i + 2] - '0') * 100 + (s[i + 3] - '0') * 10 + (s[i + 4] - '0');
                out += kv::text::encode(static_cast<char32_t>(v));
                i += 5;
                continue;
            }
            out += s[i++];
        }
        s = std::move(out);
    }
    s = kv::dxf::plain_text(s);
    return replace_diameters(std::move(s));
}

std::string prepare_mtext(std::string_view content) {
    std::string s = kv::dxf::decode_unicode_escapes(content);
    if (s.find("\\S") == std::string::npos) return s;
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        if (s.compare(i, 2, "\\S") == 0) {
            const std::size_t semi = s.find(';', i + 2);
            if (semi != std::string::npos) {
                out += "\\S";
                for (std::size_t k = i + 2; k < semi; ++k) {
                    out += s[k];
                    if (s[k] == '^' && (k + 1 >= semi || s[k + 1] != ' ')) out += ' ';
                }
                out += ';';
                i = semi + 1;
                continue;
            }
        }
        out += s[i++];
    }
    return out;
}

std::string plain_mtext(std::string_view content) {
    // the shown text, with every word's character codes decoded, so that the font choice sees
    // the characters that will be drawn
    std::string out;
    for (const auto& t : kv::dxf::mtext_tokens(prepare_mtext(content), 1, 1)) {
        using K = kv::dxf::MTextToken::Kind;
        switch (t.kind) {
            case K::Word: out += clean_text(t.text); break;
            case K::Space:
            case K::NbSpace: out += ' '; break;
            case K::Tab: out += "  "; break;
            case K::Stack: out += clean_text(t.upper) + t.divider + clean_text(t.lower); break;
            default: out += '\n'; break;
        }
    }
    return replace_diameters(std::move(out));
}

void reset_fonts_for_tests() {
    cjk_registered().reset();
    symbol_registered().reset();
    reset_ratio_cache_for_tests();
    kv::pdfcanvas::reset_fonts_for_tests();
}

}  // namespace kv::cadio::detail
