/*
 * Binds the interfaces the bridge works against to the session, export, platform and window code,
 * then assembles the desktop run from them. The adapters mostly forward calls, converting between
 * the bridge's Json and standard types and the modules' own types on the way. program_options
 * bundles the session factory, forms, templates and launcher; desktop_run builds the Api from that
 * bundle and hands the run a set of hooks. The hooks share one Api through a raw pointer and one
 * window holder, so the Api has to be kept alive before they are made, and the window has to be
 * attached before the update hook can do anything.
 */
#include "app/wiring.hpp"

#include <mutex>

#include "app/constants.hpp"
#include "app/desktop.hpp"
#include "app/serve.hpp"
#include "app/startup.hpp"
#include "app/update_flow.hpp"
#include "export/forms/catalogue.hpp"
#include "export/template_map.hpp"
#include "export/template_open.hpp"
#include "export/template_store.hpp"
#include "importer/install.hpp"
#include "platform/os/launcher.hpp"
#include "platform/window/host.hpp"
#include "project/project.hpp"
#include "session/session.hpp"
#include "session/workbooks.hpp"
#include "updater/cleanup.hpp"
#include "updater/folders.hpp"
#include "util/errors.hpp"

namespace kv::app {

namespace {

class FileManager : public Launcher {
public:
    void reveal(const std::filesystem::path& path) override { platform::reveal_in_file_manager(path); }
};

// The editing session of the open drawing.
class EditingSession : public SessionPort {
public:
    // Builds the session in place, so anything its constructor throws leaves through the
    // open_session factory and no half-open port exists.
    EditingSession(const std::filesystem::path& src, bool reextract, const progress::Progress& progress)
        : s_(src, reextract, progress) {}

    std::filesystem::path src() const override { return s_.src(); }
    std::optional<Json> state() override { return s_.state(); }
    std::string header(const std::string& key) override { return s_.plan().header.get(key); }
    // Copies the two numbers out, so the caller holds no pointer into the session; a page without
    // data gives nullopt, not a zero size.
    std::optional<std::pair<double, double>> page_size(long long page) override {
        const pdfio::PageData* pd = s_.page_data(page);
        if (!pd) return std::nullopt;
        return std::make_pair(pd->width, pd->height);
    }
    long long page_count() override { return static_cast<long long>(s_.results().size()); }
    pdfio::PdfSource drawing() override { return s_.drawing(); }
    // Counts inspection rows, not characteristics in general: with three rows, one without a
    // characteristic, one assumed and one not assumed, count is 1. The general tolerance is
    // reported independently of that count.
    AssumedTolerance assumed_tolerance() override {
        AssumedTolerance out;
        for (const auto& row : s_.plan().inspection_rows())
            if (row.characteristic && row.characteristic->tol_assumed) ++out.count;
        // Without a general tolerance in the plan, out.general keeps its default. With one, all
        // three keys are present, and a missing standard or grade becomes an explicit JSON null,
        // so a reader can index them without checking that the key exists.
        if (const auto& gt = s_.plan().general_tolerance) {
            Json g = Json::object();
            g["label"] = gt->label();
            g["standard"] = gt->standard ? Json(*gt->standard) : Json(nullptr);
            g["grade"] = gt->grade ? Json(*gt->grade) : Json(nullptr);
            out.general = std::move(g);
        }
        return out;
    }
    std::vector<std::string> export_both(const std::filesystem::path& pdf, const std::filesystem::path& xlsx,
                                         const std::string& form) override {
        return s_.export_both(pdf, xlsx, form);
    }

