// The update lock: one holder per user at a time, across processes and threads.
//
// Between processes: flock on "Korvane-Update.lock" in the data folder, opened close-on-exec
// so that no child keeps it. Within a process: an owner table (thread and count), so the lock
// is re-entrant in the owning thread and other threads wait. It is freed as abandoned when the
// owning thread ends or its process dies. Waits use the monotonic clock.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>

namespace kv::platform {

using LockHandle = std::uint64_t;  // never 0

// Waits at most timeout_s seconds (NaN or negative: no wait; capped at one day). None when
// not obtained, or when the lock file cannot be made (logged).
std::optional<LockHandle> acquire_update_lock(double timeout_s);
// Gives one acquisition back; none, 0 and a release from a thread that is not the owner do nothing.
void release_update_lock(std::optional<LockHandle> h);

// The lock file (in the data folder).
std::filesystem::path update_lock_file();

}  // namespace kv::platform
