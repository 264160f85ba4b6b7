/*
 * Carries log messages from loggers to handlers and can turn the process's own stdout and stderr
 * into log lines. Logger::log builds a record and hands a copy to each handler in one shared,
 * mutex-guarded tree; the handler masks matching text, formats the record and writes it under its
 * own lock. With file logging, setup also puts pipes in place of descriptors 1 and 2, and a reader
 * thread for each feeds a StreamToLog that logs whole lines. Call setup first and pass the handler
 * it returns to teardown, which flushes before it detaches.
 */
#include "core/applog.hpp"

#include <cxxabi.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <thread>
#include <typeinfo>
#include <unordered_set>

#include "project/project.hpp"
#include "util/errors.hpp"
#include "util/numfmt.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace kv::applog {

namespace fs = std::filesystem;

namespace {

// The mutex guards all the other fields. It is not recursive, and Handler::handle takes it when an
// emit fails, so no handler may be called while it is held.
struct Tree {
    std::mutex mu;
    std::vector<std::shared_ptr<Handler>> handlers;
    int src_level = 0;  // 0: not set
    bool report_failures = true;
};

// Leaked on purpose: threads that outlive main may still log.
Tree& tree() {
    static Tree* t = new Tree();
    return *t;
}

// DOTALL lets the key block match across line breaks. The lazy .*? ends at the first END line, so
// ordinary text between two blocks is kept.
const Regex& secret() {
    static const Regex re(
        R"((?<!\w)KVUP1\.[A-Za-z0-9_\-]+\.[A-Za-z0-9_\-]+|)"
        R"(-----BEGIN [A-Z ]*PRIVATE KEY-----.*?-----END [A-Z ]*PRIVATE KEY-----)",
        Regex::DOTALL);
    return re;
}

// A write may take only part of the data or be interrupted by a signal, so it repeats until
// nothing is left.
void write_all(int fd, std::string_view s) {
    while (!s.empty()) {
        ssize_t n = ::write(fd, s.data(), s.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw OsError("写日志失败", errno);
        }
        s.remove_prefix(static_cast<std::size_t>(n));
    }
}

const char* level_name(int level) {
    switch (level) {
        case DEBUG: return "DEBUG";
        case INFO: return "INFO";
        case WARNING: return "WARNING";
        case ERROR: return "ERROR";
        default: return "Level";
    }
}

class StreamHandler : public Handler {
public:
    explicit StreamHandler(int fd) : fd_(fd) {}

protected:
    void emit(const std::string& line) override { write_all(fd_, line + "\n"); }

private:
    int fd_;
};

// Appends lines to one file and shifts it to numbered backups when it would reach the limit. The
// destructor and close leave fd_ at -1, and a later emit opens the file again, which covers a
// logging call that copied the handler list before the handler was removed.
class RotatingFileHandler : public Handler {
public:
    RotatingFileHandler(fs::path path, std::size_t max_bytes, int backups)
        : path_(std::move(path)), max_(max_bytes), backups_(backups) {
        open_file();
    }
    ~RotatingFileHandler() override { close_fd(); }
    void close() override {
        std::lock_guard lk(mu_);
        close_fd();
    }

protected:
    void emit(const std::string& line) override {
        std::string bytes = line + "\n";
        if (fd_ < 0) open_file();
        // The size limit counts encoded bytes, line end included.
        if (max_ > 0 && size_ > 0 && size_ + bytes.size() >= max_) rotate();
        write_all(fd_, bytes);
        size_ += bytes.size();
    }

private:
    void open_file() {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) throw_os_error("打不开日志文件 " + path_.string(), errno);
        struct stat st{};
        // Starts from the size on disk, so the limit also counts what earlier runs appended.
        size_ = ::fstat(fd_, &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
    }
    void close_fd() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    fs::path numbered(int i) const { return fs::path(path_.string() + "." + std::to_string(i)); }
    void rotate() {
        close_fd();
        if (backups_ > 0) {
            std::error_code ec;
            // Goes from the highest number down, so no backup is overwritten before it has moved.
            // With three backups, .2 becomes .3, then .1 becomes .2, and the live file becomes .1.
            // Errors land in ec and are ignored, so logging goes on even if a rename fails.
            for (int i = backups_ - 1; i >= 1; --i) {
                if (fs::exists(numbered(i), ec)) {
                    fs::remove(numbered(i + 1), ec);
                    fs::rename(numbered(i), numbered(i + 1), ec);
                }
            }
            fs::remove(numbered(1), ec);
            fs::rename(path_, numbered(1), ec);
        }
        open_file();
    }

