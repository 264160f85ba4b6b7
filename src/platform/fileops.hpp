// File operations behind an interface, so that tests can make a rename, removal or copy
// fail at a chosen step (as a file held open by another program does on Windows).
#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace kv::platform {

class FileOps {
public:
    virtual ~FileOps() = default;
    // Renames, replacing an existing destination. Throws OsError (or a subclass).
    virtual void rename(const std::filesystem::path& from, const std::filesystem::path& to);
    // Renames only when the destination does not exist.
    virtual void rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to);
    // Removes a file; false when it did not exist. Throws OsError on other failures.
    virtual bool remove(const std::filesystem::path& p);
    virtual bool exists(const std::filesystem::path& p);
    // Flushes a file's content to disk (no-op when it does not exist).
    virtual void fsync_file(const std::filesystem::path& p);
};

// The operations in force (the real ones unless a test installed others).
FileOps& file_ops();
// Installs other operations; returns the previous ones. Pass nullptr to restore the real ones.
std::shared_ptr<FileOps> set_file_ops(std::shared_ptr<FileOps> ops);

}  // namespace kv::platform
