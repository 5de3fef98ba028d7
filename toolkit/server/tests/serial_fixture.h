// A private application-data folder with its own COM port map, and serial VCI stand-ins on
// simulated lines or pseudo-terminals placed on COM ports of that map.
#pragma once
#include "testkit/ChildProcess.h"
#include "testkit/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

class SerialFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("VCI_PROGRAMDATA", dir_.path().c_str(), 1);
        writeMap();
    }
    void TearDown() override { unsetenv("VCI_PROGRAMDATA"); }

    // Maps a name ("COM3") to a device; the file is written anew each time.
    void map(const std::string& name, const std::string& device) {
        ports_.emplace_back(name, device);
        writeMap();
    }
    // A serial VCI on a simulated line, mapped as COM<port>.
    testkit::CChildProcess& startLineVci(int port, const std::vector<std::string>& options = {}) {
        const std::string socket = dir_.file("com" + std::to_string(port) + ".sock");
        std::vector<std::string> args{"--socket", socket};
        args.insert(args.end(), options.begin(), options.end());
        return start(port, socket, args);
    }
    // A serial VCI behind a pty (no modem lines), mapped as COM<port>.
    testkit::CChildProcess& startPtyVci(int port) {
        const std::string pathFile = dir_.file("pty" + std::to_string(port));
        auto& vci = start(port, "", {"--pty", pathFile});
        std::ifstream in(pathFile);
        std::string device;
        std::getline(in, device);
        map("COM" + std::to_string(port), device);
        return vci;
    }
    // The device mapped to a name ("" when none).
    std::string device(const std::string& name) const {
        for (const auto& [n, d] : ports_)
            if (n == name) return d;
        return "";
    }
    // What the stand-in of COM<port> logged so far.
    std::string log(int port) {
        std::ifstream in(logs_.at(port));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    testkit::CTempDir dir_{"serial_"};

  private:
    testkit::CChildProcess& start(int port, const std::string& device,
                                  const std::vector<std::string>& args) {
        auto vci = std::make_unique<testkit::CChildProcess>();
        logs_[port] = dir_.file("vci" + std::to_string(port) + ".log");
        EXPECT_TRUE(vci->start(SIMSERIALVCI, args, {}, logs_[port]));
        EXPECT_TRUE(vci->waitForLog("simserialvci ready"));
        if (!device.empty()) map("COM" + std::to_string(port), device);
        vcis_.push_back(std::move(vci));
        return *vcis_.back();
    }
    void writeMap() {
        std::ofstream out(dir_.file("serialports.ini"));
        out << "[Ports]\n";
        for (const auto& [name, device] : ports_)
            out << name << "=" << device << "\n";
    }

    std::vector<std::pair<std::string, std::string>> ports_;
    std::map<int, std::string> logs_;
    std::vector<std::unique_ptr<testkit::CChildProcess>> vcis_;
};
