// User settings: a few choices remembered between runs in the settings file (SETTINGS):
// the folders of the three dialogs (`open_dir`, `template_dir`, `export_dir`), the last
// export form (`form`) and the company name (`company`).
//
// The file is one JSON object, UTF-8 without a byte-order mark, indented by one space per
// level, non-ASCII characters as they are, no final line end; keys keep the order in which
// they entered, and keys the program does not use are kept.
//
// Reading never fails: a missing or unreadable file, a byte-order mark, bytes that are not
// UTF-8, text that is not JSON and JSON that is no object all read as empty settings.
// Writing goes through a temporary beside the file and a rename; its errors pass on.
#pragma once
#include <filesystem>
#include <string>

#include "app/ports.hpp"

namespace kv::app {

// The settings at `file` (a new object at every call; nothing is cached).
Json read_settings(const std::filesystem::path& file);
// A string setting; "" when missing or not a string.
std::string setting(const Json& settings, const std::string& key);
// Sets one key and rewrites the whole file.
void remember(const std::filesystem::path& file, const std::string& key, const std::string& value);
// The exact bytes of the file for `settings`.
std::string settings_text(const Json& settings);
// The form the next export uses when the pages name none: the remembered `form` while it
// is a built-in form or a stored template, else the default built-in form.
std::string last_form(const std::filesystem::path& file, FormsPort& forms, TemplatesPort& templates);

}  // namespace kv::app
