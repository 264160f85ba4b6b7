// Test hooks of the download: the wall clock of the speed floor and the retry pause.
#pragma once
#include <functional>

namespace kv::updater::detail {

// nullptr restores the real clock (seconds since the epoch) and the real sleep.
void set_clock_for_tests(std::function<double()> now);
void set_sleep_for_tests(std::function<void(double)> sleep);

}  // namespace kv::updater::detail
