/*
 * Sets up the test bridge and its file helpers. The Rig constructor hands its fakes to Api as
 * options, together with a callback that answers each open request with a new FakeSession and
 * notes it in the journal.
 */
#include "fakes.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kv::app::testing {

fs::path temp_dir(const std::string& tag) {
    static std::atomic<int> n{0};
    const char* env = std::getenv("KV_TEST_TMP");
    fs::path base = env && *env ? fs::path(env) : fs::temp_directory_path();
    fs::path d = base / ("app_" + std::to_string(::getpid())) / (tag + "_" + std::to_string(n++));
    // Clears what an earlier process with the same id may have left.
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

void put(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

Rig::Rig(bool desktop, const std::string& tag) : dir(temp_dir(tag)) {
    ApiOptions o;
    o.desktop = desktop;
    o.forms = forms;
    o.templates = templates;
    o.launcher = launcher;
    o.samples = dir / "samples";
    o.out = dir / "out";
    o.settings = settings();
    // Captures this, so the Rig must not be moved or destroyed while api can still open sessions.
    o.open_session = [this](const fs::path& p, bool reextract, const progress::Progress& prog) {
        auto s = std::make_unique<FakeSession>();
        s->journal = journal;
        s->name = "s" + std::to_string(++opened);
        s->src_path = p;
        s->state_value = Json{{"file", p.filename().string()}};
        s->pdf = fs::path(KV_SOURCE_DIR) / "data" / "drawings" / "传动轴.pdf";
        journal->add("make " + s->name + " " + p.filename().string() + (reextract ? " reextract" : ""));
        // Runs before the session is handed over, so a test can script it first, or throw to make
        // opening fail; last then keeps its former value.
        if (on_open) on_open(*s, p, reextract, prog);
        last = s.get();
        return s;
    };
    api = std::make_unique<Api>(o);
    if (desktop) api->set_window(dialogs, nullptr);
}

fs::path Rig::drawing(const std::string& name) {
    fs::path p = dir / "drawings" / name;
    put(p, "%PDF-1.4 fake\n");
    return p;
}

}  // namespace kv::app::testing
