/*
 * Serves named calls with JSON arguments on one open drawing and turns their outcome, thrown
 * errors included, into JSON answers. A call is looked up in a static table, checked for argument
 * count, stale session and running opening, then handed to a small function that converts its
 * arguments and forwards to the session, the template store or the dialogs. The functions share
 * one state object, whose recursive lock is held for the length of a wrapped call. Openings are
 * the exception: they release that lock while the drawing is read and take it again before the new
 * session replaces the old one. Progress, window calls and the document path bypass the lock, so
 * they still answer during a long operation.
 */
#include "app/bridge.hpp"
#include "util/json_lookup.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <random>
#include <sstream>
#include <unordered_map>

#include "app/bridge_internal.hpp"
#include "app/constants.hpp"
#include "app/settings.hpp"
#include "core/applog.hpp"
#include "core/safewrite.hpp"
#include "importer/importer.hpp"
#include "util/errors.hpp"
#include "util/numfmt.hpp"
#include "util/text.hpp"

namespace kv::app {

namespace fs = std::filesystem;

namespace {

const applog::Logger& log() {
    static const applog::Logger l = applog::get_logger("src.app");
    return l;
}

const char* const NO_DRAWING = "还没打开图纸";
const char* const REPLACED = "图纸已经换了，请重新打开";
const char* const OPENING = "图纸正在打开，请等打开完再做";
const char* const HELD =
    "文件被别的程序占着（比如检验表正在 Excel 里开着），关掉后再导出";

// The value as the conversion failure shows it.
std::string shown(const Json& v) {
    // Strings are shown without their JSON quotes, since the callers put the text into their own
    // sentence.
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_float()) return num::py_repr(v.get<double>());
    // Invalid UTF-8 is replaced instead of throwing, so that building an error message cannot
    // itself fail with another error.
    return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A text parameter: a wrong JSON type is an internal error (logged), as a caller's fault.
std::string text_arg(const Json& v, const char* what) {
    if (!v.is_string()) throw Error(std::string("参数 ") + what + " 应是文字，收到 " + shown(v));
    return v.get<std::string>();
}

std::optional<std::string> opt_text_arg(const Json& v, const char* what) {
    // Arg answers null for an argument that was not sent, so leaving it out and sending null mean
    // the same here.
    if (v.is_null()) return std::nullopt;
    return text_arg(v, what);
}

// A link whose target is gone counts as missing, because the second test follows the link. The
// error_code overloads make an unreadable path answer false instead of throwing.
bool exists_at(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec)) && fs::exists(p, ec);
}

// Asks the file system first, which sees through links and different spellings. That fails when a
// file is missing, and then the normalized paths are compared instead, so two spellings of the
// same missing path still match.
bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::equivalent(a, b, ec)) return true;
    fs::path ca = fs::weakly_canonical(a, ec);
    if (ec) ca = a.lexically_normal();
    fs::path cb = fs::weakly_canonical(b, ec);
    if (ec) cb = b.lexically_normal();
    return ca == cb;
}

// 16 hex digits, new for every opening: a page from an earlier run of the program never
// names a session of this one.
std::string new_session_id() {
    // The generator is shared by every thread that opens a drawing, and drawing a number changes
    // its state, hence the mutex.
    static std::mutex mu;
    static std::mt19937_64 gen{(static_cast<std::uint64_t>(std::random_device{}()) << 32) ^ std::random_device{}()};
    std::lock_guard g(mu);
    // 16 digits and the terminating zero. %016llx pads with zeros, so the length is the same for
    // small numbers too.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(gen()));
    return buf;
}

}  // namespace

namespace detail {

// Converts ids and page numbers leniently: true gives 1, 2.9 gives 2, -2.9 gives -2, and a string
// may hold a signed whole number. Null, arrays, objects and anything beyond the range of long long
// throw ValueError.
long long whole(const Json& v) {
    // The lambda only throws. Its declared return type lets each branch write `return fail()`.
    auto fail = [&]() -> long long { throw ValueError("「" + shown(v) + "」不是整数"); };
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    // Tested before is_number_integer, which is true for unsigned values as well: a value above
    // the long long maximum would otherwise be converted and come out negative.
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) return fail();
        return static_cast<long long>(u);
    }
    if (v.is_number_integer()) return v.get<long long>();
    if (v.is_number_float()) {
        double d = v.get<double>();
        // Infinity and NaN have to go before the cast, because converting a double that does not
        // fit the integer type is undefined.
        if (!std::isfinite(d)) return fail();
        double t = std::trunc(d);
        // 2^63 itself is beyond long long; -2^63 is not.
        if (t >= 9223372036854775808.0 || t < -9223372036854775808.0) return fail();
        return static_cast<long long>(t);
    }
    if (v.is_string()) {
        std::string s = v.get<std::string>();
        std::string t = text::strip(text::ascii_digits(s));
        // int() takes one optional sign followed by digits only
        std::size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
        // Only the character after the sign is checked here, and parse_int judges the rest. "-"
        // alone fails because i is 1 and so is the size; "+-5" fails because the character at 1 is
        // not a digit.
        if (i >= t.size() || !std::isdigit(static_cast<unsigned char>(t[i]))) return fail();
        auto r = num::parse_int(s);
        if (!r) return fail();
        return *r;
    }
    return fail();
}

