#include "extract/titleblock.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>

#include "core/config.hpp"
#include "util/regex.hpp"
#include "util/stats.hpp"
#include "util/text.hpp"

namespace kv::titleblock {

namespace {

struct Settings {
    double big_ratio;
    double ocr_min_score;
};

const Settings& settings() {
    static kv::config::Cached<Settings> cache([] {
        const auto& rec = kv::config::load("extract");
        const auto& sec = kv::config::section(rec, "titleblock", "extract");
        return Settings{kv::config::number(sec, "big_ratio", "extract.titleblock"),
                        kv::config::number(sec, "ocr_min_score", "extract.titleblock")};
    });
    return cache.get();
}

const kv::Regex& cjk_re() {
    static const kv::Regex re("[一-鿿]");
    return re;
}

const kv::Regex& scale_re() {
    static const kv::Regex re(R"(^\d+(?:\.\d+)?\s*:\s*\d+(?:\.\d+)?$)");
    return re;
}

const kv::Regex& digit_re() {
    static const kv::Regex re(R"(\d)");
    return re;
}

constexpr std::array<std::string_view, 13> COMPANY_SUFFIX = {
    "有限公司", "公司", "集团", "科技", "机械", "动力", "轴承", "工厂", "制造", "实业", "精密", "电器", "零部件"};

bool is_chinese(const std::string& s) { return cjk_re().search(s).has_value(); }

bool has_company_ending(std::string_view s) {
    return std::any_of(COMPANY_SUFFIX.begin(), COMPANY_SUFFIX.end(),
                       [s](std::string_view suf) { return s.ends_with(suf); });
}

using kv::stats::median;

// Lowest recognition score of a run's characters; a run without characters has no low score.
double min_score(const kv::runs::Run& run) {
    double m = std::numeric_limits<double>::infinity();
    for (const auto& c : run.chars) m = std::min(m, c.score);
    return m;
}

}  // namespace

TitleInfo read_title_block(const std::vector<kv::runs::Run>& runs, const std::vector<Rect>& tables, bool ocr) {
    const Settings& cfg = settings();
    TitleInfo info;
    for (const auto& table : tables) {
        std::vector<const kv::runs::Run*> rs;
        for (const auto& run : runs)
            if (kv::regions::inside(run.center(), table)) rs.push_back(&run);
        if (rs.size() < 3) continue;

        std::vector<double> ems;
        ems.reserve(rs.size());
        for (const auto* r : rs) ems.push_back(r->em);
        const double typical = median(std::move(ems));

        std::vector<const kv::runs::Run*> big;
        for (const auto* r : rs)
            if (r->em >= cfg.big_ratio * typical) big.push_back(r);
        std::stable_sort(big.begin(), big.end(), [](const auto* a, const auto* b) { return a->em > b->em; });
        if (ocr) {
            std::erase_if(big, [&](const auto* r) { return !(min_score(*r) >= cfg.ocr_min_score); });
        }

        std::vector<std::string> big_plain;
        big_plain.reserve(big.size());
        for (const auto* r : big) big_plain.push_back(r->plain());

        std::vector<std::size_t> cjk;
        for (std::size_t i = 0; i < big.size(); ++i)
            if (is_chinese(big_plain[i])) cjk.push_back(i);

        if (info.company.empty()) {
            for (std::size_t i : cjk) {
                if (has_company_ending(big_plain[i])) {
                    info.company = big_plain[i];
                    break;
                }
            }
        }
        if (info.part_name.empty()) {
            for (std::size_t i : cjk) {
                if (big_plain[i] != info.company) {
                    info.part_name = big_plain[i];
                    break;
                }
            }
        }
        if (info.drawing_no.empty() && !ocr) {
            for (std::size_t i = 0; i < big.size(); ++i) {
                const std::string& t = big_plain[i];
                if (!is_chinese(t) && digit_re().search(t) && !scale_re().search(t) && kv::text::length(t) >= 2) {
                    info.drawing_no = t;
                    break;
                }
            }
        }
    }
    return info;
}

}  // namespace kv::titleblock
