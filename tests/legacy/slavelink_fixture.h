// The frame of the slave-link road tests: a slave-link device of the chosen locate mode whose
// link threads run against the simulated slave firmware behind the loop transfer, the layer's
// row installed, a trace viewer when asked, and the virtual clock when switched on.
//
// The viewer's socket queues only a few datagrams and the layer drops a line it cannot send,
// so the viewer here is read by a thread of its own from the moment it opens.
#pragma once
#include "legacy_fixture.h"
#include "trace_capture.h"
#include "support/sl_loop_transfer.h"

#include "legacysl/sifs_command.h"
#include "legacysl/sifs_device.h"
#include "legacysl/sifs_link_threads.h"
#include "legacysl/sifs_response.h"
#include "legacysl/sifs_row.h"

#include "legacydrv/tl_dispatch.h"
#include "legacydrv/tl_resources.h"
#include "legacydrv/tl_trace.h"

#include "slavelinksim/slave_link.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sltest {

using TraceLines = legacytest::TraceCapture;

class SlaveLinkTest : public legacytest::LegacyTest {
  protected:
    void SetUp() override {
        LegacyTest::SetUp();
        SIFSInstallLayerRow();
    }
    void TearDown() override {
        close();
        SIFSSetResponseTimeout(SIFS_DEFAULT_RESPONSE_TIMEOUT_MS);
        SIFSSetControlPieceHook(nullptr);
        TLSetSlaveLinkRow(nullptr);
        LegacyTest::TearDown();
    }

    // The device and its threads over the loop (mode 4: letter W, 100 channels).
    void open(uint16_t mode = SIFS_MODE_PODLINK, size_t chunk = 4096) {
        ASSERT_EQ(SIFSCreateDevice(&device_, nullptr, nullptr, mode), 0);
        loop_ = std::make_unique<LoopTransfer>(device_, &slave_, chunk);
        ASSERT_EQ(SIFSStartLinkThreads(device_, LoopTransfer::thread), 0);
    }
    void close() {
        if (!device_) return;
        EXPECT_EQ(SIFSStopLinkThreads(device_), 0);
        loop_.reset();
        EXPECT_EQ(SIFSFreeDevice(&device_), 0);
    }
    // The TL mode's card, built by the layer and handed to the response thread.
    TLCardContext* attachCard() {
        TLCardContext* card = nullptr;
        EXPECT_EQ(TLAllocateResources(device_, 0, device_->channelCount, &card), 0);
        *TLCardSlotOfDevice(device_) = card;
        SIFSAttachCard(device_, card);
        return card;
    }

    SIStatus send(const std::vector<uint8_t>& command) {
        const TLDataPiece part{const_cast<uint8_t*>(command.data()), uint16_t(command.size())};
        return SIFSSendCommand(device_, 1, &part);
    }
    std::vector<uint8_t> control(uint16_t length, uint32_t timeoutMs = 0) {
        std::vector<uint8_t> reply(length);
        EXPECT_EQ(SIFSReadControlResponse(device_, timeoutMs, reply.data(), length), 0);
        return reply;
    }

    // Every trace line from now on.
    static std::unique_ptr<TraceLines> traceLines() {
        auto lines = std::make_unique<TraceLines>();
        EXPECT_TRUE(lines->ok());
        return lines;
    }

    slsim::SlaveLink slave_;
    SIFSDevice* device_ = nullptr;
    std::unique_ptr<LoopTransfer> loop_;
};

} // namespace sltest
