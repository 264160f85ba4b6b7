// Inside of the CAD drawing conversion: the collector and its walk, strokes, the text record
// and its metrics, page fitting and the writer. For the module's own files and its tests.
#pragma once
#include <filesystem>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "core/progress.hpp"
#include "platform/dxf/dxf.hpp"

namespace kv::cadio::detail {

using kv::dxf::Item;
using kv::dxf::StrokePath;

constexpr int MAX_DEPTH = 16;
// Entities that one conversion's expansions may produce; the rest are counted as skipped.
constexpr long long EXPANSION_BUDGET = 1'000'000;
constexpr double THIN_PT = 0.3;
constexpr double THICK_PT = 0.8;
constexpr double THICK_MM = 0.4;
constexpr double PAGE_LONG = 1190.55;
constexpr double MARGIN = 12.0;
inline const std::string CID_FALLBACK = "STSong-Light";
inline const std::string LATIN_FONT = "Helvetica";
inline const std::string CJK_FONT = "KV-CJK";
inline const std::string SYMBOL_FONT = "KV-SYM";
inline const std::string SYMBOL_FONT_FILE = "seguisym.ttf";
inline const std::vector<std::pair<std::string, int>> CJK_CANDIDATES = {
    {"msyh.ttc", 0}, {"simsun.ttc", 0}, {"simhei.ttf", 0}, {"Deng.ttf", 0}};
// Multi-line text layout.
constexpr double STACK_SCALE = 0.7;
constexpr double STACK_GAP = 0.1;
constexpr double WRAP_SLACK = 1.3;
constexpr double LINE_SPACING = 1.6666666666666667;

// Counts by key, keys in the order first counted.
class Counter {
public:
    void add(const std::string& key, long long n = 1);
    long long get(const std::string& key) const;
    bool empty() const { return items_.empty(); }
    // Most common first; equal counts in the order first counted.
    std::vector<std::pair<std::string, long long>> most_common() const;
    const std::vector<std::pair<std::string, long long>>& items() const { return items_; }

private:
    std::vector<std::pair<std::string, long long>> items_;
};

// What an expanded composite entity passes on to its contents.
struct Ctx {
    std::string layer;
    int lineweight = -3;
    std::string linetype = "CONTINUOUS";
    bool operator==(const Ctx&) const = default;
};
const Ctx& default_ctx();

// Strokes and texts carry the index of the top-level entity they were made for (its place in
// Collector::sources), -1 for none.
struct Stroke {
    StrokePath path;
    double width = THIN_PT;
    bool fill = false;
    std::vector<double> dash;
    int source = -1;
};

// One placed line of text: baseline start, angle (degrees), cap height, width factor, font,
// and the oblique angle (degrees, positive leaning right, as GB italics lean 15°).
struct Text {
    std::string text;
    double x = 0, y = 0;
    double angle = 0;
    double height = 0;
    double wf = 1.0;
    std::string font;
    int source = -1;
    double oblique = 0;
    std::vector<std::pair<double, double>> corners() const;
};

// The oblique angle a text entity is lettered with: its own (group 51) when it has one, else its
// style's (group 50 of the STYLE entry named by group 7); 0 when neither is a usable angle
// (not finite, or beyond the ±85° a CAD program allows).
double oblique_of(const kv::dxf::Entity& e, const kv::dxf::Document& doc);

// (cap height, descent) as fractions of the font size; cached per font name for the process.
std::pair<double, double> face_ratios(const std::string& font);
double text_width(const std::string& text, const std::string& font, double height, double wf);
bool axis_aligned(double angle);
void reset_ratio_cache_for_tests();

// The font registered for CJK text in this process, none before the first need.
std::optional<std::string>& cjk_registered();

// Fonts and decoding.
std::string cjk_font();
std::string symbol_font();  // empty when the symbol font cannot be registered
bool latin_text(std::string_view text);  // every character has a code in code page 1252
std::string font_for(std::string_view text);
std::string clean_text(std::string_view text);
std::string prepare_mtext(std::string_view content);
std::string plain_mtext(std::string_view content);
// Forgets the process-wide font state: registrations, choices and the ratio cache.
void reset_fonts_for_tests();

// Multi-line text atoms and lines.
struct Atom {
    std::string text;
    double height = 0;
    double wf = 1;
    std::string font;
    std::optional<std::pair<std::string, std::string>> stack;
    bool space = false;
    double width(bool use_wf = true) const;
};
struct Line {
    std::vector<Atom> atoms;
    double height() const;
    double width(bool use_wf = true) const;
};
std::vector<Line> wrap(const std::vector<Atom>& atoms, double box_width);
std::vector<Line> mtext_lines(std::string_view content, double h0, double wf0, const std::string& font,
                              double box_width);
// The display text of one tolerance-frame cell.
std::string gdt_text(std::string_view cell);

class Collector {
public:
    explicit Collector(std::shared_ptr<kv::dxf::Document> doc);

