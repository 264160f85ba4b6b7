#include "app/wiring.hpp"

#include "app/constants.hpp"
#include "platform/launcher.hpp"
#include "util/errors.hpp"

namespace kv::app {

namespace {

class FileManager : public Launcher {
public:
    void reveal(const std::filesystem::path& path) override { platform::reveal_in_file_manager(path); }
};

// Stand-ins until the editing session, the report forms and the template store are part
// of the program: their calls fail as internal errors.
class NoForms : public FormsPort {
public:
    std::vector<std::string> names() override { throw Error("检验表还没有接上"); }
    std::string default_name() override { throw Error("检验表还没有接上"); }
};

class NoTemplates : public TemplatesPort {
public:
    std::vector<std::string> list_templates() override { throw Error("模板库还没有接上"); }
    Json open_template(const std::filesystem::path&, const std::optional<std::string>&) override {
        throw Error("模板库还没有接上");
    }
    std::pair<std::filesystem::path, Json> load_template(const std::string&) override {
        throw Error("模板库还没有接上");
    }
    std::string save_template(const std::filesystem::path&, const Json&) override { throw Error("模板库还没有接上"); }
    void delete_template(const std::string&) override { throw Error("模板库还没有接上"); }
    std::string safe_name(const std::string&) override { throw Error("模板库还没有接上"); }
};

}  // namespace

ApiOptions program_options(bool desktop) {
    ApiOptions o;
    o.desktop = desktop;
    o.open_session = [](const std::filesystem::path&, bool, const progress::Progress&) -> std::unique_ptr<SessionPort> {
        throw Error("编辑会话还没有接上");
    };
    o.forms = std::make_shared<NoForms>();
    o.templates = std::make_shared<NoTemplates>();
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
