// Fixtures of the report tests: customer templates written by make_templates.py (openpyxl)
// into a private folder once per process, and small plans.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "../workbook/fixtures.hpp"
#include "domain/plan.hpp"

namespace kv::report_testing {

using kvtest::private_tmp;

inline const std::filesystem::path& templates() {
    static const std::filesystem::path dir = [] {
        std::filesystem::path d = private_tmp("report-templates");
        const std::string cmd = "/usr/bin/python3 '" KV_SOURCE_DIR "/tests/report/make_templates.py' '" + d.string() + "'";
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("template fixture generator failed");
        return d;
    }();
    return dir;
}

// A plan of n ballooned dimensions "10±0.1" (limits 9.9 / 10.1, gauge 卡尺), numbered 1..n.
inline plan::Plan plan_of(int n) {
    plan::Plan p;
    for (int i = 1; i <= n; ++i) {
        plan::Characteristic c;
        c.id = i;
        c.origin = plan::Origin::dimension;
        c.raw = "10±0.1";
        c.category = "length";
        c.nominal = 10.0;
        c.upper = 0.1;
        c.lower = -0.1;
        c.usl = 10.1;
        c.lsl = 9.9;
        c.gauge = "卡尺";
        c.label = std::to_string(i);
        p.characteristics.push_back(c);
        plan::Balloon b;
        b.number = i;
        b.characteristic_id = i;
        p.balloons.push_back(b);
    }
    return p;
}

}  // namespace kv::report_testing
