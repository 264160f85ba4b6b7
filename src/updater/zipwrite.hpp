// Writer of update packages: a ZIP archive whose every entry is compressed with LZMA
// (method 14: a 4-byte header, the 5 LZMA properties, then a raw LZMA1 stream with an end
// marker), with Unix modes and modification times. Entries are written in the order added.
//
// Failures: OsError for file errors, ValueError for names or trees that a package may not
// hold (links, special files, names too long).
#pragma once
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kv::updater {

class ZipWriter {
public:
    // preset: the LZMA preset, 0 (fast) to 9.
    explicit ZipWriter(const std::filesystem::path& out, int preset = 6);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // name: the entry name as stored; a folder's ends with "/". mode: Unix type and permission bits.
    void add_folder(const std::string& name, unsigned mode = 040755, std::time_t mtime = 0);
    void add_file(const std::string& name, const std::filesystem::path& src, unsigned mode, std::time_t mtime);
    void add_bytes(const std::string& name, std::string_view data, unsigned mode = 0100644, std::time_t mtime = 0);
    // Writes the central directory and closes the file.
    void finish();

private:
    struct Central {
        std::string name;
        std::uint32_t crc = 0, csize = 0, usize = 0, offset = 0, mode = 0;
        std::uint16_t flags = 0, dtime = 0, ddate = 0;
        std::uint32_t mtime = 0;
    };
    template <class Feed>
    void add(const std::string& name, unsigned mode, std::time_t mtime, Feed feed);

    std::filesystem::path path_;
    std::FILE* f_ = nullptr;
    int preset_;
    std::vector<Central> entries_;
};

// Packs the program folder dir (holding the program and _internal) as OUT with every entry
// under "Velqor/", sorted by name. Refuses links and special files.
void pack_update(const std::filesystem::path& dir, const std::filesystem::path& out, int preset = 6);

}  // namespace kv::updater
