// Export through the bridge and the customer-template calls.
#include <gtest/gtest.h>

#include "app/settings.hpp"
#include "fakes.hpp"

using namespace kv::app;
using namespace kv::app::testing;

namespace {
Json err(const std::string& e) { return Json{{"ok", false}, {"error", e}}; }
}  // namespace

TEST(Export, NamesFormGateExistsAndRemember) {
    Rig r;
    // The inner dot belongs to the name: the exported files begin with 法兰.盘, as only .pdf is
    // removed.
    fs::path d = r.drawing("法兰.盘.pdf");
    r.call("open", {d.string()});
    fs::path dir = d.parent_path();

    EXPECT_EQ(r.call("export_all", {false, nullptr, "没有"}), err("找不到检验表「没有」"));
    // Two items rest on a tolerance nobody has confirmed. The export then answers with the
    // tolerance and the count instead of writing files, and permission to overwrite, given as true
    // below, does not get past this.
    r.last->gate = {2, Json{{"label", "GB/T 1804-m"}, {"standard", "GB/T 1804"}, {"grade", "m"}}};
    EXPECT_EQ(r.call("export_all", {true, dir.string()}),
              (Json{{"ok", true},
                    {"tolerance_unconfirmed",
                     {{"label", "GB/T 1804-m"}, {"standard", "GB/T 1804"}, {"grade", "m"}, {"count", 2}}}}));
    // the form is tested before the gate
    EXPECT_EQ(r.call("export_all", {false, nullptr, "没有"}), err("找不到检验表「没有」"));
    r.last->gate = {0, std::nullopt};

    // With no arguments the files go beside the drawing, in the form 进货检验报告.
    Json done = r.call("export_all");
    ASSERT_EQ(done["ok"], true) << done.dump();
    EXPECT_EQ(done["paths"], Json::array({(dir / "法兰.盘_气泡图.pdf").string(), (dir / "法兰.盘_进货检验报告.xlsx").string()}));
    EXPECT_EQ(done["folder"], dir.string());
    EXPECT_EQ(done["notes"], Json::array({"注意 <b>x</b>"}));
    // the development bridge remembers the form, not the folder
    EXPECT_EQ(slurp(r.settings()), "{\n \"form\": \"进货检验报告\"\n}");

    // Files already there are not overwritten unasked: the answer names them, still with ok true,
    // so that the caller can ask and call again with true.
    Json again = r.call("export_all");
    EXPECT_EQ(again, (Json{{"ok", true}, {"exists", {"法兰.盘_气泡图.pdf", "法兰.盘_进货检验报告.xlsx"}},
                           {"folder", dir.string()}}));
    fs::remove(dir / "法兰.盘_进货检验报告.xlsx");
    // Only the files that exist are named, and one is enough to hold back the whole export.
    EXPECT_EQ(r.call("export_all")["exists"], Json::array({"法兰.盘_气泡图.pdf"}));
    EXPECT_EQ(r.call("export_all", {true, dir.string()})["ok"], true);

    fs::path other = r.dir / "别处";
    fs::create_directories(other);
    // 0 counts as false, so overwriting is not allowed, but the other folder is empty and nothing
    // stands in the way.
    Json o = r.call("export_all", {0, other.string(), "出厂检验报告"});
    EXPECT_EQ(o["paths"][1], (other / "法兰.盘_出厂检验报告.xlsx").string());
    EXPECT_EQ(setting(read_settings(r.settings()), "form"), "出厂检验报告");
    // an empty folder text writes beside the drawing
    EXPECT_EQ(r.call("export_all", {1, ""})["folder"], dir.string());
}

