// The version record of a module: this test program carries the one of its build, the C
// library none.
#include "platform/module_version.h"
#include "version/version.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

int inThisProgram() {
    return 1;
}

TEST(ModuleVersion, TheRecordOfTheModuleThatHoldsTheAddress) {
    const auto own = plat::moduleVersionOf(reinterpret_cast<const void*>(&inThisProgram));
    ASSERT_TRUE(own);
    const uint32_t w = VCI_VERSION_WORD;
    EXPECT_EQ(own->productMs, (w >> 24) << 16 | ((w >> 16) & 0xFF));
    EXPECT_EQ(own->productLs, ((w >> 8) & 0xFF) << 16 | (w & 0xFF));
    EXPECT_EQ(own->fileMs, own->productMs);
    EXPECT_EQ(own->fileLs, own->productLs);

    EXPECT_FALSE(plat::moduleVersionOf(dlsym(RTLD_DEFAULT, "getpid")));
    EXPECT_FALSE(plat::moduleVersionOf(nullptr));
    int onTheStack = 0;
    EXPECT_FALSE(plat::moduleVersionOf(&onTheStack));
}

} // namespace
