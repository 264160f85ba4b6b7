// The report workbooks of the installed program.
#include "session/workbooks.hpp"

#include "export/forms/catalogue.hpp"
#include "export/forms/export.hpp"
#include "export/template_store.hpp"
#include "export/template_xlsx/fill.hpp"

namespace kv::session {

// The class keeps no list of its own, so each call asks the forms catalogue again.
std::vector<std::string> InstalledWorkbooks::form_names() const { return forms::names(); }

// Read from the template store at each call, like the form names above.
std::vector<std::string> InstalledWorkbooks::template_names() const { return tpl::list_templates(); }

// Passes the plan, form name and target path on unchanged; the returned texts are those of the
// forms exporter.
std::vector<std::string> InstalledWorkbooks::export_form(const plan::Plan& plan, const std::string& name,
                                                         const std::filesystem::path& dst) const {
    return forms::export_form(plan, name, dst);
}

// Loads before filling, so a failed lookup ends the call before the filler is given the target
// path.
std::vector<std::string> InstalledWorkbooks::fill_stored_template(const plan::Plan& plan, const std::string& name,
                                                                  const std::filesystem::path& dst) const {
    auto [workbook, mapping] = tpl::load_template(name);  // 「找不到模板「<name>」」 when none is stored
    return templ::fill_template(plan, workbook, mapping, dst);
}

}  // namespace kv::session
