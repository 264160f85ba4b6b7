// The plan records and their small rules: limit soundness, notes, category column,
// look-up by id, new ids, inspection rows and reasons for attention.
#include <algorithm>
#include <climits>
#include <cmath>
#include <numeric>

#include "domain/plan.hpp"
#include "grammar/dimparse.hpp"
#include "util/errors.hpp"

namespace kv::plan {

namespace {

// The separator goes in only when both sides have text; one empty side returns the other
// unchanged, and two empty sides return an empty string.
std::string join_nonempty(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return a + "；" + b;
}

}  // namespace

// ---- Characteristic -----------------------------------------------------------------------

std::string Characteristic::limit_error() const {
    // An absent limit is fine; only one that is present and NaN or infinite fails. This has to run
    // before the order test, because a NaN compares false with everything and would slip through
    // it.
    auto bad = [](const std::optional<double>& v) { return v.has_value() && !std::isfinite(*v); };
    if (bad(lsl) || bad(usl)) return "上下限不是有效数字";
    // Runs only when both limits exist, and equal limits pass: lower 10.2 with upper 10.1 is
    // refused, 10.1 with 10.1 is not.
    if (lsl && usl && *lsl > *usl) return "下限高于上限";
    return "";
}

void Characteristic::check_limits() const {
    std::string err = limit_error();
    if (err.empty()) return;
    // The label can be empty, as renumber clears it for some characteristics without a balloon, so
    // the id then names the culprit.
    std::string who = label.empty() ? std::to_string(id) : label;
    throw ValueError("序号 " + who + "：" + err + "，请核对图纸后修改");
}

std::string Characteristic::notes() const { return join_nonempty(note, tol_note); }

std::string Characteristic::category_label() const {
    if (!category) return "";
    // Geometric tolerances show their own name and never reach the table below; the general word
    // stands in only when the name is empty.
    if (*category == "gdt") return name.empty() ? std::string("形位") : name;
    for (const auto& [key, text] : CATEGORY_CN())
        if (key == *category) return text;
    return "";
}

// ---- Header -------------------------------------------------------------------------------

const std::string* Header::find(std::string_view key) const {
    // The first matching key wins. The pointer refers to the value held inside items, so don't
    // keep it past a change to the header.
    for (const auto& [k, v] : items)
        if (k == key) return &v;
    return nullptr;
}

// A missing key and a key with an empty value look the same here; use find to tell them apart.
std::string Header::get(std::string_view key) const {
    const std::string* v = find(key);
    return v ? *v : std::string();
}

// An existing key keeps its position and only its value changes; a new key goes to the end.
void Header::set(std::string_view key, std::string value) {
    for (auto& [k, v] : items)
        if (k == key) {
            v = std::move(value);
            return;
        }
    items.emplace_back(std::string(key), std::move(value));
}

// ---- Plan ---------------------------------------------------------------------------------

std::vector<Size> Plan::page_sizes() const {
    if (!pages.empty()) return pages;
    return {page_size};
}

namespace {

// One template serves both overloads of characteristic: the constness of the plan passed in
// carries over to the reference returned.
template <class P>
auto& find_characteristic(P& plan, long long cid) {
    for (auto& c : plan.characteristics)
        if (c.id == cid) return c;
    throw KeyError("没有编号为 " + std::to_string(cid) + " 的特性");
}

}  // namespace

const Characteristic& Plan::characteristic(long long cid) const {
    return find_characteristic(*this, cid);
}

Characteristic& Plan::characteristic(long long cid) { return find_characteristic(*this, cid); }

int Plan::next_id() const {
    // Starting at -1 gives an empty plan the id 0. Gaps are not filled: ids 0, 3 and 7 give 8.
    long long top = -1;
    for (const auto& c : characteristics) top = std::max<long long>(top, c.id);
    // Checked in the wider type before adding one, so the cast below cannot overflow.
    if (top >= INT_MAX) throw ValueError("特性编号已用到上限，无法再添加特性");
    return static_cast<int>(top + 1);
}

// Ballooned characteristics come first, by balloon number, then the tech ones without a balloon.
// The rows hold pointers into this plan, so they are good only while its characteristics and
// balloons stay unchanged.
std::vector<InspectionRow> Plan::inspection_rows() const {
    // Indexes are sorted instead of the balloons, since the plan is const here and each row also
    // reports the stored positions.
    std::vector<std::size_t> order(balloons.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return balloons[a].number < balloons[b].number;
    });
    auto index_of = [&](int cid) -> std::size_t {
        for (std::size_t i = 0; i < characteristics.size(); ++i)
            if (characteristics[i].id == cid) return i;
        // A balloon naming an unknown characteristic ends the whole listing, so check_limits and
        // review_counts throw as well.
        throw KeyError("没有编号为 " + std::to_string(cid) + " 的特性");
    };
    std::vector<InspectionRow> rows;
    std::vector<int> seen;
    auto was_seen = [&](int id) { return std::find(seen.begin(), seen.end(), id) != seen.end(); };
    for (std::size_t bi : order) {
        const Balloon& b = balloons[bi];
        // A characteristic gets one row, with its lowest-numbered balloon. If balloons 1, 2 and 3
        // point to B, A and A, the rows are B with 1 and A with 2.
        if (was_seen(b.characteristic_id)) continue;
        std::size_t ci = index_of(b.characteristic_id);
        seen.push_back(b.characteristic_id);
        rows.push_back({&characteristics[ci], &b, ci, bi});
    }
    for (std::size_t ci = 0; ci < characteristics.size(); ++ci) {
        const Characteristic& c = characteristics[ci];
        // Only tech characteristics are listed without a balloon; one of another origin gets no
        // row and so is neither limit-checked nor counted for review.
        if (c.origin == Origin::tech && !was_seen(c.id)) rows.push_back({&c, nullptr, ci, std::nullopt});
    }
    return rows;
}

