// The fixed vocabulary that customer templates and the report writers share: the header keys
// (the plan's ten report-header keys and the page field), the thirteen detail keys with their
// labels, the keys of the columns that carry limits, and the mark of an assumed tolerance.
// Constant data only; reads no configuration and fails in no way.
#pragma once
#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace kv::templ {

// Header field that the plan's header does not have: the page text "第 i 页 共 n 页".
inline constexpr std::string_view PAGE_FIELD = "页码";

// The plan's ten header keys followed by PAGE_FIELD.
inline constexpr std::array<std::string_view, 11> HEADER_KEYS = {
    "公司名称", "零件名称", "图号", "材料", "图纸单位", "客户", "供应商", "批次/工单号",
    "检验日期", "检验员", "页码"};

// Detail fields as (key, label for people), in column-vocabulary order.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 13> DETAIL_FIELDS = {{
    {"no", "序号 / 气泡号"}, {"view", "视图"}, {"category", "类别 / 检验项目"}, {"raw", "图纸标注"},
    {"nominal", "基本尺寸"}, {"upper", "上偏差"}, {"lower", "下偏差"}, {"tol", "公差"},
    {"usl", "上限"}, {"lsl", "下限"}, {"gauge", "量具"}, {"key", "关键特性"}, {"note", "备注"}}};

inline constexpr std::array<std::string_view, 13> DETAIL_KEYS = {
    "no", "view", "category", "raw", "nominal", "upper", "lower", "tol", "usl", "lsl", "gauge",
    "key", "note"};

// Detail keys whose columns carry limits.
inline constexpr std::array<std::string_view, 5> LIMIT_KEYS = {"upper", "lower", "tol", "usl", "lsl"};

// Written after a tolerance that comes from an assumed general tolerance.
inline constexpr std::string_view ASSUMED_MARK = "（默认未注公差）";

inline bool is_detail_key(std::string_view k) {
    return std::find(DETAIL_KEYS.begin(), DETAIL_KEYS.end(), k) != DETAIL_KEYS.end();
}
inline bool is_header_key(std::string_view k) {
    return std::find(HEADER_KEYS.begin(), HEADER_KEYS.end(), k) != HEADER_KEYS.end();
}
inline bool is_limit_key(std::string_view k) {
    return std::find(LIMIT_KEYS.begin(), LIMIT_KEYS.end(), k) != LIMIT_KEYS.end();
}

}  // namespace kv::templ
