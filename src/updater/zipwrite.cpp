/*
 * Writes a ZIP archive whose entries are all LZMA-compressed, and packs a program folder into one.
 * Each entry goes straight to the output file as it is read, so its header is written with blanks
 * and patched once the checksum and sizes are known, which needs a seekable output. What the
 * patched header held is also kept in entries_, from which finish() writes the central directory
 * after the last entry. An archive is therefore readable only after finish(), and entries must be
 * added before it. pack_update drives this sequence over a checked, sorted list of a folder's
 * contents.
 */
#include "updater/zipwrite.hpp"

#include <lzma.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "updater/folders.hpp"
#include "util/errors.hpp"

namespace kv::updater {

namespace fs = std::filesystem;

namespace {
constexpr std::uint16_t METHOD_LZMA = 14;
constexpr std::uint16_t VERSION_LZMA = 63;  // 6.3: LZMA
constexpr std::uint16_t FLAG_EOS = 0x0002;  // the LZMA stream ends with an end marker
constexpr std::uint16_t FLAG_UTF8 = 0x0800;

// ZIP fields are little-endian whatever the machine: 0x0800 goes out as the bytes 00 08.
void put16(std::string& b, std::uint16_t v) {
    b += static_cast<char>(v & 0xFF);
    b += static_cast<char>(v >> 8);
}
void put32(std::string& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// DOS time counts two-second steps in local time, so 13:45:31 becomes (13 << 11) | (45 << 5) | 15
// = 28079 and reads back as 13:45:30. The year field starts at 1980 and cannot hold anything
// earlier.
void dos_time(std::time_t t, std::uint16_t& dtime, std::uint16_t& ddate) {
    std::tm tm{};
    localtime_r(&t, &tm);
    if (tm.tm_year < 80) {
        dtime = 0;
        ddate = (1 << 5) | 1;  // 1980-01-01
        return;
    }
    dtime = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    ddate = static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

// Carries the modification time as Unix seconds, free of the DOS fields' time zone and rounding.
// The length 5 is one flag byte (1: only the modification time follows) plus the four-byte time.
std::string ut_extra(std::uint32_t mtime) {
    std::string e;
    put16(e, 0x5455);
    put16(e, 5);
    e += '\x01';
    put32(e, mtime);
    return e;
}

bool non_ascii(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}
}  // namespace

// A preset outside 0 to 9 is pulled to the nearer end, so 12 acts as 9. An existing file at out is
// truncated.
ZipWriter::ZipWriter(const fs::path& out, int preset) : path_(out), preset_(std::clamp(preset, 0, 9)) {
    f_ = std::fopen(out.c_str(), "wbe");
    if (!f_) throw_os_error("建不了文件 " + out.string(), errno);
}

// f_ is still set here only when finish() did not get as far as closing it; the file then stays on
// disk without a complete directory.
ZipWriter::~ZipWriter() {
    if (f_) std::fclose(f_);
}

// feed is called once with a sink and passes it the content in pieces of any size. The entry joins
// entries_ only at the very end, so one that failed midway is never listed in the directory,
// though its bytes remain in the file.
template <class Feed>
void ZipWriter::add(const std::string& name, unsigned mode, std::time_t mtime, Feed feed) {
    if (name.empty() || name.size() > 0xFFFF) throw ValueError("包里的文件名不对：" + name);
    Central c;
    c.name = name;
    c.mode = mode;
    c.mtime = static_cast<std::uint32_t>(mtime);
    c.flags = FLAG_EOS | (non_ascii(name) ? FLAG_UTF8 : 0);
    dos_time(mtime, c.dtime, c.ddate);
    off_t at = ftello(f_);
    // Offsets and sizes have 32-bit fields here, with no ZIP64 records, so an entry must start
    // below 4 GiB.
    if (at < 0 || at > 0xFFFFFFFFLL) throw ValueError("更新包太大");
    c.offset = static_cast<std::uint32_t>(at);

    std::string extra = ut_extra(c.mtime);
    std::string h;
    put32(h, 0x04034b50);
    put16(h, VERSION_LZMA);
    put16(h, c.flags);
    put16(h, METHOD_LZMA);
    put16(h, c.dtime);
    put16(h, c.ddate);
    put32(h, 0);  // crc, sizes: filled in below
    put32(h, 0);
    put32(h, 0);
    put16(h, static_cast<std::uint16_t>(name.size()));
    put16(h, static_cast<std::uint16_t>(extra.size()));
    h += name;
    h += extra;
    if (std::fwrite(h.data(), 1, h.size(), f_) != h.size()) throw_os_error("写不了 " + path_.string(), errno);

    // LZMA header: the encoder's version (9.4), the size of the properties, the properties.
    lzma_options_lzma opt;
    if (lzma_lzma_preset(&opt, static_cast<std::uint32_t>(preset_))) throw Error("LZMA 设置不对");
    // liblzma finds the end of the filter list by the LZMA_VLI_UNKNOWN entry.
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    std::uint8_t props[5];
    std::uint32_t psize = 0;
    if (lzma_properties_size(&psize, &filters[0]) != LZMA_OK || psize != 5 ||
        lzma_properties_encode(&filters[0], props) != LZMA_OK)
        throw Error("LZMA 属性写不出");
    std::string lh = "\x09\x04";
    put16(lh, 5);
    lh.append(reinterpret_cast<char*>(props), 5);
    if (std::fwrite(lh.data(), 1, lh.size(), f_) != lh.size()) throw_os_error("写不了 " + path_.string(), errno);

    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&s, filters) != LZMA_OK) throw Error("LZMA 压缩器起不来");
    // The compressed size in a ZIP includes the LZMA header, so the count starts at its 9 bytes: 4
    // plus 5 of properties.
    std::uint64_t usize = 0, csize = lh.size();
    std::uint32_t crc = 0;
    std::vector<std::uint8_t> outbuf(1 << 20);
    // Runs the encoder until it has taken all n bytes, or, with LZMA_FINISH, until the stream has
    // ended. After LZMA_RUN the encoder may still hold data back, so output can lag behind input.
    // It frees the encoder before throwing.
    auto pump = [&](const std::uint8_t* in, std::size_t n, lzma_action act) {
        s.next_in = in;
        s.avail_in = n;
        for (;;) {
            s.next_out = outbuf.data();
            s.avail_out = outbuf.size();
            lzma_ret r = lzma_code(&s, act);
            std::size_t made = outbuf.size() - s.avail_out;
            if (made && std::fwrite(outbuf.data(), 1, made, f_) != made) {
                lzma_end(&s);
                throw_os_error("写不了 " + path_.string(), errno);
            }
            csize += made;
            if (r == LZMA_STREAM_END) return;
            if (r != LZMA_OK) {
                lzma_end(&s);
                throw Error("LZMA 压缩失败");
            }
            if (act == LZMA_RUN && s.avail_in == 0) return;
        }
    };
    // The catch is for errors raised by feed itself, such as a failed read; after an error from
    // pump the second lzma_end has nothing left to free.
    try {
        feed([&](const std::uint8_t* data, std::size_t n) {
            crc = lzma_crc32(data, n, crc);
            usize += n;
            pump(data, n, LZMA_RUN);
        });
    } catch (...) {
        lzma_end(&s);
        throw;
    }
    pump(nullptr, 0, LZMA_FINISH);
    lzma_end(&s);
    if (usize > 0xFFFFFFFFULL || csize > 0xFFFFFFFFULL) throw ValueError("包里的文件太大：" + name);
    c.crc = crc;
    c.csize = static_cast<std::uint32_t>(csize);
    c.usize = static_cast<std::uint32_t>(usize);
    off_t end = ftello(f_);
    std::string fix;
    put32(fix, c.crc);
    put32(fix, c.csize);
    put32(fix, c.usize);
    // The checksum sits 14 bytes into the local header, after the 4-byte signature and five 2-byte
    // fields, with both sizes right behind it. Seeking back to end lets the next entry append
    // instead of overwriting this one.
    if (fseeko(f_, static_cast<off_t>(c.offset) + 14, SEEK_SET) != 0 || std::fwrite(fix.data(), 1, 12, f_) != 12 ||
        fseeko(f_, end, SEEK_SET) != 0)
        throw_os_error("写不了 " + path_.string(), errno);
    entries_.push_back(std::move(c));
}

// The feed never calls its sink, so a folder is stored as an empty LZMA stream with size and
// checksum 0. mode must include S_IFDIR, from which finish() derives the folder attribute.
void ZipWriter::add_folder(const std::string& name, unsigned mode, std::time_t mtime) {
    add(name, mode, mtime, [](auto&&) {});
}

void ZipWriter::add_bytes(const std::string& name, std::string_view data, unsigned mode, std::time_t mtime) {
    add(name, mode, mtime, [&](auto&& sink) {
        if (!data.empty()) sink(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    });
}

void ZipWriter::add_file(const std::string& name, const fs::path& src, unsigned mode, std::time_t mtime) {
    std::FILE* in = std::fopen(src.c_str(), "rbe");
    if (!in) throw_os_error("打不开 " + src.string(), errno);
    try {
        add(name, mode, mtime, [&](auto&& sink) {
            std::vector<std::uint8_t> buf(1 << 20);
            for (;;) {
                std::size_t n = std::fread(buf.data(), 1, buf.size(), in);
                if (n) sink(buf.data(), n);
                // A short read means end of file or an error, and ferror tells them apart. A file
                // of exactly 1 MiB takes a second read that returns 0.
                if (n < buf.size()) {
                    if (std::ferror(in)) throw_os_error("读不了 " + src.string(), errno);
                    break;
                }
            }
        });
    } catch (...) {
        std::fclose(in);
        throw;
    }
    std::fclose(in);
}

// A second call after the file was closed does nothing.
void ZipWriter::finish() {
    if (!f_) return;
    off_t cd_start = ftello(f_);
    std::string cd;
    for (const Central& c : entries_) {
        std::string extra = ut_extra(c.mtime);
        put32(cd, 0x02014b50);
        // The high byte 3 tells readers that the upper half of the external attributes holds a
        // Unix mode.
        put16(cd, static_cast<std::uint16_t>((3 << 8) | VERSION_LZMA));  // made on Unix
        put16(cd, VERSION_LZMA);
        put16(cd, c.flags);
        put16(cd, METHOD_LZMA);
        put16(cd, c.dtime);
        put16(cd, c.ddate);
        put32(cd, c.crc);
        put32(cd, c.csize);
        put32(cd, c.usize);
        put16(cd, static_cast<std::uint16_t>(c.name.size()));
        put16(cd, static_cast<std::uint16_t>(extra.size()));
        put16(cd, 0);  // comment
        put16(cd, 0);  // disk
        put16(cd, 0);  // internal attributes
        // A regular file with mode 0644 gives 0x81A40000; a folder with 0755 gives 0x41ED0010,
        // where 0x10 is the DOS folder bit.
        std::uint32_t ext = (c.mode << 16) | (S_ISDIR(c.mode) ? 0x10u : 0u);
        put32(cd, ext);
        put32(cd, c.offset);
        cd += c.name;
        cd += extra;
    }
    if (entries_.size() > 0xFFFF || cd_start > 0xFFFFFFFFLL) throw ValueError("更新包太大");
    std::string eocd;
    put32(eocd, 0x06054b50);
    put16(eocd, 0);
    put16(eocd, 0);
    put16(eocd, static_cast<std::uint16_t>(entries_.size()));
    put16(eocd, static_cast<std::uint16_t>(entries_.size()));
    put32(eocd, static_cast<std::uint32_t>(cd.size()));
    put32(eocd, static_cast<std::uint32_t>(cd_start));
    put16(eocd, 0);
    cd += eocd;
    bool ok = std::fwrite(cd.data(), 1, cd.size(), f_) == cd.size();
    // The call stands left of && so that it runs even when the write has already failed; the same
    // holds for fclose below.
    ok = std::fflush(f_) == 0 && ok;
    int e = errno;
    ok = std::fclose(f_) == 0 && ok;
    // Cleared before the throw, or the destructor would close the file a second time.
    f_ = nullptr;
    if (!ok) throw_os_error("写不了 " + path_.string(), e);
}

// The whole tree is listed and checked before ZipWriter opens out, so a folder refused for a link
// or special file leaves out untouched.
void pack_update(const fs::path& dir, const fs::path& out, int preset) {
    struct Item {
        std::string rel;
        fs::path path;
        struct stat st;
    };
    std::vector<Item> items;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) throw ValueError("不是文件夹：" + dir.string());
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        Item item{fs::relative(it->path(), dir).generic_string(), it->path(), {}};
        // lstat does not follow links, which is what lets the next check see them.
        if (::lstat(it->path().c_str(), &item.st) != 0) throw_os_error("读不了 " + it->path().string(), errno);
        if (S_ISLNK(item.st.st_mode)) throw ValueError("程序文件夹里有链接，不能打包：" + item.rel);
        if (!S_ISREG(item.st.st_mode) && !S_ISDIR(item.st.st_mode))
            throw ValueError("程序文件夹里有特殊文件，不能打包：" + item.rel);
        items.push_back(std::move(item));
    }
    // A failed listing ends the loop just as a finished one does; only ec shows that items is
    // incomplete.
    if (ec) throw_os_error("读不了文件夹 " + dir.string(), ec.value());
    // Makes the order independent of the file system, and puts a folder before its contents, since
    // "a" sorts before "a/b".
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.rel < b.rel; });
    struct stat top;
    if (::stat(dir.c_str(), &top) != 0) throw_os_error("读不了 " + dir.string(), errno);
    ZipWriter w(out, preset);
    std::string root = std::string(APP_DIR) + "/";
    w.add_folder(root, S_IFDIR | (top.st_mode & 07777), top.st_mtime);
    for (const Item& i : items) {
        unsigned mode = i.st.st_mode & 07777;
        // The trailing slash marks a folder entry in a ZIP. The type bits masked off above are put
        // back explicitly.
        if (S_ISDIR(i.st.st_mode)) w.add_folder(root + i.rel + "/", S_IFDIR | mode, i.st.st_mtime);
        else w.add_file(root + i.rel, i.path, S_IFREG | mode, i.st.st_mtime);
    }
    w.finish();
}

}  // namespace kv::updater
