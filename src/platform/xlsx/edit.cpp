#include "platform/xlsx/edit.hpp"

#include <zip.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <set>
#include <sstream>

#include "platform/xlsx/xlsx_internal.hpp"
#include "util/errors.hpp"
#include "util/numfmt.hpp"
#include "util/text.hpp"

namespace kv::xlsx {

namespace {

using detail::child;
using detail::folder_of;
using detail::lname;
using detail::prefix_of;
using detail::rels_name;
using detail::resolve;

constexpr unsigned PARSE = pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_declaration;
constexpr unsigned FORMAT = pugi::format_raw | pugi::format_no_declaration;
constexpr const char* NS_REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* NS_PKG_REL = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr const char* XML_DECL = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";




std::vector<pugi::xml_node> children(pugi::xml_node n, std::string_view name) {
    std::vector<pugi::xml_node> out;
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && lname(c) == name) out.push_back(c);
    return out;
}

std::optional<double> attr_double(pugi::xml_node n, const char* name) {
    pugi::xml_attribute a = n.attribute(name);
    if (!a) return std::nullopt;
    auto d = num::parse_float(a.value());
    if (!d || !std::isfinite(*d)) return std::nullopt;
    return d;
}

std::optional<int> attr_int(pugi::xml_node n, const char* name) {
    auto d = attr_double(n, name);
    if (!d || std::fabs(*d) > 2e9) return std::nullopt;
    return static_cast<int>(*d);
}

bool truthy(pugi::xml_node n, const char* name) {
    std::string_view v = n.attribute(name).value();
    return v == "1" || v == "true";
}

void set_attr(pugi::xml_node n, const char* name, const std::string& v) {
    pugi::xml_attribute a = n.attribute(name);
    if (!a) a = n.append_attribute(name);
    a.set_value(v.c_str());
}

std::string num_text(double v) {
    std::string s = num::py_repr(v);
    if (text::ends_with(s, ".0")) s.resize(s.size() - 2);
    return s;
}

std::unique_ptr<pugi::xml_document> parse(const std::string& bytes, const std::string& part) {
    auto doc = std::make_unique<pugi::xml_document>();
    if (!doc->load_buffer(bytes.data(), bytes.size(), PARSE, pugi::encoding_auto) || !doc->document_element())
        throw zip::PackageError("「" + part + "」不是完整的 XML");
    return doc;
}

std::string serialise(const pugi::xml_document& d) {
    std::ostringstream os;
    d.save(os, "", FORMAT, pugi::encoding_utf8);
    std::string s = os.str();
    if (!text::starts_with(s, "<?xml")) s = XML_DECL + s;
    return s;
}


std::string file_of(std::string_view part) {
    auto p = part.rfind('/');
    return std::string(p == std::string_view::npos ? part : part.substr(p + 1));
}


// The target of `part` written relative to the folder of `from`.
std::string relative(std::string_view from, std::string_view part) {
    std::vector<std::string> a = text::split(folder_of(from), "/"), b = text::split(part, "/");
    if (!a.empty() && a.back().empty()) a.pop_back();
    std::size_t i = 0;
    while (i < a.size() && i + 1 < b.size() && a[i] == b[i]) ++i;
    std::string out;
    for (std::size_t k = i; k < a.size(); ++k) out += "../";
    for (std::size_t k = i; k < b.size(); ++k) out += b[k] + (k + 1 < b.size() ? "/" : "");
    return out;
}


// Element order of a worksheet's children.
const std::vector<std::string_view>& sheet_order() {
    static const std::vector<std::string_view> o = {
        "sheetPr", "dimension", "sheetViews", "sheetFormatPr", "cols", "sheetData", "sheetCalcPr",
        "sheetProtection", "protectedRanges", "scenarios", "autoFilter", "sortState", "dataConsolidate",
        "customSheetViews", "mergeCells", "phoneticPr", "conditionalFormatting", "dataValidations", "hyperlinks",
        "printOptions", "pageMargins", "pageSetup", "headerFooter", "rowBreaks", "colBreaks", "customProperties",
        "cellWatches", "ignoredErrors", "smartTags", "drawing", "legacyDrawing", "legacyDrawingHF", "drawingHF",
        "picture", "oleObjects", "controls", "webPublishItems", "tableParts", "extLst"};
    return o;
}

const std::vector<std::string_view>& style_order() {
    static const std::vector<std::string_view> o = {"numFmts", "fonts", "fills", "borders", "cellStyleXfs", "cellXfs",
                                                    "cellStyles", "dxfs", "tableStyles", "colors", "extLst"};
    return o;
}

const std::vector<std::string_view>& workbook_order() {
    static const std::vector<std::string_view> o = {
        "fileVersion", "fileSharing", "workbookPr", "workbookProtection", "bookViews", "sheets", "functionGroups",
        "externalReferences", "definedNames", "calcPr", "oleSize", "customWorkbookViews", "pivotCaches",
        "smartTagPr", "smartTagTypes", "webPublishing", "fileRecoveryPr", "webPublishObjects", "extLst"};
    return o;
}

// The child `name` of root, made at its place in `order` when missing (a new one is inserted
// after the last existing `name` when `fresh`).
pugi::xml_node ensure(pugi::xml_node root, std::string_view name, const std::vector<std::string_view>& order,
                      bool fresh = false) {
    if (!fresh)
        if (pugi::xml_node c = child(root, name)) return c;
    auto pos = std::find(order.begin(), order.end(), name) - order.begin();
    std::string nm = prefix_of(root) + std::string(name);
    for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) continue;
        auto k = std::find(order.begin(), order.end(), lname(c)) - order.begin();
        if (k > pos) return root.insert_child_before(nm.c_str(), c);
    }
    return root.append_child(nm.c_str());
}

pugi::xml_node ws_root(Sheet& ws) { return ws.xml().document_element(); }

struct RowIndex {
    std::map<int, pugi::xml_node> rows;
};

int row_number(pugi::xml_node row, int prev) { return attr_int(row, "r").value_or(prev + 1); }

