// An exclusive, non-waiting lock on byte 0 of a file, shared with nobody: not with another
// process, and not with another open of the same file in this process. The kernel drops it
// when the holding process ends, however it ends. The lock file is opened for appending and
// never written, so it stays empty; it is opened close-on-exec, so child processes (such as
// a converter the program starts) never keep it locked.
#pragma once
#include <filesystem>
#include <memory>

namespace kv::platform {

class FileLock {
public:
    // Opens `path` (creating it empty when missing) and makes one attempt at the lock.
    // Returns null when another holder has it; throws OsError when the file cannot be opened.
    static std::unique_ptr<FileLock> try_lock(const std::filesystem::path& path);
    ~FileLock();  // unlocks and closes
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace kv::platform
