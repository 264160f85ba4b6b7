#include "util/errors.hpp"

#include <cerrno>
#include <cstring>

namespace kv {

namespace {
std::string describe(int err) {
    switch (err) {
        case ENOENT: return "找不到文件或文件夹";
        case EACCES:
        case EPERM: return "没有权限";
        case EEXIST: return "文件已经存在";
        case ENOSPC: return "磁盘已满";
        case EISDIR: return "这是一个文件夹";
        case ENOTDIR: return "路径中有一段不是文件夹";
        case EBUSY: return "文件正被占用";
        case EROFS: return "磁盘只读";
        default: return std::string("系统错误 ") + std::to_string(err) + "（" + std::strerror(err) + "）";
    }
}
}  // namespace

void throw_os_error(const std::string& what, int err) {
    std::string msg = what + "：" + describe(err);
    if (err == ENOENT) throw FileNotFoundError(msg, err);
    if (err == EACCES || err == EPERM) throw PermissionError(msg, err);
    throw OsError(msg, err);
}

}  // namespace kv