    fs::path path_;
    std::size_t max_;
    int backups_;
    int fd_ = -1;
    std::size_t size_ = 0;
};

// Never freed once set, because the detached reader threads keep using these objects. Being
// non-null also tells setup that the descriptors are already captured.
StreamToLog* g_stdout = nullptr;
StreamToLog* g_stderr = nullptr;

void capture_fd(int fd, StreamToLog* stream) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) throw_os_error("无法接管标准输出", errno);
    if (::dup2(p[1], fd) < 0) {
        // Saved first, since close may change errno.
        int e = errno;
        ::close(p[0]);
        ::close(p[1]);
        throw_os_error("无法接管标准输出", e);
    }
    ::close(p[1]);
    int rd = p[0];
    std::thread([rd, stream] {
        char buf[4096];
        std::string carry;  // an incomplete UTF-8 sequence at the end of a read
        while (true) {
            ssize_t n = ::read(rd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            carry.append(buf, static_cast<std::size_t>(n));
            std::size_t cut = carry.size();
            // keep back a trailing partial character
            std::size_t k = carry.size();
            int back = 0;
            // Steps back over up to three continuation bytes to the lead byte, whose value tells
            // the full length. If a read ends after two bytes of a three-byte character, back is 1
            // and need is 3, so both bytes wait in carry for the next read.
            while (k > 0 && back < 3 && (static_cast<unsigned char>(carry[k - 1]) & 0xC0) == 0x80) { --k; ++back; }
            if (k > 0) {
                unsigned char lead = static_cast<unsigned char>(carry[k - 1]);
                int need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
                if (need > back + 1) cut = k - 1;
            }
            // An exception leaving a thread function would end the process.
            try {
                stream->write(std::string_view(carry).substr(0, cut));
            } catch (...) {
            }
            carry.erase(0, cut);
        }
    }).detach();
}

}  // namespace

std::string to_arg(double v) { return num::py_repr(v); }

// Each of %s, %d, %r and %i takes the next argument as ready text. A missing argument gives
// nothing and extra ones are ignored: "%s of %d" with only "3" gives "3 of ". Any other % stays as
// it is.
std::string fill(std::string_view t, const std::vector<std::string>& args) {
    std::string out;
    std::size_t ai = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] != '%' || i + 1 >= t.size()) { out += t[i]; continue; }
        char n = t[i + 1];
        if (n == '%') { out += '%'; ++i; continue; }
        if (n == 's' || n == 'd' || n == 'r' || n == 'i') {
            out += ai < args.size() ? args[ai] : "";
            ++ai;
            ++i;
            continue;
        }
        out += t[i];
    }
    return out;
}

// Without arguments the text is returned untouched, so captured output containing percent signs is
// not altered.
std::string Record::message() const {
    if (!args || args->empty()) return msg;
    return fill(msg, *args);
}

std::string render_exception(const std::exception_ptr& e) {
    if (!e) return {};
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        int st = 0;
        const char* mangled = typeid(ex).name();
        char* dem = abi::__cxa_demangle(mangled, nullptr, nullptr, &st);
        std::string kind = (st == 0 && dem) ? dem : mangled;
        // __cxa_demangle allocates its result with malloc, so it must go back through free.
        std::free(dem);
        return kind + ": " + ex.what();
    } catch (...) {
        return "unknown exception";
    }
}

std::string format_record(const Record& r) {
    char tb[32];
    std::time_t t = static_cast<std::time_t>(r.created_sec);
    std::tm tm{};
    localtime_r(&t, &tm);
    std::strftime(tb, sizeof tb, DATE_FORMAT, &tm);
    std::string line = std::string(tb) + " " + level_name(r.level) + " " + r.name + ": " + r.message();
    if (r.exc_text && !r.exc_text->empty()) line += "\n" + *r.exc_text;
    return line;
}

std::string redact(std::string_view text) { return secret().sub(MASK, text); }

// Masks the filled-in message, so a match spread over template and arguments is found too. The
// arguments are then dropped, because filling the finished text again would misread its percent
// signs.
bool redact_filter(Record& rec) {
    std::string m = rec.message();
    std::string masked = redact(m);
    if (masked != m) {
        rec.msg = masked;
        rec.args.reset();
    }
    if (rec.exc && !rec.exc_text) rec.exc_text = redact(render_exception(rec.exc));
    return true;
}

// The record comes by value, so masking changes this handler's copy only. Failures end here and
// never reach the code that logged.
void Handler::handle(Record rec) {
    std::lock_guard lk(mu_);
    try {
        redact_filter(rec);
        emit(format_record(rec));
    } catch (...) {
        bool report;
        {
            std::lock_guard tl(tree().mu);
            report = tree().report_failures;
        }
        if (report) {
            static const char msg[] = "--- Logging error ---\n";
            ssize_t ignored = ::write(2, msg, sizeof msg - 1);
            (void)ignored;
        }
    }
}

void Logger::log(int level, std::string templ, std::vector<std::string> args, std::exception_ptr exc) const {
    std::vector<std::shared_ptr<Handler>> hs;
    int threshold;
    {
        std::lock_guard lk(tree().mu);
        threshold = tree().src_level ? tree().src_level : WARNING;
        // Only "src" and names below it reach the handlers; "srcx" does not. The list is copied so
        // that the handlers run after the tree lock is released, and the shared pointers keep them
        // alive if one is removed meanwhile.
        if (name_ == "src" || text::starts_with(name_, "src.")) hs = tree().handlers;
    }
    if (level < threshold || hs.empty()) return;
    Record rec;
    rec.name = name_;
    rec.level = level;
    rec.msg = std::move(templ);
    if (!args.empty()) rec.args = std::move(args);
    rec.exc = std::move(exc);
    rec.created_sec = static_cast<long long>(std::time(nullptr));
    for (auto& h : hs) h->handle(rec);
}

