// Text runs: the loose characters of a page joined into runs by geometry alone, the
// geometry of a run in its own frame, and oriented boxes around runs.
//
// Page coordinates: PDF points, origin at the crop box's top-left corner, y downward.
// Angles in degrees counter-clockwise (0 reads left to right, 90 bottom to top).
// Distances between characters are measured in ems (a character's height across its
// writing direction).
#pragma once
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "core/config.hpp"
#include "pdfio/pdfio.hpp"

namespace kv::runs {

using Char = kv::pdfio::Char;
using Point = kv::pdfio::Point;  // (x, y)

// A rectangle (x0, y0, x1, y1), read by position; never normalised (x0 <= x1, y0 <= y1 assumed).
using Rect = std::array<double, 4>;

// Two unit vectors: `first` is the writing direction u, `second` the text's downward direction n.
using Axes = std::pair<Point, Point>;

// One text run. A plain record that build_runs grows while it joins characters.
struct Run {
    std::vector<Char> chars;   // in the order in which they joined; never empty in a built run
    std::string text;          // the characters' texts, with one U+0020 where a gap was wide
    double angle = 0;          // writing direction: the angle of the first character
    double size = 0;           // font size of the first character
    double em = 0;             // median em of its lettering (run_em)
    std::vector<double> advs;  // one advance per character, in the order of `chars`

    // `text` with every U+0020 removed; other white space stays.
    std::string plain() const;
    // Axis-aligned union of the characters' boxes. InternalError for a run without characters.
    Rect bbox() const;
    // Centre of `bbox`. InternalError for a run without characters.
    Point center() const;
    // Extent along the writing direction, from the leading edge of the first character to the
    // trailing edge of the last. InternalError without characters or without advances.
    double length() const;
    // (along, perp) of a page point: `along` from the start point along u, `perp` from the
    // centre line along n. InternalError without characters or without advances.
    Point local(double x, double y) const;

    bool operator==(const Run&) const = default;
};

// An immutable box along a writing direction: the points C + s*u + t*n with
// |s| <= half_len, |t| <= half_h. Made from its five fields in this order.
struct OBox {
    double cx = 0;
    double cy = 0;
    double angle = 0;  // degrees, kept exactly as given
    double half_len = 0;
    double half_h = 0;

    // Distance from the centre along (dx, dy) to the box's edge; +inf when no edge is met.
    double edge_distance(double dx, double dy) const;
    // The four corners grown by `pad`: start/top, end/top, end/bottom, start/bottom.
    std::array<Point, 4> corners(double pad = 0.0) const;
    // The point of the filled box nearest to (x, y).
    Point nearest_point(double x, double y) const;

    bool operator==(const OBox&) const = default;
};

// The smaller angle between two directions, in [0, 180].
double angle_diff(double a, double b);

// u = (cos r, -sin r), n = (sin r, cos r) for the angle in degrees.
Axes axes(double angle);

// (em, advance) of a character from its loose box and its angle.
std::pair<double, double> char_metrics(const Char& c);

// Whether a character is lettering: a digit, a Latin letter of ASCII or a CJK ideograph. Signs
// (°, ±, ⌀, □ …) are not: a symbol font's glyph box can be twice as tall as the letters beside it.
bool lettering(const Char& c);

// The em of a run of these characters: the median of the ems (char_metrics) of its lettering,
// or of all its characters when it holds none. Hence a few tall sign boxes leave the run's
// height that of its letters and digits. Not defined for no characters.
double run_em(const std::vector<Char>& chars);

// Joins the characters, taken in the given order, into runs. Reads the section `runs` of
// config/extract.json on first use (KeyError naming a missing key; ValueError for a
// `lookback` below 1).
std::vector<Run> build_runs(const std::vector<Char>& chars);

// The box along `angle` around every character of the runs (each character a cell of its
// stored advance by its own em, about its centre). InternalError when no character is given.
OBox oriented_box(const std::vector<Run>& runs, double angle);
OBox oriented_box(const std::vector<const Run*>& runs, double angle);

// The six joining thresholds (section `runs` of config/extract.json).
struct Settings {
    double angle_tol = 0;   // angle_tol_deg
    double size_ratio = 0;  // size_ratio
    double perp_tol = 0;    // perp_tol_em
    double space_gap = 0;   // space_gap_em
    double break_gap = 0;   // break_gap_em
    long long lookback = 0; // lookback, fraction cut off
};

// The settings in force, read from the configuration on first use and after a cache reset.
const Settings& settings();

}  // namespace kv::runs
