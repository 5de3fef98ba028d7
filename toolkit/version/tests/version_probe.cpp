// A fresh process for the shim's load: loads <folder>/vxverload.so and reads the toolkit
// settings with <folder> as module folder; prints "loaded <0|1> language <code>".
#include "tkcommon/configuration_base.h"

#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <dlfcn.h>
#include <string>
#include <thread>

namespace {

// The threads of this process, as the kernel lists them.
int threadCount() {
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return -1;
    int n = 0;
    while (const dirent* e = readdir(dir))
        n += e->d_name[0] != '.';
    closedir(dir);
    return n;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string folder = argv[1];
    void* shim = dlopen((folder + "/vxverload.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    tk::CConfigurationBase c;
    c.SetModuleDirectory(folder.c_str());
    c.ReadSettings();
    std::printf("loaded %d language %s\n", shim ? 1 : 0, c.settingsData.language.GetData());
    std::fflush(stdout);
    // The settings' version thread ends on its own after it answered; the process waits for
    // that end, so the leak check of a sanitizer build at exit never finds it half gone (its
    // failed load's error text still held, no longer reachable).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (threadCount() > 1 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
}
