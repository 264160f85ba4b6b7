// The hand-off queue: queued until the page's first load, then delivered at once, each
// request exactly once also while request() and ready() race.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "app/handoff.hpp"
#include "util/errors.hpp"

using kv::app::Handoff;

namespace {

// Records deliveries in order. The mutex is needed because the racing test can deliver from two
// threads. A script containing `fail_on` throws before it is recorded, so the "front" that came
// before it is the only trace of that request.
struct Window : kv::app::HandoffWindow {
    std::mutex mu;
    std::vector<std::string> calls;
    std::string fail_on;
    void bring_to_front() override {
        std::lock_guard<std::mutex> g(mu);
        calls.push_back("front");
    }
    void run_script(const std::string& s) override {
        std::lock_guard<std::mutex> g(mu);
        if (!fail_on.empty() && s.find(fail_on) != std::string::npos) throw kv::ValueError("页面不在了");
        calls.push_back(s);
    }
};

}  // namespace

TEST(Handoff, OpenDroppedScript) {
    // The `window.openDropped &&` guard makes the script do nothing on a page that lacks the
    // function.
    EXPECT_EQ(kv::app::open_dropped_script("D:\\图纸\\传动轴.pdf"),
              "window.openDropped && openDropped(\"D:\\\\图纸\\\\传动轴.pdf\")");
    EXPECT_EQ(kv::app::open_dropped_script("/a \"b\".pdf"), "window.openDropped && openDropped(\"/a \\\"b\\\".pdf\")");
}

TEST(Handoff, QueuedUntilReadyThenAtOnce) {
    Handoff h;
    auto w = std::make_shared<Window>();
    h.request(std::string("/图纸/一.pdf"));
    h.request(std::nullopt);
    h.request(std::string(""));  // an empty path only brings the window to the front
    EXPECT_TRUE(w->calls.empty());
    // Delivers on the calling thread before it returns, so the calls can be checked at once: two
    // for the drawing and one for each request without a path.
    h.ready(w);
    EXPECT_EQ(w->calls, (std::vector<std::string>{"front", "window.openDropped && openDropped(\"/图纸/一.pdf\")",
                                                  "front", "front"}));
    h.request(std::string("/二.pdf"));
    EXPECT_EQ(w->calls.back(), "window.openDropped && openDropped(\"/二.pdf\")");
    // The four earlier calls plus "front" and the script of the new request.
    EXPECT_EQ(w->calls.size(), 6u);
}

TEST(Handoff, AFailedDeliveryInReadyStopsTheQueueButNotLaterRequests) {
    Handoff h;
    auto w = std::make_shared<Window>();
    w->fail_on = "坏";
    h.request(std::string("/坏.pdf"));
    h.request(std::string("/后面.pdf"));
    // The error reaches the caller of ready() and the second request is not delivered. The queue
    // still counts as ready, so the next request goes out at once.
    EXPECT_THROW(h.ready(w), kv::ValueError);
    EXPECT_EQ(w->calls, (std::vector<std::string>{"front"}));
    h.request(std::string("/再来.pdf"));
    EXPECT_EQ(w->calls.back(), "window.openDropped && openDropped(\"/再来.pdf\")");
}

TEST(Handoff, EveryRequestDeliveredExactlyOnceWhileRacingReady) {
    for (int round = 0; round < 200; ++round) {
        Handoff h;
        auto w = std::make_shared<Window>();
        // Both threads spin on this flag so that request() and ready() start as close together as
        // possible; the rounds vary how they interleave.
        std::atomic<bool> go{false};
        const int n = 50;
        std::thread listener([&] {
            while (!go) {
            }
            for (int i = 0; i < n; ++i) h.request("/" + std::to_string(i) + ".pdf");
        });
        std::thread loader([&] {
            while (!go) {
            }
            h.ready(w);
        });
        go = true;
        listener.join();
        loader.join();
        std::vector<int> seen(n, 0);
        int fronts = 0;
        // Both threads have been joined, so the calls are read without the lock.
        for (const auto& c : w->calls) {
            if (c == "front") {
                ++fronts;
                continue;
            }
            // Skips past `("/` to the number, and stoi stops at the dot: `openDropped("/7.pdf")`
            // gives 7.
            auto a = c.find("(\"/") + 3;
            seen[std::stoi(c.substr(a))]++;
        }
        ASSERT_EQ(fronts, n) << round;
        // 0 would be a lost request, 2 one delivered from the queue and directly as well.
        for (int i = 0; i < n; ++i) ASSERT_EQ(seen[i], 1) << "round " << round << " request " << i;
    }
}
