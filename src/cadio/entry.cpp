// Conversion entry: input checks, reading with the repairing fall-back, layouts and notes.
#include "cadio/cadio.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>

#include "cadio/cadio_internal.hpp"
#include "util/errors.hpp"

namespace kv::cadio {

namespace {

// Shares of the conversion's progress, after times measured on drawings of 0.1 to 4 MB:
// reading and writing take about as long as each other, walking the entities less.
constexpr double READ_END = 0.4;
// Walking takes the middle fifth of the bar and writing the rest up to 1.0. The marks must keep
// rising, because cad_to_pdf reports them in this order.
constexpr double WALK_END = 0.6;

}  // namespace

namespace detail {

// Adds to the key's entry or appends a new one. The list stays in order of first appearance, which
// most_common relies on for ties.
void Counter::add(const std::string& key, long long n) {
    for (auto& [k, v] : items_)
        if (k == key) {
            v += n;
            return;
        }
    items_.emplace_back(key, n);
}

long long Counter::get(const std::string& key) const {
    for (const auto& [k, v] : items_)
        if (k == key) return v;
    return 0;
}

// Sorts a copy, so the counter keeps its own order. The stable sort leaves equal counts in order
// of first appearance: A 2, B 5, C 2 comes out as B, A, C.
std::vector<std::pair<std::string, long long>> Counter::most_common() const {
    auto out = items_;
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return out;
}

const Ctx& default_ctx() {
    static const Ctx c{};
    return c;
}

Collector::Collector(std::shared_ptr<kv::dxf::Document> d) : doc(std::move(d)) {
    // Reads through the member doc, because the parameter d has already been moved from. Zero,
    // negative, infinite and NaN scales all become 1.0.
    const double lt = doc->header_real("$LTSCALE", 1.0);
    ltscale_ = lt > 0 && std::isfinite(lt) ? lt : 1.0;
}

// Turns the counts gathered during the walks into messages, so it has to run after the last walk.
std::vector<std::string> Collector::notes() const {
    std::vector<std::string> out;
    if (texts.empty()) out.push_back("图上一个文字都没有（尺寸可能被炸开成了线条），没法自动识别尺寸，需要手工框选补录");
    if (!skipped.empty()) {
        std::string s = "这些内容没有转换：";
        bool first = true;
        for (const auto& [k, n] : skipped.most_common()) {
            if (!first) s += "、";
            first = false;
            // A kind without an entry in cn_names is shown under its own key.
            auto it = cn_names().find(k);
            s += std::to_string(n) + " 个" + (it == cn_names().end() ? k : it->second);
        }
        out.push_back(s);
    }
    if (!failed.empty()) {
        std::string s = "这些图元读取出错，已跳过：";
        bool first = true;
        for (const auto& [k, n] : failed.most_common()) {
            if (!first) s += "、";
            first = false;
            s += std::to_string(n) + " 个 " + k;
        }
        out.push_back(s);
    }
    if (blank_dims > 0)
        out.push_back(std::to_string(blank_dims) + " 处尺寸标注没有图形，画不出来，请对照 CAD 核对是否漏项");
    if (rerendered_dims > 0)
        out.push_back(std::to_string(rerendered_dims) +
                      " 处尺寸标注文件里没存图形，已按标注样式重新生成，数值请对照 CAD 核对");
    if (gdt > 0)
        out.push_back("图上有 " + std::to_string(gdt) + " 个形位公差框：已按框里的符号识别，请核对项目、公差值和基准");
    if (mirrored_texts > 0) out.push_back(std::to_string(mirrored_texts) + " 处镜像 / 倒置的文字已按正常方向画出");
    // This is empty until cjk_font has run once, and the choice then lasts across conversions. The
    // texts are therefore searched too: the warning appears only if this drawing uses the
    // fall-back font.
    const auto& cjk = cjk_registered();
    if (cjk && *cjk == CID_FALLBACK &&
        std::any_of(texts.begin(), texts.end(), [](const Text& t) { return t.font == CID_FALLBACK; }))
        out.push_back(
            "系统里没找到微软雅黑 / 宋体 / 黑体，中文用了 PDF 内置字体，个别看图软件可能显示不出中文（识别不受影响）");
    return out;
}

// Judges by content, not by file name: "AC1." or "AC" followed by four digits, such as "AC1032".
// Anything shorter than four bytes is not a DWG, and the digit form needs all six.
bool looks_like_dwg(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) kv::throw_os_error("无法打开文件 " + path.string(), errno);
    char buf[6] = {};
    f.read(buf, 6);
    const std::size_t n = static_cast<std::size_t>(f.gcount());
    // Reaching the end of a tiny file sets the eof and fail bits but not bad, so short files go on
    // to the length test and only real read errors throw.
    if (f.bad()) kv::throw_os_error("读取文件失败 " + path.string(), errno);
    if (n < 4 || buf[0] != 'A' || buf[1] != 'C') return false;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (buf[2] == '1' && buf[3] == '.') return true;
    return n >= 6 && digit(buf[2]) && digit(buf[3]) && digit(buf[4]) && digit(buf[5]);
}

// Gives the last extension with its dot and its case kept: "plan.v2.dxf" gives ".dxf", while
// ".dxf" and "plan." give an empty string.
std::string suffix_of(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "";
    return name.substr(dot);
}

std::string stem_of(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    const std::string suf = suffix_of(path);
    return name.substr(0, name.size() - suf.size());
}

// Tries the strict read first and the repairing read after any failure. A file that cannot be
// opened fails in both, and the second failure becomes the message. An empty note list means that
// the strict read succeeded.
std::pair<std::shared_ptr<kv::dxf::Document>, std::vector<std::string>> read_dxf(const std::filesystem::path& src) {
    try {
        return {kv::dxf::read(src), {}};
    } catch (const std::exception&) {
        // fall back to the repairing read
    }
    kv::dxf::Audit audit;
    std::shared_ptr<kv::dxf::Document> doc;
    try {
        doc = kv::dxf::recover(src, audit);
    } catch (const kv::OsError& e) {
        throw kv::ValueError(std::string("打不开这个 DXF 文件：") + e.what());
    } catch (const kv::dxf::StructureError& e) {
        throw kv::ValueError(std::string("这个 DXF 文件已损坏或不是 DXF：") + e.what());
    }
    std::vector<std::string> notes{"DXF 文件格式有问题，已按修复模式读取，请对照 CAD 核对"};
    // rfind with position 0 tests only the start of the message, so a fix that mentions "Removed"
    // later on is not counted.
    const auto removed = std::count_if(audit.fixes.begin(), audit.fixes.end(),
                                       [](const kv::dxf::Fix& f) { return f.message.rfind("Removed", 0) == 0; });
    if (removed > 0)
        notes.push_back("修复时去掉了 " + std::to_string(removed) + " 个无效图元（可能包括尺寸），请对照 CAD 核对是否漏项");
    if (audit.has_errors())
        notes.push_back("还有 " + std::to_string(audit.errors.size()) + " 处结构错误没修好，图可能不完整");
    return {doc, notes};
}

// The pointers are not owned by the list, so the document must outlive it. Names for which the
// document returns no layout are skipped.
std::vector<const kv::dxf::Layout*> paper_layouts(const kv::dxf::Document& doc) {
    std::vector<const kv::dxf::Layout*> out;
    for (const auto& name : doc.layout_names()) {
        if (kv::dxf::lower_name(name) == "model") continue;
        if (const auto* l = doc.layout(name)) out.push_back(l);
    }
    return out;
}

std::vector<std::string> paperspace_notes(const kv::dxf::Document& doc) {
    std::vector<std::string> names;
    for (const auto* l : paper_layouts(doc)) {
        // A viewport alone does not count as drawn content. The first other entity is enough, so
        // each layout is named once.
        for (const auto& e : l->entities)
            if (e->type != "VIEWPORT") {
                names.push_back(l->name);
                break;
            }
    }
    if (names.empty()) return {};
    std::string s = "布局「";
    for (std::size_t i = 0; i < names.size(); ++i) s += (i ? "」「" : "") + names[i];
    s += "」里还画了东西（可能是图框、标题栏），只转换了模型空间，这部分没带过来";
    return {s};
}

}  // namespace detail

