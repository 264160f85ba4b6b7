// Geometric tolerance frames (GB/T 1182): characteristic symbol or typed name, tolerance
// value, modifiers and datum letters.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::gdt {

// One characteristic symbol as drawn.
struct SymbolRow {
    std::string_view symbol;
    std::string_view name;                 // characteristic name, e.g. "位置度"
    std::optional<bool> need_datum;        // true: datum required; false: not expected; none: optional
};

// One characteristic name that may be typed instead of a symbol.
struct NameRow {
    std::string_view name;
    std::optional<bool> need_datum;
};

// The sixteen symbols, in table order.
const std::vector<SymbolRow>& SYMBOLS();
// The sixteen typed names, in table order.
const std::vector<NameRow>& NAMES();
// Modifier letters E, M, L, F, P.
inline constexpr std::string_view MODIFIERS = "EMLFP";

// 一个形位公差框格。One geometric tolerance frame.
struct GdtFrame {
    std::string name;                  // characteristic name
    std::optional<double> tolerance;   // none when no value was read
    bool diameter = false;             // a diameter sign stood before the value
    std::string modifiers;             // modifier letters in reading order ("M", "MP")
    std::vector<std::string> datums;   // datum letters in reading order
    bool ok = true;                    // false when something was not read cleanly
    std::string note;                  // why ok is false (Chinese), empty while ok

    bool operator==(const GdtFrame&) const = default;
};

// True when the trimmed text opens with a frame symbol or name (a cheap pre-test;
// parse_frame decides).
bool starts_gdt(std::string_view text);

// The frame read from `text`, or none when the text is not a frame (for instance "∠30°").
// Accepts any text without error.
std::optional<GdtFrame> parse_frame(std::string_view text);

}  // namespace kv::gdt
