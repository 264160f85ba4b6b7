/*
 * Decides under lock_ whether a request waits in pending_ or goes straight to the window. A window
 * that has expired counts as absent, so requests arriving after it queue again.
 */
#include "app/handoff.hpp"

#include "util/jsonio.hpp"

namespace kv::app {

std::string open_dropped_script(const std::string& path) {
    return "window.openDropped && openDropped(" + jsonio::write(jsonio::Json(path)) + ")";
}

void Handoff::request(const std::optional<std::string>& doc) {
    std::shared_ptr<HandoffWindow> w;
    {
        std::lock_guard<std::mutex> g(lock_);
        w = window_.lock();
        if (!w) {
            pending_.push_back(doc);
            return;
        }
    }
    // The strong pointer taken under the lock keeps the window alive through this unlocked
    // delivery.
    deliver(*w, doc);
}

void Handoff::ready(std::shared_ptr<HandoffWindow> window) {
    std::vector<std::optional<std::string>> taken;
    {
        std::lock_guard<std::mutex> g(lock_);
        window_ = window;
        taken.swap(pending_);
    }
    for (const auto& doc : taken) deliver(*window, doc);
}

void Handoff::deliver(HandoffWindow& w, const std::optional<std::string>& doc) {
    w.bring_to_front();
    if (doc && !doc->empty()) w.run_script(open_dropped_script(*doc));
}

}  // namespace kv::app
