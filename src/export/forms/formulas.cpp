/*
 * Builds formula text, so the spreadsheet itself judges a row as results are typed in. A row
 * without limits is judged by its pass and fail marks alone; a row with a limit is judged by
 * numeric comparison, with the fail marks still counting against it. The texts and marks are
 * escaped as they are read or inserted, and the same configured texts serve the judge formula and
 * the highlighting of its cell.
 */
#include "export/forms/formulas.hpp"

#include <vector>

#include "util/numfmt.hpp"
#include "util/text.hpp"

namespace kv::forms {

namespace {

constexpr std::string_view WHERE = "forms";

// Text inside a formula string literal.
std::string in_quotes(std::string_view s) { return text::replace_all(s, "\"", "\"\""); }

// A COUNTIF criterion that matches the text itself, not a pattern.
std::string literal_criterion(std::string_view s) {
    std::string out;
    for (char ch : s) {
        // The pattern signs are ASCII, so going byte by byte cannot hit the inside of a UTF-8
        // character. The mark "*" becomes "~*".
        if (ch == '*' || ch == '?' || ch == '~') out += '~';
        out += ch;
    }
    return in_quotes(out);
}

std::vector<std::string> marks(const config::Record& cfg, std::string_view key) {
    std::vector<std::string> out;
    for (const auto& m : config::section(cfg, key, WHERE)) out.push_back(m.get<std::string>());
    return out;
}

// The result already has its quotes doubled, so callers paste it straight between quotes.
std::string texts(const config::Record& cfg, std::string_view key) {
    return in_quotes(config::string(config::section(cfg, "judge_text", WHERE), key, "forms.judge_text"));
}

std::string count_terms(const std::vector<std::string>& ms, const std::string& rng) {
    std::vector<std::string> t;
    for (const auto& m : ms) t.push_back("COUNTIF(" + rng + ",\"" + literal_criterion(m) + "\")");
    return text::join(t, "+");
}

}  // namespace

std::string num10(double x) { return num::fmt_g(x, 10); }

RowFormulas formulas(const std::string& rng, const std::string& first, std::optional<double> usl,
                     std::optional<double> lsl, const config::Record& cfg) {
    const auto fails = marks(cfg, "fail_marks");
    const auto passes = marks(cfg, "pass_marks");
    const std::string F = count_terms(fails, rng);
    const std::string P = count_terms(passes, rng);
    std::vector<std::string> mt;
    // The reference stays relative to the first results cell.
    for (const auto& m : fails) mt.push_back(first + "=\"" + in_quotes(m) + "\"");
    const std::string M = text::join(mt, ",");
    const std::string blank = texts(cfg, "blank"), ng = texts(cfg, "ng"), ok = texts(cfg, "ok"),
                      review = texts(cfg, "review");

    RowFormulas out;
    if (!usl && !lsl) {
        // The tests run in order: nothing entered, any fail mark, only pass marks, else review.
        // Two pass marks and three blanks pass, since blanks are not counted; a pass mark beside
        // an unknown text goes to review.
        out.judge = "=IF(COUNTA(" + rng + ")=0,\"" + blank + "\",IF((" + F + ")>0,\"" + ng + "\",IF((" + P +
                    ")=COUNTA(" + rng + "),\"" + ok + "\",\"" + review + "\")))";
        out.highlight = "OR(" + M + ")";
        return out;
    }
    std::vector<std::string> X, D;
    // In a row with limits, any entry that is not a number is highlighted, pass marks included.
    std::vector<std::string> H = {"AND(NOT(ISBLANK(" + first + ")),NOT(ISNUMBER(" + first + ")))"};
    if (usl) {
        const std::string U = num10(*usl);
        X.push_back("COUNTIF(" + rng + ",\">" + U + "\")");
        // With a limit of 10.02 and a largest result of 10.05 this reads "超上限 +0.03". The
        // comparison is strict, so a result equal to the limit passes.
        D.push_back("IF(MAX(" + rng + ")>" + U + ",\"超上限 +\"&TEXT(MAX(" + rng + ")-" + U + ",\"0.0###\"),\"\")");
        H.push_back("AND(ISNUMBER(" + first + ")," + first + ">" + U + ")");
    }
    if (lsl) {
        const std::string L = num10(*lsl);
        X.push_back("COUNTIF(" + rng + ",\"<" + L + "\")");
        D.push_back("IF(MIN(" + rng + ")<" + L + ",\"超下限 -\"&TEXT(" + L + "-MIN(" + rng + "),\"0.0###\"),\"\")");
        H.push_back("AND(ISNUMBER(" + first + ")," + first + "<" + L + ")");
    }
    // A pass needs every entry to be a number, so a pass mark in such a row leads to review.
    out.judge = "=IF(COUNTA(" + rng + ")=0,\"" + blank + "\",IF((" + text::join(X, "+") + "+" + F + ")>0,\"" + ng +
                "\",IF(COUNT(" + rng + ")=COUNTA(" + rng + "),\"" + ok + "\",\"" + review + "\")))";
    // Without the COUNT test, MIN over no numbers gives 0 and an empty row could read as below its
    // lower limit. TRIM drops the joining space when only one side has text.
    out.defect = "=IF(COUNT(" + rng + ")=0,\"\",TRIM(" + text::join(D, "&\" \"&") + "))";
    out.highlight = "OR(" + text::join(H, ",") + ")";
    return out;
}

std::string judge_highlight(const std::string& j, const config::Record& cfg) {
    return "OR(" + j + "=\"" + texts(cfg, "ng") + "\"," + j + "=\"" + texts(cfg, "review") + "\")";
}

}  // namespace kv::forms
