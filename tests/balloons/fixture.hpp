// A private configuration folder with a balloon.json made for these tests.
#pragma once
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/config.hpp"
#include "domain/plan.hpp"

namespace kvtest {

// Makes a fresh folder, writes balloon.json into it and points the configuration there, so
// settings read afterwards come from this call. The arguments are pasted in as raw JSON, so each
// must be a complete JSON value; an empty style selects the built-in one below.
inline std::filesystem::path config_with(const std::string& placement, const std::string& style = "",
                                         const std::string& layout_check = R"({"step_pt": 5, "text_hit": 0.5})") {
    namespace fs = std::filesystem;
    // The process id separates test programs running side by side, and the counter separates calls
    // within one program.
    static int n = 0;
    fs::path dir =
        fs::temp_directory_path() / ("kv_balloons_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
    fs::create_directories(dir);
    std::string st = style.empty() ? R"({"radius_em": 1.0, "min_radius_pt": 6, "max_radius_pt": 12,
        "fill": "#0000FF", "key_fill": "#FF0000", "stroke": "#000080", "low_confidence_stroke": "#FFA500",
        "text": "#FFFFFF", "stroke_width": 0.5, "leader_width": 0.7, "font_size_ratio": 1.0})"
                                   : style;
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // configuration is pointed at it.
    std::ofstream(dir / "balloon.json") << R"({"style": )" << st << R"(, "placement": )" << placement
                                        << R"(, "layout_check": )" << layout_check << R"(, "numbering": {}})";
    kv::config::set_dir_for_tests(dir);
    return dir;
}

// A plan with one dimension characteristic of em 10 (radius 10) per balloon given.
inline kv::plan::Plan plan_with(std::vector<kv::plan::Balloon> balloons) {
    kv::plan::Plan p;
    p.page_size = {1000, 800};
    for (std::size_t i = 0; i < balloons.size(); ++i) {
        kv::plan::Characteristic c;
        c.id = static_cast<int>(i);
        c.origin = kv::plan::Origin::dimension;  // the radius comes from dimension rows only
        c.em = 10.0;
        c.label = std::to_string(i + 1);
        p.characteristics.push_back(c);
        balloons[i].characteristic_id = c.id;
        // Number 0 means unset: the second balloon then gets number 2, while its characteristic id
        // is 1.
        if (balloons[i].number == 0) balloons[i].number = static_cast<int>(i + 1);
    }
    p.balloons = std::move(balloons);
    return p;
}

// The text box is 40 by 10 around (100, 100), given both as corners and as centre, angle and half
// sizes: 100 - 20 = 80, 100 + 5 = 105.
inline kv::plan::Balloon text_balloon(std::string origin = "dimension") {
    kv::plan::Balloon b;
    b.target = {80, 95, 120, 105};
    b.obox = kv::plan::OBox{100, 100, 0, 20, 5};
    b.origin = *kv::plan::origin_from_text(origin);
    return b;
}

}  // namespace kvtest
