// DXF text codes and the MTEXT tokenizer.
#include "platform/dxf/text.hpp"

#include <cmath>
#include <cstdlib>
#include <optional>

#include "platform/dxf/dxf.hpp"
#include "util/text.hpp"

namespace kv::dxf {

namespace {

// Returns -1 for anything that isn't a hex digit, so that hex4 can tell a bad character from a
// zero.
int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Needs exactly four hex digits at the given place; fewer characters or one bad digit gives
// nullopt. "00B0" gives 11 * 16 = 176.
std::optional<unsigned> hex4(std::string_view s, std::size_t at) {
    if (at + 4 > s.size()) return std::nullopt;
    unsigned v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        const int h = hexval(s[at + k]);
        if (h < 0) return std::nullopt;
        v = v * 16 + static_cast<unsigned>(h);
    }
    return v;
}

std::optional<double> number(std::string_view s) {
    // strtod needs a closing NUL, which a view into a longer string doesn't have, so the text is
    // copied first.
    std::string t(s);
    if (t.empty()) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    // Text with no number at its start is refused, and so are "inf" and "nan", which strtod would
    // accept. Characters after the number are ignored.
    if (end == t.c_str() || !std::isfinite(v)) return std::nullopt;
    return v;
}

}  // namespace

std::string decode_unicode_escapes(std::string_view s) {
    if (s.find("\\U+") == std::string_view::npos) return std::string(s);
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        if (s.compare(i, 3, "\\U+") == 0) {
            if (auto v = hex4(s, i + 3)) {
                out += kv::text::encode(static_cast<char32_t>(*v));
                // Three characters for the prefix and four for the digits.
                i += 7;
                continue;
            }
        }
        // An escape with bad or missing digits isn't an error; its characters are copied as they
        // stand.
        out += s[i++];
    }
    return out;
}

// Uses the same conditions as decode_mif, so it is true exactly when that function would replace
// something. The search goes on after a malformed code, as a good one may follow.
bool has_mif(std::string_view s) {
    for (std::size_t i = s.find("\\M+"); i != std::string_view::npos; i = s.find("\\M+", i + 1))
        if (i + 8 <= s.size() && s[i + 3] >= '1' && s[i + 3] <= '5' && hex4(s, i + 4)) return true;
    return false;
}

// The digit after the plus sign picks the code page and the four hex digits are the two bytes of
// the character. "\M+5B0A1" takes the fifth entry, ANSI_936, and decodes the bytes B0 A1.
std::string decode_mif(std::string_view s) {
    static const char* pages[] = {"ANSI_932", "ANSI_950", "ANSI_949", "ANSI_1361", "ANSI_936"};
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        if (s.compare(i, 3, "\\M+") == 0 && i + 8 <= s.size() && s[i + 3] >= '1' && s[i + 3] <= '5') {
            if (auto v = hex4(s, i + 4)) {
                std::string bytes;
                bytes += static_cast<char>(*v >> 8);
                bytes += static_cast<char>(*v & 0xFF);
                auto dec = decode_codepage(bytes, pages[s[i + 3] - '1']);
                // Bytes that have no meaning in the code page become U+FFFD, so the reader can see
                // that a character was there.
                out += dec ? *dec : std::string("\xEF\xBF\xBD");
                i += 8;
                continue;
            }
        }
        out += s[i++];
    }
    return out;
}

// Replaces the %% codes of single-line text. An unknown code such as "%%x" stays as it is: one '%'
// is copied, and the rest no longer matches.
std::string plain_text(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        if (s.compare(i, 2, "%%") == 0 && i + 2 < s.size()) {
            const char c = s[i + 2];
            switch (c) {
                case 'c': case 'C': out += "Ø"; i += 3; continue;
                case 'd': case 'D': out += "°"; i += 3; continue;
                case 'p': case 'P': out += "±"; i += 3; continue;
                case '%': out += "%"; i += 3; continue;
                // These switch strike-through, overline and underline; they have no plain text
                // form and are dropped.
                case 'k': case 'K': case 'o': case 'O': case 'u': case 'U': i += 3; continue;
                default: break;
            }
        }
        out += s[i++];
    }
    return out;
}

