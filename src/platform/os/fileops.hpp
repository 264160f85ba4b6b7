// File operations behind an interface, so that tests can make a rename, removal, write or
// read fail at a chosen step (as a file held open by another program does on Windows, or a
// full disk). Every failure raises OsError (FileNotFoundError, PermissionError) with a
// Chinese message naming the file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kv::platform {

// Which file a name stands for: the same value under every name of one file (hard links, and
// the file after a rename within its file system), another value for every other file.
struct FileId {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    bool operator==(const FileId&) const = default;
};

class FileOps {
public:
    virtual ~FileOps() = default;
    // Renames, replacing an existing destination. Throws OsError (or a subclass).
    virtual void rename(const std::filesystem::path& from, const std::filesystem::path& to);
    // Renames only when the destination does not exist.
    virtual void rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to);
    // Swaps two existing names (files or folders) in one step: no moment shows either name
    // missing. A file system that cannot do this raises OsError with code EINVAL.
    virtual void exchange(const std::filesystem::path& a, const std::filesystem::path& b);
    // Removes a file; false when it did not exist. Throws OsError on other failures.
    virtual bool remove(const std::filesystem::path& p);
    virtual bool exists(const std::filesystem::path& p);
    // Flushes a file's content to disk (no-op when it does not exist); a failing flush raises.
    virtual void fsync_file(const std::filesystem::path& p);
    // Flushes a folder's entries to disk, so that a file renamed into it keeps its new name
    // after a power cut. A file system that cannot flush folders counts as done; any other
    // failure raises.
    virtual void fsync_dir(const std::filesystem::path& dir);
    // The identity of the file or folder at `p` itself (a link is not followed); none when
    // nothing is there.
    virtual std::optional<FileId> file_id(const std::filesystem::path& p);
    // Gives the file `from` the second name `to` (a hard link); refused when `to` exists or
    // the file system has no links.
    virtual void link(const std::filesystem::path& from, const std::filesystem::path& to);
    // Creates or empties `p`, writes `bytes`, flushes them to the disk and closes the file,
    // checking every step (a failed flush or close is an error, not a lost write).
    virtual void write_file(const std::filesystem::path& p, std::string_view bytes);
    // Appends `bytes` to `p` (created when missing) in one write and flushes them to the disk.
    virtual void append_file(const std::filesystem::path& p, std::string_view bytes);
    // The whole content of a regular file. A file larger than `max_bytes` raises ValueError
    // ("文件太大"); a folder raises OsError.
    virtual std::string read_file(const std::filesystem::path& p, std::size_t max_bytes = SIZE_MAX);
    // Copies a regular file's content, permission bits and access and modification times onto
    // `to` (created or replaced). Links and special files are refused.
    virtual void copy_file(const std::filesystem::path& from, const std::filesystem::path& to);
    // Creates one folder with the given permission bits; an existing one is an error.
    virtual void make_dir(const std::filesystem::path& p, unsigned mode = 0755);
    // Gives `to` the permission bits and times of `from` (for folders, after they are filled).
    virtual void copy_attributes(const std::filesystem::path& from, const std::filesystem::path& to);
    // Removes a folder tree (or a file) completely; nothing there is fine. Any failure raises.
    virtual void remove_tree(const std::filesystem::path& p);
};

// The operations in force (the real ones unless a test installed others).
FileOps& file_ops();
// Installs other operations; returns the previous ones. Pass nullptr to restore the real ones.
std::shared_ptr<FileOps> set_file_ops(std::shared_ptr<FileOps> ops);

}  // namespace kv::platform
