// Runs Python-style regular expressions on PCRE2. A Regex rewrites its pattern where the two
// dialects differ, compiles it and shares the result with its matches, which use it to look up
// group names. All searching goes through run, which copies the group positions out of PCRE2 into
// a Match; sub and split walk the list that finditer returns. Each thread has its own match
// context, and a pattern's run count and machine-code pointer are atomics. The width macro has to
// be defined before pcre2.h is included.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "util/regex.hpp"

#include <pcre2.h>

#include <atomic>
#include <mutex>

#include "util/errors.hpp"

namespace kv {

namespace {
// Python's \s, spelt out: PCRE2's own \s lacks U+001C..U+001F and adds U+180E.
constexpr const char* kSpaceIn =
    "\\t-\\r\\x{1c}-\\x{20}\\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}";
constexpr uint32_t kMatchLimit = 5'000'000;
}  // namespace

// One pass copies the bytes and rewrites only certain constructs. in_class is the only state
// carried along, because several rewrites hold only outside brackets.
std::string translate_python_pattern(std::string_view p) {
    std::string out;
    out.reserve(p.size() + 16);
    bool in_class = false;
    for (std::size_t i = 0; i < p.size(); ++i) {
        char c = p[i];
        // An escape is consumed as a pair, so \[ or \] never changes in_class, and an s after an
        // escaped backslash stays an ordinary letter.
        if (c == '\\' && i + 1 < p.size()) {
            char n = p[i + 1];
            if (n == 's') {
                if (in_class) out += kSpaceIn;
                else out += std::string("[") + kSpaceIn + "]";
                ++i;
                continue;
            }
            if (n == 'S' && !in_class) {
                out += std::string("[^") + kSpaceIn + "]";
                ++i;
                continue;
            }
            // PCRE2's own \Z also matches before a final line end.
            if (n == 'Z' && !in_class) {
                out += "\\z";
                ++i;
                continue;
            }
            if (n == 'v') {
                // Python's \v is the vertical tab alone, PCRE2's any vertical white space.
                out += "\\x{0b}";
                ++i;
                continue;
            }
            if (n == 'u' || n == 'U') {
                // Python's \uXXXX and \UXXXXXXXX, which PCRE2 does not know.
                std::size_t digits = n == 'u' ? 4 : 8;
                std::string_view hex = p.substr(i + 2, digits);
                if (hex.size() == digits && hex.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos) {
                    out += "\\x{" + std::string(hex) + "}";
                    i += 1 + digits;
                    continue;
                }
            }
            out += c;
            out += n;
            ++i;
            continue;
        }
        if (in_class) {
            if (c == ']') in_class = false;
            out += c;
            continue;
        }
        if (c == '{' && i + 1 < p.size() && p[i + 1] == ',') {
            // Python reads "{,n}" as "{0,n}" and "{,}" as "{0,}"; this PCRE2 takes them literally.
            std::size_t j = i + 2;
            while (j < p.size() && p[j] >= '0' && p[j] <= '9') ++j;
            // Only the brace and a 0 are written; the loop then copies the rest, so a{,3} becomes
            // a{0,3}.
            if (j < p.size() && p[j] == '}') {
                out += "{0";
                continue;
            }
        }
        if (c == '[') {
            in_class = true;
            out += c;
            // A ']' right after '[' or '[^' is a literal member.
            if (i + 1 < p.size() && p[i + 1] == '^') { out += '^'; ++i; }
            // If it were not consumed here, the next round would take it as the end of the class.
            // []a] becomes [\]a].
            if (i + 1 < p.size() && p[i + 1] == ']') { out += "\\]"; ++i; }
            continue;
        }
        out += c;
    }
    return out;
}

// A pattern is interpreted until it has run JIT_AFTER times; then a machine-code copy made once
// is used. Most patterns of a run are used a few times only, and compiling them all to machine
// code would cost more than it saves. Both give the same matches.
constexpr unsigned JIT_AFTER = 64;

namespace detail {
// Owns the PCRE2 code and its later machine-code copy. A Regex and its matches share it, and both
// codes are freed with the last holder. code stays unchanged once the Regex is built.
struct CompiledPattern {
    pcre2_code* code = nullptr;
    std::atomic<pcre2_code*> jit{nullptr};
    std::atomic<unsigned> runs{0};

