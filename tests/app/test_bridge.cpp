// The bridge's call contract, argument conversions, opening, page pictures and edits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <set>
#include <string_view>
#include <thread>

#include "app/bridge_internal.hpp"
#include "core/applog.hpp"
#include "fakes.hpp"

using namespace kv::app;
using namespace kv::app::testing;

namespace {

// Keeps the formatted log lines it is handed. The mutex guards the vector because a record can
// come from a thread other than the one reading it.
struct Capture : kv::applog::Handler {
    std::mutex m;
    std::vector<std::string> lines;
    void emit(const std::string& f) override {
        std::lock_guard g(m);
        lines.push_back(f);
    }
};

// Listens to the log for as long as the object lives, so a test that wants the records of certain
// calls alone creates it just before them. lines() returns a copy taken under the lock, which can
// be indexed while more records arrive.
struct LogCapture {
    std::shared_ptr<Capture> h = std::make_shared<Capture>();
    LogCapture() { kv::applog::add_handler(h); }
    ~LogCapture() { kv::applog::remove_handler(h); }
    std::vector<std::string> lines() {
        std::lock_guard g(h->m);
        return h->lines;
    }
};

// Tests compare the whole answer with this object, so an extra key beside ok and error fails them
// as much as a wrong message does.
Json err(const std::string& e) { return Json{{"ok", false}, {"error", e}}; }

}  // namespace

TEST(BridgeTable, ThirtyMethodsInOrderWithArityAndWrapping) {
    const auto& ms = Api::methods();
    std::vector<std::string> names;
    for (const auto& m : ms) names.emplace_back(m.name);
    // The comparison of vectors fixes the order as well as the names: a method added, dropped or
    // moved in the table has to be changed here too.
    EXPECT_EQ(names, (std::vector<std::string>{
                         "hello", "choose", "open", "progress", "reextract", "page_image", "state", "update",
                         "limit_questions", "confirm_all", "set_header", "text_in_region", "add_region", "add_zone", "delete_zone",
                         "clear_zones", "delete", "merge", "move_balloon", "set_tolerance", "renumber",
                         "export_all", "template_pick", "template_open", "template_edit", "template_save",
                         "template_delete", "win", "grow", "reveal"}));
    for (const auto& m : ms) {
        // A wrapped method turns exceptions into an error answer. These three let them through,
        // which is why progress with an argument throws ArityError while update with too few gives
        // an answer.
        bool unwrapped = m.name == "progress" || m.name == "win" || m.name == "grow";
        EXPECT_EQ(m.wrapped, !unwrapped) << m.name;
    }
    EXPECT_EQ(Api::find("export_all")->max_args, 3);
    EXPECT_EQ(Api::find("update")->min_args, 3);
    // Names outside the table give a null pointer, and that includes the ones with a leading
    // underscore.
    EXPECT_EQ(Api::find("_open"), nullptr);
    EXPECT_EQ(Api::find("_state"), nullptr);
    EXPECT_EQ(Api::find("nosuch"), nullptr);
}

TEST(BridgeConversions, WholeNumbers) {
    struct Case {
        Json in;
        long long want;
    };
    // Fractions are cut toward zero, so -2.7 gives -2 where rounding down would give -3. Text may
    // have spaces around it, one sign and full-width digits. The largest long long must come back
    // unchanged, which a detour through double would spoil by rounding it up to 2^63.
    for (const Case& c : std::vector<Case>{{2.9, 2},
                                           {-2.7, -2},
                                           {true, 1},
                                           {false, 0},
                                           {1.0, 1},
                                           {" 2 ", 2},
                                           {"２", 2},
                                           {"-3", -3},
                                           {"+4", 4},
                                           {9223372036854775807LL, 9223372036854775807LL}})
        EXPECT_EQ(detail::whole(c.in), c.want) << c.in.dump();
    struct Bad {
        Json in;
        std::string msg;
    };
    // The message quotes the value as it was given. The text "2.0" is refused although the number
    // 2.9 is accepted, since text has to be a whole number already. 9223372036854775808 is one
    // past the largest long long and must be refused, not wrapped to a negative number.
    for (const Bad& b : std::vector<Bad>{{std::nan(""), "「nan」不是整数"},
                                         {INFINITY, "「inf」不是整数"},
                                         {1e300, "「1e+300」不是整数"},
                                         {9223372036854775808ULL, "「9223372036854775808」不是整数"},
                                         {"2.0", "「2.0」不是整数"},
                                         {"abc", "「abc」不是整数"},
                                         {"", "「」不是整数"},
                                         {"+-5", "「+-5」不是整数"},
                                         {nullptr, "「null」不是整数"},
                                         {Json::array({1}), "「[1]」不是整数"}}) {
        try {
            detail::whole(b.in);
            // Reached only when the conversion returns; without it, a bad value that was accepted
            // would pass the test in silence.
            ADD_FAILURE() << b.in.dump();
        } catch (const kv::ValueError& e) {
            EXPECT_EQ(e.what(), b.msg);
        }
    }
}

