// A fixture with a private folder under TMPDIR that also serves as the runtime folder, so lock
// files of one test never meet those of another test run.
#pragma once
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

class PrivateRuntimeDir : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* t = std::getenv("TMPDIR");
        std::string tmpl = std::string(t && *t ? t : "/tmp") + "/platform-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        setenv("VCI_RUNTIME_DIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("VCI_RUNTIME_DIR");
        const std::string cmd = "rm -rf '" + dir_ + "'";
        (void)!std::system(cmd.c_str());
    }
    std::string dir_;
};
