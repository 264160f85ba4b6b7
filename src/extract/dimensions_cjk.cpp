// Cutting runs that hold Chinese text, or hole callouts with their signs, into the pieces that
// are dimensions.
#include <string>
#include <vector>

#include "core/config.hpp"
#include "extract/dimensions.hpp"
#include "extract/dimensions_internal.hpp"
#include "util/errors.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace kv::dimensions {

namespace {

bool is_ideograph(char32_t c) { return c >= 0x4E00 && c <= 0x9FFF; }

bool is_separator(char32_t c) {
    return is_ideograph(c) || (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF01 && c <= 0xFF0F) ||
           (c >= 0xFF1A && c <= 0xFF20);
}

bool has_ideograph(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size())
        if (is_ideograph(text::next_cp(s, i))) return true;
    return false;
}

std::vector<std::string> process_words() {
    const config::Record& rec = config::load("techreq");
    const config::Record& sec = config::section(rec, "inline_dimension_keywords", "techreq");
    const config::Record& words = config::section(sec, "words", "techreq.inline_dimension_keywords");
    if (!words.is_array()) throw ValueError("配置 techreq.inline_dimension_keywords.words 应是文字列表");
    std::vector<std::string> out;
    for (const auto& w : words) {
        if (!w.is_string()) throw ValueError("配置 techreq.inline_dimension_keywords.words 应是文字列表");
        out.push_back(w.get<std::string>());
    }
    return out;
}

struct Piece {
    std::vector<std::size_t> ids;
    std::string text;
    std::string before;
};

}  // namespace

bool detail::holds_ideograph(std::string_view s) { return has_ideograph(s); }

std::vector<Run> split_cjk(const Run& r) {
    static const Regex dim_like(R"(\d)");
    if (!has_ideograph(r.text)) return {r};
    if (detail::is_loose_note(r)) return {};
    const std::vector<std::string> words = process_words();

    // Cut the text at the separators.
    std::vector<Piece> pieces;
    Piece cur;
    std::string before;
    bool space = false;
    std::size_t idx = 0;
    std::size_t pos = 0;
    const std::string_view t = r.text;
    while (pos < t.size()) {
        const std::size_t start = pos;
        const char32_t ch = text::next_cp(t, pos);
        if (ch == U' ') {
            space = true;
            continue;
        }
        if (idx >= r.chars.size()) break;
        const std::string_view ch_text = t.substr(start, pos - start);
        if (is_separator(ch)) {
            if (!cur.ids.empty()) {
                cur.before = before;
                pieces.push_back(std::move(cur));
                before.clear();
            }
            cur = Piece{};
            before += ch_text;
        } else {
            if (space && !cur.ids.empty()) cur.text += ' ';
            cur.text += ch_text;
            cur.ids.push_back(idx);
        }
        space = false;
        ++idx;
    }
    if (!cur.ids.empty()) {
        cur.before = before;
        pieces.push_back(std::move(cur));
    }

    std::vector<Run> out;
    for (Piece& pc : pieces) {
        const std::string piece_text = text::strip_chars(pc.text, " .,:;");
        if (!dim_like.search(piece_text)) continue;
        const ParsedDim p = kv::dimparse::parse(piece_text);
        const bool self_evident = (p.category && *p.category != "length" && *p.category != "angle") ||
                                  (p.count && *p.count != 0) || p.upper.has_value();
        if (!self_evident) {
            bool linked = false;
            for (const std::string& w : words)
                if (text::ends_with(pc.before, w)) {
                    linked = true;
                    break;
                }
            if (!linked) continue;
        }
        // Trim the positions in step with the text.
        auto trimmable = [&](std::size_t id) { return text::contains(".,:;", r.chars[id].text); };
        std::size_t lo = 0, hi = pc.ids.size();
        while (lo < hi && trimmable(pc.ids[lo])) ++lo;
        while (lo < hi && trimmable(pc.ids[hi - 1])) --hi;
        if (lo >= hi) continue;
        std::vector<kv::pdfio::Char> chars;
        std::vector<double> advs;
        for (std::size_t k = lo; k < hi; ++k) {
            const std::size_t id = pc.ids[k];
            chars.push_back(r.chars[id]);
            advs.push_back(id < r.advs.size() ? r.advs[id] : 0.0);
        }
        out.push_back(detail::make_run(std::move(chars), piece_text, r.angle, r.size, r.em, std::move(advs)));
    }
    return out;
}

