// Title block reading: part name, drawing number and issuing organisation, taken only from
// text that is clearly enlarged against the usual text of its table ("better empty than
// wrong"). On recognised pages only well-scored runs count, and no drawing number is taken.
//
// Configuration: section `titleblock` of config/extract.json (`big_ratio`, `ocr_min_score`),
// read on first use and again after the configuration cache is reset.
#pragma once
#include <string>
#include <vector>

#include "extract/regions.hpp"
#include "extract/runs.hpp"

namespace kv::titleblock {

using Rect = kv::regions::Rect;

// The title-block facts of one page; an empty text means "not found".
struct TitleInfo {
    std::string part_name;
    std::string drawing_no;
    std::string company;

    bool operator==(const TitleInfo&) const = default;
};

// Reads the page's tables (in list order) for part name, drawing number and company.
// `runs`: all text runs of the page in builder order (the order breaks ties); `ocr`: true
// when the runs come from text recognised on the page image. Changes none of its inputs.
// Errors: configuration errors on first use (missing file, section or key).
TitleInfo read_title_block(const std::vector<kv::runs::Run>& runs, const std::vector<Rect>& tables,
                           bool ocr = false);

}  // namespace kv::titleblock
