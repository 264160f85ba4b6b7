/*
 * Turns a signed token into a checked Manifest and back, and orders versions. open_manifest splits
 * the token, tries the keys until one verifies the signature, and only then hands the parsed body
 * to as_manifest, which applies the field rules and uses file_ok for both the package and the
 * optional setup file. sign_manifest builds the same three-part text from a Manifest. Versions are
 * kept as digit strings, so version_tuple and compare work without a size limit on the numbers.
 * The one shared state is the key list, built on first use and constant afterwards.
 */
#include "updater/manifest.hpp"

#include <nlohmann/json.hpp>

#include "updater/b64url.hpp"
#include "updater/manifest_internal.hpp"
#include "util/jsonio.hpp"
#include "util/text.hpp"

#ifndef KV_UPDATE_KEYS
#error "KV_UPDATE_KEYS must list the built-in public keys"
#endif

namespace kv::updater {

using nlohmann::ordered_json;

const std::vector<std::string>& UPDATE_KEYS() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> out;
        // Empty pieces are skipped, so a trailing or doubled comma in the setting adds no empty
        // key.
        for (const std::string& k : text::split(KV_UPDATE_KEYS, ","))
            if (!k.empty()) out.push_back(k);
        return out;
    }();
    return keys;
}

std::string Source::file_url(const Manifest& m) const {
    return text::replace_all(base, "{version}", m.version) + m.file;
}

namespace detail {

namespace {
bool ascii_name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-';
}

// JSON integers, with true as 1 and false as 0 (a bool is an integer in the rules).
std::optional<long long> as_integer(const ordered_json& v) {
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_number_integer()) {
        // Reading a larger unsigned value as long long would wrap it to a negative number.
        if (v.is_number_unsigned() && v.get<unsigned long long>() > static_cast<unsigned long long>(LLONG_MAX))
            return LLONG_MAX;  // beyond every limit checked here
        return v.get<long long>();
    }
    return std::nullopt;
}

// Whole text of digit runs separated by the given literal characters, e.g. "\d+\.\d+\.\d+".
bool digit_shape(std::string_view s, const std::vector<int>& runs, char sep) {
    // Works on code points rather than bytes, so a run length counts characters even when the
    // digits are not ASCII.
    std::u32string u = text::to_u32(s);
    if (!text::is_valid_utf8(s)) return false;
    std::size_t i = 0;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        if (r > 0) {
            if (i >= u.size() || u[i] != static_cast<char32_t>(sep)) return false;
            ++i;
        }
        std::size_t start = i;
        while (i < u.size() && text::py_isdecimal(u[i])) ++i;
        std::size_t n = i - start;
        // A negative run length means one or more digits. With {-1, -1, -1} and '.', "1.12.0"
        // passes, while "1..0" fails because its second run is empty.
        if (runs[r] < 0 ? n == 0 : n != static_cast<std::size_t>(runs[r])) return false;
    }
    // Text left over after the last run makes the shape fail, so "1.2.3-beta" is refused.
    return i == u.size();
}
}  // namespace

bool file_ok(const ordered_json& file, const ordered_json& size, const ordered_json& sha256, std::string_view ext) {
    if (!file.is_string()) return false;
    const std::string& f = file.get_ref<const std::string&>();
    // The length test comes first, so neither subtraction can go below zero, and a bare ".zip"
    // with no stem is refused.
    if (f.size() <= ext.size() || f.compare(f.size() - ext.size(), ext.size(), ext) != 0) return false;
    std::size_t stem = f.size() - ext.size();
    if (stem < 1 || stem > 120) return false;
    // The permitted characters exclude slashes, so the name, which file_url appends to the base
    // address, stays a single path component.
    for (std::size_t i = 0; i < stem; ++i)
        if (!ascii_name_char(f[i])) return false;
    auto n = as_integer(size);
    if (!n || *n <= 0 || *n > MAX_PACKAGE_SIZE) return false;
    if (!sha256.is_string()) return false;
    const std::string& h = sha256.get_ref<const std::string&>();
    if (h.size() != 64) return false;
    // Upper-case hex digits are refused, which leaves one spelling for each hash.
    for (char c : h)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::optional<Manifest> as_manifest(const ordered_json& d) {
    static const ordered_json missing;  // null stands for an absent key below
    auto get = [&](const char* k) -> const ordered_json* {
        auto it = d.find(k);
        return it == d.end() ? nullptr : &*it;
    };
    auto val = [&](const char* k) -> const ordered_json& {
        const ordered_json* p = get(k);
        return p ? *p : missing;
    };
    if (!d.is_object()) return std::nullopt;
    const ordered_json* v = get("v");
    if (!v || !(v->is_number() || v->is_boolean())) return std::nullopt;
    // The number is compared as a double, so 1, 1.0 and true are all accepted as version 1 of the
    // format.
    if (v->is_boolean() ? !v->get<bool>() : v->get<double>() != 1.0) return std::nullopt;
    const ordered_json& product = val("product");
    if (!product.is_string() || product.get_ref<const std::string&>() != PRODUCT) return std::nullopt;
    const ordered_json& version = val("version");
    const ordered_json& date = val("date");
    if (!version.is_string() || !digit_shape(version.get_ref<const std::string&>(), {-1, -1, -1}, '.'))
        return std::nullopt;
    if (!date.is_string() || !digit_shape(date.get_ref<const std::string&>(), {4, 2, 2}, '-')) return std::nullopt;
    if (!file_ok(val("file"), val("size"), val("sha256"), ".zip")) return std::nullopt;
    Manifest m;
    m.version = version.get<std::string>();
    m.date = date.get<std::string>();
    m.file = val("file").get<std::string>();
    // file_ok has already established that size is an integer in range, so the optional holds a
    // value here; the same goes for the setup size below.
    m.size = *as_integer(val("size"));
    m.sha256 = val("sha256").get<std::string>();
    // An absent optional key keeps the default of Manifest: empty notes, force true, no setup. A
    // key that is present with the wrong type, null included, rejects the whole manifest instead
    // of being ignored.
    if (const ordered_json* n = get("notes")) {
        if (!n->is_string() || text::length(n->get_ref<const std::string&>()) > MAX_NOTES_CHARS)
            return std::nullopt;
        m.notes = n->get<std::string>();
    }
    if (const ordered_json* f = get("force")) {
        if (!f->is_boolean()) return std::nullopt;
        m.force = f->get<bool>();
    }
    if (const ordered_json* s = get("setup")) {
        if (!s->is_object()) return std::nullopt;
        auto in = [&](const char* k) -> const ordered_json& {
            auto it = s->find(k);
            return it == s->end() ? missing : *it;
        };
        if (!file_ok(in("file"), in("size"), in("sha256"), ".exe")) return std::nullopt;
        m.setup = Asset{in("file").get<std::string>(), *as_integer(in("size")), in("sha256").get<std::string>()};
    }
    return m;
}

}  // namespace detail

