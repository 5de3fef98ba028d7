// The slave dialog of a remote slave against the simulated CS firmware (dprfw --personality cs)
// on both devices: a card through the driver's memory requests with its semaphores, and the
// Quasar's window. The rings are made small (8 bytes) where a test wants them full or wrapped.
#include "dpr_cs_fixture.h"

#include "legacydpr/dpr_access_row.h"

#include "legacydrv/tl_token.h"

#include "dpr/dpr_token_area.h"

#include <cstring>
#include <thread>

namespace dprtest {
namespace {

constexpr uint32_t kSmall = 8;

TLDataPiece part(Bytes& b) {
    return {b.data(), uint16_t(b.size())};
}

class Dialog : public DprCsTest, public ::testing::WithParamInterface<CsDevice> {
  protected:
    void SetUp() override {
        DprCsTest::SetUp();
        ASSERT_TRUE(openScripts());
        ringSizes({kSmall, kSmall, kSmall, kSmall});
        set(ch(3).ringSize[DPR_CS_MODE_DATA_REPLY], 100);
        ASSERT_TRUE(startCs(GetParam(), 4));
    }
    bool card() const { return GetParam() == CsDevice::Card; }
    int16_t write(unsigned c, uint16_t mode, Bytes bytes, uint32_t timeoutMs = 0) {
        TLDataPiece p = part(bytes);
        return SIACSlaveWrite(dev(), uint16_t(c), timeoutMs, mode, 1, &p);
    }
    // A state command and its reply, through the dialog's wrappers.
    bool roundTrip(unsigned c) {
        uint8_t command = DPR_CS_CMD_SLAVE_STATE;
        uint8_t reply[4] = {};
        return SIACWriteSlaveCmd(dev(), uint16_t(c), 1, &command, 1) == 0 &&
               SIACReadSlaveReply(dev(), uint16_t(c), 2, reply, 2, reply + 2, 2) == 0 &&
               reply[0] == DPR_CS_CMD_SLAVE_STATE && reply[2] == DPR_CS_SLAVE_READY;
    }
};

// Ten bytes into an empty ring of 8: 7 go in (one byte stays free) and the call waits until
// the slave makes room; then all 10 arrive in order. On every channel, for both host rings.
TEST_P(Dialog, WriteFillsTheRingToOneFreeByteAndWaitsForRoom) {
    for (unsigned c = 0; c < 4; ++c) {
        for (uint16_t mode : {DPR_CS_MODE_COMMAND, DPR_CS_MODE_DATA}) {
            SCOPED_TRACE("channel " + std::to_string(c) + " mode " + std::to_string(mode));
            set(ch(c).hold[mode], 1);
            const size_t before = slaveGot(c, mode).size();
            const Bytes bytes = counting(10, 0x20);
            auto done = std::async(std::launch::async, [&] { return write(c, mode, bytes); });
            EXPECT_TRUE(legacytest::waitFor(
                [&] { return writeIndex(c, mode) == uint16_t((readIndex(c, mode) + 7) % 8); }));
            EXPECT_EQ(done.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
            set(ch(c).hold[mode], 0);
            EXPECT_EQ(done.get(), 0);
            ASSERT_TRUE(slaveGets(c, mode, before + 10));
            const Bytes got = slaveGot(c, mode);
            EXPECT_EQ(Bytes(got.end() - 10, got.end()), bytes);
        }
    }
}

// A write that ends exactly at the ring's end leaves the write index at 0; a read that wraps
// takes the bytes from the end and then from the start.
TEST_P(Dialog, IndicesWrapAtTheRingEnd) {
    ASSERT_EQ(write(1, DPR_CS_MODE_DATA, {1, 2, 3}), 0);
    ASSERT_TRUE(slaveGets(1, DPR_CS_MODE_DATA, 3));
    ASSERT_EQ(write(1, DPR_CS_MODE_DATA, {4, 5, 6, 7, 8}), 0);
    EXPECT_EQ(writeIndex(1, DPR_CS_MODE_DATA), 0);
    ASSERT_TRUE(slaveGets(1, DPR_CS_MODE_DATA, 8));
    EXPECT_EQ(slaveGot(1, DPR_CS_MODE_DATA), counting(8, 1));

    ASSERT_TRUE(slavePuts(2, DPR_CS_MODE_DATA_REPLY, counting(6, 0x40)));
    Bytes first(6);
    TLDataPiece p = part(first);
    ASSERT_EQ(SIACSlaveRead(dev(), 2, 0, DPR_CS_MODE_DATA_REPLY, 1, &p), 0);
    ASSERT_TRUE(slavePuts(2, DPR_CS_MODE_DATA_REPLY, counting(5, 0x50)));
    EXPECT_EQ(writeIndex(2, DPR_CS_MODE_DATA_REPLY), 3);
    Bytes wrapped(5);
    p = part(wrapped);
    ASSERT_EQ(SIACSlaveRead(dev(), 2, 0, DPR_CS_MODE_DATA_REPLY, 1, &p), 0);
    EXPECT_EQ(wrapped, counting(5, 0x50));
    EXPECT_EQ(readIndex(2, DPR_CS_MODE_DATA_REPLY), 3);
}

// Three bytes waiting fill a 2-byte and a 1-byte part (an empty part between them skipped).
TEST_P(Dialog, PartsAreFilledOneAfterAnother) {
    ASSERT_TRUE(slavePuts(3, DPR_CS_MODE_DATA_REPLY, {7, 8, 9}));
    uint8_t a[2] = {}, b = 0;
    const TLDataPiece parts[] = {{a, 2}, {nullptr, 0}, {&b, 1}};
    EXPECT_EQ(SIACSlaveRead(dev(), 3, 0, DPR_CS_MODE_DATA_REPLY, 3, parts), 0);
    EXPECT_EQ(a[0], 7);
    EXPECT_EQ(a[1], 8);
    EXPECT_EQ(b, 9);
    EXPECT_EQ(readIndex(3, DPR_CS_MODE_DATA_REPLY), 3);
}

TEST_P(Dialog, ReadOfNoPartsReturnsAtOnceWithoutTheLock) {
    const int requests = g_lockRequests.load();
    board_->clearHostAccesses();
    EXPECT_EQ(SIACSlaveRead(dev(), 0, 0, DPR_CS_MODE_REPLY, 0, nullptr), 0);
    EXPECT_EQ(g_lockRequests.load(), requests);
    EXPECT_TRUE(board_->hostAccesses().empty());
}

// The no-wait bit: 1 while nothing has moved; once a part is filled the call waits like any
// other and times out with its mode's code.
TEST_P(Dialog, NoWaitReturnsOneOnlyBeforeAnythingMoved) {
    uint8_t buf[2] = {};
    TLDataPiece one{buf, 2};
    EXPECT_EQ(SIACSlaveRead(dev(), 0, 0, DPR_CS_MODE_REPLY | SIAC_NO_WAIT, 1, &one), 1);
    EXPECT_EQ(SIACSlaveRead(dev(), 0, 0, DPR_CS_MODE_DATA_REPLY | SIAC_NO_WAIT, 1, &one), 1);
    set(ch(0).hold[DPR_CS_MODE_DATA], 1);
    ASSERT_EQ(write(0, DPR_CS_MODE_DATA, counting(7, 1)), 0);
    EXPECT_EQ(write(0, DPR_CS_MODE_DATA | SIAC_NO_WAIT, {1}), 1);

    useVirtualClock();
    struct Row {
        uint16_t mode;
        int16_t code;
    };
    for (const Row& r : {Row{DPR_CS_MODE_REPLY, -3}, Row{DPR_CS_MODE_DATA_REPLY, -9}}) {
        SCOPED_TRACE(r.mode);
        ASSERT_TRUE(slavePuts(1, r.mode, {0xA1, 0xA2}));
        uint8_t x[2] = {}, y[2] = {};
        const TLDataPiece parts[] = {{x, 2}, {y, 2}};
        const uint16_t read = readIndex(1, r.mode);
        EXPECT_EQ(
            runOut([&] { return SIACSlaveRead(dev(), 1, 50, r.mode | SIAC_NO_WAIT, 2, parts); },
                   [&] { return readIndex(1, r.mode) == uint16_t((read + 2) % kSmall); }),
            r.code);
        EXPECT_EQ(x[0], 0xA1);
        EXPECT_EQ(x[1], 0xA2);
    }
}

// While the channel's slave flag is set, data waiting in the data-response ring are not read;
// once the slave clears it they are.
TEST_P(Dialog, SlaveFlagHoldsModeThreeReads) {
    ASSERT_TRUE(slavePuts(2, DPR_CS_MODE_DATA_REPLY, {5, 6}));
    set(ch(2).keepFlag, 1);
    board_->storeByte(1, DPR_CS_SLAVE_FLAGS + 2, 1);
    uint8_t buf[2] = {};
    TLDataPiece p{buf, 2};
    EXPECT_EQ(SIACSlaveRead(dev(), 2, 0, DPR_CS_MODE_DATA_REPLY | SIAC_NO_WAIT, 1, &p), 1);
    EXPECT_EQ(SIACSlaveResponseCount(dev(), 2), 2) << "the count does not look at the flag";
    // The reply ring of the same channel is not held.
    ASSERT_TRUE(slavePuts(2, DPR_CS_MODE_REPLY, {1}));
    TLDataPiece r{buf, 1};
    EXPECT_EQ(SIACSlaveRead(dev(), 2, 0, DPR_CS_MODE_REPLY | SIAC_NO_WAIT, 1, &r), 0);
    set(ch(2).keepFlag, 0);
    EXPECT_EQ(SIACSlaveRead(dev(), 2, 0, DPR_CS_MODE_DATA_REPLY, 1, &p), 0);
    EXPECT_EQ(buf[0], 5);
    EXPECT_EQ(board_->loadByte(1, DPR_CS_SLAVE_FLAGS + 2), 0);
}

// The time-out runs on the platform's clock from the last pass that moved data (0: 10,000 ms)
// and ends at the sixth pass after it has passed: five paces of 2 ms later.
TEST_P(Dialog, TimeOutsAndTheirCodes) {
    set(ch(3).hold[DPR_CS_MODE_COMMAND], 1);
    set(ch(3).hold[DPR_CS_MODE_DATA], 1);
    ASSERT_EQ(write(3, DPR_CS_MODE_COMMAND, counting(7, 0x30)), 0);
    ASSERT_EQ(write(3, DPR_CS_MODE_DATA, counting(7, 0x30)), 0);
    useVirtualClock();
    struct Row {
        uint16_t mode;
        uint32_t timeoutMs;
        uint64_t spanMs;
        int16_t code;
    };
    const Row rows[] = {{DPR_CS_MODE_REPLY, 0, 10000, -3},
                        {DPR_CS_MODE_DATA_REPLY, 0, 10000, -9},
                        {DPR_CS_MODE_COMMAND, 250, 250, -3},
                        {DPR_CS_MODE_DATA, 40, 40, -9}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.mode) + " " + std::to_string(r.timeoutMs));
        const uint64_t start = legacytest::g_nowUs.load();
        uint8_t byte = 0x55;
        TLDataPiece p{&byte, 1};
        auto call = std::async(std::launch::async, [&] {
            return r.mode == DPR_CS_MODE_COMMAND || r.mode == DPR_CS_MODE_DATA
                       ? SIACSlaveWrite(dev(), 3, r.timeoutMs, r.mode, 1, &p)
                       : SIACSlaveRead(dev(), 3, r.timeoutMs, r.mode, 1, &p);
        });
        ASSERT_TRUE(legacytest::waitFor([] { return plat::timedWaiters() == 1; }));
        EXPECT_EQ(plat::earliestTimedWaitDeadlineUs() - start, r.spanMs * 1000);
        legacytest::g_nowUs = plat::earliestTimedWaitDeadlineUs();
        ASSERT_EQ(call.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_EQ(call.get(), r.code);
        EXPECT_EQ(legacytest::g_nowUs.load() - start, (r.spanMs + 5 * 2) * 1000);
    }
    EXPECT_EQ(writeIndex(3, DPR_CS_MODE_COMMAND), 7) << "nothing more went in";
}

// Channel 3's data-response ring holds 100 bytes.
TEST_P(Dialog, ResponseCountOfTheDataResponseRing) {
    ASSERT_TRUE(slavePuts(3, DPR_CS_MODE_DATA_REPLY, counting(9, 0)));
    Bytes nine(9);
    TLDataPiece p = part(nine);
    ASSERT_EQ(SIACSlaveRead(dev(), 3, 0, DPR_CS_MODE_DATA_REPLY, 1, &p), 0);
    ASSERT_TRUE(slavePuts(3, DPR_CS_MODE_DATA_REPLY, counting(96, 0)));
    EXPECT_EQ(writeIndex(3, DPR_CS_MODE_DATA_REPLY), 5);
    EXPECT_EQ(readIndex(3, DPR_CS_MODE_DATA_REPLY), 9);
    EXPECT_EQ(SIACSlaveResponseCount(dev(), 3), 96);
    EXPECT_EQ(SIACSlaveResponseCount(dev(), 4), 0) << "a channel without rings";
}

// What the caller hands in is checked before anything is touched.
TEST_P(Dialog, BadModesChannelsAndPartsAreRefused) {
    uint8_t b = 0;
    TLDataPiece good{&b, 1}, bad{nullptr, 3};
    struct Row {
        const char* name;
        bool write;
        uint16_t channel, mode, count;
        const TLDataPiece* parts;
    };
    const Row rows[] = {
        {"write in a reply mode", true, 0, DPR_CS_MODE_REPLY, 1, &good},
        {"read in a command mode", false, 0, DPR_CS_MODE_COMMAND, 1, &good},
        {"mode 4", true, 0, 4, 1, &good},
        {"mode 0x8002", true, 0, 0x8002, 1, &good},
        {"channel beyond the layout", true, 4, DPR_CS_MODE_DATA, 1, &good},
        {"a length without data", false, 0, DPR_CS_MODE_DATA_REPLY, 1, &bad},
        {"parts counted but not given", true, 0, DPR_CS_MODE_DATA, 2, nullptr},
    };
    board_->clearHostAccesses();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.write ? SIACSlaveWrite(dev(), r.channel, 0, r.mode, r.count, r.parts)
                          : SIACSlaveRead(dev(), r.channel, 0, r.mode, r.count, r.parts),
                  SI_INVALID_PARAMETER);
    }
    EXPECT_TRUE(board_->hostAccesses().empty());
    EXPECT_TRUE(roundTrip(0));
}