TEST(BridgeConversions, TruthAndQuotesAndBase64AndScale) {
    // Zero, null, empty text and empty containers count as false.
    for (const Json& f : {Json(false), Json(0), Json(nullptr), Json(""), Json::array(), Json::object(), Json(0.0)})
        EXPECT_FALSE(detail::truthy(f)) << f.dump();
    // Text and arrays are judged by being empty or not, whatever they contain: "false", a single
    // space and [0] are all true.
    for (const Json& t : {Json(true), Json(1), Json("false"), Json(" "), Json::array({0}), Json(-0.5)})
        EXPECT_TRUE(detail::truthy(t)) << t.dump();

    // Quotes of both kinds are taken off the two ends until another character is met, in whatever
    // mix they come. The quote inside a'b stays, and text made of quotes alone becomes empty.
    EXPECT_EQ(detail::strip_quotes("'没有编号为 9 的特性'"), "没有编号为 9 的特性");
    EXPECT_EQ(detail::strip_quotes("\"'\"a'b\"'\""), "a'b");
    EXPECT_EQ(detail::strip_quotes("''"), "");

    // The lengths cover each kind of ending: one byte left over gives two padding signs, two bytes
    // give one. The 0xff byte shows that values above 127 are encoded as unsigned.
    EXPECT_EQ(detail::base64({}), "");
    EXPECT_EQ(detail::base64({'f'}), "Zg==");
    EXPECT_EQ(detail::base64({'f', 'o'}), "Zm8=");
    EXPECT_EQ(detail::base64({'f', 'o', 'o', 0xff}), "Zm9v/w==");

    // The scale is 3 unless the longer side would then pass 7000. 842 × 3 = 2526 fits; 3370 × 3 =
    // 10110 does not, so the scale drops to 7000 / 3370, about 2.08. A page of size zero gets 3
    // and no division by zero.
    EXPECT_DOUBLE_EQ(detail::page_scale(842, 595), 3.0);
    EXPECT_DOUBLE_EQ(detail::page_scale(3370, 2384), 7000.0 / 3370);
    EXPECT_DOUBLE_EQ(detail::page_scale(0, 0), 3.0);

    // Only the last suffix is removed. A dot at the very end or the very start of the name does
    // not begin a suffix, so "a." and ".pdf" stay whole.
    EXPECT_EQ(detail::stem_of("a."), "a.");
    EXPECT_EQ(detail::stem_of("a.b.pdf"), "a.b");
    EXPECT_EQ(detail::stem_of(".pdf"), ".pdf");
}

TEST(BridgeContract, NoDrawingComesBeforeArgumentsAndArityIsLogged) {
    Rig r;
    LogCapture logs;
    EXPECT_EQ(r.call("state"), (Json{{"ok", true}, {"state", nullptr}}));
    EXPECT_EQ(r.call("hello"), (Json{{"ok", true}, {"desktop", false}, {"version", "0.8.2"}, {"state", nullptr}}));
    // "abc" is no whole number either, but the missing drawing is reported first: arguments are
    // converted only once there is a session to use them on.
    EXPECT_EQ(r.call("delete", {"abc"}), err("还没打开图纸"));
    EXPECT_EQ(r.call("page_image", {0}), err("还没打开图纸"));
    EXPECT_EQ(r.call("reextract"), err("还没打开图纸"));
    EXPECT_EQ(r.call("export_all"), err("还没打开图纸"));
    // A call made before a drawing is open is an ordinary user's mistake and leaves no trace in
    // the log.
    EXPECT_TRUE(logs.lines().empty());

    // One argument where update needs at least three. No drawing is open here either, so the
    // answer shows that the count is tested before the drawing.
    Json a = r.call("update", {1});
    EXPECT_EQ(a["ok"], false);
    EXPECT_EQ(a["error"].get<std::string>().rfind("程序出错：", 0), 0u) << a.dump();
    auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("ERROR src.app: 接口 update 出错"), std::string::npos) << lines[0];
}

