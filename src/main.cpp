// The program's entry point: start-up with the program's own implementations.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "app/bridge.hpp"
#include "app/serve.hpp"
#include "app/startup.hpp"
#include "app/wiring.hpp"
#include "core/applog.hpp"
#include "core/safewrite.hpp"
#include "platform/os/heap.hpp"
#include "platform/os/paths.hpp"
#include "project/project.hpp"
#include "updater/install.hpp"
#include "util/errors.hpp"

int main(int argc, char** argv) {
    kv::platform::share_one_heap();
    try {
        // argv[0], the program's own name, is left out.
        std::vector<std::string> args(argv + 1, argv + argc);
        kv::app::StartHooks h;
        // The hooks set as lambdas run when run() calls them, whereas the notifiers and the data
        // folder below are evaluated here, before it starts.
        h.setup_log = [] { kv::applog::setup(kv::platform::packaged()); };
        h.recover = [] { kv::safewrite::recover(); };
        h.packaged = [] { return kv::platform::packaged(); };
        // An unset variable gives null, which must not reach the string constructor, so selftest
        // then keeps its default. A variable set to nothing still sets it, to an empty string.
        if (const char* v = std::getenv("KORVANE_SELFTEST")) h.selftest = std::string(v);
        h.notifier = kv::app::default_notifier();
        h.data_dir = kv::project::DATA_DIR();
        h.finish_update = [](const std::filesystem::path& job, const std::string& version) {
            kv::updater::finish_update(job, version);
        };
        h.update_notifier = kv::app::dialog_notifier();
        h.repair_install = [] { return kv::updater::repair_install_at_start(); };
        h.start_again = [](const std::vector<std::string>& a) { kv::updater::start_again(a); };
        h.serve = [](int port) {
            // The bridge lives until the process ends; requests may still be running.
            auto* api = new kv::app::Api(kv::app::program_options(false));
            kv::app::serve(*api, port);
        };
        h.desktop = [](const std::vector<std::string>& a) { return kv::app::desktop_run(a); };
        // The value run() returns becomes the process's exit status; `h` stays alive for the whole
        // call.
        return kv::app::run(args, h);
    } catch (const std::exception& e) {
        // The message is an argument and not the format, so a percent sign in it prints as it is.
        std::fprintf(stderr, "%s\n", kv::text_for_people(e));
        return 1;
    } catch (...) {
        // Reached for thrown objects not derived from std::exception, which carry no message to
        // show.
        std::fprintf(stderr, "程序出错\n");
        return 1;
    }
}
