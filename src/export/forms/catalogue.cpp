/*
 * Looks up inspection forms and their shared settings in the forms configuration and refuses
 * values the export could not use. Every access to the catalogue goes through cfg(), which repeats
 * the name and mark checks on each call and returns the loader's own record, so form() hands out
 * references into that record instead of copies. The numeric settings are checked separately, when
 * a caller asks for them with the record it already holds.
 */
#include "export/forms/catalogue.hpp"

#include <cmath>

#include "util/errors.hpp"
#include "util/numfmt.hpp"
#include "util/text.hpp"

namespace kv::forms {

namespace {

constexpr std::string_view WHERE = "forms";

// A form name becomes part of file names: one path component, no separators, no control
// characters, not "." or "..", no characters that Windows refuses in names.
void check_name(const std::string& name) {
    // Comparing with the stripped text refuses names that begin or end with white space.
    bool ok = !name.empty() && name != "." && name != ".." && text::is_valid_utf8(name) &&
              text::strip(name) == name;
    // The bytes are read as unsigned: bytes of multi-byte UTF-8 characters are 0x80 or more, and
    // as signed values they would be negative and be refused as control characters, which would
    // rule out Chinese names.
    for (unsigned char ch : name)
        if (ch < 0x20 || ch == 0x7f || std::string_view("\\/:*?\"<>|").find(static_cast<char>(ch)) !=
                                           std::string_view::npos)
            ok = false;
    if (!ok) throw ValueError("配置 forms 里的表名「" + name + "」不能用作文件名");
}

void check_marks(const Record& c, std::string_view key) {
    const Record& marks = config::section(c, key, WHERE);
    if (!marks.is_array()) throw ValueError("配置 forms." + std::string(key) + " 应是文字列表");
    for (const auto& m : marks) {
        if (!m.is_string()) throw ValueError("配置 forms." + std::string(key) + " 应是文字列表");
        // The type test above comes first because get would otherwise throw a JSON error that does
        // not name the key.
        const std::string s = m.get<std::string>();
        if (s.empty() || s.find_first_of("*?~") != std::string::npos)
            throw ValueError("配置 forms." + std::string(key) + " 里的「" + s + "」不能为空，也不能含 * ? ~");
    }
}

const Record& checked(const Record& c) {
    const Record& list = config::section(c, "forms", WHERE);
    if (!list.is_array()) throw ValueError("配置 forms.forms 应是列表");
    for (const auto& f : list) check_name(config::string(f, "name", "forms.forms"));
    // Both mark lists are optional here; a missing one passes, while a present one must be sound.
    if (c.contains("fail_marks")) check_marks(c, "fail_marks");
    if (c.contains("pass_marks")) check_marks(c, "pass_marks");
    return c;
}

}  // namespace

const Record& cfg() { return checked(config::load("forms")); }

std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& f : config::section(cfg(), "forms", WHERE)) out.push_back(config::string(f, "name", "forms.forms"));
    return out;
}

std::string default_name() { return config::string(cfg(), "default", WHERE); }

const Record& form(std::string_view name) {
    for (const auto& f : config::section(cfg(), "forms", WHERE))
        if (config::string(f, "name", "forms.forms") == name) return f;
    // Reached only when no name matches byte for byte, since case and spacing are not evened out.
    throw ValueError("没有「" + std::string(name) + "」这张表");
}

std::filesystem::path template_path(std::string_view name) {
    const std::string file = config::string(form(name), "file", "forms." + std::string(name));
    // The file name is taken as UTF-8, so that names outside ASCII also work where the system's
    // narrow encoding is a different one.
    return config::CONFIG_DIR() / std::filesystem::u8path(file);
}

double setting_number(const Record& v, std::string_view key) {
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) {
        if (auto d = num::parse_float(v.get<std::string>())) return *d;
        throw ValueError("配置 forms 的 " + std::string(key) + " 应是数字：" + v.get<std::string>());
    }
    // Null, booleans, lists and objects end here, so a caller that accepts null must deal with it
    // beforehand, as gap() does.
    throw InternalError("forms setting " + std::string(key) + " is neither a number nor text");
}

double min_font(const Record& c) {
    // The presence test must come before the look-up: operator[] on a constant JSON object has no
    // defined result for a missing key.
    if (!c.is_object() || !c.contains("min_font")) return 8.0;
    const double v = setting_number(c["min_font"], "min_font");
    // The finiteness test is needed because NaN < 1.0 is false and would slip through the range
    // check.
    if (!std::isfinite(v) || v < 1.0) throw ValueError("配置 forms 的 min_font 至少 1 磅");
    return v;
}

double min_scale(const Record& c) {
    if (!c.is_object() || !c.contains("min_scale")) return 70.0;
    const double v = setting_number(c["min_scale"], "min_scale");
    if (!std::isfinite(v) || v < 10.0 || v > 400.0) throw ValueError("配置 forms 的 min_scale 应在 10 到 400 之间");
    return v;
}

double gap(const Record& f) {
    if (!f.is_object() || !f.contains("gap")) return 0.0;
    const Record& g = f["gap"];
    // Null and empty text mean no gap; setting_number would throw for both.
    if (g.is_null() || (g.is_string() && g.get<std::string>().empty())) return 0.0;
    const double v = setting_number(g, "gap");
    if (!std::isfinite(v) || v < 0.0) throw ValueError("配置 forms 的 gap 不能小于 0");
    return v;
}

long long rows(const Record& f) {
    // The name serves only the error messages, so a record without one still gets its rows checked
    // and is reported as "forms.".
    const std::string name = f.is_object() && f.contains("name") && f["name"].is_string()
                                 ? f["name"].get<std::string>() : std::string();
    const long long n = config::integer(f, "rows", "forms." + name);
    if (n < 1) throw ValueError("「" + name + "」每份明细行数（rows）至少 1 行");
    return n;
}

long long detail_row(const Record& f) {
    const std::string name = f.is_object() && f.contains("name") && f["name"].is_string()
                                 ? f["name"].get<std::string>() : std::string();
    const long long r = config::integer(f, "detail_row", "forms." + name);
    // The upper limit is the last row of an xlsx worksheet.
    if (r < 1 || r > 1048576) throw ValueError("配置 forms." + name + " 的 detail_row 应在 1 到 1048576 之间");
    return r;
}

}  // namespace kv::forms
