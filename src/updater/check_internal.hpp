// Test hooks of the update check.
#pragma once

namespace kv::updater::detail {

// Shortens the manifest time-out and the wait per fetch thread (seconds); <= 0 restores both.
void set_check_times_for_tests(double manifest_timeout, double wait_per_source);

}  // namespace kv::updater::detail
