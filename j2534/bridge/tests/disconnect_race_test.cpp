// PassThruDisconnect while other threads read and write on the channel: the transfers run on
// copies of the record and shares of the link entry, so they end with "invalid channel" and
// nothing they still used is freed under them (the sanitizer build checks the last part).
#include "channel_connect.h"
#include "fake_channel_fixture.h"
#include "read_msgs.h"
#include "write_msgs.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

class DisconnectRace : public fakefix::FakeChannel {};

TEST_F(DisconnectRace, ReadersAndWritersEndWithInvalidChannel) {
    ptb::SetClockHooks(nullptr); // real waits: the threads must overlap
    ptb::Settings().Backend.Type = ptb::BridgeVariant::TRX4410;
    link_->trx4410Can = true;
    channel().flowControlTxId = 0x7E0;
    std::atomic<bool> feeding{true};
    std::atomic<int> reads{0}, writes{0};
    uint32_t lastRead = 0, lastWrite = 0;
    // First frames keep the read path writing its own flow control as well.
    std::thread feeder([&] {
        const uint8_t ff[] = {0x00, 0x00, 0x07, 0xE8, 0x10, 0x14, 0x62, 0xF1, 0x90, 1, 2, 3};
        while (feeding) {
            FAKE(fake_push_event_result)(ff, sizeof ff);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    auto reader = [&] {
        for (;;) {
            PASSTHRU_MSG m{};
            uint32_t n = 1;
            const uint32_t rc = ptb::ReadMsgs(kChannel, &m, &n, 2);
            ++reads;
            if (rc == ERR_INVALID_CHANNEL_ID) {
                lastRead = rc;
                return;
            }
        }
    };
    auto writer = [&] {
        for (;;) {
            PASSTHRU_MSG m{};
            m.ProtocolID = 6;
            m.TxFlags = 0x40;
            const uint8_t request[] = {0x00, 0x00, 0x07, 0xE0, 0x02, 0x3E, 0x00};
            std::copy(std::begin(request), std::end(request), m.Data);
            m.DataSize = sizeof request;
            uint32_t n = 1;
            const uint32_t rc = ptb::WriteMsgs(kChannel, &m, &n, 0);
            ++writes;
            if (rc == ERR_INVALID_CHANNEL_ID) {
                lastWrite = rc;
                return;
            }
        }
    };
    std::thread r1(reader), w1(writer);
    // Both are under way before the disconnect (a call that hangs fails here instead).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((reads < 20 || writes < 20) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(reads.load(), 20);
    EXPECT_GE(writes.load(), 20);
    EXPECT_EQ(ptb::DisconnectChannel(kChannel), STATUS_NOERROR);
    r1.join();
    w1.join();
    feeding = false;
    feeder.join();
    EXPECT_EQ(lastRead, ERR_INVALID_CHANNEL_ID);
    EXPECT_EQ(lastWrite, ERR_INVALID_CHANNEL_ID);
    EXPECT_EQ(ptb::BridgeLinkTable().size(), 0u);
    EXPECT_EQ(ptb::DisconnectChannel(kChannel), ERR_INVALID_CHANNEL_ID);
    EXPECT_EQ(FAKE(fake_count)("PDUDestroyComLogicalLink"), 1);
    EXPECT_EQ(FAKE(fake_live_items)(), 0) << "every event item went back";
}

} // namespace
