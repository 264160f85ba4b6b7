/*
 * Keeps a small JSON object on disk and changes it by reading the whole file, setting one key and
 * swapping in new bytes. remember() builds on read_settings() and settings_text(), with no state
 * kept between calls, so calls for one file must come one after another. last_form() reads the
 * same file and trusts the remembered name only while a form or template still bears it.
 */
#include "app/settings.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/safewrite.hpp"
#include "util/errors.hpp"
#include "util/jsonio.hpp"

namespace kv::app {

namespace fs = std::filesystem;

Json read_settings(const fs::path& file) {
    try {
        std::error_code ec;
        if (!fs::is_regular_file(file, ec)) return Json::object();
        std::ifstream in(file, std::ios::binary);
        if (!in) return Json::object();
        std::ostringstream ss;
        ss << in.rdbuf();
        std::string text = ss.str();
        jsonio::ReadOptions ro;
        ro.max_depth = 64;
        // Text that read() rejects throws, and the catch below turns that into empty settings.
        Json j = jsonio::read(text, ro);
        if (!j.is_object()) return Json::object();
        return j;
    } catch (const std::exception&) {
        return Json::object();
    }
}

std::string setting(const Json& settings, const std::string& key) {
    auto it = settings.find(key);
    if (it == settings.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

std::string settings_text(const Json& settings) {
    jsonio::WriteOptions wo;
    wo.indent = 1;
    return jsonio::write(settings, wo);
}

void remember(const fs::path& file, const std::string& key, const std::string& value) {
    Json s = read_settings(file);
    s[key] = value;
    // The text is built before the disk is touched, so a failure here leaves the old file as it
    // was.
    std::string bytes = settings_text(s);
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) throw_os_error("建不了数据文件夹 " + file.parent_path().string(), ec.value());
    safewrite::replacing(file, [&](const fs::path& tmp) {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the buffered bytes, so a full disk may show only now; the stream is
        // therefore checked after close().
        out.close();
        if (!out) throw OsError("写不进设置文件 " + file.string());
    });
}

std::string last_form(const fs::path& file, FormsPort& forms, TemplatesPort& templates) {
    std::string name = setting(read_settings(file), "form");
    auto builtin = forms.names();
    if (std::find(builtin.begin(), builtin.end(), name) != builtin.end()) return name;
    // An empty name skips the listing of the stored templates.
    if (!name.empty()) {
        auto stored = templates.list_templates();
        if (std::find(stored.begin(), stored.end(), name) != stored.end()) return name;
    }
    return forms.default_name();
}

}  // namespace kv::app