Logger get_logger(std::string name) { return Logger(std::move(name)); }

std::shared_ptr<Handler> make_file_handler(const fs::path& path, std::size_t max_bytes, int backups) {
    return std::make_shared<RotatingFileHandler>(path, max_bytes, backups);
}

std::shared_ptr<Handler> make_stream_handler(int fd) { return std::make_shared<StreamHandler>(fd); }

void add_handler(std::shared_ptr<Handler> h) {
    std::lock_guard lk(tree().mu);
    tree().handlers.push_back(std::move(h));
}

void remove_handler(const std::shared_ptr<Handler>& h) {
    std::lock_guard lk(tree().mu);
    auto& v = tree().handlers;
    v.erase(std::remove(v.begin(), v.end(), h), v.end());
}

void set_report_failures(bool on) {
    std::lock_guard lk(tree().mu);
    tree().report_failures = on;
}

std::shared_ptr<Handler> setup(bool to_file, std::optional<fs::path> path, std::size_t max_bytes, int backups) {
    {
        std::lock_guard lk(tree().mu);
        tree().src_level = INFO;
    }
    std::shared_ptr<Handler> h;
    if (to_file) {
        fs::path p = path ? *path : project::DATA_DIR() / "log.txt";
        std::error_code ec;
        if (p.has_parent_path()) {
            fs::create_directories(p.parent_path(), ec);
            if (ec) throw_os_error("建不了日志文件夹 " + p.parent_path().string(), ec.value());
        }
        h = make_file_handler(p, max_bytes, backups);
        // Descriptor 2 is about to feed the log itself. A failure notice written there would come
        // back as a new line, fail again and repeat without end.
        set_report_failures(false);
    } else {
        h = make_stream_handler(2);
    }
    add_handler(h);
    if (to_file) {
        // Text still in the C buffers goes to the real outputs before the descriptors are
        // replaced.
        std::fflush(stdout);
        std::fflush(stderr);
        if (!g_stdout) {
            g_stdout = new StreamToLog(get_logger("src.stdout"), INFO);
            g_stderr = new StreamToLog(get_logger("src.stderr"), ERROR);
            capture_fd(1, g_stdout);
            capture_fd(2, g_stderr);
            // Output to a pipe is normally held back in full blocks; line buffering gets each line
            // to the log promptly.
            std::setvbuf(stdout, nullptr, _IOLBF, 0);
        }
    }
    return h;
}

// The order matters: the streams are flushed while the handler is still attached, so a last line
// without a line end can still be logged. Descriptors 1 and 2 stay captured afterwards.
void teardown(const std::shared_ptr<Handler>& handler) {
    std::fflush(stdout);
    std::fflush(stderr);
    if (g_stdout) g_stdout->flush();
    if (g_stderr) g_stderr->flush();
    remove_handler(handler);
    if (handler) handler->close();
    set_report_failures(true);
}

StreamToLog* captured_stdout() { return g_stdout; }
StreamToLog* captured_stderr() { return g_stderr; }

namespace {
// Kept per thread, so the guard in write stops a stream from re-entering itself without dropping
// what other threads write.
thread_local std::unordered_set<const StreamToLog*> t_busy;
}

// Unfinished text waits in buf_: "a\nb" logs "a", and a following "c\n" logs "bc". Blank lines are
// dropped. If logging a line writes to this same stream again on the same thread, the inner call
// returns without logging instead of recursing.
std::size_t StreamToLog::write(std::string_view s) {
    std::size_t n = text::length(s);
    if (t_busy.count(this)) return n;
    t_busy.insert(this);
    // Clears the busy mark on every way out, exceptions included; otherwise this thread's later
    // writes would be dropped.
    struct Clear {
        const StreamToLog* self;
        ~Clear() { t_busy.erase(self); }
    } clear{this};
    std::vector<std::string> lines;
    {
        std::lock_guard lk(lock_);
        buf_.append(s);
        std::size_t start = 0;
        while (true) {
            std::size_t k = buf_.find('\n', start);
            if (k == std::string::npos) break;
            lines.push_back(buf_.substr(start, k - start));
            start = k + 1;
        }
        buf_.erase(0, start);
    }
    for (auto& line : lines) {
        if (!text::has_non_space(line)) continue;
        logger_.log(level_, text::rstrip(line));
    }
    return n;
}

// The text is swapped out first because write takes lock_ itself. The added line end makes write
// log the remainder at once.
void StreamToLog::flush() {
    std::string taken;
    {
        std::lock_guard lk(lock_);
        taken.swap(buf_);
    }
    if (text::has_non_space(taken)) write(taken + "\n");
}

}  // namespace kv::applog
