// Putting a new program in place of the old one in an install folder, so that a kill or a
// power cut at any moment leaves the old version or the new one in place, or a half-done
// switch that the next start completes.
//
//   1. Copy: the new Velqor and _internal are copied beside the live ones, as
//      "Velqor.new-<stamp>" and "_internal.new-<stamp>"; every file and folder of the copies
//      is flushed to disk. The live program is untouched, so a stop here loses nothing.
//   2. Journal: "更新切换.json" in the install folder records the stamp and which files the
//      two new copies are (device and inode); it is written through a temporary and a rename,
//      and flushed.
//   3. Switch, each step flushed: "Velqor.old-<stamp>" becomes a second name of the live
//      program; the new program is renamed over the live name; the new _internal is exchanged
//      with the live one in one step, and the old one then takes the name
//      "_internal.old-<stamp>". Both live names exist at every moment. The program goes first:
//      a switch stopped between its steps leaves the new program in place, whose start
//      completes the switch (an old release may not know the journal).
//   4. The journal is removed; the backups stay until the clean-up of a later start.
//
// Every start of the installed program, and the second stage before it swaps, first completes
// a switch that a journal shows unfinished (finish_interrupted_swap); the clean-up removes no
// backup while a journal is there. A file system without the one-step exchange gets two
// renames instead, with a moment in which _internal is missing.
//
// All file operations go through platform::file_ops(), so tests can fail or stop any of them.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace kv::updater {

inline constexpr const char* SWAP_JOURNAL = "更新切换.json";

// Installs the program folder `new_app` (Velqor and _internal) into the install folder
// `target`. Throws the error that stopped it, with the install folder as it was and no copy
// left behind; or RollbackError when the switch could not be undone either (the journal then
// stays, and the next start completes the switch).
void replace_app(const std::filesystem::path& new_app, const std::filesystem::path& target);

// Copies a folder tree (content, modes, times), flushing every file and folder to disk.
void copy_tree(const std::filesystem::path& from, const std::filesystem::path& to);

enum class Repair {
    None,      // nothing was unfinished (or only the journal was left): nothing live changed
    Finished,  // the interrupted switch was completed: the new version is in place
    Undone,    // the new copies were gone, so the old version was put back
    Failed,    // it could not be put right (logged); the journal stays for the next try
};

// Completes, or undoes when the new copies are gone, a switch that the journal in `target`
// shows unfinished. The caller holds the update lock. Never throws.
Repair finish_interrupted_swap(const std::filesystem::path& target);

// At a start of the installed program: finish_interrupted_swap for its install folder, under
// the update lock (skipped while another process holds it). True when the live program files
// changed, so that this process should run the program anew (start_again).
bool repair_install_at_start();

// Runs the installed program anew in this process (same process id, arguments `args`).
// Returns only by throwing OsError.
[[noreturn]] void start_again(const std::vector<std::string>& args);

}  // namespace kv::updater
