// The pages file: the page models text recognition made of the working PDF, written all or
// nothing and read back only when they were made for the same PDF and recognition and are whole.
//
// Layout (one JSON line): {"version", "pdf", "recognition", "pages": [page...], "digest"}, where
// "digest" is the SHA-1 of the "pages" value as written, and a page is
// {"page", "width", "height", "image_cover", "image_px_per_pt", "source",
//  "chars": [[text, x0, y0, x1, y1, angle, size, score, note]...], "segments": [[x0, y0, x1, y1]...],
//  "ink": null | {"cols", "rows", "runs": [count...]}}; the runs count equal cells in row order,
// beginning with cells without ink.
#include <unistd.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/applog.hpp"
#include "platform/os/fileops.hpp"
#include "project/project.hpp"
#include "project/project_internal.hpp"
#include "util/jsonio.hpp"
#include "util/sha1.hpp"

namespace kv::project {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

const applog::Logger& log() {
    static const applog::Logger l = applog::get_logger("src.project");
    return l;
}

// A pages file beyond this size is not read.
constexpr std::size_t MAX_PAGES_BYTES = std::size_t{256} << 20;
// The largest ink grid a kept page may have, in cells (as a page model may have).
constexpr long long MAX_INK_CELLS = 40'000'000;

// A pages file that cannot be taken; the text says why, for the log.
class Damaged : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Run-length encodes the grid: `ink` is the kind of cell being counted, and a change of kind
// closes the run. Cells 1,1,0 give runs [0, 2, 1], the leading 0 standing for the absent run
// without ink; a grid with no cells gives [0]. Any non-zero cell counts as ink, so it comes back
// from ink_of as 1.
Json ink_json(const pdfio::InkGrid& g) {
    Json runs = Json::array();
    bool ink = false;
    long long count = 0;
    for (uint8_t c : g.cells) {
        if ((c != 0) == ink) {
            ++count;
            continue;
        }
        runs.push_back(count);
        ink = !ink;
        count = 1;
    }
    runs.push_back(count);
    return Json{{"cols", g.cols}, {"rows", g.rows}, {"runs", std::move(runs)}};
}

// page_of reads the chars and segments by position, so the order of values in these inner arrays
// must change together with the indexes there.
Json page_json(int index, const pdfio::PageData& p) {
    Json chars = Json::array();
    for (const auto& c : p.chars)
        chars.push_back(Json::array({c.text, c.x0, c.y0, c.x1, c.y1, c.angle, c.size, c.score, c.note}));
    Json segments = Json::array();
    for (const auto& s : p.segments) segments.push_back(Json::array({s.x0, s.y0, s.x1, s.y1}));
    Json out = Json::object();
    out["page"] = index;
    out["width"] = p.width;
    out["height"] = p.height;
    out["image_cover"] = p.image_cover;
    out["image_px_per_pt"] = p.image_px_per_pt;
    out["source"] = std::string(pdfio::to_text(p.source));
    out["chars"] = std::move(chars);
    out["segments"] = std::move(segments);
    // null keeps a page without a grid distinct from one whose grid has no cells.
    out["ink"] = p.ink ? ink_json(*p.ink) : Json(nullptr);
    return out;
}

// The reference points into `obj`, so it is good only while the parsed tree lives.
const Json& member(const Json& obj, const char* key) {
    if (!obj.is_object()) throw Damaged("not an object where " + std::string(key) + " belongs");
    auto it = obj.find(key);
    if (it == obj.end()) throw Damaged(std::string("no ") + key);
    return *it;
}

// Integers pass too, so a width written as 612 reads the same as 612.0.
double real(const Json& v) {
    if (!v.is_number()) throw Damaged("a value is no number");
    const double d = v.get<double>();
    if (!std::isfinite(d)) throw Damaged("a number is not finite");
    return d;
}

// A number with a fraction part, even 3.0, is refused. An unsigned value beyond the range of long
// long turns negative in the conversion and then fails the lower bound, which is 0 in every call
// here.
long long whole(const Json& v, long long lo, long long hi) {
    if (!v.is_number_integer()) throw Damaged("a count is no whole number");
    const long long n = v.get<long long>();
    if (n < lo || n > hi) throw Damaged("a count is out of range");
    return n;
}

const std::string& text(const Json& v) {
    if (!v.is_string()) throw Damaged("a text is no string");
    return v.get_ref<const std::string&>();
}

// A `size` of 0 accepts any length; otherwise the length must match exactly.
const Json& list(const Json& v, std::size_t size = 0) {
    if (!v.is_array() || (size && v.size() != size)) throw Damaged("a list has the wrong shape");
    return v;
}

pdfio::InkGrid ink_of(const Json& j) {
    pdfio::InkGrid g;
    g.cols = static_cast<int>(whole(member(j, "cols"), 0, std::numeric_limits<int>::max()));
    g.rows = static_cast<int>(whole(member(j, "rows"), 0, std::numeric_limits<int>::max()));
    // Multiplied as long long, because two int factors can overflow int: 65536 x 65536 is already
    // 2^32. The limit is tested before the reserve, so a damaged header cannot ask for a huge
    // allocation.
    const long long cells = static_cast<long long>(g.cols) * g.rows;
    if (cells > MAX_INK_CELLS) throw Damaged("the ink grid is too large");
    g.cells.reserve(static_cast<std::size_t>(cells));
    bool ink = false;
    for (const Json& r : list(member(j, "runs"))) {
        // Each run may take at most the cells still free, so the vector never outgrows the grid.
        // In a 2 x 2 grid, runs [1, 3] fill it; [1, 4] fails here, and [1, 2] fails the total
        // check after the loop.
        const long long n = whole(r, 0, cells - static_cast<long long>(g.cells.size()));
        g.cells.insert(g.cells.end(), static_cast<std::size_t>(n), ink ? 1 : 0);
        ink = !ink;
    }
    if (static_cast<long long>(g.cells.size()) != cells) throw Damaged("the ink runs do not fill the grid");
    return g;
}

// Any defect throws Damaged, which gives up the whole file and not just this page.
std::pair<int, pdfio::PageData> page_of(const Json& j) {
    const int index = static_cast<int>(whole(member(j, "page"), 0, std::numeric_limits<int>::max()));
    pdfio::PageData p;
    p.width = real(member(j, "width"));
    p.height = real(member(j, "height"));
    p.image_cover = real(member(j, "image_cover"));
    p.image_px_per_pt = real(member(j, "image_px_per_pt"));
    const std::string& source = text(member(j, "source"));
    if (source == pdfio::to_text(pdfio::PageSource::ocr)) p.source = pdfio::PageSource::ocr;
    else if (source == pdfio::to_text(pdfio::PageSource::textlayer)) p.source = pdfio::PageSource::textlayer;
    else throw Damaged("unknown page source");
    for (const Json& c : list(member(j, "chars"))) {
        // The length is checked first because indexing a const JSON array past its end is
        // undefined behaviour, not an exception.
        list(c, 9);
        pdfio::Char ch;
        ch.text = text(c[0]);
        ch.x0 = real(c[1]), ch.y0 = real(c[2]), ch.x1 = real(c[3]), ch.y1 = real(c[4]);
        ch.angle = real(c[5]), ch.size = real(c[6]), ch.score = real(c[7]);
        ch.note = text(c[8]);
        p.chars.push_back(std::move(ch));
    }
    for (const Json& s : list(member(j, "segments"))) {
        list(s, 4);
        p.segments.push_back({real(s[0]), real(s[1]), real(s[2]), real(s[3])});
    }
    const Json& ink = member(j, "ink");
    if (!ink.is_null()) p.ink = ink_of(ink);
    return {index, std::move(p)};
}

// Turns read and parse failures into Damaged, then compares version and key before the costlier
// digest and page decoding.
std::map<int, pdfio::PageData> read_pages(const fs::path& path, const PagesKey& key) {
    std::string bytes;
    try {
        bytes = platform::file_ops().read_file(path, MAX_PAGES_BYTES);
    } catch (const std::exception& e) { throw Damaged(std::string("cannot be read: ") + e.what()); }
    Json top;
    try {
        top = jsonio::read(bytes);
    } catch (const ValueError& e) { throw Damaged(e.what()); }
    if (!member(top, "version").is_number_integer() || member(top, "version").get<long long>() != PAGES_VERSION)
        throw Damaged("another format version");
    if (text(member(top, "pdf")) != key.pdf) throw Damaged("made for another working PDF");
    if (text(member(top, "recognition")) != key.recognition) throw Damaged("made by another recognition");
    const Json& pages = list(member(top, "pages"));
    // The digest is taken over the parsed pages written out again, not over the raw bytes. It
    // therefore matches only while reading and writing reproduce the same text, with member order
    // kept by ordered_json and the same default write options as in save_pages.
    if (text(member(top, "digest")) != sha1_hex(jsonio::write(pages)))
        throw Damaged("its pages do not match their digest");
    std::map<int, pdfio::PageData> out;
    for (const Json& j : pages) {
        auto [index, page] = page_of(j);
        if (!out.emplace(index, std::move(page)).second) throw Damaged("a page is there twice");
    }
    return out;
}

}  // namespace

