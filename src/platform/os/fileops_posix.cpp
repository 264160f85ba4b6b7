/*
 * Carries out file operations through direct Linux system calls and reports failures through
 * throw_os_error with the errno they left. Callers reach the methods through file_ops(), which
 * gives the installed replacement or else one built-in object; that installed pointer is the
 * shared state, guarded by a mutex. write_file and append_file flush before they close. The
 * renames and copy_file do not, so a caller that needs their result to survive a power cut follows
 * them with fsync_file or fsync_dir.
 */
#include "platform/os/fileops.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>

#include "util/errors.hpp"

namespace kv::platform {

namespace fs = std::filesystem;

void FileOps::rename(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) throw_os_error("改名失败 " + from.string() + " → " + to.string(), errno);
}

void FileOps::rename_noreplace(const fs::path& from, const fs::path& to) {
    long r = ::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    // The fallback keeps the no-replace rule because link fails with EEXIST when `to` is taken.
    // For a moment both names exist, but never neither. If link fails too, r is still non-zero and
    // the throw below reports link's errno.
    if (r != 0 && (errno == ENOSYS || errno == EINVAL)) {
        // file systems without renameat2: link + unlink gives the same guarantee
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return;
        }
    }
    if (r != 0) throw_os_error("改名失败 " + from.string() + " → " + to.string(), errno);
}

void FileOps::exchange(const fs::path& a, const fs::path& b) {
    long r = ::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
    if (r == 0) return;
    // Folds the "not supported" codes into EINVAL, so a caller has one code to test before
    // choosing another way to swap.
    int err = errno == ENOSYS || errno == EOPNOTSUPP ? EINVAL : errno;
    throw_os_error("对换失败 " + a.string() + " ⇄ " + b.string(), err);
}

bool FileOps::remove(const fs::path& p) {
    if (::unlink(p.c_str()) == 0) return true;
    if (errno == ENOENT) return false;
    throw_os_error("删除失败 " + p.string(), errno);
}

bool FileOps::exists(const fs::path& p) {
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone still counts as
    // existing.
    return fs::exists(fs::symlink_status(p, ec));
}

void FileOps::fsync_file(const fs::path& p) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    if (::fsync(fd) != 0) {
        // Saved first, because close may overwrite errno.
        int err = errno;
        ::close(fd);
        throw_os_error("写入磁盘失败 " + p.string(), err);
    }
    ::close(fd);
}

void FileOps::fsync_dir(const fs::path& dir) {
    // The parent path of a bare name such as "a.txt" is empty; it stands for the current folder.
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw_os_error("打不开文件夹 " + dir.string(), errno);
    if (::fsync(fd) != 0 && errno != EINVAL) {
        int err = errno;
        ::close(fd);
        throw_os_error("写入磁盘失败 " + dir.string(), err);
    }
    ::close(fd);
}

std::optional<FileId> FileOps::file_id(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

void FileOps::link(const fs::path& from, const fs::path& to) {
    if (::link(from.c_str(), to.c_str()) != 0)
        throw_os_error("建立链接失败 " + from.string() + " → " + to.string(), errno);
}

void FileOps::write_file(const fs::path& p, std::string_view bytes) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw_os_error("打不开文件 " + p.string(), errno);
    // Takes the error by value, so errno is read before close can change it. The last close below
    // does not use it, as the descriptor must not be closed twice.
    auto fail = [&](int err) {
        ::close(fd);
        throw_os_error("写文件失败 " + p.string(), err);
    };
    std::size_t done = 0;
    // write may take fewer bytes than asked: of 10 bytes it may take 4, and the next round sends
    // the other 6 from offset 4.
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) fail(errno);
    if (::close(fd) != 0) throw_os_error("写文件失败 " + p.string(), errno);
}

void FileOps::append_file(const fs::path& p, std::string_view bytes) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) throw_os_error("打不开文件 " + p.string(), errno);
    ssize_t n;
    do {
        n = ::write(fd, bytes.data(), bytes.size());
    } while (n < 0 && errno == EINTR);
    // A short write is not continued, since a second write could land after another appender's
    // bytes. It is reported as a full disk: 60 of 100 bytes taken gives ENOSPC, and those 60 stay
    // in the file.
    int err = n < 0 ? errno : static_cast<std::size_t>(n) != bytes.size() ? ENOSPC : 0;
    if (!err && ::fdatasync(fd) != 0) err = errno;
    // The first error is kept; a failing close counts only when nothing failed earlier.
    if (::close(fd) != 0 && !err) err = errno;
    if (err) throw_os_error("写文件失败 " + p.string(), err);
}