// Row r of the sheet's data, made in order when `create`.
pugi::xml_node row_of(Sheet& ws, int r, bool create) {
    pugi::xml_node root = ws_root(ws);
    pugi::xml_node data = child(root, "sheetData");
    if (!data) {
        if (!create) return {};
        data = ensure(root, "sheetData", sheet_order());
    }
    int prev = 0;
    for (pugi::xml_node row = data.first_child(); row; row = row.next_sibling()) {
        if (row.type() != pugi::node_element || lname(row) != "row") continue;
        int n = row_number(row, prev);
        prev = n;
        if (n == r) return row;
        if (n > r) {
            if (!create) return {};
            pugi::xml_node made = data.insert_child_before((prefix_of(data) + "row").c_str(), row);
            made.append_attribute("r").set_value(r);
            return made;
        }
    }
    if (!create) return {};
    pugi::xml_node made = data.append_child((prefix_of(data) + "row").c_str());
    made.append_attribute("r").set_value(r);
    return made;
}

pugi::xml_node cell_of(pugi::xml_node row, int r, int c, bool create) {
    if (!row) return {};
    int prev = 0;
    for (pugi::xml_node x = row.first_child(); x; x = x.next_sibling()) {
        if (x.type() != pugi::node_element || lname(x) != "c") continue;
        int col = prev + 1;
        if (auto p = parse_ref(x.attribute("r").value())) col = p->second;
        prev = col;
        if (col == c) return x;
        if (col > c) {
            if (!create) return {};
            pugi::xml_node made = row.insert_child_before((prefix_of(row) + "c").c_str(), x);
            made.append_attribute("r").set_value(cell_ref(r, c).c_str());
            return made;
        }
    }
    if (!create) return {};
    pugi::xml_node made = row.append_child((prefix_of(row) + "c").c_str());
    made.append_attribute("r").set_value(cell_ref(r, c).c_str());
    return made;
}

void check_cell(int row, int col) {
    if (row < 1 || row > MAX_ROW || col < 1 || col > MAX_COL)
        throw ValueError("单元格超出工作表的范围（最大 XFD1048576）：第 " + std::to_string(row) + " 行第 " +
                         std::to_string(col) + " 列");
}

std::string ref_of(const MergedRange& m) {
    return cell_ref(m.min_row, m.min_col) + ":" + cell_ref(m.max_row, m.max_col);
}

std::optional<MergedRange> parse_range(std::string_view s) {
    auto colon = s.find(':');
    auto a = parse_ref(s.substr(0, colon));
    if (!a) return std::nullopt;
    auto b = colon == std::string_view::npos ? a : parse_ref(s.substr(colon + 1));
    if (!b) return std::nullopt;
    return MergedRange{std::min(a->first, b->first), std::min(a->second, b->second), std::max(a->first, b->first),
                       std::max(a->second, b->second)};
}

std::string styles_part(Workbook& wb) {
    for (pugi::xml_node r : wb.workbook_rels().document_element().children())
        if (text::ends_with(r.attribute("Type").value(), "/styles"))
            return resolve(wb.workbook_part(), r.attribute("Target").value());
    return "";
}

// The relationships-namespace prefix of a root ("r:"), declared when missing.
std::string rel_prefix(pugi::xml_node root) {
    for (pugi::xml_attribute a : root.attributes()) {
        std::string_view n = a.name();
        if (text::starts_with(n, "xmlns:") && std::string_view(a.value()) == NS_REL)
            return std::string(n.substr(6)) + ":";
    }
    root.append_attribute("xmlns:r").set_value(NS_REL);
    return "r:";
}

std::string quote_title(const std::string& title) {
    return "'" + text::replace_all(title, "'", "''") + "'";
}

// "A1:K30" as "$A$1:$K$30".
std::string absolute(const std::string& range) {
    std::string out;
    for (const std::string& part : text::split(range, ":")) {
        auto p = parse_ref(part);
        if (!p) throw ValueError("「" + range + "」不是单元格区域");
        if (!out.empty()) out += ":";
        out += "$" + column_letters(p->second) + "$" + std::to_string(p->first);
    }
    return out;
}

void zip_check(int rc, zip_t* za, const char* what) {
    if (rc < 0) {
        std::string msg = za ? zip_strerror(za) : "";
        throw Error(std::string("zip: ") + what + " " + msg);
    }
}

// A ZIP archive of the given members, in order, with fixed time stamps.
std::string write_zip(const std::vector<std::pair<std::string, std::string>>& members) {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
    if (!src) throw Error("zip: no buffer");
    zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &err);
    if (!za) {
        zip_source_free(src);
        throw Error("zip: cannot open buffer");
    }
    zip_source_keep(src);
    std::tm tm{};
    tm.tm_year = 80;
    tm.tm_mon = 0;
    tm.tm_mday = 1;
    const std::time_t stamp = timegm(&tm);
    try {
        for (const auto& [name, bytes] : members) {
            zip_source_t* s = zip_source_buffer(za, bytes.data(), bytes.size(), 0);
            if (!s) zip_check(-1, za, "source");
            zip_int64_t idx = zip_file_add(za, name.c_str(), s, ZIP_FL_ENC_UTF_8);
            if (idx < 0) {
                zip_source_free(s);
                zip_check(-1, za, "add");
            }
            zip_check(zip_file_set_mtime(za, static_cast<zip_uint64_t>(idx), stamp, 0), za, "mtime");
            zip_check(zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 6), za, "method");
        }
    } catch (...) {
        zip_discard(za);
        zip_source_free(src);
        throw;
    }
    if (zip_close(za) < 0) {
        zip_source_free(src);
        throw Error("zip: close failed");
    }
    std::string out;
    if (zip_source_open(src) == 0) {
        zip_source_seek(src, 0, SEEK_END);
        zip_int64_t size = zip_source_tell(src);
        zip_source_seek(src, 0, SEEK_SET);
        out.resize(static_cast<std::size_t>(std::max<zip_int64_t>(size, 0)));
        zip_int64_t got = out.empty() ? 0 : zip_source_read(src, out.data(), out.size());
        zip_source_close(src);
        if (got != static_cast<zip_int64_t>(out.size())) out.clear();
    }
    zip_source_free(src);
    if (out.empty()) throw Error("zip: empty archive");
    return out;
}

}  // namespace

// ---- workbooks -------------------------------------------------------------------------------

Workbook reloaded(Workbook& wb, const std::string& display_name) {
    return Workbook::load_bytes(wb.save_bytes(), display_name);
}

std::string reproducible_zip(const std::string& bytes) {
    zip::Package pkg = zip::Package::from_bytes(bytes);
    std::vector<std::pair<std::string, std::string>> members;
    for (const std::string& n : pkg.names())
        if (!n.empty() && n.back() != '/') members.emplace_back(n, pkg.read(n));
    return write_zip(members);
}

