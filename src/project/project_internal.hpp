// Internals of the project store, for its own files and its tests.
#pragma once
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "project/project.hpp"

namespace kv::project::detail {

// The local time of saves and set-aside stamps. Tests install a fixed one; null restores
// the system clock. Returns the previous clock.
using Clock = std::function<std::tm()>;
Clock set_clock(Clock clock);
std::tm now();

// A plan file that cannot be read; the message describes the first defect as
// "<kind>: <text>" (for example "TypeError: 不是 JSON 对象").
class Unreadable : public Error {
public:
    using Error::Error;
};

// What reading one plan file gives: the plan, or none when a newer version wrote it.
// Throws Unreadable for a broken file; OsError of the read passes out.
std::optional<Loaded> read_plan_file(const std::filesystem::path& path);
// Whether the file is a plan file written by a newer version (false for a broken one).
bool is_newer(const std::filesystem::path& path);

// Renames the file to "<name><tag><YYYYmmddHHMMSS>" beside it, never replacing a file:
// "-2", "-3", ... follow the stamp while the name is taken. Returns the new path.
std::filesystem::path set_aside(const std::filesystem::path& path, std::string_view tag);

// The lock table's key of a folder: the absolute path with links followed (also for a
// folder that does not exist yet), without a trailing separator. No case folding.
std::string key(const std::filesystem::path& folder);
// How often this process holds the folder (0: not held).
int hold_count(const std::filesystem::path& folder);

// Creates the folder and every missing folder above it; OsError when that fails.
void make_dirs(const std::filesystem::path& folder);

}  // namespace kv::project::detail
