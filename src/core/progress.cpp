/*
 * Maps each reporter's own 0..1 fractions onto its stretch of the overall scale and passes the
 * result to one callback. Reporters made by sub share position and text with their parent, so the
 * reported position never falls.
 */
#include "core/progress.hpp"

#include <algorithm>
#include <cmath>

namespace kv::progress {

const char* const SEPARATOR = " \xC2\xB7 ";
const Progress NO_PROGRESS{};

namespace {
std::string joined(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return a + SEPARATOR + b;
}
}  // namespace

Progress::Progress(Report report, double lo, double hi, std::string label, std::shared_ptr<Shared> shared)
    : report_(std::move(report)), lo_(lo), hi_(hi), label_(std::move(label)),
      shared_(shared ? std::move(shared) : std::make_shared<Shared>()) {}

void Progress::operator()(double f, const std::string& text) const {
    if (!report_) return;
    // A fraction that is not a number leaves `at` alone (every comparison with NaN fails).
    double c = f;
    if (!std::isnan(c)) {
        c = c > 0.0 ? c : 0.0;
        c = c < 1.0 ? c : 1.0;
        double mapped = lo_ + (hi_ - lo_) * c;
        if (mapped > shared_->at) shared_->at = mapped;
    }
    // An empty text keeps the last one shown, which may come from another reporter sharing this
    // state.
    if (!text.empty()) shared_->text = joined(label_, text);
    report_(shared_->at, shared_->text);
}

// On a parent covering 0.2..0.6, sub(0.5, 1) covers 0.4..0.6.
Progress Progress::sub(double a, double b, const std::string& label) const {
    double span = hi_ - lo_;
    return Progress(report_, lo_ + span * a, lo_ + span * b, joined(label_, label), shared_);
}

}  // namespace kv::progress
