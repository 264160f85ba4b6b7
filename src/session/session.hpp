// The editing session: one open drawing. Opening hashes the drawing file, holds its project
// folder (counted within the process, refused while another process holds it), settles the
// working PDF, extracts every page, and then continues the plan saved in the folder or
// builds a new one, places its balloons and saves it. Every edit changes the plan and saves
// the plan file before it returns; a refused edit changes nothing. The drawing file is
// checked against its digest before it is read again (page pictures, exports), and the
// two exports are written both or neither.
//
// Two seams, installed by the program's start-up (defaults below; fakes only in tests):
//   DrawingImport    the working PDF of a drawing and the re-reading of a region of a
//                    recognised page. Default: a ".pdf" file (any case) is used in place,
//                    anything else and read_region raise NotImplementedError.
//   ReportWorkbooks  the built-in forms and the stored customer templates. Default: none;
//                    every name is refused with 「找不到模板「<name>」」.
//
// Configuration: none of its own (the neighbours read theirs). Failures: messages for people
// are ValueError (and its kin: Busy, FileNotFoundError, KeyError, IndexError); everything
// else is internal. A session serves one call at a time; its owner serialises the calls.
#pragma once
#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/progress.hpp"
#include "domain/plan.hpp"
#include "extract/dimensions.hpp"
#include "pdfio/page_model.hpp"

namespace kv::session {

using Json = nlohmann::ordered_json;

inline constexpr double CONVERT_END = 0.2;   // working PDF ready, extraction begins
inline constexpr double EXTRACT_END = 0.95;  // extraction done, a new plan is built and placed
inline constexpr double DUPLICATE_IOU = 0.5;
// The characteristic fields that update() accepts, in this order.
inline constexpr std::array<std::string_view, 8> EDITABLE = {"raw",   "usl",    "lsl",    "nominal",
                                                             "gauge", "remark", "is_key", "confirmed"};
// Display names of the kinds of requirement clauses, in this order.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 7> TECH_KIND_CN = {{
    {"measurable", "可测项"},
    {"visual", "目视检查"},
    {"test", "试验"},
    {"document", "资料核查"},
    {"spec", "规格说明（不检）"},
    {"text", "说明（不检）"},
    {"tolerance_decl", "未注公差声明"},
}};

// ---- seams ----------------------------------------------------------------------------------

class DrawingImport {
public:
    virtual ~DrawingImport() = default;
    struct Working {
        std::filesystem::path pdf;       // the drawing itself, or the converted PDF in `dir`
        std::vector<std::string> notes;  // for the user; empty when nothing was converted now
    };
    // Refuses a file of a type that cannot be opened, before anything is read or made for it.
    virtual void check_type(const std::filesystem::path& src) const;
    // The working PDF of `src`, whose content digest is `digest` (project::file_digest's), for the
    // project folder `dir` (`fresh`: convert again).
    virtual Working working_pdf(const std::filesystem::path& src, const std::string& digest,
                                const std::filesystem::path& dir, bool fresh, const progress::Progress& progress) const;
    // The characters of `box` (points) on page `page` of a recognised working PDF, read again.
    virtual std::vector<pdfio::Char> read_region(const std::filesystem::path& pdf, const plan::Rect& box,
                                                 int page) const;
};
void set_drawing_import(std::shared_ptr<const DrawingImport> seam);  // nullptr: the default
std::shared_ptr<const DrawingImport> drawing_import();

class ReportWorkbooks {
public:
    virtual ~ReportWorkbooks() = default;
    virtual std::vector<std::string> form_names() const;      // built-in forms, in catalogue order
    virtual std::vector<std::string> template_names() const;  // stored customer templates
    // Fill the built-in form / the stored template `name` with the plan into `dst`; each
    // checks the plan's limits first and returns its notes for the user.
    virtual std::vector<std::string> export_form(const plan::Plan& plan, const std::string& name,
                                                 const std::filesystem::path& dst) const;
    virtual std::vector<std::string> fill_stored_template(const plan::Plan& plan, const std::string& name,
                                                          const std::filesystem::path& dst) const;
};
void set_report_workbooks(std::shared_ptr<const ReportWorkbooks> seam);  // nullptr: the default
std::shared_ptr<const ReportWorkbooks> report_workbooks();

// One sentence on how dimensions without a tolerance are toleranced now.
std::string tolerance_line(const plan::Plan& plan);

// ---- the session ----------------------------------------------------------------------------

class Session {
public:
    // Opens `src`. Raises FileNotFoundError 「找不到文件：<path>」 before anything is made,
    // ValueError for a folder, project::Busy while another process holds the drawing, and
    // every failure of opening (after giving the folder's hold back).
    explicit Session(const std::filesystem::path& src, bool reextract = false,
                     const progress::Progress& progress = progress::NO_PROGRESS);
    ~Session();  // closes
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Gives the folder's hold back; any further call does nothing.
    void close();
    bool closed() const { return closed_; }

