/*
 * Reads an xlsx package into a model of cells, rows, columns and merged ranges, and writes changed
 * cells back into its XML. Loading goes from the ZIP package through the relationships to the
 * shared strings and styles, and then to the sheets, because Sheet::parse looks up both while it
 * reads cells. Sheet::set edits the sheet's XML tree and the read model together and marks the
 * sheet dirty; saving serialises just the documents marked dirty. Amounts of XML, text, cells and
 * merges add up in the workbook's `used_` across its sheets, and passing a limit ends the load
 * with TooLarge.
 */
#include "platform/xlsx/xlsx.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "core/safewrite.hpp"
#include "platform/os/fileops.hpp"
#include "platform/xlsx/xlsx_internal.hpp"
#include "util/numfmt.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace kv::xlsx {

namespace fs = std::filesystem;

namespace {

// Whitespace-only text is kept, because a cell may hold nothing but blanks and pugixml would drop
// such nodes by default. The declaration is kept as a node so that it comes back out on saving.
constexpr unsigned PARSE = pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_declaration;
// Raw output adds no indentation, which would otherwise turn into extra text nodes at the next
// read. The no-declaration flag stops pugixml from adding a declaration of its own; one that was
// parsed is still written, being a node of the document.
constexpr unsigned FORMAT = pugi::format_raw | pugi::format_no_declaration;

// The relationship type in _rels/.rels that leads to the workbook part; parse() compares the whole
// string.
const char* REL_OFFICE_DOC = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
// The content type of a workbook without macros; drop_macros gives it to a workbook part that was
// typed macro-enabled.
const char* CT_SHEET_MAIN = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";

}  // namespace

namespace detail {

// Element names are compared without their namespace prefix, since a file may write "x:row" as
// well as "row". The view points into the node's own name, so it must not outlive the node or a
// renaming. Text nodes have an empty name and so match no element name.
std::string_view lname(pugi::xml_node n) {
    std::string_view s = n.name();
    auto p = s.find(':');
    return p == std::string_view::npos ? s : s.substr(p + 1);
}

// Keeps the colon: "x:row" gives "x:" and "row" gives "". Callers put it in front of the names of
// new elements, so that these land in the same namespace as their neighbours.
std::string prefix_of(pugi::xml_node n) {
    std::string_view s = n.name();
    auto p = s.find(':');
    return p == std::string_view::npos ? std::string() : std::string(s.substr(0, p + 1));
}

// The first child element with this local name, or a null node. pugixml accepts calls on a null
// node and answers with empty results, so look-ups can be chained without a test at each step.
pugi::xml_node child(pugi::xml_node n, std::string_view name) {
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && lname(c) == name) return c;
    return {};
}

}  // namespace detail

namespace {

using detail::child;
using detail::lname;
using detail::prefix_of;

// An attribute by local name (r:id and the like come with their own prefix).
pugi::xml_attribute attr(pugi::xml_node n, std::string_view name) {
    // Takes the first attribute whose name matches after its prefix is cut, so "r:id" is found by
    // "id" while "sheetId" is not.
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
        std::string_view s = a.name();
        auto p = s.find(':');
        if ((p == std::string_view::npos ? s : s.substr(p + 1)) == name) return a;
    }
    return {};
}

pugi::xml_node root_element(pugi::xml_document& d) { return d.document_element(); }

// A missing attribute gives `dflt`; a present one with any text other than the three listed counts
// as false, whatever the default is.
bool truthy(pugi::xml_attribute a, bool dflt = false) {
    if (!a) return dflt;
    std::string_view v = a.value();
    return v == "1" || v == "true" || v == "on";
}

// None for a missing, unreadable, infinite or NaN value, so callers that store a width or height
// hold either a finite number or nothing.
std::optional<double> attr_double(pugi::xml_node n, std::string_view name) {
    pugi::xml_attribute a = attr(n, name);
    if (!a) return std::nullopt;
    auto v = num::parse_float(a.value());
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

// Accepts 0 to 100000000 and gives none for everything else. The bound keeps the narrowing to int
// exact, and the refusal of negatives lets callers use results as indexes after checking the upper
// end alone.
std::optional<int> attr_int(pugi::xml_node n, std::string_view name) {
    pugi::xml_attribute a = attr(n, name);
    if (!a) return std::nullopt;
    auto v = num::parse_int(a.value());
    if (!v || *v < 0 || *v > 100000000) return std::nullopt;
    return static_cast<int>(*v);
}

// Raises PackageError for text that does not parse as well as for a document without a root
// element, so the callers can use root_element without a test. load_buffer copies the bytes, so
// the caller's string may go away afterwards.
std::unique_ptr<pugi::xml_document> parse_xml(const std::string& bytes, const std::string& part) {
    auto doc = std::make_unique<pugi::xml_document>();
    pugi::xml_parse_result r = doc->load_buffer(bytes.data(), bytes.size(), PARSE, pugi::encoding_auto);
    if (!r || !doc->document_element()) throw zip::PackageError("「" + part + "」不是完整的 XML");
    return doc;
}

// Writes the whole tree, with the parts this code does not understand, as UTF-8 whatever encoding
// it was read from.
std::string serialise(const pugi::xml_document& d) {
    std::ostringstream os;
    d.save(os, "", FORMAT, pugi::encoding_utf8);
    return os.str();
}

}  // namespace

namespace detail {

// The folder of a part name ("xl/worksheets/" for "xl/worksheets/sheet1.xml").
std::string folder_of(std::string_view part) {
    auto p = part.rfind('/');
    return p == std::string_view::npos ? std::string() : std::string(part.substr(0, p + 1));
}

// A relationship target resolved against the part that holds the relationship.
std::string resolve(std::string_view source_part, std::string_view target) {
    // A target with a leading slash counts from the package root, another one from the folder of
    // the source part. For the source "xl/worksheets/sheet1.xml", "../drawings/d.xml" splits into
    // xl, worksheets, .., drawings, d.xml and gives "xl/drawings/d.xml".
    std::string t(target);
    std::string base;
    if (!t.empty() && t[0] == '/') t.erase(0, 1);
    else base = folder_of(source_part);
    std::vector<std::string> steps;
    for (const std::string& s : text::split(base + t, "/")) {
        if (s.empty() || s == ".") continue;
        if (s == "..") {
            // A ".." with nothing left to remove is dropped, so the result can't climb above the
            // package root.
            if (!steps.empty()) steps.pop_back();
            continue;
        }
        steps.push_back(s);
    }
    return text::join(steps, "/");
}

// The relationships of "xl/workbook.xml" are in "xl/_rels/workbook.xml.rels"; for a part in the
// root folder the result starts with "_rels/".
std::string rels_name(std::string_view part) {
    std::string f = folder_of(part);
    return f + "_rels/" + std::string(part.substr(f.size())) + ".rels";
}

}  // namespace detail

namespace {

using detail::folder_of;
using detail::rels_name;
using detail::resolve;

// Text of a string item: its <t> and the <t> of its runs; phonetic runs are left out.
std::string item_text(pugi::xml_node si) {
    // Runs are joined in document order without their formatting. The _xHHHH_ escapes are decoded
    // once, on the joined text.
    std::string out;
    for (pugi::xml_node c = si.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) continue;
        std::string_view n = lname(c);
        if (n == "t") out += c.child_value();
        else if (n == "r")
            if (pugi::xml_node t = child(c, "t")) out += t.child_value();
    }
    return detail::decode_escapes(out);
}

// The border style names are interned: a side holds an index, 0 for none.
const std::vector<std::string> BORDER_NAMES = {
    "", "thin", "medium", "dashed", "dotted", "thick", "double", "hair", "mediumDashed", "dashDot",
    "mediumDashDot", "dashDotDot", "mediumDashDotDot", "slantDashDot"};

// A missing side, a side without a style and the style "none" all give "", so an empty string is
// the one sign of "no line" that the merge code has to test for.
std::string side_style(pugi::xml_node border, std::string_view side) {
    pugi::xml_node s = child(border, side);
    if (!s) {
        // older files name the left and right sides "start" and "end"
        if (side == "left") s = child(border, "start");
        else if (side == "right") s = child(border, "end");
    }
    if (!s) return {};
    pugi::xml_attribute st = attr(s, "style");
    if (!st) return {};
    std::string v = st.value();
    return v == "none" ? std::string() : v;
}

// Turns a package error into the ValueError shown to the user, with the file's display name and
// the reason.
[[noreturn]] void unreadable(const std::string& display, const std::string& reason) {
    throw ValueError("「" + display + "」打不开：不是能读的 Excel 工作簿（" + reason + "）");
}

// A limit passed while reading; load_bytes turns it into a TooLarge naming the file.
class OverLimit : public zip::PackageError {
public:
    using zip::PackageError::PackageError;
};

