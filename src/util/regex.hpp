// The project's one regular-expression wrapper, over PCRE2 in UTF + UCP mode.
// Patterns are written in Python syntax: (?P<name>...), (?P=name), look-behind,
// inline flags such as (?i), \d for any Unicode decimal digit, \s for whitespace as
// Python defines it (U+001C..U+001F included), \Z for the very end of the text.
// All positions are byte offsets into the UTF-8 subject.
//
// Lifetimes: a Match keeps the compiled pattern alive, so it may outlive its Regex. It reads its
// groups from the subject text, which stays the caller's when the caller passed a named string or
// a view: the Match is valid until that text changes or goes. A temporary std::string passed as
// the subject (re.search(run.plain())) is moved into the Match and lives as long as the Match
// and its copies do.
#pragma once
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kv {

class Regex;

namespace detail {
struct CompiledPattern;

// A std::string the caller is giving away: a temporary or a moved-from value.
template <class S>
concept TemporaryString = !std::is_lvalue_reference_v<S> && std::same_as<std::remove_cv_t<S>, std::string>;
}  // namespace detail

class Match {
public:
    // Group text; "" for a group that did not take part.
    std::string group(int i = 0) const;
    std::string group(std::string_view name) const;
    // Group text, or none when the group did not take part.
    std::optional<std::string> group_opt(int i) const;
    std::optional<std::string> group_opt(std::string_view name) const;
    bool matched(int i) const;
    bool matched(std::string_view name) const;
    std::ptrdiff_t start(int i = 0) const;  // -1 when the group did not take part
    std::ptrdiff_t end(int i = 0) const;
    std::ptrdiff_t start(std::string_view name) const;
    std::ptrdiff_t end(std::string_view name) const;
    int group_count() const { return static_cast<int>(spans_.size()) - 1; }
    int group_index(std::string_view name) const;  // -1 when no such group
    std::string_view subject() const { return subject_; }

private:
    friend class Regex;
    std::shared_ptr<const std::string> owned_;  // the subject, when it was handed over as a temporary
    std::string_view subject_;
    std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>> spans_;
    std::shared_ptr<const detail::CompiledPattern> code_;
};

class Regex {
public:
    enum Flags : uint32_t { NONE = 0, IGNORECASE = 1, DOTALL = 2, MULTILINE = 4, VERBOSE = 8 };

    explicit Regex(std::string_view python_pattern, uint32_t flags = NONE);
    ~Regex();
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;

    // re.search from byte offset pos.
    std::optional<Match> search(std::string_view s, std::size_t pos = 0) const;
    // re.match: anchored at pos.
    std::optional<Match> match(std::string_view s, std::size_t pos = 0) const;
    // re.fullmatch.
    std::optional<Match> fullmatch(std::string_view s) const;
    // re.finditer (empty matches handled as Python does).
    std::vector<Match> finditer(std::string_view s) const;

    // The same four on a temporary string, which the matches then own (see Lifetimes above).
    template <class S>
        requires detail::TemporaryString<S>
    std::optional<Match> search(S&& s, std::size_t pos = 0) const {
        auto text = pin(std::forward<S>(s));
        return owning(search(std::string_view(*text), pos), text);
    }
    template <class S>
        requires detail::TemporaryString<S>
    std::optional<Match> match(S&& s, std::size_t pos = 0) const {
        auto text = pin(std::forward<S>(s));
        return owning(match(std::string_view(*text), pos), text);
    }
    template <class S>
        requires detail::TemporaryString<S>
    std::optional<Match> fullmatch(S&& s) const {
        auto text = pin(std::forward<S>(s));
        return owning(fullmatch(std::string_view(*text)), text);
    }
    template <class S>
        requires detail::TemporaryString<S>
    std::vector<Match> finditer(S&& s) const {
        auto text = pin(std::forward<S>(s));
        std::vector<Match> all = finditer(std::string_view(*text));
        for (Match& m : all) m.owned_ = text;
        return all;
    }
    // re.sub with a Python replacement template (\1, \g<1>, \g<name>, \\, \n).
    std::string sub(std::string_view repl, std::string_view s, int count = 0) const;
    std::string sub(const std::function<std::string(const Match&)>& fn, std::string_view s, int count = 0) const;
    // re.split without capture-group output.
    std::vector<std::string> split(std::string_view s) const;

    int group_index(std::string_view name) const;
    const std::string& pattern() const { return source_; }

    // Python's re.escape.
    static std::string escape(std::string_view s);

private:
    std::shared_ptr<detail::CompiledPattern> impl_;
    std::string source_;
    std::optional<Match> run(std::string_view s, std::size_t pos, uint32_t opts, bool& utf_checked) const;
    static std::shared_ptr<const std::string> pin(std::string s) {
        return std::make_shared<const std::string>(std::move(s));
    }
    static std::optional<Match> owning(std::optional<Match> m, const std::shared_ptr<const std::string>& text) {
        if (m) m->owned_ = text;
        return m;
    }
};

// Translates Python pattern syntax into PCRE2 syntax (exposed for tests).
std::string translate_python_pattern(std::string_view p);

}  // namespace kv
