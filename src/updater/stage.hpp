// Unpacking a verified update package into a fresh staging folder.
//
// Every entry is checked before anything is written: it must lie under "Velqor/", be a
// regular file or a folder, and land strictly inside dest. Files are streamed in 1 MiB
// pieces, stopped when they exceed their declared size, and written with mode 0755 or 0644
// and their archived modification time. Afterwards every entry is checked on disk, and
// "Velqor/Velqor" and "Velqor/_internal" must be there.
//
// Failures (ValueError): "更新包里有不认识的文件：<name>", "更新包里的路径不对：<name>",
// "更新包没解压完整：<name>", "更新包不完整：缺程序文件", "更新包坏了，解不开" (the ZIP reader's
// English goes to the log); OsError for the file system. A refused package leaves dest empty.
#pragma once
#include <filesystem>
#include <functional>

namespace kv::updater {

inline constexpr std::size_t UNPACK_CHUNK = 1048576;

// Returns dest / APP_DIR.
std::filesystem::path stage(const std::filesystem::path& zip_path, const std::filesystem::path& dest,
                            const std::function<void(double)>& progress = {});

}  // namespace kv::updater
