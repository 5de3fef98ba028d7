#include <gtest/gtest.h>

#include "pducore/HandleAllocator.h"

namespace pdu {
namespace {

TEST(HandleAllocator, ReusesReleasedNumbersOnlyAfterTheWrap) {
    CHandleAllocator a;
    EXPECT_EQ(a.allocate(), 0u);
    EXPECT_EQ(a.allocate(), 1u);
    EXPECT_EQ(a.allocate(), 2u);
    a.release(1);
    EXPECT_EQ(a.allocate(), 3u); // counts on, does not jump back
}

TEST(HandleAllocator, WrapsToLowFreeNumbersAtTheLimit) {
    CHandleAllocator a;
    EXPECT_EQ(a.allocate(), 0u);
    EXPECT_EQ(a.allocate(), 1u);
    a.seekForTest(CHandleAllocator::kLimit - 1);
    EXPECT_EQ(a.allocate(), 0xFFFFFFFDu);
    // 0xFFFFFFFE is never handed out; 0 and 1 are still in use, 2 is the lowest free.
    EXPECT_EQ(a.allocate(), 2u);
    EXPECT_EQ(a.allocate(), 3u);
    a.release(0);
    a.seekForTest(CHandleAllocator::kLimit - 1);
    EXPECT_EQ(a.allocate(), 0u); // 0xFFFFFFFD still in use: wrap finds 0
}

TEST(HandleAllocator, ResetStartsAtZero) {
    CHandleAllocator a;
    a.allocate();
    a.allocate();
    a.reset();
    EXPECT_EQ(a.allocate(), 0u);
}

} // namespace
} // namespace pdu
