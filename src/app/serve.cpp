/*
 * Answers the pages' calls to the Api, either as one JSON message in and one out, or over HTTP on
 * the loopback address, where the files of the web folder are served too. An HTTP request first
 * passes pre_route, which checks its host, origin, method name and declared length. For a POST
 * with a body, post gathers the bytes and answer parses them, calls the Api and writes the JSON
 * result. The server must be bound before it runs, since the stored port is part of the host
 * check.
 */
#include "app/serve.hpp"

#include <httplib.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <chrono>
#include <thread>

#include "app/constants.hpp"
#include "core/applog.hpp"
#include "util/errors.hpp"

namespace kv::app {

namespace fs = std::filesystem;

namespace {

// One detached thread per connection; shutdown waits until every one has ended, because
// they run inside the server object.
class ThreadPerConnection : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override {
        {
            // Counted before the thread starts, so shutdown cannot see zero while a connection is
            // about to run.
            std::lock_guard g(mu_);
            ++active_;
        }
        try {
            std::thread([this, fn = std::move(fn)] {
                // An exception leaving a detached thread would end the process; it is dropped
                // here, and the count below still falls.
                try {
                    fn();
                } catch (...) {
                }
                // Notifying under the lock keeps cv_ alive: the waiter cannot leave shutdown
                // before this thread releases the mutex.
                std::lock_guard g(mu_);
                if (--active_ == 0) cv_.notify_all();
            }).detach();
        } catch (...) {
            // No thread was started, so its count is taken back; otherwise shutdown would wait
            // forever.
            std::lock_guard g(mu_);
            if (--active_ == 0) cv_.notify_all();
        }
    }
    void shutdown() override {
        std::unique_lock g(mu_);
        cv_.wait(g, [this] { return active_ == 0; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    int active_ = 0;
};

const char* content_type(const fs::path& p) {
    std::string ext = p.extension().string();
    // Lower-casing lets "A.PNG" match ".png"; the inner cast is needed because tolower is
    // undefined for negative char values.
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".html" || ext == ".htm") return "text/html; charset=utf-8";
    if (ext == ".js") return "text/javascript; charset=utf-8";
    if (ext == ".css") return "text/css; charset=utf-8";
    if (ext == ".json") return "application/json; charset=utf-8";
    if (ext == ".svg") return "image/svg+xml";
    if (ext == ".png") return "image/png";
    if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
    if (ext == ".ico") return "image/x-icon";
    if (ext == ".woff2") return "font/woff2";
    if (ext == ".txt") return "text/plain; charset=utf-8";
    return "application/octet-stream";
}

void refuse(httplib::Response& res, int status, const char* text) {
    res.status = status;
    res.set_content(std::string(text) + "\n", "text/plain; charset=utf-8");
}

// Compares whole path components, not text: with root /a/web, /a/web/x.js is inside and /a/website
// is not. The root itself counts as inside. Both paths must be canonical already, since ".." is
// compared like any other name.
bool inside(const fs::path& root, const fs::path& p) {
    auto r = root.begin(), q = p.begin();
    for (; r != root.end(); ++r, ++q)
        if (q == p.end() || *r != *q) return false;
    return true;
}

}  // namespace

// Counts brackets without parsing, so malformed text gets a figure as well. Brackets within
// strings are ignored: [{"a":"]["}] gives 2, and a text without brackets gives 0.
int json_depth(std::string_view t) {
    int depth = 0, deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        char c = t[i];
        if (in_string) {
            // Skips the escaped character, so an escaped quote does not end the string.
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') in_string = true;
        else if (c == '[' || c == '{') deepest = std::max(deepest, ++depth);
        else if (c == ']' || c == '}') --depth;
    }
    return deepest;
}

// Takes an object with "method", an optional "args" array and an optional "session". A failed call
// is logged and answered with one fixed refusal, so the page learns no cause; that stands only in
// the log.
std::string answer_message(Api& api, const std::string& message) {
    static const applog::Logger log = applog::get_logger("src.app");
    const char* refused = "{\"ok\": false, \"error\": \"程序出错\"}";
    try {
        if (json_depth(message) > MAX_DEPTH) {
            log.error("窗口送来的调用嵌套太深");
            return refused;
        }
        // With exceptions turned off, malformed text gives a discarded value. That is no object,
        // so method stays null and the check below refuses it.
        Json m = Json::parse(message, nullptr, false);
        const Json* name = m.is_object() && m.contains("method") ? &m["method"] : nullptr;
        const Api::Method* method = name && name->is_string() ? Api::find(name->get<std::string>()) : nullptr;
        Json args = m.is_object() && m.contains("args") ? m["args"] : Json::array();
        const Json* session = m.is_object() && m.contains("session") ? &m["session"] : nullptr;
        if (!method || !args.is_array() || (session && !session->is_string() && !session->is_null())) {
            log.error("窗口送来的调用不对：%s", message.substr(0, 200));
            return refused;
        }
        // A null session means the same as a missing one: none is named.
        std::optional<std::string> named;
        if (session && session->is_string()) named = session->get<std::string>();
        Json answer = api.call(method->name, args, named);
        // Strict dumping throws on strings that are not valid UTF-8, which ends in the refusal
        // below.
        return answer.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (...) {
        // Logging may throw too; the refusal is still returned.
        try {
            log.exception("窗口送来的调用出错：%s", message.substr(0, 200));
        } catch (...) {
        }
        return refused;
    }
}

// Holds the server and its handlers. The Api is held by reference and must outlive this object.
// The port stays 0 until bind succeeds, and the two flags let run() and stop() meet when called
// from different threads.
struct DevServer::Impl {
    Api& api;
    fs::path web;
    httplib::Server svr;
    int port = 0;
    std::atomic<bool> stop_requested{false};
    std::atomic<bool> run_active{false};

    Impl(Api& a, fs::path w) : api(a), web(std::move(w)) {
        std::error_code ec;
        // get compares canonical request paths with this root, so the root is made canonical as
        // well.
        fs::path canon = fs::weakly_canonical(web, ec);
        if (!ec) web = canon;
        // The server takes ownership of the queue returned here.
        svr.new_task_queue = [] { return new ThreadPerConnection; };
        // SO_REUSEADDR lets a restarted server take the port while connections of the previous run
        // are still in TIME_WAIT.
        svr.set_socket_options([](socket_t sock) {
            int yes = 1;
            ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        svr.set_payload_max_length(MAX_BODY);
        // Seconds a read waits for data. Without a limit a silent client would hold its thread,
        // and shutdown waits for every thread.
        svr.set_read_timeout(10);
        // One request a connection, answered with "Connection: close": a request refused before
        // its whole body is read (too large, badly framed) leaves the rest unread, which the next
        // request on a kept connection would be read from.
        svr.set_keep_alive_max_count(1);
        svr.set_default_headers({{"Cache-Control", "no-store"}});
        svr.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            return pre_route(req, res);
        });
        // The body is read here, not by the server: its own reading caps only a declared
        // Content-Length, and a chunked body (or one read up to the connection's end) would grow
        // without bound.
        svr.Post(".*", [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
            post(req, res, read);
        });
        svr.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { get(req, res); });
        svr.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
            refuse(res, 500, "500 Internal Server Error");
        });
        // Runs for error statuses. A text already set by refuse is kept; a bare status gets its
        // number as the body.
        svr.set_error_handler([](const httplib::Request&, httplib::Response& res) {
            if (res.body.empty()) {
                res.set_content(std::to_string(res.status) + "\n", "text/plain; charset=utf-8");
            }
        });
    }

