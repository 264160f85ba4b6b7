// The program's own implementations behind the bridge's interfaces.
#pragma once
#include "app/bridge.hpp"

namespace kv::app {

// The bridge options of the program: the real session, forms, template store and launcher.
ApiOptions program_options(bool desktop);

// The desktop window run; answers the exit status.
int desktop_run(const std::vector<std::string>& args);

}  // namespace kv::app
