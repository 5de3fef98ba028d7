// The Quasar's locate and close against the Vireo driver stand-in and a simulated board: what
// each state of the driver gives, the window and reset line of a located device, and the
// driver given back by a failed open and by the close, so that another process gets it.
#include "quasar_fixture.h"

#include "gpderrors/si_error_text.h"

using quasartest::QuasarRoadTest;

namespace {

class QuasarDevice : public QuasarRoadTest {
  protected:
    // Another process opens the driver in Quasar mode; its open result.
    std::string peerOpens() {
        peer_ = std::make_unique<testkit::CChildProcess>();
        std::string line;
        if (!peer_->startPiped({testkit::builtProgram("dpr_driver_peer"), "2"}) ||
            !peer_->readLine(line))
            return "no peer";
        return line;
    }
    void TearDown() override {
        if (peer_) peer_->stop(SIGTERM);
        QuasarRoadTest::TearDown();
    }
    std::unique_ptr<testkit::CChildProcess> peer_;
};

} // namespace

TEST_F(QuasarDevice, LocateResultFollowsTheDriverAndItsBoard) {
    struct Row {
        const char* name;
        const char* marker; // the Vireo driver's marker text, null: no driver
        unsigned boards;    // simulated boards (the Vireo driver shows none as disabled)
        bool peerHolds;     // another process has the Quasar mode
        SIStatus result;
        const char* tag; // an application tag: the toolkit's locate follows other failures
    };
    const Row rows[] = {
        {"no driver", nullptr, 1, false, -20, nullptr},
        {"disabled", "disabled", 1, false, -35, "tag"},
        {"no window", "", 0, false, -35, "tag"},
        {"in use", "", 1, true, -36, "tag"},
        {"no master board", "", 2, false, -103, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        stopBoards();
        std::remove(tmp_.file("vireo0").c_str());
        if (r.marker) marker("vireo0", r.marker);
        for (unsigned b = 1; b <= r.boards; ++b)
            ASSERT_TRUE(startBoard(b, 1, 0x08)) << "two boards both marked master";
        if (r.peerHolds) {
            ASSERT_EQ(peerOpens(), "open 0");
        }
        EXPECT_EQ(SIQuasarLocate(&device_, nullptr, r.tag), r.result);
        EXPECT_EQ(device_, nullptr);
        EXPECT_TRUE(trace_->waitFor(std::string(".. locate error ") + SIErrorText(r.result)));
        if (peer_) {
            peer_->stop(SIGTERM);
            peer_.reset();
        }
    }
    // A failed open gave the driver back: another process gets it.
    stopBoards();
    ASSERT_TRUE(startBoard(1, 1, 0x08));
    EXPECT_EQ(peerOpens(), "open 0");
}

TEST_F(QuasarDevice, LocatedDeviceHasItsWindowAndTheCloseHoldsItInReset) {
    marker("vireo0");
    ASSERT_TRUE(startQuasarBoard());
    ASSERT_EQ(SIQuasarLocate(&device_, nullptr, nullptr), SI_OK);
    ASSERT_NE(device_, nullptr);
    EXPECT_EQ(device_->letter, TL_LETTER_QUASAR);
    ASSERT_NE(device_->dprWindow, nullptr);
    EXPECT_EQ(device_->localSlave, 0);
    EXPECT_EQ(SIQuasarBooted(), 0) << "no \"KastorGo\" to preboot";
    EXPECT_TRUE(trace_->waitFor(".. locate done"));
    EXPECT_EQ(peerOpens(), "open 5") << "the Quasar mode is this process's";
    peer_->stop(SIGTERM);
    peer_.reset();

    auto board = card(1);
    ASSERT_NE(board, nullptr);
    device_->dprReset(device_, 0);
    EXPECT_TRUE(board->slaveReleased(1));
    device_->dprReset(device_, 1);
    EXPECT_FALSE(board->slaveReleased(1));
    device_->dprReset(device_, 0);
    SIQuasarClose(&device_);
    EXPECT_EQ(device_, nullptr);
    EXPECT_FALSE(board->slaveReleased(1)) << "the close holds the slave in reset";
    EXPECT_TRUE(trace_->waitFor("-Close Quasar"));
    EXPECT_EQ(peerOpens(), "open 0") << "the close gave the driver back";
}
