/*
 * Keeps one process per mailbox in charge and passes later starts' documents to it. claim tries a
 * file lock beside the mailbox and builds a Guard; listen then waits on the Open signal, reads the
 * waiting request files, runs the callback for them and sets Ack. hand_off is the other side: it
 * puts a request file in place, sets Open and waits for Ack. Both sides derive the signal names
 * from the mailbox path, so they must be given the same spelling of it. Guard and its listener
 * thread share one State, which outlives whichever of them ends first.
 */
#include "instance/instance.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <pthread.h>
#include <random>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "core/applog.hpp"
#include "instance/instance_internal.hpp"
#include "platform/os/fileops.hpp"
#include "project/project.hpp"
#include "util/errors.hpp"
#include "util/jsonio.hpp"
#include "util/text.hpp"

namespace kv::instance {

namespace fs = std::filesystem;
using jsonio::Json;

namespace {

const applog::Logger& log() {
    // Made on first use, and the language makes that initialisation safe when the listener thread
    // and another thread log at the same time.
    static const applog::Logger l = applog::get_logger("src.instance");
    return l;
}

// Request files are small; anything larger is not one of ours.
constexpr std::size_t MAX_REQUEST_BYTES = 1 << 20;

// Gives 32 lower-case hex digits without hyphens, used as a request file name that two hand-offs
// will not share in practice.
std::string random_hex32() {
    std::random_device rd;
    std::mt19937_64 gen((static_cast<unsigned long long>(rd()) << 32) ^ rd());
    unsigned long long a = gen(), b = gen();
    // A version-4 UUID: version nibble 4, variant bits 10.
    a = (a & ~0xF000ULL) | 0x4000ULL;
    // Clearing the top two bits and setting the highest leaves the 17th digit as 8, 9, a or b: a
    // leading f becomes 3, then b.
    b = (b & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;
    char buf[33];
    // The zero padding keeps the length at 32 even when a number starts with zeros; the 33rd byte
    // of the buffer holds the terminator.
    std::snprintf(buf, sizeof buf, "%016llx%016llx", a, b);
    return buf;
}

}  // namespace

std::string key_for(const fs::path& place) {
    std::error_code ec;
    fs::path abs = fs::absolute(place, ec);
    if (ec) abs = place;
    // The weak form resolves links in the part of the path that exists and accepts a tail that
    // does not. If it still fails, dots and doubled separators are tidied as text alone, without
    // following links.
    fs::path resolved = fs::weakly_canonical(abs, ec);
    if (ec) resolved = abs.lexically_normal();
    std::string text = resolved.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
#ifdef _WIN32
    text = text::lower(text);
#endif
    return project::content_digest(text).substr(0, 16);
}

namespace detail {

std::pair<std::string, std::string> signal_names(const fs::path& mailbox) {
    std::string h = project::content_digest(mailbox.string()).substr(0, 16);
    // The user id keeps two users' signals apart even when they use the same mailbox path.
    std::string uid = std::to_string(static_cast<unsigned long>(::getuid()));
    return {"/Korvane-Open-" + uid + "-" + h, "/Korvane-Ack-" + uid + "-" + h};
}

// Trailing slashes go first, because "box/" would otherwise give "box/.lock" inside the folder
// instead of "box.lock" beside it. A lone "/" is kept.
fs::path lock_path(const fs::path& mailbox) {
    fs::path m = mailbox;
    std::string s = m.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return fs::path(s + ".lock");
}

std::string request_text(const std::optional<std::string>& doc) {
    Json o = Json::object();
    o["doc"] = doc ? Json(*doc) : Json(nullptr);
    return jsonio::write(o, {.nan_words = false});
}

std::vector<fs::path> waiting(const fs::path& mailbox) {
    struct Entry {
        fs::path path;
        fs::file_time_type mtime;
    };
    std::vector<Entry> files;
    try {
        std::error_code ec;
        // A mailbox that does not exist yet is an ordinary case and simply has no requests.
        if (!fs::is_directory(mailbox, ec)) return {};
        for (const auto& e : fs::directory_iterator(mailbox)) {
            const fs::path& p = e.path();
            // A request still being written is called "<name>.json.tmp"; its extension is ".tmp",
            // so it is passed over here until the rename.
            if (p.extension() != ".json" || p.stem().empty()) continue;
            std::error_code tec;
            auto t = fs::last_write_time(p, tec);
            // One unreadable time, for example of a file deleted since it was listed, gives up the
            // whole listing and not just that entry.
            if (tec) return {};
            files.push_back({p, t});
        }
    } catch (const std::exception&) {
        return {};
    }
    // Files with equal times keep the order in which the folder listed them.
    std::stable_sort(files.begin(), files.end(), [](const Entry& a, const Entry& b) { return a.mtime < b.mtime; });
    std::vector<fs::path> out;
    for (auto& f : files) out.push_back(std::move(f.path));
    return out;
}

// The two optionals mean different things: an empty outer one is a refused file, an empty inner
// one a valid request without a document. An object with no "doc" at all counts as the latter,
// just like null.
std::optional<std::optional<std::string>> read_request(const fs::path& file) {
    try {
        Json v = jsonio::read(platform::file_ops().read_file(file, MAX_REQUEST_BYTES), {.max_depth = 16});
        if (!v.is_object()) return std::nullopt;
        std::optional<std::string> doc;
        auto it = v.find("doc");
        if (it != v.end()) {
            if (it->is_string()) doc = it->get<std::string>();
            else if (!it->is_null()) return std::nullopt;
        }
        return doc;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<std::optional<std::string>> take(const fs::path& mailbox) {
    std::vector<std::optional<std::string>> out;
    for (const auto& f : waiting(mailbox)) {
        auto doc = read_request(f);
        // A refused file is neither delivered nor deleted, so later passes read it again.
        if (!doc) continue;
        out.push_back(*doc);
        try {
            platform::file_ops().remove(f);
        } catch (const std::exception&) {
            // delivered now, and again in the next pass
        }
    }
    // The listener therefore makes at least one callback per pass, which still brings the window
    // forward when no request could be read.
    if (out.empty()) out.push_back(std::nullopt);
    return out;
}

long long timeout_ms(double timeout_s) {
    // This must come first: NaN compares false with both limits below and would reach the integer
    // cast.
    if (!std::isfinite(timeout_s)) throw ValueError("等待时间不是有限的数");
    double ms = std::trunc(timeout_s * 1000.0);
    // The limit is tested while the value is still a double, before the cast. 2147483.647 s is
    // about the longest wait accepted; 0.0005 s truncates to 0 and -0.5 s is raised to 0.
    if (ms > 2147483647.0) throw ValueError("等待时间太长");
    if (ms < 0) return 0;
    return static_cast<long long>(ms);
}

void unlink_signals(const fs::path& mailbox) {
    auto [open, ack] = signal_names(mailbox);
    platform::NamedSignal::unlink(open);
    platform::NamedSignal::unlink(ack);
}

}  // namespace detail

// Shared by the guard and the detached listener. The two flags are atomic because close() may
// write them on one thread while another reads them; the mailbox path and the signals are set in
// the constructor, before a listener can exist.
struct Guard::State {
    std::string key;
    fs::path mailbox;
    std::unique_ptr<platform::FileFlock> lock;
    std::unique_ptr<platform::NamedSignal> open;
    std::unique_ptr<platform::NamedSignal> ack;
    std::atomic<bool> stop{false};
    std::atomic<bool> has_lock{false};
    std::vector<fs::path> earlier;  // request files already waiting when the lock was taken
};

Guard::Guard(std::string key, fs::path mailbox, std::unique_ptr<platform::FileFlock> lock)
    : st_(std::make_shared<State>()) {
    st_->key = std::move(key);
    st_->mailbox = std::move(mailbox);
    // Read before the move on the next line, which leaves `lock` null.
    st_->has_lock = lock != nullptr;
    st_->lock = std::move(lock);
    // No window answered these: their hand-offs found none, or gave up waiting for it.
    if (st_->has_lock) st_->earlier = detail::waiting(st_->mailbox);
    auto [open_name, ack_name] = detail::signal_names(st_->mailbox);
    st_->open = platform::NamedSignal::open(open_name);
    st_->ack = platform::NamedSignal::open(ack_name);
    // An Ack that no hand-off took (its waiter timed out or was killed) would wake the next
    // hand-off at once, before its request was served. The Open signal is kept: a request
    // left by a hand-off that found no window is served by this window's first pass.
    if (st_->ack) st_->ack->drain();
}

// Dropping the guard is not the same as close(): a running listener holds its own reference to the
// state, so the signals and the lock live on until that thread ends.
Guard::~Guard() = default;

const std::string& Guard::key() const { return st_->key; }
const fs::path& Guard::mailbox() const { return st_->mailbox; }
bool Guard::has_lock() const { return st_->has_lock; }

std::vector<std::optional<std::string>> Guard::drop_earlier() {
    std::vector<std::optional<std::string>> out;
    // The exchange empties the list, so a second call answers nothing.
    for (const auto& f : std::exchange(st_->earlier, {})) {
        // Read before the removal below, as nothing is left to read afterwards. A file that
        // read_request refuses is still removed, but adds no document to the answer.
        auto doc = detail::read_request(f);
        try {
            if (!platform::file_ops().remove(f)) continue;  // gone already
        } catch (const std::exception&) {
            // The file may still be there for the listener to deliver, so its document is not
            // answered here as well.
            continue;
        }
        if (doc) out.push_back(*doc);
    }
    return out;
}

void Guard::listen(OnRequest on_request) {
    // The thread captures this copy and not `this`, so it may go on after the guard is destroyed.
    std::shared_ptr<State> st = st_;
    std::thread([st, on_request = std::move(on_request)] {
        // Thread names hold 15 bytes: the first five characters of "只开一个窗口".
        ::pthread_setname_np(::pthread_self(), "只开一个窗");
        try {
            while (!st->stop) {
                // The wait has no time limit. A missing Open signal or a failed wait ends the
                // thread instead of spinning.
                if (!st->open || !st->open->wait(std::nullopt)) return;
                // close() wakes the wait by setting Open; without this second check that wake-up
                // would be taken for a request and reach the callback.
                if (st->stop) return;
                for (const auto& doc : detail::take(st->mailbox)) {
                    // Caught per request, so one failing callback stops neither the remaining
                    // requests nor the Ack.
                    try {
                        on_request(doc);
                    } catch (...) {
                        log().exception("处理第二次打开的请求出错");
                    }
                }
                // Set once after the whole pass, so the waiting hand-off learns that the callbacks
                // have returned, not that they succeeded.
                if (st->ack) st->ack->set();
            }
        } catch (...) {
            // Logging can throw too, and an exception leaving a thread's function would end the
            // process.
            try {
                log().exception("处理第二次打开的请求出错");
            } catch (...) {
            }
        }
    }).detach();
}

void Guard::close() {
    // The flag must be set before the signal: a listener woken first could still see false and go
    // back to waiting.
    st_->stop = true;
    if (st_->open) st_->open->set();
    // The lock goes now, so the next start of the key is the first window again; the signals
    // stay open until the listener has let go of them too.
    st_->lock.reset();
    st_->has_lock = false;
}

std::unique_ptr<Guard> claim(const std::string& key, const fs::path& mailbox) {
    fs::path lp = detail::lock_path(mailbox);
    int err = 0;
    std::error_code ec;
    // The error is not looked at here; a folder that cannot be made shows up as a failed lock
    // below.
    fs::create_directories(lp.parent_path(), ec);
    auto lock = platform::FileFlock::try_lock(lp, &err);
    if (!lock) {
        // Only this error means that another holder has the lock. Any other failure still gives a
        // guard, with has_lock() false, so the program can start without the single-window rule.
        if (err == EWOULDBLOCK) return nullptr;
        log().warning("建不了只开一个窗口的互斥量：%s", std::string(std::strerror(err)) + "（" + lp.string() + "）");
    }
    return std::make_unique<Guard>(key, mailbox, std::move(lock));
}

bool hand_off(const std::string& key, const fs::path& mailbox, const std::optional<std::string>& doc,
              double timeout_s) {
    // Done first, so a bad time-out throws before a folder or file is made.
    long long ms = detail::timeout_ms(timeout_s);
    auto [open_name, ack_name] = detail::signal_names(mailbox);
    std::error_code ec;
    fs::create_directories(mailbox, ec);
    if (ec) throw_os_error("建不了文件夹 " + mailbox.string(), ec.value());
    // Written beside its final name and renamed: the listener lists only "*.json", so it
    // never reads half a request.
    std::string name = random_hex32() + ".json";
    // The temporary lies in the mailbox itself, which keeps the rename within one file system.
    fs::path tmp = mailbox / (name + ".tmp");
    platform::file_ops().write_file(tmp, detail::request_text(doc));
    try {
        platform::file_ops().rename(tmp, mailbox / name);
    } catch (...) {
        try {
            platform::file_ops().remove(tmp);
        } catch (...) {
        }
        throw;
    }
    auto ack = platform::NamedSignal::open(ack_name);
    auto evt = platform::NamedSignal::open(open_name);
    // Without Ack there is nothing to wait for; Open is not set, and the request stays in the
    // mailbox.
    if (!ack) return false;
    // Set after the rename, so the pass it starts can already find the request.
    if (evt) evt->set();
    return ack->wait(std::chrono::milliseconds(ms));
}

}  // namespace kv::instance