std::optional<Manifest> open_manifest(std::string_view token, const std::vector<std::string>& keys) {
    try {
        std::string t = text::strip(token);
        std::vector<std::string> parts = text::split(t, ".");
        if (parts.size() != 3 || parts[0] != PREFIX) return std::nullopt;
        std::string sig = b64url::decode(parts[2]);
        // The signature is checked over the bytes as transmitted, before anything of the body
        // is decoded or parsed.
        std::string message = parts[0] + "." + parts[1];
        for (const std::string& k : keys) {
            std::string pub;
            // A key that cannot be decoded is passed over, so the remaining keys still get their
            // turn. A signature that cannot be decoded ends in the outer handler and gives none.
            try {
                pub = b64url::decode(k);
            } catch (const ValueError&) {
                continue;
            }
            if (!ed25519_verify(pub, message, sig)) continue;
            jsonio::ReadOptions opts;
            opts.max_depth = detail::MAX_NESTING;
            // The first key that verifies decides the result: a body that then fails its checks
            // gives none, and no further key is tried.
            return detail::as_manifest(jsonio::read(b64url::decode(parts[1]), opts));
        }
        return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string sign_manifest(const Manifest& m, const SigningKey& key) {
    // ordered_json keeps the order of insertion, so this sequence fixes the order of members in
    // the signed body.
    ordered_json o;
    o["v"] = 1;
    o["product"] = PRODUCT;
    o["version"] = m.version;
    o["date"] = m.date;
    o["file"] = m.file;
    o["size"] = m.size;
    o["sha256"] = m.sha256;
    o["notes"] = m.notes;
    o["force"] = m.force;
    if (m.setup) o["setup"] = ordered_json{{"file", m.setup->file}, {"size", m.setup->size}, {"sha256", m.setup->sha256}};
    std::string head = std::string(PREFIX) + "." + b64url::encode(jsonio::write(o));
    // The signature covers head, the same prefix, dot and encoded body that open_manifest joins
    // again as its message.
    return head + "." + b64url::encode(key.sign(head));
}

VersionTuple version_tuple(std::string_view v) {
    VersionTuple out;
    for (const std::string& piece : text::split(v, ".")) {
        std::string d = text::ascii_digits(piece);
        if (d.empty()) throw ValueError("版本号不对：" + std::string(v));
        for (char c : d)
            if (c < '0' || c > '9') throw ValueError("版本号不对：" + std::string(v));
        // Leading zeros are cut so that compare can go by length: "007" becomes "7", and "000"
        // becomes "0".
        std::size_t nz = d.find_first_not_of('0');
        out.push_back(nz == std::string::npos ? "0" : d.substr(nz));
    }
    return out;
}

int compare(const VersionTuple& a, const VersionTuple& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        // Without leading zeros the longer digit string is the larger number, so "10" beats "9".
        // Strings of equal length compare correctly as text. If all shared parts are equal, the
        // shorter tuple is smaller: 1.2 comes before 1.2.0.
        if (a[i].size() != b[i].size()) return a[i].size() < b[i].size() ? -1 : 1;
        int c = a[i].compare(b[i]);
        if (c != 0) return c < 0 ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool newer(std::string_view a, std::string_view b) { return compare(version_tuple(a), version_tuple(b)) > 0; }

}  // namespace kv::updater
