// Project folders, the content digest and the folder lock.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "platform/os/filelock.hpp"
#include "project/project.hpp"
#include "project/project_internal.hpp"
#include "util/sha1.hpp"
#include "util/text.hpp"

namespace kv::project {

namespace fs = std::filesystem;

Busy::Busy() : ValueError(std::string(BUSY_MESSAGE)) {}

// ---- digest and folders ---------------------------------------------------------------------

std::string content_digest(std::string_view bytes) { return kv::sha1_hex(bytes); }

// Reads the file in 1 MiB pieces, so memory use stays the same whatever its size. An empty file
// gives the digest of no bytes.
std::string file_digest(const fs::path& path) {
    // Non-blocking, so that a named pipe is refused below instead of waiting for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw_os_error("读不了图纸文件 " + path.string(), errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // Asks the open descriptor, not the path, so the check concerns the very file read below even
    // if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0) throw_os_error("读不了图纸文件 " + path.string(), errno);
    if (!S_ISREG(st.st_mode)) throw ValueError("「" + path.string() + "」不是文件，请选一张图纸文件");

    kv::Sha1 sha;
    std::unique_ptr<char[]> buf(new char[1 << 20]);
    for (;;) {
        ssize_t n = ::read(fd, buf.get(), 1 << 20);
        if (n < 0) {
            // An interrupted read delivered no bytes, so trying again neither skips nor repeats
            // any in the digest.
            if (errno == EINTR) continue;
            throw_os_error("读不了图纸文件 " + path.string(), errno);
        }
        if (n == 0) break;
        sha.add(buf.get(), static_cast<std::size_t>(n));
    }
    return sha.hex();
}

// The first 16 hex digits name the folder, so it follows the content: a renamed or copied drawing
// finds the same folder, an edited one gets another.
fs::path folder_for(std::string_view digest) { return PROJECTS() / std::string(digest.substr(0, 16)); }

fs::path project_dir(const fs::path& src) { return folder_for(file_digest(src)); }

fs::path project_path(const fs::path& src) { return project_dir(src) / std::string(PLAN_NAME); }

// ---- folder lock ----------------------------------------------------------------------------

namespace {

struct Held {
    std::unique_ptr<platform::FileLock> lock;
    // Holds not yet released within this process; an entry stays in the map only while this is at
    // least 1.
    int count = 0;
};

std::mutex g_held_guard;
std::map<std::string, Held> g_held;

}  // namespace

namespace detail {

// Brings different spellings of one folder to one map key: "/p/a/../b/" and "/p/b" both give
// "/p/b" when no links are involved. The folder need not exist yet, and a lone "/" is kept.
std::string key(const fs::path& folder) {
    std::error_code ec;
    fs::path abs = fs::absolute(folder, ec);
    if (ec) abs = folder;
    fs::path canon = fs::weakly_canonical(abs, ec);
    if (ec) canon = abs.lexically_normal();
    std::string s = canon.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

int hold_count(const fs::path& folder) {
    std::string k = key(folder);
    std::lock_guard lk(g_held_guard);
    auto it = g_held.find(k);
    return it == g_held.end() ? 0 : it->second.count;
}

void make_dirs(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw_storage_error("建不了文件夹 " + folder.string(), ec.value());
}

}  // namespace detail

// Holds nest across the whole process, not per thread: two calls give a count of 2, and the file
// lock goes only with the second release. A failure throws before anything is entered in the map.
void hold(const fs::path& folder) {
    std::string k = detail::key(folder);  // may touch the file system: outside the guard
    std::lock_guard lk(g_held_guard);
    if (auto it = g_held.find(k); it != g_held.end()) {
        ++it->second.count;
        return;
    }
    detail::make_dirs(folder);
    std::unique_ptr<platform::FileLock> lock;
    try {
        lock = platform::FileLock::try_lock(folder / std::string(LOCK_NAME));
    } catch (const OsError& e) {
        if (e.code() == 0) throw;
        throw_storage_error("工程文件夹 " + folder.string() + " 用不了", e.code());
    }
    if (!lock) throw Busy();
    g_held.emplace(k, Held{std::move(lock), 1});
}

// A folder that is not held is ignored. The key is worked out afresh, so the path must still
// resolve as it did in hold.
void release(const fs::path& folder) {
    std::string k;
    try {
        k = detail::key(folder);
    } catch (...) {
        return;
    }
    std::unique_ptr<platform::FileLock> last;
    {
        std::lock_guard lk(g_held_guard);
        auto it = g_held.find(k);
        if (it == g_held.end()) return;
        if (--it->second.count > 0) return;
        last = std::move(it->second.lock);
        g_held.erase(it);
        last.reset();  // unlock and close under the guard, so a new hold never races it
    }
}

// ---- clock ----------------------------------------------------------------------------------

namespace detail {

namespace {
std::mutex g_clock_mu;
Clock g_clock;
}  // namespace

// Returns the previous clock so that the caller can put it back; an empty one selects the system's
// local time.
Clock set_clock(Clock clock) {
    std::lock_guard lk(g_clock_mu);
    Clock prev = std::move(g_clock);
    g_clock = std::move(clock);
    return prev;
}

std::tm now() {
    {
        std::lock_guard lk(g_clock_mu);
        // The clock runs with the mutex locked, so it must not call now or set_clock itself.
        if (g_clock) return g_clock();
    }
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

}  // namespace detail

}  // namespace kv::project
