// Stand-in workbooks for edit_drawing --stub-workbook: the form 「测试表」 writes a small
// fixed workbook, 「坏表」 writes half a file and then fails.
#pragma once
#include "session/session.hpp"

namespace kv::tools {

class StubWorkbooks : public kv::session::ReportWorkbooks {
public:
    std::vector<std::string> form_names() const override;
    std::vector<std::string> export_form(const kv::plan::Plan& plan, const std::string& name,
                                         const std::filesystem::path& dst) const override;
};

}  // namespace kv::tools
