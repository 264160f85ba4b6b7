// Starting desktop helpers detached from the program: showing a file in the file manager.
// Programs are started with an argument vector (never a shell), in a session of their own,
// with standard streams on /dev/null; the program does not wait for them.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace kv::platform {

// The file manager's "show items" request over D-Bus (gdbus), falling back to opening the
// containing folder with xdg-open. The file itself is never opened. Returns at once; a
// failure to start the helpers is logged on src.app, never thrown.
void reveal_in_file_manager(const std::filesystem::path& path);

// The argument vectors reveal_in_file_manager runs, in order (exposed for tests).
std::vector<std::vector<std::string>> reveal_commands(const std::filesystem::path& path);

// A file URI of an absolute path, with everything outside the unreserved set and "/"
// percent-encoded.
std::string file_uri(const std::filesystem::path& path);

}  // namespace kv::platform
