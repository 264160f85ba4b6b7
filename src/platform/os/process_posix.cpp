/*
 * Runs a program to its end while capturing its output, and finds programs on PATH. run_process
 * checks the request, builds the environment and argument vectors, and spawns the child in a
 * process group of its own with both output streams on one pipe. It then alternates between
 * reading that pipe and checking for exit or time-out, and finally kills the rest of the group and
 * empties the pipe. A TempDir lives exactly as long as one run. Bad input throws, while a program
 * that cannot be started is reported through spawn_errno.
 */
#include "platform/os/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/applog.hpp"
#include "util/errors.hpp"

extern char** environ;

namespace kv::platform {

namespace fs = std::filesystem;

namespace {
constexpr std::size_t MAX_OUTPUT = 1 << 20;

// The kernel reads arguments and environment entries as C strings, so a text with a NUL inside
// would reach the child cut short.
void check_no_nul(std::string_view s) {
    if (s.find('\0') != std::string_view::npos) throw ValueError("启动程序的参数里不能有空字符");
}
}  // namespace

TempDir::TempDir(std::string_view tag) {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string templ = (base / (std::string(tag) + "-XXXXXX")).string();
    // mkdtemp overwrites the six X characters in place, so it needs a writable, terminated copy;
    // path_ is then read back from that buffer.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) throw_os_error("建不了临时文件夹 " + templ, errno);
    path_ = buf.data();
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::optional<fs::path> find_program(std::string_view name) {
    if (name.find('/') != std::string_view::npos) {
        if (::access(std::string(name).c_str(), X_OK) == 0) return fs::path(name);
        return std::nullopt;
    }
    const char* path = std::getenv("PATH");
    std::string_view p = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    // The comparison is <= so that an empty last element still gets its turn: in "/a:" the second
    // round starts at 3, the size, and yields "". Empty elements mean the current directory, so
    // "/a::/b" tries /a, then ".", then /b.
    while (start <= p.size()) {
        std::size_t colon = p.find(':', start);
        std::string_view dir = p.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
        fs::path cand = fs::path(dir.empty() ? "." : std::string(dir)) / std::string(name);
        struct stat st {};
        // Directories usually carry the execute bit too, so access alone would accept one; S_ISREG
        // rules that out.
        if (::stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(cand.c_str(), X_OK) == 0) return cand;
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    return std::nullopt;
}

ProcessResult run_process(const ProcessSpec& spec) {
    ProcessResult res;
    if (spec.argv.empty()) throw Error("没有要启动的程序");
    for (const auto& a : spec.argv) check_no_nul(a);
    for (const auto& [k, v] : spec.env) {
        check_no_nul(k);
        check_no_nul(v);
        // The child splits an entry at its first "=", so a name containing one would be read as a
        // different variable.
        if (k.empty() || k.find('=') != std::string::npos) throw ValueError("环境变量的名字不对：" + k);
    }
    auto log = applog::get_logger(spec.log_name);
    TempDir tmp("kv-proc");

    // the environment: ours, with the given entries and the private temporary folder
    std::vector<std::pair<std::string, std::string>> add = spec.env;
    add.emplace_back("TMPDIR", tmp.path().string());
    std::vector<std::string> envs;
    for (char** e = environ; e && *e; ++e) {
        std::string_view s = *e;
        // Inherited entries whose name is also in `add` are left out, so the child does not see
        // the old value beside the new one.
        std::string_view key = s.substr(0, s.find('='));
        bool replaced = false;
        for (const auto& kv : add)
            if (kv.first == key) replaced = true;
        if (!replaced) envs.emplace_back(s);
    }
    for (const auto& [k, v] : add) envs.push_back(k + "=" + v);
    std::vector<char*> envp;
    // The pointers lead into the strings of envs, so they are taken only once that vector has
    // stopped growing; a reallocation would move short strings and leave the pointers dangling.
    for (auto& s : envs) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = spec.argv;
    std::vector<char*> argv;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw_os_error("建不了管道", errno);
    int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (devnull >= 0) posix_spawn_file_actions_adddup2(&fa, devnull, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    // File actions run in the order they were added, so the pipe must be on 1 and 2 before
    // everything from 3 up is closed.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    std::string cwd = spec.cwd ? spec.cwd->string() : std::string();
    if (spec.cwd) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    posix_spawnattr_t at;
    posix_spawnattr_init(&at);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // Blocked and ignored signals would otherwise be inherited; the child starts with an empty
    // mask and default handling.
    posix_spawnattr_setsigmask(&at, &none);
    posix_spawnattr_setsigdefault(&at, &all);
    // Group 0 makes the child leader of a new group whose id equals its pid, which is what lets
    // kill(-pid) below reach its helpers but not us.
    posix_spawnattr_setpgroup(&at, 0);
    posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    bool search = spec.argv[0].find('/') == std::string::npos;
    int rc = search ? ::posix_spawnp(&pid, argv[0], &fa, &at, argv.data(), envp.data())
                    : ::posix_spawn(&pid, argv[0], &fa, &at, argv.data(), envp.data());
    // Our write end has to be closed after the spawn, or read would never report end of file.
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&at);
    ::close(fds[1]);
    if (devnull >= 0) ::close(devnull);
    // posix_spawn returns the error number instead of setting errno.
    if (rc != 0) {
        ::close(fds[0]);
        res.spawn_errno = rc;
        log.warning("%s 没能启动：%s", spec.argv[0], std::strerror(rc));
        return res;
    }
    res.started = true;
    res.pid = static_cast<int>(pid);
    log.info("启动 %s（进程 %d）", spec.argv[0], static_cast<int>(pid));

    using clock = std::chrono::steady_clock;
    const bool limited = spec.timeout.count() > 0;
    const auto deadline = clock::now() + spec.timeout;
    std::string pending;
    // Feeds each chunk to two places: res.output, which stops growing at MAX_OUTPUT, and the log,
    // which gets whole non-empty lines. Logging goes on after the cap, and more than 65536 bytes
    // without a line feed are logged as one piece to bound `pending`.
    auto take = [&](const char* p, std::size_t n) {
        if (res.output.size() < MAX_OUTPUT) res.output.append(p, std::min(n, MAX_OUTPUT - res.output.size()));
        pending.append(p, n);
        std::size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            if (nl > 0) log.info("%s", pending.substr(0, nl));
            pending.erase(0, nl + 1);
        }
        if (pending.size() > 65536) {
            log.info("%s", pending);
            pending.clear();
        }
    };
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    bool open = true, exited = false;
    int status = 0;
    char buf[8192];
    while (!exited) {
        if (limited && clock::now() >= deadline) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            res.timed_out = true;
            log.warning("%s 超时，已结束它的进程组", spec.argv[0]);
            break;
        }
        if (open) {
            struct pollfd pf {fds[0], POLLIN, 0};
            // The 100 ms limit brings the loop back to the deadline and exit checks even when the
            // child prints nothing.
            int ready = ::poll(&pf, 1, 100);
            if (ready > 0) {
                ssize_t n = ::read(fds[0], buf, sizeof buf);
                if (n > 0) take(buf, static_cast<std::size_t>(n));
                else if (n == 0) open = false;
                else if (errno != EAGAIN && errno != EINTR) open = false;
            }
        } else {
            ::usleep(20000);
        }
        pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid) exited = true;
    }
    // what is left of the group goes too: a program that leaves helpers behind must not keep them
    ::kill(-pid, SIGKILL);
    // The descriptor is non-blocking, so this ends at EAGAIN even if a process that left the group
    // still holds the write end.
    for (;;) {
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        take(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (!pending.empty()) log.info("%s", pending);
    // After a time-out the status would only show our own SIGKILL, so no exit code or signal is
    // filled in.
    if (!res.timed_out) {
        if (WIFEXITED(status)) res.exit_code = WEXITSTATUS(status);
        else if (WIFSIGNALED(status)) res.signal = WTERMSIG(status);
        log.info("%s 结束（退出码 %d）", spec.argv[0], res.exit_code);
    }
    return res;
}

}  // namespace kv::platform
