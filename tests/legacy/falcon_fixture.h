// The frame of the Falcon card's access tests: the DPR tests' frame (dpr_fixture.h) with the ISA
// card of the driver stand-in described per test, the card access table and the crosspoint
// variants' state put back before and after each test, and the driver handles closed.
#pragma once
#include "dpr_fixture.h"

#include "legacydpr/card_access_table.h"
#include "legacydpr/isa_probe.h"
#include "legacydpr/tevio_ports.h"
#include "legacydpr/xp_mux.h"

#include "dpr/isa_board.h"
#include "windrv/isa_card.h"

#include <string>
#include <vector>

namespace falcontest {

inline uint16_t noOpen() {
    return 0;
}

class FalconTest : public dprtest::DprTest {
  protected:
    void SetUp() override {
        DprTest::SetUp();
        CardAccessResetProcessState();
    }
    void TearDown() override {
        TevioClosePorts();
        CardAccessResetProcessState();
        DprTest::TearDown();
    }

    // The ISA card as the "isacard" file lines describe it.
    std::shared_ptr<windrv::IsaCard> isaCard(const std::string& lines) {
        marker("isacard", lines);
        return windrv::isaCard(tmp_.path());
    }
    // The maker's card driver open on the ISA card, the IOCTL variant's slots installed and its
    // boards probed (ports 255 for those that answer).
    bool openMaker() {
        marker("CRVdrv");
        if (DPRAMDriverOpen(nullptr, nullptr, nullptr, nullptr, DPRAM_MODE_CARD_DRIVER) != 0)
            return false;
        SelectCardOps(CARD_KIND_ISA);
        BoardInfoRecord info{};
        C_ProbeBoardsIoctl(&info);
        return DPRAMDriverSnapshot().handle >= 0;
    }
    // The Tevio driver open, its slots and the port variant's installed, the boards probed.
    bool openTevio() {
        marker("Tevio");
        if (!TevioOpenPorts()) return false;
        InstallTevioOps(noOpen);
        C_ProbeBoardsPort();
        return true;
    }

    // The requests that wrote a board register, in order: (register, value).
    static std::vector<std::pair<uint32_t, uint32_t>> registerWrites(unsigned board = 1) {
        std::vector<std::pair<uint32_t, uint32_t>> w;
        for (const windrv::Request& r : windrv::journal()) {
            if (r.code == WIN_DPR_PORT_WRITE + (board == 2 ? WIN_DPR_BOARD2 : 0))
                w.emplace_back(r.offset, r.value);
            if (r.code == WIN_TEVIO_PORT_WRITE)
                w.emplace_back(r.offset - (board == 2 ? 0x241u : 0x240u), r.value);
        }
        return w;
    }
    // Register and port requests (reads and writes) in the journal.
    static size_t registerAccesses() {
        size_t n = 0;
        for (const windrv::Request& r : windrv::journal()) {
            const uint32_t base = r.code & ~WIN_DPR_BOARD2;
            n += base == WIN_DPR_PORT_WRITE || base == WIN_DPR_PORT_READ ||
                 r.code == WIN_TEVIO_PORT_WRITE || r.code == WIN_TEVIO_PORT_READ;
        }
        return n;
    }
};

} // namespace falcontest
