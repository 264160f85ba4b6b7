/*
 * Serves scripted replies over HTTP or HTTPS on a background thread and builds the fixtures that
 * the update tests feed through it. A test stores replies by path, points the code under test at
 * the server's address, then reads back which requests arrived. Handlers run on pool threads, so
 * the reply table and the request record share one mutex. The remaining helpers make folders,
 * files, digests and manifests below one directory per process, and a log collector gathers
 * messages while it lives.
 */
#include "loopback.hpp"

#include "core/applog.hpp"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace kv::test {

namespace fs = std::filesystem;

namespace {
// Makes folder names unique within the process: temp_dir takes the next number on each call, and
// the atomic keeps concurrent callers from drawing the same one.
std::atomic<int> g_seq{0};

// Every test process keeps its data folder in its own temporary folder.
const bool g_private_data = [] {
    // An unset variable and an empty one are treated alike: both fall back to the system's
    // temporary folder.
    const char* base = std::getenv("KV_TEST_TMP");
    fs::path root = (base && *base) ? fs::path(base) : fs::temp_directory_path();
    // Shares its parent with temp_dir: process 4711 gets update-4711/localappdata, next to folders
    // such as update-4711/cert-0.
    fs::path d = root / ("update-" + std::to_string(::getpid())) / "localappdata";
    // The initialiser runs for its side effects during static initialisation, so no test has to
    // ask for the private data folder.
    fs::create_directories(d);
    ::setenv("LOCALAPPDATA", d.c_str(), 1);
    return true;
}();

// A self-signed certificate for 127.0.0.1 with a fresh P-256 key.
void make_cert(X509*& cert, EVP_PKEY*& key) {
    // The caller owns both objects and has to free them.
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    // The field counts from zero, so 2 means X.509 version 3, which the extensions added below
    // require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Starting an hour in the past keeps the certificate valid at once even with a slightly
    // different clock; it runs out a day (86400 s) from now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                               -1, 0);
    // Issuer equal to subject makes the certificate its own root, so a client needs just this one
    // file to verify it.
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    // Clients connect by address, so the address must stand in the alternative name as an IP
    // entry. CA:TRUE lets the same certificate act as the trust anchor.
    for (auto [nid, val] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                            std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, val);
        X509_add_ext(cert, ext, -1);
        // X509_add_ext stores a copy, so this one still has to be freed here.
        X509_EXTENSION_free(ext);
    }
    // Signing comes last because the signature covers all fields and extensions set above; a later
    // change would invalidate it.
    X509_sign(cert, key, EVP_sha256());
}
}  // namespace

struct LoopbackServer::Impl {
    std::unique_ptr<httplib::Server> srv;
    std::thread th;
    int port = 0;
    bool https = false;
    fs::path cert;
    // Guards replies and seen, which the test thread and the pool threads both touch. The other
    // members are set up in the constructor and need no lock for reading afterwards.
    mutable std::mutex mu;
    std::map<std::string, Reply> replies;
    std::vector<Seen> seen;
};

