// Clean-up at a normal start, the installed-version entry and folder removal.
//
// `cleanup` takes the update lock without waiting (skipping everything while another thread or
// process holds it), removes the backups "_internal.old-*" and "Velqor.old-*" of the install
// folder (each only while its replacement exists, and none while a swap is unfinished, see
// swap.hpp) and the copies of a swap that stopped before its switch ("*.new-*"), and empties
// the update work folder (unless this program runs from inside it). Files that cannot be
// removed stay, silently.
// `sync_installed_version` writes the version into the installed-program entry when that entry
// describes this install folder; on Linux there is no such entry (InstalledEntry is a no-op).
#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace kv::updater {

void cleanup();

namespace detail {
// cleanup for a given install folder (none: development run) and running executable.
void cleanup_with(const std::optional<std::filesystem::path>& target, const std::filesystem::path& exe);
}  // namespace detail

// The installed-program entry of the system (the uninstall entry on Windows).
class InstalledEntry {
public:
    virtual ~InstalledEntry() = default;
    // The registered install folder, or none when there is no entry.
    virtual std::optional<std::string> install_location() { return std::nullopt; }
    virtual std::optional<std::string> display_version() { return std::nullopt; }
    // Throws kv::OsError when refused.
    virtual void set_display_version(const std::string&) {}
};
// The entry in force (the no-op one unless a test installed another; nullptr restores it).
InstalledEntry& installed_entry();
void set_installed_entry_for_tests(InstalledEntry* e);

void sync_installed_version(const std::string& version);

// Removes the folder tree through the retry wrapper; true when it is gone.
bool remove_tree(const std::filesystem::path& p);

}  // namespace kv::updater
