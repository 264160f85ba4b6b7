// The one way the program starts another program: an argument vector (never a shell), its own
// process group, standard input from /dev/null, standard output and error read into the log,
// a private temporary folder as its TMPDIR, and a time-out after which the whole group is
// killed. Used by the conversion of old workbooks; the update and launcher code start their
// programs through it too.
//
// Failures: run_process never throws for the child's own failure; the result tells whether it
// started (spawn_errno), ended by itself (exit_code, signal) or was killed at the time-out.
// An argument or environment entry holding a NUL character is refused with ValueError.
#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv::platform {

// A private folder under the system's temporary folder (mode 0700), removed with everything in
// it when the object goes.
class TempDir {
public:
    explicit TempDir(std::string_view tag = "kv");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

struct ProcessSpec {
    // argv[0] is looked up on PATH when it holds no slash.
    std::vector<std::string> argv;
    std::optional<std::filesystem::path> cwd;
    // Entries added to (or replacing those of) the program's own environment.
    std::vector<std::pair<std::string, std::string>> env;
    // Zero or less: no time-out.
    std::chrono::milliseconds timeout{120000};
    // The logger that receives the program's output, one line a record.
    std::string log_name = "src.process";
};

struct ProcessResult {
    bool started = false;
    int pid = -1;           // the program's process id, also its process group's
    int spawn_errno = 0;    // why it did not start (ENOENT: no such program)
    bool timed_out = false; // killed, with its process group, at the time-out
    int exit_code = -1;     // when it ended by itself
    int signal = 0;         // when a signal ended it
    std::string output;     // standard output and error together, at most 1 MiB kept
};

ProcessResult run_process(const ProcessSpec& spec);

// The program's path on PATH, or none.
std::optional<std::filesystem::path> find_program(std::string_view name);

}  // namespace kv::platform
