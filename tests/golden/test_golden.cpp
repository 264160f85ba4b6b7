// The drawing-to-plan flow on the shared real drawings, compared with golden lists of their
// callouts (read by a person from the drawings themselves, tests/golden/<drawing>.json), and on
// the GB drawing family of the sample generator, compared with the answer keys the generator
// wrote from what it drew (kept in tests/golden/gb/<drawing>.json; the generator's fresh key
// must stay the same).
//
// A golden callout is found when a characteristic of origin "dimension" has the same nominal
// value and, where the golden list gives them, the same upper and lower limits and count; a
// frame matches on its characteristic (symbol) and tolerance value, and its count where given;
// a check of a technical-requirement clause (kind "tech") on its limits among the plan's
// requirement rows. Callouts and characteristics are paired one to one, as many pairs as can be
// made (a callout without limits never takes the reading that a toleranced callout of the same
// size needs). Characteristics of origin
// "dimension" left over are extras. A callout of a drawing of several sheets names its sheet
// ("page", counted from 1) and is found only by a reading on that sheet. A key that gives the
// header fields its title block holds ("title": {field: value}) is held to them on every road.
//
// The same drawings are read again as scans and pictures, through import and text recognition
// as the program reads them: each drawing of the generated family as a 300 dpi scanned PDF,
// each shared drawing as a 300 dpi JPEG picture (make_scans writes both into the test folder;
// the NIST sheets, of which the text road reads nothing, are left out). A scan or picture holds
// the drawing's first sheet only: the callouts of its other sheets are not counted there.
//
// Each drawing has a floor in tests/golden/floors.json ({"min_found", "max_extra"}; a
// recognised reading under "scan:<drawing>" or "picture:<drawing>") recorded from what the
// flow achieves: a drawing that finds fewer callouts or reports more extras fails, so a change
// cannot silently lose what works. The summary prints recall and precision over each set and
// the floors the current flow would record, and holds them against the overall floors
// (floors.json keys "overall", "overall_scans" and "overall_pictures": {"min_recall",
// "min_precision"}); for the recognised readings it also prints their recall over the callouts
// that the text road finds on the same drawings. Each recognised set is one test, in one process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "domain/plan.hpp"
#include "grammar/gdt.hpp"
#include "importer/importer.hpp"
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

// How a drawing is read: its own file, its 300 dpi scanned PDF, or its 300 dpi JPEG picture.
enum class Road { text, scan, picture };

std::string floor_key(const std::string& drawing, Road road) {
    switch (road) {
        case Road::scan: return "scan:" + drawing;
        case Road::picture: return "picture:" + drawing;
        default: return drawing;
    }
}

// The drawings read as pictures: the shared ones of which the text road reads something.
std::vector<std::string> picture_drawings() {
    std::vector<std::string> out;
    for (const auto& d : shared_drawings())
        if (d.rfind("nist_", 0) != 0) out.push_back(d);
    return out;
}

