// Loads the toolkit library named by its argument, starts its server and lets the library go
// while the server still runs; the exit code is that of dlclose (2 when it cannot be loaded).
#include <cstdint>
#include <cstdio>
#include <dlfcn.h>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    auto init = reinterpret_cast<int32_t (*)()>(dlsym(lib, "VondaToolkitInitialiseToolkit"));
    if (!init || init() != 0 || init() != 0) return 2;
    return dlclose(lib) == 0 ? 0 : 1;
}
