/*
 * Builds two commands that show a path on the desktop and runs them in turn on a detached thread,
 * stopping at the first that exits with 0. For the first command the path is made absolute,
 * percent-encoded as a URI and quoted as a GVariant string; the second gets only the folder. When
 * neither succeeds, a warning is logged.
 */
#include "platform/os/launcher.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "core/applog.hpp"

extern char** environ;

namespace kv::platform {

namespace fs = std::filesystem;

namespace {

// Starts argv in a session of its own and waits for it; the exit status, or -1.
int run_and_wait(const std::vector<std::string>& argv) {
    std::vector<char*> cargv;
    // The pointers borrow from argv's strings, which must stay unchanged until the spawn returns.
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t at;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&at);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, cargv[0], &fa, &at, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&at);
    if (rc != 0) return -1;
    int status = 0;
    // Waiting also reaps the child, so no zombie stays behind; a wait broken by a signal is
    // repeated.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A GVariant string literal.
std::string gvariant_string(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        // The quote and the backslash would end or alter the literal: it's becomes 'it\'s'.
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

}  // namespace

std::string file_uri(const fs::path& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "file://";
    // Unsigned, because isalnum and the hex index need values from 0 to 255. A space, 0x20, gives
    // digits 2 and 0, so "%20".
    for (unsigned char c : path.string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::vector<std::vector<std::string>> reveal_commands(const fs::path& path) {
    fs::path abs = fs::absolute(path).lexically_normal();
    fs::path folder = abs.has_parent_path() ? abs.parent_path() : abs;
    return {
        {"gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
         "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems",
         "[" + gvariant_string(file_uri(abs)) + "]", "''"},
        {"xdg-open", folder.string()},
    };
}

void reveal_in_file_manager(const fs::path& path) {
    auto cmds = reveal_commands(path);
    // The commands are captured by copy, as the thread outlives this call.
    std::thread([cmds] {
        // An exception leaving a thread's function would end the whole program.
        try {
            for (const auto& c : cmds)
                if (run_and_wait(c) == 0) return;
            applog::get_logger("src.app").warning("没能在文件管理器里显示 %s", cmds.back().back());
        } catch (...) {
        }
    }).detach();
}

}  // namespace kv::platform