TEST(BridgeContract, UserErrorsPassStrippedOthersAreLogged) {
    Rig r;
    r.call("open", {r.drawing().string()});
    ASSERT_NE(r.last, nullptr);
    LogCapture logs;
    // The hook gets the operation as text. rfind from position 0 matches its beginning only, so
    // whatever follows the name does not matter.
    r.last->fail = [](const std::string& op) {
        if (op.rfind("delete", 0) == 0) throw kv::KeyError("'没有编号为 9 的特性'");
        if (op.rfind("renumber", 0) == 0) throw kv::FileNotFoundError("\"找不到文件：x\"");
        if (op.rfind("update", 0) == 0) throw std::runtime_error("'boom'");
        if (op.rfind("move_balloon", 0) == 0) throw std::bad_alloc();
    };
    // Errors meant for the user lose their outer quotes and are not logged. The runtime_error
    // below keeps its quotes, gets the prefix for a program fault and is logged.
    EXPECT_EQ(r.call("delete", {9}), err("没有编号为 9 的特性"));
    EXPECT_EQ(r.call("renumber"), err("找不到文件：x"));
    EXPECT_TRUE(logs.lines().empty());
    EXPECT_EQ(r.call("update", {1, "usl", "1"}), err("程序出错：'boom'"));
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_NE(logs.lines()[0].find("接口 update 出错"), std::string::npos);
    // a text parameter of the wrong JSON type is a caller's fault: logged
    EXPECT_EQ(r.call("update", {1, 5, "1"})["error"].get<std::string>().rfind("程序出错：", 0), 0u);
    EXPECT_EQ(logs.lines().size(), 2u);
    // memory running out ends the call in Chinese, logged, and the bridge answers on
    EXPECT_EQ(r.call("move_balloon", {0, 10, 10}), err(kv::OUT_OF_MEMORY));
    EXPECT_EQ(logs.lines().size(), 3u);
    // An ordinary answer after the bad_alloc shows that the failed call left neither the lock held
    // nor the session unusable.
    EXPECT_EQ(r.call("delete", {9}), err("没有编号为 9 的特性"));
}

TEST(BridgeEdits, ArgumentsReachTheSessionConverted) {
    Rig r;
    r.call("open", {r.drawing().string()});
    // One call, the operation the session must receive, and the keys of the answer in their order.
    struct Case {
        std::string method;
        Json args;
        std::string journal;
        std::vector<std::string> keys;
    };
    // The journal writes text in quotes and numbers bare, which shows what was converted. Update
    // turns the id "2" into 2 but passes the value "12.5" on as text, and move_balloon passes its
    // coordinates as they came. A last number left out becomes 0. Calls without arguments use
    // Json::array(), since {} would be null.
    std::vector<Case> cases = {
        {"update", {"2", "usl", "12.5"}, "s1.update 2 usl \"12.5\"", {"ok", "state"}},
        {"update", {1.0, "is_key", true}, "s1.update 1 is_key true", {"ok", "state"}},
        {"confirm_all", {""}, "s1.confirm_all false", {"ok", "state"}},
        {"confirm_all", {"x"}, "s1.confirm_all true", {"ok", "state"}},
        {"confirm_all", {nullptr}, "s1.confirm_all false", {"ok", "state"}},
        {"text_in_region", {{1, 2, 3, 4}}, "s1.text_in_region [1,2,3,4] 0", {"ok", "text"}},
        {"add_region", {{1, 2, 3, 4}, 2.9}, "s1.add_region [1,2,3,4] 2", {"ok", "added", "messages", "state"}},
        {"add_zone", {{1, 2, 3, 4}}, "s1.add_zone [1,2,3,4] 0", {"ok", "inside", "state"}},
        {"delete_zone", {"1"}, "s1.delete_zone 1", {"ok", "state"}},
        {"clear_zones", Json::array(), "s1.clear_zones 0", {"ok", "state"}},
        {"delete", {-2.7}, "s1.delete -2", {"ok", "state"}},
        {"merge", {3, "4"}, "s1.merge 3 4", {"ok", "state"}},
        {"move_balloon", {0, "12.5", 30}, "s1.move_balloon 0 \"12.5\" 30", {"ok", "state"}},
        {"set_tolerance", {{{"standard", "GB/T 1804"}, {"grade", "m"}}},
         "s1.set_tolerance {\"standard\":\"GB/T 1804\",\"grade\":\"m\"}", {"ok", "state"}},
        {"renumber", Json::array(), "s1.renumber", {"ok", "state"}},
    };
    for (const auto& c : cases) {
        Json a = r.call(c.method, c.args);
        std::vector<std::string> keys;
        // The keys are compared in the order the answer holds them, so the order in which the
        // bridge adds them is part of what is tested.
        for (auto& [k, v] : a.items()) keys.push_back(k);
        EXPECT_EQ(keys, c.keys) << c.method << " " << a.dump();
        EXPECT_EQ(r.journal->all().back(), c.journal) << c.method;
    }
    EXPECT_EQ(r.call("text_in_region", {{1, 2, 3, 4}})["text"], "Φ20");
    EXPECT_EQ(r.call("add_zone", {{1, 2, 3, 4}})["inside"], 0);
    EXPECT_EQ(r.call("add_region", {{1, 2, 3, 4}})["added"], Json::array({7}));
    // a conversion failure calls nothing
    std::size_t before = r.journal->all().size();
    // The value is refused while it is being converted, so the session is not reached and the
    // journal keeps its length.
    EXPECT_EQ(r.call("delete", {"2.0"}), err("「2.0」不是整数"));
    EXPECT_EQ(r.journal->all().size(), before);
    // a NUL inside the value is shown, not taken for the end of the message
    EXPECT_EQ(r.call("delete", {std::string("2\0x", 3)}), err("「2\u2400x」不是整数"));
}