    void update(long long cid, const std::string& field, const Json& value) override { s_.update(cid, field, value); }
    std::vector<std::string> limit_questions(long long cid, const std::string& field, const Json& value) override {
        return s_.limit_questions(cid, field, value);
    }
    void confirm_all(bool value) override { s_.confirm_all(value); }
    void set_header(const std::string& key, const std::string& value) override { s_.set_header(key, Json(value)); }
    std::string text_in_region(const Json& rect, long long page) override { return s_.text_in_region(rect, page); }
    // The session's results are turned into Json here, which keeps its own types out of the port's
    // interface.
    std::pair<Json, Json> add_region(const Json& rect, long long page) override {
        auto [added, messages] = s_.add_region(rect, page);
        return {Json(added), Json(messages)};
    }
    long long add_zone(const Json& rect, long long page) override { return s_.add_zone(rect, page); }
    void delete_zone(long long index) override { s_.delete_zone(index); }
    void clear_zones(long long page) override { s_.clear_zones(page); }
    void delete_characteristic(long long cid) override { s_.delete_characteristic(cid); }
    void merge(long long cid, long long into) override { s_.merge(cid, into); }
    void move_balloon(long long index, const Json& x, const Json& y) override { s_.move_balloon(index, x, y); }
    void set_tolerance(const Json& setting) override { s_.set_tolerance(setting); }
    void renumber() override { s_.renumber(); }
    void close() override { s_.close(); }

private:
    session::Session s_;
};

class BuiltinForms : public FormsPort {
public:
    std::vector<std::string> names() override { return forms::names(); }
    std::string default_name() override { return forms::default_name(); }
};

class TemplateStore : public TemplatesPort {
public:
    std::vector<std::string> list_templates() override { return tpl::list_templates(); }
    Json open_template(const std::filesystem::path& path, const std::optional<std::string>& sheet) override {
        return tpl::open_template(path, sheet);
    }
    // Hands the mapping out as a dictionary; save_template takes the same Json form back through
    // from_dict.
    std::pair<std::filesystem::path, Json> load_template(const std::string& name) override {
        auto [path, mapping] = tpl::load_template(name);
        return {path, mapping.to_dict()};
    }
    std::string save_template(const std::filesystem::path& path, const Json& mapping) override {
        // Parsed before the store is called: if from_dict throws, the save is never reached.
        tpl::Mapping m = tpl::Mapping::from_dict(mapping);
        return tpl::save_template(path, m);
    }
    void delete_template(const std::string& safe_name) override { tpl::delete_template(safe_name); }
    std::string safe_name(const std::string& name) override { return tpl::safe_name(name); }
};

// The window as the bridge and the start-up update use it.
class WindowAdapter : public Dialogs, public WindowOps, public UpdateWindow {
public:
    explicit WindowAdapter(std::shared_ptr<DesktopWindow> w) : w_(std::move(w)) {}
    std::vector<std::string> open_file(const std::string& start, const std::vector<std::string>& filters) override {
        return w_->open_file(start, filters);
    }
    std::vector<std::string> choose_folder(const std::string& start) override { return w_->choose_folder(start); }
    void set_title(const std::string& title) override { w_->set_title(title); }
    void win(const std::string& action) override { w_->win(action); }
    void grow() override { w_->grow(); }
    void run_script(const std::string& script) override { w_->run_script(script); }
    // Sends "close" straight to the window and not through request_close, so the page is not asked
    // to commit typed text first.
    void destroy() override { w_->win("close"); }

private:
    std::shared_ptr<DesktopWindow> w_;
};

// The window as the start-up update uses it: the new version opens the bridge's drawing.
class UpdatingWindow : public WindowAdapter {
public:
    // Keeps a reference to the Api, which must outlive this object; desktop_run meets that by
    // keeping the Api until exit.
    UpdatingWindow(std::shared_ptr<DesktopWindow> w, const Api& api) : WindowAdapter(std::move(w)), api_(api) {}
    // Asks the Api at each call and stores nothing, so the answer follows the Api's state at that
    // moment, not the start arguments.
    std::optional<std::string> open_document() override {
        auto d = api_.document();
        if (!d) return std::nullopt;
        return d->string();
    }

private:
    const Api& api_;
};

// The window once it exists; the start-up update asks for it at the first page load.
class ShownWindow {
public:
    void set(std::shared_ptr<DesktopWindow> w) {
        std::lock_guard g(mu_);
        w_ = std::move(w);
    }
    std::shared_ptr<DesktopWindow> get() {
        std::lock_guard g(mu_);
        return w_;
    }

private:
    std::mutex mu_;
    std::shared_ptr<DesktopWindow> w_;
};

}  // namespace

ApiOptions program_options(bool desktop) {
    ApiOptions o;
    o.desktop = desktop;
    // A function-local static runs its initialiser once per process, even with concurrent first
    // calls, so later calls to program_options do not install the process-wide hooks again. If the
    // initialiser throws, the next call tries it again.
    static const bool seams = [] {
        session::set_report_workbooks(std::make_shared<session::InstalledWorkbooks>());
        importer::install_real_import();
        return true;
    }();
    (void)seams;
    o.open_session = [](const std::filesystem::path& src, bool reextract, const progress::Progress& progress) {
        return std::unique_ptr<SessionPort>(new EditingSession(src, reextract, progress));
    };
    o.forms = std::make_shared<BuiltinForms>();
    o.templates = std::make_shared<TemplateStore>();
    o.launcher = std::make_shared<FileManager>();
    return o;
}

int desktop_run(const std::vector<std::string>& args) {
    // The bridge, the window and what its workers hold live until the process ends.
    auto owned = std::make_shared<Api>(program_options(true));
    // Must come before the hooks are used: they capture the raw pointer below and would dangle if
    // this function's shared_ptr were the last owner.
    keep_until_exit(owned);
    Api* api = owned.get();
    auto shown = std::make_shared<ShownWindow>();
    DesktopHooks h;
    h.load_host = [] { return platform::load_window_host(); };
    // The notifier is created now, while the hooks are built, and not when the first error is
    // shown.
    h.error_box = [notifier = default_notifier()](const std::string& text) { notifier->error(text); };
    h.data_dir = project::DATA_DIR();
    // Falls back to ROOT() when there is no install folder.
    h.key_place = updater::install_dir().value_or(ROOT());
    h.page = WEB() / "index.html";
    h.start_document = [](const std::vector<std::string>& a) { return start_document(a); };
    h.open_start_document = [api](const std::string& doc) { return open_start_document(*api, doc); };
    h.call = [api](const std::string& message) { return answer_message(*api, message); };
    // Stores the window for the update hook first, then gives the Api one adapter in both roles,
    // dialogs and window actions.
    h.attach_window = [api, shown](std::shared_ptr<DesktopWindow> window) {
        shown->set(window);
        auto adapter = std::make_shared<WindowAdapter>(window);
        api->set_window(adapter, adapter);
    };
    h.tidy = [] {
        updater::cleanup();
        updater::sync_installed_version(VERSION);
    };
    // Captures args by value, so the hook does not depend on the caller's vector. It does nothing
    // while no window is attached; otherwise the adapter lives on this call's stack until
    // auto_update returns.
    h.auto_update = [api, shown, args] {
        if (auto window = shown->get()) {
            UpdatingWindow w(window, *api);
            auto_update(w, args, VERSION);
        }
    };
    h.end = [](int status) { end_process(status); };
    // Calls the overload that takes hooks, so this is not recursion.
    return kv::app::desktop_run(args, h);
}

}  // namespace kv::app
