// The drawing-to-plan flow on the shared real drawings, compared with golden lists of their
// callouts (read by a person from the drawings themselves, tests/golden/<drawing>.json), and on
// the GB drawing family of the sample generator, compared with the answer keys the generator
// wrote from what it drew (kept in tests/golden/gb/<drawing>.json; the generator's fresh key
// must stay the same).
//
// A golden callout is found when an unmatched characteristic of origin "dimension" has the
// same nominal value and, where the golden list gives them, the same upper and lower limits;
// a frame matches on its characteristic (symbol) and tolerance value. Matching is greedy and
// one-to-one in golden order. Characteristics of origin "dimension" left over are extras.
//
// Each drawing has a floor in tests/golden/floors.json ({"min_found", "max_extra"}) recorded
// from what the flow achieves: a drawing that finds fewer callouts or reports more extras
// fails, so a change cannot silently lose what works. The summary prints recall and
// precision over the whole set and the floors the current flow would record, and holds both
// against the overall floors (floors.json key "overall": {"min_recall", "min_precision"}).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "domain/gdt.hpp"
#include "domain/plan.hpp"
#include "importer/install.hpp"
#include "workflow/workflow.hpp"

namespace {

// Picture pages are read through the real text recognition, as the program reads them.
const bool real_import = (kv::importer::install_real_import(), true);

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using kv::plan::Characteristic;

constexpr double EPS = 1e-6;

fs::path golden_dir() { return fs::path(KV_SOURCE_DIR) / "tests" / "golden"; }
fs::path gb_key_dir() { return golden_dir() / "gb"; }
fs::path drawing_dir() { return fs::path(KV_SHARED_DIR "/drawings/pdf"); }
fs::path samples_dir() { return fs::path(KV_SAMPLES_DIR); }

// A drawing of the generated family has its key under gb/ and its file in the samples folder.
bool generated(const std::string& drawing) { return fs::exists(gb_key_dir() / (drawing + ".json")); }
fs::path key_path(const std::string& drawing) {
    return (generated(drawing) ? gb_key_dir() : golden_dir()) / (drawing + ".json");
}
fs::path drawing_path(const std::string& drawing) {
    return (generated(drawing) ? samples_dir() : drawing_dir()) / drawing;
}

Json read_json(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + p.string());
    return Json::parse(in);
}

