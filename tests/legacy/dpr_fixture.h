// The frame of the DPR back-end's tests: the layer's own frame (legacy_fixture.h) with the
// simulation folder of the driver stand-in and the named mutexes' folder in the test's private
// folder, simulated boards as dprfw processes, and the driver closed after each test.
#pragma once
#include "legacy_fixture.h"

#include "legacydpr/dpr_driver.h"

#include "dprsim/board_file.h"
#include "testkit/BuiltProgram.h"
#include "testkit/ChildProcess.h"
#include "windrv/windrv.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <list>
#include <string>

namespace dprtest {

class DprTest : public legacytest::LegacyTest {
  protected:
    void SetUp() override {
        LegacyTest::SetUp();
        setenv("VCI_SIM_DIR", tmp_.path().c_str(), 1);
        setenv("VCI_GLOBAL_RUNTIME_DIR", tmp_.path().c_str(), 1);
        windrv::clearJournal();
    }
    void TearDown() override {
        DPRAMDriverClose();
        stopBoards();
        unsetenv("VCI_SIM_DIR");
        unsetenv("VCI_GLOBAL_RUNTIME_DIR");
        LegacyTest::TearDown();
    }

    void marker(const std::string& name, const std::string& text = "") {
        std::ofstream(tmp_.file(name)) << text;
    }
    // A board of its own process; false when dprfw did not come up.
    bool startBoard(unsigned board, unsigned pages, uint16_t cfg26) {
        boards_.emplace_back();
        char config[16];
        std::snprintf(config, sizeof config, "0x%X", cfg26);
        const std::string n = std::to_string(board);
        return boards_.back().start(
                   testkit::builtProgram("dprfw"),
                   {"--board", n, "--pages", std::to_string(pages), "--cfg26", config}, {},
                   tmp_.file("dprfw" + n + ".log")) &&
               boards_.back().waitForLog("dprfw board " + n + " ready");
    }
    // Ends the boards as a card goes away: each dprfw takes its board file with it.
    void stopBoards() {
        for (auto& b : boards_)
            b.stop(SIGTERM);
        boards_.clear();
    }
    // The card's side of a board.
    std::unique_ptr<dprsim::BoardFile> card(unsigned board) {
        return dprsim::BoardFile::open(dprsim::boardFilePath(tmp_.path(), board));
    }

    static std::string textAt(const uint8_t* window, uint32_t offset) {
        std::string s;
        for (uint32_t i = offset; i < offset + 64; ++i) {
            const char c = char(std::atomic_ref<uint8_t>(const_cast<uint8_t&>(window[i])).load());
            if (!c) break;
            s += c;
        }
        return s;
    }

    std::list<testkit::CChildProcess> boards_;
};

} // namespace dprtest
