// An output stream for ScriptMain and its parts in-process, read back by the test.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>

namespace scripttest {

class Output {
  public:
    Output() : file_(open_memstream(&data_, &size_)) {}
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output() {
        std::fclose(file_);
        std::free(data_);
    }
    FILE* file() const { return file_; }
    std::string text() {
        std::fflush(file_);
        return std::string(data_, size_);
    }

  private:
    char* data_ = nullptr;
    size_t size_ = 0;
    FILE* file_;
};

} // namespace scripttest