Workbook new_workbook(const std::string& sheet_title) {
    const std::string ct =
        std::string(XML_DECL) +
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/xl/workbook.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
        "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
        "<Override PartName=\"/xl/styles.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
        "</Types>";
    const std::string root_rels =
        std::string(XML_DECL) + "<Relationships xmlns=\"" + NS_PKG_REL +
        "\"><Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
        "Target=\"xl/workbook.xml\"/></Relationships>";
    std::string esc = text::replace_all(sheet_title, "&", "&amp;");
    esc = text::replace_all(text::replace_all(text::replace_all(esc, "<", "&lt;"), ">", "&gt;"), "\"", "&quot;");
    const std::string sheet_el = "<sheet name=\"" + esc + "\" sheetId=\"1\" r:id=\"rId1\"/>";
    const std::string workbook =
        std::string(XML_DECL) +
        "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"" + NS_REL +
        "\"><bookViews><workbookView/></bookViews><sheets>" + sheet_el + "</sheets><calcPr calcId=\"191029\"/></workbook>";
    const std::string wb_rels =
        std::string(XML_DECL) + "<Relationships xmlns=\"" + NS_PKG_REL +
        "\"><Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
        "Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" Target=\"styles.xml\"/>"
        "</Relationships>";
    const std::string styles =
        std::string(XML_DECL) +
        "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
        "<fonts count=\"1\"><font><sz val=\"10\"/><name val=\"Arial\"/><family val=\"2\"/></font></fonts>"
        "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill patternType=\"gray125\"/>"
        "</fill></fills><borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
        "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
        "<cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/></cellXfs>"
        "<cellStyles count=\"1\"><cellStyle name=\"常规\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
        "<dxfs count=\"0\"/></styleSheet>";
    const std::string sheet =
        std::string(XML_DECL) +
        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"" + NS_REL +
        "\"><dimension ref=\"A1\"/><sheetViews><sheetView workbookViewId=\"0\"/></sheetViews>"
        "<sheetFormatPr defaultRowHeight=\"15\"/><sheetData/></worksheet>";
    std::string bytes = write_zip({{"[Content_Types].xml", ct},
                                   {"_rels/.rels", root_rels},
                                   {"xl/workbook.xml", workbook},
                                   {"xl/_rels/workbook.xml.rels", wb_rels},
                                   {"xl/styles.xml", styles},
                                   {"xl/worksheets/sheet1.xml", sheet}});
    return Workbook::load_bytes(std::move(bytes), sheet_title);
}

// ---- formats ---------------------------------------------------------------------------------

Styles::Styles(Workbook& wb) : wb_(wb), part_(styles_part(wb)) {
    if (part_.empty()) throw zip::PackageError("没有样式部件");
    const std::string bytes = wb.package().read(part_);
    if (!doc_.load_buffer(bytes.data(), bytes.size(), PARSE, pugi::encoding_auto) || !doc_.document_element())
        throw zip::PackageError("「" + part_ + "」不是完整的 XML");
    fonts_ = children(section("fonts"), "font");
    xfs_ = children(section("cellXfs"), "xf");
    if (fonts_.empty()) {
        pugi::xml_node f = section("fonts").append_child((prefix_of(doc_.document_element()) + "font").c_str());
        fonts_.push_back(f);
    }
    if (xfs_.empty()) {
        pugi::xml_node x = section("cellXfs").append_child((prefix_of(doc_.document_element()) + "xf").c_str());
        x.append_attribute("numFmtId").set_value(0);
        x.append_attribute("fontId").set_value(0);
        x.append_attribute("fillId").set_value(0);
        x.append_attribute("borderId").set_value(0);
        xfs_.push_back(x);
    }
}

pugi::xml_node Styles::section(const char* name) { return ensure(doc_.document_element(), name, style_order()); }

namespace {
pugi::xml_node xf_at(const std::vector<pugi::xml_node>& xfs, int xf) {
    return xfs.at(xf >= 0 && static_cast<std::size_t>(xf) < xfs.size() ? static_cast<std::size_t>(xf) : 0);
}
}  // namespace

double Styles::font_size(int xf) const {
    int f = attr_int(xf_at(xfs_, xf), "fontId").value_or(0);
    if (f < 0 || static_cast<std::size_t>(f) >= fonts_.size()) return 0.0;
    pugi::xml_node sz = child(fonts_[static_cast<std::size_t>(f)], "sz");
    return sz ? attr_double(sz, "val").value_or(0.0) : 0.0;
}

bool Styles::wrap(int xf) const {
    pugi::xml_node al = child(xf_at(xfs_, xf), "alignment");
    return al && truthy(al, "wrapText");
}

bool Styles::shrink(int xf) const {
    pugi::xml_node al = child(xf_at(xfs_, xf), "alignment");
    return al && truthy(al, "shrinkToFit");
}

int Styles::append_xf(pugi::xml_node copy_of) {
    pugi::xml_node list = section("cellXfs");
    pugi::xml_node x = list.append_copy(copy_of);
    xfs_.push_back(x);
    set_attr(list, "count", std::to_string(xfs_.size()));
    dirty_ = true;
    return static_cast<int>(xfs_.size() - 1);
}

int Styles::with_font_size(int xf, double size) {
    auto key = std::make_tuple(xf, 0, static_cast<int>(std::lround(size * 100)), 0);
    if (auto it = derived_.find(key); it != derived_.end()) return it->second;
    pugi::xml_node src = xf_at(xfs_, xf);
    int f = attr_int(src, "fontId").value_or(0);
    if (f < 0 || static_cast<std::size_t>(f) >= fonts_.size()) f = 0;
    pugi::xml_node fonts = section("fonts");
    pugi::xml_node nf = fonts.append_copy(fonts_[static_cast<std::size_t>(f)]);
    pugi::xml_node sz = child(nf, "sz");
    if (!sz) {
        // a font's size stands before its colour, name, family, charset and scheme
        pugi::xml_node before;
        for (pugi::xml_node c = nf.first_child(); c && !before; c = c.next_sibling())
            for (const char* later : {"color", "name", "family", "charset", "scheme"})
                if (lname(c) == later) {
                    before = c;
                    break;
                }
        const std::string nm = prefix_of(nf) + "sz";
        sz = before ? nf.insert_child_before(nm.c_str(), before) : nf.append_child(nm.c_str());
    }
    set_attr(sz, "val", num_text(size));
    fonts_.push_back(nf);
    set_attr(fonts, "count", std::to_string(fonts_.size()));
    int id = append_xf(src);
    set_attr(xfs_.back(), "fontId", std::to_string(fonts_.size() - 1));
    set_attr(xfs_.back(), "applyFont", "1");
    derived_[key] = id;
    return id;
}