void save_pages(const fs::path& folder, const PagesKey& key, const std::map<int, pdfio::PageData>& pages) {
    auto& ops = platform::file_ops();
    detail::make_dirs(folder);
    Json list = Json::array();
    for (const auto& [index, page] : pages) list.push_back(page_json(index, page));
    Json top = Json::object();
    top["version"] = PAGES_VERSION;
    top["pdf"] = key.pdf;
    top["recognition"] = key.recognition;
    // Must come before the move below, which empties `list`.
    const std::string digest = sha1_hex(jsonio::write(list));
    top["pages"] = std::move(list);
    top["digest"] = digest;
    const fs::path file = folder / std::string(PAGES_NAME);
    // The process id keeps two processes from writing the same temporary.
    const fs::path tmp = folder / (std::string(PAGES_NAME) + "." + std::to_string(::getpid()) + ".tmp");
    try {
        ops.write_file(tmp, jsonio::write(top));
        ops.rename(tmp, file);
        ops.fsync_dir(folder);
    } catch (...) {
        // A failed removal is swallowed so that the `throw` below still passes on the first error.
        try {
            ops.remove(tmp);
        } catch (...) {}
        throw;
    }
}

std::map<int, pdfio::PageData> load_pages(const fs::path& folder, const PagesKey& key) {
    const fs::path file = folder / std::string(PAGES_NAME);
    try {
        // A missing file is the ordinary first-time case and returns without a log line.
        if (!platform::file_ops().exists(file)) return {};
        return read_pages(file, key);
    } catch (const Damaged& e) {
        log().warning("识别页面文件不能用，这次重新识别：%s（%s）", file.filename().string(), e.what());
    } catch (const std::exception& e) {
        log().warning("识别页面文件读不出来，这次重新识别：%s（%s）", file.filename().string(), e.what());
    }
    return {};
}

}  // namespace kv::project