// Scans once, collecting characters in word and turning them into a token when something ends the
// word. With height 3, "a {\H2x;b} c" gives a at 3, b at 6 and c at 3 again, with spaces between
// them.
std::vector<MTextToken> mtext_tokens(std::string_view s, double height, double wf) {
    struct State {
        double h, wf;
    };
    std::vector<MTextToken> out;
    // The first entry holds the caller's values and is never removed, so there is always a current
    // state.
    std::vector<State> stack{{height, wf}};
    std::string word;
    auto cur = [&]() -> State& { return stack.back(); };
    // A word takes the height and width in force when it is flushed, so this must run before any
    // change of state. An empty word makes no token.
    auto flush = [&] {
        if (word.empty()) return;
        MTextToken t;
        t.kind = MTextToken::Kind::Word;
        t.text = std::move(word);
        t.height = cur().h;
        t.wf = cur().wf;
        out.push_back(std::move(t));
        // A string that was moved from has no defined content, so it is cleared before the next
        // word starts.
        word.clear();
    };
    auto emit = [&](MTextToken::Kind k) {
        // The pending word goes out first, which keeps the tokens in text order.
        flush();
        MTextToken t;
        t.kind = k;
        t.height = cur().h;
        t.wf = cur().wf;
        out.push_back(std::move(t));
    };
    // the argument of a code: up to the next ';' (consumed), or to the end
    auto arg = [&](std::size_t& i) {
        const std::size_t semi = s.find(';', i);
        std::string_view a = semi == std::string_view::npos ? s.substr(i) : s.substr(i, semi - i);
        i = semi == std::string_view::npos ? s.size() : semi + 1;
        return a;
    };
    for (std::size_t i = 0; i < s.size();) {
        const char c = s[i];
        if (c == '\\' && i + 1 < s.size()) {
            const char k = s[i + 1];
            if (k == 'M' && i + 2 < s.size() && s[i + 2] == '+') {
                // a MIF code is text: decoded word by word later
                word += s.substr(i, 2);
                i += 2;
                continue;
            }
            i += 2;
            switch (k) {
                case 'P': emit(MTextToken::Kind::Paragraph); break;
                case 'N': emit(MTextToken::Kind::Column); break;
                case 'X': emit(MTextToken::Kind::WrapDim); break;
                case '~': emit(MTextToken::Kind::NbSpace); break;
                // An escaped backslash or brace is ordinary text and opens or closes no group.
                case '\\': case '{': case '}': word += k; break;
                case 'S': {
                    flush();
                    std::string body;
                    // Reads up to a ';' that isn't escaped. A backslash makes the next character
                    // literal, so a stack can itself contain a semicolon.
                    while (i < s.size() && s[i] != ';') {
                        if (s[i] == '\\' && i + 1 < s.size()) {
                            body += s[i + 1];
                            i += 2;
                            continue;
                        }
                        body += s[i++];
                    }
                    if (i < s.size()) ++i;
                    MTextToken t;
                    t.kind = MTextToken::Kind::Stack;
                    const std::size_t d = body.find_first_of("^/#");
                    // The first divider splits the body: "1/2" gives upper "1", divider "/" and
                    // lower "2". Without one, the whole body is the upper part.
                    if (d == std::string::npos) {
                        t.upper = body;
                    } else {
                        t.upper = body.substr(0, d);
                        t.divider = std::string(1, body[d]);
                        t.lower = body.substr(d + 1);
                        // "^ " is a caret followed by the space the prepared content gives it
                        if (body[d] == '^' && !t.lower.empty() && t.lower[0] == ' ') t.lower.erase(0, 1);
                    }
                    t.height = cur().h;
                    t.wf = cur().wf;
                    out.push_back(std::move(t));
                    break;
                }
                case 'H': case 'W': {
                    flush();
                    std::string_view a = arg(i);
                    // A trailing x makes the number a factor of the current value: with height
                    // 2.5, "\H0.7x;" gives 1.75. Without it the number replaces the value, and
                    // zero or less is ignored.
                    const bool rel = !a.empty() && (a.back() == 'x' || a.back() == 'X');
                    if (rel) a.remove_suffix(1);
                    if (auto v = number(a)) {
                        double& target = k == 'H' ? cur().h : cur().wf;
                        if (rel) target *= *v;
                        else if (*v > 0) target = *v;
                    }
                    break;
                }
                case 'A': case 'C': case 'c': case 'F': case 'f': case 'Q': case 'T': case 'p':
                    flush();
                    // The argument has no effect on the tokens but must be consumed, or a font
                    // name, for example, would show up as text.
                    arg(i);
                    break;
                default:
                    // \L \l \O \o \K \k and any other code: no argument, no effect
                    flush();
                    break;
            }
            continue;
        }
        if (c == '{') {
            flush();
            // Pushes a copy, so changes inside the braces start from the outer values and vanish
            // when the group closes.
            stack.push_back(cur());
            ++i;
            continue;
        }
        if (c == '}') {
            flush();
            // A closing brace without a partner is ignored, which protects the base entry.
            if (stack.size() > 1) stack.pop_back();
            ++i;
            continue;
        }
        if (c == '^' && i + 1 < s.size()) {
            const char k = s[i + 1];
            i += 2;
            if (k == 'I') emit(MTextToken::Kind::Tab);
            else if (k == 'J') emit(MTextToken::Kind::Paragraph);
            else if (k == ' ') word += '^';
            continue;
        }
        if (c == ' ') {
            emit(MTextToken::Kind::Space);
            ++i;
            continue;
        }
        if (c == '\n') {
            emit(MTextToken::Kind::Paragraph);
            ++i;
            continue;
        }
        // Dropped without ending the word; the line feed of a CRLF pair then makes a single
        // paragraph break.
        if (c == '\r') {
            ++i;
            continue;
        }
        word += c;
        ++i;
    }
    // The last word has nothing after it to end it, so it is sent out here.
    flush();
    return out;
}

std::string plain_mtext(std::string_view content) {
    std::string out;
    // Height and width don't affect the text, so any values would do here.
    for (const MTextToken& t : mtext_tokens(content, 1, 1)) {
        switch (t.kind) {
            case MTextToken::Kind::Word: out += t.text; break;
            case MTextToken::Kind::Space:
            case MTextToken::Kind::NbSpace: out += ' '; break;
            case MTextToken::Kind::Tab: out += "  "; break;
            case MTextToken::Kind::Stack: out += t.upper + t.divider + t.lower; break;
            // Paragraph, column and dimension line breaks all become a newline.
            default: out += '\n'; break;
        }
    }
    return out;
}

}  // namespace kv::dxf
