// The XLSX workbook layer: reads a customer's workbook as a spreadsheet program shows it and
// writes changed cells back, passing every other part of the file through unchanged.
//
// Reading: the workbook and its worksheets are found through the package's relationships;
// cell values come out as the sheet shows them (shared and inline strings without phonetic
// runs, numbers, booleans, error texts, dates and times by their number format and the
// workbook's 1900 or 1904 date system, formulas as their text beginning with "=", a shared
// formula's dependents as the master's formula moved to their cell). Merged ranges, border
// sides, the style facts a preview draws, column and row records are read as well. A cell
// covered by a merged range, other than its top-left cell, holds no value; its border sides
// come from the range (see Sheet::border).
//
// Writing: a cell takes a text, a number or nothing, keeping its style; text is written as an
// inline string, so the shared-string table stays as it is. A new cell takes its row's style
// (when the row carries one), else its column's. Rows and cells stay in ascending order and
// the sheet's dimension and row spans stay true. Overwriting a formula drops the calculation
// chain and asks the spreadsheet program to recalculate on load.
//
// Saving: every member that was not changed keeps its name, bytes and place. Saving without
// macros (the default, and always into a ".xlsx" path) drops the macro project and turns the
// workbook's content type into the macro-free one.
//
// The object model is open to callers that need more than cells (the report filling): the
// package, and the parsed XML of the workbook, its relationships, the content types and each
// sheet, may be changed directly; `touch` marks an XML part for saving.
//
// Limits: besides the package's own (zip_package.hpp), one workbook may hold at most MAX_SHEETS
// sheets, MAX_CELLS cell elements in all its sheets, MAX_STRINGS shared strings, MAX_TEXT_BYTES
// of cell texts (every cell's copy of a shared string and every dependent's formula counted),
// MAX_MERGES merged ranges covering at most MAX_COVERED cells in all, of which at most
// MAX_LARGE_MERGES cover more than LARGE_MERGE cells each, sheets whose used area (max_row ×
// max_col, merged ranges included) is at most MAX_AREA cells, and XML parts whose parsed form is
// estimated (before parsing) at no more than MAX_XML_MEMORY bytes. A workbook beyond one of them
// is refused as a whole, so that a small file cannot take gigabytes or minutes to open, nor
// the readers that walk a sheet's used area.
//
// Failures: a file that is not a readable workbook raises ValueError
// "「<文件名>」打不开：不是能读的 Excel 工作簿（<原因>）"; one beyond the limits TooLarge
// "「<文件名>」打不开：工作簿太大（<哪一项>），超出了本程序能处理的范围"; a missing file the
// file system's error; a cell address outside A1:XFD1048576 raises ValueError. Two sheet
// entries of the workbook naming the same worksheet part are a damaged workbook. References
// returned by a Workbook stay valid while it lives and no sheet is added or removed.
#pragma once
#include <pugixml.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/xlsx/zip_package.hpp"