// What the firmware hands over is checked: indices at or beyond the ring's size end the call
// with its time-out code and move nothing; a semaphore the slave keeps ends it at its time-out.
// The other channels go on.
TEST_P(Dialog, FirmwareFaultsEndTheCallWithTheTimeOutCode) {
    struct Row {
        const char* name;
        unsigned channel, mode;
        uint32_t badIndex; // + 1
        bool semaphore;
        int16_t code;
    };
    const Row rows[] = {
        {"write index 9 of an 8-byte ring", 0, DPR_CS_MODE_DATA_REPLY, 9 + 1, false, -9},
        {"read index 65,535", 1, DPR_CS_MODE_COMMAND, 65535 + 1, false, -3},
        {"read index 8 of the reply ring's reader", 2, DPR_CS_MODE_DATA, 8 + 1, false, -9},
        {"write index 8 of the reply ring", 3, DPR_CS_MODE_REPLY, 8 + 1, false, -3},
        {"semaphore kept", 2, DPR_CS_MODE_REPLY, 0, true, -3},
    };
    for (const Row& r : rows) {
        if (r.semaphore && !card()) continue;
        SCOPED_TRACE(r.name);
        const unsigned c = r.channel;
        const uint16_t ownBefore = r.mode == DPR_CS_MODE_COMMAND || r.mode == DPR_CS_MODE_DATA
                                       ? readIndex(c, r.mode)
                                       : writeIndex(c, r.mode);
        if (r.badIndex) {
            set(ch(c).badIndex[r.mode], r.badIndex);
            ASSERT_TRUE(legacytest::waitFor([&] {
                return (r.mode == DPR_CS_MODE_COMMAND || r.mode == DPR_CS_MODE_DATA
                            ? readIndex(c, r.mode)
                            : writeIndex(c, r.mode)) == uint16_t(r.badIndex - 1);
            }));
        } else {
            set(cs_->area().holdSemaphore, DPR_CS_SEM_RINGS + c + 1);
            ASSERT_TRUE(legacytest::waitFor(
                [&] { return dprsim::TlScript::get(cs_->area().semaphoreHeld) == 1; }));
        }
        Bytes buffer(6, 0xEE);
        const Bytes untouched = buffer;
        TLDataPiece p = part(buffer);
        const uint16_t w = writeIndex(c, r.mode), rd = readIndex(c, r.mode);
        const auto call = [&] {
            return r.mode == DPR_CS_MODE_COMMAND || r.mode == DPR_CS_MODE_DATA
                       ? SIACSlaveWrite(dev(), uint16_t(c), 100, r.mode, 1, &p)
                       : SIACSlaveRead(dev(), uint16_t(c), 100, r.mode, 1, &p);
        };
        if (r.semaphore) {
            useVirtualClock();
            EXPECT_EQ(runOut(call, [] { return true; }), r.code);
            plat::setPauseHook(nullptr);
            plat::setMonoUsSource(nullptr);
        } else {
            EXPECT_EQ(call(), r.code);
        }
        EXPECT_EQ(buffer, untouched);
        EXPECT_EQ(writeIndex(c, r.mode), w);
        EXPECT_EQ(readIndex(c, r.mode), rd);
        EXPECT_TRUE(roundTrip((c + 1) % 4)) << "another channel";
        // Once the fault is gone the slave's own index is back and the channel works.
        set(ch(c).badIndex[r.mode], 0);
        set(cs_->area().holdSemaphore, 0);
        ASSERT_TRUE(legacytest::waitFor([&] {
            return dprsim::TlScript::get(cs_->area().semaphoreHeld) == 0 &&
                   (r.mode == DPR_CS_MODE_COMMAND || r.mode == DPR_CS_MODE_DATA
                        ? readIndex(c, r.mode)
                        : writeIndex(c, r.mode)) == ownBefore;
        }));
        EXPECT_TRUE(roundTrip(c));
    }
}

