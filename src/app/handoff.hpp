// The hand-off queue: documents that later starts of the program handed over (through the
// single-instance listener) wait here until the page has loaded for the first time; from then
// on each one is delivered at once. A delivery brings the window to the front and, for a
// non-empty path, runs the page's openDropped with it, as for a dropped file.
//
// Threads: request() runs on the listener thread, ready() on the page-loaded handler's; one
// plain lock makes the choice between queuing and delivering atomic, so every request is
// delivered exactly once. Deliveries run outside the lock.
//
// Failures: a delivery's error passes to the caller of request() or ready(); an error in
// ready() ends it, and the requests behind the failed one are not delivered.
#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kv::app {

// What a delivery needs of the window; both calls return at once (the work is posted to the
// window's UI thread).
class HandoffWindow {
public:
    virtual ~HandoffWindow() = default;
    virtual void bring_to_front() = 0;
    virtual void run_script(const std::string& script) = 0;
};

// "window.openDropped && openDropped(" + the path as a JSON string (non-ASCII as is) + ")".
std::string open_dropped_script(const std::string& path);

class Handoff {
public:
    // One request of a later start: a path, or none to come to the front only.
    void request(const std::optional<std::string>& doc);
    // The page's first load: delivers the queued requests in order of arrival.
    void ready(std::shared_ptr<HandoffWindow> window);

private:
    void deliver(HandoffWindow& w, const std::optional<std::string>& doc);
    std::mutex lock_;
    std::weak_ptr<HandoffWindow> window_;  // the window holds this queue: held weakly back
    std::vector<std::optional<std::string>> pending_;
};

}  // namespace kv::app
