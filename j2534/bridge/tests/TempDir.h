// A private folder under TMPDIR for one test, removed with everything in it.
#pragma once
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

class TempDir {
  public:
    TempDir() {
        const char* t = std::getenv("TMPDIR");
        std::string tmpl = std::string(t && *t ? t : "/tmp") + "/ptbridge-test-XXXXXX";
        // The real path: the library finds itself by its real path, so names compare equal.
        char real[4096];
        if (mkdtemp(tmpl.data()) && realpath(tmpl.c_str(), real)) path_ = real;
    }
    ~TempDir() {
        if (!path_.empty()) {
            const std::string cmd = "rm -rf '" + path_ + "'";
            (void)!std::system(cmd.c_str());
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    static void write(const std::string& file, const std::string& text) {
        std::ofstream(file, std::ios::binary) << text;
    }
    static std::string read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

  private:
    std::string path_;
};
