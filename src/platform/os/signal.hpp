// Two small kernel objects shared between the processes of one user: a named wake-up signal
// and an exclusive whole-file lock.
//
// NamedSignal is a POSIX named semaphore (mode 0600) used as an auto-reset event: set() posts
// only while the count is 0, so signals coalesce into one wake-up, and a wait takes it. The
// semaphore outlives the processes that opened it (it lives in /dev/shm until unlinked), so a
// wake-up nobody took is still there for the next waiter. Waits run on the monotonic clock.
//
// FileFlock is flock(2) on a file, exclusive and without waiting, held until the object goes
// or the process ends (the kernel frees it after a crash too). It is flock(2) on purpose, not
// an fcntl lock: the flock(1) tool and every other flock user see it.
//
// Failures: open() and try_lock() answer null with the errno value; nothing here throws.
#pragma once
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace kv::platform {

class NamedSignal {
public:
    // Creates the semaphore `name` ("/Name", at count 0) or opens the existing one. Null when
    // that fails; `err` then holds the errno value.
    static std::unique_ptr<NamedSignal> open(const std::string& name, int* err = nullptr);
    // Removes the name (tests); a missing name is no error.
    static void unlink(const std::string& name);
    ~NamedSignal();
    NamedSignal(const NamedSignal&) = delete;
    NamedSignal& operator=(const NamedSignal&) = delete;

    // Posts one wake-up unless one is already waiting.
    void set();
    // Takes the wake-up: waits up to `timeout` (none: without end). False on time-out or when
    // the wait fails.
    bool wait(std::optional<std::chrono::milliseconds> timeout);
    // Takes waiting wake-ups without waiting; answers how many were taken.
    int drain();

private:
    explicit NamedSignal(void* sem) : sem_(sem) {}
    void* sem_;
};

class FileFlock {
public:
    // Opens `path` (created empty when missing, close-on-exec) and tries the lock once. Null
    // when the lock is held elsewhere (`err` = EWOULDBLOCK) or the file cannot be opened.
    static std::unique_ptr<FileFlock> try_lock(const std::filesystem::path& path, int* err = nullptr);
    ~FileFlock();
    FileFlock(const FileFlock&) = delete;
    FileFlock& operator=(const FileFlock&) = delete;

private:
    explicit FileFlock(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace kv::platform