// The memory pugixml takes for a part, estimated from its bytes before parsing: a node of
// 64 bytes for every start tag and every run of text between tags, an attribute of 40 bytes
// for every "=", and the text itself, which the document keeps a copy of.
std::uint64_t xml_cost(std::string_view s) {
    // A worked case: <a b="1">x</a> has 14 bytes, one start tag, one run of text and one "=",
    // which makes 2*64 + 40 + 14 = 182. One pass over the bytes is enough, and nothing is
    // allocated before the limit is checked.
    std::uint64_t nodes = 0, eq = 0;
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char ch = s[i];
        if (ch == '<') {
            if (i + 1 < n && s[i + 1] != '/') ++nodes;
        } else if (ch == '>') {
            // A ">" followed by anything but "<" begins a run of text. Whitespace between tags
            // counts too, since PARSE keeps it as nodes.
            if (i + 1 < n && s[i + 1] != '<') ++nodes;
        } else if (ch == '=') {
            ++eq;
        }
    }
    return nodes * 64 + eq * 40 + n;
}

// Days from 1970-01-01 to a Gregorian date, negative for earlier ones: 1970-01-01 gives 0 and
// 1899-12-30 gives -25569. The year is taken to begin in March, so that a leap day falls at its
// end and the month lengths follow one linear formula. An era is 400 years, or 146097 days.
long long days_from_civil(long long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// The inverse of days_from_civil. The adjusted eras at the start of both functions make the
// divisions round down for negative numbers as well, so dates before 1970 come out right.
void civil_from_days(long long z, int& y, int& m, int& d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long yy = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}

// The text of a number for a <v> element.
std::string number_text(const Value& v) {
    // Integers are written digit by digit from the long long, without passing through a double
    // that would lose digits above 2^53.
    if (auto i = std::get_if<long long>(&v)) return num::int_str(*i);
    double d = std::get<double>(v);
    // A <v> element has no form for infinity or NaN. Sheet::set calls this before it touches the
    // XML, so a refused number leaves the sheet as it was.
    if (!std::isfinite(d)) throw ValueError("单元格里只能写有限的数");
    std::string s = num::py_repr(d);
    // A whole double loses its ".0", so 5.0 is written as "5". Reading it back then gives a long
    // long instead of a double.
    if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
    return s;
}

}  // namespace

// ---------------------------------------------------------------- references

std::string column_letters(int col) {
    // Returns "" outside 1..MAX_COL; translate_formula and the error text in Sheet::set rely on
    // this to recognise a column that does not exist.
    if (col < 1 || col > MAX_COL) return {};
    std::string out;
    while (col > 0) {
        // The digits run from 1 to 26 with no zero, hence the minus one. For 28: 27 % 26 = 1 gives
        // B, 27 / 26 = 1 is left, which gives A, so the result is "AB".
        int r = (col - 1) % 26;
        out.insert(out.begin(), static_cast<char>('A' + r));
        col = (col - 1) / 26;
    }
    return out;
}

// 0 means "not a column": empty, longer than three letters, or holding another character. Case
// does not matter. Three letters reach ZZZ = 18278, which is more than a sheet has, so callers
// compare with MAX_COL where that matters.
int column_index(std::string_view letters) {
    if (letters.empty() || letters.size() > 3) return 0;
    int v = 0;
    for (char ch : letters) {
        char c = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if (c < 'A' || c > 'Z') return 0;
        // For "AB": A gives 1, then 1 * 26 + 2 = 28.
        v = v * 26 + (c - 'A' + 1);
    }
    return v;
}

std::string cell_ref(int row, int col) { return column_letters(col) + std::to_string(row); }

// The pair is (row, column), the reverse of the order in the text: "$B$12" gives (12, 2). The
// whole text has to be one reference; ranges and sheet names give none. The row may lie beyond
// MAX_ROW, so callers check the sheet's limits themselves.
std::optional<std::pair<int, int>> parse_ref(std::string_view ref) {
    std::size_t i = 0;
    if (i < ref.size() && ref[i] == '$') ++i;
    std::size_t a = i;
    while (i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i]))) ++i;
    std::string_view letters = ref.substr(a, i - a);
    if (i < ref.size() && ref[i] == '$') ++i;
    std::size_t b = i;
    while (i < ref.size() && std::isdigit(static_cast<unsigned char>(ref[i]))) ++i;
    // At most nine digits are taken, which keeps std::stoll below from overflowing and the row
    // within an int.
    if (i != ref.size() || b == i || i - b > 9) return std::nullopt;
    int col = column_index(letters);
    if (col == 0) return std::nullopt;
    long long row = std::stoll(std::string(ref.substr(b)));
    if (row < 1 || row > 1000000000) return std::nullopt;
    return std::make_pair(static_cast<int>(row), col);
}

namespace detail {

// Replaces each _xHHHH_ by the character with that hexadecimal code. Scanning goes on behind a
// decoded escape, so an escaped underscore does not join with what follows: "_x005F_x000D_" gives
// the literal text "_x000D_", not a carriage return.
std::string decode_escapes(std::string_view s) {
    if (s.find("_x") == std::string_view::npos) return std::string(s);
    auto hexval = [](std::string_view h, unsigned& out) {
        out = 0;
        for (char c : h) {
            out <<= 4;
            if (c >= '0' && c <= '9') out |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') out |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') out |= static_cast<unsigned>(c - 'A' + 10);
            else return false;
        }
        return true;
    };
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned v = 0;
        if (s[i] == '_' && i + 7 <= s.size() && s[i + 1] == 'x' && s[i + 6] == '_' && hexval(s.substr(i + 2, 4), v)) {
            i += 7;
            char32_t cp = v;
            // Characters beyond U+FFFF are written as two escapes holding a surrogate pair.
            // "_xD83D__xDE00_" gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
            if (v >= 0xD800 && v <= 0xDBFF) {
                unsigned lo = 0;
                if (i + 7 <= s.size() && s[i] == '_' && s[i + 1] == 'x' && s[i + 6] == '_' &&
                    hexval(s.substr(i + 2, 4), lo) && lo >= 0xDC00 && lo <= 0xDFFF) {
                    cp = 0x10000 + ((v - 0xD800) << 10) + (lo - 0xDC00);
                    i += 7;
                } else {
                    // Half a surrogate pair has no valid UTF-8 form, so it becomes the replacement
                    // character U+FFFD; the same goes for a low half standing alone.
                    cp = 0xFFFD;
                }
            } else if (v >= 0xDC00 && v <= 0xDFFF) {
                cp = 0xFFFD;
            }
            out += text::encode(cp);
            continue;
        }
        out += s[i++];
    }
    return out;
}

// The counterpart of decode_escapes: decoding the result gives the text back. Control characters
// that XML 1.0 does not allow are turned into escapes, as they would make the part unreadable.
std::string encode_escapes(std::string_view s) {
    auto hex4 = [](unsigned v) {
        static const char* h = "0123456789ABCDEF";
        std::string o = "_x";
        for (int k = 3; k >= 0; --k) o += h[(v >> (4 * k)) & 0xF];
        return o + "_";
    };
    // True when the text itself has the form of an escape at this underscore. The length is tested
    // first, which keeps the fixed offsets 1 to 6 inside the view.
    auto looks_escape = [&](std::size_t i) {
        if (i + 7 > s.size() || s[i + 1] != 'x' || s[i + 6] != '_') return false;
        for (std::size_t k = i + 2; k < i + 6; ++k)
            if (!std::isxdigit(static_cast<unsigned char>(s[k]))) return false;
        return true;
    };
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] == '_' && looks_escape(i)) {
            // Escaping the underscore alone is enough: "_x000D_" typed by a user becomes
            // "_x005F_x000D_". The scan moves on by one character, so a second look-alike that
            // begins at the closing underscore is found too.
            out += "_x005F_";
            ++i;
            continue;
        }
        // next_cp moves `i` past a whole UTF-8 sequence, so `at` keeps its start and an ordinary
        // character is copied with its original bytes.
        std::size_t at = i;
        char32_t cp = text::next_cp(s, i);
        // a carriage return is escaped too: XML readers turn a raw one into a line feed
        bool bad = (cp < 0x20 && cp != 0x09 && cp != 0x0A) || cp == 0xFFFE || cp == 0xFFFF;
        if (bad) out += hex4(cp);
        else out.append(s.substr(at, i - at));
    }
    return out;
}

// Built-in number formats have no format code in the file, so dates among them are known by id
// alone. 45 to 47 are times, of which 46 is the elapsed time [h]:mm:ss that parse() also marks as
// a duration.
bool is_builtin_date(int id) {
    return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
}

// Looks for a date or time letter in the part of the code that is not literal. "yyyy-mm-dd" is a
// date, while "\"d\"0" is not, because its d stands in quotes.
bool is_date_format(std::string_view code) {
    bool in_quote = false;
    for (std::size_t i = 0; i < code.size(); ++i) {
        char c = code[i];
        if (in_quote) {
            if (c == '"') in_quote = false;
            continue;
        }
        if (c == '"') {
            in_quote = true;
        } else if (c == ';') {
            break;  // only the first section counts
        } else if (c == '\\' || c == '_' || c == '*') {
            ++i;  // the next character is literal (or a padding or fill character)
        } else if (c == '[') {
            // Brackets hold colours, conditions and locales, which are stepped over as a whole so
            // that the d in [Red] does not count. The exceptions are the elapsed units such as [h]
            // and [mm], which make it a time format. An unclosed bracket ends the search with
            // false.
            std::size_t e = code.find(']', i);
            if (e == std::string_view::npos) return false;
            std::string inner = text::lower(code.substr(i + 1, e - i - 1));
            if (inner == "h" || inner == "hh" || inner == "m" || inner == "mm" || inner == "s" || inner == "ss")
                return true;
            // `i` now stands on the closing bracket, and the loop's increment moves behind it.
            i = e;
        } else if (std::strchr("dmhysDMHYS", c) && c != '\0') {
            // strchr also finds the terminating zero of its list, hence the test against '\0'.
            return true;
        }
    }
    return false;
}