    // Picks the code for one run. The machine code goes into a copy because pcre2_jit_compile
    // changes its object, while other threads may be matching with code. fetch_add returns the old
    // count, so the 64th run compiles; if that fails, code goes on serving.
    const pcre2_code* for_run() {
        if (pcre2_code* j = jit.load(std::memory_order_acquire)) return j;
        if (runs.fetch_add(1, std::memory_order_relaxed) + 1 == JIT_AFTER) {
            // exactly one caller gets here; the others go on interpreting meanwhile
            pcre2_code* copy = pcre2_code_copy(code);
            if (copy && pcre2_jit_compile(copy, PCRE2_JIT_COMPLETE) == 0) {
                // Release pairs with the acquire above: a thread that sees the pointer also sees
                // the finished copy.
                jit.store(copy, std::memory_order_release);
                return copy;
            }
            if (copy) pcre2_code_free(copy);
        }
        return code;
    }
    ~CompiledPattern() {
        if (pcre2_code* j = jit.load()) pcre2_code_free(j);
        if (code) pcre2_code_free(code);
    }

    int group_index(std::string_view name) const {
        std::string n(name);
        int r = pcre2_substring_number_from_name(code, reinterpret_cast<PCRE2_SPTR>(n.c_str()));
        return r < 0 ? -1 : r;
    }
};
}  // namespace detail

Regex::Regex(std::string_view pattern, uint32_t flags) : impl_(std::make_shared<detail::CompiledPattern>()), source_(pattern) {
    std::string tr = translate_python_pattern(pattern);
    uint32_t opts = PCRE2_UTF | PCRE2_UCP;
    if (flags & IGNORECASE) opts |= PCRE2_CASELESS;
    if (flags & DOTALL) opts |= PCRE2_DOTALL;
    if (flags & MULTILINE) opts |= PCRE2_MULTILINE;
    if (flags & VERBOSE) opts |= PCRE2_EXTENDED;
    int err = 0;
    PCRE2_SIZE off = 0;
    impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(tr.data()), tr.size(), opts, &err, &off, nullptr);
    if (!impl_->code) {
        PCRE2_UCHAR buf[256];
        pcre2_get_error_message(err, buf, sizeof buf);
        throw ValueError("正则表达式写错了（位置 " + std::to_string(off) + "）：" + std::string(pattern) + "：" +
                         reinterpret_cast<const char*>(buf));
    }
}

Regex::~Regex() = default;
// Moving empties impl_, so a moved-from Regex may only be assigned to or destroyed.
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

int Regex::group_index(std::string_view name) const { return impl_->group_index(name); }

// checked goes in and out: it turns true once a call has passed the UTF-8 test, and later calls on
// the same s then skip that test. Those calls must pass a pos on a character boundary, as PCRE2 no
// longer looks.
std::optional<Match> Regex::run(std::string_view s, std::size_t pos, uint32_t opts, bool& checked) const {
    if (pos > s.size()) return std::nullopt;
    // One match context per thread, given back when the thread ends.
    struct FreeContext {
        void operator()(pcre2_match_context* c) const { pcre2_match_context_free(c); }
    };
    thread_local const std::unique_ptr<pcre2_match_context, FreeContext> context([] {
        pcre2_match_context* c = pcre2_match_context_create(nullptr);
        if (!c) throw std::bad_alloc();
        pcre2_set_match_limit(c, kMatchLimit);
        pcre2_set_depth_limit(c, 100000);
        return c;
    }());
    pcre2_match_context* ctx = context.get();
    const pcre2_code* code = impl_->for_run();
    // This is a raw pointer, so an exit added below has to free it first.
    pcre2_match_data* md = pcre2_match_data_create_from_pattern(code, nullptr);
    if (!md) throw std::bad_alloc();
    if (checked) opts |= PCRE2_NO_UTF_CHECK;
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), pos, opts, md, ctx);
    if (rc == PCRE2_ERROR_BADUTFOFFSET) {
        pcre2_match_data_free(md);
        return std::nullopt;
    }
    // These codes are negative and count down from ERR1 to ERR21, hence the reversed comparison.
    if (rc <= PCRE2_ERROR_UTF8_ERR1 && rc >= PCRE2_ERROR_UTF8_ERR21) {
        pcre2_match_data_free(md);
        throw UnicodeDecodeError("文字不是有效的 UTF-8");
    }
    checked = true;
    if (rc < 0) {
        // No match, or a match/depth limit hit on pathological input: both count as no match.
        pcre2_match_data_free(md);
        return std::nullopt;
    }
    uint32_t n = pcre2_get_ovector_count(md);
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    Match m;
    m.subject_ = s;
    m.code_ = impl_;
    uint32_t groups = 0;
    pcre2_pattern_info(impl_->code, PCRE2_INFO_CAPTURECOUNT, &groups);
    // Index 0 is the whole match. A group that took no part keeps -1, which matched tests for.
    m.spans_.resize(groups + 1, {-1, -1});
    for (uint32_t i = 0; i < n && i <= groups; ++i) {
        if (ov[2 * i] == PCRE2_UNSET) continue;
        m.spans_[i] = {static_cast<std::ptrdiff_t>(ov[2 * i]), static_cast<std::ptrdiff_t>(ov[2 * i + 1])};
    }
    pcre2_match_data_free(md);
    return m;
}

