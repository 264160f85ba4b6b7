// Duplicate hints: the later of two drawing-toleranced dimensions with equal values that lie
// in different views is pointed at the earlier one. Nothing is ever merged here.
#include "domain/plan.hpp"
#include "util/text.hpp"

namespace kv::plan {

namespace {

struct DupKey {
    bool frame = false;
    std::optional<std::string> category;
    // dimensions
    std::optional<double> nominal, upper, lower;
    std::optional<std::string> thread;
    // frames
    std::string name;
    std::optional<double> usl;
    std::string raw;

    bool operator==(const DupKey&) const = default;
};

std::string without_space(std::string_view s) {
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t start = i;
        char32_t cp = kv::text::next_cp(s, i);
        if (!kv::text::py_isspace(cp)) out.append(s.substr(start, i - start));
    }
    return out;
}

DupKey key_of(const Characteristic& c) {
    DupKey k;
    k.category = c.category;
    if (c.category && *c.category == "gdt") {
        k.frame = true;
        k.name = c.name;
        k.usl = c.usl;
        k.raw = without_space(c.raw);
    } else {
        k.nominal = c.nominal;
        k.upper = c.upper;
        k.lower = c.lower;
        k.thread = c.thread;
    }
    return k;
}

std::string strip_hints(const std::string& note) {
    std::vector<std::string> keep;
    for (auto& piece : kv::text::split(note, "；"))
        if (!kv::text::starts_with(piece, DUPLICATE_NOTE)) keep.push_back(piece);
    return kv::text::join(keep, "；");
}

}  // namespace

void hint_duplicates(Plan& plan) {
    // The rows are listed first, so that a balloon naming no characteristic fails the call
    // before any mark is touched.
    std::vector<std::size_t> rows;
    for (const auto& r : plan.inspection_rows()) rows.push_back(r.char_index);

    for (auto& c : plan.characteristics) {
        if (!c.maybe_same_as) continue;
        c.maybe_same_as.reset();
        c.note = strip_hints(c.note);
    }

    std::vector<std::pair<DupKey, std::size_t>> first;
    for (std::size_t ci : rows) {
        Characteristic& c = plan.characteristics[ci];
        if (c.origin != Origin::dimension || c.tol_source != "图纸") continue;
        DupKey key = key_of(c);
        const std::pair<DupKey, std::size_t>* hit = nullptr;
        for (const auto& e : first)
            if (e.first == key) {
                hit = &e;
                break;
            }
        if (!hit) {
            first.emplace_back(std::move(key), ci);
            continue;
        }
        const Characteristic& f = plan.characteristics[hit->second];
        if (f.view == c.view) continue;
        c.maybe_same_as = f.id;
        std::string sentence = std::string(DUPLICATE_NOTE) + "「" + f.raw +
                               "」数值相同，可能是同一尺寸，确认后可合并";
        c.note = c.note.empty() ? sentence : c.note + "；" + sentence;
    }
}

}  // namespace kv::plan
