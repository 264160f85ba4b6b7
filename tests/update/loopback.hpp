// A scripted HTTP/HTTPS server on 127.0.0.1 (ephemeral port) for the update tests, and
// the helpers that make release fixtures: private temporary folders, packages, tokens.
#pragma once
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "updater/manifest.hpp"

namespace kv::test {

struct Reply {
    int status = 200;
    std::string body;
    std::string location;        // a redirect target (with status 301/302/307)
    double delay = 0;            // seconds before the answer
    long long cut_at = -1;       // send only this many bytes of the declared body, then drop
    bool extra_byte = false;     // one byte more than the body
    double drip_bps = 0;         // send the body slowly, in small pieces
    std::filesystem::path file;  // stream this file instead of body
};

struct Seen {
    std::string path;
    std::string t;   // the "t" query value
    std::string ua;  // User-Agent
};

class LoopbackServer {
public:
    explicit LoopbackServer(bool https = false);
    ~LoopbackServer();
    // "http://127.0.0.1:<port>" (or https).
    std::string base() const;
    void set(const std::string& path, Reply r);
    std::vector<Seen> seen() const;
    int hits(const std::string& path) const;
    // The server's certificate (PEM file) for HTTPS, to be trusted by the client.
    const std::filesystem::path& cert_file() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A fresh private folder below $KV_TEST_TMP (or the system's temp), unique per process.
std::filesystem::path temp_dir(const std::string& name);

// Writes a file (with parents).
void write_file(const std::filesystem::path& p, const std::string& bytes, unsigned mode = 0644);
std::string read_file(const std::filesystem::path& p);
std::string sha256_hex(const std::string& bytes);

// A small program tree: Velqor (0755), _internal/config/update.json, _internal/lib/x.so.
void make_program_tree(const std::filesystem::path& dir, const std::string& tag);

// A manifest for a package's bytes.
updater::Manifest manifest_for(const std::string& version, const std::string& file, const std::string& bytes);

// Collects the log lines of "src" while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<std::string> lines() const;
    bool has(const std::string& part) const;
    int count(const std::string& part) const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace kv::test