TEST(BridgeEdits, CompanyIsRememberedTrimmedOnlyForItsKey) {
    Rig r;
    r.call("open", {r.drawing().string()});
    EXPECT_EQ(r.call("set_header", {"零件名称", "轴"})["ok"], true);
    // A header other than the company name does not even create the settings file.
    EXPECT_FALSE(fs::exists(r.settings()));
    EXPECT_EQ(r.call("set_header", {"公司名称", " 苏州精工机械有限公司 "})["ok"], true);
    // The spaces around the name are gone in the stored value. The comparison is with the exact
    // text of the file, its one-space indent included.
    EXPECT_EQ(slurp(r.settings()), "{\n \"company\": \"苏州精工机械有限公司\"\n}");
    // a refused key remembers nothing
    r.last->fail = [](const std::string& op) {
        if (op.rfind("set_header", 0) == 0) throw kv::ValueError("表头没有「公司名称」");
    };
    // The name is stored only after the session has accepted the header, so a refusal leaves the
    // earlier one in place.
    EXPECT_EQ(r.call("set_header", {"公司名称", "别的"}), err("表头没有「公司名称」"));
    EXPECT_EQ(slurp(r.settings()), "{\n \"company\": \"苏州精工机械有限公司\"\n}");
}

TEST(BridgeOpen, NewSessionOpensBeforeTheOldClosesAndFailureKeepsTheOld) {
    Rig r(true);
    fs::path a = r.drawing("甲.pdf"), b = r.drawing("乙.pdf");
    Json st = r.call("open", {a.string()});
    EXPECT_EQ(st["state"]["file"], "甲.pdf");
    EXPECT_EQ(st["state"]["form"], "进货检验报告");
    r.call("open", {b.string()});
    auto j = r.journal->all();
    // s2 is made before s1 is closed. With the order reversed, a drawing that fails to open would
    // leave the user with none.
    EXPECT_EQ(j, (std::vector<std::string>{"make s1 甲.pdf", "make s2 乙.pdf", "s1.close"}));
    EXPECT_EQ(r.dialogs->journal->all().back(), "title 乙.pdf - Velqor");

    r.on_open = [](FakeSession&, const fs::path&, bool, const kv::progress::Progress&) {
        throw kv::ValueError("这张图纸正在另一个窗口里打开着");
    };
    // The refused opening must leave nothing behind: the state still shows the old drawing,
    // progress is idle again with no text, and the window title is unchanged.
    EXPECT_EQ(r.call("open", {a.string()}), err("这张图纸正在另一个窗口里打开着"));
    EXPECT_EQ(r.call("state")["state"]["file"], "乙.pdf");
    EXPECT_EQ(r.call("progress"), (Json{{"ok", true}, {"busy", false}, {"at", 0.0}, {"text", ""}}));
    EXPECT_EQ(r.dialogs->journal->all().back(), "title 乙.pdf - Velqor");

    r.on_open = nullptr;
    EXPECT_EQ(r.call("reextract")["ok"], true);
    EXPECT_EQ(r.journal->all().back(), "s2.close");
    // The refused opening used up the number 3, so this session is s4. It too is made before s2 is
    // closed, hence the last entry but one.
    EXPECT_EQ(r.journal->all()[r.journal->all().size() - 2], "make s4 乙.pdf reextract");
}

TEST(BridgeOpen, TheDocumentIsTheDrawingOpenOrBeingOpened) {
    Rig r(true);
    EXPECT_FALSE(r.api->document());
    fs::path a = r.drawing("甲.pdf"), b = r.drawing("乙.pdf");
    std::optional<fs::path> during;
    // The question is put from inside the opening, so document() has to answer while one is
    // running, and with the new path.
    r.on_open = [&](FakeSession&, const fs::path&, bool, const kv::progress::Progress&) { during = r.api->document(); };
    r.call("open", {a.string()});
    EXPECT_EQ(during, a);
    EXPECT_EQ(r.api->document(), a);
    // a failed opening leaves the drawing that stays open
    r.on_open = [&](FakeSession&, const fs::path&, bool, const kv::progress::Progress&) {
        // Taken before the throw, so the test can tell the path during the failed opening from the
        // one after it.
        during = r.api->document();
        throw kv::ValueError("打不开");
    };
    r.call("open", {b.string()});
    EXPECT_EQ(during, b);
    EXPECT_EQ(r.api->document(), a);
    // a start document given relative to the working folder is kept absolute
    r.on_open = nullptr;
    fs::path cwd = fs::current_path();
    // The working folder is changed only around the call and put back before the check. A path
    // kept as relative would then no longer equal b, and later tests find the folder they expect.
    fs::current_path(b.parent_path());
    r.api->open_document(b.filename());
    fs::current_path(cwd);
    EXPECT_EQ(r.api->document(), b);
}

