// Internals of the editing session, for its own files and its tests.
#pragma once
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "session/session.hpp"

namespace kv::session {

// Taken at the start of every edit: keeps the plan as it was and puts it back when the edit
// ends by an error, whatever raised it (a refusal, or a save that failed on a full disk), so
// that the plan in memory never holds a change the plan file does not.
class Session::Undo {
public:
    explicit Undo(Session& s) : s_(s), before_(s.plan_), raised_(std::uncaught_exceptions()) {}
    ~Undo() {
        if (std::uncaught_exceptions() > raised_) s_.plan_ = std::move(before_);
    }
    Undo(const Undo&) = delete;
    Undo& operator=(const Undo&) = delete;

private:
    Session& s_;
    plan::Plan before_;
    int raised_;
};

}  // namespace kv::session

namespace kv::session::detail {

// The warnings the state shows: the notices, then the plan's warnings, which give way to the
// scanned-page warning (keeping those that do not name image recognition) when a page was
// recognised and no characteristic is a dimension.
std::vector<std::string> shown_warnings(const std::vector<dimensions::ExtractResult>& results,
                                        const plan::Plan& plan, const std::vector<std::string>& notices);

// A typed cell value as a number: none for null and for blank text; full-width forms read as
// their ASCII ("２０．７７" is 20.77), a comma or "。" as the decimal point; ValueError
// 「<value as received>」不是数字 for anything else that is no finite number.
std::optional<double> number(const Json& value);
// A dragged rectangle (four numbers or numeric texts, corners in any order) as an ordered
// box. ValueError for anything else, non-finite values included.
plan::Rect norm_rect(const Json& rect);
// The text form of a value sent for a text cell: texts as they are, numbers in their shortest
// form, true / false, and "" for null.
std::string text_of(const Json& value);
// The index of the view of page `page` holding the box's centre, else the nearest one.
std::optional<int> view_at(const plan::Plan& plan, const plan::Rect& box, int page);
// Where the leader of a balloon centred at (x, y) ends, or none within 1.6 radii.
std::optional<plan::Point> leader_for(const plan::Balloon& b, double x, double y);

}  // namespace kv::session::detail
