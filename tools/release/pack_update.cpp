// pack_update DIR OUT.zip: packs an installed program folder (the output of cmake --install)
// as an update package: every entry under "Velqor/", LZMA-compressed (ZIP method 14), with
// Unix modes, sorted by name. Links and special files are refused.
#include <cstdio>
#include <exception>
#include <string>

#include "updater/zipwrite.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "用法：pack_update 程序文件夹 更新包.zip\n");
        return 2;
    }
    try {
        kv::updater::pack_update(argv[1], argv[2]);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "打包失败：%s\n", e.what());
        return 1;
    }
}
