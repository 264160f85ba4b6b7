// Title block reading: part name, drawing number, issuing organisation and material. A field
// with its caption in the table is read from the caption's cell or the cell beside or below it;
// otherwise only text that is clearly enlarged against the usual text of its table is taken
// ("better empty than wrong"), and the material mark without a caption from its place in a
// GB/T 10609.1 block. On recognised pages only well-scored runs count, enlarged texts only when
// written in the direction of most of their table's runs, and a drawing number is taken only
// beside its caption or, without one, from the ruled cell next to the part name's on a
// configured side.
//
// Configuration: section `titleblock` of config/extract.json (`big_ratio`, `ocr_min_score`,
// `ocr_number_beside_name`: the sides, "below" or "right", of the part name's cell where a
// recognised page's uncaptioned drawing number may stand, empty for none; `company_endings`:
// how an organisation's name ends; `captions`: caption words of title-block cells beside
// TABLE_KEYWORDS, never a part name; `material_above`: the captions of the row (stage, weight,
// scale) under the cell of an uncaptioned material mark), read on first use and again after the
// configuration cache is reset.
#pragma once
#include <array>
#include <string>
#include <string_view>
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
    std::string material;

    bool operator==(const TitleInfo&) const = default;
};

// Captions of the fields read from the cell beside or below them, longest first.
inline constexpr std::array<std::string_view, 5> DRAWING_NO_CAPTIONS = {"图样代号", "零件图号", "图纸编号", "图纸代号",
                                                                        "图号"};
inline constexpr std::array<std::string_view, 4> MATERIAL_CAPTIONS = {"材料牌号", "材料标记", "材料", "材质"};

// Reads the page's tables (in list order) for part name, drawing number, company and material.
// `runs`: all text runs of the page in builder order (the order breaks ties); `ocr`: true
// when the runs come from text recognised on the page image; `lines`: the page's line work,
// which rules the tables into cells.
//
// A field whose caption (DRAWING_NO_CAPTIONS, MATERIAL_CAPTIONS) stands in a table is read from
// the caption's own run ("图号：KV-01"), else from the other text of the caption's cell, else
// from the cell to its right, else from the cell below it, leaving out text that is itself a
// caption; when all of these are empty the field stays empty. A drawing number without a
// caption is the largest enlarged text of its table that holds a digit and is no material grade
// (45, 40Cr, Q235A, HT200); a value that reads as a scale ("1:2", "9/10", "1.0"), a date
// ("13-01-18", "11/10/2017", "2026.03.15"), a sheet size ("A3") or a number with its unit
// ("1.000mm") is never the drawing number, beside its caption or not. Without its caption the
// material is the text of the ruled cell right over a row of two or more cells captioned with
// `material_above` words, spanning them all (the large middle cell of a GB/T 10609.1 block).
// The company is the first enlarged Chinese text with one of `company_endings`; the part name
// the first other enlarged Chinese text that is no caption (a caption word of two characters or
// more at its start, or a sheet count "共 2 张"). On recognised pages a drawing number is read
// beside its caption, and captioned values, cell values and enlarged texts need well-scored
// characters. Without a caption there, the number is the largest enlarged number text that is
// the only text of the ruled cell next to the part name's (itself alone in its cell) on a side
// `ocr_number_beside_name` lists: the cells share their edge, and the number's spans the name
// cell's edge, or the part of it from one of its ends that the cells beside it leave where each
// of those holds only a value of another field (a sheet size, a scale, a date).
// Changes none of its inputs.
// Errors: configuration errors on first use (missing file, section or key).
TitleInfo read_title_block(const std::vector<kv::runs::Run>& runs, const std::vector<Rect>& tables, bool ocr = false,
                           const std::vector<kv::pdfio::Segment>& lines = {});

}  // namespace kv::titleblock
