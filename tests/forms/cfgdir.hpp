// A private configuration folder for one test, holding a forms.json of the test's own.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "../workbook/fixtures.hpp"
#include "core/config.hpp"

namespace kv::forms::testing {

using kvtest::private_tmp;

// Swaps the configuration folder for a private one holding the given forms.json, and on
// destruction restores the earlier folder before deleting its own.
class FormsConfig {
public:
    explicit FormsConfig(const std::string& forms_json) {
        real_ = kv::config::CONFIG_DIR();
        dir_ = private_tmp(std::string("cfg_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the folder is switched.
        std::ofstream(dir_ / "forms.json") << forms_json;
        kv::config::set_dir_for_tests(dir_);
    }
    ~FormsConfig() {
        kv::config::set_dir_for_tests(real_);
        std::error_code ec;
        // With an error code, a failed removal cannot throw out of the destructor.
        std::filesystem::remove_all(dir_, ec);
    }
    FormsConfig(const FormsConfig&) = delete;
    FormsConfig& operator=(const FormsConfig&) = delete;
    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path real_, dir_;
};

}  // namespace kv::forms::testing
