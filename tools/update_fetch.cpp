// update_fetch --pub KEY --current VERSION --dest DIR
//
// Development tool: runs the update check with the public key KEY (base64) against the
// sources of KORVANE_UPDATE_URL (or the release host and mirrors), downloads the newer
// package into DIR/<version>/ and unpacks it into DIR/<version>/程序. Prints the staged
// program folder. Exit status 1 with a message when there is no update or a step fails.
#include <cstdio>
#include <exception>
#include <string>

#include "core/applog.hpp"
#include "updater/check.hpp"
#include "updater/download.hpp"
#include "updater/stage.hpp"

int main(int argc, char** argv) {
    std::string pub, current, dest;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 < argc && a == "--pub") pub = argv[++i];
        else if (i + 1 < argc && a == "--current") current = argv[++i];
        else if (i + 1 < argc && a == "--dest") dest = argv[++i];
        else {
            std::fprintf(stderr, "用法：update_fetch --pub 公钥 --current 当前版本 --dest 文件夹\n");
            return 2;
        }
    }
    if (pub.empty() || current.empty() || dest.empty()) {
        std::fprintf(stderr, "用法：update_fetch --pub 公钥 --current 当前版本 --dest 文件夹\n");
        return 2;
    }
    try {
        kv::applog::setup(false);
        auto found = kv::updater::check(current, {pub});
        if (!found) {
            std::fprintf(stderr, "没有可装的新版本\n");
            return 1;
        }
        const kv::updater::Manifest& m = found->manifest;
        std::filesystem::path work = std::filesystem::path(dest) / m.version;
        auto pkg = kv::updater::download(m, found->sources, work / m.file);
        auto staged = kv::updater::stage(pkg, work / "程序");
        std::printf("%s\n", staged.c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
