/*
 * Fetches a package from the first source that delivers it intact. Each attempt writes and hashes
 * the pieces as http_get hands them over, then checks size and digest before the part file is
 * moved to its final name. An exception inside an attempt is logged, its part file is removed and
 * the next source is tried. The retry wrapper serves both the move and the removal, and the clock
 * and sleep hooks share one mutex.
 */
#include "updater/download.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/applog.hpp"
#include "platform/os/fileops.hpp"
#include "updater/download_internal.hpp"
#include "updater/http.hpp"

namespace kv::updater {

namespace fs = std::filesystem;

namespace {
applog::Logger logger() { return applog::get_logger("src.updater"); }

// Guards both hooks. It is held while a hook runs and is not recursive, so a hook must not call
// the setters or anything else that takes it.
std::mutex g_hook_mu;
std::function<double()> g_clock;
std::function<void(double)> g_sleep;

double now() {
    {
        std::lock_guard lk(g_hook_mu);
        if (g_clock) return g_clock();
    }
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void pause(double s) {
    {
        std::lock_guard lk(g_hook_mu);
        if (g_sleep) return g_sleep(s);
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

// The part file: opened empty, written in full, closed on every way out.
class PartFile {
public:
    explicit PartFile(const fs::path& p) : path_(p) {
        // O_TRUNC discards what an earlier run left under this name, O_NOFOLLOW refuses a symbolic
        // link there, and O_CLOEXEC keeps the descriptor out of programs started meanwhile.
        fd_ = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd_ < 0) throw_os_error("建不了下载文件 " + p.string(), errno);
    }
    ~PartFile() { close(); }
    void write(std::string_view b) {
        // A write may take only part of the bytes, so the loop drops what was taken and continues;
        // an interrupted call is simply repeated.
        while (!b.empty()) {
            ssize_t n = ::write(fd_, b.data(), b.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw_os_error("写不了下载文件 " + path_.string(), errno);
            b.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        // Marking the descriptor closed lets the destructor run after an explicit close without
        // closing a number that may since belong to another file.
        fd_ = -1;
    }

private:
    fs::path path_;
    int fd_ = -1;
};

struct Sha256 {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    Sha256() {
        if (!ctx || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) throw Error("SHA-256 初始化失败");
    }
    ~Sha256() { EVP_MD_CTX_free(ctx); }
    void update(std::string_view b) { EVP_DigestUpdate(ctx, b.data(), b.size()); }
    // Finishes the digest, so it may be called once and no update may follow.
    std::string hex() {
        unsigned char d[32];
        unsigned n = 0;
        EVP_DigestFinal_ex(ctx, d, &n);
        static const char* H = "0123456789abcdef";
        std::string out;
        for (unsigned i = 0; i < n; ++i) {
            out += H[d[i] >> 4];
            out += H[d[i] & 15];
        }
        return out;
    }
};

}  // namespace

namespace detail {
void set_clock_for_tests(std::function<double()> f) {
    std::lock_guard lk(g_hook_mu);
    g_clock = std::move(f);
}
void set_sleep_for_tests(std::function<void(double)> f) {
    std::lock_guard lk(g_hook_mu);
    g_sleep = std::move(f);
}
}  // namespace detail

bool retry(const std::function<void()>& fn, const std::string& what) {
    std::string last;
    for (int attempt = 1; attempt <= RETRY_TIMES; ++attempt) {
        try {
            fn();
            return true;
        } catch (const FileNotFoundError&) {
            // A vanished file already satisfies a deletion. For a move it also gives true, so the
            // caller must check the destination itself.
            return true;
        } catch (const OsError& e) {
            last = e.what();
            // No pause follows the last attempt: six tries have five pauses, 2.5 s in all besides
            // the calls themselves.
            if (attempt < RETRY_TIMES) pause(RETRY_DELAY);
        }
    }
    logger().warning("[更新] %s没成功：%s", what, last);
    return false;
}

fs::path download(const Manifest& m, const std::vector<Source>& srcs, const fs::path& dst, const Progress& progress) {
    std::error_code ec;
    fs::create_directories(dst.parent_path(), ec);
    if (ec) throw_os_error("建不了文件夹 " + dst.parent_path().string(), ec.value());
    auto& ops = platform::file_ops();
    std::exception_ptr err;
    for (std::size_t i = 0; i < srcs.size(); ++i) {
        const Source& src = srcs[i];
        bool last = i + 1 == srcs.size();
        fs::path part = dst.parent_path() / (dst.filename().string() + "." + std::to_string(i) + ".part");
        try {
            Sha256 sha;
            long long got = 0;
            double t0 = now();
            std::unique_ptr<PartFile> out;
            Response r;
            // The part file is created only when http_get accepts the answer, so out stays null
            // for a refused source.
            r.opened = [&] { out = std::make_unique<PartFile>(part); };
            r.data = [&](std::string_view piece) {
                out->write(piece);
                sha.update(piece);
                got += static_cast<long long>(piece.size());
                if (progress) progress(std::min(static_cast<double>(got) / static_cast<double>(m.size), 1.0));
                // Stops an oversized body at the first piece past the limit instead of filling the
                // disk; the exception comes back out of http_get unchanged.
                if (got > m.size) throw ValueError("下载的文件比清单写的大");
                double dt = now() - t0;
                // The speed is the average since the start, checked as pieces arrive. At 31 s with
                // 3,000,000 bytes it is about 96,774 bytes/s, below the floor, so the next source
                // gets its turn. The last source is exempt because nothing is left to switch to.
                if (!last && dt > SLOW_AFTER && static_cast<double>(got) / dt < SLOW_BPS) throw TimeoutError("太慢");
                return true;
            };
            http_get(src.file_url(m), DOWNLOAD_TIMEOUT, r, DOWNLOAD_PIECE);
            if (out) out->close();
            // The size is compared first, so the digest is finished only for a body of the right
            // length.
            if (!out || got != m.size || sha.hex() != m.sha256) throw ValueError("文件大小或校验值和清单对不上");
            logger().info("[更新] 从「%s」下载完成：%s", src.name, m.file);
            if (!retry([&] { ops.rename(part, dst); }, "下好的文件改名")) return part;
            // A move that "succeeded" because the part file had vanished leaves nothing usable.
            auto size = fs::file_size(dst, ec);
            if (ec || !fs::is_regular_file(fs::symlink_status(dst, ec)) || static_cast<long long>(size) != m.size)
                throw ValueError("下载的文件不见了");
            return dst;
        } catch (const std::exception& e) {
            // Unwinding has already destroyed out, so the part file is closed before it is removed
            // here.
            logger().warning("[更新] 从「%s」下载失败：%s", src.name, e.what());
            err = std::current_exception();
            retry([&] { ops.remove(part); }, "删掉没下好的文件");
        }
    }
    if (err) std::rethrow_exception(err);
    throw Error("没有可用的下载地址");
}

}  // namespace kv::updater
