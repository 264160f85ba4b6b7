// The report workbooks of the installed program.
#include "session/workbooks.hpp"

#include "export/forms/catalogue.hpp"
#include "export/forms/export.hpp"

namespace kv::session {

std::vector<std::string> InstalledWorkbooks::form_names() const { return forms::names(); }

std::vector<std::string> InstalledWorkbooks::export_form(const plan::Plan& plan, const std::string& name,
                                                         const std::filesystem::path& dst) const {
    return forms::export_form(plan, name, dst);
}

}  // namespace kv::session