TEST(BridgeOpen, CallsNamingAnEarlierSessionAreRefused) {
    Rig r;
    fs::path a = r.drawing("甲.pdf"), b = r.drawing("乙.pdf");
    // Each opening gets its own session text of 16 characters, and asking for the state again
    // returns the same one.
    const std::string first = r.call("open", {a.string()})["state"]["session"];
    EXPECT_EQ(first.size(), 16u);
    EXPECT_EQ(r.call("state")["state"]["session"], first);
    EXPECT_EQ(r.api->call("update", {1, "remark", "x"}, first)["ok"], true);
    EXPECT_EQ(r.journal->all().back(), "s1.update 1 remark \"x\"");

    const std::string second = r.call("open", {b.string()})["state"]["session"];
    EXPECT_NE(second, first);
    // the edits, the exports, the page pictures and a new reading work on the drawing open
    const std::set<std::string_view> on_drawing = {"reextract",    "page_image",     "update",     "limit_questions",
                                                   "confirm_all",
                                                   "set_header",   "text_in_region", "add_region", "add_zone",
                                                   "delete_zone",  "clear_zones",    "delete",     "merge",
                                                   "move_balloon", "set_tolerance",  "renumber",   "export_all"};
    // Going through the table itself covers methods added later: one that refuses an old session
    // without being in the set fails here. The arguments are ones repeated up to the minimum
    // count, so the count is not what stops a call. Many are of no use as values, which also shows
    // that the session is compared before they are looked at.
    for (const auto& m : Api::methods()) {
        if (!m.wrapped) continue;
        Json args = Json::array();
        while (static_cast<int>(args.size()) < m.min_args) args.push_back(1);
        Json answer = r.api->call(m.name, args, first);
        if (on_drawing.count(m.name)) EXPECT_EQ(answer, err("图纸已经换了，请重新打开")) << m.name;
        else EXPECT_NE(answer, err("图纸已经换了，请重新打开")) << m.name;
    }
    // No refused call may have reached the new session. Its creation is journalled as "make s2"
    // and so does not match "s2." at the start.
    for (const auto& line : r.journal->all()) EXPECT_EQ(line.rfind("s2.", 0), std::string::npos) << line;

    // the current session, or none named, is served; a new opening of the same drawing is
    // another session
    const std::string now = r.call("state")["state"]["session"];
    EXPECT_EQ(r.api->call("renumber", Json::array(), now)["ok"], true);
    EXPECT_EQ(r.api->call("renumber", Json::array())["ok"], true);
    EXPECT_EQ(r.call("reextract")["ok"], true);
    // The drawing is the same, but reextract replaced the session, so the text that was current
    // two calls ago is now an old one.
    EXPECT_EQ(r.api->call("renumber", Json::array(), now), err("图纸已经换了，请重新打开"));
}

TEST(BridgeOpen, MissingFolderAndCompany) {
    Rig r;
    fs::path missing = r.dir / "nope.pdf";
    EXPECT_EQ(r.call("open", {missing.string()}), err("找不到文件：" + missing.string()));
    Json folder = r.call("open", {r.dir.string()});
    EXPECT_EQ(folder, err("「" + r.dir.string() + "」是文件夹，请选一个图纸文件"));
    // The path is tested before a session is made, so neither refusal leaves an entry.
    EXPECT_TRUE(r.journal->all().empty());

    put(r.settings(), "{\"company\": \"精工\"}");
    // Only one of the two drawings brings a company name of its own. The remembered name fills an
    // empty header and does not replace one that is already there.
    r.on_open = [](FakeSession& s, const fs::path& p, bool, const kv::progress::Progress&) {
        if (p.filename() == "有.pdf") s.headers["公司名称"] = "原有";
    };
    EXPECT_EQ(r.call("open", {r.drawing("无.pdf").string()})["state"]["header"]["公司名称"], "精工");
    EXPECT_EQ(r.call("open", {r.drawing("有.pdf").string()})["state"]["header"]["公司名称"], "原有");
}