int Styles::with_alignment(int xf, bool wrap_on, bool shrink_on) {
    auto key = std::make_tuple(xf, 1, wrap_on ? 1 : 0, shrink_on ? 1 : 0);
    if (auto it = derived_.find(key); it != derived_.end()) return it->second;
    int id = append_xf(xf_at(xfs_, xf));
    pugi::xml_node x = xfs_.back();
    pugi::xml_node al = child(x, "alignment");
    if (!al) al = x.prepend_child((prefix_of(x) + "alignment").c_str());
    set_attr(al, "wrapText", wrap_on ? "1" : "0");
    set_attr(al, "shrinkToFit", shrink_on ? "1" : "0");
    set_attr(x, "applyAlignment", "1");
    derived_[key] = id;
    return id;
}

int Styles::font(const FontSpec& f) {
    if (auto it = font_ids_.find(f); it != font_ids_.end()) return it->second;
    pugi::xml_node fonts = section("fonts");
    const std::string p = prefix_of(doc_.document_element());
    pugi::xml_node n = fonts.append_child((p + "font").c_str());
    if (f.bold) n.append_child((p + "b").c_str());
    n.append_child((p + "sz").c_str()).append_attribute("val").set_value(num_text(f.size).c_str());
    if (f.color) n.append_child((p + "color").c_str()).append_attribute("rgb").set_value(f.color->c_str());
    n.append_child((p + "name").c_str()).append_attribute("val").set_value(f.name.c_str());
    n.append_child((p + "family").c_str()).append_attribute("val").set_value(3);
    n.append_child((p + "charset").c_str()).append_attribute("val").set_value(134);
    fonts_.push_back(n);
    set_attr(fonts, "count", std::to_string(fonts_.size()));
    dirty_ = true;
    return font_ids_[f] = static_cast<int>(fonts_.size() - 1);
}

int Styles::solid_fill(const std::string& argb) {
    if (auto it = fill_ids_.find(argb); it != fill_ids_.end()) return it->second;
    pugi::xml_node fills = section("fills");
    const std::string p = prefix_of(doc_.document_element());
    pugi::xml_node pf = fills.append_child((p + "fill").c_str()).append_child((p + "patternFill").c_str());
    pf.append_attribute("patternType").set_value("solid");
    pf.append_child((p + "fgColor").c_str()).append_attribute("rgb").set_value(argb.c_str());
    pf.append_child((p + "bgColor").c_str()).append_attribute("rgb").set_value(argb.c_str());
    const int id = static_cast<int>(children(fills, "fill").size() - 1);
    set_attr(fills, "count", std::to_string(id + 1));
    dirty_ = true;
    return fill_ids_[argb] = id;
}

int Styles::thin_border() {
    if (border_id_) return *border_id_;
    pugi::xml_node borders = section("borders");
    const std::string p = prefix_of(doc_.document_element());
    pugi::xml_node b = borders.append_child((p + "border").c_str());
    for (const char* side : {"left", "right", "top", "bottom"}) {
        pugi::xml_node s = b.append_child((p + side).c_str());
        s.append_attribute("style").set_value("thin");
        s.append_child((p + "color").c_str()).append_attribute("auto").set_value(1);
    }
    b.append_child((p + "diagonal").c_str());
    border_id_ = static_cast<int>(children(borders, "border").size() - 1);
    set_attr(borders, "count", std::to_string(*border_id_ + 1));
    dirty_ = true;
    return *border_id_;
}

int Styles::xf(int font_id, int fill, int border, const AlignSpec& align) {
    auto key = std::make_tuple(font_id, fill, border, align);
    if (auto it = xf_ids_.find(key); it != xf_ids_.end()) return it->second;
    pugi::xml_node list = section("cellXfs");
    const std::string p = prefix_of(doc_.document_element());
    pugi::xml_node x = list.append_child((p + "xf").c_str());
    x.append_attribute("numFmtId").set_value(0);
    x.append_attribute("fontId").set_value(font_id);
    x.append_attribute("fillId").set_value(fill);
    x.append_attribute("borderId").set_value(border);
    x.append_attribute("xfId").set_value(0);
    if (font_id) x.append_attribute("applyFont").set_value(1);
    if (fill) x.append_attribute("applyFill").set_value(1);
    if (border) x.append_attribute("applyBorder").set_value(1);
    if (!align.horizontal.empty() || !align.vertical.empty() || align.wrap || align.shrink) {
        x.append_attribute("applyAlignment").set_value(1);
        pugi::xml_node al = x.append_child((p + "alignment").c_str());
        if (!align.horizontal.empty()) al.append_attribute("horizontal").set_value(align.horizontal.c_str());
        if (!align.vertical.empty()) al.append_attribute("vertical").set_value(align.vertical.c_str());
        if (align.wrap) al.append_attribute("wrapText").set_value(1);
        if (align.shrink) al.append_attribute("shrinkToFit").set_value(1);
    }
    xfs_.push_back(x);
    set_attr(list, "count", std::to_string(xfs_.size()));
    dirty_ = true;
    return xf_ids_[key] = static_cast<int>(xfs_.size() - 1);
}

int Styles::dxf(const std::string& font_argb, const std::optional<std::string>& fill_argb) {
    pugi::xml_node dxfs = section("dxfs");
    const std::string p = prefix_of(doc_.document_element());
    pugi::xml_node d = dxfs.append_child((p + "dxf").c_str());
    pugi::xml_node f = d.append_child((p + "font").c_str());
    f.append_child((p + "b").c_str());
    f.append_child((p + "color").c_str()).append_attribute("rgb").set_value(font_argb.c_str());
    if (fill_argb) {
        pugi::xml_node pf = d.append_child((p + "fill").c_str()).append_child((p + "patternFill").c_str());
        pf.append_attribute("patternType").set_value("solid");
        pf.append_child((p + "fgColor").c_str()).append_attribute("rgb").set_value(fill_argb->c_str());
        pf.append_child((p + "bgColor").c_str()).append_attribute("rgb").set_value(fill_argb->c_str());
    }
    const int id = static_cast<int>(children(dxfs, "dxf").size() - 1);
    set_attr(dxfs, "count", std::to_string(id + 1));
    dirty_ = true;
    return id;
}

