/*
 * Starts programs detached or in place of this one, and reads the process table from /proc. Both
 * start functions build their argument list through ArgVector, whose pointers lead into its own
 * strings, so it must stay alive until the exec or spawn call is done. process_snapshot relies on
 * image_path for the file names. Process data can vanish while it is read, so the readers skip
 * what they cannot get.
 */
#include "platform/os/spawn.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <iterator>
#include <thread>

#include "util/errors.hpp"

extern char** environ;

namespace kv::platform {

namespace fs = std::filesystem;

Env current_env() {
    Env out;
    for (char** e = environ; e && *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        // Entries without "=" have no value to map and are dropped; of a repeated name the first
        // entry stays, because emplace does not overwrite.
        if (eq == std::string::npos) continue;
        out.emplace(kv.substr(0, eq), kv.substr(eq + 1));
    }
    return out;
}

namespace {
// The texts of an argument vector (exe first) and the null-terminated pointers to them.
struct ArgVector {
    std::vector<std::string> texts;
    std::vector<char*> ptrs;
    ArgVector(const fs::path& exe, const std::vector<std::string>& argv) {
        texts.push_back(exe.string());
        texts.insert(texts.end(), argv.begin(), argv.end());
        // Pointers are collected only after the last insertion, since growth of `texts` could move
        // the characters.
        for (auto& a : texts) ptrs.push_back(a.data());
        ptrs.push_back(nullptr);
    }
};
}  // namespace

int spawn_detached(const fs::path& exe, const std::vector<std::string>& argv, const fs::path& cwd,
                   const std::optional<Env>& env) {
    ArgVector av(exe, argv);
    std::vector<std::string> envs;
    // Both branches give a temporary Env, which the range-for keeps alive for the whole loop.
    for (const auto& [k, v] : env ? *env : current_env()) envs.push_back(k + "=" + v);
    std::vector<char*> ev;
    for (auto& e : envs) ev.push_back(e.data());
    ev.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawnattr_t at;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&at);
    // A new session detaches the child from our controlling terminal and process group, so signals
    // sent to that group do not reach it.
    posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSID);
    for (int fd = 0; fd < 3; ++fd) posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd ? O_WRONLY : O_RDONLY, 0);
    // An inherited lock would block the second stage or fool the single-instance check.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    // The folder changes before the exec, so a relative exe is looked up from cwd.
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    pid_t pid = 0;
    int rc = posix_spawn(&pid, exe.c_str(), &fa, &at, av.ptrs.data(), ev.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&at);
    if (rc != 0) throw_os_error("启动不了 " + exe.string(), rc);
    // Somebody has to wait for the child, or it stays a zombie for as long as this process runs.
    // The detached thread does so without holding up the caller, and takes pid by value because
    // this frame is soon gone.
    std::thread([pid] {
        int st;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return pid;
}

void replace_process(const fs::path& exe, const std::vector<std::string>& argv) {
    ArgVector av(exe, argv);
    int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd < 0) throw_os_error("启动不了 " + exe.string(), errno);
    // These copies serve only a failed execv. On success the close-on-exec mark set on everything
    // from 3 up gets rid of them, and marking instead of closing is what keeps them usable until
    // then. A stream that was not open gives -1 and is not restored.
    int out = ::dup(1), err = ::dup(2);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    ::close(null_fd);
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execv(exe.c_str(), av.ptrs.data());
    // Saved at once, because the dup2 and close calls below may change errno.
    int e = errno;
    // the program is still this one: give it its streams back
    if (out >= 0) ::dup2(out, 1), ::close(out);
    if (err >= 0) ::dup2(err, 2), ::close(err);
    throw_os_error("启动不了 " + exe.string(), e);
}

std::string windows_command_line(const std::vector<std::string>& args) {
    std::string out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i) out += ' ';
        const std::string& a = args[i];
        if (!a.empty() && a.find_first_of(" \t\n\v\"") == std::string::npos) {
            out += a;
            continue;
        }
        out += '"';
        std::size_t slashes = 0;
        // Backslashes are held back until the next character shows what they mean. Before a quote,
        // n of them become 2n+1, so a\"b turns into "a\\\"b"; before anything else they stay as
        // they are.
        for (char c : a) {
            if (c == '\\') {
                ++slashes;
                continue;
            }
            if (c == '"') out.append(slashes * 2 + 1, '\\');
            else out.append(slashes, '\\');
            slashes = 0;
            out += c;
        }
        out.append(slashes * 2, '\\');
        out += '"';
    }
    return out;
}

std::optional<fs::path> image_path(int pid) {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec || p.empty()) return std::nullopt;
    std::string s = p.string();
    const std::string del = " (deleted)";
    // Linux adds this suffix once the running file has been unlinked or replaced, as an update
    // does; without it the path compares equal to the installed one again.
    if (s.size() > del.size() && s.compare(s.size() - del.size(), del.size(), del) == 0) s.resize(s.size() - del.size());
    return fs::path(s);
}

std::vector<ProcEntry> process_snapshot() {
    std::vector<ProcEntry> out;
    DIR* d = ::opendir("/proc");
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        // Keeps only names that are numbers to the end, which skips entries such as "self" and
        // "meminfo".
        if (!end || *end || pid <= 0) continue;
        // a process may end while it is read: every read error just drops it
        std::string stat;
        int fd = ::open(("/proc/" + std::string(e->d_name) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char buf[4096];
        ssize_t n = ::read(fd, buf, sizeof buf);
        ::close(fd);
        if (n <= 0) continue;
        stat.assign(buf, static_cast<std::size_t>(n));
        // the name in parentheses may hold spaces and parentheses: the fields follow the last ")"
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        int ppid = 0;
        char state = 0;
        // For "12 (a) b) S 7 ..." the last ")" leaves " S 7 ...", so state is S and ppid is 7.
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
        ProcEntry pe{static_cast<int>(pid), ppid, ""};
        // An unreadable image leaves exe_name empty, but the process stays in the list.
        if (auto img = image_path(pe.pid)) pe.exe_name = img->filename().string();
        out.push_back(std::move(pe));
    }
    ::closedir(d);
    std::sort(out.begin(), out.end(), [](const ProcEntry& a, const ProcEntry& b) { return a.pid < b.pid; });
    return out;
}

int own_pid() { return static_cast<int>(::getpid()); }

bool wait_pid(int pid, double timeout_s) {
    if (pid <= 0) return true;
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return true;  // ended, or cannot be watched
    // Infinity is treated like NaN and negative values here: it becomes 0, a single check and not
    // an endless wait.
    if (!std::isfinite(timeout_s) || timeout_s < 0) timeout_s = 0;
    // The cap of one day gives at most 86400000 ms, which fits the int that poll takes.
    long long ms = static_cast<long long>(std::min(timeout_s, 86400.0) * 1000);
    pollfd p{fd, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, static_cast<int>(ms));
    } while (r < 0 && errno == EINTR);
    ::close(fd);
    // A pidfd turns readable when its process ends, so 0 from poll means it was still running at
    // the time-out.
    return r > 0;
}

}  // namespace kv::platform
