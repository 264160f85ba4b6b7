// The one request operation of the self-update, on libcurl.
//
// A GET with the User-Agent "Korvane-Updater" and "t=<seconds>" appended to the address,
// following http and https redirects only, checking certificates against the system's store,
// with a time-out for connecting and a speed floor of one byte per time-out as the read
// time-out (there is no total time-out). A final status other than 2xx is an error and no
// byte of its body is delivered. The English of libcurl goes to the log ("src.updater");
// the errors carry texts for people: "连不上服务器 <host>", "网络超时", "服务器证书不对",
// "服务器回答 <status>", "网络连接断了（<host>）".
#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "util/errors.hpp"

namespace kv::updater {

inline constexpr const char* UA = "Korvane-Updater";

// A failed request (connection, certificate, status, transfer).
class NetworkError : public OsError, public UserFacing {
public:
    explicit NetworkError(const std::string& msg) : OsError(msg) {}
};
// A request that timed out (also the download's speed floor).
class TimeoutError : public NetworkError {
public:
    using NetworkError::NetworkError;
};

struct Response {
    // Called once, when the final answer's 2xx status is known, before any data.
    std::function<void()> opened;
    // Called with each piece of the body in order; returning false ends the transfer,
    // which then counts as complete.
    std::function<bool(std::string_view piece)> data;
};

// Sends the request and streams the body into `into`. An exception thrown by a callback
// stops the transfer and is rethrown here unchanged. piece_max caps the size of the
// pieces (0: libcurl's default).
void http_get(const std::string& url, double timeout_s, const Response& into, std::size_t piece_max = 0);

}  // namespace kv::updater