// The golden files present in one folder, sorted by drawing name.
std::vector<std::string> drawings_in(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        const std::string f = e.path().filename().string();
        if (e.path().extension() != ".json" || f == "floors.json") continue;
        names.push_back(f.substr(0, f.size() - 5));
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> shared_drawings() { return drawings_in(golden_dir()); }
std::vector<std::string> gb_drawings() { return drawings_in(gb_key_dir()); }
std::vector<std::string> golden_drawings() {
    auto names = shared_drawings();
    const auto gb = gb_drawings();
    names.insert(names.end(), gb.begin(), gb.end());
    return names;
}

std::optional<double> opt_num(const Json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

bool near(std::optional<double> a, double b) { return a && std::fabs(*a - b) <= EPS; }

// Characteristic name of a frame symbol as drawn ("//" and "∥" both give 平行度).
std::string frame_name(const std::string& symbol) {
    for (const auto& row : kv::gdt::SYMBOLS())
        if (row.symbol == symbol) return std::string(row.name);
    return symbol;  // a name typed instead of a symbol
}

// Major diameter of a metric thread designation ("M8X1.25-6H" gives 8), or none.
std::optional<double> thread_major(const std::optional<std::string>& thread) {
    if (!thread || thread->size() < 2 || ((*thread)[0] != 'M' && (*thread)[0] != 'm')) return std::nullopt;
    std::size_t n = 1;
    while (n < thread->size() && (std::isdigit(static_cast<unsigned char>((*thread)[n])) || (*thread)[n] == '.')) ++n;
    if (n == 1) return std::nullopt;
    try {
        return std::stod(thread->substr(1, n - 1));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool matches(const Json& g, const Characteristic& c) {
    if (c.origin != kv::plan::Origin::dimension) return false;
    const std::string kind = g.value("kind", "dimension");
    if (kind == "gdt") {
        if (!c.category || *c.category != "gdt") return false;
        const auto value = opt_num(g, "value");
        if (!value || !near(c.usl, *value)) return false;  // a frame's upper limit is its value
        return c.name == frame_name(g.value("symbol", ""));
    }
    if (c.category && *c.category == "gdt") return false;
    const auto nominal = opt_num(g, "nominal");
    if (!nominal) return false;
    // A thread reading carries its size in the designation rather than as a nominal value.
    const bool thread_size = kind == "thread" && !c.nominal && c.category && *c.category == "thread" &&
                             near(thread_major(c.thread), *nominal);
    if (!thread_size && !near(c.nominal, *nominal)) return false;
    if (auto usl = opt_num(g, "usl"); usl && !near(c.usl, *usl)) return false;
    if (auto lsl = opt_num(g, "lsl"); lsl && !near(c.lsl, *lsl)) return false;
    return true;
}

std::string fmt_opt(std::optional<double> v) {
    if (!v) return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", *v);
    return buf;
}

std::string describe(const Characteristic& c) {
    return "\"" + c.raw + "\" [" + c.category.value_or("?") + " " + fmt_opt(c.nominal) + " " +
           fmt_opt(c.lsl) + ".." + fmt_opt(c.usl) + "]";
}

struct Outcome {
    std::string drawing;
    std::size_t golden = 0;
    std::size_t found = 0;
    std::vector<std::string> missed;
    std::vector<std::string> extra;
    std::string error;  // the flow failed on this drawing
};

Outcome compare(const std::string& drawing) {
    Outcome out;
    out.drawing = drawing;
    const Json golden = read_json(key_path(drawing));
    const Json& callouts = golden.at("callouts");
    out.golden = callouts.size();

    std::vector<const Characteristic*> pool;
    try {
        auto [pages, plan] = kv::workflow::plan_drawing_pages(drawing_path(drawing).string());
        (void)pages;
        static std::map<std::string, kv::plan::Plan> keep;  // the plan outlives the pointers
        keep[drawing] = std::move(plan);
        for (const auto& c : keep[drawing].characteristics)
            if (c.origin == kv::plan::Origin::dimension) pool.push_back(&c);
    } catch (const std::exception& e) {
        out.error = e.what();
    }

    std::vector<bool> used(pool.size(), false);
    for (const auto& g : callouts) {
        bool hit = false;
        for (std::size_t i = 0; i < pool.size() && !hit; ++i) {
            if (used[i] || !matches(g, *pool[i])) continue;
            used[i] = true;
            hit = true;
        }
        if (hit) {
            ++out.found;
            continue;
        }
        std::string text = "\"" + g.value("text", "") + "\"";
        // A reading with the right nominal but other limits is worth naming.
        const auto nominal = opt_num(g, "nominal");
        for (std::size_t i = 0; i < pool.size() && nominal; ++i)
            if (!used[i] && near(pool[i]->nominal, *nominal) &&
                !(pool[i]->category && *pool[i]->category == "gdt")) {
                text += " (read as " + describe(*pool[i]) + ")";
                break;
            }
        out.missed.push_back(text);
    }
    for (std::size_t i = 0; i < pool.size(); ++i)
        if (!used[i]) out.extra.push_back(describe(*pool[i]));
    return out;
}

void print(const Outcome& o) {
    std::ostringstream s;
    s << "[golden] " << o.drawing << ": golden " << o.golden << ", found " << o.found << ", missed "
      << o.missed.size() << ", extra " << o.extra.size() << "\n";
    if (!o.error.empty()) s << "  flow failed: " << o.error << "\n";
    for (const auto& m : o.missed) s << "  missed " << m << "\n";
    for (const auto& e : o.extra) s << "  extra  " << e << "\n";
    std::fputs(s.str().c_str(), stdout);
}

// One result per drawing, computed once per process.
const Outcome& outcome(const std::string& drawing) {
    static std::map<std::string, Outcome> cache;
    auto it = cache.find(drawing);
    if (it == cache.end()) {
        it = cache.emplace(drawing, compare(drawing)).first;
        print(it->second);
    }
    return it->second;
}

const Json& floors() {
    static const Json f = read_json(golden_dir() / "floors.json");
    return f;
}

class Golden : public ::testing::TestWithParam<std::string> {};

TEST_P(Golden, StaysAboveItsFloor) {
    const std::string& drawing = GetParam();
    ASSERT_TRUE(fs::exists(drawing_path(drawing))) << "drawing missing: " << drawing;
    const auto it = floors().find(drawing);
    ASSERT_NE(it, floors().end()) << "no floor recorded in floors.json for " << drawing;
    const int min_found = it->value("min_found", 0);
    const int max_extra = it->value("max_extra", 0);

    const Outcome& o = outcome(drawing);
    EXPECT_GE(static_cast<long long>(o.found), min_found)
        << drawing << ": fewer callouts found than recorded" << (o.error.empty() ? "" : " (" + o.error + ")");
    EXPECT_LE(static_cast<long long>(o.extra.size()), max_extra) << drawing << ": more extras than recorded";
}

std::string param_name(const ::testing::TestParamInfo<std::string>& info) {
    std::string n;
    for (char ch : info.param) n += (std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_');
    return n;
}

INSTANTIATE_TEST_SUITE_P(RealDrawings, Golden, ::testing::ValuesIn(shared_drawings()), param_name);
INSTANTIATE_TEST_SUITE_P(GbFamily, Golden, ::testing::ValuesIn(gb_drawings()), param_name);

// The kept answer keys are the ones the generator writes beside its drawings.
TEST(GoldenFiles, GbKeysAreTheGeneratorsOwn) {
    const auto names = gb_drawings();
    ASSERT_GE(names.size(), 8u);
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const fs::path fresh = samples_dir() / (name + ".json");
        ASSERT_TRUE(fs::exists(fresh)) << "the generator wrote no key for " << name;
        EXPECT_EQ(read_json(fresh), read_json(key_path(name)));
    }
}

// Every golden file is well formed: the drawing it names, and the fields each kind needs.
TEST(GoldenFiles, AreWellFormed) {
    const auto names = golden_drawings();
    ASSERT_FALSE(names.empty());
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const Json g = read_json(key_path(name));
        EXPECT_EQ(g.value("drawing", ""), name);
        ASSERT_TRUE(g.contains("callouts") && g["callouts"].is_array());
        for (const auto& c : g["callouts"]) {
            SCOPED_TRACE(c.dump());
            ASSERT_TRUE(c.contains("text") && c["text"].is_string());
            const std::string kind = c.value("kind", "");
            if (kind == "gdt") {
                EXPECT_TRUE(opt_num(c, "value").has_value());
                EXPECT_TRUE(c.contains("symbol") && c["symbol"].is_string());
                EXPECT_TRUE(c.contains("datums") && c["datums"].is_array());
            } else {
                EXPECT_TRUE(kind == "dimension" || kind == "thread");
                ASSERT_TRUE(opt_num(c, "nominal").has_value());
                const auto usl = opt_num(c, "usl"), lsl = opt_num(c, "lsl");
                if (usl && lsl) {
                    EXPECT_LE(*lsl, *usl);
                }
            }
        }
    }
}

// Recall and precision over each set (printed and returned), and the floors the current flow
// achieves.
std::pair<double, double> summarise(const char* set, const std::vector<std::string>& names, Json& achieved) {
    std::size_t golden = 0, found = 0, extra = 0, golden_read = 0;
    for (const auto& name : names) {
        const Outcome& o = outcome(name);
        golden += o.golden;
        found += o.found;
        extra += o.extra.size();
        if (o.error.empty()) golden_read += o.golden;
        achieved[name] = {{"min_found", o.found}, {"max_extra", o.extra.size()}};
    }
    const double recall = golden ? static_cast<double>(found) / static_cast<double>(golden) : 0.0;
    const double precision =
        found + extra ? static_cast<double>(found) / static_cast<double>(found + extra) : 0.0;
    std::printf("[golden] %s: golden %zu, found %zu, extra %zu, recall %.1f%%, precision %.1f%%\n", set,
                golden, found, extra, 100.0 * recall, 100.0 * precision);
    if (golden_read != golden && golden_read > 0)
        std::printf("[golden] %s recall over the drawings the flow read: %.1f%%\n", set,
                    100.0 * static_cast<double>(found) / static_cast<double>(golden_read));
    return {recall, precision};
}

TEST(GoldenSummary, RecallAndPrecision) {
    Json achieved = Json::object();
    summarise("shared drawings", shared_drawings(), achieved);
    summarise("GB family", gb_drawings(), achieved);
    const auto [recall, precision] = summarise("overall", golden_drawings(), achieved);
    std::printf("[golden] achieved floors: %s\n", achieved.dump().c_str());
    // Overall floors, recorded like the per-drawing ones: a change may trade callouts between
    // drawings within their floors, but not lose recall or precision over the whole set.
    const auto it = floors().find("overall");
    ASSERT_NE(it, floors().end()) << "no overall floor recorded in floors.json";
    EXPECT_GE(recall, it->value("min_recall", 1.0)) << "overall recall below its recorded floor";
    EXPECT_GE(precision, it->value("min_precision", 1.0)) << "overall precision below its recorded floor";
}

}  // namespace
