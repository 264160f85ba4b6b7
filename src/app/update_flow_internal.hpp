// Test hooks of the start-up update flow.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kv::app::detail {

// The wall clock of the progress throttle and the pause before the window closes
// (nullptr: the real ones).
void set_flow_clock_for_tests(std::function<double()> now);
void set_flow_sleep_for_tests(std::function<void(double)> sleep);
// The lock wait (seconds; < 0: 60 s).
void set_flow_lock_wait_for_tests(double seconds);
// Pretends to be the packaged program installed in `target` (none: ask the updater).
void set_flow_target_for_tests(std::optional<std::filesystem::path> target);
// The manifest keys of the check (empty: the built-in ones).
void set_flow_keys_for_tests(std::vector<std::string> keys);

}  // namespace kv::app::detail
