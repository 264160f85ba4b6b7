// The JSON configuration files in the folder `config` beside the program, read once per run.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

namespace kv::config {

using Record = nlohmann::ordered_json;

// The folder `config` of the program (packaged) or of the source tree (development run).
const std::filesystem::path& CONFIG_DIR();

// The parsed file `<name>.json` in CONFIG_DIR. Every caller gets the very same record;
// the record is read-only. Errors: FileNotFoundError (missing), OsError (unreadable),
// UnicodeDecodeError (bytes not UTF-8), JsonParseError (not JSON, a leading BOM included;
// the message gives line and column). A failed read is not cached.
const Record& load(std::string_view name);

// Parses JSON text strictly (UTF-8, no BOM) as `load` does; `what` names the source in messages.
Record parse_strict(std::string_view text, std::string_view what);

// Typed look-ups that raise KeyError naming the missing key ("配置 extract.runs 缺少 gap").
const Record& section(const Record& rec, std::string_view key, std::string_view where);
double number(const Record& rec, std::string_view key, std::string_view where);
long long integer(const Record& rec, std::string_view key, std::string_view where);
std::string string(const Record& rec, std::string_view key, std::string_view where);
bool boolean(const Record& rec, std::string_view key, std::string_view where);

// For tests: point the loader at another folder and forget every cached record. Both start a
// new generation, so every module's Settings record is rebuilt at its next use.
void set_dir_for_tests(const std::filesystem::path& dir);
void reset_cache_for_tests();

// Generation of the configuration cache: grows by one each time the cache is reset.
std::uint64_t generation();

// A module's settings, built from config::load by `build` on first use and rebuilt when the
// configuration cache has been reset since. This is the one way a module keeps values read
// from the configuration:
//
//     const Settings& settings() {
//         static config::Cached<Settings> cache(read_settings);
//         return cache.get();
//     }
//
// A throwing build stores nothing and is retried at the next call. A returned reference stays
// valid for the whole run (records of earlier generations are kept, as `load` keeps its own).
template <class S>
class Cached {
public:
    using Build = S (*)();
    explicit Cached(Build build) : build_(build) {}
    Cached(const Cached&) = delete;
    Cached& operator=(const Cached&) = delete;

    const S& get() {
        const std::uint64_t gen = generation();
        std::lock_guard lk(mu_);
        if (!current_ || gen_ != gen) {
            auto fresh = std::make_shared<const S>(build_());
            if (current_) retired_.push_back(std::move(current_));
            current_ = std::move(fresh);
            gen_ = gen;
        }
        return *current_;
    }

private:
    Build build_;
    std::mutex mu_;
    std::shared_ptr<const S> current_;
    std::uint64_t gen_ = 0;
    std::vector<std::shared_ptr<const S>> retired_;
};

}  // namespace kv::config
