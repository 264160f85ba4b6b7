// Small in-memory plan fixtures shared by the plan tests.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/config.hpp"
#include "domain/plan.hpp"

namespace kv::plan::testing {

// Supplies plan tests with ready-made characteristics and balloons, and with a way to run against
// altered settings. The builders fill in a few fields and leave the others at their defaults. For
// settings, a test passes JSON text to the folder guard, which redirects the configuration loader
// until it goes out of scope.
inline Characteristic dim(int id, Rect box = {0, 0, 10, 5}, std::optional<int> view = std::nullopt,
                          int page = 0) {
    Characteristic c;
    c.id = id;
    c.origin = kv::plan::Origin::dimension;
    c.raw = "10";
    c.category = "length";
    c.bbox = box;
    c.view = view;
    c.page = page;
    c.unit = "mm";
    return c;
}

inline Characteristic tech(int id) {
    Characteristic c;
    c.id = id;
    c.origin = kv::plan::Origin::tech;
    c.raw = "硬度HRC28~32";
    c.category = "measurable";
    return c;
}

inline Balloon balloon_of(const Characteristic& c, int number = 0) {
    Balloon b = new_balloon(c);
    b.number = number;
    return b;
}

// Points the configuration loader at a folder of its own for one test, holding a
// balloon.json with the given text; the real folder comes back afterwards.
class ConfigDir {
public:
    // Must run inside a test, since the folder is named after the current one. Two guards in the
    // same test share that name and so must not overlap. Redirecting comes last, so a failed copy
    // leaves the real folder in force.
    explicit ConfigDir(const std::string& balloon_json, bool with_gauges = true) {
        real_ = kv::config::CONFIG_DIR();
        dir_ = std::filesystem::temp_directory_path() /
               ("kv_plan_cfg_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        std::ofstream(dir_ / "balloon.json") << balloon_json;
        for (std::string name : {"gauges.json", "tolerances.json", "techreq.json", "dimtext.json"}) {
            if (name == "gauges.json" && !with_gauges) continue;
            if (std::filesystem::exists(real_ / name))
                std::filesystem::copy_file(real_ / name, dir_ / name,
                                           std::filesystem::copy_options::overwrite_existing);
        }
        kv::config::set_dir_for_tests(dir_);
    }
    ~ConfigDir() {
        kv::config::set_dir_for_tests(real_);
        // The error code keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    ConfigDir(const ConfigDir&) = delete;
    ConfigDir& operator=(const ConfigDir&) = delete;

private:
    std::filesystem::path real_;
    std::filesystem::path dir_;
};

// The text lives in one static string, so the next call overwrites what an earlier pointer shows.
inline const char* NUMBERING_JSON(double row_em = 1.0) {
    static std::string s;
    s = "{\"numbering\": {\"balloon_reference_dims\": false, \"balloon_tech_checks\": false, "
        "\"row_tolerance_em\": " + std::to_string(row_em) + "}}";
    return s.c_str();
}

}  // namespace kv::plan::testing
