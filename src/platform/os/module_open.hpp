// The program's own modules (shared objects opened while it runs): looked for beside the
// executable, then in "_internal/lib" beside it (the packaged layout).
#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kv::platform {

struct OpenedModule {
    void* entry = nullptr;  // the address of the entry symbol; null when no candidate fitted
    std::string reason;     // why the last candidate was refused; empty when none was found
};

// Where `file` is looked for, in order: beside the executable, then in "_internal/lib".
std::vector<std::filesystem::path> module_candidates(const char* file);

// Opens the first candidate of `file` whose entry symbol `symbol` exists and passes `accept`
// (a refused module is closed again). The module that is taken stays open for the life of
// the process.
OpenedModule open_module(const char* file, const char* symbol, const std::function<bool(void* entry)>& accept);

// The message for a module that cannot be opened: "<what>无法加载（<file>）：<reason>。请重新安装程序。",
// the reason being that the file is missing when `reason` is empty.
std::string module_error(const char* what, const char* file, const std::string& reason);

// A module's versioned function table, or why there is none.
template <class Table>
struct ModuleTable {
    const Table* table = nullptr;
    std::string error;  // module_error's message when `table` is null
};

// Opens `file` and takes the table its entry `symbol` gives through `call(entry)` (a table of
// another `version` is refused, as is a null one). `what` names the module in the message.
template <class Table, class Call>
ModuleTable<Table> open_table(const char* file, const char* symbol, int version, const char* what, Call&& call) {
    ModuleTable<Table> out;
    const OpenedModule m = open_module(file, symbol, [&](void* entry) {
        const Table* table = call(entry);
        if (!table || table->version != version) return false;
        out.table = table;
        return true;
    });
    if (!m.entry) {
        out.table = nullptr;
        out.error = module_error(what, file, m.reason);
    }
    return out;
}

}  // namespace kv::platform
