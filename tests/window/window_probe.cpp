// Test helper: the desktop window on the real toolkit, with a bridge that records what the
// page sends. Reads actions from standard input ("win <word>", "grow", "script <js>",
// "front", "quit"; a page call {"method":"win","args":[word]} acts too) and prints one line per event on standard output:
//   loaded | call <message> | ready
//   window_probe PAGE DATA_DIR [DOC]
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

#include "app/window.hpp"

namespace {
std::mutex out_mu;
void say(const std::string& s) {
    std::lock_guard<std::mutex> g(out_mu);
    std::string line = s + "\n";
    ssize_t n = ::write(1, line.data(), line.size());
    (void)n;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    auto loaded = kv::platform::load_window_host();
    if (!loaded.host) {
        say(loaded.problem == kv::platform::HostProblem::NoDisplay ? "nodisplay" : "noengine " + loaded.detail);
        return 1;
    }
    std::shared_ptr<kv::platform::WindowHost> host(std::move(loaded.host));
    auto handoff = std::make_shared<kv::app::Handoff>();
    auto win = std::make_shared<kv::app::DesktopWindow>(host, handoff);
    kv::app::WindowOptions o;
    o.page = argv[1];
    o.data_dir = argv[2];
    if (argc > 3) o.doc = argv[3];
    std::weak_ptr<kv::app::DesktopWindow> weak = win;
    o.call = [weak](const std::string& m) {
        say("call " + m);
        const std::string prefix = "{\"method\":\"win\",\"args\":[\"";
        if (m.rfind(prefix, 0) == 0)
            if (auto w = weak.lock()) w->win(m.substr(prefix.size(), m.find('"', prefix.size()) - prefix.size()));
        return std::string("{\"ok\": true, \"echo\": ") + "\"" + std::to_string(m.size()) + "\"}";
    };
    o.first_load = [] { say("first_load"); };
    win->build(o);
    handoff->request(std::string("/排队/早到.pdf"));
    std::thread([win, host] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line.rfind("win ", 0) == 0) win->win(line.substr(4));
            else if (line == "grow") win->grow();
            else if (line.rfind("script ", 0) == 0) win->run_script(line.substr(7));
            else if (line == "front") win->bring_to_front();
            else if (line == "quit") host->destroy();
        }
    }).detach();
    say("ready");
    host->run();
    say("closed");
    std::_Exit(0);
}
