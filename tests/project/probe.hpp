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

// A running tool (project_probe unless another program is named) with pipes on its
// standard input, output and error.
struct Probe {
    pid_t pid = -1;
    int in = -1, out = -1, err = -1;

#ifdef KV_PROJECT_PROBE
    explicit Probe(const std::vector<std::string>& args) : Probe(KV_PROJECT_PROBE, args) {}
#endif
    Probe(const std::string& program, const std::vector<std::string>& args) {
        int pi[2], po[2], pe[2];
        if (::pipe2(pi, O_CLOEXEC) != 0 || ::pipe2(po, O_CLOEXEC) != 0 || ::pipe2(pe, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, pi[0], 0);
        posix_spawn_file_actions_adddup2(&fa, po[1], 1);
        posix_spawn_file_actions_adddup2(&fa, pe[1], 2);
        std::vector<std::string> all{program};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(pi[0]);
        ::close(po[1]);
        ::close(pe[1]);
        in = pi[1];
        out = po[0];
        err = pe[0];
        if (rc != 0) throw std::runtime_error("spawn");
    }
    ~Probe() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            wait();
        }
        if (in >= 0) ::close(in);
        ::close(out);
        ::close(err);
    }
    // Writes a line to the standard input; close_input() ends it.
    void send(const std::string& line) {
        std::string s = line + "\n";
        if (::write(in, s.data(), s.size()) != static_cast<ssize_t>(s.size())) throw std::runtime_error("write");
    }
    void close_input() {
        ::close(in);
        in = -1;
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
