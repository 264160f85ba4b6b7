// The report workbooks of the installed program, for the ReportWorkbooks seam: the built-in
// forms of config/forms.json and the customer templates of the template store.
#pragma once
#include "session/session.hpp"

namespace kv::session {

class InstalledWorkbooks : public ReportWorkbooks {
public:
    std::vector<std::string> form_names() const override;
    std::vector<std::string> template_names() const override;
    std::vector<std::string> export_form(const plan::Plan& plan, const std::string& name,
                                         const std::filesystem::path& dst) const override;
    std::vector<std::string> fill_stored_template(const plan::Plan& plan, const std::string& name,
                                                  const std::filesystem::path& dst) const override;
};

}  // namespace kv::session
