// The frame of the slave-link road tests: a slave-link device of the chosen locate mode whose
// link threads run against the simulated slave firmware behind the loop transfer, the layer's
// row installed, a trace viewer when asked, and the virtual clock when switched on.
//
// The viewer's socket queues only a few datagrams and the layer drops a line it cannot send,
// so the viewer here is read by a thread of its own from the moment it opens.
#pragma once
#include "legacy_fixture.h"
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

// The trace viewer, its lines collected as they come; a cursor walks through them.
class TraceLines {
  public:
    TraceLines() : viewer_(plat::WindowMessageReceiver::create(kTraceViewerWindow)) {
        if (viewer_) thread_ = std::thread([this] { collect(); });
    }
    ~TraceLines() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    TraceLines(const TraceLines&) = delete;
    TraceLines& operator=(const TraceLines&) = delete;
    bool ok() const { return viewer_ != nullptr; }

    // The next line after the cursor ("" when none came within `ms` of real time).
    std::string next(int ms = 10000) {
        std::unique_lock<std::mutex> g(mutex_);
        if (!cv_.wait_for(g, std::chrono::milliseconds(ms),
                          [&] { return cursor_ < lines_.size(); }))
            return "";
        return lines_[cursor_++];
    }
    // Lines until one holds `text` (that line), or "" when none came within 10 s; every line
    // passed goes to `seen` when given.
    std::string until(const std::string& text, std::vector<std::string>* seen = nullptr) {
        for (;;) {
            const std::string line = next();
            if (line.empty()) return "";
            if (seen) seen->push_back(line);
            if (line.find(text) != std::string::npos) return line;
        }
    }

    // Returns once every line traced before the call has come or been lost: a marker line is
    // traced (again, when the full queue lost it) until it comes. Lines traced after this
    // find the viewer's queue empty, so none is lost while no other line is traced.
    bool drain() {
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string marker = "-- drained " + std::to_string(attempt) + "\n";
            TracePrintf("%s", marker.c_str());
            for (std::string line = next(100); !line.empty(); line = next(100))
                if (line == marker) return true;
        }
        return false;
    }

  private:
    void collect() {
        while (!stop_) {
            auto m = viewer_->receive(20);
            if (!m || m->dwData != kTraceLineTag) continue; // the clear message carries no line
            std::lock_guard<std::mutex> g(mutex_);
            lines_.push_back(m->bytes);
            cv_.notify_all();
        }
    }

    std::unique_ptr<plat::WindowMessageReceiver> viewer_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
    size_t cursor_ = 0;
    std::thread thread_;
};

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

    // The trace viewer, opened before the layer's first trace call.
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
