// The world of the tests over the real toolkit library: simvci VCIs that keep reservations,
// their batteries charged for an update and a version file on board, the toolkit's folders of
// self-test reports in a folder of the test's, and vxscript run as a process in that world.
#pragma once
#include "vci_world.h"
#include "zip_fixture.h"

#include "testkit/ChildProcess.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace scripttest {

using Lines = std::vector<std::string>;
using programtest::Vci;
using programtest::VciWorld;

struct Outcome {
    int status = -1;
    std::string out;
};

class ScriptRoad : public ::testing::Test {
  protected:
    static constexpr int kSerial7 = 190007;
    static constexpr int kSerial8 = 190008;

    ScriptRoad() {
        ::mkdir(files_.file("reports").c_str(), 0700);
        ::mkdir(files_.file("logs").c_str(), 0700);
        VciWorld::get().settings("", "[Directory]\nSelfdiagLog=" + files_.file("reports") +
                                         "\nSelfdiagPackage=" + files_.file("selftest") +
                                         "\nLogfiles=" + files_.file("logs") + "\n");
    }
    static std::unique_ptr<Vci> vci(int number, int serial, std::vector<std::string> more = {}) {
        more.insert(more.begin(),
                    {"--conn-state", "on", "--voltage", "VIB=8000", "--file",
                     "/_system/update/VERSION.TXT=>UBOOT:SYS:2.1.0\\nAPPL:SYS:3.4.5\\n"});
        return std::make_unique<Vci>(number, serial, "available", more);
    }
    // What the toolkit lists for the VCIs of vci().
    // What the toolkit lists for the VCIs of vci(): the version file, the board's hardware
    // information, the supply and battery voltages, the WLAN region.
    static std::string versions() {
        return "UBOOT:SYS = 2.1.0\nAPPL:SYS = 3.4.5\nHWVER:HWV = simulated\nCPUVER:HWV = VCI\n"
               "Kastor:HWV = board\nSIZENAND:HWV = 40\nPM_VOLTAGE:HWV = 12000\n"
               "PM_BATTERY:HWV = 8000\nWLANREGION:INF = \n";
    }

    static Outcome run(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {VXSCRIPT_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        testkit::CChildProcess p;
        Outcome r;
        if (!p.startPiped(argv, VciWorld::get().environment())) return r;
        r.out = p.readAll(240000);
        r.status = p.wait(60000);
        return r;
    }

    // Every command line the VCI received so far.
    static Lines commandLines(Vci& v) {
        Lines out;
        for (const auto& c : v.commands())
            out.push_back(c.line);
        return out;
    }
    static size_t attaches(Vci& v) {
        const Lines l = commandLines(v);
        return size_t(std::count_if(l.begin(), l.end(), [](const std::string& x) {
            return x.rfind("CONN ATTACH ", 0) == 0;
        }));
    }
    static bool has(const Lines& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    std::string file(const std::string& name, const std::string& text) const {
        const std::string path = files_.file(name);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        return path;
    }
    // A package that fits every board.
    std::string updatePackage() const {
        const std::string path = files_.file("appl.zip");
        EXPECT_TRUE(ziptest::writeZip(
            path, {{"update.ini", "[appl]\nMODE=AUTO\nPROVIDES=2.1.0\nHWID=99999\n"},
                   {"appl.bin", std::string(3000, 'a')}}));
        return path;
    }
    // A self-test package of the task simvci runs as its self-test.
    std::string selftestPackage() const {
        const std::string path = files_.file("selftest.zip");
        EXPECT_TRUE(
            ziptest::writeZip(path, {{"selftest.ini", "[general]\napplication=selfDiag\n"}}));
        return path;
    }

    testkit::CTempDir files_{"vxscrr_"};
};

} // namespace scripttest
