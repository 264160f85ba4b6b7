// Test helper: a second process of the single-instance tests.
//   instance_peer hold KEY MAILBOX          claims the guard (exit 4 when taken), listens and
//                                           prints "ready", then one line per request
//                                           ("doc <path>" or "none"), until killed
//   instance_peer handoff KEY MAILBOX DOC|- SECONDS
//                                           claims (exit 4 when it gets the guard), hands DOC
//                                           over: exit 0 when acknowledged, 3 when not
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "instance/instance.hpp"

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    std::string mode = argv[1], key = argv[2];
    std::filesystem::path mailbox = argv[3];
    try {
        auto guard = kv::instance::claim(key, mailbox);
        if (mode == "hold") {
            if (!guard) return 4;
            guard->listen([](const std::optional<std::string>& doc) {
                std::string line = doc ? "doc " + *doc + "\n" : "none\n";
                ssize_t n = ::write(1, line.data(), line.size());
                (void)n;
            });
            ssize_t n = ::write(1, "ready\n", 6);
            (void)n;
            for (;;) ::pause();
        }
        if (mode == "handoff" && argc >= 6) {
            if (guard) return 4;
            std::optional<std::string> doc;
            if (std::string(argv[4]) != "-") doc = argv[4];
            return kv::instance::hand_off(key, mailbox, doc, std::atof(argv[5])) ? 0 : 3;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 2;
}
