// A fresh process for the shim's load: loads <folder>/vxverload.so and reads the toolkit
// settings with <folder> as module folder; prints "loaded <0|1> language <code>".
#include "tkcommon/configuration_base.h"

#include <cstdio>
#include <dlfcn.h>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string folder = argv[1];
    void* shim = dlopen((folder + "/vxverload.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    tk::CConfigurationBase c;
    c.SetModuleDirectory(folder.c_str());
    c.ReadSettings();
    std::printf("loaded %d language %s\n", shim ? 1 : 0, c.settingsData.language.GetData());
    return 0;
}
