// A private folder under the temporary folder for one test, removed afterwards: the test kit's,
// named for these tests.
#pragma once
#include <filesystem>
#include <fstream>
#include <string>

#include <testkit/LogWait.h>
#include <testkit/TempDir.h>

namespace pdutest {

class TempDir : public testkit::CTempDir {
  public:
    TempDir() : CTempDir("pducore-") {}
};

inline void writeFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

using testkit::readFile;

} // namespace pdutest
