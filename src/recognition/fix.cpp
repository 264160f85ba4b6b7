// Text recognition: repairs of typical misreadings in one line. The recogniser's key list has
// no diameter sign, so a leading "0" before a size (as in "060.6") is read back as Ø; the
// guessed characters are capped at score 0.5 and noted for people.
#include "recognition/recognition_internal.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace kv::ocr::detail {

namespace {

const std::string FIT_AHEAD = R"(\s*(?:JS|js|[A-HJ-NP-Za-hj-np-z])\d{1,2}(?![\d.]))";

const kv::Regex& phi_as_zero() {
    static const kv::Regex re(R"(^\(?(?:0(?=[1-9]\d*[.,]\d+(?:$|[±+\-\s(]|)" + FIT_AHEAD +
                              R"())|S0(?=[1-9]\d*(?:[.,]\d+)?(?:$|[±+\-\s(]))|0(?=[1-9]\d*)" + FIT_AHEAD + "))");
    return re;
}
const kv::Regex& phi_lookalike() {
    static const kv::Regex re(R"(^\(?S?[φΦ⌀中$])");
    return re;
}
const kv::Regex& r_letter_o() {
    static const kv::Regex re(R"(^\(?R[Oo](?=[.,]\d))");
    return re;
}
const kv::Regex& minute_as_degree() {
    static const kv::Regex re(R"(\d°\d{1,2}(°))");
    return re;
}
const kv::Regex& earth_between_digits() {
    static const kv::Regex re(R"(\d土\d)");
    return re;
}
const kv::Regex& leading_box() {
    static const kv::Regex re(R"(口\s*\d)");
    return re;
}

// A thread's note whose M was read as a 1 or a stroke: a size of two or three digits with a
// tolerance class that only threads carry after it ("116X1.5-6g", "110-6H"); with one digit left
// the 1 may as well be the size's own (M16 without its M), and the line stays as read.
const kv::Regex& thread_m_as_one() {
    static const kv::Regex re(R"(^[1Il|](?=\d{2,3}(?:\.\d+)?(?:[xX×*]\d*\.?\d+)?-\d[a-hA-H]{1,2}$))");
    return re;
}
// A count's hyphen read as the Chinese numeral one, which draws the same stroke ("4一Ø9").
const kv::Regex& count_dash_as_one() {
    static const kv::Regex re(R"(^\d{1,3}(一)(?=[Ø⌀φΦ]|M\d))");
    return re;
}

struct CjkFix {
    const char* wrong;
    const char* right;
};
constexpr CjkFix CJK_FIXES[] = {{"公善", "公差"}};

}  // namespace

std::pair<std::string, std::vector<LineChar>> swap(const std::string& text, const std::vector<LineChar>& chars,
                                                    std::size_t at, const std::string& repl,
                                                    std::optional<double> cap) {
    std::u32string t = kv::text::to_u32(text);
    std::size_t count = 0, idx = std::u32string::npos;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] == U' ') continue;
        if (count == at) {
            idx = i;
            break;
        }
        ++count;
    }
    if (idx == std::u32string::npos) return {text, chars};
    std::string old = kv::text::encode(t[idx]);
    std::string out = kv::text::from_u32(t.substr(0, idx)) + repl + kv::text::from_u32(t.substr(idx + 1));
    std::vector<LineChar> list = chars;
    std::optional<std::size_t> pick;
    if (list.size() > at && list[at].ch == old) {
        pick = at;
    } else {
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i].ch == old) {
                pick = i;
                break;
            }
    }
    if (pick) {
        LineChar& e = list[*pick];
        e.ch = repl;
        if (cap) e.score = std::min(e.score, *cap);
    }
    return {out, list};
}

