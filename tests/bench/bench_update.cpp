// Download, verification and staging of a 200 MB update package over loopback.
// Reports time and the process's peak resident memory (which should stay flat: the package
// is streamed in pieces, never held whole).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <fstream>

#include "loopback.hpp"
#include "updater/download.hpp"
#include "updater/stage.hpp"
#include "updater/zipwrite.hpp"

namespace fs = std::filesystem;
using namespace kv::updater;

namespace {

struct Release {
    fs::path dir, zip;
    Manifest m;
};

const Release& release() {
    static Release r = [] {
        Release r;
        r.dir = kv::test::temp_dir("bench");
        fs::path prog = r.dir / "install";
        kv::test::make_program_tree(prog, "bench");
        // a large program file and some libraries: 200 MB in all, partly compressible
        auto fill = [](const fs::path& p, std::size_t n) {
            std::ofstream o(p, std::ios::binary);
            std::vector<char> buf(1 << 20);
            unsigned x = 7;
            for (std::size_t done = 0; done < n; done += buf.size()) {
                for (std::size_t i = 0; i < buf.size(); ++i) {
                    x = x * 1664525 + 1013904223;
                    buf[i] = (i & 3) ? static_cast<char>(x >> 24) : 'a';
                }
                o.write(buf.data(), static_cast<std::streamsize>(std::min(buf.size(), n - done)));
            }
        };
        fill(prog / "Velqor", 150u << 20);
        for (int i = 0; i < 5; ++i) fill(prog / "_internal" / "lib" / ("l" + std::to_string(i) + ".so"), 10u << 20);
        r.zip = r.dir / "Velqor-9.9.9.zip";
        pack_update(prog, r.zip, 0);
        fs::remove_all(prog);
        std::ifstream in(r.zip, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        r.m = kv::test::manifest_for("9.9.9", r.zip.filename().string(), bytes);
        return r;
    }();
    return r;
}

long peak_rss_kb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

void BM_DownloadVerifyStage(benchmark::State& state) {
    const Release& r = release();
    kv::test::LoopbackServer srv;
    kv::test::Reply reply;
    reply.file = r.zip;
    srv.set("/" + r.m.file, reply);
    long before = peak_rss_kb();
    for (auto _ : state) {
        fs::path work = r.dir / "work";
        fs::remove_all(work);
        fs::path pkg = download(r.m, {Source{"本机", "", srv.base() + "/"}}, work / r.m.file);
        stage(pkg, work / "程序");
    }
    state.counters["package_MB"] = static_cast<double>(r.m.size) / 1048576.0;
    state.counters["peak_rss_MB"] = static_cast<double>(peak_rss_kb()) / 1024.0;
    state.counters["peak_rss_before_MB"] = static_cast<double>(before) / 1024.0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * r.m.size);
}
BENCHMARK(BM_DownloadVerifyStage)->Unit(benchmark::kSecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
