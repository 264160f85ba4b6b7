/*
 * Unpacks an update package into a fresh folder and returns the program folder inside it. stage
 * first reads the ZIP's central directory itself and checks every name and kind, so a refused
 * entry stops it before any file is unpacked. It then lets libarchive deliver the data and
 * requires its entries to match that list one by one. The Entry records carry the results of the
 * first pass into the second, and then into the setting of folder times and the final check on
 * disk. Log lines hold the technical reason, while the exceptions carry text for people.
 */
#include "updater/stage.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <locale.h>
#include <memory>
#include <string>
#include <vector>

#include "core/applog.hpp"
#include "updater/folders.hpp"
#include "util/errors.hpp"

namespace kv::updater {

namespace fs = std::filesystem;

namespace {
applog::Logger logger() { return applog::get_logger("src.updater"); }

// Filled in three steps: central_directory sets the name, kind, size and mode, the first pass of
// stage sets target, and the second pass sets the time as libarchive reports it.
struct Entry {
    std::string name;
    bool folder = false;
    bool special = false;  // a link or another kind that is neither file nor folder
    long long size = 0;
    unsigned mode = 0;
    bool has_mtime = false;
    std::time_t mtime = 0;
    fs::path target;
};

struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
using Archive = std::unique_ptr<archive, ArchiveFree>;

[[noreturn]] void broken(archive* a, const std::string& what) {
    const char* msg = a ? archive_error_string(a) : nullptr;
    logger().warning("[更新] 解压 %s 出错：%s", what, msg ? msg : "unknown error");
    throw ValueError("更新包坏了，解不开");
}

Archive open_zip(const fs::path& zip) {
    Archive a(archive_read_new());
    if (!a) throw Error("内存不够");
    archive_read_support_format_zip_seekable(a.get());
    if (archive_read_open_filename(a.get(), zip.c_str(), 1 << 16) != ARCHIVE_OK) {
        std::error_code ec;
        // Looked at only after opening has failed, to tell a missing package from a damaged one.
        if (!fs::exists(zip, ec)) throw FileNotFoundError("找不到更新包 " + zip.string());
        broken(a.get(), zip.string());
    }
    return a;
}

// Reads n bytes, at most 4, as a little-endian number, starting from the highest byte: 34 12 (hex)
// gives 0x12, then 0x1234. The caller must have checked that the bytes exist.
std::uint32_t le(const std::string& b, std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
}

// The entries of a ZIP file's central directory, in order.
std::vector<Entry> central_directory(const fs::path& zip) {
    int fd = ::open(zip.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) throw FileNotFoundError("找不到更新包 " + zip.string());
        throw_os_error("打不开更新包 " + zip.string(), errno);
    }
    // Returns fewer bytes than asked at the end of the file or on a read error, so callers compare
    // the length of the result.
    auto read_at = [&](off_t at, std::size_t n) {
        std::string b(n, '\0');
        std::size_t got = 0;
        while (got < n) {
            ssize_t r = ::pread(fd, b.data() + got, n - got, at + static_cast<off_t>(got));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            got += static_cast<std::size_t>(r);
        }
        b.resize(got);
        return b;
    };
    // Closes the file and always throws, so the code after a call to it can rely on the condition
    // just tested.
    auto bad = [&](const char* why) {
        ::close(fd);
        logger().warning("[更新] 更新包 %s 读不出目录：%s", zip, why);
        throw ValueError("更新包坏了，解不开");
    };
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) bad("not a regular file");
    off_t size = st.st_size;
    // The end record is 22 bytes plus a comment of at most 65535, so this much of the tail covers
    // each place where it can begin.
    std::size_t tail_n = static_cast<std::size_t>(std::min<off_t>(size, 22 + 65535));
    std::string tail = read_at(size - static_cast<off_t>(tail_n), tail_n);
    if (tail.size() != tail_n || tail_n < 22) bad("too short");
    std::size_t eocd = std::string::npos;
    // Searches backwards from the last possible position, which is i = 78 for a 100-byte file. The
    // comment length must also lead exactly to the end of the file, so a chance signature match
    // elsewhere is normally passed over.
    for (std::size_t i = tail_n - 22 + 1; i-- > 0;)
        if (le(tail, i, 4) == 0x06054b50 && i + 22 + le(tail, i + 20, 2) == tail_n) {
            eocd = i;
            break;
        }
    if (eocd == std::string::npos) bad("no end of central directory");
    std::uint32_t count = le(tail, eocd + 10, 2), cd_size = le(tail, eocd + 12, 4), cd_at = le(tail, eocd + 16, 4);
    // The all-ones values are the ZIP64 markers, and such packages are refused. The sum is formed
    // in off_t so that it does not wrap at 32 bits.
    if (count == 0xFFFF || cd_at == 0xFFFFFFFF || static_cast<off_t>(cd_at) + cd_size > size) bad("bad directory size");
    std::string cd = read_at(cd_at, cd_size);
    if (cd.size() != cd_size) bad("short directory");
    ::close(fd);
    std::vector<Entry> out;
    std::size_t p = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        // The fixed 46 bytes must be present before their fields are read. The file is already
        // closed here, so these failures throw directly instead of going through bad, which would
        // close it again.
        if (p + 46 > cd.size() || le(cd, p, 4) != 0x02014b50) {
            logger().warning("[更新] 更新包 %s 读不出目录：%s", zip, "bad directory entry");
            throw ValueError("更新包坏了，解不开");
        }
        std::uint32_t made_by = le(cd, p + 4, 2), usize = le(cd, p + 24, 4);
        std::uint32_t nlen = le(cd, p + 28, 2), xlen = le(cd, p + 30, 2), clen = le(cd, p + 32, 2);
        std::uint32_t ext = le(cd, p + 38, 4);
        if (p + 46 + nlen + xlen + clen > cd.size() || usize == 0xFFFFFFFF) {
            logger().warning("[更新] 更新包 %s 读不出目录：%s", zip, "bad directory entry");
            throw ValueError("更新包坏了，解不开");
        }
        Entry x;
        x.name = cd.substr(p + 46, nlen);
        x.size = usize;
        x.folder = !x.name.empty() && x.name.back() == '/';
        // The high byte of made_by names the system that wrote the entry; 3 is Unix, where the
        // upper 16 bits of ext hold the file mode. For other systems only a trailing slash marks a
        // folder.
        unsigned type = (made_by >> 8) == 3 ? ((ext >> 16) & S_IFMT) : 0;
        if (type == S_IFDIR) x.folder = true;
        x.special = (type != 0 && type != S_IFREG && type != S_IFDIR) || (type == S_IFREG && x.folder) ||
                    x.name.find('\0') != std::string::npos;
        // Only the execute bits of the stored mode matter: 0775 becomes 0755 and 0600 becomes
        // 0644. Set-user-id and similar bits are not carried over.
        x.mode = x.folder ? 0755 : (((ext >> 16) & 0111) ? 0755 : 0644);
        if (x.folder) x.size = 0;
        out.push_back(std::move(x));
        p += 46 + nlen + xlen + clen;
    }
    return out;
}

