// All-or-nothing replacement of output files: every target is written to a temporary
// beside it, and only when all are complete are they swapped in together.
#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kv::safewrite {

// The body writes every temporary in full. With one target see the overload below.
void replacing(const std::vector<std::filesystem::path>& dsts,
               const std::function<void(const std::vector<std::filesystem::path>&)>& body);
// One target: the body receives the single temporary path.
void replacing(const std::filesystem::path& dst, const std::function<void(const std::filesystem::path&)>& body);

// "~<stem>.<8 hex digits>.<tag><suffix>" in the folder of dst.
std::filesystem::path temp_for(const std::filesystem::path& dst, const std::string& tag);
// Swaps every (temporary, target) pair in, or undoes what it did and raises the error. Each
// temporary is flushed to disk before it takes its target's name, and each target's folder
// after the names are in place, so that a power cut leaves no empty file under a final name.
void commit(const std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& pairs);

}  // namespace kv::safewrite