void Styles::flush() {
    if (!dirty_) return;
    wb_.package().write(part_, serialise(doc_));
    dirty_ = false;
}

int cell_xf(Sheet& ws, int row, int col) {
    pugi::xml_node c = cell_of(row_of(ws, row, false), row, col, false);
    return c ? attr_int(c, "s").value_or(0) : 0;
}

std::vector<std::pair<int, int>> row_formats(Sheet& ws, int row) {
    std::vector<std::pair<int, int>> out;
    pugi::xml_node r = row_of(ws, row, false);
    if (!r) return out;
    int prev = 0;
    for (pugi::xml_node x = r.first_child(); x; x = x.next_sibling()) {
        if (x.type() != pugi::node_element || lname(x) != "c") continue;
        int col = prev + 1;
        if (auto p = parse_ref(x.attribute("r").value())) col = p->second;
        prev = col;
        if (const int xf = attr_int(x, "s").value_or(0); xf != 0) out.emplace_back(col, xf);
    }
    std::sort(out.begin(), out.end());
    return out;
}

void set_cell_xf(Sheet& ws, int row, int col, int xf) {
    check_cell(row, col);
    pugi::xml_node c = cell_of(row_of(ws, row, false), row, col, false);
    if (!c) throw ValueError("单元格 " + cell_ref(row, col) + " 不在表里");
    set_attr(c, "s", std::to_string(xf));
    ws.touch();
}

// ---- cells, rows, columns ----------------------------------------------------------------------

void set_formula(Workbook& wb, Sheet& ws, int row, int col, const std::string& formula) {
    check_cell(row, col);
    ws.set(row, col, Value{});
    pugi::xml_node c = cell_of(row_of(ws, row, false), row, col, false);
    if (!c) throw Error("formula cell missing after write");
    const std::string body = text::starts_with(formula, "=") ? formula.substr(1) : formula;
    pugi::xml_node ext = child(c, "extLst");
    std::string name = prefix_of(c) + "f";
    pugi::xml_node f = ext ? c.insert_child_before(name.c_str(), ext) : c.append_child(name.c_str());
    f.append_child(pugi::node_pcdata).set_value(body.c_str());
    ws.touch();
    wb.formulas_changed();
}

std::string formula_of(Sheet& ws, int row, int col) {
    pugi::xml_node c = cell_of(row_of(ws, row, false), row, col, false);
    pugi::xml_node f = child(c, "f");
    return f ? std::string("=") + f.child_value() : std::string();
}

bool has_row(Sheet& ws, int row) { return static_cast<bool>(row_of(ws, row, false)); }

std::optional<double> row_height(Sheet& ws, int row) {
    pugi::xml_node r = row_of(ws, row, false);
    return r ? attr_double(r, "ht") : std::nullopt;
}

void set_row_height(Sheet& ws, int row, double points) {
    check_cell(row, 1);
    pugi::xml_node r = row_of(ws, row, true);
    set_attr(r, "ht", num_text(points));
    set_attr(r, "customHeight", "1");
    ws.touch();
}

std::optional<double> col_width(Sheet& ws, int col) {
    for (pugi::xml_node c : children(child(ws_root(ws), "cols"), "col")) {
        const int a = attr_int(c, "min").value_or(0), b = attr_int(c, "max").value_or(0);
        if (col >= a && col <= b) {
            auto w = attr_double(c, "width");
            if (w && *w != 0.0) return w;
        }
    }
    return std::nullopt;
}

void set_col_width(Sheet& ws, int min, int max, double width) {
    check_cell(1, min);
    check_cell(1, max);
    pugi::xml_node cols = ensure(ws_root(ws), "cols", sheet_order());
    pugi::xml_node before;
    for (pugi::xml_node c : children(cols, "col"))
        if (attr_int(c, "min").value_or(0) > min) {
            before = c;
            break;
        }
    std::string name = prefix_of(cols) + "col";
    pugi::xml_node c = before ? cols.insert_child_before(name.c_str(), before) : cols.append_child(name.c_str());
    c.append_attribute("min").set_value(min);
    c.append_attribute("max").set_value(max);
    c.append_attribute("width").set_value(num_text(width).c_str());
    c.append_attribute("customWidth").set_value(1);
    ws.touch();
}

std::optional<double> default_row_height(Sheet& ws) {
    pugi::xml_node f = child(ws_root(ws), "sheetFormatPr");
    return f ? attr_double(f, "defaultRowHeight") : std::nullopt;
}

std::optional<double> default_col_width(Sheet& ws) {
    pugi::xml_node f = child(ws_root(ws), "sheetFormatPr");
    return f ? attr_double(f, "defaultColWidth") : std::nullopt;
}

std::vector<MergedRange> merges(Sheet& ws) {
    std::vector<MergedRange> out;
    for (pugi::xml_node m : children(child(ws_root(ws), "mergeCells"), "mergeCell"))
        if (auto r = parse_range(m.attribute("ref").value())) out.push_back(*r);
    return out;
}

void add_merge(Sheet& ws, const MergedRange& m) {
    check_cell(m.min_row, m.min_col);
    check_cell(m.max_row, m.max_col);
    pugi::xml_node mc = ensure(ws_root(ws), "mergeCells", sheet_order());
    mc.append_child((prefix_of(mc) + "mergeCell").c_str()).append_attribute("ref").set_value(ref_of(m).c_str());
    set_attr(mc, "count", std::to_string(children(mc, "mergeCell").size()));
    ws.touch();
}