// Entry names are UTF-8: read them as such whatever the process's locale.
class Utf8Locale {
public:
    Utf8Locale() : loc_(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0))) {
        // uselocale changes the calling thread only. If the locale cannot be created, the current
        // one stays in use.
        if (loc_) old_ = uselocale(loc_);
    }
    ~Utf8Locale() {
        if (loc_) {
            // The old locale is put back first, because a locale must not be freed while it is in
            // use.
            uselocale(old_);
            freelocale(loc_);
        }
    }

private:
    locale_t loc_;
    locale_t old_ = static_cast<locale_t>(0);
};

// True when `inner` lies strictly below `root` (both lexically normal and absolute).
bool strictly_inside(const fs::path& root, const fs::path& inner) {
    // Compares whole path components, so "/a/bc" is not taken to be inside "/a/b". Equal paths
    // give false, because nothing is left of inner after the root.
    auto r = root.begin(), i = inner.begin();
    for (; r != root.end(); ++r, ++i) {
        if (r->empty() && std::next(r) == root.end()) break;  // a trailing separator
        if (i == inner.end() || *r != *i) return false;
    }
    for (; i != inner.end(); ++i)
        if (!i->empty()) return true;
    return false;
}

void write_all(int fd, const char* p, std::size_t n, const fs::path& target) {
    // write may take only part of the data, so the loop goes on with the rest, and it repeats a
    // call interrupted by a signal.
    while (n) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) throw_os_error("写不了 " + target.string(), errno);
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

void set_mtime(const fs::path& p, std::time_t t) {
    // The access time is left as it is. The result is not checked, so a time that cannot be set
    // does not fail the update.
    struct timespec ts[2] = {{0, UTIME_OMIT}, {t, 0}};
    ::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW);
}
}  // namespace

