// Scripted stand-ins for the bridge's interfaces, and a private temporary folder per test.
#pragma once
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/bridge.hpp"
#include "util/numfmt.hpp"

namespace kv::app::testing {

namespace fs = std::filesystem;

// A fresh folder under KV_TEST_TMP (or the system's temporary folder), unique per process
// and per call.
fs::path temp_dir(const std::string& tag);
// Creates missing parent folders and overwrites a file that is already there.
void put(const fs::path& p, const std::string& bytes);
// Reads in binary mode, so bytes come back as put() wrote them; a file that cannot be opened gives
// an empty string.
std::string slurp(const fs::path& p);

// What the fakes were asked to do, in order.
struct Journal {
    // Taken by add() and all(); code that reads lines directly goes without it.
    std::mutex mu;
    std::vector<std::string> lines;
    void add(std::string s) {
        std::lock_guard g(mu);
        lines.push_back(std::move(s));
    }
    // Returns a copy made under the lock, so a caller can walk it while other threads add lines.
    std::vector<std::string> all() {
        std::lock_guard g(mu);
        return lines;
    }
};

// A session that logs requests through note() and answers with fixed values or with what a test
// put in its fields. journal starts null and is used unchecked, so it must be set first, as Rig
// does. Plain getters such as state() and header() leave no line.
struct FakeSession : SessionPort {
    std::shared_ptr<Journal> journal;
    std::string name;
    fs::path src_path;
    // Should stay a JSON object, because state() adds a key to it.
    Json state_value = Json::object();
    std::map<std::string, std::string> headers;
    std::pair<double, double> size = {842, 595};
    fs::path pdf;  // rendered by page_image
    AssumedTolerance gate;
    // When set, it takes over the result of export_both() and the stub files are not written.
    std::function<std::vector<std::string>(const fs::path&, const fs::path&, const std::string&)> exporter;
    // Gets the whole line with its arguments, such as "delete 3", but without the session name.
    std::function<void(const std::string& op)> fail;  // may throw for an operation