TEST(BridgeOpen, SamplesUseTheLastComponentAndAreCopiedOnce) {
    Rig r;
    put(r.dir / "samples" / "b.PDF", "b1");
    put(r.dir / "samples" / "a.dxf", "a");
    put(r.dir / "samples" / "notes.txt", "n");
    put(r.dir / "samples" / "c.dwg", "c");
    // The list is sorted and holds drawings only: notes.txt is left out, while b.PDF is kept
    // because the case of the suffix does not count.
    EXPECT_EQ(r.call("choose"), (Json{{"ok", true}, {"samples", {"a.dxf", "b.PDF", "c.dwg"}}}));

    // Of a relative path only the last component is used, so x/y/b.PDF means samples/b.PDF.
    Json st = r.call("open", {"x/y/b.PDF"});
    ASSERT_EQ(st["ok"], true) << st.dump();
    fs::path copy = r.dir / "out" / "开发样本" / "b.PDF";
    EXPECT_EQ(r.last->src_path, copy);
    EXPECT_EQ(slurp(copy), "b1");
    // The sample changes after its first opening. The copy already in the output folder is used
    // again and not overwritten, so it still reads b1.
    put(r.dir / "samples" / "b.PDF", "b2");
    r.call("open", {"b.PDF"});
    EXPECT_EQ(slurp(copy), "b1");
    // None of these ends in a file name; for x/.. the last component is "..". The message repeats
    // the text as it was given.
    for (const char* bad : {"", ".", "..", "x/.."})
        EXPECT_EQ(r.call("open", {bad}), err(std::string("没有这个样本：") + bad)) << bad;
    Json gone = r.call("open", {"gone.pdf"});
    EXPECT_EQ(gone, err("找不到文件：" + (r.dir / "samples" / "gone.pdf").string()));
}

TEST(BridgeOpen, DesktopChooseRemembersTheFolderBeforeOpening) {
    Rig r(true);
    fs::path d = r.drawing("甲.pdf");
    // An empty answer from the dialog means the user cancelled, which is no error and stores no
    // folder.
    r.dialogs->answer = {};
    EXPECT_EQ(r.call("choose"), (Json{{"ok", true}, {"cancelled", true}}));
    EXPECT_FALSE(fs::exists(r.settings()));
    EXPECT_EQ(r.dialogs->journal->all().back(),
              "open_file [] 4 图纸 (*.pdf;*.dxf;*.jpg;*.jpeg;*.png;*.bmp;*.tif;*.tiff)");
    // The dialog returns two paths, and only the first is opened.
    r.dialogs->answer = {d.string(), "/other.pdf"};
    r.on_open = [](FakeSession&, const fs::path&, bool, const kv::progress::Progress&) {
        throw kv::ValueError("打不开");
    };
    EXPECT_EQ(r.call("choose"), err("打不开"));
    // The folder is stored before the opening is tried, so it is remembered although the drawing
    // could not be opened.
    EXPECT_EQ(slurp(r.settings()), "{\n \"open_dir\": \"" + d.parent_path().string() + "\"\n}");
    r.on_open = nullptr;
    EXPECT_EQ(r.call("choose")["state"]["file"], "甲.pdf");
    // Entry 2 is the third choose: the cancelled and the failed one left one dialog entry each and
    // set no title. It now starts in the remembered folder.
    EXPECT_EQ(r.dialogs->journal->all()[2], "open_file [" + d.parent_path().string() + "] 4 " +
                                                "图纸 (*.pdf;*.dxf;*.jpg;*.jpeg;*.png;*.bmp;*.tif;*.tiff)");
}

