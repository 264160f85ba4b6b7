/*
 * Runs one blocking GET through libcurl and streams a successful body to the caller's Response.
 * The header callback decides from the status whether the receiver is opened, the data callback
 * forwards pieces, and both leave their outcome in a Transfer that http_get reads after the
 * transfer. From that and libcurl's result it returns normally, rethrows the receiver's exception,
 * or throws a network or timeout error. The only shared state is the CA file path and the one-time
 * libcurl set-up.
 */
#include "updater/http.hpp"

#include <curl/curl.h>

#include <chrono>
#include <cmath>
#include <exception>
#include <mutex>

#include "core/applog.hpp"
#include "updater/http_internal.hpp"

namespace kv::updater {

namespace {

std::mutex g_ca_mu;
std::string g_ca_file;

std::string ca_file() {
    std::lock_guard lk(g_ca_mu);
    return g_ca_file;
}

std::string host_of(const std::string& url) {
    std::string host;
    if (CURLU* u = curl_url()) {
        char* h = nullptr;
        if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h)
            host = h;
        curl_free(h);
        curl_url_cleanup(u);
    }
    // A URL that cannot be parsed is returned whole, so messages built from it still name
    // something.
    return host.empty() ? url : host;
}

// Lives on the stack of http_get and is reached by the callbacks through a raw pointer, so it must
// outlast curl_easy_perform.
struct Transfer {
    CURL* curl = nullptr;
    const Response* into = nullptr;
    long status = 0;
    bool opened = false;
    bool stopped = false;  // the receiver asked to stop: a complete read
    std::exception_ptr error;
};

bool is_ok(long status) { return status >= 200 && status < 300; }

// Called per header line; the blank line ends one answer's headers.
size_t on_header(char* buf, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * n;
    try {
        // A line of at most two bytes starting with CR or LF is the blank one. The status is read
        // only here, once per answer, so after a redirect it belongs to the latest answer.
        if (len <= 2 && (len == 0 || buf[0] == '\r' || buf[0] == '\n')) {
            long code = 0;
            curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
            t->status = code;
            if (code >= 100 && code < 200) return len;  // an interim answer
            if (code >= 300 && code < 400) return len;  // followed by libcurl, or refused after the transfer
            // Returning less than len makes libcurl abort with CURLE_WRITE_ERROR; http_get then
            // reports the saved status.
            if (!is_ok(code)) return 0;  // stop: no byte of an error body is delivered
            if (!t->opened) {
                t->opened = true;
                if (t->into->opened) t->into->opened();
            }
        }
        return len;
    } catch (...) {
        // An exception must not travel through libcurl's C frames, so it is stored and thrown
        // again after the transfer.
        t->error = std::current_exception();
        return 0;
    }
}

size_t on_data(char* buf, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * n;
    try {
        if (!t->opened) {
            // answers without headers (HTTP/0.9) never come here: libcurl refuses them by default
            long code = 0;
            curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
            t->status = code;
            // Also reached by a 3xx answer that has a body but no redirect to follow; its body is
            // refused here.
            if (!is_ok(code)) return 0;
            t->opened = true;
            if (t->into->opened) t->into->opened();
        }
        if (t->into->data && !t->into->data(std::string_view(buf, len))) {
            // Returning 0 looks like a write failure to libcurl, and this flag is what tells a
            // wanted stop from a real one.
            t->stopped = true;
            return 0;
        }
        return len;
    } catch (...) {
        t->error = std::current_exception();
        return 0;
    }
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

namespace detail {

std::string with_time(const std::string& url, long long now) {
    // The changing parameter gives a new address every second, so a cache keyed by URL does not
    // answer with an old copy. "a.json" becomes "a.json?t=1700000000", while "a.json?k=1" gets
    // "&t=1700000000".
    return url + (url.find('?') != std::string::npos ? "&" : "?") + "t=" + std::to_string(now);
}

void set_ca_file_for_tests(const std::filesystem::path& pem) {
    std::lock_guard lk(g_ca_mu);
    g_ca_file = pem.string();
}

}  // namespace detail

void http_get(const std::string& url, double timeout_s, const Response& into, std::size_t piece_max) {
    global_init();
    auto log = applog::get_logger("src.updater");
    long long now = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    std::string full = detail::with_time(url, now);
    // Keeps the conversions to long below in range; NaN, infinity, zero and negative values become
    // 1 s.
    if (!std::isfinite(timeout_s) || timeout_s <= 0) timeout_s = 1;
    if (timeout_s > 3600) timeout_s = 3600;

    CURL* c = curl_easy_init();
    if (!c) throw NetworkError("网络组件初始化失败");
    Transfer t;
    t.curl = c;
    t.into = &into;
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_slist* headers = curl_slist_append(nullptr, (std::string("User-Agent: ") + UA).c_str());
    curl_easy_setopt(c, CURLOPT_URL, full.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    // Timeouts must not rely on signals, which are process-wide and unsuitable with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are held to the same two protocols, so a server cannot send the client on to a
    // file: address.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout_s * 1000));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Together with the 1 byte/s limit this ends a stalled transfer, not a long one: there is no
    // cap on the total time. Rounding up keeps 0.4 s from becoming 0, which would switch the check
    // off.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::ceil(timeout_s)));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    if (piece_max) curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(piece_max));
    std::string ca = ca_file();
    if (!ca.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());

    CURLcode rc = curl_easy_perform(c);
    // libcurl does not copy the header list, so it may be freed only after the transfer.
    curl_slist_free_all(headers);
    curl_easy_cleanup(c);

    // Must come first: a callback that threw also produces CURLE_WRITE_ERROR and would otherwise
    // be reported as a broken connection.
    if (t.error) std::rethrow_exception(t.error);
    if (rc == CURLE_OK || (t.stopped && rc == CURLE_WRITE_ERROR)) {
        // Covers a refused answer that still ended normally, such as a 304 without a body.
        if (!t.opened && !is_ok(t.status)) throw NetworkError("服务器回答 " + std::to_string(t.status));
        if (!t.opened) {
            t.opened = true;
            if (into.opened) into.opened();
        }
        return;
    }
    std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    std::string host = host_of(url);
    // A 3xx status is blamed only when its own body was refused. If a 302 leads to a host that
    // cannot be reached, the status is still 302 but rc is CURLE_COULDNT_CONNECT, so the switch
    // below reports the connection.
    if (t.status && !is_ok(t.status) && !(t.status >= 300 && t.status < 400 && rc != CURLE_WRITE_ERROR)) {
        log.info("[更新] %s 的回答：HTTP %d", host, t.status);
        throw NetworkError("服务器回答 " + std::to_string(t.status));
    }
    log.info("[更新] 请求 %s 没成功：%s", host, detail);
    switch (rc) {
        case CURLE_OPERATION_TIMEDOUT: throw TimeoutError("网络超时");
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT: throw NetworkError("连不上服务器 " + host);
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH: throw NetworkError("服务器证书不对");
        case CURLE_TOO_MANY_REDIRECTS: throw NetworkError("服务器转向太多次（" + host + "）");
        case CURLE_UNSUPPORTED_PROTOCOL: throw NetworkError("服务器转到了不支持的地址（" + host + "）");
        // Also taken when a 2xx body breaks off midway, so the receiver may already have been
        // given part of the data.
        default: throw NetworkError("网络连接断了（" + host + "）");
    }
}

}  // namespace kv::updater
