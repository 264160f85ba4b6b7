/*
 * Grants the update lock in two stages: first ownership of the in-process table, then flock on the
 * lock file. One mutex guards the whole table, and drop_locked undoes both stages and wakes
 * waiting threads. An acquisition by the owning thread only raises the count, so the file is
 * touched by the first acquisition and the last release.
 */
#include "platform/os/update_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/applog.hpp"
#include "project/project.hpp"

namespace kv::platform {

namespace {

struct Table {
    std::mutex mu;
    std::condition_variable cv;
    std::thread::id owner;  // default: nobody
    long count = 0;
    int fd = -1;
    // Starting at 1 keeps 0 free as the handle that release ignores.
    std::uint64_t next = 1;
};

Table& table() {
    static Table* t = new Table;  // outlives detached threads at exit
    return *t;
}

// The caller must hold t.mu. It also serves failed attempts, where t.fd is still -1 and the caller
// has closed its own descriptor.
void drop_locked(Table& t) {
    t.count = 0;
    t.owner = std::thread::id();
    if (t.fd >= 0) {
        ::flock(t.fd, LOCK_UN);
        ::close(t.fd);
        t.fd = -1;
    }
    t.cv.notify_all();
}

// Frees the lock as abandoned when the owning thread ends.
struct ThreadGuard {
    bool armed = false;
    ~ThreadGuard() {
        if (!armed) return;
        Table& t = table();
        std::lock_guard lk(t.mu);
        if (t.owner == std::this_thread::get_id()) drop_locked(t);
    }
};
thread_local ThreadGuard g_guard;

}  // namespace

std::filesystem::path update_lock_file() { return project::DATA_DIR() / "Korvane-Update.lock"; }

std::optional<LockHandle> acquire_update_lock(double timeout_s) {
    // Positive infinity becomes one day; NaN and anything negative become 0.
    if (!std::isfinite(timeout_s) || timeout_s < 0) timeout_s = std::isnan(timeout_s) || timeout_s < 0 ? 0 : 86400;
    timeout_s = std::min(timeout_s, 86400.0);
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(timeout_s));
    Table& t = table();
    std::unique_lock lk(t.mu);
    auto me = std::this_thread::get_id();
    if (t.owner == me) {
        ++t.count;
        return t.next++;
    }
    // The predicate is tested before any waiting, so a timeout of 0 still succeeds when nobody in
    // the process owns the lock.
    if (!t.cv.wait_until(lk, deadline, [&] { return t.owner == std::thread::id(); })) return std::nullopt;
    // This thread now tries for the file lock; others of the process wait for it.
    t.owner = me;
    // Touching the thread_local constructs it in this thread, so its destructor runs when the
    // thread ends.
    g_guard.armed = true;
    std::error_code ec;
    std::filesystem::create_directories(project::DATA_DIR(), ec);
    int fd = ::open(update_lock_file().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        int e = errno;
        drop_locked(t);
        applog::get_logger("src.updater").warning("[更新] 建不了更新锁：%s", std::string(std::strerror(e)));
        return std::nullopt;
    }
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
        if (errno != EWOULDBLOCK && errno != EINTR) {
            int e = errno;
            ::close(fd);
            drop_locked(t);
            applog::get_logger("src.updater").warning("[更新] 建不了更新锁：%s", std::string(std::strerror(e)));
            return std::nullopt;
        }
        // Checked after the attempt, so even an expired deadline gets one try at the file.
        if (std::chrono::steady_clock::now() >= deadline) {
            ::close(fd);
            drop_locked(t);
            return std::nullopt;
        }
        // The mutex is released while sleeping so that other threads can reach their own
        // time-outs; `owner` is already set and keeps them from taking the lock.
        lk.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        lk.lock();
    }
    t.fd = fd;
    t.count = 1;
    return t.next++;
}

void release_update_lock(std::optional<LockHandle> h) {
    if (!h || *h == 0) return;
    Table& t = table();
    std::lock_guard lk(t.mu);
    // Only the thread is checked, not the handle's number: any non-zero handle gives back one
    // level. After two acquisitions the first release leaves count 1, and the second frees the
    // file.
    if (t.owner != std::this_thread::get_id() || t.count <= 0) return;
    if (--t.count == 0) drop_locked(t);
}

}  // namespace kv::platform
