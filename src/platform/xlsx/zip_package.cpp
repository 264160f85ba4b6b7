/*
 * Loads a ZIP archive into memory, lists its members and later edits only that list, leaving the
 * archive itself untouched until a save. Opening builds one record per archive member; look-ups,
 * reads, replacements, additions and removals all go through these records. A read returns the
 * replacement bytes if there are any and otherwise inflates from the loaded archive, adding to a
 * running total shared by the whole package. Saving replays the records onto a second copy of the
 * archive, so the loaded one stays readable and a package can be edited and saved again.
 */
#include "platform/xlsx/zip_package.hpp"

#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <unordered_set>

namespace kv::zip {

namespace fs = std::filesystem;

// Only A to Z change, byte by byte, so UTF-8 names pass through intact and the result does not
// depend on the locale.
std::string fold(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string read_file_capped(const fs::path& path, std::uint64_t cap) {
    std::error_code ec;
    auto st = fs::status(path, ec);
    // Any failure to query the path, not just a missing file, is reported as file not found.
    if (ec || !fs::exists(st)) throw FileNotFoundError("找不到文件：" + path.string());
    if (!fs::is_regular_file(st)) throw ValueError("不是文件：" + path.string());
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw_os_error("打不开文件 " + path.string(), errno);
    std::string out;
    char buf[1 << 16];
    for (;;) {
        std::size_t n = std::fread(buf, 1, sizeof buf, f);
        if (n == 0) break;
        // Checked before appending, so a file of exactly cap bytes passes and the buffer never
        // grows beyond cap, even if the file grows while being read.
        if (out.size() + n > cap) {
            std::fclose(f);
            throw PackageError("文件大于 " + std::to_string(cap >> 20) + " MiB");
        }
        out.append(buf, n);
    }
    bool bad = std::ferror(f) != 0;
    // Saved before fclose, which may overwrite errno.
    int err = errno;
    std::fclose(f);
    if (bad) throw_os_error("读不了文件 " + path.string(), err);
    return out;
}

namespace {

// A record with index -1 always has bytes, since there is no archive content to fall back on;
// inflate and save rely on this.
struct Entry {
    std::string name;
    zip_int64_t index = -1;               // position in the original archive, -1 for new members
    std::optional<std::string> bytes;     // replaced or new content
    bool removed = false;
};

// Steps are compared whole: "a/../b" is refused, while "a..b/c" passes. A folder name such as
// "xl/" ends in an empty step and is accepted.
bool safe_name(std::string_view n) {
    if (n.empty() || n.front() == '/') return false;
    if (n.find('\\') != std::string_view::npos) return false;
    if (n.find('\0') != std::string_view::npos) return false;
    if (n.size() >= 2 && n[1] == ':') return false;  // drive letter
    std::size_t start = 0;
    while (start <= n.size()) {
        std::size_t slash = n.find('/', start);
        std::string_view step = n.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (step == "..") return false;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return true;
}

}  // namespace

struct Package::Impl {
    // The open archive reads straight from this buffer, so it must not change or go away while za
    // is open. The destructor body discards za before the members are destroyed, and moving a
    // Package moves only the pointer to Impl.
    std::string data;
    zip_source_t* src = nullptr;
    zip_t* za = nullptr;
    std::vector<Entry> entries;
    mutable std::uint64_t inflated = 0;

    ~Impl() {
        if (za) zip_discard(za);
    }

    // Skips removed records, so a removed name can be added again. The scan is linear, and the
    // pointer holds only until entries gains or loses a record.
    Entry* lookup(std::string_view name) {
        std::string f = fold(name);
        for (auto& e : entries)
            if (!e.removed && fold(e.name) == f) return &e;
        return nullptr;
    }
    const Entry* lookup(std::string_view name) const { return const_cast<Impl*>(this)->lookup(name); }

    // Needs a record with an index in the archive. Although const, it advances the shared counter
    // and uses the shared archive handle, so simultaneous reads of one package need outside
    // locking.
    std::string inflate(const Entry& e) const {
        // the declared size refuses an honest bomb at once; the count below catches a lying one
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za, static_cast<zip_uint64_t>(e.index), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) &&
            st.size > MAX_PART_BYTES)
            throw PackageError("「" + e.name + "」解压后大于 256 MiB");
        zip_file_t* zf = zip_fopen_index(za, static_cast<zip_uint64_t>(e.index), 0);
        if (!zf) throw PackageError("「" + e.name + "」解不开");
        std::string out;
        char buf[1 << 16];
        for (;;) {
            zip_int64_t n = zip_fread(zf, buf, sizeof buf);
            if (n < 0) {
                zip_fclose(zf);
                throw PackageError("「" + e.name + "」解不开");
            }
            if (n == 0) break;
            if (out.size() + static_cast<std::uint64_t>(n) > MAX_PART_BYTES) {
                zip_fclose(zf);
                throw PackageError("「" + e.name + "」解压后大于 256 MiB");
            }
            // The total counts work done, not distinct members: reading a 200 MiB member three
            // times fails in the third read, after 112 MiB of it.
            if (inflated + static_cast<std::uint64_t>(n) > MAX_TOTAL_BYTES) {
                zip_fclose(zf);
                throw PackageError("解压后总共大于 512 MiB");
            }
            inflated += static_cast<std::uint64_t>(n);
            out.append(buf, static_cast<std::size_t>(n));
        }
        zip_fclose(zf);
        return out;
    }
};

Package::Package(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defined here because unique_ptr needs the complete Impl to
// delete it. A moved-from Package has no Impl and may only be assigned to or destroyed.
Package::Package(Package&&) noexcept = default;
Package& Package::operator=(Package&&) noexcept = default;
Package::~Package() = default;

Package Package::from_bytes(std::string bytes) {
    if (bytes.size() > MAX_FILE_BYTES) throw PackageError("文件大于 100 MiB");
    auto impl = std::make_unique<Impl>();
    impl->data = std::move(bytes);
    zip_error_t zerr;
    zip_error_init(&zerr);
    zip_source_t* src = zip_source_buffer_create(impl->data.data(), impl->data.size(), 0, &zerr);
    if (!src) {
        zip_error_fini(&zerr);
        throw std::bad_alloc();
    }
    zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &zerr);
    if (!za) {
        int code = zip_error_code_zip(&zerr);
        // A failed open leaves the source with the caller; a successful one hands it to the
        // archive, so no later path here frees it.
        zip_source_free(src);
        zip_error_fini(&zerr);
        throw PackageError(code == ZIP_ER_NOZIP ? "不是 ZIP 文件" : "ZIP 文件已损坏");
    }
    zip_error_fini(&zerr);
    // From here on Impl owns the archive, and every throw below closes it through the destructor.
    impl->za = za;
    zip_int64_t n = zip_get_num_entries(za, 0);
    if (n < 0 || static_cast<std::uint64_t>(n) > MAX_MEMBERS)
        throw PackageError("成员多于 " + std::to_string(MAX_MEMBERS) + " 个");
    std::unordered_set<std::string> seen;
    impl->entries.reserve(static_cast<std::size_t>(n));
    for (zip_int64_t i = 0; i < n; ++i) {
        const char* nm = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
        if (!nm) throw PackageError("ZIP 文件已损坏");
        std::string name(nm);
        if (!safe_name(name)) throw PackageError("成员名字不安全：" + name);
        // Uniqueness after folding is what lets lookup stop at its first match: "A.xml" and
        // "a.xml" cannot both be present.
        if (!seen.insert(fold(name)).second) throw PackageError("成员名字重复：" + name);
        impl->entries.push_back(Entry{name, i, std::nullopt, false});
    }
    return Package(std::move(impl));
}

Package Package::from_file(const fs::path& path) { return from_bytes(read_file_capped(path)); }

std::vector<std::string> Package::names() const {
    std::vector<std::string> out;
    for (const auto& e : impl_->entries)
        if (!e.removed) out.push_back(e.name);
    return out;
}

std::optional<std::string> Package::find(std::string_view name) const {
    const Entry* e = impl_->lookup(name);
    if (!e) return std::nullopt;
    return e->name;
}

std::string Package::read(std::string_view name) const {
    const Entry* e = impl_->lookup(name);
    if (!e) throw PackageError("缺少「" + std::string(name) + "」");
    // Replaced content is returned as a copy and is not charged to the inflation total.
    if (e->bytes) return *e->bytes;
    return impl_->inflate(*e);
}

void Package::write(std::string_view name, std::string bytes) {
    if (!safe_name(name)) throw PackageError("成员名字不安全：" + std::string(name));
    if (Entry* e = impl_->lookup(name)) {
        // The record keeps its index and stored spelling, so writing "XL/Workbook.xml" over
        // "xl/workbook.xml" changes the content but not the name.
        e->bytes = std::move(bytes);
        return;
    }
    // Removed archive members keep their records and so still count towards this limit.
    if (impl_->entries.size() >= MAX_MEMBERS) throw PackageError("成员多于 " + std::to_string(MAX_MEMBERS) + " 个");
    impl_->entries.push_back(Entry{std::string(name), -1, std::move(bytes), false});
}

bool Package::remove(std::string_view name) {
    Entry* e = impl_->lookup(name);
    if (!e) return false;
    // A member added since loading simply disappears. An archive member must keep its record,
    // because save needs the index to delete it.
    if (e->index < 0) {
        std::size_t at = static_cast<std::size_t>(e - impl_->entries.data());
        impl_->entries.erase(impl_->entries.begin() + static_cast<std::ptrdiff_t>(at));
    } else {
        e->removed = true;
        e->bytes.reset();
    }
    return true;
}

void Package::copy(std::string_view from, std::string_view to) {
    // Checked first because write would silently replace an existing member.
    if (has(to)) throw PackageError("成员名字重复：" + std::string(to));
    write(to, read(from));
}

// Writing identical bytes still counts as a change, whereas adding a member and removing it again
// does not.
bool Package::unchanged() const {
    for (const auto& e : impl_->entries)
        if (e.removed || e.bytes || e.index < 0) return false;
    return true;
}

const std::string& Package::original() const { return impl_->data; }

std::string Package::save() const {
    if (unchanged()) return impl_->data;
    zip_error_t zerr;
    zip_error_init(&zerr);
    // The archive is rewritten inside a buffer source that owns a copy of the loaded bytes
    // (libzip frees what it replaces); the loaded bytes stay as they are.
    void* copy = std::malloc(std::max<std::size_t>(impl_->data.size(), 1));
    if (!copy) throw std::bad_alloc();
    std::memcpy(copy, impl_->data.data(), impl_->data.size());
    zip_source_t* src = zip_source_buffer_create(copy, impl_->data.size(), 1, &zerr);
    if (!src) {
        std::free(copy);
        throw std::bad_alloc();
    }
    // Closing or discarding the archive releases its reference to the source; this extra one keeps
    // the buffer alive so the finished archive can be read from it.
    zip_source_keep(src);
    zip_t* za = zip_open_from_source(src, 0, &zerr);
    zip_error_fini(&zerr);
    if (!za) {
        zip_source_free(src);
        throw PackageError("ZIP 文件已损坏");
    }
    // Always throws, so callers need no return after it. The message is built first because the
    // text from zip_strerror belongs to the archive being discarded.
    auto fail = [&](const char* what) {
        std::string msg = std::string(what) + "：" + zip_strerror(za);
        zip_discard(za);
        zip_source_free(src);
        throw Error("写压缩包失败，" + msg);
    };
    // Deletions and replacements come before additions, so a name that was removed and then added
    // again is free by the time it is added. Indexes stay valid throughout, as libzip does not
    // renumber members on deletion.
    for (const auto& e : impl_->entries) {
        if (e.index < 0) continue;
        zip_uint64_t idx = static_cast<zip_uint64_t>(e.index);
        if (e.removed) {
            if (zip_delete(za, idx) != 0) fail("删除成员");
        } else if (e.bytes) {
            // The buffer is borrowed, not copied: libzip reads it during zip_close, so the records
            // must stay unchanged until then.
            zip_source_t* s = zip_source_buffer(za, e.bytes->data(), e.bytes->size(), 0);
            if (!s) fail("替换成员");
            if (zip_file_replace(za, idx, s, 0) != 0) {
                // libzip takes over the new source only on success, so a failed call leaves it to
                // be freed here.
                zip_source_free(s);
                fail("替换成员");
            }
        }
    }
    for (const auto& e : impl_->entries) {
        if (e.index >= 0) continue;
        zip_source_t* s = zip_source_buffer(za, e.bytes->data(), e.bytes->size(), 0);
        if (!s) fail("添加成员");
        if (zip_file_add(za, e.name.c_str(), s, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(s);
            fail("添加成员");
        }
    }
    // The archive is written only now. A failed close leaves it open, which is why fail can still
    // query and discard it.
    if (zip_close(za) != 0) fail("保存");
    std::string out;
    zip_stat_t st;
    zip_stat_init(&st);
    // Stat after the close gives the size of the rewritten archive, not of the loaded bytes.
    if (zip_source_stat(src, &st) != 0 || zip_source_open(src) != 0) {
        zip_source_free(src);
        throw Error("写压缩包失败");
    }
    out.resize(static_cast<std::size_t>(st.size));
    zip_int64_t got = zip_source_read(src, out.data(), out.size());
    zip_source_close(src);
    zip_source_free(src);
    if (got < 0 || static_cast<std::size_t>(got) != out.size()) throw Error("写压缩包失败");
    return out;
}

}  // namespace kv::zip