// A read pass serves the card's bus-token request of its channel.
TEST_P(Dialog, ReadPassServesTheBusToken) {
    DPRInstallAccessRow();
    board_->storeByte(1, DPR_TOKEN_STATE + 1, DPR_TOKEN_TAKE);
    uint8_t b = 0;
    TLDataPiece p{&b, 1};
    EXPECT_EQ(SIACSlaveRead(dev(), 1, 0, DPR_CS_MODE_REPLY | SIAC_NO_WAIT, 1, &p), 1);
    EXPECT_EQ(board_->loadByte(1, DPR_TOKEN_STATE + 1), DPR_TOKEN_IDLE);
    EXPECT_EQ(board_->loadByte(1, DPR_TOKEN_RESULT + 1), DPR_TOKEN_GRANTED);
    board_->storeByte(1, DPR_TOKEN_STATE + 1, DPR_TOKEN_HOLD);
    EXPECT_EQ(SIACSlaveResponseCount(dev(), 1), 0);
    EXPECT_EQ(board_->loadByte(1, DPR_TOKEN_RESULT + 1), DPR_TOKEN_FREED);
}

INSTANTIATE_TEST_SUITE_P(Devices, Dialog, ::testing::Values(CsDevice::Card, CsDevice::Quasar),
                         [](const auto& info) {
                             return info.param == CsDevice::Card ? "Card" : "Quasar";
                         });