namespace kv::xlsx {

inline constexpr int MAX_ROW = 1048576;
inline constexpr int MAX_COL = 16384;

// Reading limits of one workbook (see the header's block on limits).
inline constexpr std::size_t MAX_SHEETS = 1000;
inline constexpr std::size_t MAX_CELLS = 500'000;
inline constexpr std::size_t MAX_STRINGS = 500'000;
inline constexpr std::size_t MAX_TEXT_BYTES = 64u << 20;
inline constexpr std::size_t MAX_MERGES = 20'000;
inline constexpr long long MAX_COVERED = 1'000'000;
inline constexpr long long LARGE_MERGE = 16384;
inline constexpr std::size_t MAX_LARGE_MERGES = 32;
inline constexpr long long MAX_AREA = 10'000'000;
inline constexpr std::uint64_t MAX_XML_MEMORY = 256ull << 20;

struct DateTime {
    int year = 1900, month = 1, day = 1, hour = 0, minute = 0, second = 0, micro = 0;
    bool operator==(const DateTime&) const = default;
};
struct Date {
    int year = 1900, month = 1, day = 1;
    bool operator==(const Date&) const = default;
};
struct Time {
    int hour = 0, minute = 0, second = 0, micro = 0;
    bool operator==(const Time&) const = default;
};

// A cell value: absent, text, integer, floating-point number, boolean, date-time, date, time.
using Value = std::variant<std::monostate, std::string, long long, double, bool, DateTime, Date, Time>;

// A workbook beyond one of the reading limits. what() is the whole sentence naming the file;
// reason() the limit passed alone ("单元格超过 500000 个").
class TooLarge : public ValueError {
public:
    TooLarge(const std::string& message, std::string reason) : ValueError(message), reason_(std::move(reason)) {}
    const std::string& reason() const { return reason_; }

private:
    std::string reason_;
};

inline bool is_absent(const Value& v) { return std::holds_alternative<std::monostate>(v); }

// Border sides by line style name ("thin", "double" …); empty text for a side without style.
struct Border {
    std::string left, right, top, bottom;
    bool operator==(const Border&) const = default;
};

struct MergedRange {
    int min_row = 1, min_col = 1, max_row = 1, max_col = 1;
    bool contains(int r, int c) const { return r >= min_row && r <= max_row && c >= min_col && c <= max_col; }
    bool operator==(const MergedRange&) const = default;
};

// The style facts of a cell that a preview draws.
struct CellStyle {
    bool has_font = false;
    bool bold = false;
    std::string fill_type;                // "solid", "gray125" …; empty without a pattern fill
    std::optional<std::string> fg_rgb;    // foreground colour given as RGB ("FFFFFF00")
    std::optional<std::string> horizontal;
    Border border;
};

struct ColumnRecord {
    int min = 1, max = 1;
    std::optional<double> width;
    bool hidden = false;
    std::optional<int> style;
};

struct RowRecord {
    std::optional<double> height;
    bool hidden = false;
    bool custom_format = false;
    std::optional<int> style;
};

// "A" for 1, "AB" for 28; "" outside 1..16384.
std::string column_letters(int col);
// 1 for "A"; 0 when the text is not column letters (any case) or lies beyond ZZZ.
int column_index(std::string_view letters);
// "B3" for (3, 2).
std::string cell_ref(int row, int col);
// Reads "B3" or "$B$3" (any case) into (row, column); none when it is no cell reference.
std::optional<std::pair<int, int>> parse_ref(std::string_view ref);

class Workbook;

class Sheet {
public:
    const std::string& title() const { return title_; }
    const std::string& part_name() const { return part_; }

    // Highest row and column holding a cell element or covered by a merged range; 1 when empty.
    int max_row() const { return max_row_; }
    int max_col() const { return max_col_; }
    // The number of cell elements the sheet holds.
    std::size_t cell_count() const { return cells_.size(); }

    // The cell's value; absent for a cell that is not in the file.
    const Value& value(int row, int col) const;
    // The cell's border sides: its own for a cell outside merged ranges; for a merged range,
    // the top-left cell keeps its sides and takes a missing right or bottom side from the
    // bottom-right cell, and every other covered cell takes from the top-left cell the sides
    // of the range's edges it lies on. A cell not in the file has none.
    Border border(int row, int col) const;
    // The style facts of the cell (the workbook's default style for a cell not in the file).
    CellStyle style(int row, int col) const;
    // True when the cell element is in the file.
    bool has_cell(int row, int col) const;
    // True when the value is a formula (its text begins with "=").
    bool is_formula(int row, int col) const;

    const std::vector<MergedRange>& merged() const { return merged_; }
    // The first merged range (in the sheet's order) that covers the cell, or nullptr; it stays
    // valid while the sheet lives. Answers in constant time, however many ranges there are.
    const MergedRange* merge_at(int row, int col) const;
    // The column record covering the column (a record spans every column from min to max).
    const ColumnRecord* column(int col) const;
    const RowRecord* row(int row) const;

    // Writes a text, an integer, a floating-point number, or nothing (std::monostate) into the
    // cell. Other value kinds and non-finite numbers are refused (ValueError).
    void set(int row, int col, const Value& v);
    void set(std::string_view ref, const Value& v);

    // The sheet's parsed XML; call touch() after changing it directly.
    pugi::xml_document& xml() { return *doc_; }
    void touch();

private:
    friend class Workbook;
    struct CellData {
        Value value;
        int style = 0;
        bool formula = false;
        bool in_file = false;
    };
    static std::uint64_t key(int r, int c) { return (static_cast<std::uint64_t>(r) << 16) | static_cast<std::uint64_t>(c); }
    void parse();
    void index_rows();
    pugi::xml_node row_node(int r, bool create);
    pugi::xml_node cell_node(pugi::xml_node row, int r, int c, bool create, bool& created);
    void read_merges(pugi::xml_node root);
    void make_dependents_explicit(pugi::xml_node master, int mr, int mc);
    void update_dimension();