TEST(Export, HeldFilesAnswerTheHeldMessageAndChangeNothing) {
    const std::string held = "文件被别的程序占着（比如检验表正在 Excel 里开着），关掉后再导出";
    Rig r;
    // The final dot is no suffix, so it stays in the exported names, as in "a._气泡图.pdf".
    fs::path d = r.drawing("a.");
    r.call("open", {d.string()});
    fs::path dir = d.parent_path();
    // The kind of lock file an office program leaves beside a workbook while it is open.
    fs::path lock = dir / ".~lock.a._进货检验报告.xlsx#";
    put(lock, "x");
    EXPECT_EQ(r.call("export_all"), err(held));
    // The lock belongs to the workbook, yet the picture file is not written either: the test for
    // held files comes before any writing.
    EXPECT_FALSE(fs::exists(dir / "a._气泡图.pdf"));
    fs::remove(lock);
    // A refused access met while writing gives the same held message; the text of the exception is
    // not shown.
    r.last->exporter = [](const fs::path&, const fs::path& x, const std::string&) -> std::vector<std::string> {
        throw kv::PermissionError("拒绝访问：" + x.string());
    };
    EXPECT_EQ(r.call("export_all"), err(held));
    // The form is remembered only after an export that succeeded.
    EXPECT_FALSE(fs::exists(r.settings()));
    r.last->exporter = [](const fs::path&, const fs::path&, const std::string&) -> std::vector<std::string> {
        throw kv::ValueError("图纸「a.」在打开以后被改过");
    };
    EXPECT_EQ(r.call("export_all"), err("图纸「a.」在打开以后被改过"));
    // a folder that may not be written is no file held by another program
    r.last->exporter = [](const fs::path&, const fs::path&, const std::string&) -> std::vector<std::string> {
        throw kv::StorageError("「a._气泡图.pdf」写不进文件夹 /x：没有权限", EACCES);
    };
    EXPECT_EQ(r.call("export_all"), err("「a._气泡图.pdf」写不进文件夹 /x：没有权限"));
}

TEST(Export, DesktopAsksForTheFolder) {
    Rig r(true);
    fs::path d = r.drawing();
    r.call("open", {d.string()});
    // The remembered folder does not exist, so the dialog has to start in the drawing's own
    // folder.
    remember(r.settings(), "export_dir", (r.dir / "gone").string());
    r.dialogs->answer = {};
    EXPECT_EQ(r.call("export_all"), (Json{{"ok", true}, {"cancelled", true}}));
    EXPECT_EQ(r.dialogs->journal->all().back(), "choose_folder [" + d.parent_path().string() + "]");
    fs::path chosen = r.dir / "选定";
    fs::create_directories(chosen);
    // Only the first of the two paths is used, and it becomes the folder the next dialog starts
    // in.
    r.dialogs->answer = {chosen.string(), "/x"};
    Json a = r.call("export_all");
    EXPECT_EQ(a["folder"], chosen.string());
    EXPECT_EQ(setting(read_settings(r.settings()), "export_dir"), chosen.string());
    r.call("export_all", {true});
    EXPECT_EQ(r.dialogs->journal->all().back(), "choose_folder [" + chosen.string() + "]");
    std::size_t asked = r.dialogs->journal->all().size();
    // Empty text counts as a folder given, namely the drawing's own. No dialog appears, unlike the
    // call above that leaves the argument out.
    EXPECT_EQ(r.call("export_all", {true, ""})["folder"], d.parent_path().string());
    EXPECT_EQ(r.dialogs->journal->all().size(), asked);
}

