// One window per install location: the first start of an install folder claims the guard and
// keeps it for the life of its process; a later start hands its document (or nothing, which
// only brings the window to the front) to that window and ends.
//
// The hand-off goes through the mailbox folder DATA_DIR/打开请求/<key> of small request files
// ("<uuid>.json", one JSON object {"doc": path or null} on one line, written as a temporary
// and renamed into place) and two named signals of this user: Open (requests are waiting,
// "/Korvane-Open-<uid>-<h>") and Ack (the running window took them, "/Korvane-Ack-<uid>-<h>"),
// with h the first 16 hex digits of the SHA-1 of the mailbox path. The guard itself is an
// exclusive flock(2) on "<mailbox>.lock", which the kernel frees when the process ends.
//
// Configuration: none. Logger: "src.instance".
//
// Failures:
//   claim      never throws for the lock: a lock file that cannot be made logs the warning
//              "建不了只开一个窗口的互斥量：%s" and answers a guard without a lock.
//   hand_off   OsError when the mailbox folder or the request file cannot be written (before
//              any signal is touched); ValueError for a time-out that is not a finite number.
//   listen     the callback's errors are logged ("处理第二次打开的请求出错") and never leave the
//              listener thread.
#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/signal.hpp"

namespace kv::instance {

// The key of an install location: the first 16 lower-case hex digits of the SHA-1 of the
// resolved path in UTF-8 (so a trailing separator, a link or another relative spelling of the
// same folder give the same key). The path is taken as the file system spells it: on Linux,
// where names are case-sensitive, two folders that differ only in letter case are two installs
// with two keys; a Windows build lower-cases the path first, as its file names ignore case.
std::string key_for(const std::filesystem::path& place);

using OnRequest = std::function<void(const std::optional<std::string>& doc)>;

// The first start's holder; at most one per process, kept until the process ends.
class Guard {
public:
    // Opens (or creates) both signals of `mailbox` and takes a stale Ack left by an earlier
    // run; `lock` may be null (the lock could not be made).
    Guard(std::string key, std::filesystem::path mailbox, std::unique_ptr<platform::FileFlock> lock);
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    const std::string& key() const;
    const std::filesystem::path& mailbox() const;
    bool has_lock() const;

    // Takes the requests that were already waiting in the mailbox when this guard took the
    // lock (left by hand-offs that no window answered) out of it, oldest first, and answers
    // their documents; the listener never sees them. Later requests are left alone. Call it
    // before listen().
    std::vector<std::optional<std::string>> drop_earlier();
    // Starts the listener thread and returns at once. Each Open signal makes one pass: the
    // waiting requests oldest first, one call each (once with none when nothing could be
    // taken), then one Ack. The thread is detached and never keeps the process alive.
    void listen(OnRequest on_request);
    // Ends the listener and frees the lock; the program itself never calls it.
    void close();

    struct State;

private:
    std::shared_ptr<State> st_;
};

// A guard when this is the first start of `key`, none when another process holds it.
std::unique_ptr<Guard> claim(const std::string& key, const std::filesystem::path& mailbox);

// Hands `doc` (an absolute path, or none) to the running window; true when it acknowledged
// within `timeout_s` seconds. A request nobody took stays in the mailbox.
bool hand_off(const std::string& key, const std::filesystem::path& mailbox, const std::optional<std::string>& doc,
              double timeout_s = 10.0);

}  // namespace kv::instance
