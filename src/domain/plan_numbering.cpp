// Reading order and balloon numbering: numbers follow the characteristics, page after page,
// view after view, and inside a view row by row from top to bottom, left to right.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/config.hpp"
#include "domain/plan.hpp"
#include "util/errors.hpp"
#include "util/stats.hpp"

namespace kv::plan {

namespace {
// The rectangle holds two opposite corners as x, y, x, y, so the centre is the mean of each pair.
Point center_of(const Rect& r) { return {(r[0] + r[2]) / 2.0, (r[1] + r[3]) / 2.0}; }
}  // namespace

// Returns a reordering of the indexes into boxes, each exactly once; the boxes themselves don't
// move.
std::vector<std::size_t> reading_order_indexes(const std::vector<Rect>& boxes, double row_tol) {
    // A not-a-number coordinate (from a damaged plan file, say) sorts after every number, so
    // that the sorts keep a strict weak order.
    auto key = [](double v) { return std::isnan(v) ? std::numeric_limits<double>::infinity() : v; };
    std::vector<Point> centers;
    centers.reserve(boxes.size());
    for (const auto& b : boxes) {
        Point c = center_of(b);
        centers.emplace_back(key(c.first), key(c.second));
    }
    std::vector<std::size_t> order(boxes.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // First by height only; the rows are then cut from this order, which is why it has to come
    // before the sort by x.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return centers[a].second < centers[b].second;
    });
    std::vector<std::size_t> out;
    out.reserve(order.size());
    std::size_t i = 0;
    while (i < order.size()) {
        // A row is measured from its topmost centre, not from the previous box, so a slanting run
        // can't drag it down the page. With a tolerance of 5 and heights 10, 14 and 18, the box at
        // 14 joins the row but 18 starts a new one.
        double top = centers[order[i]].second;
        // Starting one past i puts at least one box in each row, so the loop ends whatever the
        // tolerance. Two infinite heights differ by NaN, fail the test and land in separate rows.
        std::size_t j = i + 1;
        while (j < order.size() && centers[order[j]].second - top <= row_tol) ++j;
        std::vector<std::size_t> row(order.begin() + static_cast<std::ptrdiff_t>(i),
                                     order.begin() + static_cast<std::ptrdiff_t>(j));
        // Stable, so boxes with the same x keep their top-to-bottom order.
        std::stable_sort(row.begin(), row.end(), [&](std::size_t a, std::size_t b) {
            return centers[a].first < centers[b].first;
        });
        out.insert(out.end(), row.begin(), row.end());
        i = j;
    }
    return out;
}

namespace {

using kv::stats::median;

}  // namespace

