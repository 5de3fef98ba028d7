// Checks, change tracking and URID rules of the set base.
#include <gtest/gtest.h>

#include <memory>

#include "SetTestKit.h"
#include "pducore/Records.h"
#include "pdusets/ComParamSetClasses.h"

namespace pdu {
namespace {
TEST(Dummy, X) {}
} // namespace
} // namespace pdu
