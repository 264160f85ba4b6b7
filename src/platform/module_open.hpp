// The program's own modules (shared objects opened while it runs): looked for beside the
// executable, then in "_internal/lib" beside it (the packaged layout).
#pragma once
#include <functional>
#include <string>

namespace kv::platform {

struct OpenedModule {
    void* entry = nullptr;  // the address of the entry symbol; null when no candidate fitted
    std::string reason;     // why the last candidate was refused; empty when none was found
};

// Opens the first candidate of `file` whose entry symbol `symbol` exists and passes `accept`
// (a refused module is closed again). The module that is taken stays open for the life of
// the process.
OpenedModule open_module(const char* file, const char* symbol, const std::function<bool(void* entry)>& accept);

}  // namespace kv::platform
