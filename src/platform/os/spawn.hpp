// The self-update's process layer: a detached start that outlives its caller (posix_spawn in a
// new session, a working folder, /dev/null as standard streams, an explicit environment,
// descriptors from 3 up closed, the child reaped); programs the caller waits for go through
// run_process (process.hpp) instead. Also the Windows command-line quoting, the process
// table read from /proc, a wait for a process to end (pidfd), and running another program in
// this process.
//
// Failures: spawn_detached and replace_process throw OsError when the program cannot be
// started; the others never throw.
#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kv::platform {

using Env = std::map<std::string, std::string>;

// The current process environment as a mapping.
Env current_env();
// Starts exe with argv (not counting exe) in cwd; env none: the current environment.
// Returns the child's process id.
int spawn_detached(const std::filesystem::path& exe, const std::vector<std::string>& argv,
                   const std::filesystem::path& cwd, const std::optional<Env>& env = std::nullopt);

// Replaces the program of this process with exe (argv not counting exe), keeping the process
// id, working folder, environment and standard input. Standard output and error are pointed at
// /dev/null first (in the packaged program they feed the log's capture, whose reader ends with
// the old program), and descriptors from 3 up are closed. Returns only by throwing OsError.
[[noreturn]] void replace_process(const std::filesystem::path& exe, const std::vector<std::string>& argv);

// One command line from arguments by the CommandLineToArgvW rules: an empty argument or one
// with a space, tab, line feed or quote is quoted; backslashes before a quote are doubled.
std::string windows_command_line(const std::vector<std::string>& args);

struct ProcEntry {
    int pid = 0;
    int ppid = 0;
    std::string exe_name;  // the file name of the process's image
};
// Every process whose /proc entry can be read, in pid order.
std::vector<ProcEntry> process_snapshot();
// The process's image (readlink of /proc/<pid>/exe without " (deleted)"), none when unreadable.
std::optional<std::filesystem::path> image_path(int pid);
int own_pid();
// True when the process ended within timeout_s or cannot be watched at all.
bool wait_pid(int pid, double timeout_s);

}  // namespace kv::platform