    // The port must match too: bound to 8000, "localhost:8000" passes, while "localhost" or a
    // foreign name that resolves to this machine does not. A missing Host header arrives as "" and
    // fails.
    bool own_host(const std::string& host) const {
        std::string p = ":" + std::to_string(port);
        return host == "127.0.0.1" + p || host == "localhost" + p;
    }

    // Runs before routing and before the body is read. Handled ends the request with the answer
    // set here; Unhandled passes it on to post or get.
    httplib::Server::HandlerResponse pre_route(const httplib::Request& req, httplib::Response& res) {
        using R = httplib::Server::HandlerResponse;
        if (!own_host(req.get_header_value("Host"))) {
            refuse(res, 403, "403 Forbidden");
            return R::Handled;
        }
        if (req.has_header("Origin")) {
            std::string origin = req.get_header_value("Origin");
            if (origin.rfind("http://", 0) != 0 || !own_host(origin.substr(7))) {
                refuse(res, 403, "403 Forbidden");
                return R::Handled;
            }
        }
        if (req.method != "POST") return R::Unhandled;
        const std::string& target = req.target;
        // The target is still undecoded and includes any query; everything after the 5 characters
        // of "/api/" is looked up as the method name.
        const Api::Method* m = target.rfind("/api/", 0) == 0 ? Api::find(std::string_view(target).substr(5)) : nullptr;
        if (!m) {
            refuse(res, 404, "404 Not Found");
            return R::Handled;
        }
        if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) {
            // A request without either header has no body; answered here, since the server's
            // own reading refuses it.
            answer(std::string_view(target).substr(5), "", session_of(req), res);
            return R::Handled;
        }
        if (req.has_header("Content-Length")) {
            std::string len = req.get_header_value("Content-Length");
            // Eighteen digits at most keep stoull below from overflowing, as 10^18 - 1 fits in 64
            // bits. Signs, blanks and lists such as "5, 5" are refused.
            bool digits = !len.empty() && len.size() <= 18 &&
                          len.find_first_not_of("0123456789") == std::string::npos;
            if (!digits) {
                refuse(res, 400, "400 Bad Request");
                return R::Handled;
            }
            if (std::stoull(len) > MAX_BODY) {
                refuse(res, 413, "413 Payload Too Large");
                return R::Handled;
            }
        }
        return R::Unhandled;
    }

    void post(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
        if (req.target.rfind("/api/", 0) != 0) return refuse(res, 404, "404 Not Found");
        // a form upload is no argument list (and the server would parse it as parts)
        if (req.is_multipart_form_data()) return refuse(res, 400, "400 Bad Request");
        std::string body;
        bool too_large = false;
        const bool whole = read([&](const char* data, std::size_t n) {
            // Subtracting avoids a sum that could wrap; body never grows past MAX_BODY, so the
            // difference is never negative. With 10 bytes of room left, a piece of 10 is taken and
            // one of 11 refused.
            if (n > MAX_BODY - body.size()) {
                // Returning false makes read() fail as well, so this flag tells 413 from 400
                // below.
                too_large = true;
                return false;
            }
            body.append(data, n);
            return true;
        });
        // the rest of the body is never read: the connection ends with this answer
        if (too_large) return refuse(res, 413, "413 Payload Too Large");
        if (!whole) return refuse(res, 400, "400 Bad Request");
        answer(std::string_view(req.target).substr(5), body, session_of(req), res);
    }

    // The session the page's view was drawn from, when it names one.
    static std::optional<std::string> session_of(const httplib::Request& req) {
        if (!req.has_header(SESSION_HEADER)) return std::nullopt;
        return req.get_header_value(SESSION_HEADER);
    }

    // Last step of both POST paths: pre_route passes an empty body, post the gathered one. An
    // empty body means no arguments; any other must be a JSON array nested no deeper than
    // MAX_DEPTH.
    void answer(std::string_view name, const std::string& body, const std::optional<std::string>& session,
                httplib::Response& res) {
        const Api::Method* m = Api::find(name);
        if (!m) return refuse(res, 404, "404 Not Found");
        Json args = Json::array();
        if (!body.empty()) {
            if (json_depth(body) > MAX_DEPTH) return refuse(res, 400, "400 Bad Request");
            args = Json::parse(body, nullptr, false);
            if (args.is_discarded() || !args.is_array()) return refuse(res, 400, "400 Bad Request");
        }
        Json answer;
        // Both caught types mean a bad request; any other exception leaves for the server's
        // exception handler and becomes 500.
        try {
            answer = api.call(name, args, session);
        } catch (const ArityError&) {
            return refuse(res, 400, "400 Bad Request");
        } catch (const Error&) {
            return refuse(res, 400, "400 Bad Request");
        }
        std::string text;
        // Dumped before the status is set, because strict dumping throws on invalid UTF-8.
        try {
            text = answer.dump(-1, ' ', false, Json::error_handler_t::strict);
        } catch (const std::exception&) {
            return refuse(res, 500, "500 Internal Server Error");
        }
        res.status = 200;
        res.set_content(std::move(text), "application/json; charset=utf-8");
    }

    void get(const httplib::Request& req, httplib::Response& res) {
        std::string rel = req.path;
        // System calls end a path at a NUL, so the file opened could differ from the path checked.
        if (rel.find('\0') != std::string::npos) return refuse(res, 404, "404 Not Found");
        while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
        std::error_code ec;
        // Leading slashes had to go first, because appending an absolute path would replace web.
        // Canonical form resolves ".." and symbolic links, so a path leading out of the folder
        // fails inside().
        fs::path p = fs::weakly_canonical(web / rel, ec);
        if (ec || !inside(web, p)) return refuse(res, 404, "404 Not Found");
        // A folder stands for its index.html, which is resolved and checked again because it may
        // itself be a link out of web.
        if (fs::is_directory(p, ec)) p = fs::weakly_canonical(p / "index.html", ec);
        if (ec || !inside(web, p) || !fs::is_regular_file(p, ec)) return refuse(res, 404, "404 Not Found");
        std::ifstream in(p, std::ios::binary);
        if (!in) return refuse(res, 404, "404 Not Found");
        std::ostringstream ss;
        ss << in.rdbuf();
        res.status = 200;
        res.set_content(ss.str(), content_type(p));
    }
};

