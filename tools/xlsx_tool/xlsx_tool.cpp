// Development tool for the workbook layer and template recognition (not installed).
//   xlsx_tool grid FILE [SHEET]            grid snapshot as JSON
//   xlsx_tool put IN OUT SHEET JSON        writes cells ({"B3": "text", "C4": 1.5, "D5": null})
//   xlsx_tool roundtrip FILE               what a save would lose, one warning a line
//   xlsx_tool convert FILE.xls [--timeout S]   path of the converted copy in the cache
//   xlsx_tool open FILE [--sheet S]        what the template editor gets (JSON)
//   xlsx_tool detail FILE MAPPING.json     stride, capacity, sample cells and warnings (JSON)
//   xlsx_tool store save FILE NAME MAPPING.json | load NAME | list | delete NAME
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "export/template_capacity.hpp"
#include "export/template_cells.hpp"
#include "export/template_files.hpp"
#include "export/template_open.hpp"
#include "export/template_store.hpp"
#include "officeio/officeio.hpp"
#include "platform/os/fileops.hpp"
#include "platform/xlsx/xlsx.hpp"
#include "util/errors.hpp"
#include "util/jsonio.hpp"
#include "util/numfmt.hpp"

namespace {

using Json = nlohmann::ordered_json;

// Returns 2 so that callers can write "return usage()"; a command that throws ends with 1 instead,
// which lets a script tell a wrong call from a failed one.
int usage() {
    std::fputs(
        "用法：xlsx_tool grid FILE [SHEET] | put IN OUT SHEET JSON | roundtrip FILE | convert FILE.xls [--timeout S]\n"
        "       | open FILE [--sheet S] | detail FILE MAPPING.json\n"
        "       | store save FILE NAME MAPPING.json | store load NAME | store list | store delete NAME\n",
        stderr);
    return 2;
}

// An empty name means the first sheet, while a name that is not in the workbook throws. The result
// is a reference, not a copy, so what put writes through it is in the workbook it then saves.
kv::xlsx::Sheet& pick(kv::xlsx::Workbook& wb, const std::string& name) {
    if (name.empty()) return wb.sheet_at(0);
    kv::xlsx::Sheet* s = wb.find_sheet(name);
    if (!s) throw kv::ValueError("工作簿里没有「" + name + "」这张表");
    return *s;
}

void print(const Json& j) { std::cout << kv::jsonio::write(j) << "\n"; }

kv::tpl::Mapping read_mapping(const std::string& path) {
    return kv::tpl::Mapping::from_dict(kv::jsonio::read(kv::platform::file_ops().read_file(path, 16u << 20)));
}

// Each branch tests the command word together with the exact argument count, command included,
// before it reads its operands. A wrong count therefore matches nothing and drops to the usage
// text at the end. Failures inside a branch are thrown and left to main.
int run(const std::vector<std::string>& a) {
    if (a.empty()) return usage();
    const std::string& cmd = a[0];
    if (cmd == "grid" && (a.size() == 2 || a.size() == 3)) {
        auto wb = kv::xlsx::Workbook::load(a[1]);
        print(kv::tpl::grid(pick(wb, a.size() == 3 ? a[2] : "")));
        return 0;
    }
    if (cmd == "put" && a.size() == 5) {
        auto wb = kv::xlsx::Workbook::load(a[1]);
        kv::xlsx::Sheet& ws = pick(wb, a[3]);
        // The last argument is the JSON text itself, not the path of a file as with detail and
        // store save.
        Json cells = kv::jsonio::read(a[4]);
        if (!cells.is_object()) throw kv::ValueError("JSON 要是一个对象：{\"B3\": \"文字\"}");
        for (auto it = cells.begin(); it != cells.end(); ++it) {
            const Json& v = it.value();
            if (v.is_null()) ws.set(it.key(), std::monostate{});
            else if (v.is_string()) ws.set(it.key(), v.get<std::string>());
            else if (v.is_number_integer()) ws.set(it.key(), v.get<long long>());
            else if (v.is_number()) ws.set(it.key(), v.get<double>());
            else throw kv::ValueError("「" + it.key() + "」只能写文字、数或 null");
        }
        // Saving comes after the whole loop, so a value of a wrong kind, such as true or a list,
        // throws before OUT is written.
        wb.save(a[2]);
        return 0;
    }
    if (cmd == "roundtrip" && a.size() == 2) {
        kv::xlsx::Workbook::load(a[1]);  // an unreadable workbook gives the layer's message first
        for (const auto& w : kv::tpl::roundtrip_warnings(a[1])) std::cout << w << "\n";
        return 0;
    }
    if (cmd == "convert" && (a.size() == 2 || (a.size() == 4 && a[2] == "--timeout"))) {
        std::vector<std::shared_ptr<kv::officeio::Converter>> conv = kv::officeio::default_converters();
        if (a.size() == 4) {
            // Text that is not a number becomes 0 and so fails the range check below. That check
            // is written as a negated "inside the range" so that NaN, which compares false with
            // everything, is refused too.
            double s = kv::num::parse_float(a[3]).value_or(0);
            if (!(s > 0 && s < 86400)) throw kv::ValueError("--timeout 要是 0 到 86400 之间的秒数");
            // Replaces the default list instead of adding to it, so with --timeout this converter
            // is the only one passed on. 2.5 seconds become 2500 ms.
            conv = {std::make_shared<kv::officeio::LibreOfficeConverter>(
                std::chrono::milliseconds(static_cast<long long>(s * 1000)))};
        }
        std::cout << kv::tpl::converted(a[1], conv).string() << "\n";
        return 0;
    }
    if (cmd == "open" && (a.size() == 2 || (a.size() == 4 && a[2] == "--sheet"))) {
        // Stays empty without --sheet, which keeps "no sheet asked for" apart from a name that was
        // given.
        std::optional<std::string> sheet;
        if (a.size() == 4) sheet = a[3];
        print(kv::tpl::open_template(a[1], sheet));
        return 0;
    }
    if (cmd == "detail" && a.size() == 3) {
        kv::tpl::Mapping m = read_mapping(a[2]);
        auto wb = kv::xlsx::Workbook::load(a[1]);
        kv::xlsx::Sheet* ws = wb.find_sheet(m.sheet);
        // Unlike pick, a sheet name from the mapping that is not found falls back to the first
        // sheet instead of throwing.
        if (!ws) ws = &wb.sheet_at(0);
        if (m.detail_row < 1) throw kv::ValueError("映射里还没有明细第一行（detail_row）");
        int st = kv::tpl::stride(*ws, m);
        auto cap = kv::tpl::capacity(*ws, m, st);
        Json cells = Json::array();
        // Without a known capacity, counts the steps of st rows from detail_row to the sheet's
        // last row. With max_row 20, detail_row 5 and st 3 that is 15 / 3 + 1 = 6 (rows 5, 8, 11,
        // 14, 17, 20). The max keeps at least one when the sheet ends above detail_row.
        int n = cap ? *cap : std::max(1, (ws->max_row() - m.detail_row) / st + 1);
        for (const auto& [r, c] : kv::tpl::sample_cells(*ws, m, st, n)) cells.push_back(kv::xlsx::cell_ref(r, c));
        Json out = Json::object();
        out["stride"] = st;
        // An unknown capacity is printed as null, so it can't be mistaken for a capacity of 0.
        out["capacity"] = cap ? Json(*cap) : Json(nullptr);
        out["sample_cells"] = cells;
        out["warnings"] = kv::tpl::sample_warnings(*ws, m);
        print(out);
        return 0;
    }
    if (cmd == "store" && a.size() >= 2) {
        const std::string& sub = a[1];
        if (sub == "save" && a.size() == 5) {
            kv::tpl::Mapping m = read_mapping(a[4]);
            // NAME from the command line replaces whatever name the mapping file carries, and must
            // be set before saving.
            m.name = a[3];
            std::cout << kv::tpl::save_template(a[2], m) << "\n";
            return 0;
        }
        if (sub == "load" && a.size() == 3) {
            auto [path, m] = kv::tpl::load_template(a[2]);
            Json out = Json::object();
            out["path"] = path.string();
            out["mapping"] = m.to_dict();
            print(out);
            return 0;
        }
        if (sub == "list" && a.size() == 2) {
            Json out = Json::array();
            // The inner braces hold a string and a value, which the JSON library reads as a key
            // with its value, so each entry is an object like {"name": "A"}.
            for (const auto& n : kv::tpl::list_templates()) out.push_back(Json{{"name", n}});
            print(out);
            return 0;
        }
        if (sub == "delete" && a.size() == 3) {
            kv::tpl::delete_template(a[2]);
            return 0;
        }
    }
    // Also reached from the store branch, when its subcommand is unknown or has the wrong number
    // of arguments.
    return usage();
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        // Messages go to stderr, so stdout carries only results and can be piped as JSON.
        std::fprintf(stderr, "%s\n", kv::text_for_people(e));
        return 1;
    }
}
