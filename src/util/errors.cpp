/*
 * Turns an errno value into a short Chinese reason and throws it after the caller's text. Both
 * throwing functions share one table of reasons and differ in the exception type they choose,
 * which also carries the number.
 */
#include "util/errors.hpp"

#include <cerrno>

namespace kv {

namespace {
std::string describe(int err) {
    switch (err) {
        case ENOENT: return "找不到文件或文件夹";
        case EACCES:
        case EPERM: return "没有权限";
        case EEXIST: return "文件已经存在";
        case ENOSPC: return "磁盘已满";
        case EDQUOT: return "磁盘配额已用完";
        case EFBIG: return "文件太大，磁盘放不下";
        case EISDIR: return "这是一个文件夹";
        case ENOTDIR: return "路径中有一段不是文件夹";
        case EBUSY: return "文件正被占用";
        case EROFS: return "磁盘只读";
        case EIO: return "读写出错（磁盘或网络故障）";
        case ENAMETOOLONG: return "路径太长";
        case ENOTEMPTY: return "文件夹不是空的";
        case EXDEV: return "不能跨磁盘移动";
        case EMFILE:
        case ENFILE: return "同时打开的文件太多";
        case ETXTBSY: return "文件正被占用";
        // the system's own words are English: the number says which error it was
        default: return std::string("系统错误 ") + std::to_string(err);
    }
}
}  // namespace

// ENOENT and EACCES/EPERM get their own types, so a caller can catch them apart or together as
// OsError; among the types thrown here just the missing file is UserFacing.
void throw_os_error(const std::string& what, int err) {
    std::string msg = what + "：" + describe(err);
    if (err == ENOENT) throw FileNotFoundError(msg, err);
    if (err == EACCES || err == EPERM) throw PermissionError(msg, err);
    throw OsError(msg, err);
}

void throw_storage_error(const std::string& what, int err) { throw StorageError(what + "：" + describe(err), err); }

}  // namespace kv
