// The path of a program built beside the running test or benchmark (the build's bin folder).
#pragma once
#include <string>

namespace testkit {

std::string builtProgram(const std::string& name);

} // namespace testkit
