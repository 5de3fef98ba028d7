// Stands in for the outside ignition helper program: writes its arguments and every
// descriptor it was given beyond the standard three to "<own name>.record" beside itself.
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>

int main(int argc, char** argv) {
    const std::string record = std::string(argv[0]) + ".record";
    std::string text;
    for (int i = 1; i < argc; ++i)
        text += std::string("arg ") + argv[i] + "\n";
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d)) {
            const int fd = std::atoi(e->d_name);
            if (e->d_name[0] != '.' && fd > 2 && fd != dirfd(d))
                text += "fd " + std::to_string(fd) + "\n";
        }
        closedir(d);
    }
    // Written under a temporary name and renamed, so a reader sees all of it or nothing.
    const std::string tmp = record + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) return 1;
    std::fputs(text.c_str(), f);
    std::fclose(f);
    return std::rename(tmp.c_str(), record.c_str()) == 0 ? 0 : 1;
}
