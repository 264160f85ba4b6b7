// Download, verification and staging of a 200 MB update package over loopback.
// Reports time and the process's peak resident memory (which should stay flat: the package
// is streamed in pieces, never held whole). Then the swap of a 57 MB program into an install
// folder.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <fstream>

#include "loopback.hpp"
#include "platform/os/fileops.hpp"
#include "updater/download.hpp"
#include "updater/folders.hpp"
#include "updater/stage.hpp"
#include "updater/swap.hpp"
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

// File operations that note when the program is switched and when _internal follows it.
struct SwitchClock : kv::platform::FileOps {
    std::chrono::steady_clock::time_point program, internal;
    void rename(const fs::path& a, const fs::path& b) override {
        FileOps::rename(a, b);
        if (b.filename() == APP_EXE) program = std::chrono::steady_clock::now();
    }
    void exchange(const fs::path& a, const fs::path& b) override {
        FileOps::exchange(a, b);
        internal = std::chrono::steady_clock::now();
    }
};

// The swap of a 57 MB program into an install folder: its whole time, and the moment between
// the switch of the program and that of _internal (the only moment the two are of different
// versions; the new program's start completes the switch then).
void BM_ReplaceApp(benchmark::State& state) {
    fs::path dir = kv::test::temp_dir("bench_swap");
    fs::path staged = dir / "staged" / "Velqor", target = dir / "install";
    kv::test::make_program_tree(staged, "new");
    std::string big(40u << 20, 'v');
    kv::test::write_file(staged / "Velqor", big, 0755);
    for (int i = 0; i < 17; ++i)
        kv::test::write_file(staged / "_internal" / "lib" / ("l" + std::to_string(i) + ".so"),
                             std::string(1u << 20, 'l'));
    auto clock = std::make_shared<SwitchClock>();
    double gap_ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(target);
        kv::test::make_program_tree(target, "old");
        kv::platform::set_file_ops(clock);
        state.ResumeTiming();
        replace_app(staged, target);
        state.PauseTiming();
        kv::platform::set_file_ops(nullptr);
        gap_ms = std::max(gap_ms, std::chrono::duration<double, std::milli>(clock->internal - clock->program).count());
        state.ResumeTiming();
    }
    state.counters["program_to_internal_ms"] = gap_ms;
}
BENCHMARK(BM_ReplaceApp)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
