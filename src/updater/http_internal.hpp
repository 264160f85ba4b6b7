// Test hooks of the request operation.
#pragma once
#include <filesystem>
#include <string>

namespace kv::updater::detail {

// url with "?t=<now>" or "&t=<now>" appended.
std::string with_time(const std::string& url, long long now);
// Trusts only the certificates in this PEM file (empty path: the system store again).
void set_ca_file_for_tests(const std::filesystem::path& pem);

}  // namespace kv::updater::detail
