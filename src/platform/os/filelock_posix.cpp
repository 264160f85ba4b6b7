#include "platform/os/filelock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "util/errors.hpp"

namespace kv::platform {

namespace {

// Open-file-description locks belong to the open file, not to the process, so closing some
// other descriptor of the same file (which drops a classic fcntl lock) leaves them alone.
bool ofd_lock(int fd, short type, int& err) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
    err = errno;
    return false;
}

}  // namespace

std::unique_ptr<FileLock> FileLock::try_lock(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) throw_os_error("打不开锁文件 " + path.string(), errno);
    int err = 0;
    bool ok = ofd_lock(fd, F_WRLCK, err);
    if (!ok && err == EINVAL) ok = ::flock(fd, LOCK_EX | LOCK_NB) == 0;  // kernels without OFD locks
    if (!ok) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<FileLock>(new FileLock(fd));
}

FileLock::~FileLock() {
    int err = 0;
    ofd_lock(fd_, F_UNLCK, err);  // closing drops it anyway; failure is of no consequence
    ::close(fd_);
}

}  // namespace kv::platform