// The whole code has to be an elapsed time, such as "[h]:mm:ss" or "[ss].000". Cells with such a
// format keep their number, since 1.5 there means 36 hours and not a date.
bool is_timedelta_format(std::string_view code) {
    static const Regex re(R"((?i)\[hh?\](:mm(:ss(\.0*)?)?)?|\[mm?\](:ss(\.0*)?)?|\[ss?\](\.0*)?)");
    return re.fullmatch(code).has_value();
}

// Turns a serial number, counted in days with the time as its fraction, into a Time for 0 <= v < 1
// and into a DateTime otherwise. 0.75 gives 18:00, and 45292.5 in the 1900 system gives 2024-01-01
// 12:00.
Value from_serial(double v, bool date1904) {
    // floor and not truncation, so the fraction is never negative, even for serials below zero.
    double day = std::floor(v);
    double fraction = v - day;
    // Rounding to whole milliseconds hides the error of the binary fraction, which could otherwise
    // show a time one second too early. The result can reach a full day.
    long long ms = num::py_round_int(fraction * 86400.0 * 1000.0);
    if (v >= 0 && v < 1 && ms < 86400000LL) {
        Time t;
        t.hour = static_cast<int>(ms / 3600000);
        t.minute = static_cast<int>(ms / 60000 % 60);
        t.second = static_cast<int>(ms / 1000 % 60);
        t.micro = static_cast<int>(ms % 1000 * 1000);
        return t;
    }
    long long d = static_cast<long long>(day);
    // The 1900 system counts a 29 February 1900 that did not exist, so the base 1899-12-30 fits
    // from serial 61 (1900-03-01) on. Smaller serials need one day more: 1 gives 1900-01-01.
    if (!date1904 && v > 0 && v < 60) d += 1;
    long long base = date1904 ? days_from_civil(1904, 1, 1) : days_from_civil(1899, 12, 30);
    long long total_ms = ms;
    // When rounding brought the time up to 86400000 ms, the division carries it into the next day
    // and the remainder becomes midnight, so an hour of 24 can't appear.
    long long days = base + d + total_ms / 86400000LL;
    total_ms %= 86400000LL;
    DateTime out;
    civil_from_days(days, out.year, out.month, out.day);
    out.hour = static_cast<int>(total_ms / 3600000);
    out.minute = static_cast<int>(total_ms / 60000 % 60);
    out.second = static_cast<int>(total_ms / 1000 % 60);
    out.micro = static_cast<int>(total_ms % 1000 * 1000);
    return out;
}

