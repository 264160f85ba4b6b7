// Scanned pages and pictures: resolution and region checks here, the picture work through the
// recognition module (opened on first need).
#include "recognition/scan.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "core/applog.hpp"
#include "core/config.hpp"
#include "extract/regions.hpp"
#include "platform/ocr/models.hpp"
#include "platform/os/module_open.hpp"
#include "recognition/entry.hpp"
#include "util/errors.hpp"
#include "util/sha1.hpp"

namespace kv::scan {

namespace {

using detail::ocr_positive;

// Handed to the recognition module through HOST, so what the module logs ends up in this program's
// own loggers.
void host_log(const std::string& logger, int level, std::string templ, std::vector<std::string> args,
              std::exception_ptr exc) {
    kv::applog::get_logger(logger).log(level, std::move(templ), std::move(args), std::move(exc));
}

std::string host_number_arg(double v) { return kv::applog::to_arg(v); }

// The initialisers are positional and must keep the field order of detail::Host. The module
// receives the address of this object, so it has to have static storage rather than live in a
// function's frame.
const detail::Host HOST{detail::TABLE_VERSION,   &kv::config::load, &kv::config::CONFIG_DIR,
                        &kv::config::generation, &host_log,         &host_number_arg,
                        &kv::regions::is_frame};

// The table is opened once, on the first call, and the static keeps the outcome. A failed open is
// kept too: every later call throws the same error again without another attempt.
const detail::Table& module() {
    static const auto loaded = kv::platform::open_table<detail::Table>(
        detail::MODULE_FILE, detail::TABLE_SYMBOL, detail::TABLE_VERSION, "文字识别组件",
        [](void* entry) { return reinterpret_cast<detail::TableFn>(entry)(&HOST); });
    if (!loaded.table) throw kv::Error(loaded.error);
    return *loaded.table;
}

// "<path> <size> <modification time>" of a file, "<path> -" when it cannot be seen.
std::string file_stamp(const std::filesystem::path& p) {
    // The error_code overloads turn an absent or unreadable file into a stamp instead of an
    // exception. Both calls are checked, as the file can vanish between them.
    std::error_code ec;
    const auto size = std::filesystem::file_size(p, ec);
    if (ec) return p.string() + " -";
    const auto time = std::filesystem::last_write_time(p, ec);
    if (ec) return p.string() + " -";
    return p.string() + " " + std::to_string(size) + " " + std::to_string(time.time_since_epoch().count());
}

}  // namespace

// Joins configuration dumps and file stamps into one text and hashes that. File contents are not
// read, so a new modification time alone is enough to change the key.
std::string recognition_key() {
    const kv::config::Record& ocr = kv::config::load("ocr");
    const kv::config::Record& regions = kv::config::section(kv::config::load("extract"), "regions", "extract");
    // the model files as the engine takes them: the configured ones, else the shipped ones
    const std::filesystem::path root = kv::config::CONFIG_DIR().parent_path();
    std::filesystem::path det = kv::platform::shipped_det_model(root), rec = kv::platform::shipped_rec_model(root);
    const auto models = ocr.find("models");
    if (models != ocr.end() && models->is_object()) {
        for (auto it = models->begin(); it != models->end(); ++it) {
            // Other keys and values that are not strings are passed over, and an empty string
            // leaves the shipped path in place.
            if ((it.key() != "det" && it.key() != "rec") || !it.value().is_string()) continue;
            const std::string& configured = it.value().get_ref<const std::string&>();
            if (!configured.empty()) (it.key() == "det" ? det : rec) = kv::platform::configured_model(configured, root);
        }
    }
    std::string text = "ocr " + ocr.dump() + "\nregions " + regions.dump();
    // The key list is derived from rec only after the configured path has replaced the shipped
    // one, so it belongs to the model in use.
    for (const auto& f : {det, rec, kv::platform::key_list_of(rec)}) text += "\n" + file_stamp(f);
    // Every candidate place is stamped, absent ones with "-", so a module appearing at another
    // candidate path changes the key as well.
    for (const auto& m : kv::platform::module_candidates(detail::MODULE_FILE)) text += "\n" + file_stamp(m);
    return kv::sha1_hex(text);
}

// Points become inches by dividing by 72. With a long side of 1440 points (20 inches), a cap of
// 4000 pixels and render_dpi 300, the result is min(300, 200) = 200.
double analysis_dpi(PaperSize size) {
    double render = ocr_positive("render_dpi");
    double cap = ocr_positive("max_long_side_px");
    double lng = std::max(size.first, size.second);
    if (!std::isfinite(lng) || lng <= 0) throw ValueError("页面大小无效，无法识别");
    return std::min(render, cap / (lng / 72.0));
}

Straightened straighten(Image img, std::optional<int> force_turn, double force_skew) {
    return module().straighten(std::move(img), force_turn, force_skew);
}

kv::pdfio::PageData read_page(const Image& img, PaperSize size, const kv::progress::Progress& progress) {
    return module().read_page(img, size, progress);
}

std::vector<kv::pdfio::Char> read_region(const kv::pdfio::PdfSource& pdf, const std::array<double, 4>& rect,
                                         int page_no) {
    auto [x0, y0, x1, y1] = rect;
    // Infinite bounds could pass the order test below, so they are refused here first.
    for (double v : rect)
        if (!std::isfinite(v)) throw ValueError("框选的范围不是有效数字");
    if (!(x0 < x1 && y0 < y1)) throw ValueError("框选的范围无效：左上角要在右下角的左上方");
    const double pad = 2.0;
    std::array<double, 4> box{x0 - pad, y0 - pad, x1 + pad, y1 + pad};
    double region_dpi = ocr_positive("region_dpi");
    double cap = ocr_positive("region_max_long_side_px");
    double lng = std::max({x1 - x0 + 2 * pad, y1 - y0 + 2 * pad, 1.0});
    // The cap applies to the padded box: a 200 by 100 point region has a long side of 204, and a
    // cap of 1700 pixels limits it to 600 dpi.
    double dpi = std::min(region_dpi, cap * 72.0 / lng);
    // Opened before rendering, so a missing module raises its error before the page is drawn.
    const detail::Table& recognition = module();
    Image pic = kv::pdfio::render_image(pdf, dpi, page_no, box);
    // Passes pixels per point and the box's corner in page points. The corner is held at 0 when
    // padding reaches past the page edge: x0 = 1 gives -1, passed as 0.
    return recognition.read_region(pic, dpi / 72.0, {std::max(box[0], 0.0), std::max(box[1], 0.0)});
}

double ScanPageSource::analysis_dpi(double width, double height) const {
    return kv::scan::analysis_dpi({width, height});
}

kv::pdfio::PageData ScanPageSource::read_page(const Image& picture, double width, double height,
                                              const kv::progress::Progress& progress) const {
    return kv::scan::read_page(picture, {width, height}, progress);
}

// The qualification is needed: an unqualified call would find this member and recurse without end.
std::string ScanPageSource::recognition_key() const { return kv::scan::recognition_key(); }

// Opens no module; that waits for the first picture call.
void install_recognised_pages() { kv::dimensions::set_recognised_page_source(std::make_shared<ScanPageSource>()); }

}  // namespace kv::scan
