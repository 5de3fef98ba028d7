// Starts the process-wide API log in a private folder so a test can look for the lines it caused.
#pragma once
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <pducore/Logger.h>
#include <testkit/LogWait.h>
#include <testkit/TempDir.h>

namespace doiptest {

class LogCapture {
  public:
    LogCapture() {
        std::filesystem::create_directories(dir_.file("logs"));
        started_ =
            pdu::CLogger::getInstance().start(dir_.file("logs/PDU_API.log"), "ALL", "3", "on");
    }
    ~LogCapture() { pdu::CLogger::getInstance().stop(); }
    bool started() const { return started_; }
    std::string text() const { return testkit::readFile(dir_.file("logs/PDU_API_1.log")); }
    bool has(const std::string& s) const { return text().find(s) != std::string::npos; }

  private:
    testkit::CTempDir dir_{"doip_"};
    bool started_ = false;
};

} // namespace doiptest