using json_lookup::truthy;

// Takes off whole runs of either quote at both ends, without pairing them, and leaves quotes
// inside the text alone. Text made only of quotes becomes empty: the second loop stops at `a`, so
// the length cannot go below zero.
std::string strip_quotes(std::string_view s) {
    std::size_t a = 0, b = s.size();
    while (a < b && (s[a] == '\'' || s[a] == '"')) ++a;
    while (b > a && (s[b - 1] == '\'' || s[b - 1] == '"')) --b;
    return std::string(s.substr(a, b - a));
}

// Standard Base64 with padding. Each 3 bytes form a 24-bit number that is cut into four 6-bit
// table indexes.
std::string base64(const std::vector<uint8_t>& bytes) {
    static const char* tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to whole groups of three: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for an input shorter than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        uint32_t n = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        out += tbl[n >> 18];
        out += tbl[(n >> 12) & 63];
        out += tbl[(n >> 6) & 63];
        out += tbl[n & 63];
    }
    // One or two bytes are left, and the missing ones count as zero bits. The single byte 0x4D
    // gives n = 0x4D0000, indexes 19 and 16, and so "TQ==". With two bytes the third character is
    // a real one and only the last is '='.
    if (i < bytes.size()) {
        uint32_t n = uint32_t(bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= uint32_t(bytes[i + 1]) << 8;
        out += tbl[n >> 18];
        out += tbl[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? tbl[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Picks the render scale for a page: PAGE_SCALE, or less when the longer side would come out above
// MAX_PAGE_PX pixels. A side twice MAX_PAGE_PX long gets at most 0.5.
double page_scale(double width, double height) {
    // The 1.0 keeps the divisor positive for a page with zero or negative dimensions.
    double longest = std::max({width, height, 1.0});
    if (!std::isfinite(longest)) throw Error("页面尺寸不是有限的数");
    return std::min(PAGE_SCALE, MAX_PAGE_PX / longest);
}

// Cuts at the last dot, so "a.b.pdf" gives "a.b". A name that starts with its only dot, or ends in
// a dot, comes back whole, so the result is empty only for an empty name.
std::string stem_of(const std::string& name) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return name;
    return name.substr(0, dot);
}

std::vector<std::string> list_samples(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // The error is taken from the iterator's construction, so a missing folder and an unreadable
    // one give the same message.
    if (ec) throw FileNotFoundError("找不到样本文件夹：" + folder.string());
    for (const auto& e : it) {
        std::string name = e.path().filename().string();
        std::string suffix = e.path().extension().string();
        if (name.size() > 1 && !suffix.empty() && suffix != name) {
            // The suffix is lowered before the comparison, so "A.PDF" is matched as ".pdf". The
            // name itself is listed in its own case.
            std::string low = text::lower(suffix);
            if (std::find(importer::SUPPORTED.begin(), importer::SUPPORTED.end(), low) != importer::SUPPORTED.end())
                names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());  // UTF-8 byte order is code-point order
    return names;
}

namespace {
std::mutex g_let_go_mu;
std::function<void()> g_let_go;
}  // namespace

void set_opening_let_go_for_tests(std::function<void()> hook) {
    std::lock_guard g(g_let_go_mu);
    g_let_go = std::move(hook);
}

void at_opening_let_go() {
    std::function<void()> hook;
    {
        std::lock_guard g(g_let_go_mu);
        // The hook is copied under the mutex and called after it is released, so a hook may block,
        // or install another hook, without a deadlock.
        hook = g_let_go;
    }
    if (hook) hook();
}

}  // namespace detail

// ---------------------------------------------------------------------------------------

struct ApiProgress {
    // The defaults form the idle record. A record is not changed after it has been published; each
    // report makes a new one.
    bool busy = false;
    double at = 0.0;
    std::string text;
};

// The state behind Api. Lock order is opening_mu, then `lock`; doc_mu and progress_mu are
// innermost, held for a copy or a move with no other lock taken inside them. Code that holds
// `lock` must release it before waiting for opening_mu.
struct Api::Impl {
    Api& api;
    // Refers to the options member of the owning Api. Api can be neither copied nor moved, which
    // keeps the reference valid.
    ApiOptions& o;
    std::recursive_mutex lock;
    // Guarded by `lock`: the lock of the call being served, which an opening lets go of while
    // the drawing is read, so that other calls are served meanwhile; none outside `call`.
    std::unique_lock<std::recursive_mutex>* held = nullptr;
    std::mutex opening_mu;  // held by the one opening that runs; taken before `lock`
    // The openings begun and not yet ended, one reading its drawing and the others waiting
    // for it: counted before the lock is let go, so that no call served in between finds the
    // drawing settled.
    std::atomic<int> openings{0};
    // Null until an opening has succeeded. It is replaced only in open_routine, under `lock`,
    // together with session_id.
    std::unique_ptr<SessionPort> session;
    std::string session_id;  // of `session`, answered in its state
    // Null when no window was set, so users of either pointer test it first.
    std::shared_ptr<Dialogs> dialogs;
    std::shared_ptr<WindowOps> window_ops;
    std::atomic<bool> grown{false};

    std::mutex doc_mu;            // guards doc only
    std::optional<fs::path> doc;  // the drawing open, or being opened

    std::mutex progress_mu;  // held only to copy or swap the pointer
    std::shared_ptr<const ApiProgress> progress = std::make_shared<ApiProgress>();

    Impl(Api& a, ApiOptions& opts) : api(a), o(opts) {}

    // Swapping a pointer keeps the critical section tiny. A reader that already holds the previous
    // record keeps it alive through its own shared_ptr, so it sees `at` and `text` from the same
    // report.
    void publish(std::shared_ptr<const ApiProgress> p) {
        std::lock_guard g(progress_mu);
        progress = std::move(p);
    }
    std::shared_ptr<const ApiProgress> current_progress() {
        std::lock_guard g(progress_mu);
        return progress;
    }
    void report(double at, const std::string& text) {
        auto prev = current_progress();
        auto rec = std::make_shared<ApiProgress>();
        rec->busy = true;
        // A value that is not finite keeps the last position, since JSON has no NaN or infinity.
        // Others are rounded to four decimals: 0.123456 becomes 0.1235.
        rec->at = std::isfinite(at) ? num::py_round(at, 4) : prev->at;
        rec->text = text;
        publish(std::move(rec));
    }

    void set_document(const std::optional<fs::path>& p) {
        std::optional<fs::path> abs;
        if (p) {
            // The path is made absolute before the mutex is taken, so the file system is not asked
            // while document() may be waiting. If that fails the path is kept as given.
            std::error_code ec;
            abs = fs::absolute(*p, ec);
            if (ec) abs = *p;
        }
        std::lock_guard g(doc_mu);
        doc = std::move(abs);
    }

    // The way handlers reach the session. Most call it before converting arguments, so "no drawing
    // open" is reported ahead of a bad argument.
    SessionPort& s() {
        if (!session) throw ValueError(NO_DRAWING);
        return *session;
    }

    std::string last_form_name() { return last_form(o.settings, *o.forms, *o.templates); }

    // Builds the state that handlers return after a change. `state` is null when no drawing is
    // open or the session has none to give; otherwise the form name and the session identity are
    // appended to it.
    Json state_answer() {
        Json st = nullptr;
        if (session) {
            auto got = session->state();
            if (got && !got->is_null()) {
                st = std::move(*got);
                st["form"] = last_form_name();
                st["session"] = session_id;
            }
        }
        Json out = Json::object();
        out["state"] = std::move(st);
        return out;
    }

    // The opening routine. The drawing is read without the bridge's lock, one opening at a
    // time: meanwhile the other calls are served on the drawing open before (those that would
    // change it are refused); the new session replaces it under the lock.
    Json open_routine(const fs::path& path, bool reextract) {
        // The path is checked before anything is released or published, so a bad path leaves the
        // open drawing, its progress and its document path as they were.
        if (!exists_at(path)) throw FileNotFoundError("找不到文件：" + path.string());
        std::error_code ec;
        if (fs::is_directory(path, ec)) throw ValueError("「" + path.string() + "」是文件夹，请选一个图纸文件");
        if (!fs::is_regular_file(path, ec)) throw ValueError("「" + path.string() + "」不是图纸文件");
        // `held` is cleared because calls served during the reading set it to their own lock. The
        // pointer is kept in `outer` and put back once the lock is taken again. It is null when
        // the opening does not come through `call`; then `own`, which starts unlocked, is used
        // instead.
        std::unique_lock<std::recursive_mutex>* const outer = std::exchange(held, nullptr);
        std::unique_lock<std::recursive_mutex> own(lock, std::defer_lock);
        std::unique_lock<std::recursive_mutex>& bridge = outer ? *outer : own;
        ++openings;
        // `own` is not locked at this point, and unlocking a unique_lock that owns nothing throws.
        if (bridge.owns_lock()) bridge.unlock();
        detail::at_opening_let_go();
        // Waited for only after the bridge lock is released. The running opening needs that lock
        // to finish, so waiting here with it held would deadlock both.
        std::unique_lock<std::mutex> one_at_a_time(opening_mu);
        // Progress and document are set only once it is this opening's turn; a waiting one would
        // otherwise overwrite those of the opening still reading.
        publish(std::make_shared<ApiProgress>(ApiProgress{true, 0.0, {}}));
        set_document(path);
        // The new session stays local until the lock is held again, so calls served meanwhile keep
        // using the old one and a failure leaves it in place.
        std::unique_ptr<SessionPort> fresh;
        try {
            progress::Progress reporter([this](double at, const std::string& text) { report(at, text); });
            if (!o.open_session) throw Error("编辑会话没有接上");
            fresh = o.open_session(path, reextract, reporter);
            if (!fresh) throw Error("编辑会话没有打开");
        } catch (...) {
            // The lock comes first: `held` and `session` are guarded by it, and `call` expects to
            // own it again when the exception reaches it. The document then goes back to the
            // drawing that is still open, or to none.
            bridge.lock();
            held = outer;
            --openings;
            publish(std::make_shared<ApiProgress>());
            if (session) set_document(session->src());
            else set_document(std::nullopt);
            throw;
        }
        bridge.lock();
        held = outer;
        --openings;
        publish(std::make_shared<ApiProgress>());
        // Session and identity change together under the lock, before the old session is closed.
        // If close() throws, the new drawing is already in place under its own identity.
        std::unique_ptr<SessionPort> previous = std::exchange(session, std::move(fresh));
        session_id = new_session_id();
        if (previous) previous->close();
        std::string company = setting(read_settings(o.settings), "company");
        // The remembered company only fills an empty header, so a name already in the drawing's
        // data wins.
        if (!company.empty() && session->header("公司名称").empty()) session->set_header("公司名称", company);
        if (dialogs) dialogs->set_title(path.filename().string() + " - " + APP_NAME);
        return state_answer();
    }
};

namespace {

// A view of the arguments in which an index past the end reads as null, so handlers need no size
// check for optional ones. It holds a reference and must not outlive the array.
struct Arg {
    const Json& args;
    const Json& operator[](std::size_t i) const {
        static const Json null_value = nullptr;
        return i < args.size() ? args[i] : null_value;
    }
    bool has(std::size_t i) const { return i < args.size(); }
};

using Impl = Api::Impl;
using Body = Json (*)(Impl&, const Arg&);

Json none() { return Json::object(); }

Json hello(Impl& m, const Arg&) {
    Json out = Json::object();
    out["desktop"] = m.o.desktop;
    out["version"] = VERSION;
    out["state"] = m.state_answer()["state"];
    return out;
}

Json choose(Impl& m, const Arg&) {
    // Without a window there is no file dialog, so the answer lists the samples and opens nothing;
    // the caller then opens one by name through `open`.
    if (!m.o.desktop || !m.dialogs) {
        Json out = Json::object();
        out["samples"] = detail::list_samples(m.o.samples);
        return out;
    }
    std::string start = setting(read_settings(m.o.settings), "open_dir");
    std::error_code ec;
    // A remembered folder may have been removed since, and then the dialog gets no starting
    // folder.
    if (start.empty() || !fs::is_directory(start, ec)) start.clear();
    std::vector<std::string> filters(importer::FILE_TYPES.begin(), importer::FILE_TYPES.end());
    auto picked = m.dialogs->open_file(start, filters);
    if (picked.empty() || picked.front().empty()) return Json{{"cancelled", true}};
    fs::path file = picked.front();
    // Remembered before the opening, so the folder is kept even when the drawing turns out to be
    // unreadable.
    remember(m.o.settings, "open_dir", file.parent_path().string());
    return m.open_routine(file, false);
}

// An absolute path is opened where it lies. A relative one names a sample, which is copied to the
// output folder first, so that the session works on the copy and not on the sample itself.
Json open(Impl& m, const Arg& a) {
    fs::path path = text_arg(a[0], "path");
    bool reextract = detail::truthy(a[1]);
    if (!path.is_absolute()) {
        // Only the last component is used: "../x/a.pdf" means the sample "a.pdf". A path ending in
        // a separator has an empty last component and is refused, like "." and "..", which would
        // leave the folder.
        std::string name = path.filename().string();
        if (name.empty() || name == "." || name == "..") throw ValueError("没有这个样本：" + path.string());
        fs::path source = m.o.samples / name;
        fs::path target = m.o.out / "开发样本" / name;
        // A copy made earlier is opened as it is; the sample is not copied over it again.
        if (!exists_at(target)) {
            std::error_code ec;
            fs::create_directories(target.parent_path(), ec);
            if (ec) throw_os_error("建不了文件夹 " + target.parent_path().string(), ec.value());
            if (!fs::is_regular_file(source, ec)) throw FileNotFoundError("找不到文件：" + source.string());
            safewrite::replacing(target, [&](const fs::path& tmp) {
                std::error_code cec;
                fs::copy_file(source, tmp, fs::copy_options::overwrite_existing, cec);
                if (cec) throw_os_error("复制样本失败 " + source.string(), cec.value());
            });
        }
        path = target;
    }
    return m.open_routine(path, reextract);
}

// Goes through the full opening, so the drawing gets a new session identity and calls that still
// name the old one are refused.
Json reextract(Impl& m, const Arg&) { return m.open_routine(m.s().src(), true); }

// A page index argument (default 0). The session refuses a page outside the drawing before
// any arithmetic on it.
long long page_arg(const Arg& a, std::size_t i) { return a.has(i) ? detail::whole(a[i]) : 0; }

Json page_image(Impl& m, const Arg& a) {
    SessionPort& s = m.s();
    long long page = page_arg(a, 0);
    if (page < 0) {  // counted from the last page, -1 being the last
        const long long n = s.page_count();
        // With 5 pages, -1 becomes 4 and -5 becomes 0, while -6 is refused here, before the
        // addition.
        if (page < -n) throw ValueError("没有倒数第 " + num::negated_str(page) + " 页");
        page += n;
    }
    auto size = s.page_size(page);
    double scale = size ? detail::page_scale(size->first, size->second) : PAGE_SCALE;
    // The renderer takes an int, so the range is checked before the cast, which could otherwise
    // turn a large number into another page's index.
    if (page < 0 || page > std::numeric_limits<int>::max())
        throw ValueError("没有第 " + num::plus_one_str(page) + " 页");
    pdfio::PdfSource src = s.drawing();
    auto png = pdfio::render_png_bytes(src, scale, static_cast<int>(page));
    Json out = Json::object();
    out["src"] = "data:image/png;base64," + detail::base64(png);
    // Sent along because it varies with the page size; the caller cannot assume PAGE_SCALE.
    out["scale"] = scale;
    return out;
}

Json state(Impl& m, const Arg&) { return m.state_answer(); }

Json update(Impl& m, const Arg& a) {
    SessionPort& s = m.s();
    long long cid = detail::whole(a[0]);
    s.update(cid, text_arg(a[1], "field"), a[2]);
    return m.state_answer();
}

// Takes the same arguments as `update` but answers questions only, without a state. It is listed
// in reads_only, so it must not change the session.
Json limit_questions(Impl& m, const Arg& a) {
    SessionPort& s = m.s();
    Json out = Json::object();
    out["questions"] = s.limit_questions(detail::whole(a[0]), text_arg(a[1], "field"), a[2]);
    return out;
}

Json confirm_all(Impl& m, const Arg& a) {
    m.s().confirm_all(detail::truthy(a[0]));
    return m.state_answer();
}

Json set_header(Impl& m, const Arg& a) {
    SessionPort& s = m.s();
    std::string key = text_arg(a[0], "key");
    std::string value = text_arg(a[1], "value");
    s.set_header(key, value);
    // Kept for open_routine, which fills it into the next drawing that has no company. Only the
    // remembered copy is trimmed; the session gets the text as sent.
    if (key == "公司名称") remember(m.o.settings, "company", text::strip(value));
    return m.state_answer();
}

Json text_in_region(Impl& m, const Arg& a) {
    SessionPort& s = m.s();
    long long page = page_arg(a, 1);
    Json out = Json::object();
    out["text"] = s.text_in_region(a[0], page);
    return out;
}

Json add_region(Impl& m, const Arg& a) {
    SessionPort& s = m.s();
    long long page = page_arg(a, 1);
    auto [added, messages] = s.add_region(a[0], page);
    Json out = Json::object();
    out["added"] = std::move(added);
    out["messages"] = std::move(messages);
    // Taken after the change, so the answer holds the new characteristics already.
    out["state"] = m.state_answer()["state"];
    return out;
}

Json add_zone(Impl& m, const Arg& a) {
    SessionPort& s = m.s();
    long long page = page_arg(a, 1);
    long long inside = s.add_zone(a[0], page);
    Json out = Json::object();
    out["inside"] = inside;
    out["state"] = m.state_answer()["state"];
    return out;
}

Json delete_zone(Impl& m, const Arg& a) {
    SessionPort& s = m.s();
    s.delete_zone(detail::whole(a[0]));
    return m.state_answer();
}

Json clear_zones(Impl& m, const Arg& a) {
    SessionPort& s = m.s();
    s.clear_zones(page_arg(a, 0));
    return m.state_answer();
}

Json delete_(Impl& m, const Arg& a) {
    SessionPort& s = m.s();
    s.delete_characteristic(detail::whole(a[0]));
    return m.state_answer();
}

Json merge(Impl& m, const Arg& a) {
    SessionPort& s = m.s();
    long long cid = detail::whole(a[0]);
    long long into = detail::whole(a[1]);
    s.merge(cid, into);
    return m.state_answer();
}

Json move_balloon(Impl& m, const Arg& a) {
    SessionPort& s = m.s();
    s.move_balloon(detail::whole(a[0]), a[1], a[2]);
    return m.state_answer();
}

Json set_tolerance(Impl& m, const Arg& a) {
    m.s().set_tolerance(a[0]);
    return m.state_answer();
}

Json renumber(Impl& m, const Arg&) {
    m.s().renumber();
    return m.state_answer();
}

// A LibreOffice lock file beside a target means the file is open in a spreadsheet program.
bool held_by_office(const fs::path& target) {
    // For "a.xlsx" the lock file is ".~lock.a.xlsx#" in the same folder.
    fs::path lock = target.parent_path() / (".~lock." + target.filename().string() + "#");
    return exists_at(lock);
}

// Recognizes both the program's own PermissionError and the standard library's filesystem_error,
// since either may come out of an export.
bool is_permission_failure(const std::exception& e) {
    if (dynamic_cast<const PermissionError*>(&e)) return true;
    if (auto* fe = dynamic_cast<const fs::filesystem_error*>(&e))
        return fe->code() == std::errc::permission_denied || fe->code() == std::errc::operation_not_permitted;
    return false;
}

// Writes the balloon drawing and the inspection form. Three answers end it early with nothing
// written: an unconfirmed tolerance, a cancelled dialog, and files that already exist. The caller
// is expected to settle the matter and call again.
Json export_all(Impl& m, const Arg& a) {
    SessionPort& s = m.s();
    bool overwrite = detail::truthy(a[0]);
    std::optional<std::string> folder = opt_text_arg(a[1], "folder");
    std::optional<std::string> form_arg = opt_text_arg(a[2], "form");
    // An empty form name counts as none given and falls back to the last form used.
    std::string form = (form_arg && !form_arg->empty()) ? *form_arg : m.last_form_name();

    auto builtin = m.o.forms->names();
    bool valid = std::find(builtin.begin(), builtin.end(), form) != builtin.end();
    if (!valid) {
        // The stored templates are listed only when the name is not a built-in form.
        auto stored = m.o.templates->list_templates();
        valid = std::find(stored.begin(), stored.end(), form) != stored.end();
    }
    if (!valid) throw ValueError("找不到检验表「" + form + "」");

    auto gate = s.assumed_tolerance();
    // Comes before the folder dialog, so nobody picks a folder for an export that is then held
    // back. `overwrite` does not skip it.
    if (gate.count > 0 && gate.general) {
        Json t = Json::object();
        t["label"] = gate.general->value("label", Json(""));
        t["standard"] = gate.general->value("standard", Json(nullptr));
        t["grade"] = gate.general->value("grade", Json(nullptr));
        t["count"] = gate.count;
        Json out = Json::object();
        out["tolerance_unconfirmed"] = std::move(t);
        return out;
    }

    fs::path src = s.src();
    // Only a folder that was not given opens the dialog. An empty string skips it and means the
    // drawing's own folder.
    if (!folder && m.o.desktop && m.dialogs) {
        std::string start = setting(read_settings(m.o.settings), "export_dir");
        if (start.empty()) start = src.parent_path().string();
        std::error_code ec;
        if (!fs::is_directory(start, ec)) start = src.parent_path().string();
        auto chosen = m.dialogs->choose_folder(start);
        if (chosen.empty() || chosen.front().empty()) return Json{{"cancelled", true}};
        folder = chosen.front();
    }
    fs::path out_dir = (folder && !folder->empty()) ? fs::path(*folder) : src.parent_path();
    // "shaft.pdf" with form "F" gives "shaft_气泡图.pdf" and "shaft_F.xlsx".
    std::string stem = detail::stem_of(src.filename().string());
    fs::path pdf = out_dir / (stem + "_气泡图.pdf");
    fs::path xlsx = out_dir / (stem + "_" + form + ".xlsx");

    Json existing = Json::array();
    for (const auto& p : {pdf, xlsx})
        if (exists_at(p)) existing.push_back(p.filename().string());
    // Either file is enough to stop, and the answer names those found. `overwrite` covers both
    // files at once.
    if (!existing.empty() && !overwrite) {
        Json out = Json::object();
        out["exists"] = std::move(existing);
        out["folder"] = out_dir.string();
        return out;
    }

    // Both targets are checked before the export starts, so a lock found on one does not leave the
    // other already replaced.
    if (held_by_office(pdf) || held_by_office(xlsx)) throw ValueError(HELD);
    std::vector<std::string> notes;
    try {
        notes = s.export_both(pdf, xlsx, form);
    } catch (const std::exception& e) {
        // A program may hold the file without leaving a lock file; the refused write then gets the
        // same message.
        if (is_permission_failure(e)) throw ValueError(HELD);
        throw;
    }
    // Settings are stored only after the export has succeeded, and the folder only on the desktop,
    // where the dialog uses it.
    if (m.o.desktop) remember(m.o.settings, "export_dir", out_dir.string());
    remember(m.o.settings, "form", form);
    Json out = Json::object();
    out["paths"] = Json::array({pdf.string(), xlsx.string()});
    out["folder"] = out_dir.string();
    out["notes"] = notes;
    return out;
}

Json template_pick(Impl& m, const Arg&) {
    // Without dialogs the caller has to supply the path itself, through `template_open`.
    if (!m.o.desktop || !m.dialogs) return Json{{"need_path", true}};
    std::string start = setting(read_settings(m.o.settings), "template_dir");
    std::error_code ec;
    if (start.empty() || !fs::is_directory(start, ec)) start.clear();
    auto picked = m.dialogs->open_file(start, {"Excel 表格 (*.xlsx;*.xlsm;*.xls)"});
    if (picked.empty() || picked.front().empty()) return Json{{"cancelled", true}};
    fs::path file = picked.front();
    remember(m.o.settings, "template_dir", file.parent_path().string());
    return m.o.templates->open_template(file, std::nullopt);
}

Json template_open(Impl& m, const Arg& a) {
    fs::path path = text_arg(a[0], "path");
    auto sheet = opt_text_arg(a[1], "sheet");
    return m.o.templates->open_template(path, sheet);
}

Json template_edit(Impl& m, const Arg& a) {
    std::string name = text_arg(a[0], "name");
    auto [path, mapping] = m.o.templates->load_template(name);
    std::optional<std::string> sheet;
    // A mapping without a sheet name, or with one that is not text, leaves the choice of sheet to
    // open_template.
    if (mapping.contains("sheet") && mapping["sheet"].is_string()) sheet = mapping["sheet"].get<std::string>();
    Json view = m.o.templates->open_template(path, sheet);
    view["mapping"] = mapping;
    return view;
}

// The stored name the mapping would replace: a template of that name holding another workbook
// than `path` (saving a template's own workbook again is editing it). None when the name is
// free, or when it is no name at all (the store then refuses it with its own words).
std::optional<std::string> taken_name(Impl& m, const Json& mapping, const fs::path& path) {
    if (!mapping.is_object() || !mapping.contains("name") || !mapping["name"].is_string()) return std::nullopt;
    std::string safe;
    try {
        safe = m.o.templates->safe_name(mapping["name"].get<std::string>());
    } catch (const std::exception& e) {
        if (is_user_facing(e)) return std::nullopt;
        throw;
    }
    // Looked up in the list first, so load_template is asked only for a name that is stored.
    auto stored = m.o.templates->list_templates();
    if (std::find(stored.begin(), stored.end(), safe) == stored.end()) return std::nullopt;
    if (same_file(m.o.templates->load_template(safe).first, path)) return std::nullopt;
    return safe;
}

// → {exists: stored name} (nothing stored) | {name, state}
Json template_save(Impl& m, const Arg& a) {
    fs::path path = text_arg(a[0], "path");
    // The third argument is the permission to replace. When it is true the name is not checked at
    // all.
    if (!detail::truthy(a[2])) {
        if (auto taken = taken_name(m, a[1], path)) return Json{{"exists", *taken}};
    }
    std::string name = m.o.templates->save_template(path, a[1]);
    // Stored before the state is built, because the form name in the state is worked out from the
    // settings.
    remember(m.o.settings, "form", name);
    Json out = Json::object();
    out["name"] = name;
    out["state"] = m.state_answer()["state"];
    return out;
}

Json template_delete(Impl& m, const Arg& a) {
    std::string safe = m.o.templates->safe_name(text_arg(a[0], "name"));
    m.o.templates->delete_template(safe);
    // Compared with the normalized name that was deleted, and done after the deletion, so a failed
    // deletion keeps the selected form.
    if (setting(read_settings(m.o.settings), "form") == safe) remember(m.o.settings, "form", "");
    return m.state_answer();
}

Json reveal(Impl& m, const Arg& a) {
    fs::path path = text_arg(a[0], "path");
    if (!exists_at(path)) throw FileNotFoundError("找不到文件：" + path.string());
    if (!m.o.launcher) throw Error("没有可用的文件管理器");
    m.o.launcher->reveal(path);
    return none();
}

// `body` is null for the methods that are not wrapped; `call` handles those itself and returns
// before it would use it.
struct Entry {
    Api::Method m;
    Body body;
};

// Columns are name, least and most arguments, wrapped, on_drawing. The count 30 is repeated in the
// header and in methods(), so a new entry changes all of them; too large a count would leave
// nameless entries at the end. `open` and `choose` are not marked on_drawing, which lets them
// queue behind a running opening, while `reextract` is refused then.
const std::array<Entry, 30>& table() {
    static const std::array<Entry, 30> t = {{
        {{"hello", 0, 0, true, false}, hello},
        {{"choose", 0, 0, true, false}, choose},
        {{"open", 1, 2, true, false}, open},
        {{"progress", 0, 0, false, false}, nullptr},
        {{"reextract", 0, 0, true, true}, reextract},
        {{"page_image", 0, 1, true, true}, page_image},
        {{"state", 0, 0, true, false}, state},
        {{"update", 3, 3, true, true}, update},
        {{"limit_questions", 3, 3, true, true}, limit_questions},
        {{"confirm_all", 1, 1, true, true}, confirm_all},
        {{"set_header", 2, 2, true, true}, set_header},
        {{"text_in_region", 1, 2, true, true}, text_in_region},
        {{"add_region", 1, 2, true, true}, add_region},
        {{"add_zone", 1, 2, true, true}, add_zone},
        {{"delete_zone", 1, 1, true, true}, delete_zone},
        {{"clear_zones", 0, 1, true, true}, clear_zones},
        {{"delete", 1, 1, true, true}, delete_},
        {{"merge", 2, 2, true, true}, merge},
        {{"move_balloon", 3, 3, true, true}, move_balloon},
        {{"set_tolerance", 1, 1, true, true}, set_tolerance},
        {{"renumber", 0, 0, true, true}, renumber},
        {{"export_all", 0, 3, true, true}, export_all},
        {{"template_pick", 0, 0, true, false}, template_pick},
        {{"template_open", 1, 2, true, false}, template_open},
        {{"template_edit", 1, 1, true, false}, template_edit},
        {{"template_save", 2, 3, true, false}, template_save},
        {{"template_delete", 1, 1, true, false}, template_delete},
        {{"win", 1, 1, false, false}, nullptr},
        {{"grow", 0, 0, false, false}, nullptr},
        {{"reveal", 1, 1, true, false}, reveal},
    }};
    return t;
}

// Methods on the open drawing that only read it, served also while another drawing opens.
bool reads_only(std::string_view name) { return name == "page_image" || name == "limit_questions"; }

const Entry* find_entry(std::string_view name) {
    // The empty test also protects front(), which is undefined on an empty view.
    if (name.empty() || name.front() == '_') return nullptr;
    for (const auto& e : table())
        if (e.m.name == name) return &e;
    return nullptr;
}

void check_arity(const Api::Method& m, const Json& args) {
    auto n = static_cast<long long>(args.size());
    if (n < m.min_args || n > m.max_args) {
        std::string want = m.min_args == m.max_args ? std::to_string(m.min_args)
                                                    : std::to_string(m.min_args) + " 到 " + std::to_string(m.max_args);
        throw ArityError(std::string(m.name) + "() 要 " + want + " 个参数，收到 " + std::to_string(n) + " 个");
    }
}

}  // namespace

// Copied out of the table on first use, so the public list and the dispatch cannot disagree.
const std::array<Api::Method, 30>& Api::methods() {
    static const std::array<Method, 30> ms = [] {
        std::array<Method, 30> out{};
        for (std::size_t i = 0; i < table().size(); ++i) out[i] = table()[i].m;
        return out;
    }();
    return ms;
}

const Api::Method* Api::find(std::string_view name) {
    const Entry* e = find_entry(name);
    return e ? &e->m : nullptr;
}

Api::Api(ApiOptions opts) : opts_(std::move(opts)) {
    // Empty paths are filled in before Impl is made, since Impl works on a reference to these
    // options.
    if (opts_.samples.empty()) opts_.samples = SAMPLES();
    if (opts_.out.empty()) opts_.out = OUT();
    if (opts_.settings.empty()) opts_.settings = SETTINGS();
    impl_ = std::make_unique<Impl>(*this, opts_);
}

Api::~Api() {
    if (impl_ && impl_->session) {
        // An exception leaving a destructor would end the program, so a failing close is dropped
        // here.
        try {
            impl_->session->close();
        } catch (...) {
        }
    }
}

void Api::set_window(std::shared_ptr<Dialogs> dialogs, std::shared_ptr<WindowOps> ops) {
    // Waits for a running call, so the dialogs do not change in the middle of one.
    std::lock_guard g(impl_->lock);
    impl_->dialogs = std::move(dialogs);
    impl_->window_ops = std::move(ops);
}

bool Api::grown() const { return impl_->grown.load(); }
void Api::set_grown(bool v) { impl_->grown.store(v); }

Json Api::open_document(const fs::path& path, bool reextract) { return impl_->open_routine(path, reextract); }

std::optional<fs::path> Api::document() const {
    std::lock_guard g(impl_->doc_mu);
    return impl_->doc;
}

Json Api::call(std::string_view name, const Json& args_in, const std::optional<std::string>& session) {
    const Entry* e = find_entry(name);
    if (!e) throw KeyError("没有这个接口：" + std::string(name));
    static const Json empty = Json::array();
    // Arguments that are not an array are treated as empty here. A wrapped method still reports
    // them below, inside the try block, where the error becomes an answer.
    const Json& args = args_in.is_array() ? args_in : empty;
    // These run without the lock and outside the try block, so their errors reach the caller as
    // exceptions.
    if (!e->m.wrapped) {
        check_arity(e->m, args);
        Json out = Json::object();
        out["ok"] = true;
        if (e->m.name == "progress") {
            auto p = impl_->current_progress();
            out["busy"] = p->busy;
            out["at"] = p->at;
            out["text"] = p->text;
        } else if (e->m.name == "win") {
            if (auto w = impl_->window_ops) w->win(text_arg(args[0], "action"));
        } else if (e->m.name == "grow") {
            if (auto w = impl_->window_ops) {
                // The exchange lets only one of several simultaneous calls grow the window.
                // Without a window the flag is left alone.
                if (!impl_->grown.exchange(true)) w->grow();
            }
        }
        return out;
    }
    std::unique_lock g(impl_->lock);
    impl_->held = &g;
    // Declared after `g`, so it is destroyed first and clears `held` while the lock is still
    // owned. A pointer left behind would refer to a lock object that no longer exists.
    struct Unheld {
        Impl& m;
        ~Unheld() { m.held = nullptr; }
    } unheld{*impl_};
    try {
        if (!args_in.is_array()) throw ArityError(std::string(name) + "() 的参数要放在一个数组里");
        check_arity(e->m, args);
        // Tested before the running opening, so an outdated page is told to open the drawing again
        // rather than to wait. With no drawing open it is skipped, and the handler reports that
        // itself.
        if (e->m.on_drawing && session && impl_->session && *session != impl_->session_id) throw ValueError(REPLACED);
        if (e->m.on_drawing && impl_->openings > 0 && !reads_only(e->m.name)) throw ValueError(OPENING);
        Json result = e->body(*impl_, Arg{args});
        Json out = Json::object();
        out["ok"] = true;
        // The fields are added after `ok`, and a result that is not an object adds nothing.
        if (result.is_object())
            for (auto& [k, v] : result.items()) out[k] = v;
        return out;
    } catch (const std::exception& ex) {
        Json out = Json::object();
        out["ok"] = false;
        // Tested first, so that running out of memory gets its fixed message whatever else the
        // exception counts as.
        if (is_out_of_memory(ex)) {
            log().error("接口 %s 内存不够", std::string(name));
            out["error"] = OUT_OF_MEMORY;
        } else if (is_user_facing(ex)) {
            out["error"] = detail::strip_quotes(ex.what());
        } else {
            log().exception("接口 %s 出错", std::string(name));
            out["error"] = std::string("程序出错：") + ex.what();
        }
        return out;
    } catch (...) {
        // Something not derived from std::exception has no message to pass on, so the answer uses
        // a fixed text.
        log().exception("接口 %s 出错", std::string(name));
        return Json{{"ok", false}, {"error", "程序出错：未知错误"}};
    }
}

}  // namespace kv::app
