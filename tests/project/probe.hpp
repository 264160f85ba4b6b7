// Starting the project_probe tool from the project store's tests, and private folders.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace kv::project::testing {

// A fresh private folder for one test (under $KV_TEST_TMP, named by pid and test).
inline std::filesystem::path fresh_dir(const std::string& name) {
    const char* base = std::getenv("KV_TEST_TMP");
    auto d = std::filesystem::path(base ? base : std::filesystem::temp_directory_path().string()) /
             ("project_" + std::to_string(::getpid()) + "_" + name);
    std::filesystem::remove_all(d);
    std::filesystem::create_directories(d);
    return d;
}

// A running probe with pipes on its standard output and error.
struct Probe {
    pid_t pid = -1;
    int out = -1, err = -1;

    explicit Probe(const std::vector<std::string>& args) {
        int po[2], pe[2];
        if (::pipe2(po, O_CLOEXEC) != 0 || ::pipe2(pe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, po[1], 1);
        posix_spawn_file_actions_adddup2(&fa, pe[1], 2);
        std::vector<std::string> all{KV_PROJECT_PROBE};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        int rc = posix_spawn(&pid, KV_PROJECT_PROBE, &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(po[1]);
        ::close(pe[1]);
        out = po[0];
        err = pe[0];
        if (rc != 0) throw std::runtime_error("spawn");
    }
    ~Probe() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            wait();
        }
        ::close(out);
        ::close(err);
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    // Reads what is available on fd within `ms` milliseconds (until end of file, or once
    // `until` has been seen when given).
    static std::string read_for(int fd, int ms, const std::string& until = {}) {
        std::string s;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            if (left <= 0) break;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, left) <= 0) break;
            char buf[4096];
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            s.append(buf, static_cast<std::size_t>(n));
            if (!until.empty() && s.find(until) != std::string::npos) break;
        }
        return s;
    }
    // Waits for the end of the process; its exit status, or 128 + signal.
    int wait() {
        int st = 0;
        ::waitpid(pid, &st, 0);
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
};

}  // namespace kv::project::testing
