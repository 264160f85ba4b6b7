// File operations that pass every call on to the real ones and record the flushes and renames,
// so that a test can check the order in which a file reaches its final name.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/os/fileops.hpp"

namespace kvtest {

struct RecordingOps : kv::platform::FileOps {
    struct Call {
        std::string op;  // "write", "fsync", "fsync_dir", "rename"
        std::filesystem::path a, b;
        std::uintmax_t size = 0;  // of a flushed file, when it is flushed
    };
    std::vector<Call> calls;

    // writing a whole file flushes it before it returns: recorded as the write and its flush
    void write_file(const std::filesystem::path& p, std::string_view bytes) override {
        calls.push_back({"write", p, {}});
        FileOps::write_file(p, bytes);
        calls.push_back({"fsync", p, {}, bytes.size()});
    }
    void fsync_file(const std::filesystem::path& p) override {
        std::error_code ec;
        const std::uintmax_t n = std::filesystem::file_size(p, ec);
        calls.push_back({"fsync", p, {}, ec ? 0 : n});
        FileOps::fsync_file(p);
    }
    void fsync_dir(const std::filesystem::path& d) override {
        calls.push_back({"fsync_dir", d, {}});
        FileOps::fsync_dir(d);
    }
    void rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
        calls.push_back({"rename", from, to});
        FileOps::rename(from, to);
    }

    // What is wrong with the way `tmp` (of `bytes` bytes) became `dst`, "" when it was written,
    // flushed, renamed and its folder flushed, in this order.
    std::string order_fault(const std::filesystem::path& tmp, const std::filesystem::path& dst,
                            std::uintmax_t bytes) const {
        std::size_t flushed = calls.size(), renamed = calls.size();
        for (std::size_t i = 0; i < calls.size(); ++i) {
            const Call& c = calls[i];
            if (c.op == "rename" && c.a == tmp && c.b == dst) renamed = i;
            if (c.op == "fsync" && c.a == tmp && renamed == calls.size()) flushed = i;
        }
        if (renamed == calls.size()) return "no rename onto " + dst.string();
        if (flushed == calls.size()) return "not flushed before the rename: " + tmp.string();
        if (calls[flushed].size != bytes)
            return "flushed at " + std::to_string(calls[flushed].size) + " of " + std::to_string(bytes) + " bytes";
        for (std::size_t i = renamed + 1; i < calls.size(); ++i)
            if (calls[i].op == "fsync_dir" && calls[i].a == dst.parent_path()) return "";
        return "folder not flushed after the rename: " + dst.parent_path().string();
    }
};

}  // namespace kvtest
