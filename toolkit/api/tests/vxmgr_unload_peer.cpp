// Loads the toolkit library named by its first argument, starts its server and lets the library
// go while the server still runs; the exit code is that of dlclose (2 when it cannot be loaded).
// A second argument names a file the server's threads are waited for to write (at most 30 s)
// before the library goes.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <dlfcn.h>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    auto init = reinterpret_cast<int32_t (*)()>(dlsym(lib, "VondaToolkitInitialiseToolkit"));
    if (!init || init() != 0 || init() != 0) return 2;
    for (int i = 0; argc > 2 && i < 3000 && access(argv[2], F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return dlclose(lib) == 0 ? 0 : 1;
}
