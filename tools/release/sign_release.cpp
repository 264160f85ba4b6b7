// sign_release --key FILE|- --version V --date D [--notes F] [--test-key] PKG
//
// Prints the signed manifest token (the content of "latest.txt") for the update package PKG:
// its size and SHA-256 are read in one streaming pass. The private key is read as PEM from
// FILE or standard input and never printed. Unless --test-key is given, the token must
// verify against the program's built-in public keys.
#include <openssl/evp.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "updater/manifest.hpp"
#include "util/text.hpp"

namespace {

std::string read_all(std::istream& in) { return std::string(std::istreambuf_iterator<char>(in), {}); }

// Exit status 2 marks a wrong command line; failures after the arguments are parsed return 1.
int usage() {
    std::fprintf(stderr, "用法：sign_release --key 私钥文件|- --version 版本 --date 日期 [--notes 说明文件] [--test-key] 更新包\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string key_arg, version, date, notes_file, pkg;
    bool test_key = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the argument after the option and advances the loop's own i past it, so that it is
        // not parsed again as an option or as PKG. It fails only when the option comes last: a
        // following word that starts with a dash is still taken as the value. A repeated option
        // keeps its last value.
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        if (a == "--key") {
            if (!value(key_arg)) return usage();
        } else if (a == "--version") {
            if (!value(version)) return usage();
        } else if (a == "--date") {
            if (!value(date)) return usage();
        } else if (a == "--notes") {
            if (!value(notes_file)) return usage();
        } else if (a == "--test-key") {
            test_key = true;
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            // A lone "-" does not end up here: it is taken as the package path, and means standard
            // input only as the value of --key.
            return usage();
        } else if (pkg.empty()) {
            pkg = a;
        } else {
            return usage();
        }
    }
    // An option given an empty string counts as missing.
    if (key_arg.empty() || version.empty() || date.empty() || pkg.empty()) return usage();
    try {
        std::string pem;
        if (key_arg == "-") {
            pem = read_all(std::cin);
        } else {
            std::ifstream kf(key_arg, std::ios::binary);
            if (!kf) {
                std::fprintf(stderr, "读不了私钥文件：%s\n", key_arg.c_str());
                return 1;
            }
            pem = read_all(kf);
        }
        kv::updater::SigningKey key = kv::updater::SigningKey::from_pem(pem);
        std::fill(pem.begin(), pem.end(), '\0');

        kv::updater::Manifest m;
        m.version = version;
        m.date = date;
        // Only the last path component enters the manifest: out/app.zip is recorded as app.zip.
        m.file = std::filesystem::path(pkg).filename().string();
        if (!notes_file.empty()) {
            std::ifstream nf(notes_file, std::ios::binary);
            if (!nf) {
                std::fprintf(stderr, "读不了说明文件：%s\n", notes_file.c_str());
                return 1;
            }
            m.notes = read_all(nf);
            if (!kv::text::is_valid_utf8(m.notes)) {
                std::fprintf(stderr, "说明文件不是 UTF-8 文字\n");
                return 1;
            }
        }
        std::ifstream in(pkg, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "读不了更新包：%s\n", pkg.c_str());
            return 1;
        }
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
        std::vector<char> buf(1 << 20);
        long long size = 0;
        // The last read usually comes up short and sets the fail bit, yet gcount() still reports
        // its bytes, so they are hashed before the loop condition is tested again. A 2.5 MiB
        // package takes reads of 1, 1 and 0.5 MiB.
        while (in) {
            in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
            std::streamsize n = in.gcount();
            if (n > 0) {
                EVP_DigestUpdate(ctx, buf.data(), static_cast<std::size_t>(n));
                size += n;
            }
        }
        // Reaching the end sets the eof and fail bits on every normal run, so only bad() tells a
        // real read error apart.
        if (in.bad()) {
            EVP_MD_CTX_free(ctx);
            std::fprintf(stderr, "读不了更新包：%s\n", pkg.c_str());
            return 1;
        }
        unsigned char d[32];
        unsigned dn = 0;
        EVP_DigestFinal_ex(ctx, d, &dn);
        EVP_MD_CTX_free(ctx);
        static const char* H = "0123456789abcdef";
        // High nibble first, so byte 0xAF becomes "af" and the 32 bytes give 64 lowercase digits.
        for (unsigned i = 0; i < dn; ++i) {
            m.sha256 += H[d[i] >> 4];
            m.sha256 += H[d[i] & 15];
        }
        m.size = size;

        std::string token = kv::updater::sign_manifest(m, key);
        // Opening the token with the signing key's own public half comes first, so a failure here
        // points to the manifest's fields and one in the next check to the key.
        if (!kv::updater::open_manifest(token, {key.public_b64()})) {
            std::fprintf(stderr, "清单内容不对（版本、日期、文件名或大小不合规定），没有签\n");
            return 1;
        }
        if (!test_key && !kv::updater::open_manifest(token)) {
            std::fprintf(stderr, "这把私钥和程序里的公钥对不上\n");
            return 1;
        }
        // Reached only after the checks, so a failed run leaves standard output empty; messages go
        // to standard error.
        std::cout << token << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "签名失败：%s\n", e.what());
        return 1;
    }
}