    const std::filesystem::path& src() const { return src_; }
    const std::string& digest() const { return digest_; }
    const std::filesystem::path& dir() const { return dir_; }
    const std::filesystem::path& pdf() const { return pdf_; }
    const std::vector<dimensions::ExtractResult>& results() const { return results_; }
    const dimensions::ExtractResult& result() const { return results_.front(); }
    const plan::Plan& plan() const { return plan_; }
    const std::vector<std::string>& notices() const { return notices_; }
    const std::string& saved_at() const { return saved_at_; }

    // The page model of page `page` (from 0), or nullptr for a page without one.
    // ValueError 「没有第 <page+1> 页」 outside the pages. Valid until the session ends.
    const pdfio::PageData* page_data(long long page) const;
    const pdfio::PageData* page() const { return page_data(0); }

    // The drawing to read again, after checking that the file still has its digest: its
    // very bytes when the drawing is the working PDF, else the working PDF's path.
    pdfio::PdfSource drawing() const;

    // Everything the pages draw, built afresh; changes nothing.
    Json state() const;

    // Writes the ballooned drawing and the workbook of `form` (built-in form first, else a
    // stored template), both or neither. Returns the workbook writer's notes.
    std::vector<std::string> export_both(const std::filesystem::path& pdf, const std::filesystem::path& xlsx,
                                         const std::string& form);
    std::filesystem::path export_pdf(const std::filesystem::path& dst);
    std::vector<std::string> export_xlsx(const std::filesystem::path& dst, const std::string& form);

    // Stores the plan in the project file and takes the save time.
    void save();

    // ---- edits: each saves the plan file before it returns; a refusal changes nothing, a
    // failed save included (the plan in memory stays what the file holds) ----
    // Raw page values (`value`, `rect`, `x`, `y`, `setting`) arrive as the pages sent them.

    // One cell of a characteristic (a field of EDITABLE).
    void update(long long cid, const std::string& field, const Json& value);
    // What to ask before a limit typed into `field` ("usl" or "lsl") of characteristic `cid`
    // is taken, one sentence each; changes nothing. A typing slip shows in a limit further
    // from a nonzero nominal than the nominal itself, else in one that widens the row's band
    // more than tenfold; and a limit moved outwards may take the row to another gauge than the
    // one it had (not asked when the gauge was chosen by hand). None for other fields and for
    // a value that is no number (update() refuses it in its own words); KeyError for an
    // unknown characteristic.
    std::vector<std::string> limit_questions(long long cid, const std::string& field, const Json& value) const;
    // Removes a characteristic with every balloon that marks it.
    void delete_characteristic(long long cid);
    // Hangs the balloons of `cid` on `into`, then removes `cid`.
    void merge(long long cid, long long into);
    // Puts the balloon at position `index` (negative: from the end) at (x, y).
    void move_balloon(long long index, const Json& x, const Json& y);
    void renumber();
    void confirm_all(bool value);
    // null (automatic), "none", or {"standard": text, "grade": …}.
    void set_tolerance(const Json& setting);
    void set_header(const std::string& key, const Json& value);
    // Adds a balloon area; returns how many dimension balloons of the page lie inside it.
    int add_zone(const Json& rect, long long page = 0);
    void delete_zone(long long index);
    void clear_zones(long long page = 0);
    // Characteristics from a rectangle drawn on the page: the ids added, then the ids brought
    // back from behind the balloon areas; and a message for each dimension already there. The
    // text inside is read by the page's own rules (dimensions::candidate_runs and
    // settle_readings): dates, labels, roughness marks and the like are no dimension, and text
    // of a clause of the page's requirements block is that clause, never a dimension: its
    // requirement rows when the table lacks them, else a message that they are there or that
    // the clause has nothing to check. A rectangle that holds none of these adds an empty row.
    std::pair<std::vector<int>, std::vector<std::string>> add_region(const Json& rect, long long page = 0);
    // The text of page `page` inside `rect`; changes nothing.
    std::string text_in_region(const Json& rect, long long page = 0) const;

private:
    class Undo;  // puts the plan back when an edit ends by an error (session_internal.hpp)
    void open(bool reextract, const progress::Progress& progress);
    void place(const std::optional<std::vector<std::size_t>>& only = std::nullopt);
    void done();
    void zones_changed();
    void write_pdf(const std::filesystem::path& dst) const;
    std::vector<std::string> write_xlsx(const std::filesystem::path& dst, const std::string& form) const;
    struct RowIndex {
        std::map<int, int> views;                         // view index -> displayed number
        std::map<int, std::string> labels;                // characteristic id -> label
        std::map<int, std::vector<std::size_t>> marks;    // characteristic id -> balloon positions
    };
    Json row(const plan::Characteristic& c, const RowIndex& index) const;
    void reparse(plan::Characteristic& c, const std::string& text) const;
    // Puts back limits typed by hand after a text edit whose reading gave none.
    void keep_typed_limits(plan::Characteristic& c, std::optional<double> usl, std::optional<double> lsl) const;

    std::filesystem::path src_;
    std::string digest_;
    std::filesystem::path dir_;
    bool closed_ = true;
    std::filesystem::path pdf_;
    std::vector<dimensions::ExtractResult> results_;
    plan::Plan plan_;
    std::vector<std::string> notices_;
    std::string saved_at_;
};

}  // namespace kv::session
