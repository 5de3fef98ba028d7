// Helpers of the trace tests: private folders, file reading, a viewer and a fixed local clock.
#pragma once
#include "platform/local_time.h"
#include "platform/paths.h"
#include "platform/window_message.h"

#include <cstdlib>
#include <fstream>
#include <ftw.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace tracetest {

// A folder under the temporary folder, removed with everything in it.
class TempDir {
  public:
    explicit TempDir(const std::string& tag = "trace") {
        std::string tmpl = plat::tempDir() + "/" + tag + "-XXXXXX";
        if (mkdtemp(tmpl.data())) path_ = tmpl;
    }
    ~TempDir() {
        if (!path_.empty())
            nftw(
                path_.c_str(),
                [](const char* f, const struct stat*, int, FTW*) { return std::remove(f); }, 8,
                FTW_DEPTH | FTW_PHYS);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    // The folder with its separator, as the trace callers pass folders.
    std::string folder() const { return path_ + "/"; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// What a log holds below its header (which ends with the user line).
inline std::string afterHeader(const std::string& text) {
    const size_t user = text.find("User    : ");
    const size_t end = user == std::string::npos ? user : text.find('\n', user);
    return end == std::string::npos ? std::string() : text.substr(end + 1);
}

// The lines of a text, each without its line feed.
inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

inline plat::LocalTime at(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    plat::LocalTime t;
    t.year = y;
    t.month = mo;
    t.day = d;
    t.hour = h;
    t.minute = mi;
    t.second = s;
    t.millisecond = ms;
    return t;
}

// The clock the library reads while a test runs.
inline plat::LocalTime& fixedNow() {
    static plat::LocalTime now;
    return now;
}
inline plat::LocalTime readFixedNow() {
    return fixedNow();
}

inline std::string hostName() {
    char buf[256] = {};
    gethostname(buf, sizeof buf - 1);
    return buf;
}

} // namespace tracetest
