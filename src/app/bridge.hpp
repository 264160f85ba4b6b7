// The bridge object: the one object whose public methods the pages call, in the window or
// over the development HTTP bridge. It owns at most one editing session (the open drawing),
// runs every wrapped method under one re-entrant lock, and answers every call with a
// dictionary whose first key is `ok`:
//   success: `ok` true followed by the method's own fields, in their order;
//   failure: exactly `ok` false and `error`. An error meant for people (kv::UserFacing)
//   answers its message with quote characters stripped from both ends and is not logged;
//   any other error, a wrong number of arguments included, is logged as "接口 %s 出错" on
//   src.app with its trace and answers "程序出错：" + its message.
// `progress`, `win` and `grow` are not wrapped and never wait for the lock. An opening (`open`,
// `choose`, `reextract`) lets go of the lock while it reads its drawing, one opening at a time:
// meanwhile the other calls are served on the drawing open before, and those of its methods that
// change it or work with it (all on the open drawing but `page_image` and `limit_questions`,
// which only read it) are refused with
// "图纸正在打开，请等打开完再做".
//
// Each opening gives the session an identity, answered as `session` at the end of every
// state. A call that names the session it was made on (the pages always do) and reaches a
// method that works on the open drawing is refused with "图纸已经换了，请重新打开" when
// another drawing has been opened since, or the same one opened again; a call that names
// none is served on whatever is open.
//
// Settings read and written: open_dir, template_dir, export_dir, form, company (settings.hpp).
#pragma once
#include <array>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/ports.hpp"

namespace kv::app {

struct ApiOptions {
    bool desktop = false;
    SessionFactory open_session;
    std::shared_ptr<FormsPort> forms;
    std::shared_ptr<TemplatesPort> templates;
    std::shared_ptr<Launcher> launcher;
    // Folders and files; empty ones take the shell's constants.
    std::filesystem::path samples;
    std::filesystem::path out;
    std::filesystem::path settings;
};

// A call with a number of arguments the method does not take.
class ArityError : public Error {
public:
    using Error::Error;
};

class Api {
public:
    struct Method {
        std::string_view name;
        int min_args;
        int max_args;
        bool wrapped;
        bool on_drawing;  // works on the open drawing: refused when the named session is gone
    };
    // The public methods, in the order the class declares them.
    static const std::array<Method, 30>& methods();
    // A public method by name; none for unknown names and for every name beginning with "_".
    static const Method* find(std::string_view name);

    explicit Api(ApiOptions opts);
    ~Api();
    Api(const Api&) = delete;
    Api& operator=(const Api&) = delete;

    // Calls the public method `name` with the elements of the JSON array `args`. Wrapped
    // methods always answer the call contract. The unwrapped ones throw ArityError for a
    // wrong number of arguments; an unknown name throws KeyError. `session` is the identity
    // of the session the caller's view was drawn from, when it names one.
    Json call(std::string_view name, const Json& args, const std::optional<std::string>& session = std::nullopt);

    // The opening routine (not reachable from the pages): start-up runs it for a document
    // given on the command line, without the lock and outside the call contract. Answers
    // the state answer; throws when the drawing cannot be opened.
    Json open_document(const std::filesystem::path& path, bool reextract = false);

    // Set by the window builder right after the window exists, before the pages load.
    void set_window(std::shared_ptr<Dialogs> dialogs, std::shared_ptr<WindowOps> ops);
    // The drawing open in the bridge, or the one it is opening (an absolute path); none
    // before the first drawing. Takes no lock: the start-up update asks it while the bridge may
    // be busy opening, and a new version opens this drawing again.
    std::optional<std::filesystem::path> document() const;
    // Whether the window already has the workbench size.
    bool grown() const;
    void set_grown(bool v);
    bool desktop() const { return opts_.desktop; }

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    ApiOptions opts_;
};

}  // namespace kv::app
