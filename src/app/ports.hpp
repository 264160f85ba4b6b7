// The narrow interfaces the bridge works through: the editing session of the open drawing,
// the report forms and the customer-template store, the window's dialogs and operations,
// message boxes and the file-manager launcher. The program wires the real implementations;
// tests wire scripted fakes.
//
// Every operation may throw: errors meant for people derive from kv::UserFacing and reach
// the pages as their message; anything else is an internal error.
#pragma once
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/progress.hpp"
#include "pdfio/pdfio.hpp"

namespace kv::app {

using Json = nlohmann::ordered_json;

// The open drawing's editing session, as the bridge uses it.
class SessionPort {
public:
    virtual ~SessionPort() = default;

    // The file the user opened (a picture or DXF itself, not its converted PDF).
    virtual std::filesystem::path src() const = 0;
    // The state the pages draw from; none when the session gives no state.
    virtual std::optional<Json> state() = 0;
    // A header field of the plan ("" when missing).
    virtual std::string header(const std::string& key) = 0;
    // Width and height of page `page` in PDF points; none when the page has no page model.
    // Fails with the session's "没有第 N 页" for a page outside the drawing.
    virtual std::optional<std::pair<double, double>> page_size(long long page) = 0;
    // How many pages the drawing has.
    virtual long long page_count() = 0;
    // The checked drawing to render: its bytes, or the working PDF's path.
    virtual pdfio::PdfSource drawing() = 0;

    // The export's tolerance gate: how many report rows rest on an assumed general
    // tolerance, and that tolerance's `label`, `standard` and `grade` (none without one).
    struct AssumedTolerance {
        long long count = 0;
        std::optional<Json> general;
    };
    virtual AssumedTolerance assumed_tolerance() = 0;
    // Writes both documents together; returns the report writer's notes.
    virtual std::vector<std::string> export_both(const std::filesystem::path& pdf,
                                                 const std::filesystem::path& xlsx,
                                                 const std::string& form) = 0;

    // Edits; each saves the plan before it returns. Values the pages send unchanged arrive
    // as JSON.
    virtual void update(long long cid, const std::string& field, const Json& value) = 0;
    // What to ask before a typed limit is taken (changes nothing).
    virtual std::vector<std::string> limit_questions(long long cid, const std::string& field, const Json& value) = 0;
    virtual void confirm_all(bool value) = 0;
    virtual void set_header(const std::string& key, const std::string& value) = 0;
    virtual std::string text_in_region(const Json& rect, long long page) = 0;
    // The ids added and the messages for the user.
    virtual std::pair<Json, Json> add_region(const Json& rect, long long page) = 0;
    virtual long long add_zone(const Json& rect, long long page) = 0;
    virtual void delete_zone(long long index) = 0;
    virtual void clear_zones(long long page) = 0;
    virtual void delete_characteristic(long long cid) = 0;
    virtual void merge(long long cid, long long into) = 0;
    virtual void move_balloon(long long index, const Json& x, const Json& y) = 0;
    virtual void set_tolerance(const Json& setting) = 0;
    virtual void renumber() = 0;

    // Gives up the project folder's hold; a second call does nothing.
    virtual void close() = 0;
};

// Makes the session of a drawing (hashing, import, recognition, loading or building the
// plan), reporting to `progress`.
using SessionFactory = std::function<std::unique_ptr<SessionPort>(
    const std::filesystem::path& src, bool reextract, const progress::Progress& progress)>;

// The built-in report forms.
class FormsPort {
public:
    virtual ~FormsPort() = default;
    virtual std::vector<std::string> names() = 0;
    virtual std::string default_name() = 0;
};

// The customer-template store. Views and mappings are the dictionaries the pages exchange.
class TemplatesPort {
public:
    virtual ~TemplatesPort() = default;
    // Names of the stored templates (folders holding both the workbook and the mapping).
    virtual std::vector<std::string> list_templates() = 0;
    virtual Json open_template(const std::filesystem::path& path, const std::optional<std::string>& sheet) = 0;
    // The stored workbook and the stored mapping as a dictionary.
    virtual std::pair<std::filesystem::path, Json> load_template(const std::string& name) = 0;
    // Builds the mapping record from the pages' dictionary, stores it; answers the stored name.
    virtual std::string save_template(const std::filesystem::path& path, const Json& mapping) = 0;
    virtual void delete_template(const std::string& safe_name) = 0;
    virtual std::string safe_name(const std::string& name) = 0;
};

// The window's dialogs and title (the desktop program only).
class Dialogs {
public:
    virtual ~Dialogs() = default;
    // The files picked, empty when the dialog was closed without a choice. `start` may be
    // empty (the dialog's own default); `filters` are "label (patterns)" texts.
    virtual std::vector<std::string> open_file(const std::string& start, const std::vector<std::string>& filters) = 0;
    // The folders chosen, empty when cancelled.
    virtual std::vector<std::string> choose_folder(const std::string& start) = 0;
    virtual void set_title(const std::string& title) = 0;
};

// The window's own operations, reached without the bridge's lock.
class WindowOps {
public:
    virtual ~WindowOps() = default;
    virtual void win(const std::string& action) = 0;
    virtual void grow() = 0;
};

// Message boxes for people: an error (the default) or a warning. The default notifier writes
// the text to the log only (in the packaged program standard error is the log as well).
class Notifier {
public:
    virtual ~Notifier() = default;
    virtual void error(const std::string& text) = 0;
    virtual void warning(const std::string& text) { error(text); }
};
std::shared_ptr<Notifier> default_notifier();

// Shows a file in the file manager without opening it.
class Launcher {
public:
    virtual ~Launcher() = default;
    virtual void reveal(const std::filesystem::path& path) = 0;
};

}  // namespace kv::app
