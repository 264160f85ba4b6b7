// Balloon zones: on a page with zones only the dimension balloons inside them stay shown;
// the others are parked until the zones change. Also the views shown and their numbers.
#include <set>
#include <unordered_set>

#include "domain/plan.hpp"

namespace kv::plan {

bool in_rect(const Balloon& b, const Rect& rect) {
    double cx = (b.target[0] + b.target[2]) / 2.0;
    double cy = (b.target[1] + b.target[3]) / 2.0;
    return rect[0] <= cx && cx <= rect[2] && rect[1] <= cy && cy <= rect[3];
}

bool in_zone(const Plan& plan, const Balloon& b) {
    bool any = false;
    for (const auto& z : plan.zones) {
        if (z.page != b.page) continue;
        any = true;
        if (in_rect(b, z.rect)) return true;
    }
    return !any;
}

void apply_zones(Plan& plan) {
    // Worked out on a copy: a balloon naming no characteristic, or a failure of the
    // numbering, leaves the plan as it was.
    Plan next = plan;
    std::vector<Balloon> shown;
    std::vector<Balloon> parked;
    auto sort_one = [&](const Balloon& b) {
        const Characteristic& c = plan.characteristic(b.characteristic_id);
        bool keep = c.origin != Origin::dimension || c.added || in_zone(plan, b);
        (keep ? shown : parked).push_back(b);
    };
    for (const auto& b : plan.balloons) sort_one(b);
    for (const auto& b : plan.parked) sort_one(b);
    next.balloons = std::move(shown);
    next.parked = std::move(parked);
    renumber(next);
    hint_duplicates(next);
    plan = std::move(next);
}

int hidden_count(const Plan& plan) {
    std::unordered_set<int> shown;
    for (const auto& b : plan.balloons) shown.insert(b.characteristic_id);
    std::set<int> hidden;
    for (const auto& b : plan.parked)
        if (!shown.count(b.characteristic_id)) hidden.insert(b.characteristic_id);
    return static_cast<int>(hidden.size());
}

std::vector<View> visible_views(const Plan& plan) {
    std::set<int> zoned;
    for (const auto& z : plan.zones) zoned.insert(z.page);
    std::set<int> used;
    for (const auto& b : plan.balloons) {
        const Characteristic& c = plan.characteristic(b.characteristic_id);
        if (c.view) used.insert(*c.view);
    }
    std::vector<View> out;
    for (const auto& v : plan.views)
        if (!zoned.count(v.page) || used.count(v.index)) out.push_back(v);
    return out;
}

std::map<int, int> view_numbers(const Plan& plan) {
    std::map<int, int> out;
    int n = 0;
    for (const auto& v : visible_views(plan)) out[v.index] = ++n;
    return out;
}

}  // namespace kv::plan