std::vector<Run> split_worded(const Run& r) {
    // An angle with its tolerance: ± and a value, or a plus and a minus deviation; the degree
    // signs may stand apart from their numbers.
    static const Regex angle(
        R"((?<![\d.,])\d+(?:[.,]\d+)?\s*°\s*(?:±\s*\d+(?:[.,]\d+)?(?:\s*°)?|\+\s*\d+(?:[.,]\d+)?(?:\s*°)?\s*/?\s*-\s*\d+(?:[.,]\d+)?(?:\s*°)?)(?![\d.,]))");
    if (!not_dimension(r.plain())) return {r};
    std::vector<Run> out;
    for (const Match& m : angle.finditer(r.text)) {
        const auto a = static_cast<std::size_t>(m.start(0)), b = static_cast<std::size_t>(m.end(0));
        // The characters of the match: every code point of the text but the blanks has one.
        std::vector<kv::pdfio::Char> chars;
        std::vector<double> advs;
        std::size_t idx = 0;
        for (std::size_t pos = 0; pos < r.text.size() && idx < r.chars.size();) {
            const std::size_t start = pos;
            if (text::next_cp(r.text, pos) == U' ') continue;
            if (start >= a && start < b) {
                chars.push_back(r.chars[idx]);
                advs.push_back(idx < r.advs.size() ? r.advs[idx] : 0.0);
            }
            ++idx;
        }
        if (chars.empty()) continue;
        out.push_back(detail::make_run(std::move(chars), text::strip(m.group(0)), r.angle, r.size, r.em, std::move(advs)));
    }
    if (out.empty()) return {r};
    return out;
}

std::vector<Run> split_hole_signs(const Run& r) {
    static const Regex dim_like(R"(\d)");
    auto is_sign = [](char32_t c) { return c == U'⌴' || c == U'⌵' || c == U'↧'; };
    bool any = false;
    for (std::size_t pos = 0; pos < r.text.size();)
        if (is_sign(text::next_cp(r.text, pos))) any = true;
    if (!any) return {r};

    std::vector<Run> out;
    std::vector<std::size_t> ids;
    std::string piece;
    auto flush = [&] {
        const std::string t = text::strip(piece);
        if (!ids.empty() && dim_like.search(t)) {
            std::vector<kv::pdfio::Char> chars;
            std::vector<double> advs;
            for (std::size_t id : ids) {
                chars.push_back(r.chars[id]);
                advs.push_back(id < r.advs.size() ? r.advs[id] : 0.0);
            }
            out.push_back(detail::make_run(std::move(chars), t, r.angle, r.size, r.em, std::move(advs)));
        }
        ids.clear();
        piece.clear();
    };
    std::size_t idx = 0;
    bool sink = false;  // after a countersink sign, whose diameter and angle are "Ø12×90°" (or "Ø12x90°")
    const std::string_view t = r.text;
    for (std::size_t pos = 0; pos < t.size();) {
        const std::size_t start = pos;
        const char32_t ch = text::next_cp(t, pos);
        if (ch == U' ') {
            if (!ids.empty()) piece += ' ';
            continue;
        }
        if (idx >= r.chars.size()) break;
        if (is_sign(ch) || (sink && (ch == U'×' || ch == U'x' || ch == U'X'))) {
            flush();
            if (is_sign(ch)) sink = ch == U'⌵';
        } else {
            piece += t.substr(start, pos - start);
            ids.push_back(idx);
        }
        ++idx;
    }
    flush();
    return out;
}

}  // namespace kv::dimensions