void copy_rows(Sheet& ws, int n, int dst) {
    const int shift = dst - 1;
    check_cell(n + shift, 1);
    const std::vector<MergedRange> ms = merges(ws);
    auto covered = [&](int r, int c) {
        for (const auto& m : ms)
            if (m.contains(r, c)) return !(m.min_row == r && m.min_col == c);
        return false;
    };
    for (int r = 1; r <= n; ++r) {
        pugi::xml_node src = row_of(ws, r, false);
        if (!src) continue;
        pugi::xml_node target = row_of(ws, r + shift, true);
        // the template row's record (height, format) and cells replace the target's
        for (pugi::xml_attribute a : src.attributes())
            if (std::string_view(a.name()) != "r" && std::string_view(a.name()) != "spans")
                set_attr(target, a.name(), a.value());
        int prev = 0;
        for (pugi::xml_node c = src.first_child(); c; c = c.next_sibling()) {
            if (c.type() != pugi::node_element || lname(c) != "c") continue;
            int col = prev + 1;
            if (auto p = parse_ref(c.attribute("r").value())) col = p->second;
            prev = col;
            pugi::xml_node t = cell_of(target, r + shift, col, true);
            for (pugi::xml_node k = t.first_child(); k;) {
                pugi::xml_node next = k.next_sibling();
                t.remove_child(k);
                k = next;
            }
            t.remove_attribute("t");
            t.remove_attribute("s");
            if (pugi::xml_attribute s = c.attribute("s")) t.append_attribute("s").set_value(s.value());
            if (covered(r, col)) continue;
            if (pugi::xml_attribute ty = c.attribute("t")) t.append_attribute("t").set_value(ty.value());
            for (pugi::xml_node k = c.first_child(); k; k = k.next_sibling()) {
                if (lname(k) == "f" && std::string_view(k.attribute("t").value()) == "shared") continue;
                t.append_copy(k);
            }
        }
    }
    for (const auto& m : ms)
        if (m.max_row <= n) add_merge(ws, {m.min_row + shift, m.min_col, m.max_row + shift, m.max_col});
    // the sheet's dimension reaches the copied rows
    if (pugi::xml_node dim = child(ws_root(ws), "dimension"))
        if (auto range = parse_range(dim.attribute("ref").value()); range && range->max_row < n + shift) {
            range->max_row = n + shift;
            set_attr(dim, "ref", ref_of(*range));
        }
    ws.touch();
}

// ---- page --------------------------------------------------------------------------------------

PageInfo page_info(Sheet& ws) {
    PageInfo p;
    pugi::xml_node root = ws_root(ws);
    if (pugi::xml_node s = child(root, "pageSetup")) {
        p.paper = attr_int(s, "paperSize");
        p.orientation = s.attribute("orientation").value();
        p.scale = attr_int(s, "scale");
    }
    if (pugi::xml_node m = child(root, "pageMargins")) {
        p.top = attr_double(m, "top");
        p.bottom = attr_double(m, "bottom");
    }
    return p;
}

void set_page_setup(Sheet& ws, int paper, const std::string& orientation) {
    pugi::xml_node s = ensure(ws_root(ws), "pageSetup", sheet_order());
    set_attr(s, "paperSize", std::to_string(paper));
    set_attr(s, "orientation", orientation);
    ws.touch();
}

void set_print_scale(Sheet& ws, int scale) {
    pugi::xml_node s = ensure(ws_root(ws), "pageSetup", sheet_order());
    set_attr(s, "scale", std::to_string(scale));
    ws.touch();
}

void set_margins(Sheet& ws, double left, double right, double top, double bottom, double header, double footer) {
    pugi::xml_node m = ensure(ws_root(ws), "pageMargins", sheet_order());
    set_attr(m, "left", num_text(left));
    set_attr(m, "right", num_text(right));
    set_attr(m, "top", num_text(top));
    set_attr(m, "bottom", num_text(bottom));
    set_attr(m, "header", num_text(header));
    set_attr(m, "footer", num_text(footer));
    ws.touch();
}

void add_row_break(Sheet& ws, int row) {
    check_cell(row, 1);
    pugi::xml_node rb = ensure(ws_root(ws), "rowBreaks", sheet_order());
    pugi::xml_node b = rb.append_child((prefix_of(rb) + "brk").c_str());
    b.append_attribute("id").set_value(row);
    b.append_attribute("max").set_value(16383);
    b.append_attribute("man").set_value(1);
    const std::string n = std::to_string(children(rb, "brk").size());
    set_attr(rb, "count", n);
    set_attr(rb, "manualBreakCount", n);
    ws.touch();
}

std::vector<int> row_breaks(Sheet& ws) {
    std::vector<int> out;
    for (pugi::xml_node b : children(child(ws_root(ws), "rowBreaks"), "brk"))
        if (auto id = attr_int(b, "id")) out.push_back(*id);
    return out;
}

namespace {

pugi::xml_node sheet_entry(Workbook& wb, std::size_t index) {
    auto list = children(child(wb.workbook_xml().document_element(), "sheets"), "sheet");
    if (index >= list.size()) throw IndexError("没有第 " + std::to_string(index + 1) + " 张工作表");
    return list[index];
}

void put_defined_name(Workbook& wb, std::size_t sheet_index, const std::string& name, const std::string& value) {
    pugi::xml_node root = wb.workbook_xml().document_element();
    pugi::xml_node dn = ensure(root, "definedNames", workbook_order());
    for (pugi::xml_node d : children(dn, "definedName"))
        if (name == d.attribute("name").value() && attr_int(d, "localSheetId") == static_cast<int>(sheet_index))
            dn.remove_child(d);
    pugi::xml_node d = dn.append_child((prefix_of(dn) + "definedName").c_str());
    d.append_attribute("name").set_value(name.c_str());
    d.append_attribute("localSheetId").set_value(static_cast<int>(sheet_index));
    d.append_child(pugi::node_pcdata).set_value(value.c_str());
    wb.touch_workbook();
}

}  // namespace

void set_print_area(Workbook& wb, std::size_t sheet_index, const std::string& range) {
    const std::string title = sheet_entry(wb, sheet_index).attribute("name").value();
    put_defined_name(wb, sheet_index, "_xlnm.Print_Area", quote_title(title) + "!" + absolute(range));
}

void set_print_titles(Workbook& wb, std::size_t sheet_index, const std::string& rows) {
    const std::string title = sheet_entry(wb, sheet_index).attribute("name").value();
    std::string v;
    for (const std::string& r : text::split(rows, ":")) v += (v.empty() ? "$" : ":$") + r;
    put_defined_name(wb, sheet_index, "_xlnm.Print_Titles", quote_title(title) + "!" + v);
}

std::optional<std::string> defined_name(Workbook& wb, std::size_t sheet_index, const std::string& name) {
    for (pugi::xml_node d : children(child(wb.workbook_xml().document_element(), "definedNames"), "definedName"))
        if (name == d.attribute("name").value() && attr_int(d, "localSheetId") == static_cast<int>(sheet_index))
            return std::string(d.child_value());
    return std::nullopt;
}

