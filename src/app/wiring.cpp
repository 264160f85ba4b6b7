#include "app/wiring.hpp"

#include "app/constants.hpp"
#include "export/forms/catalogue.hpp"
#include "export/template_map.hpp"
#include "export/template_open.hpp"
#include "export/template_store.hpp"
#include "platform/launcher.hpp"
#include "util/errors.hpp"

namespace kv::app {

namespace {

class FileManager : public Launcher {
public:
    void reveal(const std::filesystem::path& path) override { platform::reveal_in_file_manager(path); }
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
    o.open_session = [](const std::filesystem::path&, bool, const progress::Progress&) -> std::unique_ptr<SessionPort> {
        throw Error("编辑会话还没有接上");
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
