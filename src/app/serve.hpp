// The development HTTP bridge: the pages in an ordinary browser, the bridge over local HTTP.
//
//   POST /api/<method>  body: a JSON array of the method's arguments (empty body: none);
//                       header X-Session (optional): the session the page's view shows;
//                       answer: 200 and the method's result as UTF-8 JSON.
//   GET, HEAD           files of the pages' folder ("/" gives index.html).
//
// Only 127.0.0.1 is bound, without SO_REUSEPORT, so a port in use fails to bind. Every
// connection is served on a thread of its own, so progress polls are answered while an
// opening runs. Every answer carries "Cache-Control: no-store".
// Refusals: a Host other than 127.0.0.1:<port> or localhost:<port>, or an Origin other than
// the server's own, 403; a method name that is not public (taken from the raw target, so a
// query string names no method) 404 before the body is read; a body beyond 1 MiB 413 (a
// declared length before the body is read; a chunked body, or one without a length, once
// 1 MiB of it has been read, and the connection then ends); a multipart body, a
// bad Content-Length, a body that is not a JSON array or nests deeper than 64, or a wrong
// number of arguments of `progress`, `win` or `grow` 400; an answer that cannot be written
// as JSON 500. Static files are served only from inside the pages' folder.
#pragma once
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "app/bridge.hpp"

namespace kv::app {

inline constexpr std::size_t MAX_BODY = 1 << 20;
inline constexpr int MAX_DEPTH = 64;
inline constexpr const char* SESSION_HEADER = "X-Session";

class DevServer {
public:
    DevServer(Api& api, std::filesystem::path web);
    ~DevServer();
    // Binds 127.0.0.1:port (0: a free port chosen by the system) and answers the port.
    // Throws OsError naming the port when it cannot be bound.
    int bind(int port);
    // Serves until stop(); returns when the server has stopped.
    void run();
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The deepest nesting of arrays and objects in a JSON text (strings skipped).
int json_depth(std::string_view text);

// The window's transport: a page message {"method": NAME, "args": [...], "session": ID}
// ("args" and "session" may be left out) answered with the JSON text the HTTP bridge would serve for POST /api/NAME. What the
// HTTP bridge refuses with a status (a message that is no such object or nests deeper than
// 64, an unknown or private method, a wrong number of arguments of `progress`, `win` or
// `grow`, an answer that cannot be written as JSON) is logged on src.app and answered
// {"ok": false, "error": "程序出错"}. Never throws.
std::string answer_message(Api& api, const std::string& message);

// Serves `api` on 127.0.0.1:port until the process ends: binds, logs
// "开发版界面：http://127.0.0.1:<port>" on src.app, serves.
void serve(Api& api, int port);

}  // namespace kv::app
