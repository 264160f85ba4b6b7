#include "app/wiring.hpp"

#include "app/constants.hpp"
#include "export/forms/catalogue.hpp"
#include "export/template_map.hpp"
#include "export/template_open.hpp"
#include "export/template_store.hpp"
#include "importer/install.hpp"
#include "platform/launcher.hpp"
#include "session/session.hpp"
#include "session/workbooks.hpp"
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
    EditingSession(const std::filesystem::path& src, bool reextract, const progress::Progress& progress)
        : s_(src, reextract, progress) {}

    std::filesystem::path src() const override { return s_.src(); }
    std::optional<Json> state() override { return s_.state(); }
    std::string header(const std::string& key) override { return s_.plan().header.get(key); }
    std::optional<std::pair<double, double>> page_size(long long page) override {
        const pdfio::PageData* pd = s_.page_data(page);
        if (!pd) return std::nullopt;
        return std::make_pair(pd->width, pd->height);
    }
    pdfio::PdfSource drawing() override { return s_.drawing(); }
    AssumedTolerance assumed_tolerance() override {
        AssumedTolerance out;
        for (const auto& row : s_.plan().inspection_rows())
            if (row.characteristic && row.characteristic->tol_assumed) ++out.count;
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
    void confirm_all(bool value) override { s_.confirm_all(value); }
    void set_header(const std::string& key, const std::string& value) override { s_.set_header(key, Json(value)); }
    std::string text_in_region(const Json& rect, long long page) override { return s_.text_in_region(rect, page); }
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
    std::pair<std::filesystem::path, Json> load_template(const std::string& name) override {
        auto [path, mapping] = tpl::load_template(name);
        return {path, mapping.to_dict()};
    }
    std::string save_template(const std::filesystem::path& path, const Json& mapping) override {
        tpl::Mapping m = tpl::Mapping::from_dict(mapping);
        return tpl::save_template(path, m);
    }
    void delete_template(const std::string& safe_name) override { tpl::delete_template(safe_name); }
    std::string safe_name(const std::string& name) override { return tpl::safe_name(name); }
};

}  // namespace

ApiOptions program_options(bool desktop) {
    ApiOptions o;
    o.desktop = desktop;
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

int desktop_run(const std::vector<std::string>&) {
    default_notifier()->error(
        "这个版本还没有桌面窗口。请运行 velqor --serve 端口号（或 bash tools/run.sh），"
        "再用浏览器打开它给出的地址。");
    return 1;
}

}  // namespace kv::app