fs::path stage(const fs::path& zip_path, const fs::path& dest, const std::function<void(double)>& progress) {
    // Must be in place before libarchive reads the names, since they are compared with the stored
    // UTF-8 bytes below.
    Utf8Locale utf8;
    std::error_code ec;
    // symlink_status also notices a dangling link at dest. Removing what is there keeps files of
    // an earlier run from mixing with the new ones.
    if (fs::exists(fs::symlink_status(dest, ec))) {
        fs::remove_all(dest, ec);
        if (ec) throw_os_error("删不掉旧的解压文件夹 " + dest.string(), ec.value());
    }
    fs::create_directories(dest, ec);
    if (ec) throw_os_error("建不了文件夹 " + dest.string(), ec.value());
    fs::path root = fs::canonical(dest, ec);
    if (ec) throw_os_error("找不到文件夹 " + dest.string(), ec.value());
    const std::string top = std::string(APP_DIR) + "/";

    // Pass 1: list and check every entry before anything is written. The names come from the
    // archive's own central directory, as stored (the reader would turn backslashes into
    // slashes), and the entry kinds from the stored Unix modes.
    std::vector<Entry> entries = central_directory(zip_path);
    for (Entry& x : entries) {
        if (x.name.compare(0, top.size(), top) != 0 || x.special) throw ValueError("更新包里有不认识的文件：" + x.name);
        if (x.name.find('\\') != std::string::npos) throw ValueError("更新包里的路径不对：" + x.name);
        // Normalising resolves ".." before the test, so a name that climbs two levels after the
        // top folder ends up beside root and is refused.
        x.target = (root / x.name).lexically_normal();
        if (!strictly_inside(root, x.target)) throw ValueError("更新包里的路径不对：" + x.name);
    }

    long long total = 0;
    for (const Entry& x : entries)
        if (!x.folder) total += x.size;
    long long done = 0;

    // Pass 2: unpack in archive order.
    {
        Archive a = open_zip(zip_path);
        archive_entry* e = nullptr;
        std::vector<char> buf(UNPACK_CHUNK);
        for (Entry& x : entries) {
            int r = archive_read_next_header(a.get(), &e);
            if (r != ARCHIVE_OK) broken(a.get(), zip_path.string());
            const char* nm = archive_entry_pathname(e);
            unsigned type = archive_entry_filetype(e);
            // What was checked in the first pass holds for the data only if both listings agree,
            // so a difference in order, name or kind stops the unpacking.
            if (!nm || x.name != nm || type != (x.folder ? AE_IFDIR : AE_IFREG))
                throw ValueError("更新包里有不认识的文件：" + x.name);
            x.has_mtime = archive_entry_mtime_is_set(e);
            x.mtime = archive_entry_mtime(e);
            if (x.folder) {
                fs::create_directories(x.target, ec);
                if (ec) throw_os_error("建不了文件夹 " + x.target.string(), ec.value());
                continue;
            }
            // The archive may list a file without an entry for its folder.
            fs::create_directories(x.target.parent_path(), ec);
            if (ec) throw_os_error("建不了文件夹 " + x.target.parent_path().string(), ec.value());
            int fd = ::open(x.target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, x.mode);
            if (fd < 0) throw_os_error("建不了文件 " + x.target.string(), errno);
            try {
                long long written = 0;
                // An empty entry has nothing to read (the reader fails on empty LZMA streams).
                while (x.size > 0) {
                    la_ssize_t n = archive_read_data(a.get(), buf.data(), buf.size());
                    if (n < 0) broken(a.get(), x.name);  // ARCHIVE_WARN (a bad CRC) included
                    // A stream that ends early is not reported here; the size check on disk at the
                    // end finds the short file.
                    if (n == 0) break;
                    // Tested before the write, so no more than the listed size reaches the disk
                    // and the progress fraction does not exceed 1.
                    if (written + n > x.size) throw ValueError("更新包没解压完整：" + x.name);
                    write_all(fd, buf.data(), static_cast<std::size_t>(n), x.target);
                    written += n;
                    done += n;
                    if (progress && total > 0) progress(static_cast<double>(done) / static_cast<double>(total));
                }
                // The mode given to open is reduced by the umask: with 077, 0755 would become
                // 0700. fchmod sets the full mode.
                if (::fchmod(fd, x.mode) != 0) throw_os_error("改不了权限 " + x.target.string(), errno);
            } catch (...) {
                ::close(fd);
                throw;
            }
            // Some file systems report a failed write only on close, so its result counts. The
            // time is set afterwards, because writing would change it again.
            if (::close(fd) != 0) throw_os_error("写不了 " + x.target.string(), errno);
            if (x.has_mtime) set_mtime(x.target, x.mtime);
        }
        // A further entry, or a read error, means that the archive holds more than the checked
        // list.
        if (archive_read_next_header(a.get(), &e) != ARCHIVE_EOF) broken(a.get(), zip_path.string());
    }
    // Folder times last, deepest first, since writing inside a folder changes its time.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (it->folder && it->has_mtime) set_mtime(it->target, it->mtime);

    for (const Entry& x : entries) {
        // Checks the result on disk without following links. An error from file_size lands in ec
        // and fails the entry as well.
        fs::file_status st = fs::symlink_status(x.target, ec);
        bool ok = x.folder ? fs::is_directory(st)
                           : fs::is_regular_file(st) && static_cast<long long>(fs::file_size(x.target, ec)) == x.size;
        if (!ok || ec) throw ValueError("更新包没解压完整：" + x.name);
    }
    fs::path app = dest / APP_DIR;
    if (!fs::is_regular_file(fs::symlink_status(app / APP_EXE, ec)) ||
        !fs::is_directory(fs::symlink_status(app / INTERNAL_DIR, ec)))
        throw ValueError("更新包不完整：缺程序文件");
    // Reports the end even when the entries hold no data, in which case the loop above never
    // called progress.
    if (progress) progress(1.0);
    return app;
}

}  // namespace kv::updater