std::optional<Match> Regex::search(std::string_view s, std::size_t pos) const {
    bool checked = false;
    return run(s, pos, 0, checked);
}

std::optional<Match> Regex::match(std::string_view s, std::size_t pos) const {
    bool checked = false;
    return run(s, pos, PCRE2_ANCHORED, checked);
}

// End anchoring makes PCRE2 go on to a full-length match: a|ab on "ab" succeeds through the second
// branch, where match would stop at "a".
std::optional<Match> Regex::fullmatch(std::string_view s) const {
    bool checked = false;
    return run(s, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED, checked);
}

std::vector<Match> Regex::finditer(std::string_view s) const {
    std::vector<Match> out;
    bool checked = false;
    std::size_t pos = 0;
    std::ptrdiff_t last_end = -1;
    bool last_empty = false;
    while (pos <= s.size()) {
        auto m = run(s, pos, 0, checked);
        if (!m) break;
        auto [a, b] = m->spans_[0];
        // An empty match is held back only when the previous one was empty at the same place. x*
        // on "axb" yields (0,0), (1,2), (2,2) and (3,3): the empty one at 2 follows a non-empty
        // match and stays.
        if (a == b && a == last_end && last_empty) {
            // Python skips an empty match right where the previous match ended.
            auto m2 = run(s, pos, PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED, checked);
            if (m2) {
                out.push_back(std::move(*m2));
                last_end = m2->spans_[0].second;
                last_empty = false;
                pos = static_cast<std::size_t>(last_end);
                continue;
            }
            if (static_cast<std::size_t>(a) >= s.size()) break;
            // Continuation bytes have the form 10xxxxxx, so a three-byte character moves pos by 3.
            // Stopping inside it would break the boundary rule of run.
            std::size_t i = static_cast<std::size_t>(a);
            // step over one code point
            ++i;
            while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
            pos = i;
            continue;
        }
        out.push_back(std::move(*m));
        last_end = b;
        last_empty = (a == b);
        pos = static_cast<std::size_t>(b);
    }
    return out;
}

namespace {
// Fills a template from one match. A backslash takes at most two digits, so \12 is group 12, while
// \g<1>2 is group 1 followed by a 2. Unknown escapes keep their backslash.
std::string expand(std::string_view repl, const Match& m) {
    std::string out;
    for (std::size_t i = 0; i < repl.size(); ++i) {
        char c = repl[i];
        if (c != '\\' || i + 1 >= repl.size()) { out += c; continue; }
        char n = repl[i + 1];
        if (n >= '0' && n <= '9') {
            std::size_t j = i + 1;
            int g = 0;
            while (j < repl.size() && j < i + 3 && repl[j] >= '0' && repl[j] <= '9') g = g * 10 + (repl[j++] - '0');
            out += m.group(g);
            i = j - 1;
        } else if (n == 'g' && i + 2 < repl.size() && repl[i + 2] == '<') {
            std::size_t close = repl.find('>', i + 3);
            if (close == std::string_view::npos) throw ValueError("替换模板写错了");
            std::string_view name = repl.substr(i + 3, close - i - 3);
            bool digits = !name.empty() && name.find_first_not_of("0123456789") == std::string_view::npos;
            out += digits ? m.group(std::stoi(std::string(name))) : m.group(name);
            i = close;
        } else if (n == 'n') { out += '\n'; ++i; }
        else if (n == 't') { out += '\t'; ++i; }
        else if (n == '\\') { out += '\\'; ++i; }
        else { out += c; }
    }
    return out;
}
}  // namespace

