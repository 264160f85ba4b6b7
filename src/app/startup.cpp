#include "app/startup.hpp"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

#include "app/bridge_internal.hpp"
#include "app/constants.hpp"
#include "core/applog.hpp"
#include "importer/importer.hpp"
#include "platform/os/paths.hpp"
#include "util/errors.hpp"
#include "util/text.hpp"

namespace kv::app {

namespace fs = std::filesystem;

namespace {

const applog::Logger& log() {
    static const applog::Logger l = applog::get_logger("src.app");
    return l;
}

bool has(const std::vector<std::string>& args, const char* flag) {
    return std::find(args.begin(), args.end(), flag) != args.end();
}

class StderrNotifier : public Notifier {
public:
    explicit StderrNotifier(bool also_log) : also_log_(also_log) {}
    void error(const std::string& text) override {
        if (also_log_) log().error("%s", text);
        std::string line = text + "\n";
        ssize_t n = ::write(2, line.data(), line.size());
        (void)n;
    }

private:
    bool also_log_;
};

}  // namespace

std::shared_ptr<Notifier> default_notifier() {
    // A development run logs to standard error already: the box text is written once.
    return std::make_shared<StderrNotifier>(platform::packaged());
}

Run choose_run(const std::vector<std::string>& args, const std::function<bool()>& packaged,
               const std::optional<std::string>& selftest) {
    if (has(args, "--finish-update")) return Run::FinishUpdate;
    if (has(args, "--serve") && (!packaged() || (selftest && *selftest == "1"))) return Run::Serve;
    return Run::Desktop;
}

int serve_port(const std::vector<std::string>& args) {
    for (const auto& a : args) {
        if (a == "--serve") continue;
        long long port = detail::whole(Json(a));
        if (port < 1 || port > 65535) throw ValueError("「" + a + "」不是可用的端口号（1 到 65535）");
        return static_cast<int>(port);
    }
    return 8765;
}

std::optional<std::string> start_document(const std::vector<std::string>& args) {
    for (const auto& a : args) {
        fs::path p(a);
        std::string name = p.filename().string();
        std::string suffix = p.extension().string();
        if (suffix.empty() || suffix == name) continue;
        std::string low = text::lower(suffix);
        if (std::find(importer::SUPPORTED.begin(), importer::SUPPORTED.end(), low) != importer::SUPPORTED.end())
            return a;
    }
    return std::nullopt;
}

bool open_start_document(Api& api, const std::string& doc) {
    try {
        api.open_document(doc, false);
        api.set_grown(true);
        return true;
    } catch (...) {
        log().exception("打不开启动时带的图纸 %s", doc);
        return false;
    }
}

std::string update_failed_text(const std::string& message, const fs::path& data_dir) {
    return "更新没装上：" + message + "\n\n详细信息在 " + (data_dir / "log.txt").string();
}

std::string start_failed_text(const std::string& message, const fs::path& data_dir) {
    return "程序启动失败：" + message + "\n\n详细信息在 " + (data_dir / "log.txt").string();
}

int run(const std::vector<std::string>& args, const StartHooks& h) {
    h.setup_log();
    log().info("---- 启动 %s %s", APP_NAME, VERSION);

    Run which = choose_run(args, h.packaged, h.selftest);
    if (which == Run::FinishUpdate) {
        try {
            auto it = std::find(args.begin(), args.end(), "--finish-update");
            if (it + 1 == args.end()) throw ValueError("缺少更新任务文件");
            h.finish_update(fs::path(*(it + 1)), VERSION);
            return 0;
        } catch (const std::exception& e) {
            log().exception("[更新] 换文件失败");
            h.notifier->error(update_failed_text(e.what(), h.data_dir));
            return 1;
        }
    }
    if (which == Run::Serve) {
        std::vector<std::string> rest;
        for (const auto& a : args)
            if (a != "--serve") rest.push_back(a);
        h.serve(serve_port(rest));
        return 0;
    }
    try {
        return h.desktop(args);
    } catch (const std::exception& e) {
        log().exception("程序启动失败");
        h.notifier->error(start_failed_text(e.what(), h.data_dir));
        return 1;
    }
}

}  // namespace kv::app
