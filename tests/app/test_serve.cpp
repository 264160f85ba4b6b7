// The development HTTP bridge over real sockets.
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/serve.hpp"
#include "fakes.hpp"

using namespace kv::app;
using namespace kv::app::testing;

namespace {

// Drives DevServer over loopback sockets and checks statuses, headers and bodies. Each DevServer
// test builds a Served, which fills a small web folder, binds the server and runs its loop in a
// second thread; the destructor stops that loop and joins it. Requests go either through an
// httplib client or, where the exact bytes matter, through a plain socket. The last test needs no
// server: it hands message strings to answer_message, which serves the same methods without HTTP.
struct Served {
    // Declared before the server so that it is destroyed after it: the server is built on
    // *rig.api, and its loop thread may use that until it is joined.
    Rig rig;
    fs::path web;
    std::unique_ptr<DevServer> server;
    std::thread loop;
    int port = 0;

    Served() : rig(false, "serve") {
        web = rig.dir / "web";
        put(web / "index.html", "<!doctype html><title>界面</title>");
        put(web / "app.js", "call('hello');");
        put(rig.dir / "secret.txt", "secret");
        // A link that sits inside the web folder but leads out of it, so a check of the path's
        // text alone would let it through.
        fs::create_symlink(rig.dir / "secret.txt", web / "link.txt");
        server = std::make_unique<DevServer>(*rig.api, web);
        // Port 0 lets the system pick a free port, and bind returns the one chosen. This happens
        // before the thread starts, so port is settled before a test can read it.
        port = server->bind(0);
        loop = std::thread([this] { server->run(); });
    }
    ~Served() {
        // Stop comes before join: run() holds the thread, so joining first would wait on a loop
        // that nobody has ended. A std::thread destroyed while still joinable would terminate the
        // program.
        server->stop();
        loop.join();
    }
    httplib::Client client() {
        httplib::Client c("127.0.0.1", port);
        // Ten seconds without an answer ends the request with an empty result, so a stuck server
        // fails the test instead of hanging it.
        c.set_read_timeout(10);
        return c;
    }
    // Sends raw request bytes and answers the status line's code.
    int raw(const std::string& request) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // Port and address go into sockaddr_in in network byte order, hence htons and htonl.
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return -1;
        }
        ::send(fd, request.data(), request.size(), 0);
        // Zero-filled and read one byte short of its size, so atoi below finds a terminator
        // whatever arrives.
        char buf[256] = {0};
        ssize_t n = ::recv(fd, buf, sizeof buf - 1, 0);
        ::close(fd);
        // "HTTP/1.1 413" is 12 bytes with the code starting at offset 9. A shorter answer, a
        // closed connection or a failed recv gives -1, which no expected status equals.
        if (n < 12) return -1;
        return std::atoi(buf + 9);
    }
    std::string host() const { return "127.0.0.1:" + std::to_string(port); }
};

}  // namespace