// Event mode: no pacing; a full or empty ring waits on the card driver's hook with the
// channel's event and the call's time-out.
struct EventLog {
    std::mutex m;
    std::vector<std::pair<uint16_t, uint32_t>> calls;
    std::function<uint16_t()> answer;
};
EventLog g_events;
uint16_t eventWait(TLDeviceContext*, uint16_t event, uint32_t timeoutMs) {
    {
        std::lock_guard<std::mutex> g(g_events.m);
        g_events.calls.emplace_back(event, timeoutMs);
    }
    return g_events.answer();
}

class DialogEvents : public DprCsTest {};

TEST_F(DialogEvents, FullAndEmptyRingsWaitOnTheDriversEvent) {
    ASSERT_TRUE(openScripts());
    ringSizes({kSmall, kSmall, kSmall, kSmall});
    ASSERT_TRUE(startCs(CsDevice::Card, 2));
    dev()->dprBoot->postStartActive = 1;
    dev()->dprBoot->eventWait = eventWait;
    g_events.calls.clear();
    useVirtualClock();
    const uint64_t start = legacytest::g_nowUs.load();
    uint8_t buf[3] = {};
    TLDataPiece p{buf, 3};
    g_events.answer = [] { return uint16_t(0); };
    EXPECT_EQ(SIACSlaveRead(dev(), 1, 300, DPR_CS_MODE_DATA_REPLY, 1, &p), -9);
    // The event comes with the data.
    g_events.answer = [&] {
        EXPECT_TRUE(slavePuts(1, DPR_CS_MODE_DATA_REPLY, {1, 2, 3}));
        return uint16_t(1);
    };
    EXPECT_EQ(SIACSlaveRead(dev(), 1, 0, DPR_CS_MODE_DATA_REPLY, 1, &p), 0);
    EXPECT_EQ(buf[2], 3);
    g_events.answer = [] { return uint16_t(1); };
    EXPECT_EQ(SIACSlaveRead(dev(), 1, 0, DPR_CS_MODE_DATA_REPLY | SIAC_NO_WAIT, 1, &p), 1);
    // A write into a full ring waits for room.
    set(ch(0).hold[DPR_CS_MODE_DATA], 1);
    g_events.answer = [&] {
        set(ch(0).hold[DPR_CS_MODE_DATA], 0);
        EXPECT_TRUE(slaveGets(0, DPR_CS_MODE_DATA, 7));
        return uint16_t(1);
    };
    Bytes ten = counting(10, 0);
    TLDataPiece w = part(ten);
    EXPECT_EQ(SIACSlaveWrite(dev(), 0, 70, DPR_CS_MODE_DATA, 1, &w), 0);
    ASSERT_TRUE(slaveGets(0, DPR_CS_MODE_DATA, 10));
    std::lock_guard<std::mutex> g(g_events.m);
    EXPECT_EQ(g_events.calls,
              (std::vector<std::pair<uint16_t, uint32_t>>{{1, 300}, {1, 10000}, {0, 70}}));
    EXPECT_EQ(legacytest::g_nowUs.load(), start) << "no pacing";
}

} // namespace
} // namespace dprtest
