/*
 * Performs renames, removals and existence checks directly on Linux system calls, reporting failed
 * renames and removals through throw_os_error. Callers reach them through file_ops(), which picks
 * the installed object or a shared default. One mutex guards that choice, not the operations
 * themselves.
 */
#include "platform/fileops.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "util/errors.hpp"

namespace kv::platform {

namespace fs = std::filesystem;

void FileOps::rename(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) throw_os_error("改名失败 " + from.string() + " → " + to.string(), errno);
}

void FileOps::rename_noreplace(const fs::path& from, const fs::path& to) {
    long r = ::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    // link fails with EEXIST when the destination is taken, so nothing is overwritten; r stays
    // nonzero and the throw below then reports link's errno.
    if (r != 0 && (errno == ENOSYS || errno == EINVAL)) {
        // file systems without renameat2: link + unlink gives the same guarantee
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return;
        }
    }
    if (r != 0) throw_os_error("改名失败 " + from.string() + " → " + to.string(), errno);
}

bool FileOps::remove(const fs::path& p) {
    if (::unlink(p.c_str()) == 0) return true;
    if (errno == ENOENT) return false;
    throw_os_error("删除失败 " + p.string(), errno);
}

bool FileOps::exists(const fs::path& p) {
    std::error_code ec;
    // symlink_status doesn't follow links, so a dangling symlink counts as existing; a failed
    // lookup gives false.
    return fs::exists(fs::symlink_status(p, ec));
}

void FileOps::fsync_file(const fs::path& p) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

namespace {
std::mutex g_mu;
std::shared_ptr<FileOps> g_ops;
FileOps& real_ops() {
    static FileOps ops;
    return ops;
}
}  // namespace

FileOps& file_ops() {
    std::lock_guard lk(g_mu);
    // The reference outlives the lock but holds no ownership: whoever swaps operations must keep
    // the returned previous pointer until running calls finish.
    return g_ops ? *g_ops : real_ops();
}

std::shared_ptr<FileOps> set_file_ops(std::shared_ptr<FileOps> ops) {
    std::lock_guard lk(g_mu);
    auto prev = g_ops;
    g_ops = std::move(ops);
    return prev;
}

}  // namespace kv::platform
