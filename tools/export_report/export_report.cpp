// Development tool: writes the inspection report workbook of a drawing or of a plan.
//   export_report (DRAWING | --plan PLAN.json) --template T.xlsx --mapping MAP.json -o OUT.xlsx
//   export_report (DRAWING | --plan PLAN.json) --form NAME -o OUT.xlsx
// PLAN.json is a plan's JSON or plan_drawing's output. The notes (the writer's, then the rows
// still to be confirmed) are printed as a JSON array; OUT is written all or nothing. Exit
// status 1 with the message on standard error on failure.
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "core/config.hpp"
#include "export/forms/export.hpp"
#include "export/template_xlsx/fill.hpp"
#include "workflow/workflow.hpp"
#include "util/errors.hpp"

namespace {

const char* USAGE =
    "用法：export_report (图纸 | --plan 计划.json) (--template 模板.xlsx --mapping 映射.json | --form 表名) -o 输出.xlsx\n";

std::string read_text(const std::string& path) {
    std::ifstream f(std::filesystem::u8path(path), std::ios::binary);
    if (!f) throw kv::FileNotFoundError("找不到文件：" + path);
    std::ostringstream os;
    os << f.rdbuf();
    return os.str();
}

kv::plan::Plan load_plan(const std::string& path) {
    const auto j = kv::config::parse_strict(read_text(path), path);
    if (j.is_object() && j.contains("plan") && !j.contains("characteristics")) return kv::plan::plan_from_json(j["plan"]);
    return kv::plan::plan_from_json(j);
}

}  // namespace

int main(int argc, char** argv) {
    std::string drawing, plan_path, tpl, mapping, form, out;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        bool ok = true;
        if (a == "--plan") ok = next(plan_path);
        else if (a == "--template") ok = next(tpl);
        else if (a == "--mapping") ok = next(mapping);
        else if (a == "--form") ok = next(form);
        else if (a == "-o") ok = next(out);
        else if (drawing.empty() && !a.empty() && a[0] != '-') drawing = a;
        else ok = false;
        if (!ok) {
            std::fputs(USAGE, stderr);
            return 2;
        }
    }
    const bool by_template = !tpl.empty() && !mapping.empty() && form.empty();
    const bool by_form = !form.empty() && tpl.empty() && mapping.empty();
    if (out.empty() || (drawing.empty() == plan_path.empty()) || !(by_template || by_form)) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    try {
        const kv::plan::Plan plan = plan_path.empty() ? kv::workflow::plan_drawing(drawing).second : load_plan(plan_path);
        std::vector<std::string> notes;
        if (by_form) {
            notes = kv::forms::export_form(plan, form, std::filesystem::u8path(out));
        } else {
            const auto m = kv::tpl::Mapping::from_dict(kv::config::parse_strict(read_text(mapping), mapping));
            m.check();
            notes = kv::templ::fill_template(plan, std::filesystem::u8path(tpl), m, std::filesystem::u8path(out));
        }
        if (auto review = kv::plan::review_note(plan)) notes.push_back(*review);
        std::cout << nlohmann::ordered_json(notes).dump() << "\n";
    } catch (const std::exception& e) {
        std::cerr << kv::text_for_people(e) << "\n";
        return 1;
    }
    return 0;
}
