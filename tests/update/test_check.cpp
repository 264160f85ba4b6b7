// Update sources, the request operation and the manifest check, against loopback servers.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/config.hpp"
#include "loopback.hpp"
#include "updater/check.hpp"
#include "updater/check_internal.hpp"
#include "updater/http.hpp"
#include "updater/http_internal.hpp"

using namespace kv::updater;
using kv::test::LoopbackServer;
using kv::test::Reply;

namespace {

// Sets the address override for one scope. A null pointer removes the variable while "" sets it to
// empty, two states the tests tell apart. The destructor removes the variable and does not bring
// back an earlier value, so guards should not be nested.
struct EnvGuard {
    explicit EnvGuard(const char* v) {
        if (v) ::setenv(UPDATE_URL_ENV, v, 1);
        else ::unsetenv(UPDATE_URL_ENV);
    }
    ~EnvGuard() { ::unsetenv(UPDATE_URL_ENV); }
};

// Points the configuration at a folder holding update.json with the given text (none: no file).
void config_with(const char* update_json) {
    auto dir = kv::test::temp_dir("config");
    if (update_json) kv::test::write_file(dir / "update.json", update_json);
    kv::config::set_dir_for_tests(dir);
    // The cache has to be dropped after the folder changes, or a configuration read earlier could
    // still be served.
    kv::config::reset_cache_for_tests();
}

// One key pair, made on first use, serves the whole process, so manifests signed in one place
// verify against the public half passed to check().
const SigningKey& key() {
    static SigningKey k = SigningKey::generate();
    return k;
}

std::string get_text(const std::string& url, double timeout = 5) {
    std::string out;
    Response r;
    // Returning true asks for more data. The pieces are joined in order, and errors from http_get
    // pass through to the caller.
    r.data = [&](std::string_view p) {
        out.append(p);
        return true;
    };
    http_get(url, timeout, r);
    return out;
}

}  // namespace

TEST(Sources, OverrideTable) {
    struct Case {
        const char* env;
        std::vector<Source> want;
    };
    const std::vector<Case> cases = {
        {"http://127.0.0.1:1", {{"指定地址 1", "http://127.0.0.1:1/latest.txt", "http://127.0.0.1:1/"}}},
        {"http://h/x///", {{"指定地址 1", "http://h/x/latest.txt", "http://h/x/"}}},
        {"a,,b ", {{"指定地址 1", "a/latest.txt", "a/"}, {"指定地址 2", "/latest.txt", "/"},
                   {"指定地址 3", "b /latest.txt", "b /"}}},
    };
    // A valid mirror is configured on purpose: its absence from the expected lists shows that the
    // override replaces the configuration.
    config_with(R"({"mirrors": ["https://m.example/"]})");
    for (const Case& c : cases) {
        EnvGuard env(c.env);
        EXPECT_EQ(sources(), c.want) << c.env;
    }
}

TEST(Sources, ReleaseAndMirrors) {
    // An empty override counts as none, so the configured sources apply.
    EnvGuard env("");
    kv::test::LogCapture log;
    // Ten entries, of which two are accepted. The others have an uppercase host, a port, a path,
    // plain http, no final slash, a number, null and a repeat, which gives the eight warnings
    // expected below.
    config_with(R"({"mirrors": ["https://m1.example/", "https://M2.example/", "https://m3.example:8/",
                    "https://m4.example/x/", "http://m5.example/", "https://m6.example", 7, null,
                    "https://m1.example/", "https://m-7.example/"]})");
    auto s = sources();
    ASSERT_EQ(s.size(), 3u);
    // The {version} placeholder is still unfilled at this stage.
    EXPECT_EQ(s[0], (Source{"GitHub", RELEASES() + "/latest/download/latest.txt", RELEASES() + "/download/v{version}/"}));
    EXPECT_EQ(s[1].name, "m1.example");
    // A mirror works as a prefix: the complete release address follows its own.
    EXPECT_EQ(s[1].manifest_url, "https://m1.example/" + RELEASES() + "/latest/download/latest.txt");
    EXPECT_EQ(s[1].base, "https://m1.example/" + RELEASES() + "/download/v{version}/");
    EXPECT_EQ(s[2].name, "m-7.example");
    EXPECT_EQ(log.count("镜像前缀写得不对或重复，跳过："), 8);
    EXPECT_TRUE(log.has("跳过：'https://M2.example/'"));
    EXPECT_TRUE(log.has("跳过：null"));
    EXPECT_TRUE(log.has("跳过：7"));
}

