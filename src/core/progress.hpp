// Nested progress reporting over the overall scale 0..1.
#pragma once
#include <functional>
#include <memory>
#include <string>

namespace kv::progress {

using Report = std::function<void(double fraction, const std::string& text)>;

extern const char* const SEPARATOR;  // " · "

class Progress {
public:
    struct Shared {
        double at = 0.0;
        std::string text;
    };

    Progress() : Progress(Report{}) {}
    explicit Progress(Report report, double lo = 0.0, double hi = 1.0, std::string label = {},
                      std::shared_ptr<Shared> shared = nullptr);

    // Reports fraction f of this reporter's own scale, with an optional text.
    void operator()(double f = 0.0, const std::string& text = {}) const;
    // A reporter for the stretch a..b of this reporter's scale.
    Progress sub(double a, double b, const std::string& label = {}) const;

    double lo() const { return lo_; }
    double hi() const { return hi_; }
    const std::string& label() const { return label_; }
    const Shared& shared() const { return *shared_; }

private:
    Report report_;
    double lo_;
    double hi_;
    std::string label_;
    std::shared_ptr<Shared> shared_;
};

// The reporter that reports nothing.
extern const Progress NO_PROGRESS;

}  // namespace kv::progress
