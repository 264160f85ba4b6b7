// Real file operations, except that the first call of one kind whose paths a test picks fails:
// like a file held open by another program (EACCES, the default), or with another code, like a
// file system without hard links (EPERM on "link") or a full disk (ENOSPC on "write_file").
#pragma once
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/os/fileops.hpp"
#include "util/errors.hpp"

namespace kvtest {

struct FailingOps : kv::platform::FileOps {
    std::string kind;  // "rename", "rename_noreplace", "remove", "link", "write_file"
    std::function<bool(const std::filesystem::path& from, const std::filesystem::path& to)> when;
    int code = EACCES;
    bool failed = false;

    FailingOps(std::string k, std::function<bool(const std::filesystem::path&, const std::filesystem::path&)> w,
               int c = EACCES)
        : kind(std::move(k)), when(std::move(w)), code(c) {}

    void maybe_fail(const std::string& k, const std::filesystem::path& a, const std::filesystem::path& b = {}) {
        if (k != kind || failed || !when(a, b)) return;
        failed = true;
        if (code != EACCES && code != EPERM) kv::throw_os_error("写文件失败 " + a.string(), code);
        throw kv::PermissionError("文件被别的程序占着：" + a.string(), code);
    }
    void rename(const std::filesystem::path& a, const std::filesystem::path& b) override {
        maybe_fail("rename", a, b);
        FileOps::rename(a, b);
    }
    void rename_noreplace(const std::filesystem::path& a, const std::filesystem::path& b) override {
        maybe_fail("rename_noreplace", a, b);
        FileOps::rename_noreplace(a, b);
    }
    bool remove(const std::filesystem::path& p) override {
        maybe_fail("remove", p);
        return FileOps::remove(p);
    }
    void link(const std::filesystem::path& a, const std::filesystem::path& b) override {
        maybe_fail("link", a, b);
        FileOps::link(a, b);
    }
    void write_file(const std::filesystem::path& p, std::string_view bytes) override {
        maybe_fail("write_file", p);
        FileOps::write_file(p, bytes);
    }
};

}  // namespace kvtest
