// The program's entry point.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "applog.hpp"
#include "config.hpp"
#include "importer/install.hpp"
#include "platform/paths.hpp"

int main(int argc, char** argv) {
    try {
        kv::applog::setup(kv::platform::packaged());
        auto log = kv::applog::get_logger("src.app");
        kv::importer::install_real_import();
        std::vector<std::string> args(argv + 1, argv + argc);
        log.info("启动，配置文件夹 %s", kv::config::CONFIG_DIR());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "程序启动失败：%s\n", e.what());
        return 1;
    }
}