std::string FileOps::read_file(const fs::path& p, std::size_t max_bytes) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw_os_error("打不开文件 " + p.string(), errno);
    // Closes the descriptor on every way out, including the throws below.
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw_os_error("读文件失败 " + p.string(), errno);
    if (S_ISDIR(st.st_mode)) throw_os_error("读文件失败 " + p.string(), EISDIR);
    // Refuses by the reported size before any memory is reserved for the content.
    if (S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) > max_bytes)
        throw ValueError("文件太大：" + p.string());
    std::string out;
    if (S_ISREG(st.st_mode)) out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_os_error("读文件失败 " + p.string(), errno);
        }
        if (n == 0) break;
        // Checked again while reading, because the file may grow after fstat and special files
        // report no useful size. With max_bytes 10 and 8 bytes held, 3 more make 11 and raise;
        // exactly 10 is accepted.
        if (out.size() + static_cast<std::size_t>(n) > max_bytes) throw ValueError("文件太大：" + p.string());
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

void FileOps::copy_file(const fs::path& from, const fs::path& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) throw_os_error("读不了 " + from.string(), errno);
    struct stat st;
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        int e = errno;
        ::close(in);
        throw_os_error("不是普通文件，复制不了 " + from.string(), S_ISREG(st.st_mode) ? e : EINVAL);
    }
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, st.st_mode & 07777);
    if (out < 0) {
        int e = errno;
        ::close(in);
        throw_os_error("写不了 " + to.string(), e);
    }
    char buf[1 << 16];
    int err = 0;
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = errno;
            break;
        }
        if (n == 0) break;
        // Writes out one buffer in as many calls as it takes. An interrupted call repeats with
        // `done` unchanged, and a set err ends this loop and then the outer one.
        for (ssize_t done = 0; done < n && !err;) {
            ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) err = errno;
            else done += w;
        }
        if (err) break;
    }
    // The mode given to open is cut by the umask and ignored when `to` already exists, so it is
    // set again: 0666 under umask 022 would otherwise end as 0644.
    if (!err && ::fchmod(out, st.st_mode & 07777) != 0) err = errno;
    struct timespec ts[2] = {st.st_atim, st.st_mtim};
    // Comes after the last write, which would move the modification time again.
    if (!err && ::futimens(out, ts) != 0) err = errno;
    ::close(in);
    if (::close(out) != 0 && !err) err = errno;
    if (err) throw_os_error("复制失败 " + from.string() + " → " + to.string(), err);
}

void FileOps::make_dir(const fs::path& p, unsigned mode) {
    if (::mkdir(p.c_str(), mode) != 0) throw_os_error("建不了文件夹 " + p.string(), errno);
}

void FileOps::copy_attributes(const fs::path& from, const fs::path& to) {
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) throw_os_error("读不了 " + from.string(), errno);
    // The mask drops the file type bits from st_mode: a folder's 040755 becomes 0755.
    if (::chmod(to.c_str(), st.st_mode & 07777) != 0) throw_os_error("改不了权限 " + to.string(), errno);
    struct timespec ts[2] = {st.st_atim, st.st_mtim};
    if (::utimensat(AT_FDCWD, to.c_str(), ts, AT_SYMLINK_NOFOLLOW) != 0)
        throw_os_error("改不了时间 " + to.string(), errno);
}

void FileOps::remove_tree(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
    if (ec && ec.value() != ENOENT) throw_os_error("删不掉 " + p.string(), ec.value());
}

namespace {
std::mutex g_mu;
std::shared_ptr<FileOps> g_ops;
// Built on first use and never replaced, so a reference to it holds until the program exits.
FileOps& real_ops() {
    static FileOps ops;
    return ops;
}
}  // namespace

FileOps& file_ops() {
    std::lock_guard lk(g_mu);
    // The lock covers only this lookup, not the use of the reference. An installed object must
    // therefore be kept alive until calls already using it have finished.
    return g_ops ? *g_ops : real_ops();
}

std::shared_ptr<FileOps> set_file_ops(std::shared_ptr<FileOps> ops) {
    std::lock_guard lk(g_mu);
    // Null when the real operations were in force, so passing the returned value back restores
    // whichever state came before.
    auto prev = g_ops;
    g_ops = std::move(ops);
    return prev;
}

}  // namespace kv::platform