    Workbook* wb_ = nullptr;
    std::string title_;
    std::string part_;
    std::unique_ptr<pugi::xml_document> doc_;
    std::unordered_map<std::uint64_t, CellData> cells_;
    std::vector<MergedRange> merged_;
    std::vector<Border> merged_borders_;  // per range: its top-left cell's sides as the range shows them
    std::unordered_map<std::uint64_t, std::uint32_t> covered_;  // cell -> first range over it (small ranges)
    std::vector<std::uint32_t> large_;                          // ranges of more than LARGE_MERGE cells
    std::vector<ColumnRecord> cols_;
    std::map<int, RowRecord> rows_;
    int max_row_ = 1, max_col_ = 1;
    int cmin_row_ = 0, cmin_col_ = 0, cmax_row_ = 0, cmax_col_ = 0;  // bounds of cell elements
    bool indexed_ = false;
    bool dirty_ = false;
    std::map<int, pugi::xml_node> row_nodes_;
};

struct SaveOptions {
    bool keep_macros = false;
};

class Workbook {
public:
    // Loads a workbook; `display_name` names the file in error messages.
    static Workbook load(const std::filesystem::path& path);
    static Workbook load_bytes(std::string bytes, const std::string& display_name);

    Workbook(Workbook&&) noexcept;
    Workbook& operator=(Workbook&&) noexcept;
    ~Workbook();

    std::vector<std::string> sheet_names() const;
    std::size_t sheet_count() const { return sheets_.size(); }
    Sheet& sheet_at(std::size_t i) { return *sheets_.at(i); }
    const Sheet& sheet_at(std::size_t i) const { return *sheets_.at(i); }
    // The sheet with exactly this title, or nullptr.
    Sheet* find_sheet(std::string_view title);
    const Sheet* find_sheet(std::string_view title) const;

    bool date1904() const { return date1904_; }

    // Writes every changed XML part into the package (what save_bytes does before packing).
    void write_parts();
    // The whole package with every change, as bytes.
    std::string save_bytes(const SaveOptions& opt = {});
    // Saves into a file through a temporary beside it; a ".xlsm" path keeps the macros.
    void save(const std::filesystem::path& path);

    // Object model for callers that change more than cells.
    zip::Package& package() { return pkg_; }
    const std::string& workbook_part() const { return wb_part_; }
    pugi::xml_document& workbook_xml() { return *wb_doc_; }
    pugi::xml_document& workbook_rels() { return *wb_rels_; }
    pugi::xml_document& content_types() { return *ct_doc_; }
    void touch_workbook() { wb_dirty_ = true; }
    void touch_workbook_rels() { rels_dirty_ = true; }
    void touch_content_types() { ct_dirty_ = true; }
    // Drops the calculation chain and sets full calculation on load (after formulas changed).
    void formulas_changed();

private:
    friend class Sheet;
    struct Xf {
        int num_fmt = 0, font = 0, fill = 0, border = 0;
        std::optional<std::string> horizontal;
    };
    struct Fill {
        std::string type;
        std::optional<std::string> fg_rgb;
    };
    // What the workbook read so far has taken of the reading limits.
    struct Used {
        std::uint64_t xml = 0;
        std::size_t cells = 0, text = 0, merges = 0, large_merges = 0;
        long long covered = 0;
    };
    explicit Workbook(zip::Package pkg);
    void parse();
    // A part read from the package and parsed, its estimated parsed size charged to the limits.
    std::unique_ptr<pugi::xml_document> parse_part(const std::string& part);
    // Adds `n` text bytes of cell values; refuses when they pass MAX_TEXT_BYTES.
    void charge_text(std::size_t n);
    bool is_date_style(int xf) const;
    bool is_timedelta_style(int xf) const;
    Border xf_border(int xf) const;
    void drop_macros();

    zip::Package pkg_;
    std::string wb_part_;
    std::unique_ptr<pugi::xml_document> wb_doc_, wb_rels_, ct_doc_;
    bool wb_dirty_ = false, rels_dirty_ = false, ct_dirty_ = false;
    bool date1904_ = false;
    std::vector<std::unique_ptr<Sheet>> sheets_;
    std::vector<std::string> shared_;
    std::map<int, std::string> num_fmts_;
    std::vector<Xf> xfs_;
    std::vector<bool> font_bold_;
    std::vector<Fill> fills_;
    std::vector<Border> borders_;
    std::vector<char> date_xf_, delta_xf_;
    Used used_;
};

}  // namespace kv::xlsx
