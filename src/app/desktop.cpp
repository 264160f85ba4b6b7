#include "app/desktop.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/applog.hpp"
#include "instance/instance.hpp"

namespace kv::app {

namespace fs = std::filesystem;

namespace {

const applog::Logger& log() {
    static const applog::Logger l = applog::get_logger("src.app");
    return l;
}

std::string absolute_text(const std::string& doc) {
    std::error_code ec;
    fs::path p = fs::absolute(doc, ec);
    if (ec) return doc;
    fs::path r = fs::weakly_canonical(p, ec);
    return (ec ? p : r).string();
}

}  // namespace

// The list is reached from a pointer that is never freed, so no destructor runs at exit.
void keep_until_exit(std::shared_ptr<void> p) {
    static auto* mu = new std::mutex;
    static auto* kept = new std::vector<std::shared_ptr<void>>;
    std::lock_guard g(*mu);
    kept->push_back(std::move(p));
}

void end_process(int status) {
    std::fflush(nullptr);
    if (auto* s = applog::captured_stdout()) s->flush();
    if (auto* s = applog::captured_stderr()) s->flush();
    std::quick_exit(status);
}

int desktop_run(const std::vector<std::string>& args, const DesktopHooks& h) {
    platform::LoadedHost loaded = h.load_host();
    if (!loaded.host) {
        log().error("窗口打不开：%s", loaded.detail);
        h.error_box(loaded.problem == platform::HostProblem::NoDisplay ? NO_DISPLAY_TEXT : NO_ENGINE_TEXT);
        return 1;
    }
    std::shared_ptr<platform::WindowHost> host(std::move(loaded.host));
    auto box = [&](const std::string& text) {
        h.error_box(text);
        host->message_box(text);
    };

    std::optional<std::string> doc = h.start_document ? h.start_document(args) : std::nullopt;
    std::string key = instance::key_for(h.key_place);
    fs::path mailbox = h.data_dir / "打开请求" / key;
    std::unique_ptr<instance::Guard> guard = instance::claim(key, mailbox);
    if (!guard) {
        std::optional<std::string> d;
        if (doc) d = absolute_text(*doc);
        if (instance::hand_off(key, mailbox, d, h.handoff_timeout_s)) return 0;
        box(NOT_RESPONDING_TEXT);
        return 1;
    }

    // A drawing named on the command line wins over requests that waited for a window before
    // this start: they are dropped, not opened over it.
    if (doc)
        for (const auto& earlier : guard->drop_earlier())
            log().info("启动时带了图纸 %s，先前没有窗口接的打开请求不再处理：%s", *doc, earlier.value_or("（无图纸）"));

    auto handoff = std::make_shared<Handoff>();
    guard->listen([handoff](const std::optional<std::string>& d) { handoff->request(d); });

    if (doc && !h.open_start_document(*doc)) {
        // Only logged so far; the page opens it again and says why it cannot.
        handoff->request(absolute_text(*doc));
        doc.reset();
    }
    if (h.tidy) std::thread([tidy = h.tidy] {
        try {
            tidy();
        } catch (...) {
            try {
                log().exception("清理旧文件出错");
            } catch (...) {
            }
        }
    }).detach();

    auto window = std::make_shared<DesktopWindow>(host, handoff);
    WindowOptions o;
    o.doc = doc;
    o.page = h.page;
    o.data_dir = h.data_dir;
    o.debug = std::find(args.begin(), args.end(), "--debug") != args.end();
    o.call = h.call;
    o.first_load = h.auto_update;
    window->build(o);
    if (h.attach_window) h.attach_window(window);
    host->run();
    // The guard, the window and what the listener and the workers hold live until the
    // process ends.
    keep_until_exit(std::shared_ptr<instance::Guard>(std::move(guard)));
    keep_until_exit(window);
    if (h.end) h.end(0);
    return 0;
}

}  // namespace kv::app
