// edit_drawing: one editing session driven by JSON lines, for tests and checks by hand.
//   edit_drawing DRAWING [--reextract] [--stub-workbook] [--hold-file PATH]
// Opens the drawing and prints {"ok":true,"state":…} as one line (a failed opening prints
// {"ok":false,"error":…} and exits 1). Then each input line is a JSON array of a method and
// its arguments, such as ["export_both","a.pdf","a.xlsx","测试表"], answered with
// {"ok":true,"result":…,"state":…} or {"ok":false,"error":"<message>"}. End of input closes
// the session and exits 0.
// The built-in forms and the stored templates are offered unless --stub-workbook replaces them:
//   --stub-workbook  the forms 「测试表」 (a small fixed workbook) and 「坏表」 (fails halfway)
//   --hold-file P    renames from or onto P fail as for a file held open by another program
#include <functional>
#include <iostream>
#include <map>
#include <string>

#include "core/applog.hpp"
#include "importer/install.hpp"
#include "platform/os/fileops.hpp"
#include "session/session.hpp"
#include "session/workbooks.hpp"
#include "stub_workbook.hpp"
#include "util/errors.hpp"
#include "util/jsonio.hpp"
#include "util/numfmt.hpp"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using kv::session::Session;

namespace {

// Renames touching one path fail with a permission error, as on Windows while a program
// holds the file open.
class HeldFileOps : public kv::platform::FileOps {
public:
    // The path is made absolute and normalised once, so ./a.pdf and out/../a.pdf both compare
    // equal to a held a.pdf. A relative path is taken against the working directory at this
    // moment. The work is lexical: links are not followed.
    explicit HeldFileOps(fs::path held) : held_(fs::absolute(std::move(held)).lexically_normal()) {}
    // The check comes before the real rename, so a refused call has moved nothing. Paths that
    // don't match go on to the base class and are renamed for real.
    void rename(const fs::path& from, const fs::path& to) override {
        check(from, to);
        FileOps::rename(from, to);
    }
    void rename_noreplace(const fs::path& from, const fs::path& to) override {
        check(from, to);
        FileOps::rename_noreplace(from, to);
    }

private:
    void check(const fs::path& a, const fs::path& b) const {
        // Either end is enough to refuse: with a.pdf held, both moving a temporary file onto a.pdf
        // and moving a.pdf aside throw. Both ends get the same normalising as held_, without which
        // equal files could compare as different.
        for (const auto& p : {a, b})
            if (fs::absolute(p).lexically_normal() == held_)
                throw kv::PermissionError("文件被别的程序占着：" + p.string());
    }
    fs::path held_;
};

// Gives a reference into args, so it must not outlive that array. The index counts from 0 but the
// message from 1: a missing args[2] is reported as the 3rd argument.
const Json& arg(const Json& args, std::size_t i) {
    if (i >= args.size()) throw kv::ValueError("缺少第 " + std::to_string(i + 1) + " 个参数");
    return args[i];
}

// Nothing is converted: the number 5 is refused, not turned into "5".
std::string text_arg(const Json& args, std::size_t i) {
    const Json& v = arg(args, i);
    if (!v.is_string()) throw kv::ValueError("第 " + std::to_string(i + 1) + " 个参数应是文字");
    return v.get<std::string>();
}

long long int_arg(const Json& args, std::size_t i) {
    const Json& v = arg(args, i);
    if (v.is_number_integer()) return v.get<long long>();
    // Some JSON writers send whole numbers as 3.0, which is accepted as 3. Converting back and
    // comparing refuses 3.5 whichever way the conversion rounds, and an empty result from
    // to_int_checked falls through to the error.
    if (v.is_number_float()) {
        auto n = kv::num::to_int_checked(v.get<double>());
        if (n && static_cast<double>(*n) == v.get<double>()) return *n;
    }
    throw kv::ValueError("第 " + std::to_string(i + 1) + " 个参数应是整数");
}

using Method = std::function<Json(Session&, const Json&)>;

// Maps each method name of the protocol to a small adapter that unpacks the JSON arguments and
// calls the session. Adapters for calls without a result return null, and "state" does nothing at
// all, because main adds the state to every successful answer. The map is built once, on the first
// call.
const std::map<std::string, Method>& methods() {
    static const std::map<std::string, Method> m = {
        {"state", [](Session&, const Json&) { return Json(nullptr); }},
        {"export_both",
         [](Session& s, const Json& a) { return Json(s.export_both(text_arg(a, 0), text_arg(a, 1), text_arg(a, 2))); }},
        {"export_pdf", [](Session& s, const Json& a) { return Json(s.export_pdf(text_arg(a, 0)).string()); }},
        {"export_xlsx", [](Session& s, const Json& a) { return Json(s.export_xlsx(text_arg(a, 0), text_arg(a, 1))); }},
        {"update",
         [](Session& s, const Json& a) {
             // The third argument is passed on as raw JSON, so only its presence is checked here;
             // what types it may have is up to the session.
             s.update(int_arg(a, 0), text_arg(a, 1), arg(a, 2));
             return Json(nullptr);
         }},
        {"limit_questions",
         [](Session& s, const Json& a) { return Json(s.limit_questions(int_arg(a, 0), text_arg(a, 1), arg(a, 2))); }},
        {"delete",
         [](Session& s, const Json& a) {
             s.delete_characteristic(int_arg(a, 0));
             return Json(nullptr);
         }},
        {"merge",
         [](Session& s, const Json& a) {
             s.merge(int_arg(a, 0), int_arg(a, 1));
             return Json(nullptr);
         }},
        {"move_balloon",
         [](Session& s, const Json& a) {
             s.move_balloon(int_arg(a, 0), arg(a, 1), arg(a, 2));
             return Json(nullptr);
         }},
        {"renumber",
         [](Session& s, const Json&) {
             s.renumber();
             return Json(nullptr);
         }},
        {"confirm_all",
         [](Session& s, const Json& a) {
             const Json& v = arg(a, 0);
             // Only a JSON true or false passes; 1 and "true" are refused.
             if (!v.is_boolean()) throw kv::ValueError("第 1 个参数应是 true 或 false");
             s.confirm_all(v.get<bool>());
             return Json(nullptr);
         }},
        {"set_tolerance",
         [](Session& s, const Json& a) {
             s.set_tolerance(arg(a, 0));
             return Json(nullptr);
         }},
        {"set_header",
         [](Session& s, const Json& a) {
             s.set_header(text_arg(a, 0), arg(a, 1));
             return Json(nullptr);
         }},
        {"add_zone",
         [](Session& s, const Json& a) { return Json(s.add_zone(arg(a, 0), a.size() > 1 ? int_arg(a, 1) : 0)); }},
        {"delete_zone",
         [](Session& s, const Json& a) {
             s.delete_zone(int_arg(a, 0));
             return Json(nullptr);
         }},
        {"clear_zones",
         [](Session& s, const Json& a) {
             // Without an argument 0 is passed, the same default the other zone and region methods
             // use for their optional last number.
             s.clear_zones(a.size() > 0 ? int_arg(a, 0) : 0);
             return Json(nullptr);
         }},
        {"add_region",
         [](Session& s, const Json& a) {
             auto [ids, messages] = s.add_region(arg(a, 0), a.size() > 1 ? int_arg(a, 1) : 0);
             // The pair becomes an object with two named fields, so the reader need not rely on
             // positions.
             return Json{{"added", ids}, {"messages", messages}};
         }},
        {"text_in_region",
         [](Session& s, const Json& a) { return Json(s.text_in_region(arg(a, 0), a.size() > 1 ? int_arg(a, 1) : 0)); }},
    };
    return m;
}

// std::endl flushes after each line. A caller on a pipe that waits for the answer before sending
// its next line would otherwise hang.
void print(const Json& j) { std::cout << kv::jsonio::write(j) << std::endl; }

Json failure(const std::exception& e) {
    // Errors meant for people, and running out of memory, get their plain wording. Anything else
    // is marked as a program error with the raw what(), so that a test can tell a refusal from a
    // breakdown.
    std::string msg = kv::is_out_of_memory(e) || kv::is_user_facing(e) ? kv::text_for_people(e)
                                                                          : std::string("程序出错：") + e.what();
    return Json{{"ok", false}, {"error", msg}};
}

}  // namespace

