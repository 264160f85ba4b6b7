// Logging: one logger tree under "src", a rotating log file in the data folder (or standard
// error in a development run), masking of signed tokens and private keys, and capture of
// standard output and standard error into the log.
#pragma once
#include <cstddef>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::applog {

enum Level : int { DEBUG = 10, INFO = 20, WARNING = 30, ERROR = 40 };

inline constexpr std::size_t MAX_BYTES = 1000000;
inline constexpr int BACKUPS = 3;
inline constexpr const char* FORMAT = "%(asctime)s %(levelname)s %(name)s: %(message)s";
inline constexpr const char* DATE_FORMAT = "%Y-%m-%d %H:%M:%S";
inline constexpr const char* MASK = "<已隐去>";

struct Record {
    std::string name;
    int level = INFO;
    std::string msg;                                // the template
    std::optional<std::vector<std::string>> args;   // none once the message stands as written
    std::exception_ptr exc;                         // the exception being logged, if any
    std::optional<std::string> exc_text;            // its rendered text, once made
    long long created_sec = 0;                      // seconds since the epoch
    std::string message() const;                    // template filled with the arguments
};

class Handler {
public:
    virtual ~Handler() = default;
    // Filters, formats and writes one record.
    void handle(Record rec);
    virtual void close() {}

protected:
    virtual void emit(const std::string& formatted) = 0;
    std::mutex mu_;
};

// Renders an exception the way the log writes it: "<kind>: <message>".
std::string render_exception(const std::exception_ptr& e);
// Applies printf-style placeholders (%s, %d, %r, %%) of a template.
std::string fill(std::string_view templ, const std::vector<std::string>& args);
// One formatted line (without its line end).
std::string format_record(const Record& r);

// Argument conversion for log calls.
inline std::string to_arg(const std::string& s) { return s; }
inline std::string to_arg(std::string_view s) { return std::string(s); }
inline std::string to_arg(const char* s) { return s ? s : "None"; }
inline std::string to_arg(const std::filesystem::path& p) { return p.string(); }
std::string to_arg(double v);
inline std::string to_arg(float v) { return to_arg(static_cast<double>(v)); }
template <class T>
    requires std::is_integral_v<T>
std::string to_arg(T v) {
    if constexpr (std::is_same_v<T, bool>) return v ? "True" : "False";
    else return std::to_string(v);
}
inline std::string to_arg(const std::exception& e) { return e.what(); }

class Logger {
public:
    explicit Logger(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }

    void log(int level, std::string templ, std::vector<std::string> args = {}, std::exception_ptr exc = nullptr) const;

    template <class... A>
    void info(std::string templ, const A&... a) const { log(INFO, std::move(templ), {to_arg(a)...}); }
    template <class... A>
    void warning(std::string templ, const A&... a) const { log(WARNING, std::move(templ), {to_arg(a)...}); }
    template <class... A>
    void error(std::string templ, const A&... a) const { log(ERROR, std::move(templ), {to_arg(a)...}); }
    // ERROR with the exception currently being handled (call inside a catch block).
    template <class... A>
    void exception(std::string templ, const A&... a) const {
        log(ERROR, std::move(templ), {to_arg(a)...}, std::current_exception());
    }

private:
    std::string name_;
};

// The logger named `name` (for example "src.safewrite").
Logger get_logger(std::string name);

// Sets logging up: a rotating file (to_file) or standard error. Returns the handler added to
// "src". Every call adds one more handler.
std::shared_ptr<Handler> setup(bool to_file, std::optional<std::filesystem::path> path = std::nullopt,
                               std::size_t max_bytes = MAX_BYTES, int backups = BACKUPS);
void teardown(const std::shared_ptr<Handler>& handler);

// Replaces every signed update token and private-key block by the mask.
std::string redact(std::string_view text);
// The record filter: masks the message and the exception text in place; always true.
bool redact_filter(Record& rec);

// A rotating log file handler (exposed for tests).
std::shared_ptr<Handler> make_file_handler(const std::filesystem::path& path, std::size_t max_bytes, int backups);
// A handler writing to a file descriptor (standard error by default).
std::shared_ptr<Handler> make_stream_handler(int fd = 2);
// Adds or removes a handler on "src" directly.
void add_handler(std::shared_ptr<Handler> h);
void remove_handler(const std::shared_ptr<Handler>& h);
// Whether failures of handlers are reported on standard error.
void set_report_failures(bool on);

// A text stream that logs each complete line written to it.
class StreamToLog {
public:
    StreamToLog(Logger logger, int level) : logger_(std::move(logger)), level_(level) {}
    static constexpr const char* encoding() { return "utf-8"; }
    static constexpr bool writable() { return true; }
    // Returns the number of characters of s, also when the text is dropped.
    std::size_t write(std::string_view s);
    void flush();
    const std::string& pending() const { return buf_; }

private:
    Logger logger_;
    int level_;
    std::string buf_;
    std::mutex lock_;
};

// The capture streams installed for standard output and standard error (none before setup).
StreamToLog* captured_stdout();
StreamToLog* captured_stderr();

}  // namespace kv::applog