TEST(Templates, ANameAlreadyStoredIsReplacedOnlyWhenAllowed) {
    Rig r;
    r.call("template_save", {"/t/甲.xlsx", {{"name", "客户 甲"}}});
    ASSERT_EQ(r.templates->stored, (std::vector<std::string>{"客户 甲"}));
    // Saving a template makes it the chosen form. Setting another value here lets the cases below
    // tell whether a call has changed it.
    remember(r.settings(), "form", "进货检验报告");
    struct Case {
        std::string what;
        Json args;
        Json answer;  // null: stored
    };
    // The cases run in order on one store, so each finds what the earlier ones have saved.
    const Case cases[] = {
        // another workbook under a stored name (the folder-safe form counts): asked first
        {"other book", {"/t/乙.xlsx", {{"name", "客户/甲"}}}, Json{{"ok", true}, {"exists", "客户 甲"}}},
        {"not allowed", {"/t/乙.xlsx", {{"name", "客户 甲"}}, false}, Json{{"ok", true}, {"exists", "客户 甲"}}},
        // the stored template's own workbook is an edit of it; a free name and permission store
        {"its own book", {"/store/客户 甲/模板.xlsx", {{"name", "客户 甲"}}}, nullptr},
        {"free name", {"/t/乙.xlsx", {{"name", "客户 乙"}}}, nullptr},
        {"allowed", {"/t/丙.xlsx", {{"name", "客户 甲"}}, true}, nullptr},
        // no name at all: the store's own refusal, not a question
        {"empty name", {"/t/乙.xlsx", {{"name", ""}}}, err("模板名字不能为空")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = r.templates->stored.size();
        Json a = r.call("template_save", c.args);
        if (c.answer.is_null()) {
            EXPECT_EQ(a["ok"], true);
            // The store of these tests adds an entry for a replacement as well, so the count shows
            // that the save went through, not how many templates there are.
            EXPECT_EQ(r.templates->stored.size(), before + 1);
            EXPECT_EQ(setting(read_settings(r.settings()), "form"), a["name"]);
        } else {
            EXPECT_EQ(a, c.answer);
            EXPECT_EQ(r.templates->stored.size(), before);
            EXPECT_EQ(setting(read_settings(r.settings()), "form"), "进货检验报告");
        }
        // A successful save has changed the form, so it is put back for the next case.
        remember(r.settings(), "form", "进货检验报告");
    }
}

TEST(Templates, PickOpenEditSaveDelete) {
    Rig dev;
    // Without a desktop there is no dialog: the answer asks the caller for the path, and no folder
    // is remembered.
    EXPECT_EQ(dev.call("template_pick"), (Json{{"ok", true}, {"need_path", true}}));
    EXPECT_FALSE(fs::exists(dev.settings()));
    Json view = dev.call("template_open", {"/t/客户.xlsx", "无此表"});
    EXPECT_EQ(view["ok"], true);
    EXPECT_EQ(dev.templates->journal->all().back(), "open_template 客户.xlsx 无此表");
    EXPECT_EQ(dev.call("template_edit", {"没有"}), err("找不到模板「没有」"));

    dev.call("open", {dev.drawing().string()});
    Json saved = dev.call("template_save", {"/t/客户.xlsx", {{"name", "客户/甲"}}});
    // The slash cannot be part of a folder name and becomes a space. The cleaned name is the one
    // returned and the one the state shows as its form.
    EXPECT_EQ(saved["name"], "客户 甲");
    EXPECT_EQ(saved["state"]["form"], "客户 甲");
    Json edit = dev.call("template_edit", {"客户 甲"});
    std::vector<std::string> keys;
    for (auto& [k, v] : edit.items()) keys.push_back(k);
    EXPECT_EQ(keys.back(), "mapping");
    // Editing opens the workbook kept in the store, 模板.xlsx, and not the file the template was
    // made from.
    EXPECT_EQ(dev.templates->journal->all().back(), "open_template 模板.xlsx Sheet1");

    EXPECT_EQ(dev.call("template_delete", {"别的"})["state"]["form"], "客户 甲");
    // The name is cleaned here too, so 客户/甲 finds 客户 甲. As it was the chosen form, the setting is
    // emptied and the state falls back to 进货检验报告; deleting another name above changed nothing.
    Json del = dev.call("template_delete", {"客户/甲"});
    EXPECT_EQ(del["state"]["form"], "进货检验报告");
    EXPECT_EQ(setting(read_settings(dev.settings()), "form"), "");
    EXPECT_EQ(dev.call("template_delete", {""}), err("模板名字不能为空"));

    Rig desk(true);
    desk.dialogs->answer = {};
    EXPECT_EQ(desk.call("template_pick"), (Json{{"ok", true}, {"cancelled", true}}));
    EXPECT_EQ(desk.dialogs->journal->all().back(), "open_file [] 1 Excel 表格 (*.xlsx;*.xlsm;*.xls)");
    desk.dialogs->answer = {"/t/a.xlsx", "/t/b.xlsx"};
    EXPECT_EQ(desk.call("template_pick")["path"], "/t/a.xlsx");
    // The folder of the picked workbook is remembered under a key of its own, apart from those for
    // drawings and exports.
    EXPECT_EQ(setting(read_settings(desk.settings()), "template_dir"), "/t");
}
