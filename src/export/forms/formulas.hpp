// Judgement formulas of one detail row of a built-in form: the judge formula (four configured
// texts: nothing entered, failed, passed, to be reviewed), the defect formula ("超上限 +0.02")
// and the highlight condition of the row's results cells, from the row's limits and the
// catalogue's judge_text, fail_marks and pass_marks.
//
// Texts and marks go between double quotes with any '"' doubled; inside COUNTIF criteria
// the wildcards * ? ~ are escaped with "~". Missing catalogue keys raise KeyError.
#pragma once
#include <optional>
#include <string>

#include "core/config.hpp"

namespace kv::forms {

// A limit in the 10-significant-digit general format: 10.02, 10, 1e-05.
std::string num10(double x);

struct RowFormulas {
    std::string judge;      // "=IF(COUNTA(...)..."
    std::string defect;     // "" when the row has neither limit
    std::string highlight;  // expression for the first results cell, without "="
};

// rng: the row's results range ("F12:J12" or "F12"); first: its first cell.
RowFormulas formulas(const std::string& rng, const std::string& first, std::optional<double> usl,
                     std::optional<double> lsl, const config::Record& cfg);

// The condition that marks a copy's judge cells reading failed or to be reviewed; j is the
// copy's first judge cell.
std::string judge_highlight(const std::string& j, const config::Record& cfg);

}  // namespace kv::forms