void Plan::check_limits() const {
    for (const auto& row : inspection_rows()) row.characteristic->check_limits();
}

// ---- Attention ----------------------------------------------------------------------------

std::vector<std::string> attention(const Characteristic& c) {
    std::vector<std::string> why;
    std::string err = c.limit_error();
    if (!err.empty()) why.push_back(err);
    // A manual entry with no text yet has nothing to compare, so the later reasons are skipped; a
    // limit error found above is still reported.
    if (c.source == Source::manual && c.raw.empty()) {
        why.emplace_back("待填写");
        return why;
    }
    if (c.confidence < PLAN_CONF_OK) why.emplace_back("没读全");
    if (c.origin == Origin::dimension && c.nominal && !c.raw.empty()) {
        // The text is parsed again to see whether the stored nominal still agrees with it; text
        // that yields no nominal raises nothing.
        const std::optional<double> read = kv::dimparse::parse(c.raw).nominal;
        // The slack grows with the size but never drops below 1e-9: a reading of 250 allows a
        // difference of 2.5e-7, a reading of 0.5 allows 1e-9.
        if (read && std::abs(*read - *c.nominal) > 1e-9 * std::max(1.0, std::abs(*read)))
            why.emplace_back(NOMINAL_DIFFERS);
    }
    if (c.maybe_same_as.has_value()) why.emplace_back("疑似重复");
    return why;
}

ReviewCounts review_counts(const Plan& p) {
    ReviewCounts out;
    for (const auto& row : p.inspection_rows()) {
        // Confirmed rows are skipped before either count, so the attention count is always part of
        // the unconfirmed one.
        if (row.characteristic->confirmed) continue;
        ++out.unconfirmed;
        if (!attention(*row.characteristic).empty()) ++out.attention;
    }
    return out;
}

std::optional<std::string> review_note(const Plan& p) {
    const ReviewCounts n = review_counts(p);
    if (n.unconfirmed == 0) return std::nullopt;
    std::string note = std::to_string(n.unconfirmed) + " 项还没确认";
    if (n.attention > 0) note += "，其中要看一下 " + std::to_string(n.attention) + " 项";
    return note;
}

}  // namespace kv::plan