// Works out the full sequence first and writes labels, numbers and balloon flags only afterwards,
// so a missing setting or an unknown characteristic id throws with the plan untouched.
void renumber(Plan& plan) {
    const auto& cfg = kv::config::load("balloon");
    const auto& sec = kv::config::section(cfg, "numbering", "balloon");

    // Index of each characteristic by id (first one wins, as in the look-up by id).
    std::unordered_map<int, std::size_t> by_id;
    for (std::size_t i = 0; i < plan.characteristics.size(); ++i)
        by_id.emplace(plan.characteristics[i].id, i);
    auto index_of = [&](int cid) -> std::size_t {
        auto it = by_id.find(cid);
        if (it == by_id.end()) throw KeyError("没有编号为 " + std::to_string(cid) + " 的特性");
        return it->second;
    };

    // Ballooned characteristics, in the order of their first balloon.
    std::vector<std::size_t> ballooned;
    std::unordered_set<int> ballooned_ids;
    for (const auto& b : plan.balloons) {
        if (ballooned_ids.count(b.characteristic_id)) continue;
        // The look-up comes before any write, so a balloon with an unknown id stops the run here.
        ballooned.push_back(index_of(b.characteristic_id));
        ballooned_ids.insert(b.characteristic_id);
    }
    std::vector<std::size_t> dims;
    for (std::size_t ci : ballooned)
        if (plan.characteristics[ci].origin == Origin::dimension) dims.push_back(ci);

    double row_em = kv::config::number(sec, "row_tolerance_em", "balloon.numbering");
    std::vector<double> ems;
    // Sizes of zero or less are left out so that they can't pull the median down.
    for (std::size_t ci : dims)
        if (plan.characteristics[ci].em > 0.0) ems.push_back(plan.characteristics[ci].em);
    // The row tolerance scales with the typical text size. Sizes 2, 3 and 10 have the median 3, so
    // one large text doesn't merge rows; a setting of 0.5 would then give 1.5.
    double row_tol = row_em * median(ems);

    std::set<int> pages;
    std::set<int> view_indexes;
    for (const auto& v : plan.views) {
        pages.insert(v.page);
        view_indexes.insert(v.index);
    }
    // Pages without a view must be in the set too, or their dimensions would never be placed. The
    // set also makes the pages run in ascending order.
    for (std::size_t ci : dims) pages.insert(plan.characteristics[ci].page);

    std::vector<std::size_t> sequence;
    std::vector<char> placed(plan.characteristics.size(), 0);
    auto place = [&](std::size_t ci) {
        // A characteristic is numbered once, even when two views share an index.
        if (placed[ci]) return;
        placed[ci] = 1;
        sequence.push_back(ci);
    };
    for (int page : pages) {
        for (const auto& v : plan.views) {
            if (v.page != page) continue;
            std::vector<std::size_t> members;
            for (std::size_t ci : dims)
                if (plan.characteristics[ci].view == v.index) members.push_back(ci);
            auto ordered = reading_order(
                members, [&](std::size_t ci) { return plan.characteristics[ci].bbox; }, row_tol);
            for (std::size_t ci : ordered) place(ci);
        }
        // Dimensions with no view, or with a view index the plan doesn't hold, follow the page's
        // views in the order of their first balloon, not in reading order.
        for (std::size_t ci : dims) {
            const auto& c = plan.characteristics[ci];
            if (c.page == page && (!c.view || !view_indexes.count(*c.view))) place(ci);
        }
    }
    // Ballooned characteristics that are not dimensions come after the dimensions of all pages.
    for (std::size_t ci : ballooned)
        if (plan.characteristics[ci].origin != Origin::dimension) place(ci);

    // Everything that can fail has run; now write.
    std::unordered_map<int, int> number_of;
    for (std::size_t n = 0; n < sequence.size(); ++n) {
        auto& c = plan.characteristics[sequence[n]];
        c.label = std::to_string(n + 1);
        number_of.emplace(c.id, static_cast<int>(n + 1));
    }
    // Tech characteristics without a balloon get a run of their own, 技1, 技2 and so on in stored
    // order, and use up none of the balloon numbers. Others without a balloon lose their label.
    int k = 0;
    for (auto& c : plan.characteristics) {
        if (ballooned_ids.count(c.id)) continue;
        if (c.origin == Origin::tech) {
            c.label = "技" + std::to_string(++k);
        } else {
            c.label.clear();
        }
    }
    // Balloons of the same characteristic share its number. The key flag and low-confidence mark
    // are copies, so they follow a change in the characteristic only when this runs again.
    for (auto& b : plan.balloons) {
        const auto& c = plan.characteristics[index_of(b.characteristic_id)];
        auto it = number_of.find(c.id);
        b.number = it == number_of.end() ? 0 : it->second;
        b.is_key = c.is_key;
        b.low_confidence = c.confidence < PLAN_CONF_OK;
    }
    // Stored order now follows the numbers, so the next run meets the non-dimension
    // characteristics in the same order and keeps their sequence.
    std::stable_sort(plan.balloons.begin(), plan.balloons.end(),
                     [](const Balloon& a, const Balloon& b) { return a.number < b.number; });
}

}  // namespace kv::plan