int main(int argc, char** argv) {
    try {
        kv::applog::setup(false);
        std::optional<fs::path> drawing;
        bool reextract = false;
        // The defaults are installed before the options are read, so that --stub-workbook can
        // replace them, and all of it happens before the session is opened.
        kv::session::set_report_workbooks(std::make_shared<kv::session::InstalledWorkbooks>());
        kv::importer::install_real_import();
        for (int i = 1; i < argc; ++i) {
            std::string a = argv[i];
            if (a == "--reextract") {
                reextract = true;
            } else if (a == "--stub-workbook") {
                kv::session::set_report_workbooks(std::make_shared<kv::tools::StubWorkbooks>());
            } else if (a == "--hold-file" && i + 1 < argc) {
                kv::platform::set_file_ops(std::make_shared<HeldFileOps>(argv[++i]));
            } else if (!drawing && !a.starts_with("--")) {
                // The first bare word is the drawing. A second one, an unknown option or
                // --hold-file without a path ends in the usage text and status 2.
                drawing = a;
            } else {
                std::cerr << "用法：edit_drawing DRAWING [--reextract] [--stub-workbook] [--hold-file PATH]\n";
                return 2;
            }
        }
        if (!drawing) {
            std::cerr << "用法：edit_drawing DRAWING [--reextract] [--stub-workbook] [--hold-file PATH]\n";
            return 2;
        }
        // Declared outside the inner try so that the session lives on through the command loop.
        // The inner try reports a failed opening as JSON on standard output; the outer one handles
        // errors in setting up or closing, on standard error.
        std::unique_ptr<Session> session;
        try {
            session = std::make_unique<Session>(*drawing, reextract);
            print(Json{{"ok", true}, {"state", session->state()}});
        } catch (const std::exception& e) {
            print(failure(e));
            return 1;
        }
        std::string line;
        while (std::getline(std::cin, line)) {
            // Blank lines get no answer, so a caller that counts answers must not count them. The
            // \r covers input with Windows line ends.
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
            try {
                Json call = kv::jsonio::read(line);
                // The order of the tests matters: call[0] may be looked at only once call is known
                // to be a non-empty array.
                if (!call.is_array() || call.empty() || !call[0].is_string())
                    throw kv::ValueError("每行应是一个 JSON 列表：方法名和参数");
                auto it = methods().find(call[0].get<std::string>());
                if (it == methods().end()) throw kv::ValueError("没有这个方法：" + call[0].get<std::string>());
                // The method name is dropped, so adapters count their arguments from 0: for
                // ["export_pdf","a.pdf"] args is ["a.pdf"] and text_arg(a, 0) gives a.pdf.
                Json args = Json::array();
                for (std::size_t i = 1; i < call.size(); ++i) args.push_back(call[i]);
                Json result = it->second(*session, args);
                // The state is taken after the call, so it shows what the method changed.
                print(Json{{"ok", true}, {"result", result}, {"state", session->state()}});
            } catch (const std::exception& e) {
                // A failed line, bad JSON included, is answered without a state and the loop goes
                // on with the same session.
                print(failure(e));
            }
        }
        // Closed by hand at the end of input, so that an error thrown while closing reaches the
        // outer catch and gives status 1.
        session->close();
        return 0;
    } catch (const std::exception& e) {
        std::cerr << kv::text_for_people(e) << std::endl;
        return 1;
    }
}
