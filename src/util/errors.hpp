// Error kinds of the system. Messages are for people (UTF-8, Chinese).
// Errors meant for the user derive from UserFacing as well; every other error is
// internal, and the bridge reports it as "程序出错：…" with a logged trace.
#pragma once
#include <new>
#include <stdexcept>
#include <string>

namespace kv {

// Marker base: an error whose message is shown to the user unchanged.
class UserFacing {
public:
    virtual ~UserFacing() = default;
};

// The message as what() can carry it: a NUL (from a value a person or a file sent) would end
// the text there, so it is shown as the symbol for NUL, U+2400 "␀".
inline std::string visible_message(std::string msg) {
    for (std::size_t at; (at = msg.find('\0')) != std::string::npos;) msg.replace(at, 1, "\u2400");
    return msg;
}

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& msg) : std::runtime_error(visible_message(msg)) {}
    explicit Error(const char* msg) : std::runtime_error(msg) {}
};

// Invalid value: the common kind for messages for people.
class ValueError : public Error, public UserFacing {
public:
    using Error::Error;
};

// Bytes that are not valid UTF-8 (a kind of invalid-value error).
class UnicodeDecodeError : public ValueError {
public:
    using ValueError::ValueError;
};

// Text that is not valid JSON (a kind of invalid-value error).
class JsonParseError : public ValueError {
public:
    using ValueError::ValueError;
};

class KeyError : public Error, public UserFacing {
public:
    using Error::Error;
};

class IndexError : public Error, public UserFacing {
public:
    using Error::Error;
};

// A broken invariant inside the program (a caller handed a module something it promised never
// to hand it). Never about the user's input: it is logged, and a person sees "程序出错：…".
class InternalError : public Error {
public:
    using Error::Error;
};

class NotImplementedError : public Error {
public:
    using Error::Error;
};

// Operating-system error, with the errno value when one is known (0 otherwise).
class OsError : public Error {
public:
    explicit OsError(const std::string& msg, int err = 0) : Error(msg), errno_(err) {}
    int code() const noexcept { return errno_; }

private:
    int errno_;
};

class FileNotFoundError : public OsError, public UserFacing {
public:
    explicit FileNotFoundError(const std::string& msg, int err = 2) : OsError(msg, err) {}
};

class PermissionError : public OsError {
public:
    explicit PermissionError(const std::string& msg, int err = 13) : OsError(msg, err) {}
};

// An ordinary failure of the file system met while doing what a person asked (a full or
// read-only disk, a folder that may not be written, a path too long, a file where a folder
// should be), in words for people: what could not be done, where, and why.
class StorageError : public OsError, public UserFacing {
public:
    StorageError(const std::string& msg, int err) : OsError(msg, err) {}
};

// Builds the OsError subclass that fits errno (ENOENT, EACCES/EPERM, others), with a
// Chinese message: "<what>：<strerror text>".
[[noreturn]] void throw_os_error(const std::string& what, int err);
// Raises StorageError "<what>：<the reason throw_os_error gives for err>".
[[noreturn]] void throw_storage_error(const std::string& what, int err);

inline bool is_user_facing(const std::exception& e) {
    return dynamic_cast<const UserFacing*>(&e) != nullptr;
}

// What a person is told when memory ran out in the middle of an operation; the operation has
// then ended and nothing it was replacing has changed.
inline constexpr const char* OUT_OF_MEMORY = "内存不够，这一步没能做完：请关掉别的程序，或换一份小一些的文件再试";

inline bool is_out_of_memory(const std::exception& e) { return dynamic_cast<const std::bad_alloc*>(&e) != nullptr; }

// The text of an error for a person at a program's edge: the error's own, or the Chinese
// words for memory running out, which the library words in English.
inline const char* text_for_people(const std::exception& e) {
    return is_out_of_memory(e) ? OUT_OF_MEMORY : e.what();
}

}  // namespace kv