// Moves the relative references of a formula by drow and dcol, as when the formula is copied to
// another cell. Parts fixed with $ stay: "A1+$B$2" moved by (2, 1) gives "B3+$B$2". It scans the
// text without parsing the grammar, so names, functions and sheet names are told apart by the
// characters around them.
std::string translate_formula(std::string_view f, int drow, int dcol) {
    auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; };
    // Fixed parts return unchanged; a relative part may leave the sheet here, which col_text and
    // row_text then report as an empty string.
    auto move_col = [&](bool abs, int col) { return abs ? col : col + dcol; };
    auto move_row = [&](bool abs, int row) { return abs ? row : row + drow; };
    std::string out;
    std::size_t i = 0;
    const std::size_t n = f.size();
    // Reads "$?LETTERS" at j; returns letters' end or j when none.
    auto read_col = [&](std::size_t j, bool& abs, int& col) {
        // The loop takes a fourth letter on purpose: four letters or more can't be a column, so a
        // word such as "Sheet1" is refused rather than read as "She". Returning `j` means that
        // nothing was read.
        abs = j < n && f[j] == '$';
        std::size_t k = j + (abs ? 1 : 0), a = k;
        while (k < n && std::isalpha(static_cast<unsigned char>(f[k])) && k - a < 4) ++k;
        if (k == a || k - a > 3) return j;
        col = column_index(f.substr(a, k - a));
        if (col == 0 || col > MAX_COL) return j;
        return k;
    };
    auto read_row = [&](std::size_t j, bool& abs, int& row) {
        // Works like read_col: seven digits hold the largest row number, an eighth one marks a
        // longer number, and at most seven digits reach std::stoi.
        abs = j < n && f[j] == '$';
        std::size_t k = j + (abs ? 1 : 0), a = k;
        while (k < n && std::isdigit(static_cast<unsigned char>(f[k])) && k - a < 8) ++k;
        if (k == a || k - a > 7) return j;
        row = std::stoi(std::string(f.substr(a, k - a)));
        if (row < 1 || row > MAX_ROW) return j;
        return k;
    };
    // A reference must not run on into a name, a function call or a sheet name: LOG10( and ABC1!
    // look like cells up to their last character and are left alone.
    auto ends_ok = [&](std::size_t k) { return k >= n || (!word(f[k]) && f[k] != '(' && f[k] != '!'); };
    auto col_text = [&](bool abs, int col) {
        return col < 1 || col > MAX_COL ? std::string() : (abs ? "$" : "") + column_letters(col);
    };
    auto row_text = [&](bool abs, int row) {
        return row < 1 || row > MAX_ROW ? std::string() : (abs ? "$" : "") + std::to_string(row);
    };
    while (i < n) {
        char c = f[i];
        // Strings and quoted sheet names are copied untouched. A doubled quote inside stands for
        // one quote and does not end the text; an unclosed one runs to the end of the formula.
        if (c == '"' || c == '\'') {
            std::size_t j = i + 1;
            while (j < n) {
                if (f[j] == c) {
                    if (j + 1 < n && f[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            out.append(f.substr(i, std::min(n, j + 1) - i));
            i = j + 1;
            continue;
        }
        // Within a word nothing can begin a reference, so the rest of a name is copied character
        // by character. Without this test the "A1" in "DATA1" would be moved.
        if (i > 0 && word(f[i - 1])) {
            out += c;
            ++i;
            continue;
        }
        bool ca = false, ra = false;
        int col = 0, row = 0;
        // cell reference
        std::size_t k = read_col(i, ca, col);
        // Each end of a range such as A1:B2 is matched here on its own; the colon between them is
        // copied like any other character.
        if (k != i) {
            std::size_t k2 = read_row(k, ra, row);
            if (k2 != k && ends_ok(k2)) {
                std::string ct = col_text(ca, move_col(ca, col)), rt = row_text(ra, move_row(ra, row));
                // A reference pushed off the sheet becomes #REF! as a whole: "A1" moved by -1 row
                // has no row 0 to point at.
                out += (ct.empty() || rt.empty()) ? "#REF!" : ct + rt;
                i = k2;
                continue;
            }
            // column range A:B
            if (k < n && f[k] == ':') {
                bool ca2 = false;
                int col2 = 0;
                std::size_t k3 = read_col(k + 1, ca2, col2);
                if (k3 != k + 1 && ends_ok(k3)) {
                    std::string a = col_text(ca, move_col(ca, col)), b = col_text(ca2, move_col(ca2, col2));
                    out += (a.empty() || b.empty()) ? "#REF!" : a + ":" + b;
                    i = k3;
                    continue;
                }
            }
        }
        // row range 1:2
        k = read_row(i, ra, row);
        // Digits alone are an ordinary number; they are taken as a row only when a colon and a
        // second row follow, as in "1:3".
        if (k != i && k < n && f[k] == ':') {
            bool ra2 = false;
            int row2 = 0;
            std::size_t k3 = read_row(k + 1, ra2, row2);
            if (k3 != k + 1 && ends_ok(k3)) {
                std::string a = row_text(ra, move_row(ra, row)), b = row_text(ra2, move_row(ra2, row2));
                out += (a.empty() || b.empty()) ? "#REF!" : a + ":" + b;
                i = k3;
                continue;
            }
        }
        out += c;
        ++i;
    }
    return out;
}

}  // namespace detail

// ---------------------------------------------------------------- workbook

Workbook::Workbook(zip::Package pkg) : pkg_(std::move(pkg)) {}

// Reads and parses one part. Its cost is added to the workbook's total and checked before pugixml
// builds the tree, so a part that is too large is refused without taking that memory. The total
// does not fall when a document is dropped after use.
std::unique_ptr<pugi::xml_document> Workbook::parse_part(const std::string& part) {
    const std::string bytes = pkg_.read(part);
    used_.xml += xml_cost(bytes);
    if (used_.xml > MAX_XML_MEMORY)
        throw OverLimit("XML 内容超过 " + std::to_string(MAX_XML_MEMORY >> 20) + " MB 的处理量");
    return parse_xml(bytes, part);
}

// Counts the text that the read model stores, over all sheets. A shared string counts once in the
// table and again for each cell that uses it, because the cell holds a copy.
void Workbook::charge_text(std::size_t n) {
    used_.text += n;
    if (used_.text > MAX_TEXT_BYTES)
        throw OverLimit("单元格里的文字合计超过 " + std::to_string(MAX_TEXT_BYTES >> 20) + " MB");
}

// Sheets point back at their workbook: a move re-points them.
Workbook::Workbook(Workbook&& o) noexcept
    : pkg_(std::move(o.pkg_)), wb_part_(std::move(o.wb_part_)), wb_doc_(std::move(o.wb_doc_)),
      wb_rels_(std::move(o.wb_rels_)), ct_doc_(std::move(o.ct_doc_)), wb_dirty_(o.wb_dirty_),
      rels_dirty_(o.rels_dirty_), ct_dirty_(o.ct_dirty_), date1904_(o.date1904_), sheets_(std::move(o.sheets_)),
      shared_(std::move(o.shared_)), num_fmts_(std::move(o.num_fmts_)), xfs_(std::move(o.xfs_)),
      font_bold_(std::move(o.font_bold_)), fills_(std::move(o.fills_)), borders_(std::move(o.borders_)),
      date_xf_(std::move(o.date_xf_)), delta_xf_(std::move(o.delta_xf_)), used_(o.used_) {
    // The sheets live on the heap and keep their addresses through the move, so a Sheet pointer
    // stays usable; only their pointer to the workbook has to change. A member added to Workbook
    // also belongs in the list above, or a move would lose it.
    for (auto& s : sheets_) s->wb_ = this;
}
// Destroys this object and builds it again in place with the move constructor, so the list of
// members and the re-pointing of the sheets stay in one place. It depends on that constructor
// being noexcept, as a throw in between would leave a destroyed object behind. The self-test keeps
// it from destroying its own source.
Workbook& Workbook::operator=(Workbook&& o) noexcept {
    if (this != &o) {
        this->~Workbook();
        new (this) Workbook(std::move(o));
    }
    return *this;
}
Workbook::~Workbook() = default;

// Messages carry the file name without its folder.
Workbook Workbook::load(const fs::path& path) {
    std::string name = path.filename().string();
    std::string bytes;
    try {
        bytes = zip::read_file_capped(path);
    } catch (const zip::PackageError& e) {
        unreadable(name, e.what());
    }
    return load_bytes(std::move(bytes), name);
}

// Reading errors leave here in two forms: TooLarge for a passed limit and ValueError for a package
// that can't be read. The finished workbook is moved out, which points its sheets at the new
// object.
Workbook Workbook::load_bytes(std::string bytes, const std::string& display_name) {
    std::unique_ptr<Workbook> wb;
    try {
        wb.reset(new Workbook(zip::Package::from_bytes(std::move(bytes))));
        // OverLimit derives from PackageError, so its handler has to stand first below; the other
        // way round, a workbook that is too large would be reported as unreadable.
        wb->parse();
    } catch (const OverLimit& e) {
        throw TooLarge("「" + display_name + "」打不开：工作簿太大（" + e.what() + "），超出了本程序能处理的范围",
                       e.what());
    } catch (const zip::PackageError& e) {
        unreadable(display_name, e.what());
    }
    return std::move(*wb);
}

// Fills the whole read model, in an order that matters: content types, workbook part, its
// relationships, shared strings, styles and then sheets. Sheets come last because cells refer to
// strings and formats by index. A package without a workbook part or without a worksheet raises
// PackageError.
void Workbook::parse() {
    // content types and the package relationships lead to the workbook part
    ct_doc_ = parse_part("[Content_Types].xml");
    auto root_rels = parse_part("_rels/.rels");
    for (pugi::xml_node r : root_element(*root_rels).children()) {
        if (lname(r) != "Relationship") continue;
        if (std::string_view(attr(r, "Type").value()) == REL_OFFICE_DOC) {
            wb_part_ = resolve("", attr(r, "Target").value());
            break;
        }
    }
    if (wb_part_.empty()) throw zip::PackageError("没有工作簿部件");
    auto found = pkg_.find(wb_part_);
    if (!found) throw zip::PackageError("缺少「" + wb_part_ + "」");
    // From here on the name found in the package is used, not the one the relationship spelled.
    wb_part_ = *found;
    wb_doc_ = parse_part(wb_part_);
    std::string rn = rels_name(wb_part_);
    if (auto f = pkg_.find(rn)) {
        rn = *f;
        wb_rels_ = parse_part(rn);
    } else {
        // A missing relationships part is replaced by an empty one, so later code can use wb_rels_
        // without a test.
        wb_rels_ = std::make_unique<pugi::xml_document>();
        wb_rels_->load_string(
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
            "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"/>",
            PARSE);
    }
    pugi::xml_node wroot = root_element(*wb_doc_);
    if (pugi::xml_node pr = child(wroot, "workbookPr")) date1904_ = truthy(attr(pr, "date1904"));

    // External targets are left out, as they name no part of the package. When an id occurs twice,
    // the later entry replaces the earlier one.
    std::map<std::string, std::pair<std::string, std::string>> rels;  // id -> (type, part)
    for (pugi::xml_node r : root_element(*wb_rels_).children()) {
        if (lname(r) != "Relationship") continue;
        if (std::string_view(attr(r, "TargetMode").value()) == "External") continue;
        rels[attr(r, "Id").value()] = {attr(r, "Type").value(), resolve(wb_part_, attr(r, "Target").value())};
    }
    auto part_of_type = [&](std::string_view tail) -> std::optional<std::string> {
        for (const auto& [id, tp] : rels)
            if (text::ends_with(tp.first, tail)) {
                if (auto f = pkg_.find(tp.second)) return *f;
            }
        return std::nullopt;
    };

    if (auto ss = part_of_type("/sharedStrings")) {
        auto doc = parse_part(*ss);
        for (pugi::xml_node si : root_element(*doc).children()) {
            // An entry is stored for every <si>, empty ones included, since cells refer to strings
            // by their position; leaving one out would shift all that follow. Fonts, fills,
            // borders and formats below keep their positions in the same way.
            if (lname(si) != "si") continue;
            if (shared_.size() == MAX_STRINGS) throw OverLimit("共享文字超过 " + std::to_string(MAX_STRINGS) + " 条");
            shared_.push_back(item_text(si));
            charge_text(shared_.back().size());
        }
    }
    if (auto st = part_of_type("/styles")) {
        auto doc = parse_part(*st);
        pugi::xml_node sroot = root_element(*doc);
        if (pugi::xml_node nf = child(sroot, "numFmts"))
            for (pugi::xml_node f : nf.children())
                if (lname(f) == "numFmt")
                    if (auto id = attr_int(f, "numFmtId")) num_fmts_[*id] = attr(f, "formatCode").value();
        if (pugi::xml_node fonts = child(sroot, "fonts"))
            for (pugi::xml_node f : fonts.children()) {
                if (lname(f) != "font") continue;
                pugi::xml_node b = child(f, "b");
                // <b/> without a value means bold, hence the default of true; <b val="0"/>
                // switches it off.
                font_bold_.push_back(b && truthy(attr(b, "val"), true));
            }
        if (pugi::xml_node fills = child(sroot, "fills"))
            for (pugi::xml_node f : fills.children()) {
                if (lname(f) != "fill") continue;
                Fill fl;
                if (pugi::xml_node p = child(f, "patternFill")) {
                    fl.type = attr(p, "patternType").value();
                    if (pugi::xml_node fg = child(p, "fgColor"))
                        if (pugi::xml_attribute rgb = attr(fg, "rgb")) fl.fg_rgb = rgb.value();
                }
                fills_.push_back(fl);
            }
        if (pugi::xml_node bs = child(sroot, "borders"))
            for (pugi::xml_node b : bs.children()) {
                if (lname(b) != "border") continue;
                borders_.push_back(Border{side_style(b, "left"), side_style(b, "right"), side_style(b, "top"),
                                          side_style(b, "bottom")});
            }
        if (pugi::xml_node xfs = child(sroot, "cellXfs"))
            for (pugi::xml_node x : xfs.children()) {
                if (lname(x) != "xf") continue;
                Xf xf;
                // A missing id means record 0, as for the font, fill and border below. The ids are
                // not checked here; xf_border and style() compare them with the tables when they
                // use them.
                xf.num_fmt = attr_int(x, "numFmtId").value_or(0);
                xf.font = attr_int(x, "fontId").value_or(0);
                xf.fill = attr_int(x, "fillId").value_or(0);
                xf.border = attr_int(x, "borderId").value_or(0);
                if (pugi::xml_node al = child(x, "alignment"))
                    if (pugi::xml_attribute h = attr(al, "horizontal")) xf.horizontal = h.value();
                xfs_.push_back(xf);
            }
    }
    // The questions "date?" and "duration?" are answered once per format here, because
    // Sheet::parse asks them for the numeric cells it reads.
    date_xf_.assign(xfs_.size(), 0);
    delta_xf_.assign(xfs_.size(), 0);
    for (std::size_t i = 0; i < xfs_.size(); ++i) {
        int id = xfs_[i].num_fmt;
        auto f = num_fmts_.find(id);
        // A code written in the file wins over the built-in meaning of the same id.
        if (f != num_fmts_.end()) {
            date_xf_[i] = detail::is_date_format(f->second);
            delta_xf_[i] = detail::is_timedelta_format(f->second);
        } else {
            date_xf_[i] = detail::is_builtin_date(id);
            delta_xf_[i] = id == 46;
        }
    }

    pugi::xml_node sheets = child(wroot, "sheets");
    std::map<std::string, std::string> part_titles;  // worksheet part -> the title of the sheet using it
    for (pugi::xml_node s : sheets.children()) {
        if (lname(s) != "sheet") continue;
        auto it = rels.find(attr(s, "id").value());
        // Sheets of other kinds, such as chart sheets, are passed over, so an index into sheets_
        // counts worksheets and may differ from the position in the workbook's list.
        if (it == rels.end() || !text::ends_with(it->second.first, "/worksheet")) continue;
        auto f = pkg_.find(it->second.second);
        if (!f) throw zip::PackageError("缺少「" + it->second.second + "」");
        if (sheets_.size() == MAX_SHEETS) throw OverLimit("工作表超过 " + std::to_string(MAX_SHEETS) + " 张");
        // Two sheets must not share a part: each Sheet holds its own tree and write_parts writes
        // the tree whole, so the later one would overwrite the changes of the earlier.
        auto [seen, fresh] = part_titles.emplace(*f, attr(s, "name").value());
        if (!fresh)
            throw zip::PackageError("工作表「" + seen->second + "」和「" + attr(s, "name").value() + "」指向同一个「" +
                                    *f + "」");
        auto sh = std::make_unique<Sheet>();
        // The back pointer, title and part must be set before parse(), which uses the styles and
        // counters of the workbook and names the part or title in its errors.
        sh->wb_ = this;
        sh->title_ = attr(s, "name").value();
        sh->part_ = *f;
        sh->doc_ = parse_part(*f);
        sh->parse();
        sheets_.push_back(std::move(sh));
    }
    if (sheets_.empty()) throw zip::PackageError("没有工作表");
}

// An index outside the table answers false, as in is_timedelta_style, so a workbook without styles
// has no date cells.
bool Workbook::is_date_style(int xf) const { return xf >= 0 && static_cast<std::size_t>(xf) < date_xf_.size() && date_xf_[xf]; }
bool Workbook::is_timedelta_style(int xf) const {
    return xf >= 0 && static_cast<std::size_t>(xf) < delta_xf_.size() && delta_xf_[xf];
}

// Both steps, from format to border id and from id to record, are checked; an index that leads
// nowhere gives a border with no lines.
Border Workbook::xf_border(int xf) const {
    if (xf < 0 || static_cast<std::size_t>(xf) >= xfs_.size()) return {};
    int b = xfs_[xf].border;
    if (b < 0 || static_cast<std::size_t>(b) >= borders_.size()) return {};
    return borders_[b];
}

std::vector<std::string> Workbook::sheet_names() const {
    std::vector<std::string> out;
    for (const auto& s : sheets_) out.push_back(s->title_);
    return out;
}

// Exact comparison, with case; nullptr when no sheet has the title. The pointer belongs to the
// workbook.
Sheet* Workbook::find_sheet(std::string_view title) {
    for (auto& s : sheets_)
        if (s->title_ == title) return s.get();
    return nullptr;
}
const Sheet* Workbook::find_sheet(std::string_view title) const { return const_cast<Workbook*>(this)->find_sheet(title); }

// To be called when a formula was removed or added. The calculation chain lists the cells with
// formulas, and an entry for a cell without one makes Excel report a damaged file. The part is
// optional, so it is dropped together with its relationship and content type.
void Workbook::formulas_changed() {
    pugi::xml_node rroot = root_element(*wb_rels_);
    for (pugi::xml_node r = rroot.first_child(); r;) {
        // The next sibling is fetched before the node may be removed, since a removed node can't
        // be stepped from.
        pugi::xml_node next = r.next_sibling();
        if (lname(r) == "Relationship" && text::ends_with(attr(r, "Type").value(), "/calcChain")) {
            std::string part = resolve(wb_part_, attr(r, "Target").value());
            pkg_.remove(part);
            pugi::xml_node ct = root_element(*ct_doc_);
            for (pugi::xml_node o = ct.first_child(); o;) {
                pugi::xml_node on = o.next_sibling();
                // Part names are compared in folded form after resolving, because the override
                // writes a leading slash and may differ in case from the relationship's target.
                if (lname(o) == "Override" && zip::fold(resolve("", attr(o, "PartName").value())) == zip::fold(part)) {
                    ct.remove_child(o);
                    ct_dirty_ = true;
                }
                o = on;
            }
            rroot.remove_child(r);
            rels_dirty_ = true;
        }
        r = next;
    }
    pugi::xml_node wroot = root_element(*wb_doc_);
    pugi::xml_node calc = child(wroot, "calcPr");
    if (!calc) {
        // calcPr follows definedNames, sheets and the elements before them
        static const char* before[] = {"definedNames", "externalReferences", "functionGroups", "sheets"};
        pugi::xml_node after;
        for (const char* b : before)
            if ((after = child(wroot, b))) break;
        std::string name = prefix_of(wroot) + "calcPr";
        calc = after ? wroot.insert_child_after(name.c_str(), after) : wroot.append_child(name.c_str());
    }
    pugi::xml_attribute a = calc.attribute("fullCalcOnLoad");
    if (!a) a = calc.append_attribute("fullCalcOnLoad");
    // The cached results of other formulas may depend on the changed cell, so the program that
    // opens the file is told to compute everything again.
    a.set_value("1");
    wb_dirty_ = true;
}

// Removes the macro project and its signature with the relationships and content types that
// mention them. What remains must agree: an entry that names a missing part would make the package
// inconsistent.
void Workbook::drop_macros() {
    std::vector<std::string> gone;
    // Names are collected first and removed afterwards, so the list is not changed while it is
    // walked.
    for (const std::string& n : pkg_.names()) {
        std::string f = zip::fold(n);
        if (text::ends_with(f, "vbaproject.bin") || text::ends_with(f, "vbaprojectsignature.bin") ||
            text::ends_with(f, "vbaproject.bin.rels") || text::ends_with(f, "vbaprojectsignature.bin.rels"))
            gone.push_back(n);
    }
    if (gone.empty()) return;
    for (const auto& n : gone) pkg_.remove(n);
    pugi::xml_node rroot = root_element(*wb_rels_);
    for (pugi::xml_node r = rroot.first_child(); r;) {
        pugi::xml_node next = r.next_sibling();
        if (lname(r) == "Relationship" && text::ends_with(attr(r, "Type").value(), "/vbaProject")) {
            rroot.remove_child(r);
            rels_dirty_ = true;
        }
        r = next;
    }
    pugi::xml_node ct = root_element(*ct_doc_);
    std::string wbf = zip::fold(wb_part_);
    for (pugi::xml_node o = ct.first_child(); o;) {
        pugi::xml_node next = o.next_sibling();
        std::string_view type = attr(o, "ContentType").value();
        if (lname(o) == "Override") {
            std::string part = zip::fold(resolve("", attr(o, "PartName").value()));
            bool removed = std::any_of(gone.begin(), gone.end(), [&](const std::string& g) { return zip::fold(g) == part; });
            if (removed) {
                ct.remove_child(o);
            } else if (part == wbf && type.find("macroEnabled") != std::string_view::npos) {
                // A workbook part typed macro-enabled gets the ordinary type, in line with a
                // package that no longer holds macros.
                attr(o, "ContentType").set_value(CT_SHEET_MAIN);
            }
        } else if (lname(o) == "Default" && type == "application/vnd.ms-office.vbaProject") {
            ct.remove_child(o);
        }
        o = next;
    }
    ct_dirty_ = true;
}

// The order counts: drop_macros changes the relationships and content types in memory, and
// write_parts then puts those trees into the package before it is saved.
std::string Workbook::save_bytes(const SaveOptions& opt) {
    if (!opt.keep_macros) drop_macros();
    write_parts();
    return pkg_.save();
}

// Serialises just the documents with a dirty flag and clears the flags, so a second save without
// changes rewrites nothing. Sheet::set writes text inline, so the shared strings need no writing
// here.
void Workbook::write_parts() {
    for (auto& s : sheets_)
        if (s->dirty_) {
            pkg_.write(s->part_, serialise(*s->doc_));
            s->dirty_ = false;
        }
    if (wb_dirty_) pkg_.write(wb_part_, serialise(*wb_doc_));
    if (rels_dirty_) pkg_.write(rels_name(wb_part_), serialise(*wb_rels_));
    if (ct_dirty_) pkg_.write("[Content_Types].xml", serialise(*ct_doc_));
    wb_dirty_ = rels_dirty_ = ct_dirty_ = false;
}

// The extension decides about macros: kept for .xlsm in any case, dropped for every other name.
// The bytes are complete before the file step begins, so an error while building them leaves the
// target untouched.
void Workbook::save(const fs::path& path) {
    SaveOptions opt;
    opt.keep_macros = text::lower(path.extension().string()) == ".xlsm";
    std::string bytes = save_bytes(opt);
    safewrite::replacing(path, [&](const fs::path& tmp) { platform::file_ops().write_file(tmp, bytes); });
}

// ---------------------------------------------------------------- sheet: reading

void Sheet::parse() {
    pugi::xml_node root = root_element(*doc_);
    Workbook& wb = *wb_;
    if (pugi::xml_node cols = child(root, "cols"))
        for (pugi::xml_node c : cols.children()) {
            if (lname(c) != "col") continue;
            ColumnRecord rec;
            rec.min = attr_int(c, "min").value_or(0);
            rec.max = attr_int(c, "max").value_or(rec.min);
            // Columns count from 1; a record without a valid start or with its end before its
            // start covers nothing and is left out.
            if (rec.min < 1 || rec.max < rec.min) continue;
            rec.width = attr_double(c, "width");
            rec.hidden = truthy(attr(c, "hidden"));
            rec.style = attr_int(c, "style");
            cols_.push_back(rec);
        }
    std::map<std::string, std::pair<int, int>> masters;  // shared formula index -> master cell
    std::map<std::string, std::string> master_text;
    std::vector<std::tuple<int, int, std::string>> dependents;
    int prev_row = 0;
    auto bump = [&](int r, int c) {
        // cmax_row_ == 0 stands for "no cell yet", which works because rows begin at 1. The box
        // covers cells found in the file, even empty ones, and later feeds the dimension element.
        if (cmax_row_ == 0) {
            cmin_row_ = cmax_row_ = r;
            cmin_col_ = cmax_col_ = c;
        } else {
            cmin_row_ = std::min(cmin_row_, r);
            cmax_row_ = std::max(cmax_row_, r);
            cmin_col_ = std::min(cmin_col_, c);
            cmax_col_ = std::max(cmax_col_, c);
        }
    };
    if (pugi::xml_node data = child(root, "sheetData"))
        for (pugi::xml_node row = data.first_child(); row; row = row.next_sibling()) {
            if (row.type() != pugi::node_element || lname(row) != "row") continue;
            // The row number is optional: a row without one follows the previous row, and the
            // first is row 1. After row 5, a row without a number is 6.
            int r = attr_int(row, "r").value_or(prev_row + 1);
            if (r < 1 || r > MAX_ROW) throw zip::PackageError("「" + part_ + "」的行号超出范围");
            prev_row = r;
            RowRecord rec;
            rec.height = attr_double(row, "ht");
            rec.hidden = truthy(attr(row, "hidden"));
            rec.custom_format = truthy(attr(row, "customFormat"));
            rec.style = attr_int(row, "s");
            rows_[r] = rec;
            int prev_col = 0;
            for (pugi::xml_node c = row.first_child(); c; c = c.next_sibling()) {
                if (c.type() != pugi::node_element || lname(c) != "c") continue;
                // A cell without an address stands one column after the cell before it; an
                // address, where there is one, decides both the row and the column.
                int col = prev_col + 1;
                int rr = r;
                if (pugi::xml_attribute ra = attr(c, "r")) {
                    auto p = parse_ref(ra.value());
                    if (!p || p->first > MAX_ROW || p->second > MAX_COL)
                        throw zip::PackageError("「" + part_ + "」里有无效的单元格地址");
                    rr = p->first;
                    col = p->second;
                }
                if (col > MAX_COL) throw zip::PackageError("「" + part_ + "」里有无效的单元格地址");
                if (++wb.used_.cells > MAX_CELLS) throw OverLimit("单元格超过 " + std::to_string(MAX_CELLS) + " 个");
                prev_col = col;
                CellData cd;
                cd.in_file = true;
                cd.style = attr_int(c, "s").value_or(0);
                // A format index beyond the table falls back to format 0. Without a styles part
                // the table counts as one entry, so 0 stays valid.
                if (static_cast<std::size_t>(cd.style) >= std::max<std::size_t>(wb.xfs_.size(), 1)) cd.style = 0;
                std::string_view t = attr(c, "t").value();
                pugi::xml_node v = child(c, "v");
                pugi::xml_node f = child(c, "f");
                if (f) {
                    std::string ftext = f.child_value();
                    std::string_view ft = attr(f, "t").value();
                    std::string si = attr(f, "si").value();
                    if (ft == "shared" && !si.empty()) {
                        // The first cell of a shared group that carries text is its master. Cells
                        // without text are noted and get their formula after all rows are read,
                        // when the master is known wherever it stood.
                        if (!ftext.empty() && !masters.count(si)) {
                            masters[si] = {rr, col};
                            master_text[si] = ftext;
                        } else if (ftext.empty()) {
                            dependents.emplace_back(rr, col, si);
                        }
                    }
                    // Formula cells hold "=" and the formula's text; the cached result in <v> is
                    // not read.
                    cd.value = "=" + ftext;
                    cd.formula = true;
                } else if (t == "s") {
                    auto idx = num::parse_int(v.child_value());
                    // A string index that is unreadable or out of range leaves the cell without a
                    // value instead of failing the load.
                    if (v && idx && *idx >= 0 && static_cast<std::size_t>(*idx) < wb.shared_.size())
                        cd.value = wb.shared_[static_cast<std::size_t>(*idx)];
                } else if (t == "inlineStr") {
                    if (pugi::xml_node is = child(c, "is")) cd.value = item_text(is);
                } else if (t == "str" || t == "e") {
                    if (v) cd.value = detail::decode_escapes(v.child_value());
                } else if (t == "b") {
                    if (v) cd.value = std::string_view(v.child_value()) == "1" || std::string_view(v.child_value()) == "true";
                } else if (t == "d") {
                    // an ISO 8601 date-time
                    std::string s = v.child_value();
                    DateTime d;
                    // At least year, month and day are needed; "2024-03-05" fills three fields and
                    // leaves the time as DateTime sets it up. Other text is kept as it is.
                    int got = std::sscanf(s.c_str(), "%d-%d-%dT%d:%d:%d", &d.year, &d.month, &d.day, &d.hour, &d.minute,
                                          &d.second);
                    if (got >= 3) cd.value = d;
                    else if (!s.empty()) cd.value = s;
                } else if (v) {
                    std::string s = text::strip(v.child_value());
                    if (!s.empty()) {
                        // A point or an exponent makes a number a double, so "12" becomes a long
                        // long while "12.0" and "1e3" become doubles. Digits that parse_int
                        // refuses are tried as a double next, and whatever is left stays text.
                        bool real = s.find_first_of(".eE") != std::string::npos;
                        std::optional<long long> iv = real ? std::nullopt : num::parse_int(s);
                        if (iv) cd.value = *iv;
                        else if (auto dv = num::parse_float(s)) cd.value = *dv;
                        else cd.value = s;
                        // Dates are stored as plain numbers and differ by their format alone.
                        // Durations keep the number, since a date would be the wrong reading of
                        // [h]:mm.
                        if (wb.is_date_style(cd.style) && !wb.is_timedelta_style(cd.style)) {
                            double d = iv ? static_cast<double>(*iv) : std::get_if<double>(&cd.value) ? std::get<double>(cd.value) : NAN;
                            // 2958465 is 9999-12-31 in the 1900 system, the last date Excel knows;
                            // a number beyond it stays a number even in a date format.
                            if (std::isfinite(d) && std::fabs(d) < 2958466.0) cd.value = detail::from_serial(d, wb.date1904_);
                        }
                    }
                }
                // Charged after the value is settled, so strings from the table, inline text and
                // formulas all count.
                if (auto* text = std::get_if<std::string>(&cd.value)) wb.charge_text(text->size());
                bump(rr, col);
                cells_[key(rr, col)] = std::move(cd);
            }
        }
    for (const auto& [r, c, si] : dependents) {
        auto m = masters.find(si);
        if (m == masters.end()) continue;
        // The formula moves by the distance from its master: with "A2*B2" in C2, a dependent in C5
        // has the distance (3, 0) and gets "=A5*B5". A dependent whose master is missing keeps the
        // bare "=".
        std::string moved = "=" + detail::translate_formula(master_text[si], r - m->second.first, c - m->second.second);
        wb.charge_text(moved.size());
        cells_[key(r, c)].value = std::move(moved);
    }
    // Has to follow the reading of the cells, because the borders of merged ranges are taken from
    // the cells' formats.
    read_merges(root);
    // The extent is at least A1 and includes merged ranges that reach beyond the last cell.
    max_row_ = std::max(1, cmax_row_);
    max_col_ = std::max(1, cmax_col_);
    for (const MergedRange& m : merged_) {
        max_row_ = std::max(max_row_, m.max_row);
        max_col_ = std::max(max_col_, m.max_col);
    }
    // Widened before multiplying, since a full sheet of 1048576 * 16384 cells does not fit into an
    // int.
    if (static_cast<long long>(max_row_) * max_col_ > MAX_AREA)
        throw OverLimit("工作表「" + title_ + "」用到的范围 A1:" + cell_ref(max_row_, max_col_) + " 超过 " +
                       std::to_string(MAX_AREA) + " 个格子");
    // cells under a merged range, other than its top-left one, hold no value
    if (!merged_.empty())
        for (auto& [k, cd] : cells_) {
            // Undoes key(): the row is above the lowest 16 bits and the column within them. The
            // two have to change together.
            const int r = static_cast<int>(k >> 16), c = static_cast<int>(k & 0xFFFF);
            const MergedRange* m = merge_at(r, c);
            if (!m || (r == m->min_row && c == m->min_col)) continue;
            // Value and formula flag go, but the cell stays in the model with its format, which
            // border() and style() still need.
            cd.value = std::monostate{};
            cd.formula = false;
        }
}

// The merged ranges in the sheet's order. Each small range enters every cell it covers into
// `covered_` (a cell keeps the first range over it); a large one is kept in `large_` and tested
// against; both are bounded by the workbook's limits, so that a look-up costs constant time.
void Sheet::read_merges(pugi::xml_node root) {
    pugi::xml_node mc = child(root, "mergeCells");
    if (!mc) return;
    Workbook::Used& used = wb_->used_;
    for (pugi::xml_node m : mc.children()) {
        if (lname(m) != "mergeCell") continue;
        std::string ref = attr(m, "ref").value();
        auto colon = ref.find(':');
        auto a = parse_ref(ref.substr(0, colon));
        // A reference without a colon is a range of one cell. An unreadable one is skipped rather
        // than failing the load.
        auto b = colon == std::string::npos ? a : parse_ref(ref.substr(colon + 1));
        if (!a || !b || a->first > MAX_ROW || b->first > MAX_ROW) continue;
        // The corners may come in any order; min and max put them so that "C3:A1" is stored as
        // A1:C3, as contains() and the loops below expect.
        MergedRange mr{std::min(a->first, b->first), std::min(a->second, b->second), std::max(a->first, b->first),
                       std::max(a->second, b->second)};
        if (++used.merges > MAX_MERGES) throw OverLimit("合并单元格超过 " + std::to_string(MAX_MERGES) + " 处");
        const auto index = static_cast<std::uint32_t>(merged_.size());
        const long long area = static_cast<long long>(mr.max_row - mr.min_row + 1) * (mr.max_col - mr.min_col + 1);
        // Entering every cell of a huge range would cost memory in proportion to its area, so such
        // ranges go to a short list that merge_at walks.
        if (area > LARGE_MERGE) {
            if (++used.large_merges > MAX_LARGE_MERGES)
                throw OverLimit("大片的合并单元格超过 " + std::to_string(MAX_LARGE_MERGES) + " 处");
            large_.push_back(index);
        } else {
            used.covered += area;
            if (used.covered > MAX_COVERED)
                throw OverLimit("合并单元格盖住的格子合计超过 " + std::to_string(MAX_COVERED) + " 个");
            // emplace leaves an existing entry alone, so where ranges overlap the first one in the
            // file keeps the cell.
            for (int r = mr.min_row; r <= mr.max_row; ++r)
                for (int c = mr.min_col; c <= mr.max_col; ++c) covered_.emplace(key(r, c), index);
        }
        merged_.push_back(mr);
    }
    // the top-left cell keeps its sides and takes a missing right or bottom side from the
    // bottom-right cell; the sides are those of the cells' own formats
    auto own = [&](int r, int c) {
        auto it = cells_.find(key(r, c));
        return it == cells_.end() || !it->second.in_file ? Border{} : wb_->xf_border(it->second.style);
    };
    // Runs parallel to merged_: entry i holds the outline of range i, and border() relies on equal
    // positions.
    merged_borders_.reserve(merged_.size());
    for (const MergedRange& m : merged_) {
        Border tl = own(m.min_row, m.min_col);
        const Border br = own(m.max_row, m.max_col);
        // For B2:D4, when B2 has no right side but D4 has a thin one, the outline's right side
        // becomes thin. A side that B2 has itself is kept.
        if (tl.right.empty()) tl.right = br.right;
        if (tl.bottom.empty()) tl.bottom = br.bottom;
        merged_borders_.push_back(std::move(tl));
    }
}

// Finds the first range in file order that covers the cell, or nullptr. `best` begins at the
// number of ranges, meaning "none".
const MergedRange* Sheet::merge_at(int row, int col) const {
    std::size_t best = merged_.size();
    if (!covered_.empty())
        if (auto it = covered_.find(key(row, col)); it != covered_.end()) best = it->second;
    for (std::uint32_t i : large_) {
        // The list of large ranges is in ascending order, so once an index reaches the best one so
        // far, no later entry can come before it.
        if (i >= best) break;
        if (merged_[i].contains(row, col)) best = i;
    }
    return best < merged_.size() ? &merged_[best] : nullptr;
}

// A cell that is not in the model gives a shared empty value, so callers can read any position
// without a test.
const Value& Sheet::value(int row, int col) const {
    static const Value absent;
    auto it = cells_.find(key(row, col));
    return it == cells_.end() ? absent : it->second.value;
}

// Says whether the sheet has a record for the cell, which may be empty; value() can't tell an
// empty cell from a missing one.
bool Sheet::has_cell(int row, int col) const {
    auto it = cells_.find(key(row, col));
    return it != cells_.end() && it->second.in_file;
}

bool Sheet::is_formula(int row, int col) const {
    auto it = cells_.find(key(row, col));
    return it != cells_.end() && it->second.formula;
}

// Inside a merged range a cell shows only the sides that lie on the outline. In B2:D4, D3 has the
// right side alone and C3 has none. The top-left cell returns the whole outline, including the
// right and bottom sides that it does not touch.
Border Sheet::border(int row, int col) const {
    if (const MergedRange* m = merge_at(row, col)) {
        // merge_at returns a pointer into merged_, so the difference from its start is the range's
        // position and picks the matching outline.
        const Border& tl = merged_borders_[static_cast<std::size_t>(m - merged_.data())];
        if (row == m->min_row && col == m->min_col) return tl;
        Border b;
        if (row == m->min_row) b.top = tl.top;
        if (col == m->min_col) b.left = tl.left;
        if (col == m->max_col) b.right = tl.right;
        if (row == m->max_row) b.bottom = tl.bottom;
        return b;
    }
    auto it = cells_.find(key(row, col));
    if (it == cells_.end() || !it->second.in_file) return {};
    return wb_->xf_border(it->second.style);
}

// A cell that is not in the file reports the font and fill of format 0, but neither a horizontal
// alignment nor, outside merged ranges, a border. has_font stays false when the format's font id
// leads nowhere.
CellStyle Sheet::style(int row, int col) const {
    CellStyle out;
    auto it = cells_.find(key(row, col));
    int xf = it == cells_.end() ? 0 : it->second.style;
    const Workbook& wb = *wb_;
    out.border = border(row, col);
    if (static_cast<std::size_t>(xf) >= wb.xfs_.size()) return out;
    const Workbook::Xf& x = wb.xfs_[xf];
    if (x.font >= 0 && static_cast<std::size_t>(x.font) < wb.font_bold_.size()) {
        out.has_font = true;
        out.bold = wb.font_bold_[x.font];
    }
    if (x.fill >= 0 && static_cast<std::size_t>(x.fill) < wb.fills_.size()) {
        out.fill_type = wb.fills_[x.fill].type;
        out.fg_rgb = wb.fills_[x.fill].fg_rgb;
    }
    if (it != cells_.end() && it->second.in_file) out.horizontal = x.horizontal;
    return out;
}

// The first record that covers the column wins. The pointer is to an element of the sheet's own
// list.
const ColumnRecord* Sheet::column(int col) const {
    for (const auto& c : cols_)
        if (col >= c.min && col <= c.max) return &c;
    return nullptr;
}

const RowRecord* Sheet::row(int r) const {
    auto it = rows_.find(r);
    return it == rows_.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------- sheet: writing

void Sheet::touch() { dirty_ = true; }

// Builds the map from row number to XML node once, at the first write, so sheets that are merely
// read don't pay for it. Code that adds or removes rows behind its back leaves the map out of
// date.
void Sheet::index_rows() {
    if (indexed_) return;
    pugi::xml_node root = root_element(*doc_);
    pugi::xml_node data = child(root, "sheetData");
    if (!data) {
        // sheetData follows the sheet's leading elements
        static const char* before[] = {"cols", "sheetFormatPr", "sheetViews", "dimension", "sheetPr"};
        pugi::xml_node after;
        for (const char* b : before)
            if ((after = child(root, b))) break;
        std::string name = prefix_of(root) + "sheetData";
        data = after ? root.insert_child_after(name.c_str(), after) : root.prepend_child(name.c_str());
    }
    int prev_row = 0;
    for (pugi::xml_node row = data.first_child(); row; row = row.next_sibling()) {
        if (row.type() != pugi::node_element || lname(row) != "row") continue;
        int r = attr_int(row, "r").value_or(prev_row + 1);
        prev_row = r;
        // Implied positions are written out before anything is inserted. A row or cell without an
        // address counts from its neighbour, so a new one placed before it would otherwise shift
        // it.
        if (!attr(row, "r")) row.append_attribute("r").set_value(r);
        int prev_col = 0;
        for (pugi::xml_node c = row.first_child(); c; c = c.next_sibling()) {
            if (c.type() != pugi::node_element || lname(c) != "c") continue;
            int col = prev_col + 1;
            if (pugi::xml_attribute ra = attr(c, "r")) {
                if (auto p = parse_ref(ra.value())) col = p->second;
            } else {
                c.prepend_attribute("r").set_value(cell_ref(r, col).c_str());
            }
            prev_col = col;
        }
        row_nodes_[r] = row;
    }
    indexed_ = true;
}

// Returns the row's node, or a null node when it is missing and `create` is false.
pugi::xml_node Sheet::row_node(int r, bool create) {
    index_rows();
    auto it = row_nodes_.find(r);
    if (it != row_nodes_.end()) return it->second;
    if (!create) return {};
    pugi::xml_node data = child(root_element(*doc_), "sheetData");
    std::string name = prefix_of(data) + "row";
    // Rows have to stay in ascending order in the XML, so a new one goes before the next higher
    // row, or at the end when there is none.
    auto after = row_nodes_.lower_bound(r);
    pugi::xml_node n;
    if (after == row_nodes_.end()) n = data.append_child(name.c_str());
    else n = data.insert_child_before(name.c_str(), after->second);
    n.append_attribute("r").set_value(r);
    row_nodes_[r] = n;
    return n;
}

// Walks the row's cells, which are expected in ascending order, and stops at the first one beyond
// the column; that is also the place for a new cell. `created` tells set() whether the format
// still has to be chosen.
pugi::xml_node Sheet::cell_node(pugi::xml_node row, int r, int c, bool create, bool& created) {
    created = false;
    pugi::xml_node before;
    for (pugi::xml_node x = row.first_child(); x; x = x.next_sibling()) {
        if (x.type() != pugi::node_element || lname(x) != "c") continue;
        auto p = parse_ref(attr(x, "r").value());
        int col = p ? p->second : 0;
        if (col == c) return x;
        if (col > c) {
            before = x;
            break;
        }
    }
    if (!create) return {};
    std::string name = prefix_of(row) + "c";
    pugi::xml_node n;
    if (before) {
        n = row.insert_child_before(name.c_str(), before);
    } else {
        // cells come before a row's extension list
        pugi::xml_node ext = child(row, "extLst");
        n = ext ? row.insert_child_before(name.c_str(), ext) : row.append_child(name.c_str());
    }
    n.append_attribute("r").set_value(cell_ref(r, c).c_str());
    created = true;
    return n;
}

// Gives every dependent of a shared formula its own text. It must run while the master still holds
// the formula, since the dependents carry no more than the group's index and would lose theirs
// with it. The read model needs no change, because parse() had already spelled the formulas out.
void Sheet::make_dependents_explicit(pugi::xml_node master, int mr, int mc) {
    pugi::xml_node f = child(master, "f");
    std::string si = attr(f, "si").value();
    std::string ftext = f.child_value();
    pugi::xml_node data = child(root_element(*doc_), "sheetData");
    for (pugi::xml_node row : data.children()) {
        if (lname(row) != "row") continue;
        for (pugi::xml_node c : row.children()) {
            if (lname(c) != "c" || c == master) continue;
            pugi::xml_node df = child(c, "f");
            if (!df || std::string_view(attr(df, "t").value()) != "shared" || si != attr(df, "si").value()) continue;
            auto p = parse_ref(attr(c, "r").value());
            if (!p) continue;
            // Moved by the distance from the master at (mr, mc), the same step that parse() takes
            // for the read model.
            std::string moved = detail::translate_formula(ftext, p->first - mr, p->second - mc);
            df.remove_attribute("t");
            df.remove_attribute("si");
            df.remove_attribute("ref");
            while (df.first_child()) df.remove_child(df.first_child());
            df.append_child(pugi::node_pcdata).set_value(moved.c_str());
        }
    }
}

// Rewrites an existing dimension element from the box of cells; a sheet without one gets none, as
// it is optional. A single cell is written as "B2", more as "B2:D9".
void Sheet::update_dimension() {
    pugi::xml_node dim = child(root_element(*doc_), "dimension");
    if (!dim || cmax_row_ == 0) return;
    std::string ref = cell_ref(cmin_row_, cmin_col_);
    if (cmax_row_ != cmin_row_ || cmax_col_ != cmin_col_) ref += ":" + cell_ref(cmax_row_, cmax_col_);
    pugi::xml_attribute a = dim.attribute("ref");
    if (!a) a = dim.append_attribute("ref");
    a.set_value(ref.c_str());
}

// Takes one address, with or without $ signs, and leaves the check against the sheet's limits to
// the overload by number.
void Sheet::set(std::string_view ref, const Value& v) {
    auto p = parse_ref(ref);
    if (!p) throw ValueError("「" + std::string(ref) + "」不是单元格地址");
    set(p->first, p->second, v);
}

// Writes text, a number or nothing into a cell, replacing its value or formula but not its format.
// An empty value still leaves a cell in the file, which keeps its format. The row and the cell are
// created when missing.
void Sheet::set(int r, int c, const Value& v) {
    if (r < 1 || r > MAX_ROW || c < 1 || c > MAX_COL)
        throw ValueError("单元格 " + (column_letters(c).empty() ? std::to_string(c) + "列" : column_letters(c)) +
                         std::to_string(r) + " 超出工作表的范围（最大 XFD1048576）");
    bool text = std::holds_alternative<std::string>(v);
    bool number = std::holds_alternative<long long>(v) || std::holds_alternative<double>(v);
    // Dates, times and booleans are refused, since only the three kinds handled below have a
    // written form here.
    if (!text && !number && !is_absent(v)) throw Error("只能往单元格里写文字、数或空值");
    // Built before the first change to the tree, because number_text throws for infinity and NaN.
    std::string num_text = number ? number_text(v) : std::string();

    pugi::xml_node row = row_node(r, true);
    bool created = false;
    pugi::xml_node cell = cell_node(row, r, c, true, created);
    int style = 0;
    if (created) {
        // a new cell takes its row's style, else its column's
        std::optional<int> s;
        // A row's format counts only when the row is marked customFormat; without it the column's
        // format is next. Format 0 is the default and needs no attribute.
        if (truthy(attr(row, "customFormat"))) s = attr_int(row, "s");
        if (!s)
            if (const ColumnRecord* col = column(c)) s = col->style;
        if (s && *s > 0) {
            cell.append_attribute("s").set_value(*s);
            style = *s;
        }
    } else {
        style = attr_int(cell, "s").value_or(0);
    }
    bool had_formula = false;
    if (pugi::xml_node f = child(cell, "f")) {
        had_formula = true;
        // Only the master of a shared group carries text, so this is the moment to free its
        // dependents, before the loop below removes the formula.
        if (std::string_view(attr(f, "t").value()) == "shared" && *f.child_value()) make_dependents_explicit(cell, r, c);
    }
    for (pugi::xml_node x = cell.first_child(); x;) {
        pugi::xml_node next = x.next_sibling();
        std::string_view n = lname(x);
        if (n == "f" || n == "v" || n == "is" || x.type() == pugi::node_pcdata) cell.remove_child(x);
        x = next;
    }
    // Both attributes describe the old content: "t" its type and "vm" its value metadata. A number
    // left with t="s" would be read as an index into the shared strings.
    cell.remove_attribute("t");
    cell.remove_attribute("vm");
    // An extension list has to stay the last child, so new elements are inserted before it.
    pugi::xml_node ext = child(cell, "extLst");
    std::string pre = prefix_of(cell);
    auto add = [&](const char* name) {
        std::string nm = pre + name;
        return ext ? cell.insert_child_before(nm.c_str(), ext) : cell.append_child(nm.c_str());
    };
    if (text) {
        const std::string& s = std::get<std::string>(v);
        // Inline text leaves the shared strings part untouched, so a string used by other cells
        // can't be changed by accident.
        cell.append_attribute("t").set_value("inlineStr");
        pugi::xml_node is = add("is");
        pugi::xml_node t = is.append_child((pre + "t").c_str());
        std::string enc = detail::encode_escapes(s);
        // Without xml:space="preserve", readers may strip blanks at the ends of the text. Line
        // breaks get it as well.
        if (!enc.empty() && (text::py_isspace(static_cast<unsigned char>(enc.front())) ||
                             text::py_isspace(static_cast<unsigned char>(enc.back())) || enc.find('\n') != std::string::npos))
            t.append_attribute("xml:space").set_value("preserve");
        t.append_child(pugi::node_pcdata).set_value(enc.c_str());
    } else if (number) {
        add("v").append_child(pugi::node_pcdata).set_value(num_text.c_str());
    }
    // spans of the row stay true
    if (pugi::xml_attribute sp = row.attribute("spans")) {
        int a = 0, b = 0;
        // The span is widened, never narrowed: "2:5" with a cell written in column 7 becomes
        // "2:7".
        if (std::sscanf(sp.value(), "%d:%d", &a, &b) == 2 && (c < a || c > b))
            sp.set_value((std::to_string(std::min(a, c)) + ":" + std::to_string(std::max(b, c))).c_str());
    }
    // the read model follows
    CellData& cd = cells_[key(r, c)];
    cd.in_file = true;
    cd.style = style;
    cd.formula = false;
    cd.value = is_absent(v) ? Value{} : v;
    if (cmax_row_ == 0) {
        cmin_row_ = cmax_row_ = r;
        cmin_col_ = cmax_col_ = c;
    } else {
        cmin_row_ = std::min(cmin_row_, r);
        cmax_row_ = std::max(cmax_row_, r);
        cmin_col_ = std::min(cmin_col_, c);
        cmax_col_ = std::max(cmax_col_, c);
    }
    max_row_ = std::max(max_row_, r);
    max_col_ = std::max(max_col_, c);
    update_dimension();
    dirty_ = true;
    // Removing a formula makes the calculation chain stale; writing over a plain value leaves the
    // workbook part as it was.
    if (had_formula) wb_->formulas_changed();
}

}  // namespace kv::xlsx
