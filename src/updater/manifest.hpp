// The signed release manifest: the token text "KVUP1.<body>.<signature>", the records it
// yields, the version order and the release-side signing.
//
// A token is believed only when its Ed25519 signature over the raw "KVUP1.<body>" bytes
// verifies against one of the built-in public keys (UPDATE_KEYS, a build setting), and only
// then is the body decoded and its fields checked. Pure computation: no files, no network,
// no log lines. Every call is safe from several threads at once.
//
// Failures: open_manifest gives none for every defect of the text; version_tuple and newer
// throw ValueError for a malformed version; sign_manifest passes signing errors on.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/ed25519.hpp"
#include "util/errors.hpp"

namespace kv::updater {

inline constexpr std::string_view PREFIX = "KVUP1";
inline constexpr std::string_view PRODUCT = "kor-vane";
inline constexpr long long MAX_PACKAGE_SIZE = 838860800;  // 800 MiB
inline constexpr std::size_t MAX_NOTES_CHARS = 2000;

// The built-in public keys (standard base64 of 32 raw bytes), tried in list order.
const std::vector<std::string>& UPDATE_KEYS();

struct Asset {
    std::string file;
    long long size = 0;
    std::string sha256;
    bool operator==(const Asset&) const = default;
};

struct Manifest {
    std::string version;
    std::string date;
    std::string file;
    long long size = 0;
    std::string sha256;
    std::string notes;
    bool force = true;
    std::optional<Asset> setup;
    bool operator==(const Manifest&) const = default;
};

// One place to fetch from: a label for the log, the address of its "latest.txt" and the
// address prefix of its download folder (may hold "{version}").
struct Source {
    std::string name;
    std::string manifest_url;
    std::string base;
    bool operator==(const Source&) const = default;
    // base with every "{version}" replaced by m.version, followed by m.file.
    std::string file_url(const Manifest& m) const;
};

// Swapping the program files failed and putting the old ones back failed as well.
class RollbackError : public OsError {
public:
    explicit RollbackError(const std::string& msg, int err = 0) : OsError(msg, err) {}
};

// Reads and verifies one token; none for anything that is not acceptable.
std::optional<Manifest> open_manifest(std::string_view text, const std::vector<std::string>& keys = UPDATE_KEYS());

// The token text for m, signed with key. Does not check m.
std::string sign_manifest(const Manifest& m, const SigningKey& key);

// A version as its numbers, each written without leading zeros (unbounded integers).
using VersionTuple = std::vector<std::string>;
// Splits at "." and reads each piece as a decimal integer (any Unicode decimal digit).
// Throws ValueError for an empty piece or one that is not all digits.
VersionTuple version_tuple(std::string_view v);
// <0, 0, >0 as a is smaller, equal or greater; a tuple that is a prefix of the other is smaller.
int compare(const VersionTuple& a, const VersionTuple& b);
// True when a is a greater version than b.
bool newer(std::string_view a, std::string_view b);

}  // namespace kv::updater