TEST(DevServer, AnswersTheContractWithNoStore) {
    Served s;
    auto c = s.client();
    auto r = c.Post("/api/state", "", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // Compared as parsed JSON, so key order and spacing do not count here; the page_image answer
    // below is compared byte for byte.
    EXPECT_EQ(Json::parse(r->body), (Json{{"ok", true}, {"state", nullptr}}));
    EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");

    r = c.Post("/api/page_image", "[0]", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "{\"ok\":false,\"error\":\"还没打开图纸\"}");
    // The length counts bytes, not characters: the six Chinese characters of the error take 18
    // bytes in UTF-8.
    EXPECT_EQ(r->get_header_value("Content-Length"), std::to_string(r->body.size()));

    r = c.Post("/api/template_pick", "", "application/json");
    EXPECT_EQ(Json::parse(r->body), (Json{{"ok", true}, {"need_path", true}}));
    // The body is read as JSON although it is declared as text/plain.
    r = c.Post("/api/hello", "[]", "text/plain");
    EXPECT_EQ(Json::parse(r->body)["version"], "0.8.2");

    // Only the plain spelling of a public method is served. Names with a leading underscore,
    // unknown names, a missing /api prefix and a query string all get 404, and so does %61, which
    // is the letter a and would decode to "state".
    for (const char* path : {"/api/_open", "/api/_state", "/api/nosuch", "/state", "/api/state?x=1", "/api/st%61te"}) {
        auto n = c.Post(path, "[]", "application/json");
        ASSERT_TRUE(n) << path;
        EXPECT_EQ(n->status, 404) << path;
        EXPECT_EQ(n->get_header_value("Cache-Control"), "no-store") << path;
    }
}

TEST(DevServer, RefusesForeignHostsOriginsAndBadBodies) {
    Served s;
    auto c = s.client();
    httplib::Headers foreign_host = {{"Host", "evil.example:" + std::to_string(s.port)}};
    auto r = c.Post("/api/state", foreign_host, "", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
    r = c.Get("/", foreign_host);
    EXPECT_EQ(r->status, 403);
    r = c.Post("/api/state", {{"Origin", "http://evil.example"}}, "", "application/json");
    EXPECT_EQ(r->status, 403);
    // An Origin of localhost with the server's port is accepted even though the client connects by
    // number.
    r = c.Post("/api/state", {{"Origin", "http://localhost:" + std::to_string(s.port)}}, "", "application/json");
    EXPECT_EQ(r->status, 200);

    // An object, a string, an unfinished array and a bare number: a body that is present must be a
    // complete JSON array. An empty body is fine, as the requests above show.
    for (const char* body : {"{\"a\": 1}", "\"text\"", "[1,", "5"}) {
        auto b = c.Post("/api/state", body, "application/json");
        ASSERT_TRUE(b);
        EXPECT_EQ(b->status, 400) << body;
        EXPECT_EQ(b->get_header_value("Cache-Control"), "no-store");
    }
    // These two sit on either side of the nesting limit: 64 levels are still parsed and reach the
    // method, 65 are refused with 400.
    std::string deep(64, '['), deeper(65, '[');
    // substr(1) drops one bracket and the literal puts it back, so 64 opening brackets meet 64
    // closing ones.
    r = c.Post("/api/state", "[" + deep.substr(1) + std::string(64, ']'), "application/json");
    EXPECT_EQ(r->status, 200);  // a wrong arity of a wrapped method is the contract's
    EXPECT_EQ(Json::parse(r->body)["ok"], false);
    r = c.Post("/api/state", deeper + std::string(65, ']'), "application/json");
    EXPECT_EQ(r->status, 400);
    // Unlike state, these two methods answer a surplus argument with status 400 rather than with
    // 200 and ok false.
    for (const char* name : {"progress", "grow"}) {
        r = c.Post(std::string("/api/") + name, "[1]", "application/json");
        EXPECT_EQ(r->status, 400) << name;
    }
    r = c.Post("/api/win", "[]", "application/json");
    EXPECT_EQ(r->status, 400);
    r = c.Post("/api/win", "[\"move\"]", "application/json");
    EXPECT_EQ(Json::parse(r->body), (Json{{"ok", true}}));

    // (the server may close the connection before the client has sent the whole body)
    r = c.Post("/api/state", std::string(MAX_BODY + 1, ' '), "application/json");
    // An empty result is accepted here, since the connection may break during the upload. The raw
    // requests below check the 413 without that doubt.
    if (r) {
        EXPECT_EQ(r->status, 413);
        EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
    }
    // a body of exactly the limit is answered; one byte more is refused from its length alone
    std::string at_limit = "[]" + std::string(MAX_BODY - 2, ' ');
    // Two bytes of "[]" plus MAX_BODY - 2 spaces make exactly MAX_BODY, and JSON allows the
    // trailing blanks.
    r = c.Post("/api/state", at_limit, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(Json::parse(r->body), (Json{{"ok", true}, {"state", nullptr}}));
    EXPECT_EQ(s.raw("POST /api/state HTTP/1.1\r\nHost: " + s.host() +
                    "\r\nContent-Length: " + std::to_string(MAX_BODY + 1) + "\r\n\r\n"),
              413);
    // the length is refused before the body is sent
    EXPECT_EQ(s.raw("POST /api/state HTTP/1.1\r\nHost: " + s.host() + "\r\nContent-Length: 99999999\r\n\r\n"), 413);
    // A length that is no number, or is negative as in the last raw request, counts as a malformed
    // request (400), not as an oversized one (413).
    EXPECT_EQ(s.raw("POST /api/state HTTP/1.1\r\nHost: " + s.host() + "\r\nContent-Length: abc\r\n\r\n"), 400);
    EXPECT_EQ(s.raw("POST /api/state HTTP/1.1\r\nHost: " + s.host() + "\r\n\r\n"), 200);  // no length: no body
    EXPECT_EQ(s.raw("POST /api/state HTTP/1.1\r\nHost: " + s.host() + "\r\nContent-Length: -1\r\n\r\n"), 400);
    // serving goes on
    r = c.Post("/api/state", "", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
}

// Bodies sent in chunks, or without any length, are held to the same cap as declared ones.
TEST(DevServer, ChunkedAndUnmeasuredBodiesAreCapped) {
    Served s;
    // Frames data as one HTTP chunk: size in hex, line end, data, line end. chunk("[") gives
    // "1\r\n[\r\n". The closing zero chunk is not added, so each case appends its own.
    auto chunk = [](const std::string& data) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", data.size());
        return size + data + "\r\n";
    };
    const std::string head = "POST /api/state HTTP/1.1\r\nHost: " + s.host() + "\r\n";
    const std::string chunked = head + "Transfer-Encoding: chunked\r\n\r\n";
    // One half fits under the cap, but two together pass it by one or two bytes, so the 413
    // depends on adding up the chunks.
    const std::string half(MAX_BODY / 2 + 1, ' ');
    struct Case {
        const char* what;
        std::string request;
        int status;
    };
    // The identity case gives no length, so its body runs until the connection ends. The form
    // upload declares 4 bytes, just the length of "[1,2", and must get a 400 like other unusable
    // bodies.
    const Case cases[] = {
        {"small chunks", chunked + chunk("[") + chunk("]") + "0\r\n\r\n", 200},
        {"chunks over the cap", chunked + chunk(half) + chunk(half) + chunk("[]") + "0\r\n\r\n", 413},
        {"one chunk over the cap", chunked + chunk(std::string(MAX_BODY + 1, ' ')) + "0\r\n\r\n", 413},
        {"a broken chunk", chunked + "zz\r\n[]\r\n0\r\n\r\n", 400},
        {"no length, read to the end", head + "Transfer-Encoding: identity\r\nConnection: close\r\n\r\n" +
                                           std::string(MAX_BODY + 10, ' '), 413},
        {"a form upload", head + "Content-Type: multipart/form-data; boundary=x\r\nContent-Length: 4\r\n\r\n[1,2", 400},
    };
    // raw opens a new connection for each case, so a refused body cannot spoil the next request.
    for (const auto& c : cases) EXPECT_EQ(s.raw(c.request), c.status) << c.what;
    auto r = s.client().Post("/api/state", "", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
}

// An oversized body is refused with the connection's end: what the client sent after the part
// read is never taken for a request of its own, however the body was framed.
TEST(DevServer, AnOversizedBodyEndsItsConnection) {
    Served s;
    const std::string head = "POST /api/state HTTP/1.1\r\nHost: " + s.host() + "\r\n";
    const std::string hello = "POST /api/hello HTTP/1.1\r\nHost: " + s.host() + "\r\nContent-Length: 2\r\n\r\n[]";
    // Grows to at least 32 KB of whole requests. Behind MAX_BODY - 16 KB of blanks they carry the
    // body at least 16 KB over the cap, and the cap itself falls among the requests, where
    // leftovers would look like new ones.
    std::string hellos;
    while (hellos.size() < 32 * 1024) hellos += hello;
    // a body over the cap whose last part is a run of whole requests
    const std::string body = std::string(MAX_BODY - 16 * 1024, ' ') + hellos;
    // The chunk size line in hex, without its line end; the "one chunk" case puts the line end in
    // front of the body.
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", body.size());
    struct Case {
        const char* what;
        std::string request;
    };
    // In the declared case the requests follow the headers directly, so a server that kept reading
    // after its refusal would answer them with hello.
    const Case cases[] = {
        {"declared length", head + "Content-Length: " + std::to_string(MAX_BODY + 1) + "\r\n\r\n" + hellos},
        {"one chunk", head + "Transfer-Encoding: chunked\r\n\r\n" + size + body + "\r\n0\r\n\r\n"},
    };
    for (const auto& c : cases) {
        // raw() stops after one read, so this test opens its own socket and collects all that
        // comes back until the connection ends.
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(s.port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        // Bounds each send and recv to ten seconds. A timed-out call returns -1, which ends its
        // loop, so a connection left open cannot hang the test.
        timeval wait{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        // the server may end the connection before all is sent
        for (std::size_t sent = 0; sent < c.request.size();) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
            // SIGPIPE would end the whole test program. send may also take only part of the data,
            // so the loop resumes from sent.
            ssize_t n = ::send(fd, c.request.data() + sent, c.request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        std::string answer;
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<std::size_t>(n));
        ::close(fd);
        // Keeps the line end of the last header, so the search for "\r\nConnection: close\r\n"
        // matches in any position. With no blank line found, npos + 2 wraps round to 1 and the
        // head is one character at most, which fails the status check.
        const std::string head = answer.substr(0, answer.find("\r\n\r\n") + 2);
        // rfind with position 0 can only match at the start, so this asks whether the answer
        // begins with the 413 status line.
        EXPECT_EQ(head.rfind("HTTP/1.1 413 ", 0), 0u) << c.what << ": " << head;
        EXPECT_NE(head.find("\r\nConnection: close\r\n"), std::string::npos) << c.what << ": " << head;
        // Searching from offset 1 skips the first status line; another one would mean that part of
        // the body was taken for a request.
        EXPECT_EQ(answer.find("HTTP/1.1 ", 1), std::string::npos) << c.what << ": a second answer in " << answer;
    }
}

TEST(DevServer, StaticFilesOnlyFromThePagesFolder) {
    Served s;
    auto c = s.client();
    auto r = c.Get("/");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "<!doctype html><title>界面</title>");
    EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=utf-8");
    r = c.Get("/app.js");
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
    r = c.Head("/app.js");
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(r->body.empty());
    // An escape from the folder gets the same 404 as a missing file, whether by link, by dots or
    // by dots written as %2e.
    for (const char* path : {"/missing.js", "/link.txt", "/../secret.txt", "/%2e%2e/secret.txt"}) {
        auto m = c.Get(path);
        ASSERT_TRUE(m) << path;
        EXPECT_EQ(m->status, 404) << path;
        EXPECT_EQ(m->get_header_value("Cache-Control"), "no-store") << path;
    }
    // Sent through a plain socket so that the dots reach the server exactly as written.
    EXPECT_EQ(s.raw("GET /../secret.txt HTTP/1.1\r\nHost: " + s.host() + "\r\n\r\n"), 404);
}

TEST(DevServer, ProgressIsAnsweredWhileAnOpeningRuns) {
    Served s;
    // Shared by the test and the thread that runs the opening: inside says that the hook has been
    // reached, release lets it return.
    std::atomic<bool> inside{false}, release{false};
    // Progress is reported before inside is set, so once the test sees inside, 0.5 is already
    // there to be asked for. The hook then holds the opening until release.
    s.rig.on_open = [&](FakeSession&, const fs::path&, bool, const kv::progress::Progress& p) {
        p(0.5, "读页面");
        inside = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    fs::path d = s.rig.drawing();
    // The post does not return until the opening ends, so it needs its own thread and client.
    std::thread opener([&] {
        auto c = s.client();
        c.Post("/api/open", Json::array({d.string()}).dump(), "application/json");
    });
    while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    for (int i = 0; i < 3; ++i) {
        auto c = s.client();
        auto r = c.Post("/api/progress", "", "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(Json::parse(r->body), (Json{{"ok", true}, {"busy", true}, {"at", 0.5}, {"text", "读页面"}}));
    }
    // Release must come before join, because the opener waits for the hook to finish.
    release = true;
    opener.join();
}

TEST(DevServer, ATakenPortFailsNamingIt) {
    Served s;
    DevServer second(*s.rig.api, s.web);
    try {
        second.bind(s.port);
        // Reached only if the second bind did not throw.
        ADD_FAILURE() << "bound twice";
    } catch (const kv::OsError& e) {
        EXPECT_NE(std::string(e.what()).find("端口 " + std::to_string(s.port)), std::string::npos) << e.what();
    }
    // Brackets inside a string do not count: the outer array, the object and the inner array make
    // 3.
    EXPECT_EQ(json_depth("[\"[[[\", {\"a\": [1]}]"), 3);
}

TEST(DevServer, TheSessionHeaderReachesTheBridge) {
    Served s;
    // The session of the first drawing goes stale when the next line opens a second one.
    const std::string first = s.rig.call("open", {s.rig.drawing("甲.pdf").string()})["state"]["session"];
    s.rig.call("open", {s.rig.drawing("乙.pdf").string()});
    auto c = s.client();
    auto r = c.Post("/api/renumber", {{"X-Session", first}}, "[]", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(Json::parse(r->body), (Json{{"ok", false}, {"error", "图纸已经换了，请重新打开"}}));
    // Without the header no session is compared, and the call goes to the drawing now open.
    r = c.Post("/api/renumber", "[]", "application/json");
    EXPECT_EQ(Json::parse(r->body)["ok"], true);
    // the window's transport names it in the message
    Json m = {{"method", "renumber"}, {"args", Json::array()}, {"session", first}};
    EXPECT_EQ(Json::parse(answer_message(*s.rig.api, m.dump()))["error"], "图纸已经换了，请重新打开");
    // A null session counts as none given; a number, below, makes the whole message malformed.
    m["session"] = nullptr;
    EXPECT_EQ(Json::parse(answer_message(*s.rig.api, m.dump()))["ok"], true);
    m["session"] = 5;
    EXPECT_EQ(answer_message(*s.rig.api, m.dump()), "{\"ok\": false, \"error\": \"程序出错\"}");
}

TEST(WindowTransport, AnswersWhatTheHttpBridgeServesAndRefusesTheRest) {
    Rig rig(false, "window_transport");
    const std::string refused = "{\"ok\": false, \"error\": \"程序出错\"}";
    struct Case {
        std::string message, answer;
    } cases[] = {
        {R"({"method":"state","args":[]})", R"({"ok":true,"state":null})"},
        {R"({"method":"state"})", R"({"ok":true,"state":null})"},
        {R"({"method":"page_image","args":[0]})", R"({"ok":false,"error":"还没打开图纸"})"},
        // A wrapped method keeps the call contract for a wrong number of arguments.
        {R"({"method":"state","args":[1,2,3]})", ""},
        {R"({"method":"progress","args":[1]})", refused},
        {R"({"method":"_open","args":[]})", refused},
        {R"({"method":"nosuch","args":[]})", refused},
        {R"({"method":3,"args":[]})", refused},
        {R"({"method":"state","args":{}})", refused},
        {R"(["state"])", refused},
        {"not json", refused},
        {"", refused},
        {R"({"method":"state","args":)" + std::string(70, '[') + std::string(70, ']') + "}", refused},
    };
    for (const auto& c : cases) {
        std::string got = answer_message(*rig.api, c.message);
        // An empty expected answer marks the case whose error text is not fixed in full, so only
        // ok and a part of the error are checked. The others must match byte for byte, including
        // the spaces that the refusal has and the normal answers lack.
        if (c.answer.empty()) {
            Json a = Json::parse(got);
            EXPECT_EQ(a["ok"], false) << c.message;
            EXPECT_NE(a["error"].get<std::string>().find("程序出错"), std::string::npos) << c.message;
        } else {
            EXPECT_EQ(got, c.answer) << c.message;
        }
    }
}