fs::path test_dir(const std::string& name) {
    const char* env = std::getenv("KV_TEST_TMP");
    fs::path dir = env && *env ? fs::path(env) : fs::temp_directory_path() / "kv_golden_tests";
    dir /= "golden_" + std::to_string(::getpid()) + "_" + name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// The working PDF of the drawing as the road reads it: the drawing itself, or its scan or
// picture made by make_scans and imported into a project folder of its own.
std::string road_file(const std::string& drawing, Road road) {
    if (road == Road::text) return drawing_path(drawing).string();
    const fs::path dir = test_dir(std::to_string(static_cast<int>(road)) + "_" + std::to_string(std::hash<std::string>{}(drawing)));
    const std::string cmd = std::string(KV_MAKE_SCANS) + " '" + drawing_path(drawing).string() + "' '" +
                            (dir / "page").string() + "' > /dev/null";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("make_scans failed on " + drawing);
    const fs::path src = dir / (road == Road::scan ? "page_300.pdf" : "page_300.jpg");
    return kv::importer::working_pdf(src, dir / "project").pdf.string();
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

// The sheet a callout stands on (counted from 1), or none for a drawing of one sheet.
std::optional<int> sheet_of(const Json& g) {
    const auto it = g.find("page");
    if (it == g.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<int>();
}

bool matches(const Json& g, const Characteristic& c) {
    if (const auto sheet = sheet_of(g); sheet && c.page != *sheet - 1) return false;
    // Where the list gives a count, the reading holds as many features.
    if (const auto it = g.find("count"); it != g.end() && it->is_number_integer() && c.count != it->get<int>())
        return false;
    const std::string kind = g.value("kind", "dimension");
    if (kind == "tech") {
        // a check of a technical-requirement clause: its limits
        if (c.origin != kv::plan::Origin::tech) return false;
        const auto usl = opt_num(g, "usl"), lsl = opt_num(g, "lsl");
        return (!usl || near(c.usl, *usl)) && (!lsl || near(c.lsl, *lsl));
    }
    if (c.origin != kv::plan::Origin::dimension) return false;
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
    std::vector<std::size_t> found_index;  // the golden callouts found, by their place in the list
    std::vector<std::string> title_wrong;  // the header fields of the key's "title" the plan gives otherwise
    std::string error;                     // the flow failed on this drawing
};

// The pairs of a largest one-to-one matching of callouts to readings: for each callout the
// reading it takes, or none. Callouts are served in golden order, each taking a free reading or
// one that an earlier callout can give up for another (augmenting paths).
std::vector<std::optional<std::size_t>> pair_up(const Json& callouts, const std::vector<const Characteristic*>& pool) {
    const std::size_t n = callouts.size();
    std::vector<std::vector<std::size_t>> fits(n);
    for (std::size_t g = 0; g < n; ++g)
        for (std::size_t i = 0; i < pool.size(); ++i)
            if (matches(callouts[g], *pool[i])) fits[g].push_back(i);
    std::vector<std::optional<std::size_t>> taken_by(pool.size());  // reading -> callout
    std::vector<bool> seen;
    const std::function<bool(std::size_t)> place = [&](std::size_t g) {
        for (std::size_t i : fits[g]) {
            if (seen[i]) continue;
            seen[i] = true;
            if (!taken_by[i] || place(*taken_by[i])) {
                taken_by[i] = g;
                return true;
            }
        }
        return false;
    };
    for (std::size_t g = 0; g < n; ++g) {
        seen.assign(pool.size(), false);
        place(g);
    }
    std::vector<std::optional<std::size_t>> out(n);
    for (std::size_t i = 0; i < pool.size(); ++i)
        if (taken_by[i]) out[*taken_by[i]] = i;
    return out;
}

Outcome compare(const std::string& drawing, Road road) {
    Outcome out;
    out.drawing = floor_key(drawing, road);
    const Json golden = read_json(key_path(drawing));
    Json callouts = Json::array();
    std::vector<std::size_t> place;  // each counted callout's place in the golden list
    for (std::size_t k = 0; k < golden.at("callouts").size(); ++k) {
        const Json& g = golden.at("callouts")[k];
        if (road != Road::text && sheet_of(g).value_or(1) != 1) continue;
        callouts.push_back(g);
        place.push_back(k);
    }
    out.golden = callouts.size();

    std::vector<const Characteristic*> pool;
    try {
        auto [pages, plan] = kv::workflow::plan_drawing_pages(road_file(drawing, road));
        (void)pages;
        static std::map<std::string, kv::plan::Plan> keep;  // the plan outlives the pointers
        keep[out.drawing] = std::move(plan);
        if (const auto title = golden.find("title"); title != golden.end())
            for (const auto& [field, want] : title->items())
                if (const std::string got = keep[out.drawing].header.get(field); got != want.get<std::string>())
                    out.title_wrong.push_back(field + " \"" + got + "\" (drawn \"" + want.get<std::string>() + "\")");
        for (const auto& c : keep[out.drawing].characteristics)
            if (c.origin == kv::plan::Origin::dimension || c.origin == kv::plan::Origin::tech) pool.push_back(&c);
    } catch (const std::exception& e) {
        out.error = e.what();
    }

    const auto pairs = pair_up(callouts, pool);
    std::vector<bool> used(pool.size(), false);
    for (const auto& p : pairs)
        if (p) used[*p] = true;
    for (std::size_t k = 0; k < callouts.size(); ++k) {
        const Json& g = callouts[k];
        if (pairs[k]) {
            ++out.found;
            out.found_index.push_back(place[k]);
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
        if (!used[i] && pool[i]->origin == kv::plan::Origin::dimension) out.extra.push_back(describe(*pool[i]));
    return out;
}

void print(const Outcome& o) {
    std::ostringstream s;
    s << "[golden] " << o.drawing << ": golden " << o.golden << ", found " << o.found << ", missed "
      << o.missed.size() << ", extra " << o.extra.size() << "\n";
    if (!o.error.empty()) s << "  flow failed: " << o.error << "\n";
    for (const auto& m : o.missed) s << "  missed " << m << "\n";
    for (const auto& e : o.extra) s << "  extra  " << e << "\n";
    for (const auto& t : o.title_wrong) s << "  header " << t << "\n";
    std::fputs(s.str().c_str(), stdout);
}

// One result per drawing and road, computed once per process.
const Outcome& outcome(const std::string& drawing, Road road = Road::text) {
    static std::map<std::string, Outcome> cache;
    const std::string key = floor_key(drawing, road);
    auto it = cache.find(key);
    if (it == cache.end()) {
        it = cache.emplace(key, compare(drawing, road)).first;
        print(it->second);
    }
    return it->second;
}

const Json& floors() {
    static const Json f = read_json(golden_dir() / "floors.json");
    return f;
}

void hold_floor(const std::string& drawing, Road road) {
    ASSERT_TRUE(fs::exists(drawing_path(drawing))) << "drawing missing: " << drawing;
    const std::string key = floor_key(drawing, road);
    const auto it = floors().find(key);
    ASSERT_NE(it, floors().end()) << "no floor recorded in floors.json for " << key;
    const int min_found = it->value("min_found", 0);
    const int max_extra = it->value("max_extra", 0);

    const Outcome& o = outcome(drawing, road);
    EXPECT_GE(static_cast<long long>(o.found), min_found)
        << key << ": fewer callouts found than recorded" << (o.error.empty() ? "" : " (" + o.error + ")");
    EXPECT_LE(static_cast<long long>(o.extra.size()), max_extra) << key << ": more extras than recorded";
    for (const auto& t : o.title_wrong) ADD_FAILURE() << key << ": header field " << t;
}

class Golden : public ::testing::TestWithParam<std::string> {};
TEST_P(Golden, StaysAboveItsFloor) { hold_floor(GetParam(), Road::text); }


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
            if (c.contains("page")) {
                EXPECT_TRUE(c["page"].is_number_integer() && c["page"].get<int>() >= 1);
            }
            const std::string kind = c.value("kind", "");
            if (kind == "gdt") {
                EXPECT_TRUE(opt_num(c, "value").has_value());
                EXPECT_TRUE(c.contains("symbol") && c["symbol"].is_string());
                EXPECT_TRUE(c.contains("datums") && c["datums"].is_array());
            } else if (kind == "tech") {
                EXPECT_TRUE(opt_num(c, "usl") || opt_num(c, "lsl"));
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
// achieves. For recognised readings, the recall over the callouts that the text road finds on
// the same drawings is printed as well.
std::pair<double, double> summarise(const char* set, const std::vector<std::pair<std::string, Road>>& names,
                                    Json& achieved) {
    std::size_t golden = 0, found = 0, extra = 0, golden_read = 0, text_found = 0, both = 0;
    bool recognised = false;
    for (const auto& [name, road] : names) {
        const Outcome& o = outcome(name, road);
        golden += o.golden;
        found += o.found;
        extra += o.extra.size();
        if (o.error.empty()) golden_read += o.golden;
        achieved[floor_key(name, road)] = {{"min_found", o.found}, {"max_extra", o.extra.size()}};
        if (road == Road::text) continue;
        recognised = true;
        const Outcome& t = outcome(name, Road::text);
        text_found += t.found;
        for (std::size_t k : o.found_index)
            both += std::find(t.found_index.begin(), t.found_index.end(), k) != t.found_index.end();
    }
    const double recall = golden ? static_cast<double>(found) / static_cast<double>(golden) : 0.0;
    const double precision =
        found + extra ? static_cast<double>(found) / static_cast<double>(found + extra) : 0.0;
    std::printf("[golden] %s: golden %zu, found %zu, extra %zu, recall %.1f%%, precision %.1f%%\n", set,
                golden, found, extra, 100.0 * recall, 100.0 * precision);
    if (golden_read != golden && golden_read > 0)
        std::printf("[golden] %s recall over the drawings the flow read: %.1f%%\n", set,
                    100.0 * static_cast<double>(found) / static_cast<double>(golden_read));
    if (recognised && text_found > 0)
        std::printf("[golden] %s: of the %zu callouts the text road finds, %zu found (%.1f%%)\n", set, text_found,
                    both, 100.0 * static_cast<double>(both) / static_cast<double>(text_found));
    return {recall, precision};
}

std::vector<std::pair<std::string, Road>> on(const std::vector<std::string>& names, Road road) {
    std::vector<std::pair<std::string, Road>> out;
    for (const auto& n : names) out.push_back({n, road});
    return out;
}

// Overall floors, recorded like the per-drawing ones: a change may trade callouts between
// drawings within their floors, but not lose recall or precision over the whole set.
void hold_overall(const char* key, std::pair<double, double> achieved) {
    const auto it = floors().find(key);
    ASSERT_NE(it, floors().end()) << "no floor recorded in floors.json for " << key;
    EXPECT_GE(achieved.first, it->value("min_recall", 1.0)) << key << ": recall below its recorded floor";
    EXPECT_GE(achieved.second, it->value("min_precision", 1.0)) << key << ": precision below its recorded floor";
}

TEST(GoldenSummary, RecallAndPrecision) {
    Json achieved = Json::object();
    summarise("shared drawings", on(shared_drawings(), Road::text), achieved);
    summarise("GB family", on(gb_drawings(), Road::text), achieved);
    const auto text = summarise("overall", on(golden_drawings(), Road::text), achieved);
    std::printf("[golden] achieved floors: %s\n", achieved.dump().c_str());
    hold_overall("overall", text);
}

// The recognised readings of one set in one process, which loads the recognition engine once:
// each drawing against its floor, then the set against its overall floor.
void hold_recognised(const char* set, const char* overall, const std::vector<std::pair<std::string, Road>>& names) {
    for (const auto& [name, road] : names) {
        SCOPED_TRACE(floor_key(name, road));
        hold_floor(name, road);
    }
    Json achieved = Json::object();
    const auto got = summarise(set, names, achieved);
    std::printf("[golden] achieved floors: %s\n", achieved.dump().c_str());
    hold_overall(overall, got);
}

TEST(GoldenRecognised, GbFamilyScanned) {
    hold_recognised("GB family scanned", "overall_scans", on(gb_drawings(), Road::scan));
}

TEST(GoldenRecognised, SharedDrawingsAsPictures) {
    hold_recognised("shared drawings as pictures", "overall_pictures", on(picture_drawings(), Road::picture));
}

}  // namespace
