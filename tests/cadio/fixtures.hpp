// The named DXF fixtures that make_dxf_fixtures writes and the tests use.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "dxf_writer.hpp"

namespace kv::dxftest {

std::vector<std::pair<std::string, Writer>> fixtures();

}  // namespace kv::dxftest
