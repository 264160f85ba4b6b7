/*
 * Keeps one JSON record of the last version that failed to install and turns it into a waiting
 * time. Recording a failure reads the old record, raises its count if the version matches, and
 * replaces the file; asking for the remaining time reads it again. No state is held in memory, so
 * the wait carries over to the next run. A record for another version gives no wait, and the next
 * failure overwrites it.
 */
#include "updater/cooldown.hpp"

#include <chrono>
#include <climits>
#include <cmath>

#include "core/applog.hpp"
#include "platform/os/fileops.hpp"
#include "project/project.hpp"
#include "util/errors.hpp"
#include "util/jsonio.hpp"
#include "util/numfmt.hpp"
#include "util/text.hpp"

namespace kv::updater {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {
// Wall-clock seconds, because the stored time is compared with a clock read in a later process; a
// steady clock has no such shared origin.
double wall_now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Booleans are tested first because the JSON library does not class them as numbers. Unsigned
// values above LLONG_MAX are clamped to it, and fractional numbers such as 2.0 give none.
std::optional<long long> count_of(const ordered_json& v) {
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_number_unsigned()) return v.get<unsigned long long>() > LLONG_MAX ? LLONG_MAX : v.get<long long>();
    if (v.is_number_integer()) return v.get<long long>();
    return std::nullopt;
}

// A number of the record as a double; none for anything else (text, null, containers).
std::optional<double> number_of(const ordered_json* v) {
    if (!v) return std::nullopt;
    if (v->is_boolean()) return v->get<bool>() ? 1.0 : 0.0;
    if (v->is_number()) return v->get<double>();
    // Text goes through num::parse_float, so a quoted number can still serve as a time or a wait.
    if (v->is_string()) return num::parse_float(v->get_ref<const std::string&>());
    return std::nullopt;
}
}  // namespace

fs::path failure_file() { return project::DATA_DIR() / FAILURE_FILE; }

std::optional<ordered_json> read_failure() {
    try {
        std::string text = platform::file_ops().read_file(failure_file(), 1 << 20);
        ordered_json d = jsonio::read(text);
        if (!d.is_object()) return std::nullopt;
        auto it = d.find("count");
        if (it == d.end() || !count_of(*it)) return std::nullopt;
        return d;
    } catch (const OsError&) {
        return std::nullopt;
    } catch (const ValueError&) {
        return std::nullopt;
    }
}

double record_failure(const std::string& version, const std::string& reason, std::optional<double> now) {
    double t = now ? *now : wall_now();
    long long count = 1;
    if (auto rec = read_failure()) {
        auto v = rec->find("version");
        if (v != rec->end() && v->is_string() && v->get_ref<const std::string&>() == version) {
            // The dereference is valid because read_failure returns only records whose count
            // passes count_of.
            long long c = *count_of((*rec)["count"]);
            count = c == LLONG_MAX ? c : c + 1;
        }
    }
    // Doubling with the exponent capped, so a huge count cannot overflow.
    double wait = count >= 6 ? COOLDOWN_MAX
                             : std::min(COOLDOWN_FIRST * std::ldexp(1.0, static_cast<int>(std::max(count - 1, -1000LL))),
                                        COOLDOWN_MAX);
    ordered_json rec;
    rec["version"] = version;
    rec["time"] = t;
    rec["count"] = count;
    if (wait == std::floor(wait)) rec["wait"] = static_cast<long long>(wait);
    else rec["wait"] = wait;
    rec["reason"] = text::substr(reason, 0, REASON_MAX_CHARS);
    fs::path f = failure_file();
    // The temporary sits in the same folder, so the rename stays on one file system and replaces
    // the record in one step.
    fs::path tmp = f.parent_path() / (f.filename().string() + ".tmp");
    try {
        std::error_code ec;
        fs::create_directories(f.parent_path(), ec);
        if (ec) throw_os_error("建不了数据文件夹 " + f.parent_path().string(), ec.value());
        auto& ops = platform::file_ops();
        ops.write_file(tmp, jsonio::write(rec));
        ops.rename(tmp, f);
    } catch (const OsError& e) {
        std::error_code ec;
        fs::remove(tmp, ec);
        applog::get_logger("src.updater").warning("[更新] 记不下没装上的版本：%s", e.what());
    }
    return wait;
}

void clear_failure() {
    try {
        platform::file_ops().remove(failure_file());
    } catch (const OsError&) {
    }
}

double cooldown_left(const std::string& version, std::optional<double> now) {
    auto rec = read_failure();
    if (!rec) return 0;
    auto v = rec->find("version");
    if (v == rec->end() || !v->is_string() || v->get_ref<const std::string&>() != version) return 0;
    double n = now ? *now : wall_now();
    auto find = [&](const char* k) -> const ordered_json* {
        auto it = rec->find(k);
        return it == rec->end() ? nullptr : &*it;
    };
    auto t = number_of(find("time"));
    auto w = number_of(find("wait"));
    if (!t || !w) return 0;
    // A record with time 1000 and wait 7200 leaves 3200 s at 5000 and nothing from 8200 on.
    double left = *t + *w - n;
    // A NaN or infinite result counts as no wait, so odd numbers in the file cannot block a
    // version forever.
    if (!std::isfinite(left) || left <= 0) return 0;
    return left;
}

}  // namespace kv::updater