TEST(Sources, UnreadableOrOddConfiguration) {
    EnvGuard env(nullptr);
    struct Case {
        const char* json;
        bool warns;
    };
    // A missing file, broken JSON and a top level that is no object each warn once. An object
    // whose mirrors are absent or of the wrong type is accepted silently. GitHub remains in all
    // six cases.
    for (Case c : {Case{nullptr, true}, Case{"{nope", true}, Case{"[1]", true}, Case{"{}", false},
                   Case{R"({"mirrors": "https://m.example/"})", false}, Case{R"({"mirrors": {}})", false}}) {
        // A new capture for each case keeps the counts from adding up over the loop.
        kv::test::LogCapture log;
        config_with(c.json);
        EXPECT_EQ(sources().size(), 1u) << (c.json ? c.json : "(no file)");
        EXPECT_EQ(log.count("读不到镜像配置 config/update.json，只用 GitHub："), c.warns ? 1 : 0);
    }
}

TEST(Http, RequestFormAndAnswers) {
    LoopbackServer srv;
    srv.set("/ok", Reply{200, "hello"});
    srv.set("/moved", Reply{302, "", srv.base() + "/ok"});
    srv.set("/gone", Reply{410, "error body"});
    EXPECT_EQ(get_text(srv.base() + "/ok"), "hello");
    EXPECT_EQ(get_text(srv.base() + "/moved?x=1"), "hello");
    auto seen = srv.seen();
    // Two calls make three requests, since the redirect from /moved leads to a second one for /ok.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].ua, "Korvane-Updater");
    EXPECT_FALSE(seen[0].t.empty());
    // The time is joined with "&" when a query exists already and with "?" otherwise.
    EXPECT_EQ(kv::updater::detail::with_time("http://a/b?x=1", 5), "http://a/b?x=1&t=5");
    EXPECT_EQ(kv::updater::detail::with_time("http://a/b", 5), "http://a/b?t=5");

    std::string delivered;
    Response r;
    r.data = [&](std::string_view p) {
        delivered.append(p);
        return true;
    };
    try {
        http_get(srv.base() + "/gone", 5, r);
        FAIL() << "no error";
    } catch (const NetworkError& e) {
        EXPECT_STREQ(e.what(), "服务器回答 410");
    }
    // The body of an error answer must not reach the callback, or a caller could take an error
    // page for content.
    EXPECT_EQ(delivered, "");
    EXPECT_THROW(get_text(srv.base() + "/missing"), NetworkError);
}

TEST(Http, FailuresReadForPeople) {
    LoopbackServer srv;
    // Answers after 3 s against a timeout of 1 s.
    srv.set("/slow", Reply{200, "late", "", 3.0});
    srv.set("/redirect-ftp", Reply{302, "", "ftp://127.0.0.1/x"});
    try {
        get_text(srv.base() + "/slow", 1);
        FAIL();
    } catch (const TimeoutError& e) {
        EXPECT_STREQ(e.what(), "网络超时");
    }
    EXPECT_THROW(get_text(srv.base() + "/redirect-ftp"), NetworkError);
    std::string closed;
    {
        // Creating and destroying a server yields a port that was just in use and has no listener
        // now, so the connection is refused.
        LoopbackServer gone;
        closed = gone.base();
    }
    try {
        get_text(closed + "/x");
        FAIL();
    } catch (const NetworkError& e) {
        // The message names the host without the port.
        EXPECT_STREQ(e.what(), "连不上服务器 127.0.0.1");
    }
}

TEST(Http, HttpsWithTrustedTestCertificateOnly) {
    LoopbackServer tls(true);
    tls.set("/ok", Reply{200, "secure"});
    kv::updater::detail::set_ca_file_for_tests(tls.cert_file());
    EXPECT_EQ(get_text(tls.base() + "/ok"), "secure");
    // an http address redirected to https
    LoopbackServer plain;
    plain.set("/up", Reply{301, "", tls.base() + "/ok"});
    EXPECT_EQ(get_text(plain.base() + "/up"), "secure");
    // This server makes its own key and certificate. Its address and names equal the first one's,
    // so the refusal can only come from the missing trust.
    LoopbackServer other(true);
    other.set("/ok", Reply{200, "x"});
    try {
        get_text(other.base() + "/ok");
        FAIL();
    } catch (const NetworkError& e) {
        EXPECT_STREQ(e.what(), "服务器证书不对");
    }
    // The trusted file is a process-wide setting and would otherwise carry over into later tests.
    kv::updater::detail::set_ca_file_for_tests({});
}

TEST(Http, CallbackErrorsComeBackUnchanged) {
    LoopbackServer srv;
    srv.set("/ok", Reply{200, std::string(100000, 'x')});
    Response r;
    // The exception is thrown while the body is being received; it must arrive with its own type
    // and not turned into a NetworkError.
    r.data = [](std::string_view) -> bool { throw kv::ValueError("停"); };
    EXPECT_THROW(http_get(srv.base() + "/ok", 5, r), kv::ValueError);
}

TEST(Check, NewestFirstThenTheRest) {
    config_with(R"({"mirrors": []})");
    kv::updater::detail::set_check_times_for_tests(2, 3);
    LoopbackServer a, b, c, d, e;
    auto serve = [&](LoopbackServer& s, const std::string& version, double delay = 0, const std::string& notes = "") {
        Manifest m = kv::test::manifest_for(version, "p.zip", "bytes");
        m.notes = notes;
        // The added newline shows that check() accepts white space after the signed text.
        s.set("/latest.txt", Reply{200, sign_manifest(m, key()) + "\n", "", delay});
    };
    // two sources with the newest version: the manifest that arrived first is taken
    serve(a, "1.0.5");
    // The delay of 0.3 s lets the fourth source answer first with the same version, so the notes
    // reveal which manifest was taken.
    serve(b, "1.1.0", 0.3, "后到");
    c.set("/latest.txt", Reply{404, "no"});
    serve(d, "1.1.0", 0, "先到");
    e.set("/latest.txt", Reply{200, "KVUP1.garbage.sig"});
    // Position in this list gives the numbers in the source names: a is 1 and e is 5.
    std::string env = a.base() + "," + b.base() + "," + c.base() + "," + d.base() + "," + e.base();
    EnvGuard g(env.c_str());
    kv::test::LogCapture log;
    auto r = check("1.0.0", {key().public_b64()});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->manifest.version, "1.1.0");
    EXPECT_EQ(r->manifest.notes, "先到");
    std::vector<std::string> names;
    for (const Source& s : r->sources) names.push_back(s.name);
    // Sources offering the newest version lead, in configured order and not by arrival: 2 before
    // 4, although 4 answered first. The rest follow in order, including those that failed.
    EXPECT_EQ(names, (std::vector<std::string>{"指定地址 2", "指定地址 4", "指定地址 1", "指定地址 3", "指定地址 5"}));
    EXPECT_TRUE(log.has("[更新] 指定地址 3 取不到清单：服务器回答 404"));
    EXPECT_TRUE(log.has("[更新] 指定地址 5 的清单验签或格式不对，不认"));
    // An offer equal to the installed version is no update, and neither, in the next line, is an
    // older one.
    EXPECT_FALSE(check("1.1.0", {key().public_b64()}));
    EXPECT_FALSE(check("1.2.0", {key().public_b64()}));
    kv::updater::detail::set_check_times_for_tests(0, 0);
}

TEST(Check, LateAndOversizedAnswers) {
    config_with(R"({"mirrors": []})");
    kv::updater::detail::set_check_times_for_tests(5, 0.5);
    LoopbackServer fast, late, big;
    Manifest m = kv::test::manifest_for("1.1.0", "p.zip", "bytes");
    fast.set("/latest.txt", Reply{200, sign_manifest(m, key())});
    m.version = "1.2.0";
    // Carries a newer version than the fast source but answers after 1.5 s, too late to be chosen.
    late.set("/latest.txt", Reply{200, sign_manifest(m, key()), "", 1.5});
    m.version = "1.3.0";
    m.notes = std::string(1900, 'n');
    // 65526 spaces leave room for 10 bytes of manifest within 65536. The signature itself is good,
    // so the rejection comes from the size of the answer.
    std::string padded = std::string(65536 - 10, ' ') + sign_manifest(m, key());
    big.set("/latest.txt", Reply{200, padded});
    std::string env = late.base() + "," + fast.base() + "," + big.base();
    EnvGuard g(env.c_str());
    kv::test::LogCapture log;
    auto r = check("1.0.0", {key().public_b64()});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->manifest.version, "1.1.0");
    // A late or rejected source loses its say on the version but stays in the list for the
    // download.
    ASSERT_EQ(r->sources.size(), 3u);
    EXPECT_EQ(r->sources[0].name, "指定地址 2");
    EXPECT_EQ(r->sources[1].name, "指定地址 1");
    EXPECT_TRUE(log.has("[更新] 指定地址 3 的清单验签或格式不对，不认"));
    kv::updater::detail::set_check_times_for_tests(0, 0);
}
