// The program-data folder of the parts' tests, set up before any test reads a setting.
#include "server_test_env.h"

namespace {
[[maybe_unused]] ::testing::Environment* const programData =
    ::testing::AddGlobalTestEnvironment(new servertest::ProgramData);
} // namespace