LoopbackServer::LoopbackServer(bool https) : impl_(std::make_unique<Impl>()) {
    impl_->https = https;
    if (https) {
        X509* cert = nullptr;
        EVP_PKEY* key = nullptr;
        make_cert(cert, key);
        // Each HTTPS server gets its own folder, so two servers in one test keep separate
        // certificate files.
        impl_->cert = temp_dir("cert") / "server.crt";
        FILE* f = std::fopen(impl_->cert.c_str(), "wb");
        PEM_write_X509(f, cert);
        std::fclose(f);
        // The TLS context takes its own references to certificate and key, so the local ones can
        // be released right after.
        impl_->srv = std::make_unique<httplib::SSLServer>(cert, key);
        X509_free(cert);
        EVP_PKEY_free(key);
    } else {
        impl_->srv = std::make_unique<httplib::Server>();
    }
    // A delayed or dripping reply sleeps on its worker thread. Sixteen workers let other requests
    // go on meanwhile.
    impl_->srv->new_task_queue = [] { return new httplib::ThreadPool(16); };
    // The handler holds a plain pointer: Impl stays at one heap address, and the destructor joins
    // the server thread before Impl goes away.
    Impl* I = impl_.get();
    impl_->srv->Get(".*", [I](const httplib::Request& req, httplib::Response& res) {
        Reply r;
        bool known = false;
        {
            // The lock covers just the recording and the copying of the reply. Sleeping and
            // sending happen outside it, so a slow answer blocks neither other requests nor set().
            std::lock_guard lk(I->mu);
            // Recorded before the lookup, so requests that end in 404 appear in seen() and hits()
            // too.
            I->seen.push_back(Seen{req.path, req.get_param_value("t"), req.get_header_value("User-Agent")});
            auto it = I->replies.find(req.path);
            if (it != I->replies.end()) {
                r = it->second;
                known = true;
            }
        }
        if (!known) {
            res.status = 404;
            res.set_content("not found", "text/plain");
            return;
        }
        if (r.delay > 0) std::this_thread::sleep_for(std::chrono::duration<double>(r.delay));
        res.status = r.status;
        if (!r.location.empty()) res.set_header("Location", r.location);
        // A file takes precedence: this branch returns early, so body, extra_byte, cut_at and
        // drip_bps have no effect with it.
        if (!r.file.empty()) {
            // The provider runs after this handler has returned, so the stream is shared with the
            // lambda to stay open until then.
            auto in = std::make_shared<std::ifstream>(r.file, std::ios::binary);
            std::size_t size = fs::file_size(r.file);
            res.set_content_provider(size, "application/octet-stream",
                                     [in](size_t off, size_t len, httplib::DataSink& sink) {
                                         // Sends at most 64 KiB per call and is called again for
                                         // the rest: a file of 100000 bytes goes out as 65536 and
                                         // then 34464.
                                         std::vector<char> buf(std::min<size_t>(len, 1 << 16));
                                         in->seekg(static_cast<std::streamoff>(off));
                                         in->read(buf.data(), static_cast<std::streamsize>(buf.size()));
                                         sink.write(buf.data(), static_cast<size_t>(in->gcount()));
                                         // Reading nothing before the declared size is reached
                                         // returns false, which aborts the response.
                                         return in->gcount() > 0;
                                     });
            return;
        }
        auto body = std::make_shared<std::string>(r.body);
        // Added before the length is taken, so the declared size grows as well: a body of 5 bytes
        // is announced and sent as 6.
        if (r.extra_byte) *body += 'X';
        if (r.cut_at >= 0 || r.drip_bps > 0) {
            long long cut = r.cut_at;
            double bps = r.drip_bps;
            // The full size is declared even when cut_at is set; that is how the client can notice
            // that bytes are missing.
            res.set_content_provider(body->size(), "application/octet-stream",
                                     [body, cut, bps](size_t off, size_t len, httplib::DataSink& sink) {
                                         // Returning false drops the connection. With cut_at
                                         // 150000 and a body of 300000, the first call sends
                                         // 150000 bytes and the second, at offset 150000, ends
                                         // here. A cut_at of 0 drops before any body byte.
                                         if (cut >= 0 && static_cast<long long>(off) >= cut) return false;
                                         size_t n = std::min<size_t>(len, bps > 0 ? 4096 : len);
                                         if (cut >= 0) n = std::min<size_t>(n, static_cast<size_t>(cut - off));
                                         // The pause matches the piece: at 8192 bytes per second,
                                         // a piece of 4096 bytes waits half a second.
                                         if (bps > 0)
                                             std::this_thread::sleep_for(std::chrono::duration<double>(n / bps));
                                         sink.write(body->data() + off, n);
                                         return true;
                                     });
        } else {
            res.set_content(*body, "application/octet-stream");
        }
    });
    // Binding happens before the thread starts, so the port is known by the time base() can be
    // called.
    impl_->port = impl_->srv->bind_to_any_port("127.0.0.1");
    impl_->th = std::thread([I] { I->srv->listen_after_bind(); });
    // Waits up to about a second (500 times 2 ms) for the listener to run, so that a test can send
    // its first request straight after construction.
    for (int i = 0; i < 500 && !impl_->srv->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

LoopbackServer::~LoopbackServer() {
    // Stopping makes the listening call return, so the join can finish. Both must precede the
    // release of impl_, which the thread still uses.
    impl_->srv->stop();
    if (impl_->th.joinable()) impl_->th.join();
}

// Has no trailing slash; callers append a path that begins with one.
std::string LoopbackServer::base() const {
    return std::string(impl_->https ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

// Replaces an earlier reply for the same path and may be called while the server runs; a request
// already being answered keeps its own copy.
void LoopbackServer::set(const std::string& path, Reply r) {
    std::lock_guard lk(impl_->mu);
    impl_->replies[path] = std::move(r);
}

// Returns a copy, a snapshot that later requests do not change.
std::vector<Seen> LoopbackServer::seen() const {
    std::lock_guard lk(impl_->mu);
    return impl_->seen;
}

// Compares the path without its query string.
int LoopbackServer::hits(const std::string& path) const {
    std::lock_guard lk(impl_->mu);
    int n = 0;
    for (const Seen& s : impl_->seen) n += s.path == path;
    return n;
}

// Stays empty for a plain HTTP server.
const fs::path& LoopbackServer::cert_file() const { return impl_->cert; }

fs::path temp_dir(const std::string& name) {
    const char* base = std::getenv("KV_TEST_TMP");
    fs::path root = (base && *base) ? fs::path(base) : fs::temp_directory_path();
    fs::path p = root / ("update-" + std::to_string(::getpid())) / (name + "-" + std::to_string(g_seq++));
    // Clears what an earlier process with the same id may have left under this name.
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

void write_file(const fs::path& p, const std::string& bytes, unsigned mode) {
    fs::create_directories(p.parent_path());
    {
        // The inner scope closes the stream first, so the content is written out before the mode
        // changes.
        std::ofstream o(p, std::ios::binary | std::ios::trunc);
        o << bytes;
    }
    ::chmod(p.c_str(), mode);
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_file(const fs::path& p) {
    std::ifstream i(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(i), {});
}

std::string sha256_hex(const std::string& bytes) {
    unsigned char d[32];
    unsigned n = 0;
    EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_sha256(), nullptr);
    static const char* H = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < n; ++i) {
        // High half first, in lowercase: byte 0xAF becomes "af".
        out += H[d[i] >> 4];
        out += H[d[i] & 15];
    }
    return out;
}

// The tag goes into the script, the library and the note, so trees built with different tags
// differ in those three files and agree in the others.
void make_program_tree(const fs::path& dir, const std::string& tag) {
    write_file(dir / "Velqor", "#!/bin/sh\necho " + tag + "\n", 0755);
    write_file(dir / "_internal" / "config" / "update.json", "{\"mirrors\": []}\n");
    write_file(dir / "_internal" / "lib" / "x.so", std::string(3000, 'x') + tag);
    write_file(dir / "_internal" / "packaged", "");
    write_file(dir / "_internal" / "说明.txt", "版本 " + tag + "\n");
}

// Size and digest come from the given bytes, so a download test fails the check by serving other
// bytes than it passed here.
updater::Manifest manifest_for(const std::string& version, const std::string& file, const std::string& bytes) {
    updater::Manifest m;
    m.version = version;
    m.date = "2026-12-26";
    m.file = file;
    m.size = static_cast<long long>(bytes.size());
    m.sha256 = sha256_hex(bytes);
    // Non-ASCII text and a line break in the notes make signing and parsing carry both.
    m.notes = "修正若干问题\n第二行";
    return m;
}

namespace {
// Messages may come from other threads than the test's, so the list is locked on both sides and
// lines() hands out a copy.
class Collect : public applog::Handler {
public:
    std::vector<std::string> lines() {
        std::lock_guard lk(m_);
        return lines_;
    }

protected:
    void emit(const std::string& f) override {
        std::lock_guard lk(m_);
        lines_.push_back(f);
    }

private:
    std::mutex m_;
    std::vector<std::string> lines_;
};
}  // namespace

struct LogCapture::Impl {
    std::shared_ptr<Collect> h = std::make_shared<Collect>();
};

LogCapture::LogCapture() : impl_(std::make_shared<Impl>()) {
    // A static local runs its initialiser once per process, however many captures are created.
    static bool levelled = [] {
        // setting logging up once opens the tree to INFO; its standard-error handler goes again
        applog::teardown(applog::setup(false));
        return true;
    }();
    (void)levelled;
    applog::add_handler(impl_->h);
}
// Messages logged after this point are no longer collected.
LogCapture::~LogCapture() { applog::remove_handler(impl_->h); }
std::vector<std::string> LogCapture::lines() const { return impl_->h->lines(); }
bool LogCapture::has(const std::string& part) const { return count(part) > 0; }
// Counts lines, not occurrences: a line holding the text twice adds one.
int LogCapture::count(const std::string& part) const {
    int n = 0;
    for (const std::string& l : lines()) n += l.find(part) != std::string::npos;
    return n;
}

}  // namespace kv::test