// Checks the file, reads it, walks the entities into a Collector, fits the page and writes the
// PDF. Problems that stop the conversion are thrown; the returned notes are what the user should
// check in a finished one.
std::vector<std::string> cad_to_pdf(const std::filesystem::path& src, const std::filesystem::path& dst,
                                    const kv::progress::Progress& progress) {
    using namespace detail;
    std::error_code ec;
    // The error_code form makes a failed status query count as "not a file" instead of throwing a
    // filesystem error.
    if (!std::filesystem::is_regular_file(src, ec)) throw kv::ValueError("找不到文件：" + src.string());
    const std::string suffix = suffix_of(src);
    const std::string lower = kv::dxf::lower_name(suffix);
    if (lower == ".dwg") throw kv::ValueError(DWG_MESSAGE);
    // Runs before the test for ".dxf", so a DWG renamed to .dxf, or one without an extension,
    // still gets the DWG message.
    if (looks_like_dwg(src)) throw kv::ValueError(DWG_MESSAGE);
    if (lower != ".dxf") throw kv::ValueError("不支持的图纸格式「" + suffix + "」，CAD 图纸请用 DXF");
    progress(0.0, "读取 DXF");
    auto [doc, notes] = read_dxf(src);
    Collector c(doc);
    progress(READ_END, "转换图元");
    c.walk(doc->modelspace, progress.sub(READ_END, WALK_END));
    if (c.empty()) {
        // Layouts are a substitute for an empty model space. They are walked into the same
        // collector, and the first one that yields something ends the search, so two layouts never
        // overlap on the page.
        for (const auto* l : paper_layouts(*doc)) {
            c.walk(l->entities);
            if (!c.empty()) {
                notes.push_back("模型空间是空的，转换的是布局「" + l->name + "」");
                break;
            }
        }
    } else {
        for (auto& n : paperspace_notes(*doc)) notes.push_back(n);
    }
    if (c.empty()) throw kv::ValueError("这个 DXF 里没有能显示的图形（模型空间和布局都是空的）");
    // Taken after the layout walks, so that what they skipped or failed on is counted as well.
    for (auto& n : c.notes()) notes.push_back(n);
    const Fitting fitting = fit(c);
    if (!fitting.note.empty()) notes.push_back(fitting.note);
    if (!fitting.shrunk_note.empty()) notes.push_back(fitting.shrunk_note);
    progress(WALK_END, "写 PDF");
    write_pdf(c, fitting, dst, stem_of(src));
    progress(1.0);
    return notes;
}

}  // namespace kv::cadio
