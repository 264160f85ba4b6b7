/*
 * Turns one characteristic into the keyed cell values of a detail row. detail_values does the
 * assembly: it takes the tolerance text from tol_text and the note on hand-set limits from
 * manual_basis, then stores each value with DetailRecord::set. A value that does not exist is
 * stored as an empty CellValue, so the key is still present in the record.
 */
#include "export/template_xlsx/detail.hpp"

#include <cmath>

#include "export/template_map.hpp"
#include "util/numfmt.hpp"
#include "util/text.hpp"

namespace kv::templ {

const CellValue* DetailRecord::find(std::string_view key) const {
    for (const auto& [k, v] : items)
        if (k == key) return &v;
    return nullptr;
}

// The pointer leads into `items`; a later set that appends a new key can invalidate it.
CellValue* DetailRecord::find(std::string_view key) {
    for (auto& [k, v] : items)
        if (k == key) return &v;
    return nullptr;
}

CellValue DetailRecord::get(std::string_view key) const {
    const CellValue* v = find(key);
    return v ? *v : CellValue{};
}

// A key already present is overwritten in place, so keys stay unique and keep their position.
void DetailRecord::set(std::string_view key, CellValue v) {
    if (CellValue* cur = find(key)) {
        *cur = std::move(v);
        return;
    }
    items.emplace_back(std::string(key), std::move(v));
}

namespace {

CellValue opt_num(const std::optional<double>& v) {
    if (!v) return {};
    return *v;
}

// "+0.1", "-0.05": general format with a sign on values that are not negative.
std::string signed_g(double v) {
    std::string s = num::fmt_g(v, 6);
    // Negative zero is not below 0 but can print with its own minus; the second test keeps "+-0"
    // from coming out.
    if (!(v < 0) && (s.empty() || s[0] != '-')) s = "+" + s;
    return s;
}

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char ch : s)
        if (ch < '0' || ch > '9') return false;
    return true;
}

CellValue label_value(const std::string& label) {
    // Eighteen digits fit a long long, so std::stoll cannot overflow; a longer label stays text. A
    // label such as "007" becomes the number 7.
    if (all_digits(label) && label.size() <= 18) return static_cast<long long>(std::stoll(label));
    return label;
}

}  // namespace

std::string tol_text(const plan::Characteristic& c) {
    if (c.category && *c.category == "gdt") return c.usl ? num::fmt_g(*c.usl, 6) : std::string();
    if (!c.upper || !c.lower) return "";
    const double up = *c.upper, lo = *c.lower;
    // Limits of +0.1 and -0.1 sum to about zero and give "±0.1"; the tolerance absorbs
    // floating-point residue. Two zero limits skip this branch and give "0/0".
    if (std::fabs(up + lo) < 1e-9 && up != 0) return "±" + num::fmt_g(up, 6);
    auto part = [](double d) { return std::fabs(d) < 1e-12 ? std::string("0") : signed_g(d); };
    return part(up) + "/" + part(lo);
}

std::string manual_basis(const plan::Characteristic& c) {
    if (c.tol_source != "手工") return "";
    std::vector<std::string> kept;
    if (c.lsl) kept.push_back("下限 " + num::fmt_g(*c.lsl, 10));
    if (c.usl) kept.push_back("上限 " + num::fmt_g(*c.usl, 10));
    if (kept.empty()) return "（手工清除限值，不按数值判定）";
    return "（手工按" + text::join(kept, "、") + "判定）";
}

DetailRecord detail_values(const plan::Characteristic& c, bool full, const std::map<int, int>* views) {
    const bool tech = c.origin == kv::plan::Origin::tech;
    const std::string category = c.category.value_or("");
    const bool gdt = category == "gdt";
    const std::string tol = tol_text(c);

    std::string raw;
    if (tech) {
        // A measurable requirement is shown by its name when the limits have columns of their own;
        // otherwise its whole text is used.
        raw = "第" + std::to_string(c.tech_seq.value_or(0)) + "条：" +
              (category == "measurable" && !full ? c.name : c.raw);
    } else if (full && c.tol_general && !tol.empty()) {
        // "25" with "±0.1" becomes "25±0.1", while "+0.1/0" is set off by a space: "25 +0.1/0".
        raw = c.raw + (text::starts_with(tol, "±") ? tol : " " + tol);
        if (c.tol_assumed) raw += tpl::ASSUMED_MARK;
    } else {
        raw = c.raw;
    }
    raw += manual_basis(c);

    CellValue view;
    if (!tech && c.view) {
        view = static_cast<long long>(*c.view);
        // A view index that `views` does not list keeps its stored number.
        if (views && !views->empty()) {
            auto it = views->find(*c.view);
            if (it != views->end()) view = static_cast<long long>(it->second);
        }
    }

    std::vector<std::string> note;
    if (!c.remark.empty()) note.push_back(c.remark);
    if (c.tol_assumed)
        note.push_back("未注公差按默认 " + text::replace_all(c.tol_source, "（默认）", "") + "（图纸未声明，未确认）");
    // Below PLAN_CONF_OK an unconfirmed item gets a note even when it has no remarks of its own;
    // at or above it, only existing remarks are added.
    if (!c.confirmed) {
        const std::string notes = c.notes();
        if (c.confidence < plan::PLAN_CONF_OK)
            note.push_back("需核对：" + (notes.empty() ? std::string("识别不完整") : notes));
        else if (!notes.empty())
            note.push_back(notes);
    }
    const std::string note_text = text::join(note, "；");

    std::string cat = c.category_label();
    if (cat.empty()) cat = category;

    DetailRecord r;
    r.items.reserve(tpl::DETAIL_KEYS.size());
    r.set("no", label_value(c.label));
    r.set("view", view);
    r.set("category", cat);
    r.set("raw", raw);
    r.set("nominal", opt_num(c.nominal));
    // For "gdt" the deviations stay empty, because tol_text has already put the upper limit into
    // the tolerance text.
    r.set("upper", gdt ? CellValue{} : opt_num(c.upper));
    r.set("lower", gdt ? CellValue{} : opt_num(c.lower));
    r.set("tol", tol);
    r.set("usl", opt_num(c.usl));
    r.set("lsl", opt_num(c.lsl));
    r.set("gauge", c.gauge);
    r.set("key", c.is_key ? CellValue{std::string("★")} : CellValue{});
    r.set("note", note_text.empty() ? CellValue{} : CellValue{note_text});
    return r;
}

}  // namespace kv::templ
