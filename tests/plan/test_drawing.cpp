// The plan of a real text-layer drawing (the project's Chinese sample shaft), end to end
// from the extraction: reading order of the balloons, the declared general tolerance, the
// requirement checks as 技n rows and the header from the title block.
#include <algorithm>

#include "extract/dimensions.hpp"
#include "fixtures.hpp"

namespace kv::plan {
namespace {

TEST(PlanOfDrawing, ShaftSampleReadsLikeAPerson) {
    auto results = kv::dimensions::extract_all(KV_SOURCE_DIR "/data/drawings/传动轴.pdf");
    Plan p = build_plan(results);

    // Balloon numbers: the front view first, rows from the top (frames and radius on top,
    // then the chamfer, the diameters, the lengths, the overall length), left to right in
    // each row; then the side view.
    std::vector<std::string> by_number;
    for (const auto& row : p.inspection_rows())
        if (row.balloon) by_number.push_back(row.characteristic->raw);
    const std::vector<std::string> want = {
        "◎ Ø0.03 A", "R1", "⊥ 0.02 A", "C1", "Ø25k6", "Ø32 -0.025 -0.050", "Ø40", "Ø25k6",
        "30", "45±0.05", "20", "120", "Ø20H7", "30±0.1", "2×M6-6H"};
    EXPECT_EQ(by_number, want);
    for (std::size_t i = 0; i < p.balloons.size(); ++i)
        EXPECT_EQ(p.balloons[i].number, static_cast<int>(i + 1));

    // "未注线性尺寸公差按GB/T 1804-m" is in force, declared: 30 gets ±0.2, not assumed.
    ASSERT_TRUE(p.general_tolerance);
    EXPECT_TRUE(p.general_tolerance->declared);
    EXPECT_EQ(p.general_tolerance->label(), "GB/T 1804-m");
    auto thirty = std::find_if(p.characteristics.begin(), p.characteristics.end(),
                               [](const Characteristic& c) { return c.raw == "30"; });
    ASSERT_NE(thirty, p.characteristics.end());
    EXPECT_EQ(thirty->usl, 30.2);
    EXPECT_EQ(thirty->lsl, 29.8);
    EXPECT_TRUE(thirty->tol_general);
    EXPECT_FALSE(thirty->tol_assumed);
    EXPECT_EQ(thirty->tol_source, "GB/T 1804-m ±0.2");

    // Requirement checks: report rows after the ballooned ones, labelled 技1, 技2 …
    std::vector<const Characteristic*> checks;
    for (const auto& row : p.inspection_rows())
        if (!row.balloon) checks.push_back(row.characteristic);
    ASSERT_GE(checks.size(), 1u);
    for (std::size_t i = 0; i < checks.size(); ++i) {
        EXPECT_EQ(checks[i]->origin, kv::plan::Origin::tech);
        EXPECT_EQ(checks[i]->label, "技" + std::to_string(i + 1));
    }
    EXPECT_EQ(checks[0]->lsl, 220.0);
    EXPECT_EQ(checks[0]->usl, 250.0);
    EXPECT_EQ(checks[0]->tech_seq, 2);

    EXPECT_EQ(p.header.get("零件名称"), "传动轴");
    EXPECT_EQ(p.header.get("图号"), "KV-2026-001");
    EXPECT_NO_THROW(p.check_limits());
    // The plan survives its file form unchanged.
    EXPECT_EQ(plan_from_json(to_json(p)), p);
}

}  // namespace
}  // namespace kv::plan
