// Other processes of the install folder: the ids of running processes, other than this one
// and its ancestors, whose image is <target>/Velqor or <target>/_internal/Velqor.
// Paths are compared exactly after the target's links are resolved (Linux names are case
// sensitive). Never throws for the state of the process table.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "platform/os/spawn.hpp"

namespace kv::updater {

std::vector<int> other_instances(const std::filesystem::path& target, const std::set<int>& exclude = {});

namespace detail {
// The rule over a given process table, own id and image look-up (for tests).
std::vector<int> other_instances_in(const std::filesystem::path& target, const std::set<int>& exclude,
                                    const std::vector<platform::ProcEntry>& table, int self,
                                    const std::function<std::optional<std::filesystem::path>(int)>& image);
}  // namespace detail

}  // namespace kv::updater
