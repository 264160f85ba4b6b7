// project_probe: drives the project store from outside, for tests and checks by hand.
//   project_probe hold DIR SECONDS   hold the folder, print "held", wait, release; exit 1 with
//                                    the refusal on standard error when another process has it
//   project_probe load DIR           load with recovery and print one JSON line:
//                                    {"plan": ..., "meta": ..., "notes": [...]} (plan null
//                                    when there is none); log lines go to standard error
//   project_probe save-loop DIR [N]  hold the folder and save a plan of N characteristics
//                                    (default 300) over and over, the header's batch field
//                                    counting 1, 2, ...; prints "saved K" after each save
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <thread>

#include "core/applog.hpp"
#include "project/project.hpp"
#include "tests/project/fixtures.hpp"
#include "util/jsonio.hpp"

namespace {

int usage() {
    std::cerr << "用法：project_probe hold DIR SECONDS | load DIR | save-loop DIR [N]\n";
    return 2;
}

int run(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string cmd = argv[1];
    const std::filesystem::path dir = argv[2];
    if (cmd == "hold" && argc == 4) {
        double seconds = std::atof(argv[3]);
        kv::project::hold(dir);
        std::cout << "held" << std::endl;
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        kv::project::release(dir);
        return 0;
    }
    if (cmd == "load" && argc == 3) {
        auto handler = kv::applog::setup(false);
        kv::project::Recovered r = kv::project::load_or_recover(dir);
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        out["plan"] = r.loaded ? kv::plan::to_json(r.loaded->plan) : nlohmann::ordered_json(nullptr);
        out["meta"] = r.loaded ? r.loaded->meta : nlohmann::ordered_json(nullptr);
        out["notes"] = r.notes;
        std::cout << kv::jsonio::write(out) << std::endl;
        return 0;
    }
    if (cmd == "save-loop" && (argc == 3 || argc == 4)) {
        int n = argc == 4 ? std::atoi(argv[3]) : 300;
        kv::plan::Plan plan = kv::project::testing::big_plan(n);
        kv::project::hold(dir);
        for (long k = 1;; ++k) {
            plan.header.set("批次/工单号", std::to_string(k));
            kv::project::save(plan, dir, "/图纸/大图纸.pdf", std::string(40, 'a'));
            std::printf("saved %ld\n", k);
            std::fflush(stdout);
        }
    }
    return usage();
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
}
