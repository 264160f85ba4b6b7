// The session record: construction, opening, balloon placement, saving, the drawing check
// and the exports; the seams' defaults.
#include "session/session.hpp"

#include <mutex>

#include "core/applog.hpp"
#include "core/safewrite.hpp"
#include "domain/placement.hpp"
#include "export/balloon_pdf.hpp"
#include "extract/regions.hpp"
#include "grammar/dimparse.hpp"
#include "platform/os/fileops.hpp"
#include "platform/os/heap.hpp"
#include "project/project.hpp"
#include "util/errors.hpp"
#include "util/numfmt.hpp"
#include "util/text.hpp"

namespace kv::session {

namespace fs = std::filesystem;

// ---- seams ----------------------------------------------------------------------------------

void DrawingImport::check_type(const fs::path& src) const {
    if (text::lower(src.extension().string()) != ".pdf")
        throw NotImplementedError("还不能打开这种文件：" + src.filename().string());
}

DrawingImport::Working DrawingImport::working_pdf(const fs::path& src, const std::string&, const fs::path&, bool,
                                                  const progress::Progress&) const {
    check_type(src);
    return {src, {}};
}

std::vector<pdfio::Char> DrawingImport::read_region(const fs::path&, const plan::Rect&, int) const {
    throw NotImplementedError("还不能重新识别扫描页面上的区域");
}

std::vector<std::string> ReportWorkbooks::form_names() const { return {}; }
std::vector<std::string> ReportWorkbooks::template_names() const { return {}; }

std::vector<std::string> ReportWorkbooks::export_form(const plan::Plan&, const std::string& name,
                                                      const fs::path&) const {
    throw ValueError("找不到模板「" + name + "」");
}

std::vector<std::string> ReportWorkbooks::fill_stored_template(const plan::Plan&, const std::string& name,
                                                               const fs::path&) const {
    throw ValueError("找不到模板「" + name + "」");
}

namespace {
std::mutex g_seam_mu;
std::shared_ptr<const DrawingImport> g_import;
std::shared_ptr<const ReportWorkbooks> g_workbooks;
}  // namespace

void set_drawing_import(std::shared_ptr<const DrawingImport> seam) {
    std::lock_guard lk(g_seam_mu);
    g_import = std::move(seam);
}

std::shared_ptr<const DrawingImport> drawing_import() {
    std::lock_guard lk(g_seam_mu);
    if (!g_import) g_import = std::make_shared<DrawingImport>();
    return g_import;
}

void set_report_workbooks(std::shared_ptr<const ReportWorkbooks> seam) {
    std::lock_guard lk(g_seam_mu);
    g_workbooks = std::move(seam);
}

std::shared_ptr<const ReportWorkbooks> report_workbooks() {
    std::lock_guard lk(g_seam_mu);
    if (!g_workbooks) g_workbooks = std::make_shared<ReportWorkbooks>();
    return g_workbooks;
}

// ---- recognised pages -----------------------------------------------------------------------

namespace {

const applog::Logger& log() {
    static const applog::Logger l = applog::get_logger("src.session");
    return l;
}

// The recognised page models of the working PDF kept in the project folder. The file is read
// when the first page that needs recognition asks for its model (never when the drawing is
// recognised afresh), and written again after extraction when a page was read anew. Without
// an installed recognition that names its key, nothing is kept.
class FolderPages final : public dimensions::KeptPages {
public:
    // `pdf_digest`: the working PDF's digest when it is already known, else empty.
    FolderPages(fs::path dir, fs::path pdf, std::string pdf_digest, bool fresh)
        : dir_(std::move(dir)), pdf_(std::move(pdf)), pdf_digest_(std::move(pdf_digest)), fresh_(fresh) {}

    std::optional<pdfio::PageData> find(int page_no) override {
        if (!ready()) return std::nullopt;
        auto it = pages_.find(page_no);
        if (it == pages_.end()) return std::nullopt;
        return it->second;
    }