void add_expression_format(Sheet& ws, const std::string& sqref, const std::string& formula, int dxf) {
    pugi::xml_node root = ws_root(ws);
    int priority = 0;
    for (pugi::xml_node cf : children(root, "conditionalFormatting"))
        for (pugi::xml_node r : children(cf, "cfRule")) priority = std::max(priority, attr_int(r, "priority").value_or(0));
    pugi::xml_node cf = ensure(root, "conditionalFormatting", sheet_order(), true);
    const std::string p = prefix_of(root);
    cf.append_attribute("sqref").set_value(sqref.c_str());
    pugi::xml_node rule = cf.append_child((p + "cfRule").c_str());
    rule.append_attribute("type").set_value("expression");
    rule.append_attribute("dxfId").set_value(dxf);
    rule.append_attribute("priority").set_value(priority + 1);
    rule.append_child((p + "formula").c_str()).append_child(pugi::node_pcdata).set_value(formula.c_str());
    ws.touch();
}

// ---- sheets ------------------------------------------------------------------------------------

namespace {

std::string content_type_of(Workbook& wb, const std::string& part) {
    for (pugi::xml_node o : children(wb.content_types().document_element(), "Override"))
        if (zip::fold(resolve("", o.attribute("PartName").value())) == zip::fold(part))
            return o.attribute("ContentType").value();
    return "";
}

void add_override(Workbook& wb, const std::string& part, const std::string& type) {
    if (type.empty()) return;
    pugi::xml_node root = wb.content_types().document_element();
    pugi::xml_node o = root.append_child((prefix_of(root) + "Override").c_str());
    o.append_attribute("PartName").set_value(("/" + part).c_str());
    o.append_attribute("ContentType").set_value(type.c_str());
    wb.touch_content_types();
}

void remove_override(Workbook& wb, const std::string& part) {
    pugi::xml_node root = wb.content_types().document_element();
    for (pugi::xml_node o : children(root, "Override"))
        if (zip::fold(resolve("", o.attribute("PartName").value())) == zip::fold(part)) {
            root.remove_child(o);
            wb.touch_content_types();
        }
}

// A part name like `like` ("xl/drawings/drawing1.xml") that the package does not hold yet.
std::string fresh_part(Workbook& wb, const std::string& like) {
    const std::string folder = folder_of(like), file = file_of(like);
    auto dot = file.rfind('.');
    std::string stem = dot == std::string::npos ? file : file.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : file.substr(dot);
    while (!stem.empty() && std::isdigit(static_cast<unsigned char>(stem.back()))) stem.pop_back();
    for (int k = 1;; ++k) {
        std::string cand = folder + stem + std::to_string(k) + ext;
        if (!wb.package().has(cand)) return cand;
    }
}

std::string next_rel_id(pugi::xml_node rels_root) {
    std::set<std::string> ids;
    for (pugi::xml_node r : children(rels_root, "Relationship")) ids.insert(r.attribute("Id").value());
    for (int k = 1;; ++k)
        if (!ids.count("rId" + std::to_string(k))) return "rId" + std::to_string(k);
}

std::string sheet_part_of(Workbook& wb, pugi::xml_node entry) {
    std::string id;
    for (pugi::xml_attribute a : entry.attributes())
        if (text::ends_with(a.name(), ":id")) id = a.value();
    for (pugi::xml_node r : children(wb.workbook_rels().document_element(), "Relationship"))
        if (id == r.attribute("Id").value()) return resolve(wb.workbook_part(), r.attribute("Target").value());
    throw zip::PackageError("工作表没有对应的部件");
}

// Copies a part that a sheet relationship names; returns the copy's name. Drawings lose
// their charts (anchors and relationships); other related parts of the copy are shared.
std::string copy_related(Workbook& wb, const std::string& part) {
    const std::string fresh = fresh_part(wb, part);
    std::string bytes = wb.package().read(part);
    const std::string rn = rels_name(part);
    if (wb.package().has(rn)) {
        auto rels = parse(wb.package().read(rn), rn);
        std::set<std::string> dropped;
        pugi::xml_node root = rels->document_element();
        for (pugi::xml_node r : children(root, "Relationship"))
            if (text::ends_with(r.attribute("Type").value(), "/chart")) {
                dropped.insert(r.attribute("Id").value());
                root.remove_child(r);
            }
        if (!dropped.empty()) {
            auto doc = parse(bytes, part);
            std::vector<pugi::xml_node> gone;
            for (pugi::xml_node anchor : doc->document_element().children()) {
                bool chart = false;
                std::vector<pugi::xml_node> stack = {anchor};
                while (!stack.empty() && !chart) {
                    pugi::xml_node n = stack.back();
                    stack.pop_back();
                    for (pugi::xml_attribute a : n.attributes())
                        if (text::ends_with(a.name(), ":id") && dropped.count(a.value())) chart = true;
                    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
                        if (c.type() == pugi::node_element) stack.push_back(c);
                }
                if (chart) gone.push_back(anchor);
            }
            for (pugi::xml_node g : gone) doc->document_element().remove_child(g);
            bytes = serialise(*doc);
        }
        wb.package().write(rels_name(fresh), serialise(*rels));
    }
    wb.package().write(fresh, bytes);
    add_override(wb, fresh, content_type_of(wb, part));
    return fresh;
}

}  // namespace