DevServer::DevServer(Api& api, fs::path web) : impl_(std::make_unique<Impl>(api, std::move(web))) {}

DevServer::~DevServer() { stop(); }

// Port 0 lets the system pick a free port. The port in use is returned and stored for own_host; on
// failure OsError is thrown and the stored port stays as it was.
int DevServer::bind(int port) {
    bool ok;
    if (port == 0) {
        int got = impl_->svr.bind_to_any_port("127.0.0.1");
        ok = got > 0;
        port = got;
    } else {
        ok = impl_->svr.bind_to_port("127.0.0.1", port);
    }
    if (!ok) throw OsError("端口 " + std::to_string(port) + " 用不了（可能已被别的程序占着），开发版界面没有启动");
    impl_->port = port;
    return port;
}

// Blocks until the server stops. This side raises run_active and then reads stop_requested, while
// stop() writes its flag first and then reads run_active, so at least one sees the other: either
// listening is skipped or stop() waits for the loop.
void DevServer::run() {
    impl_->run_active = true;
    if (!impl_->stop_requested) impl_->svr.listen_after_bind();
    impl_->run_active = false;
}

void DevServer::stop() {
    if (!impl_) return;
    // Never cleared again, so a later run() returns without listening.
    impl_->stop_requested = true;
    // run() may be on its way into the accept loop: wait until it is there or gone.
    while (impl_->run_active && !impl_->svr.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (impl_->svr.is_running()) impl_->svr.stop();
}

// Blocks for as long as the server runs. A failed bind throws before the address is logged, and
// with port 0 the log shows the port chosen.
void serve(Api& api, int port) {
    DevServer server(api, WEB());
    int bound = server.bind(port);
    applog::get_logger("src.app").info("开发版界面：http://127.0.0.1:%d", bound);
    server.run();
}

}  // namespace kv::app