TEST(BridgeProgress, PollNeverWaitsForTheLockAndRounds) {
    Rig r;
    std::atomic<bool> reported{false}, release{false};
    r.on_open = [&](FakeSession&, const fs::path&, bool, const kv::progress::Progress& p) {
        p(0.123456, "识别");
        // Set after the report has been made, so a poll that waits for this flag is sure to see
        // the figures.
        reported = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    fs::path d = r.drawing();
    std::thread opener([&] { r.call("open", {d.string()}); });
    while (!reported) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    Json p = r.call("progress");
    // The share is rounded to four decimals: 0.123456 becomes 0.1235.
    EXPECT_EQ(p, (Json{{"ok", true}, {"busy", true}, {"at", 0.1235}, {"text", "识别"}}));
    EXPECT_EQ(r.call("win", {"move"}), (Json{{"ok", true}}));
    EXPECT_EQ(r.call("grow"), (Json{{"ok", true}}));
    // Has to come before join, since the opener stays in its loop until it sees the flag.
    release = true;
    opener.join();
    EXPECT_EQ(r.call("progress")["busy"], false);
    EXPECT_THROW(r.api->call("progress", {1}), ArityError);
}

TEST(BridgeOpen, OtherCallsAreServedWhileADrawingOpens) {
    Rig r;
    fs::path a = r.drawing("甲.pdf"), b = r.drawing("乙.pdf");
    r.call("open", {a.string()});
    // The second opening reads its drawing until the test lets it go (or, should the calls
    // below wait for it, until a long while has passed, so that the test ends either way).
    std::atomic<bool> reading{false}, release{false};
    r.on_open = [&](FakeSession&, const fs::path&, bool, const kv::progress::Progress&) {
        reading = true;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!release && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    // Written by the opener and read only after join, so it needs no lock.
    Json opened;
    std::atomic<bool> done{false};
    std::thread opener([&] {
        opened = r.call("open", {b.string()});
        done = true;
    });
    while (!reading) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Served on the drawing open before; what would change it waits for no one and is refused.
    EXPECT_EQ(r.call("state")["state"]["file"], "甲.pdf");
    EXPECT_EQ(r.call("hello")["state"]["file"], "甲.pdf");
    EXPECT_EQ(r.call("page_image", {0})["ok"], true);
    // what to ask about a typed limit only reads the drawing
    EXPECT_EQ(r.call("limit_questions", {1, "usl", "59"}),
              (Json{{"ok", true}, {"questions", Json::array({"上限 \"59\" 多半是打错了。"})}}));
    EXPECT_EQ(r.call("update", {1, "remark", "x"}), err("图纸正在打开，请等打开完再做"));
    EXPECT_EQ(r.call("reextract"), err("图纸正在打开，请等打开完再做"));
    // The opener sets done as soon as its call returns. Still false here, it proves that the
    // answers above came during the opening and not after it.
    EXPECT_FALSE(done.load()) << "the calls waited for the opening";
    release = true;
    opener.join();
    EXPECT_EQ(opened["state"]["file"], "乙.pdf");
    EXPECT_EQ(r.call("state")["state"]["file"], "乙.pdf");
    EXPECT_EQ(r.call("update", {1, "remark", "y"})["ok"], true);
    // The refused update and reextract leave no entry. The reads made during the opening went to
    // s1, after s2 was made and before s1 was closed; only the last update reaches s2.
    EXPECT_EQ(r.journal->all(), (std::vector<std::string>{"make s1 甲.pdf", "make s2 乙.pdf", "s1.page_size 0",
                                                          "s1.limit_questions 1 usl \"59\"", "s1.close",
                                                          "s2.update 1 remark \"y\""}));
}

TEST(BridgePageImage, RendersThePageAtItsScale) {
    Rig r;
    r.call("open", {r.drawing().string()});
    // A size of zero makes the expected scale exactly 3, while the picture itself is drawn from a
    // real file.
    r.last->size = {0, 0};
    r.last->pdf = fs::path(KV_SOURCE_DIR) / "data" / "drawings" / "传动轴.pdf";
    // The page index is converted like other whole numbers, so 0.5 means page 0.
    Json a = r.call("page_image", {0.5});
    ASSERT_EQ(a["ok"], true) << a.dump();
    EXPECT_EQ(a["scale"], 3.0);
    std::string src = a["src"];
    EXPECT_EQ(src.rfind("data:image/png;base64,iVBORw0KGgo", 0), 0u);
    EXPECT_EQ(r.call("page_image", {1}), err("没有第 2 页"));
    // negative indexes count from the last page
    EXPECT_EQ(r.call("page_image", {-1})["src"], src);
    // The session is asked with the index already counted from the front: -1 on a drawing of one
    // page becomes 0.
    EXPECT_EQ(r.journal->all().back(), "s1.page_size 0");
    EXPECT_EQ(r.call("page_image", {-2}), err("没有倒数第 2 页"));
    // the integer limits are refused in words, without arithmetic beyond them
    const long long least = std::numeric_limits<long long>::min(), most = std::numeric_limits<long long>::max();
    // Neither number can be worked out in long long: the smallest has no positive counterpart, and
    // adding one to the largest overflows. Both messages must still show 9223372036854775808.
    EXPECT_EQ(r.call("page_image", {least}), err("没有倒数第 9223372036854775808 页"));
    EXPECT_EQ(r.call("page_image", {most}), err("没有第 9223372036854775808 页"));
}

TEST(BridgeReveal, MissingPathsAndTheLauncher) {
    Rig r;
    EXPECT_EQ(r.call("reveal", {(r.dir / "nope").string()}), err("找不到文件：" + (r.dir / "nope").string()));
    EXPECT_EQ(r.call("reveal", {r.dir.string()}), (Json{{"ok", true}}));
    // Exactly one entry: the missing path was refused before it got to the launcher.
    ASSERT_EQ(r.launcher->shown.size(), 1u);
    EXPECT_EQ(r.launcher->shown[0], r.dir);
}

namespace {

// A point a thread stops at until the test lets it go; the test waits until it has arrived.
struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    // Both flags are guarded by mu and are not cleared again, so a gate serves for one stop. Once
    // it is open, a thread that comes later passes straight through.
    bool arrived = false, open = false;
    void stop_here() {
        std::unique_lock l(mu);
        arrived = true;
        cv.notify_all();
        // The condition is tested under the lock before and after sleeping. A let_go that came
        // first is therefore not missed, and a false wake-up does not open the gate.
        cv.wait(l, [&] { return open; });
    }
    void wait_arrived() {
        std::unique_lock l(mu);
        cv.wait(l, [&] { return arrived; });
    }
    void let_go() {
        std::lock_guard l(mu);
        open = true;
        cv.notify_all();
    }
};

// The openings' let-go hook for one test: the n-th opening (from 1) stops at `gate`.
struct LetGoHook {
    LetGoHook(int n, Gate& gate) {
        // The count sits behind a shared_ptr because an atomic cannot be copied and the hook may
        // be; copies then count together. Openings made before the hook is set are not counted.
        detail::set_opening_let_go_for_tests([n, &gate, seen = std::make_shared<std::atomic<int>>(0)] {
            if (++*seen == n) gate.stop_here();
        });
    }
    // The hook is set through a free function and so outlives a Rig. It has to be taken out before
    // the gate it refers to is gone, or an opening in a later test would use a dead object.
    ~LetGoHook() { detail::set_opening_let_go_for_tests(nullptr); }
};

}  // namespace

// An opening lets go of the bridge's lock while it reads its drawing. An edit served in the
// moment right after it has let go would be made on the session about to be replaced, its
// answer ok and the edit lost with that session: it is refused as during the reading.
TEST(BridgeOpen, AnEditInTheMomentAnOpeningLetsGoOfTheLockIsRefused) {
    Rig r;
    fs::path a = r.drawing("甲.pdf");
    r.call("open", {a.string()});
    Gate gap;
    // Declared after the gate, so it is destroyed first. The opening above came before the hook,
    // which makes the next one number 1.
    LetGoHook hook(1, gap);
    Json opened;
    std::thread opener([&] { opened = r.call("open", {a.string()}); });
    gap.wait_arrived();
    // The opener stands at the gate here: it has let go of the lock but not begun to read. Edits
    // must already be refused, while state is still served from the old session.
    Json edit = r.call("update", {1, "remark", "x"});
    Json header = r.call("set_header", {"零件名称", "轴"});
    EXPECT_EQ(r.call("state")["state"]["file"], "甲.pdf");
    gap.let_go();
    opener.join();
    EXPECT_EQ(edit, err("图纸正在打开，请等打开完再做"));
    EXPECT_EQ(header, err("图纸正在打开，请等打开完再做"));
    EXPECT_EQ(opened["ok"], true);
    EXPECT_EQ(r.call("update", {1, "remark", "y"})["ok"], true);
    // No edit of s1 stands before its close, so nothing that was answered with ok is lost.
    EXPECT_EQ(r.journal->all(),
              (std::vector<std::string>{"make s1 甲.pdf", "make s2 甲.pdf", "s1.close", "s2.update 1 remark \"y\""}));
}

// A second opening that waits for the first to end counts as opening from the moment it lets
// go of the lock: the first one's end does not let an edit through to the session the second
// is about to replace.
TEST(BridgeOpen, AnEditWhileAnOpeningWaitsForAnEarlierOneIsRefused) {
    Rig r;
    fs::path a = r.drawing("甲.pdf"), b = r.drawing("乙.pdf"), c = r.drawing("丙.pdf");
    r.call("open", {a.string()});
    Gate reading, gap;
    r.on_open = [&](FakeSession& s, const fs::path&, bool, const kv::progress::Progress&) {
        // Holds only the opening of b inside its reading; the later one of c passes this hook
        // freely.
        if (s.name == "s2") reading.stop_here();
    };
    // The opening of a is already over, so b is the first one counted and c the second, which
    // stops after letting go of the lock.
    LetGoHook hook(2, gap);
    std::thread first([&] { r.call("open", {b.string()}); });
    reading.wait_arrived();
    std::thread second([&] { r.call("open", {c.string()}); });
    gap.wait_arrived();
    reading.let_go();
    first.join();
    // The first opening has ended and the second has not yet made its session, so s2 is the open
    // drawing. An edit accepted now would go to s2 and be lost when s3 takes its place.
    Json edit = r.call("update", {1, "remark", "x"});
    gap.let_go();
    second.join();
    EXPECT_EQ(edit, err("图纸正在打开，请等打开完再做"));
    EXPECT_EQ(r.call("state")["state"]["file"], "丙.pdf");
    // s3 is made only after s1 is closed: two openings run one after the other and do not overlap.
    EXPECT_EQ(r.journal->all(),
              (std::vector<std::string>{"make s1 甲.pdf", "make s2 乙.pdf", "s1.close", "make s3 丙.pdf", "s2.close"}));
}
