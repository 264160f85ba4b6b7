// A test program that runs the program's update entry code, built twice (versions 1.0.0 and
// 1.1.0) so that tests can update one into the other inside a private install folder.
//
// It starts as the program does: logging into the data folder when packaged, the second
// stage for "--finish-update <job>", otherwise the clean-up and the start-up update flow with
// a window that appends every script to "scripts.txt" in the data folder. Message boxes are
// appended to "boxes.txt" there, and each normal start to "starts.txt".
//
// Variables only this program reads: KV_UPDATE_TEST_KEY (the public key the manifests are
// signed with), KV_UPDATE_TEST_FAULTS ("rename": every rename in the install folder fails;
// "once": the first one does; "copy-half": copying _internal fails halfway; "rollback": the
// copy fails and the backups cannot be moved back), KV_UPDATE_TEST_SHORT=1 (short pauses and
// lock waits), KV_UPDATE_TEST_STAY (seconds to stay running after the flow).
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/update_flow.hpp"
#include "app/update_flow_internal.hpp"
#include "core/applog.hpp"
#include "platform/os/fileops.hpp"
#include "platform/os/paths.hpp"
#include "project/project.hpp"
#include "updater/cleanup.hpp"
#include "updater/download_internal.hpp"
#include "updater/folders.hpp"
#include "updater/install.hpp"
#include "util/errors.hpp"

#ifndef KV_TEST_APP_VERSION
#error "KV_TEST_APP_VERSION names the version"
#endif

namespace fs = std::filesystem;

namespace {

const std::string VERSION = KV_TEST_APP_VERSION;
std::mutex g_file_mu;

void append(const std::string& name, const std::string& line) {
    std::lock_guard lk(g_file_mu);
    fs::create_directories(kv::project::DATA_DIR());
    std::ofstream o(kv::project::DATA_DIR() / name, std::ios::app | std::ios::binary);
    o << line << "\n";
}

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Faults injected into the file operations of the swap.
struct Faults : kv::platform::FileOps {
    std::string plan;
    fs::path target;
    int renames = 0, copies = 0, half = 0;
    bool in_target(const fs::path& p) const {
        auto t = target.string();
        return p.string().compare(0, t.size(), t) == 0 && p.extension() != ".tmp";
    }
    void rename(const fs::path& a, const fs::path& b) override {
        if (in_target(a)) {
            ++renames;
            bool back = a.filename().string().find(".old-") != std::string::npos;
            if (plan == "rename" || (plan == "once" && renames == 1) || (plan == "rollback" && back))
                kv::throw_os_error("改名失败 " + a.string(), EBUSY);
        }
        FileOps::rename(a, b);
    }
    void copy_file(const fs::path& a, const fs::path& b) override {
        if (in_target(b) && (plan == "copy-half" || plan == "rollback")) {
            if (++copies > half) kv::throw_os_error("复制失败 " + a.string(), ENOSPC);
        }
        FileOps::copy_file(a, b);
    }
};

struct FileWindow : kv::app::UpdateWindow {
    std::atomic<bool> closed{false};
    void run_script(const std::string& s) override { append("scripts.txt", s); }
    void destroy() override { closed = true; }
};

void install_test_hooks(const std::vector<std::string>& args) {
    if (env("KV_UPDATE_TEST_SHORT") == "1") {
        kv::updater::detail::set_sleep_for_tests([](double) {});
        kv::updater::detail::set_install_sleep_for_tests([](double) {});
        kv::updater::detail::set_install_lock_wait_for_tests(5);
        kv::app::detail::set_flow_sleep_for_tests([](double) {});
        kv::app::detail::set_flow_lock_wait_for_tests(1);
    }
    if (!env("KV_UPDATE_TEST_KEY").empty()) kv::app::detail::set_flow_keys_for_tests({env("KV_UPDATE_TEST_KEY")});
    kv::updater::set_message_fn([](const std::string& text, int flags) {
        append("boxes.txt", std::to_string(flags) + " " + text);
    });
    std::string plan = env("KV_UPDATE_TEST_FAULTS");
    if (!plan.empty()) {
        auto f = std::make_shared<Faults>();
        f->plan = plan;
        // the install folder is the job's target: read it as the second stage will
        for (std::size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == "--finish-update") {
                std::ifstream in(args[i + 1]);
                std::string job((std::istreambuf_iterator<char>(in)), {});
                auto t0 = job.find("\"target\": \"") + 11;
                f->target = job.substr(t0, job.find('"', t0) - t0);
            }
        std::size_t files = 0;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(f->target / "_internal", ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            files += it->is_regular_file();
        f->half = static_cast<int>(files / 2);
        kv::platform::set_file_ops(f);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        kv::applog::setup(kv::updater::packaged());
        auto log = kv::applog::get_logger("src.app");
        install_test_hooks(args);
        for (std::size_t i = 0; i < args.size(); ++i)
            if (args[i] == "--finish-update") {
                if (i + 1 >= args.size()) throw kv::ValueError("--finish-update 后面缺更新任务文件");
                try {
                    kv::updater::finish_update(args[i + 1], VERSION);
                } catch (const std::exception& e) {
                    log.exception("[更新] 换文件失败");
                    append("boxes.txt", "16 更新没装上：" + std::string(e.what()) + "\n\n详细信息在 " +
                                            (kv::project::DATA_DIR() / "log.txt").string());
                }
                return 0;
            }
        char cwd[4096] = {0};
        (void)!::getcwd(cwd, sizeof cwd);
        std::string line = VERSION + " exe=" + kv::platform::exe_path().string() + " cwd=" + cwd +
                           " skip=" + env("KORVANE_SKIP_UPDATE") + " url=" + env("KORVANE_UPDATE_URL") + " args=";
        for (const auto& a : args) line += "[" + a + "]";
        append("starts.txt", line);
        std::thread([] {
            kv::updater::cleanup();
            kv::updater::sync_installed_version(VERSION);
        }).join();
        FileWindow w;
        kv::app::auto_update(w, args, VERSION);
        if (!w.closed && !env("KV_UPDATE_TEST_STAY").empty())
            std::this_thread::sleep_for(std::chrono::duration<double>(std::stod(env("KV_UPDATE_TEST_STAY"))));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "程序启动失败：%s\n", e.what());
        return 1;
    }
}
