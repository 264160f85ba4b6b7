/*
 * Supplies empty symbol and name tables, and a frame parser that recognises no text and so yields
 * no frame.
 */
#include "domain/gdt.hpp"

namespace kv::gdt {

const std::vector<SymbolRow>& SYMBOLS() {
    static const std::vector<SymbolRow> rows;
    return rows;
}
const std::vector<NameRow>& NAMES() {
    static const std::vector<NameRow> rows;
    return rows;
}
bool starts_gdt(std::string_view) { return false; }
std::optional<GdtFrame> parse_frame(std::string_view) { return std::nullopt; }

}  // namespace kv::gdt
