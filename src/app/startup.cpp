/*
 * Picks one of three runs from the command line and drives it through the functions in StartHooks,
 * so that the steps can be replaced one by one. run() sets up the log, lets choose_run() decide,
 * and for an update's second stage returns before any repair or recovery. The other two runs first
 * repair the program files, then recover the user's files, and only then serve or open the window.
 * Errors reach the user through a Notifier, which either only logs or also shows a dialog.
 */
#include "app/startup.hpp"

#include <algorithm>
#include <mutex>

#include "app/bridge_internal.hpp"
#include "app/constants.hpp"
#include "core/applog.hpp"
#include "importer/importer.hpp"
#include "platform/os/paths.hpp"
#include "updater/install.hpp"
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

class LogNotifier : public Notifier {
public:
    // The text is passed as an argument of "%s", so a percent sign in it is not read as a format.
    void error(const std::string& text) override { log().error("%s", text); }
    void warning(const std::string& text) override { log().warning("%s", text); }
};

// Logs each box and shows it in the toolkit's dialog, which is opened at the first box; with
// no toolkit or no display the log is all.
class DialogNotifier : public Notifier {
public:
    explicit DialogNotifier(std::function<platform::LoadedHost()> load) : load_(std::move(load)) {}
    void error(const std::string& text) override {
        log().error("%s", text);
        show(text, platform::BoxIcon::Error);
    }
    void warning(const std::string& text) override {
        log().warning("%s", text);
        show(text, platform::BoxIcon::Warning);
    }

private:
    // The lock is held while the box is open, so boxes from several threads appear one after
    // another and the host is loaded by one thread only.
    void show(const std::string& text, platform::BoxIcon icon) {
        std::lock_guard g(mu_);
        if (!tried_) {
            // Set before load_() runs, so a load that fails or throws is not tried again at the
            // next box; later messages then go to the log alone.
            tried_ = true;
            platform::LoadedHost loaded = load_();
            host_ = std::move(loaded.host);
            if (!host_) log().info("消息框打不开，消息只记在日志里（%s）", loaded.detail);
        }
        if (host_) host_->message_box(text, icon);
    }
    std::function<platform::LoadedHost()> load_;
    std::mutex mu_;
    bool tried_ = false;
    std::unique_ptr<platform::WindowHost> host_;
};

}  // namespace

std::shared_ptr<Notifier> default_notifier() { return std::make_shared<LogNotifier>(); }

std::shared_ptr<Notifier> dialog_notifier(std::function<platform::LoadedHost()> load) {
    // An empty function is replaced here, so DialogNotifier can call load_ without testing it.
    if (!load) load = [] { return platform::load_window_host(); };
    return std::make_shared<DialogNotifier>(std::move(load));
}

Run choose_run(const std::vector<std::string>& args, const std::function<bool()>& packaged,
               const std::optional<std::string>& selftest) {
    // Tested first, so --finish-update wins when --serve is given too.
    if (has(args, "--finish-update")) return Run::FinishUpdate;
    // In a development run `selftest` is not looked at. In a packaged one anything but "1" lets
    // --serve fall through to the desktop run.
    if (has(args, "--serve") && (!packaged() || (selftest && *selftest == "1"))) return Run::Serve;
    return Run::Desktop;
}

int serve_port(const std::vector<std::string>& args) {
    // The first argument that is not --serve decides and later ones are ignored: {"--serve",
    // "9000", "x"} gives 9000. The range is checked before the cast to int, and 0, which
    // DevServer::bind() takes as "any free port", is refused.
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
        // A name such as ".pdf" has no extension for std::filesystem and is passed over.
        if (suffix.empty() || suffix == name) continue;
        // Only the comparison uses lower case: for "Plan.PDF" the suffix is looked up as ".pdf",
        // and the argument is returned as it was typed.
        std::string low = text::lower(suffix);
        if (std::find(importer::SUPPORTED.begin(), importer::SUPPORTED.end(), low) != importer::SUPPORTED.end())
            return a;
    }
    return std::nullopt;
}

bool open_start_document(Api& api, const std::string& doc) {
    try {
        api.open_document(doc, false);
        // Reached only after the document has opened; when opening throws, the grown state is left
        // alone.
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
        std::shared_ptr<Notifier> boxes = h.update_notifier ? h.update_notifier : h.notifier;
        // The lambda holds its own share of the notifier, because the registered function can
        // outlive this call. It is registered before finish_update() so that the stage's own boxes
        // already go there. Flags other than BOX_WARNING count as errors.
        updater::set_message_fn([boxes](const std::string& text, int flags) {
            if (flags == updater::BOX_WARNING) boxes->warning(text);
            else boxes->error(text);
        });
        try {
            // choose_run() has found the flag, so `it` is never the end and `it + 1` is valid to
            // form; the test below catches a flag given as the last argument.
            auto it = std::find(args.begin(), args.end(), "--finish-update");
            if (it + 1 == args.end()) throw ValueError("缺少更新任务文件");
            h.finish_update(fs::path(*(it + 1)), VERSION);
            return 0;
        } catch (const std::exception& e) {
            log().exception("[更新] 换文件失败");
            boxes->error(update_failed_text(text_for_people(e), h.data_dir));
            return 1;
        }
    }
    // Before anything else: a swap of the program files that a kill or a power cut interrupted
    // is completed, and the program then runs anew as one whole version.
    if (h.repair_install && h.repair_install() && h.start_again) {
        try {
            h.start_again(args);
        } catch (const std::exception&) {
            log().exception("[更新] 补好程序文件后重新启动失败");
        }
    }
    // then the user's files that a killed run was replacing
    if (h.recover) h.recover();
    if (which == Run::Serve) {
        std::vector<std::string> rest;
        for (const auto& a : args)
            if (a != "--serve") rest.push_back(a);
        // The port is worked out before the hook is called, so a bad port throws before anything
        // is served.
        h.serve(serve_port(rest));
        return 0;
    }
    try {
        return h.desktop(args);
    } catch (const std::exception& e) {
        log().exception("程序启动失败");
        h.notifier->error(start_failed_text(text_for_people(e), h.data_dir));
        return 1;
    }
}

}  // namespace kv::app
