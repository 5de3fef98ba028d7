// The slave link's command channel against the simulated slave firmware: the command send with
// its stall time on the virtual clock, the reply waits and what they do with more, fewer or late
// replies, a broken link, and the echo test.
#include "slavelink_fixture.h"

#include "slwire/sl_records.h"

#include "platform/clock.h"
#include "platform/timed_wait.h"

#include <chrono>
#include <future>

namespace {

using legacytest::g_nowUs;
using legacytest::waitFor;
using slsim::Bytes;
using sltest::SlaveLinkTest;

// An echo command of `total` bytes in all.
Bytes echoCommand(size_t total, uint8_t seed) {
    Bytes c{0x02, uint8_t(total - 3), uint8_t((total - 3) >> 8)};
    for (size_t i = 3; i < total; ++i)
        c.push_back(uint8_t(i * 13 + seed));
    return c;
}

class CommandChannel : public SlaveLinkTest {};

TEST_F(CommandChannel, ALongCommandIsPlacedInPiecesAndFailsOnlyAfter30sWithoutProgress) {
    useVirtualClock();
    open();
    const uint64_t start = g_nowUs;
    loop_->pause();
    const Bytes command = echoCommand(12000, 1);
    auto sent = std::async(std::launch::async, [&] { return send(command); });
    // The ring takes 9,999 bytes; then the send waits in slices of 10 ms.
    ASSERT_TRUE(waitFor([&] {
        return RingBufCount(&device_->transmit) == 9999 &&
               plat::earliestTimedWaitDeadlineUs() == start + 10'000;
    }));
    g_nowUs = start + 29'990'000;
    // Still waiting, now up to exactly 30,000 ms after the last byte it placed.
    ASSERT_TRUE(waitFor([&] { return plat::earliestTimedWaitDeadlineUs() == start + 30'000'000; }));
    EXPECT_EQ(sent.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    loop_->resume();
    ASSERT_EQ(sent.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(sent.get(), 0);
    // The slave had the command whole and answers it through the 200-byte control ring.
    const Bytes reply = control(12000);
    EXPECT_EQ(Bytes(reply.begin() + 3, reply.end()), Bytes(command.begin() + 3, command.end()));
    EXPECT_EQ(slave_.commandCount(0x02), 1u);
    EXPECT_EQ(slave_.unknownBytes(), 0u);
    EXPECT_EQ(SIFSLinkError(device_), 0);

    // Without progress for 30,000 ms the send gives -3, and the command is torn: the link is
    // marked broken, so every later wait and full-ring send fails at once.
    loop_->pause();
    const uint64_t second = g_nowUs;
    auto torn = std::async(std::launch::async, [&] { return send(echoCommand(12000, 2)); });
    ASSERT_TRUE(waitFor([&] {
        return RingBufCount(&device_->transmit) == 9999 &&
               plat::earliestTimedWaitDeadlineUs() == second + 10'000;
    }));
    g_nowUs = second + 30'000'000;
    ASSERT_EQ(torn.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(torn.get(), -3);
    EXPECT_EQ(SIFSLinkError(device_), -3);
    uint8_t buffer[8];
    EXPECT_EQ(SIFSReadControlResponse(device_, 0, buffer, 5), -3);
    EXPECT_EQ(send({0x01, 0, 0}), -3);
    EXPECT_EQ(g_nowUs, second + 30'000'000) << "no wait ran its time";
}

TEST_F(CommandChannel, ATLReplyOf60BytesIsCutTo50AndTheNextComesWhole) {
    open();
    Bytes data(58);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(100 + i);
    slave_.send(slsim::tlControlReply(data)); // 60 bytes in the stream
    uint8_t reply[60] = {};
    ASSERT_EQ(SIFSReadTLControlResponse(device_, reply, 60), 0);
    EXPECT_EQ(reply[0], slwire::kRecTLControl) << "the count byte is not kept";
    EXPECT_EQ(Bytes(reply + 1, reply + 50), Bytes(data.begin(), data.begin() + 49));
    EXPECT_EQ(reply[50], 0) << "bytes beyond the 50-byte buffer are lost";
    slave_.send({34, 1, 2, 3, 4, 5, 6});
    uint8_t next[50] = {};
    ASSERT_EQ(SIFSReadTLControlResponse(device_, next, 50), 0);
    EXPECT_EQ(Bytes(next, next + 8), (Bytes{34, 1, 2, 3, 4, 5, 6, 0}));
}

TEST_F(CommandChannel, TwoRepliesThatCameBeforeTheWaitAreTakenTogether) {
    open();
    auto bothIn = [&] {
        LinBufLock(&device_->tlReply);
        const bool in = device_->tlReply.fill == 4;
        LinBufUnlock(&device_->tlReply);
        return in;
    };
    slave_.send({35, 0, 36, 7});
    ASSERT_TRUE(waitFor(bothIn));
    uint8_t reply[50] = {};
    ASSERT_EQ(SIFSReadTLControlResponse(device_, reply, 50), 0);
    EXPECT_EQ(Bytes(reply, reply + 4), (Bytes{35, 0, 36, 7}));
    EXPECT_EQ(device_->tlReply.fill, 0);

    // The data form skips the first record's type byte; the type byte alone is no reply.
    slave_.send({35, 0, 36, 7});
    ASSERT_TRUE(waitFor(bothIn));
    uint16_t length = 0;
    ASSERT_EQ(SIFSReadTLControlResponseData(device_, &length, reply, 2), 0);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(Bytes(reply, reply + 2), (Bytes{0, 36}));
}

TEST_F(CommandChannel, ABrokenLinkGivesItsErrorAtOnce) {
    struct Case {
        const char* name;
        bool powerDown; // the engine board reports a power down, else the transport breaks
        int16_t error;
    };
    for (const Case c : {Case{"transport", false, -772}, Case{"power down", true, -723}}) {
        SCOPED_TRACE(c.name);
        useVirtualClock();
        open();
        const uint64_t before = g_nowUs;
        if (c.powerDown) {
            slave_.send({slwire::kRecPowerDown, 0});
            // The transfer thread is told to stop and does.
            ASSERT_TRUE(waitFor([&] { return device_->link->transferRunning.load() == 0; }));
        } else {
            loop_->pause(); // a broken transport moves nothing more
            SIFSSetLinkError(device_, c.error);
        }
        EXPECT_EQ(SIFSLinkError(device_), c.error);
        uint8_t buffer[8];
        uint16_t length = 0;
        EXPECT_EQ(SIFSReadControlResponse(device_, 0, buffer, 5), c.error);
        EXPECT_EQ(SIFSReadTLControlResponse(device_, buffer, 8), c.error);
        EXPECT_EQ(SIFSReadTLControlResponseData(device_, &length, buffer, 8), c.error);
        EXPECT_EQ(SIYReadTLChannelResponse(device_, buffer, 0), c.error);
        EXPECT_EQ(SIFSEchoTest(device_, 10), c.error);
        EXPECT_EQ(g_nowUs, before) << "no wait ran its time";
        close();
        plat::setMonoUsSource(nullptr);
        plat::setPauseHook(nullptr);
    }
}

TEST_F(CommandChannel, EchoOfRandomBytesComesBack) {
    open();
    for (uint32_t n : {1999u, 3999u, 1u, 2000u}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(SIFSEchoTest(device_, n), 0);
    }
    const auto commands = slave_.commands();
    ASSERT_EQ(commands.size(), 4u);
    EXPECT_EQ(Bytes(commands[0].begin(), commands[0].begin() + 3), (Bytes{0x02, 0xCF, 0x07}));
    EXPECT_EQ(Bytes(commands[1].begin(), commands[1].begin() + 3), (Bytes{0x02, 0xCF, 0x07}))
        << "3,999 is cut to 1,999";
    ASSERT_EQ(commands[2].size(), 4u);
    EXPECT_EQ(Bytes(commands[2].begin(), commands[2].begin() + 3), (Bytes{0x02, 1, 0}));
    EXPECT_EQ(commands[3], (Bytes{0x02, 0, 0})) << "2,000 sends an echo of nothing";
}

TEST_F(CommandChannel, OneFlippedByteGivesMinus14AndTheEchoError) {
    auto trace = traceLines();
    open();
    slave_.faultNextReply({slsim::ReplyFault::Flip, 3 + 700});
    EXPECT_EQ(SIFSEchoTest(device_, 1999), -14);
    EXPECT_EQ(trace->until("ECHO ERROR").rfind("ECHO ERROR, ix=2bc, wr=", 0), 0u);
    EXPECT_EQ(SIFSEchoTest(device_, 1999), 0) << "the exchange stayed in step";
}

TEST_F(CommandChannel, ALateReplyIsTakenWhenItComesWithinTheTimeOut) {
    open();
    slave_.faultNextReply({slsim::ReplyFault::Late, 50});
    ASSERT_EQ(send({0x01, 0, 0}), 0);
    EXPECT_EQ(control(5), (Bytes{1, 0xA3, 0x89, 0x67, 0x5F}));
}

TEST_F(CommandChannel, SilenceEndsTheWaitAtItsTimeOutAndLeavesTheLinkUsable) {
    useVirtualClock();
    open();
    slave_.faultNextReply({slsim::ReplyFault::Drop, 0});
    ASSERT_EQ(send({0x01, 0, 0}), 0);
    const uint64_t before = g_nowUs;
    auto wait = std::async(std::launch::async, [&] {
        uint8_t reply[5];
        return SIFSReadControlResponse(device_, 1000, reply, 5);
    });
    // The wait's own pauses move the clock once it has moved a little.
    while (wait.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        legacytest::advanceUs(100);
    EXPECT_EQ(wait.get(), -3);
    EXPECT_GE(g_nowUs - before, 1'000'000u);
    EXPECT_EQ(SIFSLinkError(device_), 0) << "a slave that did not answer is no broken link";
    // A retry, as the locate's interrogate makes them, is answered.
    ASSERT_EQ(send({0x01, 0, 0}), 0);
    EXPECT_EQ(control(5)[0], 1);
}

TEST_F(CommandChannel, ATornRecordEndsTheWaitAtItsTimeOutAndMarksTheLink) {
    useVirtualClock();
    open();
    // A notification that claims 65,535 bytes and brings 3.
    slave_.send(slsim::notification(1, 7, 0xFFFF, {1, 2, 3}));
    ASSERT_TRUE(waitFor([&] {
        return device_->recordInProgress.load() == 132 && device_->streamTaken.load() == 11;
    }));
    const uint64_t before = g_nowUs;
    auto wait = std::async(std::launch::async, [&] {
        uint8_t reply[2];
        return SIFSReadControlResponse(device_, 1000, reply, 2);
    });
    while (wait.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        legacytest::advanceUs(100);
    EXPECT_EQ(wait.get(), -3);
    EXPECT_GE(g_nowUs - before, 1'000'000u);
    EXPECT_EQ(SIFSLinkError(device_), -3);
    uint8_t reply[2];
    const uint64_t after = g_nowUs;
    EXPECT_EQ(SIFSReadControlResponse(device_, 1000, reply, 2), -3);
    EXPECT_EQ(g_nowUs, after) << "the marked link answers at once";
    // The thread still stops on time (TearDown checks the stop's result).
}

} // namespace
