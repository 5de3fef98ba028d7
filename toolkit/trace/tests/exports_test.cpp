// The shipped library, loaded by name as pduhost loads it: every trace export is found under its
// plain name (trace under its decorated C++ name), and nothing of the code inside is seen.
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

struct Library {
    void* handle = dlopen(VXTRACE_SO, RTLD_NOW | RTLD_LOCAL);
    ~Library() {
        if (handle) dlclose(handle);
    }
};

TEST(Exports, EveryTraceFunctionIsFoundByName) {
    Library lib;
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    for (const char* name : {"_Z5traceiPc", "traceSetMode", "traceIsActive", "tracef", "tracefw",
                             "traceBuffer", "traceBufferw", "traceSetModuleA", "traceSetModuleW",
                             "traceSetLogfileA", "traceSetLogfileW", "traceSetLogfileNetA",
                             "traceSetLogfileNetW", "tracePackLogfilesA", "tracePackLogfilesW"})
        EXPECT_NE(dlsym(lib.handle, name), nullptr) << name;
}

TEST(Exports, InsidesStayHidden) {
    Library lib;
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    EXPECT_EQ(dlsym(lib.handle, "trace"), nullptr); // only the decorated form
    EXPECT_EQ(dlsym(lib.handle, "_ZN4plat10runtimeDirB5cxx11Ev"), nullptr);
    EXPECT_EQ(dlsym(lib.handle, "_ZN7vxtrace9writeLineEiPKci"), nullptr);
}

} // namespace