// Copies the gaps between matches and puts fn's result in place of each match. Replacing \d+ by #
// in "a12b3" with count 1 gives "a#b3"; a count of 0 or less sets no limit. finditer has finished
// before fn first runs.
std::string Regex::sub(const std::function<std::string(const Match&)>& fn, std::string_view s, int count) const {
    std::string out;
    std::size_t last = 0;
    int done = 0;
    for (auto& m : finditer(s)) {
        if (count > 0 && done >= count) break;
        out.append(s.substr(last, static_cast<std::size_t>(m.start()) - last));
        out += fn(m);
        last = static_cast<std::size_t>(m.end());
        ++done;
    }
    out.append(s.substr(last));
    return out;
}

// The template is read anew for each match, so a defect in it throws only when something matched.
std::string Regex::sub(std::string_view repl, std::string_view s, int count) const {
    std::string r(repl);
    return sub([&r](const Match& m) { return expand(r, m); }, s, count);
}

// n matches give n + 1 pieces, which may be empty: splitting ",a" at the comma gives "" and "a".
std::vector<std::string> Regex::split(std::string_view s) const {
    std::vector<std::string> out;
    std::size_t last = 0;
    for (auto& m : finditer(s)) {
        out.emplace_back(s.substr(last, static_cast<std::size_t>(m.start()) - last));
        last = static_cast<std::size_t>(m.end());
    }
    out.emplace_back(s.substr(last));
    return out;
}

// Letters, digits and _ stay bare, since a backslash can give them a meaning, as in \d. Bytes from
// 0x80 up are copied as they are, keeping UTF-8 characters whole.
std::string Regex::escape(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x80 && !std::isalnum(c) && c != '_') out += '\\';
        out += static_cast<char>(c);
    }
    return out;
}

int Match::group_index(std::string_view name) const { return code_ ? code_->group_index(name) : -1; }

// Also false for an index out of range, including the -1 of an unknown name.
bool Match::matched(int i) const {
    return i >= 0 && i < static_cast<int>(spans_.size()) && spans_[i].first >= 0;
}
bool Match::matched(std::string_view name) const { return matched(group_index(name)); }

std::string Match::group(int i) const {
    if (i < 0 || i >= static_cast<int>(spans_.size())) throw IndexError("没有第 " + std::to_string(i) + " 组");
    if (!matched(i)) return {};
    return std::string(subject_.substr(spans_[i].first, spans_[i].second - spans_[i].first));
}

std::string Match::group(std::string_view name) const {
    int i = group_index(name);
    if (i < 0) throw IndexError("没有名为 " + std::string(name) + " 的组");
    return group(i);
}

// Unlike group, an index out of range gives none instead of throwing.
std::optional<std::string> Match::group_opt(int i) const {
    if (!matched(i)) return std::nullopt;
    return group(i);
}

std::optional<std::string> Match::group_opt(std::string_view name) const {
    int i = group_index(name);
    // Without this test group_opt(-1) would quietly report a misspelt name as a group that took no
    // part.
    if (i < 0) throw IndexError("没有名为 " + std::string(name) + " 的组");
    return group_opt(i);
}

std::ptrdiff_t Match::start(int i) const { return matched(i) ? spans_[i].first : -1; }
std::ptrdiff_t Match::end(int i) const { return matched(i) ? spans_[i].second : -1; }
std::ptrdiff_t Match::start(std::string_view n) const { return start(group_index(n)); }
std::ptrdiff_t Match::end(std::string_view n) const { return end(group_index(n)); }

}  // namespace kv