    void keep(int page_no, const pdfio::PageData& page) override {
        if (!ready()) return;
        pages_[page_no] = page;
        changed_ = true;
    }

    // Writes the pages file when a page was read anew. A failure costs only the next opening's
    // time: it is logged, and the opening goes on.
    void save() {
        if (!changed_) return;
        try {
            project::save_pages(dir_, *key_, pages_);
        } catch (const std::exception& e) {
            log().warning("识别页面没能存进工程文件夹，下次打开会重新识别：%s", e.what());
        }
    }

private:
    // Makes the key on first use and reads the kept pages for it; false when no recognition
    // names a key.
    bool ready() {
        if (!key_) {
            project::PagesKey key;
            const auto source = dimensions::recognised_page_source();
            key.recognition = source ? source->recognition_key() : std::string();
            if (!key.recognition.empty()) {
                key.pdf = pdf_digest_.empty() ? project::file_digest(pdf_) : pdf_digest_;
                if (!fresh_) pages_ = project::load_pages(dir_, key);
            }
            key_ = std::move(key);
        }
        return !key_->recognition.empty();
    }

    const fs::path dir_, pdf_;
    const std::string pdf_digest_;
    const bool fresh_;
    std::optional<project::PagesKey> key_;
    std::map<int, pdfio::PageData> pages_;
    bool changed_ = false;
};

}  // namespace

// ---- lifecycle ------------------------------------------------------------------------------

Session::Session(const fs::path& src, bool reextract, const progress::Progress& progress) : src_(src) {
    std::error_code ec;
    if (!fs::exists(src_, ec)) throw FileNotFoundError("找不到文件：" + src_.string());
    // A file of a type that cannot be opened is refused before it is hashed or a project folder
    // is made for it (anything but a file is refused by the digest, unread).
    if (fs::is_regular_file(src_, ec)) drawing_import()->check_type(src_);
    digest_ = project::file_digest(src_);
    dir_ = project::folder_for(digest_);
    project::hold(dir_);
    closed_ = false;
    try {
        open(reextract, progress);
    } catch (...) {
        close();
        throw;
    }
}

Session::~Session() {
    try {
        close();
    } catch (...) {
    }
}

void Session::close() {
    if (closed_) return;
    closed_ = true;
    project::release(dir_);
}

void Session::open(bool reextract, const progress::Progress& progress) {
    DrawingImport::Working w = drawing_import()->working_pdf(src_, digest_, dir_, reextract, progress.sub(0.0, CONVERT_END));
    pdf_ = w.pdf;
    FolderPages kept(dir_, pdf_, pdf_ == src_ ? digest_ : std::string(), reextract);
    results_ = dimensions::extract_all(pdf_.string(), progress.sub(CONVERT_END, EXTRACT_END), nullptr, &kept);
    if (results_.empty()) throw ValueError("图纸里没有页面");
    kept.save();

    std::optional<project::Loaded> loaded;
    if (!reextract) {
        project::Recovered r = project::load_or_recover(dir_);
        loaded = std::move(r.loaded);
        notices_ = std::move(r.notes);
    }
    if (loaded) {
        plan_ = std::move(loaded->plan);
        for (auto& c : plan_.characteristics)
            if (!c.limit_error().empty()) c.confirmed = false;
        auto it = loaded->meta.find("saved_at");
        saved_at_ = it != loaded->meta.end() && it->is_string() ? it->get<std::string>() : std::string();
    } else {
        progress(EXTRACT_END, "摆放气泡");
        plan_ = plan::build_plan(results_);
        plan_.file = src_.filename().string();
        std::vector<std::string> warnings = std::move(w.notes);
        warnings.insert(warnings.end(), plan_.warnings.begin(), plan_.warnings.end());
        plan_.warnings = std::move(warnings);
        bool any = false;
        for (const auto& r : results_) any = any || !r.dimensions.empty();
        if (any) place();
        save();
    }
    // The pictures, grids and tensors of the opening are freed by now; what the heap keeps of
    // them goes back to the system, so that the opened drawing costs only what it holds.
    platform::give_back_free_memory();
    progress(1.0);
}

void Session::place(const std::optional<std::vector<std::size_t>>& only) {
    for (std::size_t i = 0; i < results_.size(); ++i) {
        const auto& r = results_[i];
        if (!r.page) continue;
        placement::place_balloons(plan_, *r.page, r.tables, regions::drawing_area(*r.page), only,
                                  static_cast<int>(i));
    }
}

void Session::save() { saved_at_ = project::save(plan_, dir_, src_, digest_); }

void Session::done() {
    for (auto& b : plan_.balloons) {
        const plan::Characteristic& c = plan_.characteristic(b.characteristic_id);
        b.is_key = c.is_key;
        b.low_confidence = c.confidence < dimparse::CONF_OK;
    }
    save();
}

void Session::zones_changed() {
    plan::apply_zones(plan_);
    done();
}

const pdfio::PageData* Session::page_data(long long page) const {
    if (page < 0 || page >= static_cast<long long>(results_.size()))
        throw ValueError("没有第 " + num::plus_one_str(page) + " 页");
    const auto& r = results_[static_cast<std::size_t>(page)];
    return r.page ? &*r.page : nullptr;
}

// ---- the drawing check ----------------------------------------------------------------------

pdfio::PdfSource Session::drawing() const {
    const std::string unreadable = "读不到图纸文件 " + src_.string() + "（可能被移走、改名或删掉了），请重新打开图纸";
    const std::string changed = "图纸「" + src_.filename().string() +
                                "」在打开以后被改过或换成了别的版本，导出的气泡图、检验表会和它对不上。"
                                "请重新打开这张图纸（会按现在的文件重新识别）";
    if (pdf_ == src_) {
        std::string bytes;
        try {
            bytes = platform::file_ops().read_file(src_);
        } catch (const std::exception&) {
            throw ValueError(unreadable);
        }
        if (project::content_digest(bytes) != digest_) throw ValueError(changed);
        return pdfio::PdfSource::from_bytes(std::move(bytes));
    }
    std::string now;
    try {
        now = project::file_digest(src_);
    } catch (const std::exception&) {
        throw ValueError(unreadable);
    }
    if (now != digest_) throw ValueError(changed);
    return pdfio::PdfSource(pdf_);
}

// ---- exports --------------------------------------------------------------------------------

void Session::write_pdf(const fs::path& dst) const { balloon_pdf::export_balloon_pdf(drawing(), plan_, dst); }

std::vector<std::string> Session::write_xlsx(const fs::path& dst, const std::string& form) const {
    drawing();
    auto books = report_workbooks();
    std::vector<std::string> notes;
    bool builtin = false;
    for (const auto& name : books->form_names()) builtin = builtin || name == form;
    notes = builtin ? books->export_form(plan_, form, dst) : books->fill_stored_template(plan_, form, dst);
    // the summary also says what the inspector has still to look at; it stops nothing
    if (auto review = plan::review_note(plan_)) notes.push_back(*review);
    return notes;
}

std::vector<std::string> Session::export_both(const fs::path& pdf, const fs::path& xlsx, const std::string& form) {
    std::vector<std::string> notes;
    safewrite::replacing(std::vector<fs::path>{xlsx, pdf}, [&](const std::vector<fs::path>& tmps) {
        write_pdf(tmps[1]);
        notes = write_xlsx(tmps[0], form);
    });
    return notes;
}

fs::path Session::export_pdf(const fs::path& dst) {
    safewrite::replacing(dst, [&](const fs::path& tmp) { write_pdf(tmp); });
    return dst;
}

std::vector<std::string> Session::export_xlsx(const fs::path& dst, const std::string& form) {
    std::vector<std::string> notes;
    safewrite::replacing(dst, [&](const fs::path& tmp) { notes = write_xlsx(tmp, form); });
    return notes;
}

}  // namespace kv::session
