/*
 * Wraps a named semaphore and a flock'ed file as two owning objects. The factories open the kernel
 * object first and construct the wrapper only on success, so each destructor has something valid
 * to close. Calls interrupted by a signal are repeated in the waits and in the lock attempt.
 */
#include "platform/os/signal.hpp"

#include <cerrno>
#include <climits>
#include <ctime>
#include <fcntl.h>
#include <semaphore.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::platform {

namespace {
sem_t* as_sem(void* p) { return static_cast<sem_t*>(p); }
}  // namespace

std::unique_ptr<NamedSignal> NamedSignal::open(const std::string& name, int* err) {
    // The mode and the initial count 0 apply only when the semaphore is created; an existing one
    // keeps its count, and with it a pending wake-up.
    sem_t* s = ::sem_open(name.c_str(), O_CREAT, 0600, 0);
    if (s == SEM_FAILED) {
        if (err) *err = errno;
        return nullptr;
    }
    return std::unique_ptr<NamedSignal>(new NamedSignal(s));
}

void NamedSignal::unlink(const std::string& name) { ::sem_unlink(name.c_str()); }

NamedSignal::~NamedSignal() { ::sem_close(as_sem(sem_)); }

void NamedSignal::set() {
    int v = 0;
    if (::sem_getvalue(as_sem(sem_), &v) == 0 && v > 0) return;
    ::sem_post(as_sem(sem_));
}

bool NamedSignal::wait(std::optional<std::chrono::milliseconds> timeout) {
    if (!timeout) {
        for (;;) {
            if (::sem_wait(as_sem(sem_)) == 0) return true;
            if (errno != EINTR) return false;
        }
    }
    // A negative timeout becomes 0, which still takes a wake-up that is already there.
    long long ms = timeout->count() < 0 ? 0 : timeout->count();
    timespec until{};
    ::clock_gettime(CLOCK_MONOTONIC, &until);
    long long sec = static_cast<long long>(until.tv_sec) + ms / 1000;
    long long nsec = until.tv_nsec + (ms % 1000) * 1000000LL;
    // tv_nsec must stay below one second. With 1500 ms added to a clock at .7 s, nsec reaches
    // 1200000000, so one second is carried and 200000000 stays.
    if (nsec >= 1000000000LL) {
        ++sec;
        nsec -= 1000000000LL;
    }
    until.tv_sec = static_cast<time_t>(sec);
    until.tv_nsec = static_cast<long>(nsec);
    for (;;) {
        // `until` is an absolute time, so repeating after EINTR does not lengthen the wait.
        if (::sem_clockwait(as_sem(sem_), CLOCK_MONOTONIC, &until) == 0) return true;
        if (errno != EINTR) return false;
    }
}

int NamedSignal::drain() {
    int n = 0;
    while (::sem_trywait(as_sem(sem_)) == 0) ++n;
    return n;
}

std::unique_ptr<FileFlock> FileFlock::try_lock(const std::filesystem::path& path, int* err) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (err) *err = errno;
        return nullptr;
    }
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return std::unique_ptr<FileFlock>(new FileFlock(fd));
        if (errno == EINTR) continue;
        // errno is copied before close, which may overwrite it.
        if (err) *err = errno;
        ::close(fd);
        return nullptr;
    }
}

FileFlock::~FileFlock() { ::close(fd_); }

}  // namespace kv::platform
