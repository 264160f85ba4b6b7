// The geometry of the borderless window's operations, as pure functions of the numbers read
// from the window, its screen, the pointer and the window's DPI (so the same rules serve the
// Windows and the GTK window, and are tested without either). The window host reads those
// numbers on its UI thread and applies the results.
//
// Units: window and screen rectangles in screen pixels; the requested workbench size and the
// menu and margin offsets in logical pixels at 96 DPI, scaled by k = DPI / 96 (96 when the
// system gives 0). The 20-pixel offset of a drag is not scaled.
//
// Failures: hit() raises KeyError for a word that is not a drag word; nothing else fails.
#pragma once
#include <optional>
#include <string_view>

namespace kv::winframe {

struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Rect&) const = default;
};

// The pages' drag words and the hit-test codes they stand for.
enum class Hit : int { Move = 2, Left = 10, Right = 11, Top = 12, TopLeft = 13, TopRight = 14, Bottom = 15,
                       BottomLeft = 16, BottomRight = 17 };
// The code of a drag word ("move", "l", "r", "t", "tl", "tr", "b", "bl", "br"), or none.
std::optional<Hit> find_hit(std::string_view word);
// As find_hit; KeyError for any other word.
Hit hit(std::string_view word);

// k = DPI / 96, with 0 counting as 96.
double scale(int dpi);

// Where a maximised window dragged by its top bar goes when it is restored: under the cursor
// at the same relative horizontal place it had on the maximised window (`left`, `width`), its
// top 20 pixels above the cursor and never above 0.
Point restore_under_cursor(Point cursor, int left, int width, int restored_width);

// The workbench bounds: the requested logical size scaled by k, no closer than 24 logical
// pixels in all to the work area's edges, centred in the work area (halves rounded down).
Rect fit_workbench(Rect work_area, int dpi, int width = 1480, int height = 920);

// The maximised bounds: the work area relative to its screen's top-left corner.
Rect maximized_bounds(Rect work_area, Rect screen);

// The system menu's place: the cursor, or (left + 8k, top + 44k) when opened from the keyboard.
Point menu_point(std::optional<Point> cursor, int left, int top, int dpi);

// Which items of the system menu are enabled.
struct MenuStates {
    bool restore = false;
    bool move = false;
    bool size = false;
    bool maximize = false;
    bool minimize = false;
    bool operator==(const MenuStates&) const = default;
};
MenuStates menu_states(bool maximized);

}  // namespace kv::winframe
