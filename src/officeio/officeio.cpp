/*
 * Turns an .xls workbook into .xlsx by running an outside application and checking what it
 * produced. xls_to_xlsx clears the target, then tries the available converters in turn until one
 * leaves a file there, keeping the last failure for its own error message. The LibreOffice
 * converter works in a private folder and touches the target only once the result has opened as a
 * workbook.
 */
#include "officeio/officeio.hpp"

#include <cstdio>

#include "core/applog.hpp"
#include "core/safewrite.hpp"
#include "platform/os/fileops.hpp"
#include "platform/os/process.hpp"
#include "platform/xlsx/xlsx.hpp"
#include "util/numfmt.hpp"
#include "util/text.hpp"

namespace kv::officeio {

namespace fs = std::filesystem;

namespace {

const char* NOT_FOUND =
    "这是老版 Excel（.xls），这台电脑上没找到 Excel 或 WPS 表格来转换：请在装了 Excel / WPS 的电脑上打开它，「另存为」.xlsx 再选";

// A file URL for a local path: every byte outside the unreserved set percent-encoded.
std::string file_url(const fs::path& p) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : p.string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') out += static_cast<char>(c);
        else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Whole seconds print without a fraction: 120000 ms gives "120", while 1500 ms is formatted from
// 1.5.
std::string seconds_text(std::chrono::milliseconds t) {
    if (t.count() % 1000 == 0) return std::to_string(t.count() / 1000);
    return num::py_repr(static_cast<double>(t.count()) / 1000.0);
}

}  // namespace

LibreOfficeConverter::LibreOfficeConverter(std::chrono::milliseconds timeout, std::string program)
    : timeout_(timeout), program_(std::move(program)) {}

// Looks up the same program name that convert() starts.
bool LibreOfficeConverter::available() const { return platform::find_program(program_).has_value(); }

void LibreOfficeConverter::convert(const fs::path& src, const fs::path& dst) {
    platform::TempDir work("kv-xls");
    fs::path copy = work.path() / "source.xls";
    fs::path out = work.path() / "out";
    fs::path profile = work.path() / "profile";
    fs::create_directories(out);
    fs::create_directories(profile);
    // The application gets a copy, so the user's file is not the one it opens. The fixed name also
    // settles the output name: source.xls comes out as source.xlsx.
    fs::copy_file(src, copy);
    platform::ProcessSpec spec;
    // With a profile of its own, this run does not join a LibreOffice the user already has open,
    // which would otherwise take over the request.
    spec.argv = {program_, "--headless", "--norestore", "--nolockcheck", "-env:UserInstallation=" + file_url(profile),
                 "--convert-to", "xlsx", "--outdir", out.string(), copy.string()};
    spec.cwd = work.path();
    spec.env = {{"HOME", work.path().string()}};
    spec.timeout = timeout_;
    spec.log_name = "src.officeio";
    platform::ProcessResult r = platform::run_process(spec);
    if (!r.started) throw ConversionFailed("LibreOffice 没能启动");
    if (r.timed_out) throw ConversionFailed("超过 " + seconds_text(timeout_) + " 秒没有转完");
    fs::path result = out / "source.xlsx";
    std::error_code ec;
    bool good = false;
    if (fs::is_regular_file(result, ec)) {
        std::string head;
        if (std::FILE* f = std::fopen(result.c_str(), "rb")) {
            char b[2] = {0, 0};
            // A file shorter than two bytes leaves `head` empty and so fails the test below.
            if (std::fread(b, 1, 2, f) == 2) head.assign(b, 2);
            std::fclose(f);
        }
        // XLSX is a ZIP container, and those begin with "PK". This cheap test comes before the
        // full load, whose workbook is thrown away: it serves just to show that the file opens.
        if (head == "PK") {
            try {
                xlsx::Workbook::load(result);
                good = true;
            } catch (const std::exception& e) {
                applog::get_logger("src.officeio").warning("LibreOffice 存出的文件打不开：%s", e.what());
            }
        }
    }
    if (!good) {
        // The exit code is consulted only now, to choose the reason. A non-zero exit that still
        // left a workbook that opens counts as success.
        if (r.exit_code != 0) throw ConversionFailed("LibreOffice 出错退出（退出码 " + std::to_string(r.exit_code) + "）");
        throw ConversionFailed("LibreOffice 没存出文件");
    }
    // onto the target through a temporary beside it (the private folder may lie on another disk)
    safewrite::replacing(dst, [&](const fs::path& tmp) { fs::copy_file(result, tmp); });
}

std::vector<std::shared_ptr<Converter>> default_converters() {
    return {std::make_shared<LibreOfficeConverter>()};
}

std::string xls_to_xlsx(const fs::path& src_in, const fs::path& dst_in,
                        const std::vector<std::shared_ptr<Converter>>& converters) {
    fs::path src = fs::absolute(src_in).lexically_normal();
    fs::path dst = fs::absolute(dst_in).lexically_normal();
    std::error_code ec;
    fs::create_directories(dst.parent_path(), ec);
    if (ec) throw_os_error("建不了文件夹 " + dst.parent_path().string(), ec.value());
    // With the old file gone, a file found at dst after a conversion must come from that attempt
    // and not from an earlier run.
    platform::file_ops().remove(dst);
    bool tried = false;
    std::string last;
    for (const auto& c : converters) {
        if (!c->available()) continue;
        tried = true;
        try {
            c->convert(src, dst);
            std::error_code ec;
            // A converter that returns normally but leaves no file counts as failed, and the next
            // one is tried.
            if (fs::is_regular_file(dst, ec)) return c->name();
            last = c->name() + " 没存出文件";
        } catch (const ConversionFailed& e) {
            last = e.what();
        } catch (const OsError& e) {
            last = e.what();
        } catch (const fs::filesystem_error& e) {
            // The technical detail goes to the log, while the reason kept for the user stays
            // general. Exceptions of types not caught here leave the loop and reach the caller.
            applog::get_logger("src.officeio").warning("转换用的文件出错：%s", e.what());
            last = "转换用的临时文件处理失败";
        }
        applog::get_logger("src.officeio").warning("%s 没能转换 %s：%s", c->name(), src, last);
    }
    // Separates having no application at all from having one that failed, as the two call for
    // different advice.
    if (!tried) throw ValueError(NOT_FOUND);
    std::string reason = text::strip(last);
    // Keeps the brackets in the message from being empty when the last reason was blank.
    if (reason.empty()) reason = "未知原因";
    throw ValueError("老版 Excel（.xls）没能转换（" + reason + "）：请用 Excel / WPS 打开它，「另存为」.xlsx 再选");
}

std::optional<std::string> available(const std::vector<std::shared_ptr<Converter>>& converters) {
    for (const auto& c : converters)
        if (c->available()) return c->name();
    return std::nullopt;
}

}  // namespace kv::officeio