    std::shared_ptr<kv::dxf::Document> doc;
    std::vector<Stroke> strokes;
    std::vector<Text> texts;
    // The top-level entities walked, in order; what they made names them by index.
    std::vector<kv::dxf::EntityPtr> sources;
    Counter skipped;
    Counter failed;
    long long gdt = 0;
    long long rerendered_dims = 0;
    long long blank_dims = 0;
    long long mirrored_texts = 0;
    std::map<std::string, const kv::dxf::TableEntry*> layers_;
    double ltscale_ = 1.0;
    long long budget_ = EXPANSION_BUDGET;
    int source_ = -1;  // the top-level entity being walked
    double oblique_ = 0;  // the oblique angle of the text entity being placed, for `emit`

    bool empty() const { return strokes.empty() && texts.empty(); }
    std::vector<std::string> notes() const;

    // walk
    void walk(const std::vector<Item>& items, const Ctx& ctx = default_ctx(), int depth = 0);
    // The top-level entities of a space; `progress` rises with the share walked.
    void walk(const std::vector<kv::dxf::EntityPtr>& entities,
              const kv::progress::Progress& progress = kv::progress::NO_PROGRESS);
    void entity(const Item& e, const Ctx& ctx, int depth);
    void insert(const Item& e, const Ctx& ctx, const std::string& layer, int depth);
    void dimension(const Item& e, const Ctx& ctx, const std::string& layer, int depth);
    void virtual_(const Item& e, const Ctx& ctx, const std::string& layer, int depth);
    void attrib(const Item& e);
    Ctx sub_ctx(const Item& e, const Ctx& ctx, const std::string& layer);
    const kv::dxf::TableEntry* layer(const std::string& name);
    bool layer_visible(const std::string& name);

    // strokes
    int lineweight(const Item& e, const Ctx& ctx, const std::string& layer);
    std::string linetype(const Item& e, const Ctx& ctx, const std::string& layer);
    std::pair<double, std::vector<double>> style(const Item& e, const Ctx& ctx, const std::string& layer);
    void add_path(const StrokePath& path, const Item& e, const Ctx& ctx, const std::string& layer, bool fill = false);
    void path(const Item& e, const Ctx& ctx, const std::string& layer, bool fill = false);
    void curve(const Item& e, const Ctx& ctx, const std::string& layer, int depth);
    void hatch(const Item& e, const Ctx& ctx, const std::string& layer);

    // texts (single-line, multi-line, tolerance frames)
    void text(const Item& e);
    void mtext(const Item& e);
    void gdt_(const Item& e);
    void emit(const std::string& text, double x, double y, double angle, double h, double wf, const std::string& font);
    void layout_lines(const std::vector<Line>& lines, double ix, double iy, double angle, long long attach,
                      double spacing, double h0, const std::string& font);

private:
    void walk_one(const Item& it, const Ctx& ctx, int depth);
};

// The Chinese display names of the types counted as skipped without an attempt to draw them.
const std::map<std::string, std::string>& cn_names();

bool looks_like_dwg(const std::filesystem::path& path);
// The suffix from the last dot; empty for "a", ".dxf" and "a.".
std::string suffix_of(const std::filesystem::path& path);
std::string stem_of(const std::filesystem::path& path);
std::pair<std::shared_ptr<kv::dxf::Document>, std::vector<std::string>> read_dxf(const std::filesystem::path& src);
std::vector<const kv::dxf::Layout*> paper_layouts(const kv::dxf::Document& doc);
std::vector<std::string> paperspace_notes(const kv::dxf::Document& doc);

using Bounds = std::array<double, 4>;
Bounds bounds(const Collector& drawing);
std::array<double, 5> page_transform(const Bounds& b);

// A group of top-level entities that lies farther from the drawing's main body than FAR_GAP
// times the body's size, along x or y, and holds less than FAR_SHARE of the body's strokes
// and texts, is a far outlier: the page is fitted without it, and it is not drawn.
// A light entity that overlaps the body but reaches farther beyond the rest of the drawing than
// REACH_GAP times the rest's size (a line drawn to a point typed far off) is left out too.
constexpr double FAR_GAP = 2.0;
constexpr double FAR_SHARE = 0.1;
constexpr double REACH_GAP = 10.0;
constexpr double BULK_SHARE = 0.25;
// What the page is fitted to: the bounds of the drawing without its far outliers, the sources
// left out, and the note that names them ("" when none is).
struct Fitting {
    Bounds bounds{};
    std::vector<bool> left_out;  // by source
    std::string note;
    // When what is drawn still holds its bulk (all but the outermost BULK_SHARE of the weight on
    // each side) in less than 1/REACH_GAP of the page's size, the note that says so and names
    // what stretches the page ("" otherwise).
    std::string shrunk_note;
    bool drawn(int source) const {
        return source < 0 || static_cast<std::size_t>(source) >= left_out.size() || !left_out[source];
    }
};
Fitting fit(const Collector& drawing);
// The PDF document of the drawing, in memory, fitted as `fitting` says (fit(drawing) without one).
std::string pdf_bytes(const Collector& drawing, const std::string& title);
std::string pdf_bytes(const Collector& drawing, const Fitting& fitting, const std::string& title);
void write_pdf(const Collector& drawing, const Fitting& fitting, const std::filesystem::path& dst,
               const std::string& title);

}  // namespace kv::cadio::detail