    void note(const std::string& s) {
        // Comes first, so an operation made to throw leaves no line in the journal.
        if (fail) fail(s);
        journal->add(name + "." + s);
    }
    fs::path src() const override { return src_path; }
    std::optional<Json> state() override {
        // Works on a copy: state_value stays as the test set it, and the current headers replace
        // any "header" it holds.
        Json s = state_value;
        s["header"] = Json::object();
        for (auto& [k, v] : headers) s["header"][k] = v;
        return s;
    }
    // Looks before reading, because operator[] would insert an empty entry that state() would then
    // show.
    std::string header(const std::string& key) override { return headers.count(key) ? headers[key] : ""; }
    std::optional<std::pair<double, double>> page_size(long long page) override {
        note("page_size " + std::to_string(page));
        // Page 0 is the only one, in step with page_count(). A refused page has already been
        // journalled.
        if (page < 0 || page >= 1) throw ValueError("没有第 " + num::plus_one_str(page) + " 页");
        return size;
    }
    long long page_count() override { return 1; }
    pdfio::PdfSource drawing() override { return pdfio::PdfSource(pdf.string()); }
    AssumedTolerance assumed_tolerance() override { return gate; }
    std::vector<std::string> export_both(const fs::path& p, const fs::path& x, const std::string& form) override {
        note("export_both " + p.filename().string() + " " + x.filename().string() + " " + form);
        if (exporter) return exporter(p, x, form);
        // Stubs with the opening bytes of a PDF and of a ZIP container, enough for the files to
        // exist but not to be opened as documents.
        put(p, "%PDF-1.4\n");
        put(x, "PK");
        return {"注意 <b>x</b>"};
    }
    // Only journals the change: state_value is untouched, so state() goes on showing the old
    // values.
    void update(long long cid, const std::string& field, const Json& value) override {
        note("update " + std::to_string(cid) + " " + field + " " + value.dump());
    }
    std::vector<std::string> limit_questions(long long cid, const std::string& field, const Json& value) override {
        note("limit_questions " + std::to_string(cid) + " " + field + " " + value.dump());
        return {"上限 " + value.dump() + " 多半是打错了。"};
    }
    void confirm_all(bool v) override { note(std::string("confirm_all ") + (v ? "true" : "false")); }
    // Unlike update(), this keeps the value, and both header() and state() return it afterwards.
    // If fail throws, the old value stays.
    void set_header(const std::string& k, const std::string& v) override {
        note("set_header " + k + "=" + v);
        headers[k] = v;
    }
    std::string text_in_region(const Json& rect, long long page) override {
        note("text_in_region " + rect.dump() + " " + std::to_string(page));
        return "Φ20";
    }
    std::pair<Json, Json> add_region(const Json& rect, long long page) override {
        note("add_region " + rect.dump() + " " + std::to_string(page));
        return {Json::array({7}), Json::array({"加了 1 项"})};
    }
    // Returns 0 each time, so zones cannot be told apart by the result.
    long long add_zone(const Json& rect, long long page) override {
        note("add_zone " + rect.dump() + " " + std::to_string(page));
        return 0;
    }
    void delete_zone(long long i) override { note("delete_zone " + std::to_string(i)); }
    void clear_zones(long long p) override { note("clear_zones " + std::to_string(p)); }
    void delete_characteristic(long long c) override { note("delete " + std::to_string(c)); }
    void merge(long long c, long long i) override { note("merge " + std::to_string(c) + " " + std::to_string(i)); }
    void move_balloon(long long i, const Json& x, const Json& y) override {
        note("move_balloon " + std::to_string(i) + " " + x.dump() + " " + y.dump());
    }
    void set_tolerance(const Json& s) override { note("set_tolerance " + s.dump()); }
    void renumber() override { note("renumber"); }
    // Skips note(), so fail neither sees closing nor can make it throw.
    void close() override { journal->add(name + ".close"); }
};

struct FakeForms : FormsPort {
    std::vector<std::string> list = {"进货检验报告", "过程检验记录", "出厂检验报告"};
    std::vector<std::string> names() override { return list; }
    // Follows list, which must therefore not be empty when this is called.
    std::string default_name() override { return list.front(); }
};

// Keeps template names in memory and touches no files. Its journal is separate from the one Rig
// gives to sessions, so the order between template and session calls is not recorded.
struct FakeTemplates : TemplatesPort {
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    std::vector<std::string> stored;
    std::vector<std::string> list_templates() override { return stored; }
    Json open_template(const fs::path& path, const std::optional<std::string>& sheet) override {
        // "-" stands for a call without a sheet. The answer names "Sheet1" whichever sheet was
        // asked for.
        journal->add("open_template " + path.filename().string() + " " + sheet.value_or("-"));
        Json v = Json::object();
        v["path"] = path.string();
        v["sheets"] = Json::array({"Sheet1"});
        v["sheet"] = "Sheet1";
        return v;
    }
    std::pair<fs::path, Json> load_template(const std::string& name) override {
        if (std::find(stored.begin(), stored.end(), name) == stored.end())
            throw ValueError("找不到模板「" + name + "」");
        // The path is put together from the name and not looked up on disk.
        return {fs::path("/store") / name / "模板.xlsx", Json{{"name", name}, {"sheet", "Sheet1"}}};
    }
    std::string save_template(const fs::path& path, const Json& mapping) override {
        // A mapping without a name yields "", which safe_name() refuses before anything is stored.
        // Saving one name twice lists it twice.
        std::string n = safe_name(mapping.value("name", ""));
        stored.push_back(n);
        return n;
    }
    void delete_template(const std::string& n) override {
        journal->add("delete_template " + n);
        // Removes every entry with that name; an unknown name is no error.
        stored.erase(std::remove(stored.begin(), stored.end(), n), stored.end());
    }
    std::string safe_name(const std::string& name) override {
        std::string out;
        // "a/b" becomes "a b". Going byte by byte is fine in UTF-8, where "/" does not occur
        // inside a longer character.
        for (char c : name) out += (c == '/') ? ' ' : c;
        if (out.empty()) throw ValueError("模板名字不能为空");
        return out;
    }
};

// Answers dialogs at once from a field and logs them in its own journal, apart from that of Rig.
struct FakeDialogs : Dialogs {
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    // Not used up by a dialog: later ones get the same answer until the test changes it.
    std::vector<std::string> answer;  // what the next dialog answers
    std::vector<std::string> open_file(const std::string& start, const std::vector<std::string>& filters) override {
        // Reads the first filter, so the caller must pass at least one.
        journal->add("open_file [" + start + "] " + std::to_string(filters.size()) + " " + filters.front());
        return answer;
    }
    std::vector<std::string> choose_folder(const std::string& start) override {
        journal->add("choose_folder [" + start + "]");
        return answer;
    }
    void set_title(const std::string& t) override { journal->add("title " + t); }
};

struct FakeLauncher : Launcher {
    // Paths in the order they were revealed; nothing is really opened.
    std::vector<fs::path> shown;
    void reveal(const fs::path& p) override { shown.push_back(p); }
};

// A bridge on fakes: every opened path becomes a FakeSession named s1, s2, … whose state
// holds the path.
struct Rig {
    fs::path dir;
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    std::shared_ptr<FakeForms> forms = std::make_shared<FakeForms>();
    std::shared_ptr<FakeTemplates> templates = std::make_shared<FakeTemplates>();
    std::shared_ptr<FakeDialogs> dialogs = std::make_shared<FakeDialogs>();
    std::shared_ptr<FakeLauncher> launcher = std::make_shared<FakeLauncher>();
    // Looked up at each opening, so a test can set or swap it after the Rig is built.
    std::function<void(FakeSession&, const fs::path&, bool, const progress::Progress&)> on_open;
    // Not owned: the session belongs to whoever received it from open_session, and this pointer
    // dangles once that session is destroyed.
    FakeSession* last = nullptr;
    // Goes up before on_open runs, so a failed opening still uses up a number.
    int opened = 0;
    // Declared last and so destroyed first, while the members that its callback reaches through
    // this still exist.
    std::unique_ptr<Api> api;

    // Only a desktop rig attaches dialogs to the bridge; otherwise the object exists but is not
    // connected.
    explicit Rig(bool desktop = false, const std::string& tag = "rig");
    fs::path settings() const { return dir / "data" / "设置.json"; }
    fs::path drawing(const std::string& name = "零件.pdf");  // a file that exists
    Json call(const std::string& name, Json args = Json::array()) { return api->call(name, args); }
};

}  // namespace kv::app::testing
