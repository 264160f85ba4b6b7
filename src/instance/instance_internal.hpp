// Internals of the single-instance guard, for its own files and tests.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kv::instance::detail {

// The names of the Open and Ack signals of `mailbox`, in this order.
std::pair<std::string, std::string> signal_names(const std::filesystem::path& mailbox);
// The lock file of `mailbox`: "<mailbox>.lock" beside the folder.
std::filesystem::path lock_path(const std::filesystem::path& mailbox);
// The request file's text: {"doc": "…"} (or null), one line, no line end, UTF-8 as is.
std::string request_text(const std::optional<std::string>& doc);
// The request files ("*.json") waiting in `mailbox`, oldest first (modification time, stable);
// none when the folder cannot be listed.
std::vector<std::filesystem::path> waiting(const std::filesystem::path& mailbox);
// The document of the request file `file` (a path, or none to come to the front only); none
// at all when the file cannot be read, is no JSON object, or its "doc" is neither a string
// nor null.
std::optional<std::optional<std::string>> read_request(const std::filesystem::path& file);
// One pass over the mailbox: the requests oldest first, each file deleted after it was read.
// Files that read_request refuses stay in place. Never empty: no request gives {none}.
std::vector<std::optional<std::string>> take(const std::filesystem::path& mailbox);
// Whole milliseconds of a time-out in seconds (truncated; negative gives 0). ValueError for
// NaN, an infinity or more than 2^31 ms.
long long timeout_ms(double timeout_s);
// Removes both signals of `mailbox` (tests).
void unlink_signals(const std::filesystem::path& mailbox);

}  // namespace kv::instance::detail
