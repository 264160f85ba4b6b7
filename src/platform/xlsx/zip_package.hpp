// A ZIP package (an Office Open XML file) held in memory, on libzip.
//
// The package keeps the bytes it was loaded from. Members are read on demand and counted
// while they inflate; members that are replaced, added or removed are recorded, and a save
// writes a new archive in which every untouched member keeps its name, its compressed bytes
// and its place. Member names are looked up without regard to letter case, as Office does.
//
// Limits (a damaged or hostile file must not exhaust memory): a package file of at most
// 100 MiB, at most 20,000 members, one member inflating to at most 256 MiB and all members
// read together to at most 512 MiB. Absolute member names, names with a ".." step or a
// backslash, and two members whose names differ only in case are refused.
//
// Failures: every problem of the package itself raises PackageError, whose message is a
// short Chinese reason (callers put it into a sentence that names the file); reading a
// file that is not there raises the file system's error.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/errors.hpp"

namespace kv::zip {

inline constexpr std::uint64_t MAX_FILE_BYTES = 100ull << 20;
inline constexpr std::uint64_t MAX_PART_BYTES = 256ull << 20;
inline constexpr std::uint64_t MAX_TOTAL_BYTES = 512ull << 20;
inline constexpr std::size_t MAX_MEMBERS = 20000;

// A package that cannot be read; the message is the reason alone ("不是 ZIP 文件" …).
class PackageError : public ValueError {
public:
    using ValueError::ValueError;
};

// Reads a whole file, refusing one larger than `cap` bytes (PackageError "文件超过 N MiB").
std::string read_file_capped(const std::filesystem::path& path, std::uint64_t cap = MAX_FILE_BYTES);

class Package {
public:
    // Opens the package from its bytes. Throws PackageError.
    static Package from_bytes(std::string bytes);
    static Package from_file(const std::filesystem::path& path);

    Package(Package&&) noexcept;
    Package& operator=(Package&&) noexcept;
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;
    ~Package();

    // Member names in archive order, as the package spells them (folders included), after the
    // changes made so far: removed members are gone, added ones come last.
    std::vector<std::string> names() const;
    // The member's name as the package spells it, looked up without regard to case.
    std::optional<std::string> find(std::string_view name) const;
    bool has(std::string_view name) const { return find(name).has_value(); }
    // The member's bytes (the changed bytes when it was replaced). Throws PackageError when
    // there is no such member or it cannot be inflated within the limits.
    std::string read(std::string_view name) const;

    // Replaces a member's bytes in place, or adds a new member at the end.
    void write(std::string_view name, std::string bytes);
    // Removes a member; false when there was none.
    bool remove(std::string_view name);
    // Adds a copy of a member under a new name (at the end). Throws when `from` is missing or
    // `to` exists.
    void copy(std::string_view from, std::string_view to);
    // True when nothing was replaced, added or removed.
    bool unchanged() const;

    // The package with every change, as bytes of a new archive.
    std::string save() const;
    // The bytes the package was loaded from.
    const std::string& original() const;

private:
    struct Impl;
    explicit Package(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// A member name in the form used for look-ups: ASCII letters lower-cased.
std::string fold(std::string_view name);

}  // namespace kv::zip
