// A test program that runs the program's update entry code, built twice (versions 1.0.0 and
// 1.1.0) so that tests can update one into the other inside a private install folder.
//
// It starts as the program does: logging into the data folder when packaged, the second
// stage for "--finish-update <job>", otherwise the clean-up and the start-up update flow with
// a window that appends every script to "scripts.txt" in the data folder. Message boxes are
// appended to "boxes.txt" there, and each normal start to "starts.txt".
//
// Like the program, a normal start first completes a swap that a kill interrupted, and then
// runs anew.
//
// Variables only this program reads: KV_UPDATE_TEST_KEY (the public key the manifests are
// signed with), KV_UPDATE_TEST_FAULTS, for the second stage only ("rename": every rename in the
// install folder fails; "once": the first one does; "copy-half": copying _internal fails
// halfway; "rollback": the exchange of _internal fails and the program's backup cannot be
// moved back), KV_UPDATE_TEST_KILL_AT=N (the second stage ends itself with SIGKILL before its
// N-th file operation in the install folder; "N.5": halfway through the N-th, when that one
// copies a file), KV_UPDATE_TEST_SHORT=1 (short pauses and lock waits), KV_UPDATE_TEST_STAY
// (seconds to stay running after the flow).
#include <signal.h>
#include <unistd.h>

#include <algorithm>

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
#include "updater/swap.hpp"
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

// Faults injected into the file operations of the swap, and the kill.
struct Faults : kv::platform::FileOps {
    std::string plan;
    fs::path target;
    int renames = 0, copies = 0, half = 0;
    int ops = 0, kill_at = 0;
    bool kill_halfway = false;
    bool in_target(const fs::path& p) const {
        auto t = target.string();
        return p.string().compare(0, t.size(), t) == 0 && p.extension() != ".tmp";
    }
    // Counts one operation on the install folder (listing it in "ops.txt" when the kill is
    // set to -1); the kill comes before the operation does anything.
    void count(const char* kind, const fs::path& p) {
        if (p.string().compare(0, target.string().size(), target.string()) != 0) return;
        ++ops;
        if (kill_at < 0) append("ops.txt", std::to_string(ops) + " " + kind + " " + p.filename().string());
        if (ops == kill_at && !kill_halfway) die();
    }
    // Notes the kill in "kills.txt" (with the process id) and ends with SIGKILL.
    static void die() {
        append("kills.txt", std::to_string(::getpid()));
        ::kill(::getpid(), SIGKILL);
    }
    void rename(const fs::path& a, const fs::path& b) override {
        count("rename", a);
        if (in_target(a)) {
            ++renames;
            bool back = a.filename().string().find(".old-") != std::string::npos;
            if (plan == "rename" || (plan == "once" && renames == 1) || (plan == "rollback" && back))
                kv::throw_os_error("改名失败 " + a.string(), EBUSY);
        }
        FileOps::rename(a, b);
    }
    void exchange(const fs::path& a, const fs::path& b) override {
        count("exchange", a);
        if (plan == "rollback" && in_target(a) && a.filename().string().find(".new-") != std::string::npos)
            kv::throw_os_error("对换失败 " + a.string(), EBUSY);
        FileOps::exchange(a, b);
    }
    void copy_file(const fs::path& a, const fs::path& b) override {
        count("copy", b);
        if (ops == kill_at && kill_halfway) {
            // the copy stops halfway through the file
            std::string bytes = FileOps::read_file(a);
            FileOps::write_file(b, bytes.substr(0, bytes.size() / 2));
            die();
        }
        if (in_target(b) && plan == "copy-half") {
            if (++copies > half) kv::throw_os_error("复制失败 " + a.string(), ENOSPC);
        }
        FileOps::copy_file(a, b);
    }
    void link(const fs::path& a, const fs::path& b) override {
        count("link", b);
        FileOps::link(a, b);
    }
    bool remove(const fs::path& p) override {
        count("remove", p);
        return FileOps::remove(p);
    }
    void remove_tree(const fs::path& p) override {
        count("rmtree", p);
        FileOps::remove_tree(p);
    }
    void make_dir(const fs::path& p, unsigned mode) override {
        count("mkdir", p);
        FileOps::make_dir(p, mode);
    }
    void copy_attributes(const fs::path& a, const fs::path& b) override {
        count("attrs", b);
        FileOps::copy_attributes(a, b);
    }
    void write_file(const fs::path& p, std::string_view bytes) override {
        count("write", p);
        FileOps::write_file(p, bytes);
    }
    void fsync_file(const fs::path& p) override {
        count("fsync", p);
        FileOps::fsync_file(p);
    }
    void fsync_dir(const fs::path& p) override {
        count("fsyncdir", p);
        FileOps::fsync_dir(p);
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
    std::string plan = env("KV_UPDATE_TEST_FAULTS"), kill = env("KV_UPDATE_TEST_KILL_AT");
    auto f = std::make_shared<Faults>();
    f->plan = plan;
    f->kill_at = kill.empty() ? 0 : std::stoi(kill);
    f->kill_halfway = kill.find(".5") != std::string::npos;
    // the install folder is the job's target: read it as the second stage will
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--finish-update") {
            std::ifstream in(args[i + 1]);
            std::string job((std::istreambuf_iterator<char>(in)), {});
            auto t0 = job.find("\"target\": \"") + 11;
            f->target = fs::weakly_canonical(job.substr(t0, job.find('"', t0) - t0));
        }
    if ((!plan.empty() || f->kill_at) && !f->target.empty()) {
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
        bool second_stage = std::find(args.begin(), args.end(), "--finish-update") != args.end();
        if (!second_stage && kv::updater::repair_install_at_start()) kv::updater::start_again(args);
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
