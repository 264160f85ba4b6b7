// Detail row values of a characteristic: numbers, views, drawing texts in ordinary and full
// mode, tolerance texts, hand-set limits and notes.
#include <gtest/gtest.h>

#include <functional>

#include "export/template_xlsx/detail.hpp"

namespace kv::templ {
namespace {

using plan::Characteristic;
using O = std::optional<double>;

Characteristic dimension() {
    Characteristic c;
    c.id = 1;
    c.origin = kv::plan::Origin::dimension;
    c.raw = "20";
    c.category = "length";
    c.label = "1";
    c.confidence = 1.0;
    return c;
}

// A technical requirement built over the baseline. Its view is 0, which the table's numbering maps
// to 1, so the empty view cell expected for it shows that the view is held back, not that the
// mapping lacks an entry.
Characteristic check() {
    Characteristic c = dimension();
    c.origin = kv::plan::Origin::tech;
    c.category = "measurable";
    c.tech_seq = 3;
    c.name = "硬度";
    c.raw = "硬度HRC28~32";
    c.view = 0;
    return c;
}

// Flattens the variant so one text column can state the expected type as well as the value: the
// integer 12 gives "int:12", the text "12" stays "12". An empty string gives "" while an empty
// cell gives "<empty>". The last get throws if the value is none of the handled alternatives.
std::string text_of(const CellValue& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    if (is_empty(v)) return "<empty>";
    if (const auto* i = std::get_if<long long>(&v)) return "int:" + std::to_string(*i);
    return "real:" + std::to_string(std::get<double>(v));
}

TEST(DetailValues, TableOfTexts) {
    struct Case {
        const char* what;
        std::function<void(Characteristic&)> edit;
        bool full;
        const char* key;
        const char* want;
    };
    // Stored view index to the number shown. Index 5 has no entry on purpose, so the case
    // "unmapped view" reaches the fallback to the stored index.
    const std::map<int, int> views = {{0, 1}, {2, 2}};
    // The deviation cases fix the form of the tolerance text: equal and opposite values fold into
    // ±0.1, a pair of zeros stays 0/0, 1e-13 counts as 0, and one missing deviation gives no text.
    // Note parts are joined by ； in the order remark, assumed tolerance, request to check;
    // confirming the item drops that request together with its note.
    const Case cases[] = {
        {"numeric label", [](auto& c) { c.label = "12"; }, false, "no", "int:12"},
        {"tech label", [](auto& c) { c.label = "技3"; }, false, "no", "技3"},
        {"empty label", [](auto& c) { c.label = ""; }, false, "no", ""},
        {"measurable check", [](auto& c) { c = check(); }, false, "raw", "第3条：硬度"},
        {"measurable check full", [](auto& c) { c = check(); }, true, "raw", "第3条：硬度HRC28~32"},
        {"check has no view", [](auto& c) { c = check(); }, false, "view", "<empty>"},
        {"mapped view", [](auto& c) { c.view = 2; }, false, "view", "int:2"},
        {"unmapped view", [](auto& c) { c.view = 5; }, false, "view", "int:5"},
        {"no category", [](auto& c) { c.category = "odd"; }, false, "category", "odd"},
        {"gdt name", [](auto& c) { c.category = "gdt"; c.name = "平面度"; }, false, "category", "平面度"},
        {"gdt tol", [](auto& c) { c.category = "gdt"; c.usl = 0.05; c.upper = 0.05; c.lower = 0.0; }, false, "tol", "0.05"},
        {"gdt no deviations", [](auto& c) { c.category = "gdt"; c.usl = 0.05; c.upper = 0.05; c.lower = 0.0; }, false, "upper", "<empty>"},
        {"gdt without usl", [](auto& c) { c.category = "gdt"; }, false, "tol", ""},
        {"symmetric", [](auto& c) { c.upper = 0.1; c.lower = -0.1; }, false, "tol", "±0.1"},
        {"zero pair", [](auto& c) { c.upper = 0.0; c.lower = 0.0; }, false, "tol", "0/0"},
        {"tiny upper", [](auto& c) { c.upper = 1e-13; c.lower = -0.1; }, false, "tol", "0/-0.1"},
        {"one sided", [](auto& c) { c.upper = 0.1; c.lower = 0.0; }, false, "tol", "+0.1/0"},
        {"both below", [](auto& c) { c.upper = -0.02; c.lower = -0.05; }, false, "tol", "-0.02/-0.05"},
        {"missing lower", [](auto& c) { c.upper = 0.1; }, false, "tol", ""},
        {"exponent", [](auto& c) { c.upper = 0.00001; c.lower = -0.00001; }, false, "tol", "±1e-05"},
        {"general full", [](auto& c) { c.tol_general = true; c.upper = 0.1; c.lower = -0.1; }, true, "raw", "20±0.1"},
        {"general assumed full", [](auto& c) { c.tol_general = true; c.tol_assumed = true; c.upper = 0.1; c.lower = -0.1; }, true, "raw", "20±0.1（默认未注公差）"},
        {"general one sided full", [](auto& c) { c.tol_general = true; c.upper = 0.1; c.lower = 0.0; }, true, "raw", "20 +0.1/0"},
        {"general not full", [](auto& c) { c.tol_general = true; c.tol_assumed = true; c.upper = 0.1; c.lower = -0.1; }, false, "raw", "20"},
        {"general no deviations full", [](auto& c) { c.tol_general = true; }, true, "raw", "20"},
        {"drawn tolerance full", [](auto& c) { c.upper = 0.1; c.lower = -0.1; }, true, "raw", "20"},
        {"manual limits", [](auto& c) { c.tol_source = "手工"; c.lsl = 9.95; c.usl = 10.05; }, false, "raw", "20（手工按下限 9.95、上限 10.05判定）"},
        {"manual upper only", [](auto& c) { c.tol_source = "手工"; c.usl = 10.05; }, false, "raw", "20（手工按上限 10.05判定）"},
        {"manual cleared check", [](auto& c) { c = check(); c.tol_source = "手工"; }, false, "raw", "第3条：硬度（手工清除限值，不按数值判定）"},
        {"key mark", [](auto& c) { c.is_key = true; }, false, "key", "★"},
        {"no key mark", [](auto&) {}, false, "key", "<empty>"},
        {"low confidence", [](auto& c) { c.confidence = 0.5; }, false, "note", "需核对：识别不完整"},
        {"low confidence notes", [](auto& c) { c.confidence = 0.5; c.note = "a"; c.tol_note = "b"; }, false, "note", "需核对：a；b"},
        {"full confidence notes", [](auto& c) { c.tol_note = "x"; }, false, "note", "x"},
        {"confirmed", [](auto& c) { c.confidence = 0.5; c.note = "x"; c.confirmed = true; }, false, "note", "<empty>"},
        {"three parts", [](auto& c) { c.remark = "注意"; c.tol_assumed = true; c.tol_source = "GB/T 1804-m（默认）"; c.confidence = 0.5; }, false, "note",
         "注意；未注公差按默认 GB/T 1804-m（图纸未声明，未确认）；需核对：识别不完整"},
        {"no note", [](auto&) {}, false, "note", "<empty>"},
    };
    for (const auto& k : cases) {
        // A fresh item for each case, since the edits change it in place and would otherwise add
        // up.
        Characteristic c = dimension();
        k.edit(c);
        const DetailRecord r = detail_values(c, k.full, &views);
        EXPECT_EQ(text_of(r.get(k.key)), k.want) << k.what;
    }
}

TEST(DetailValues, AllKeysInOrderNumbersStayNumbers) {
    Characteristic c = dimension();
    c.nominal = 20.0;
    c.upper = 0.1;
    c.lower = -0.1;
    c.usl = 20.1;
    c.lsl = 19.9;
    c.view = 2;
    // Called without the full flag and without a view numbering, so the defaults of both are
    // covered here.
    const DetailRecord r = detail_values(c);
    std::vector<std::string> keys;
    for (const auto& [k, v] : r.items) keys.push_back(k);
    // Compares the whole list, so order counts. The item sets no gauge, key mark or note, yet
    // their keys must be there.
    EXPECT_EQ(keys, (std::vector<std::string>{"no", "view", "category", "raw", "nominal", "upper", "lower", "tol",
                                              "usl", "lsl", "gauge", "key", "note"}));
    // std::get throws if the value was turned into text, so this checks the type along with the
    // number.
    EXPECT_EQ(std::get<double>(r.get("usl")), 20.1);
    EXPECT_EQ(std::get<double>(r.get("lower")), -0.1);
    EXPECT_EQ(text_of(r.get("view")), "int:2");  // no view numbering: stored index
    // An empty numbering must act like none at all: index 2 is shown as stored.
    const std::map<int, int> none;
    EXPECT_EQ(text_of(detail_values(c, false, &none).get("view")), "int:2");
}

TEST(DetailValues, ManualBasisAlone) {
    Characteristic c = dimension();
    EXPECT_EQ(manual_basis(c), "");
    c.tol_source = "手工";
    EXPECT_EQ(manual_basis(c), "（手工清除限值，不按数值判定）");
    // In doubles 0.1 + 0.2 is slightly more than 0.3, so this shows that the limit is rounded for
    // display. Setting one limit also switches the text from "cleared" to naming that limit.
    c.lsl = 0.1 + 0.2;
    EXPECT_EQ(manual_basis(c), "（手工按下限 0.3判定）");
}

}  // namespace
}  // namespace kv::templ