Line fix_line(const Line& l) {
    std::string text = l.text;
    std::vector<LineChar> chars = l.chars;
    std::vector<std::string> notes;

    // The patterns read full-width digits and signs as their ASCII forms; the mapping keeps
    // every character's place, so positions found in it hold in the text as read.
    const auto bare_of = [](const std::string& t) { return kv::text::halfwidth(no_spaces(t)); };
    // 1. diameter sign read as 0, $ or a look-alike
    {
        std::string bare = bare_of(text);
        if (phi_as_zero().match(bare) || phi_lookalike().match(bare)) {
            std::u32string b = kv::text::to_u32(bare);
            std::size_t pos = (!b.empty() && b[0] == U'(') ? 1 : 0;
            if (pos < b.size() && b[pos] == U'S') ++pos;
            if (pos < b.size()) {
                const bool guess = b[pos] == U'0' || b[pos] == U'$';
                const std::string read = kv::text::substr(no_spaces(text), pos, 1);
                std::tie(text, chars) = swap(text, chars, pos, "Ø", guess ? std::optional<double>(0.5) : std::nullopt);
                if (guess) notes.push_back("开头的「" + read + "」按 Ø 读");
            }
        }
    }
    // 2. R with the letter O before a decimal
    {
        std::string bare = bare_of(text);
        if (auto m = r_letter_o().match(bare)) {
            std::size_t end = kv::text::cp_index(bare, static_cast<std::size_t>(m->end()));
            std::tie(text, chars) = swap(text, chars, end - 1, "0");
        }
    }
    // 3. minutes read as a second degree sign
    {
        std::string bare = bare_of(text);
        if (auto m = minute_as_degree().search(bare)) {
            std::size_t at = kv::text::cp_index(bare, static_cast<std::size_t>(m->start(1)));
            std::tie(text, chars) = swap(text, chars, at, "'", 0.5);
            notes.push_back("角度的分号「'」认成了「°」，已按分读");
        }
    }
    // 4. trailing hyphen
    if (const std::size_t n = kv::text::length(text); n > 1 && kv::text::halfwidth(kv::text::substr(text, n - 1)) == "-") {
        const std::string last = kv::text::substr(text, n - 1);
        text = kv::text::rstrip(kv::text::substr(text, 0, n - 1));
        if (!chars.empty() && chars.back().ch == last) chars.pop_back();
    }
    // 5. 土 for ± between digits
    if (kv::text::contains(text, "土") && earth_between_digits().search(no_spaces(text))) {
        text = kv::text::replace_all(text, "土", "±");
        for (LineChar& c : chars)
            if (c.ch == "土") c.ch = "±";
    }
    // 6. a leading 口 before a number
    if (leading_box().match(text)) {
        text = kv::text::lstrip(kv::text::substr(text, 1));
        if (!chars.empty() && chars.front().ch == "口") chars.erase(chars.begin());
    }
    // 7. a thread's M read as a 1: its size alone would be read as a length
    {
        std::string bare = bare_of(text);
        if (thread_m_as_one().match(bare)) {
            const std::string read = kv::text::substr(no_spaces(text), 0, 1);
            std::tie(text, chars) = swap(text, chars, 0, "M", 0.5);
            notes.push_back("开头的「" + read + "」按 M 读");
        }
    }
    // 8. a count's hyphen read as 一
    {
        std::string bare = bare_of(text);
        if (auto m = count_dash_as_one().match(bare)) {
            std::size_t at = kv::text::cp_index(bare, static_cast<std::size_t>(m->start(1)));
            std::tie(text, chars) = swap(text, chars, at, "-");
        }
    }
    // 9. misread words
    for (const CjkFix& f : CJK_FIXES) {
        if (!kv::text::contains(text, f.wrong)) continue;
        text = kv::text::replace_all(text, f.wrong, f.right);
        std::string w2 = kv::text::substr(f.wrong, 1, 1), r2 = kv::text::substr(f.right, 1, 1);
        for (LineChar& c : chars)
            if (c.ch == w2) c.ch = r2;
    }
    if (text == l.text) return l;
    Line out = l;
    out.text = text;
    out.chars = std::move(chars);
    out.fixes.insert(out.fixes.end(), notes.begin(), notes.end());
    return out;
}

}  // namespace kv::ocr::detail