std::size_t copy_sheet(Workbook& wb, std::size_t index, const std::string& title, std::size_t position) {
    if (title.empty() || text::length(title) > 31 || title.find_first_of("\\/?*[]:") != std::string::npos ||
        title.front() == '\'' || title.back() == '\'')
        throw ValueError("工作表名「" + title + "」不能用");
    for (const std::string& t : wb.sheet_names())
        if (text::casefold(t) == text::casefold(title)) throw ValueError("已经有叫「" + title + "」的工作表");
    wb.write_parts();  // every sheet's current XML is in the package
    pugi::xml_node entry = sheet_entry(wb, index);
    const std::string src_part = sheet_part_of(wb, entry);
    const std::string part = fresh_part(wb, src_part);
    auto doc = parse(wb.package().read(src_part), src_part);
    pugi::xml_node root = doc->document_element();

    // the copy is not the selected tab; tables are left out
    for (pugi::xml_node v : children(child(root, "sheetViews"), "sheetView")) v.remove_attribute("tabSelected");
    std::set<std::string> table_ids;
    if (pugi::xml_node tp = child(root, "tableParts")) {
        for (pugi::xml_node t : children(tp, "tablePart"))
            for (pugi::xml_attribute a : t.attributes())
                if (text::ends_with(a.name(), ":id")) table_ids.insert(a.value());
        root.remove_child(tp);
    }

    const std::string src_rels = rels_name(src_part);
    if (wb.package().has(src_rels)) {
        auto rels = parse(wb.package().read(src_rels), src_rels);
        pugi::xml_node rroot = rels->document_element();
        for (pugi::xml_node r : children(rroot, "Relationship")) {
            const std::string type = r.attribute("Type").value();
            if (table_ids.count(r.attribute("Id").value()) || text::ends_with(type, "/table") ||
                text::ends_with(type, "/pivotTable")) {
                rroot.remove_child(r);
                continue;
            }
            if (std::string_view(r.attribute("TargetMode").value()) == "External") continue;
            const std::string target = resolve(src_part, r.attribute("Target").value());
            if (!wb.package().has(target)) continue;
            const std::string copy = copy_related(wb, target);
            r.attribute("Target").set_value(relative(part, copy).c_str());
        }
        wb.package().write(rels_name(part), serialise(*rels));
    }
    wb.package().write(part, serialise(*doc));
    add_override(wb, part, content_type_of(wb, src_part));

    // workbook: relationship, sheet entry at its place, defined names moved along
    pugi::xml_node wrels = wb.workbook_rels().document_element();
    const std::string rid = next_rel_id(wrels);
    pugi::xml_node rel = wrels.append_child((prefix_of(wrels) + "Relationship").c_str());
    rel.append_attribute("Id").set_value(rid.c_str());
    rel.append_attribute("Type").set_value("http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet");
    rel.append_attribute("Target").set_value(relative(wb.workbook_part(), part).c_str());
    wb.touch_workbook_rels();

    pugi::xml_node wroot = wb.workbook_xml().document_element();
    pugi::xml_node sheets = child(wroot, "sheets");
    auto list = children(sheets, "sheet");
    position = std::min(position, list.size());
    int max_id = 0;
    for (pugi::xml_node s : list) max_id = std::max(max_id, attr_int(s, "sheetId").value_or(0));
    const std::string rp = rel_prefix(wroot);
    std::string name = prefix_of(sheets) + "sheet";
    pugi::xml_node ns = position < list.size() ? sheets.insert_child_before(name.c_str(), list[position])
                                               : sheets.append_child(name.c_str());
    ns.append_attribute("name").set_value(title.c_str());
    ns.append_attribute("sheetId").set_value(max_id + 1);
    ns.append_attribute((rp + "id").c_str()).set_value(rid.c_str());

    const std::size_t src_index = index < position ? index : index + 1;
    std::vector<std::pair<std::string, std::string>> carried;
    if (pugi::xml_node dn = child(wroot, "definedNames")) {
        for (pugi::xml_node d : children(dn, "definedName")) {
            auto id = attr_int(d, "localSheetId");
            if (!id) continue;
            if (static_cast<std::size_t>(*id) >= position) set_attr(d, "localSheetId", std::to_string(*id + 1));
            const std::string n = d.attribute("name").value();
            if (static_cast<std::size_t>(attr_int(d, "localSheetId").value_or(-1)) == src_index &&
                (n == "_xlnm.Print_Area" || n == "_xlnm.Print_Titles")) {
                const std::string old_title = entry.attribute("name").value();
                carried.emplace_back(n, text::replace_all(d.child_value(), quote_title(old_title) + "!",
                                                          quote_title(title) + "!"));
                if (carried.back().second == d.child_value())
                    carried.back().second = text::replace_all(d.child_value(), old_title + "!", quote_title(title) + "!");
            }
        }
    }
    for (const auto& [n, v] : carried) put_defined_name(wb, position, n, v);
    wb.touch_workbook();
    return position;
}

void remove_sheet(Workbook& wb, std::size_t index) {
    (void)wb.save_bytes();
    pugi::xml_node entry = sheet_entry(wb, index);
    const std::string part = sheet_part_of(wb, entry);
    std::string id;
    for (pugi::xml_attribute a : entry.attributes())
        if (text::ends_with(a.name(), ":id")) id = a.value();
    pugi::xml_node wroot = wb.workbook_xml().document_element();
    child(wroot, "sheets").remove_child(entry);
    if (pugi::xml_node dn = child(wroot, "definedNames")) {
        for (pugi::xml_node d : children(dn, "definedName")) {
            auto k = attr_int(d, "localSheetId");
            if (!k) continue;
            if (static_cast<std::size_t>(*k) == index) dn.remove_child(d);
            else if (static_cast<std::size_t>(*k) > index) set_attr(d, "localSheetId", std::to_string(*k - 1));
        }
        if (!dn.first_child()) wroot.remove_child(dn);
    }
    pugi::xml_node wrels = wb.workbook_rels().document_element();
    for (pugi::xml_node r : children(wrels, "Relationship"))
        if (id == r.attribute("Id").value()) wrels.remove_child(r);
    wb.touch_workbook();
    wb.touch_workbook_rels();

    // the sheet's own parts go; parts that other relationships still name stay
    std::set<std::string> named;
    const std::string rn = rels_name(part);
    for (const std::string& m : wb.package().names())
        if (text::ends_with(m, ".rels") && zip::fold(m) != zip::fold(rn)) {
            auto doc = parse(wb.package().read(m), m);
            std::string owner = m;
            auto p = owner.find("_rels/");
            owner = owner.substr(0, p) + owner.substr(p + 6, owner.size() - p - 6 - 5);
            for (pugi::xml_node r : children(doc->document_element(), "Relationship"))
                if (std::string_view(r.attribute("TargetMode").value()) != "External")
                    named.insert(zip::fold(resolve(owner, r.attribute("Target").value())));
        }
    std::vector<std::string> gone = {part};
    for (std::size_t i = 0; i < gone.size(); ++i) {
        const std::string grn = rels_name(gone[i]);
        if (!wb.package().has(grn)) continue;
        auto doc = parse(wb.package().read(grn), grn);
        for (pugi::xml_node r : children(doc->document_element(), "Relationship")) {
            if (std::string_view(r.attribute("TargetMode").value()) == "External") continue;
            const std::string t = resolve(gone[i], r.attribute("Target").value());
            if (!named.count(zip::fold(t)) && std::find(gone.begin(), gone.end(), t) == gone.end() &&
                wb.package().has(t))
                gone.push_back(t);
        }
        wb.package().remove(grn);
    }
    for (const std::string& g : gone) {
        wb.package().remove(g);
        remove_override(wb, g);
    }
}

}  // namespace kv::xlsx
