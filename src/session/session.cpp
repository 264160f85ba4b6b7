// The session record: construction, opening, balloon placement, saving, the drawing check
// and the exports; the seams' defaults.
#include "session/session.hpp"

#include <mutex>

#include "core/safewrite.hpp"
#include "domain/dimparse.hpp"
#include "domain/placement.hpp"
#include "export/balloon_pdf.hpp"
#include "extract/regions.hpp"
#include "platform/os/fileops.hpp"
#include "project/project.hpp"
#include "util/errors.hpp"
#include "util/text.hpp"

namespace kv::session {

namespace fs = std::filesystem;

// ---- seams ----------------------------------------------------------------------------------

DrawingImport::Working DrawingImport::working_pdf(const fs::path& src, const fs::path&, bool,
                                                  const progress::Progress&) const {
    if (text::lower(src.extension().string()) == ".pdf") return {src, {}};
    throw NotImplementedError("还不能打开这种文件：" + src.filename().string());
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

// ---- lifecycle ------------------------------------------------------------------------------

Session::Session(const fs::path& src, bool reextract, const progress::Progress& progress) : src_(src) {
    std::error_code ec;
    if (!fs::exists(src_, ec)) throw FileNotFoundError("找不到文件：" + src_.string());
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
    DrawingImport::Working w = drawing_import()->working_pdf(src_, dir_, reextract, progress.sub(0.0, CONVERT_END));
    pdf_ = w.pdf;
    results_ = dimensions::extract_all(pdf_.string(), progress.sub(CONVERT_END, EXTRACT_END));
    if (results_.empty()) throw ValueError("图纸里没有页面");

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
        throw ValueError("没有第 " + std::to_string(page + 1) + " 页");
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
    for (const auto& name : books->form_names())
        if (name == form) return books->export_form(plan_, form, dst);
    return books->fill_stored_template(plan_, form, dst);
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
