// The daemon in-process with client-library participants: delivery, confirmation, flags,
// arbitration and pacing, bounded queues, and participants that leave or misbehave.
#include "FrameOf.h"
#include "TestSupport.h"

#include "canbus/CanBitTiming.h"
#include "canbus/CanBusClient.h"
#include "canbus/CanBusDaemon.h"
#include "canbus/CanBusProtocol.h"

#include <functional>
#include <gtest/gtest.h>
#include <sys/un.h>
#include <thread>

namespace canbus {
namespace {

using test::mk;

class DaemonTest : public ::testing::Test {
  protected:
    testkit::CTempDir dir{"canbus-test-"};
    CCanBusDaemon daemon;
    CanBusDaemonOptions opts;

    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        opts.socketPath = dir.file("canbusd.sock");
        opts.buses = {{"can0", 500000}, {"can1", 500000}};
    }
    void TearDown() override { daemon.stop(); }

    void start() { ASSERT_TRUE(daemon.start(opts)) << daemon.lastError(); }
    void join(CCanBusClient& c, const char* bus = "can0") {
        ASSERT_EQ(c.openAt(daemon.socketPath(), bus), CanResult::Ok);
    }
    // The next event of the given kind; other kinds in between fail the test.
    static CanClientEvent expectEvent(CCanBusClient& c, CanClientEvent::Kind kind,
                                      int timeoutMs = 3000) {
        CanClientEvent ev;
        EXPECT_EQ(c.receive(ev, timeoutMs), CanResult::Ok);
        EXPECT_EQ(int(ev.kind), int(kind));
        return ev;
    }
    static void expectQuiet(CCanBusClient& c, int ms = 50) {
        CanClientEvent ev;
        EXPECT_EQ(c.receive(ev, ms), CanResult::Timeout)
            << "unexpected event kind " << int(ev.kind);
    }
    // A raw connection for writing arbitrary bytes to the daemon.
    int rawConnect() {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        daemon.socketPath().copy(a.sun_path, sizeof a.sun_path - 1);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return fd;
    }
};

struct FrameRow {
    const char* name;
    CanFrame frame;
    bool paced;
};
void PrintTo(const FrameRow& r, std::ostream* os) {
    *os << r.name;
}

class Delivery : public DaemonTest, public ::testing::WithParamInterface<FrameRow> {};

TEST_P(Delivery, EveryOtherParticipantGetsItAndTheSenderAConfirmation) {
    opts.paced = GetParam().paced;
    start();
    CCanBusClient a, b, c, other;
    join(a);
    join(b);
    join(c);
    join(other, "can1");
    const CanFrame f = GetParam().frame;
    const uint64_t before = plat::monoUs();
    ASSERT_EQ(a.send(f, 0xC0FFEE), CanResult::Ok);

    const CanClientEvent rb = expectEvent(b, CanClientEvent::Kind::Received);
    const CanClientEvent rc = expectEvent(c, CanClientEvent::Kind::Received);
    const CanClientEvent conf = expectEvent(a, CanClientEvent::Kind::TxConfirmed);
    for (const CanFrame* got : {&rb.frame, &rc.frame, &conf.frame}) {
        EXPECT_TRUE(canFrameSameContent(*got, f));
        EXPECT_EQ(got->flags, f.flags); // never re-derived from the identifier or the data
        EXPECT_EQ(got->timestampUs, conf.frame.timestampUs); // one instant on the bus
    }
    EXPECT_EQ(conf.tag, 0xC0FFEEu);
    EXPECT_EQ(a.unconfirmed(), 0u);
    // The timestamp is on the monotonic clock, no earlier than the send plus (paced) the frame.
    EXPECT_GE(conf.frame.timestampUs, before + (opts.paced ? canFrameTimeUs(f, 500000) : 0));
    EXPECT_LE(conf.frame.timestampUs, plat::monoUs());
    expectQuiet(a);     // no echo of its own frame
    expectQuiet(other); // other buses see nothing
}

INSTANTIATE_TEST_SUITE_P(
    Frames, Delivery,
    ::testing::Values(FrameRow{"Standard8", mk(0x7E0, {2, 0x10, 3, 0x55, 0x55, 0x55, 0x55, 0x55}),
                               true},
                      FrameRow{"StandardEmpty", mk(0x000, {}), false},
                      FrameRow{"ExtendedSmallId", mk(0x00000001, {0xAA}, kCanFlagExtended), true},
                      FrameRow{"ExtendedMaxId",
                               mk(0x1FFFFFFF, {1, 2, 3, 4, 5, 6, 7, 8}, kCanFlagExtended), false},
                      FrameRow{"StandardRemote",
                               [] {
                                   CanFrame f = mk(0x7DF, {}, kCanFlagRemote);
                                   f.len = 8;
                                   return f;
                               }(),
                               true},
                      FrameRow{"ExtendedRemote",
                               [] {
                                   CanFrame f =
                                       mk(0x18DAF110, {}, kCanFlagExtended | kCanFlagRemote);
                                   f.len = 3;
                                   return f;
                               }(),
                               false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DaemonTest, WaitingFramesGoInArbitrationOrderWithFrameTimeBetweenThem) {
    // 5 kbit/s: the first frame holds the bus for ~25 ms while the others are queued.
    opts.buses = {{"slow", 5000}};
    start();
    CCanBusClient a, b, c, d, watcher;
    // a hears of its frame as it starts, so the others are queued while 0x700 holds the bus
    // however late this process runs.
    a.setEarlyDelivery(true);
    for (auto* cl : {&a, &b, &c, &d, &watcher})
        join(*cl, "slow");
    ASSERT_EQ(a.send(mk(0x700, {1, 2, 3, 4, 5, 6, 7, 8})), CanResult::Ok);
    ASSERT_EQ(a.waitAllConfirmed(3000), CanResult::Ok); // 0x700 is on the bus now
    ASSERT_EQ(a.send(mk(0x050, {})), CanResult::Ok);    // waits behind a's own 0x700
    ASSERT_EQ(b.send(mk(0x300, {})), CanResult::Ok);
    ASSERT_EQ(c.send(mk(0x123u << 18, {}, kCanFlagExtended)), CanResult::Ok);
    ASSERT_EQ(d.send(mk(0x123, {})), CanResult::Ok); // same base id: 11-bit wins

    const std::vector<CanFrame> expected = {mk(0x700, {1, 2, 3, 4, 5, 6, 7, 8}), mk(0x050, {}),
                                            mk(0x123, {}), mk(0x123u << 18, {}, kCanFlagExtended),
                                            mk(0x300, {})};
    std::vector<CanFrame> seen;
    for (size_t i = 0; i < expected.size(); ++i) {
        CanFrame f;
        ASSERT_EQ(watcher.receiveFrame(f, 3000), CanResult::Ok);
        seen.push_back(f);
    }
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_TRUE(canFrameSameContent(seen[i], expected[i]))
            << i << ": " << std::hex << seen[i].id;
        EXPECT_EQ(seen[i].flags, expected[i].flags) << i;
        if (i > 0) { // back to back: each one's end is a whole frame time after the previous end
            EXPECT_GE(seen[i].timestampUs - seen[i - 1].timestampUs, canFrameTimeUs(seen[i], 5000))
                << i;
        }
    }
}

TEST_F(DaemonTest, PacedBurstIsSpacedByFrameTimes) {
    start();
    CCanBusClient a, b;
    join(a);
    join(b);
    const int n = 40;
    uint64_t busTimeUs = 0;
    const uint64_t t0 = plat::monoUs();
    for (int i = 0; i < n; ++i) {
        const CanFrame f = mk(0x600, {uint8_t(i), 0xFF, 0x00, uint8_t(i * 3), 0xAA, 0x55, 1, 2});
        busTimeUs += canFrameTimeUs(f, 500000);
        ASSERT_EQ(a.send(f, uint32_t(i), 2000), CanResult::Ok);
    }
    ASSERT_EQ(a.waitAllConfirmed(5000), CanResult::Ok);
    // The bus cannot have carried them faster than their bit times allow.
    EXPECT_GE(plat::monoUs() - t0, busTimeUs);
    CanFrame prev;
    for (int i = 0; i < n; ++i) {
        CanFrame f;
        ASSERT_EQ(b.receiveFrame(f, 2000), CanResult::Ok);
        EXPECT_EQ(f.data[0], uint8_t(i)); // one sender's frames keep their order
        if (i > 0) {
            EXPECT_GE(f.timestampUs - prev.timestampUs, canFrameTimeUs(f, 500000)) << i;
        }
        prev = f;
    }
    // Confirmations come in order with their tags.
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(expectEvent(a, CanClientEvent::Kind::TxConfirmed).tag, uint32_t(i));
}

// Records a raw participant reads until `done` says so (or 3 s passed).
std::vector<std::pair<wire::MsgType, wire::TxDone>>
readRecords(int raw, const std::function<bool(size_t)>& done) {
    std::vector<std::pair<wire::MsgType, wire::TxDone>> got;
    wire::CRecordReader reader;
    const uint64_t deadline = plat::monoMs() + 3000;
    while (!done(got.size()) && plat::monoMs() < deadline) {
        if (plat::waitReadable(raw, 100) <= 0) continue;
        uint8_t buf[512];
        const ssize_t k = ::recv(raw, buf, sizeof buf, 0);
        if (k <= 0) break;
        reader.feed(buf, size_t(k));
        wire::Record r;
        while (reader.next(r) == wire::CRecordReader::Status::Ready) {
            wire::TxDone d;
            wire::Receive rx;
            if (decode(r, d))
                got.emplace_back(r.type, d);
            else if (decode(r, rx))
                got.emplace_back(r.type, wire::TxDone{0, CanResult::Ok, rx.frame});
            else
                got.emplace_back(r.type, wire::TxDone{});
        }
    }
    return got;
}

TEST_F(DaemonTest, AParticipantLeavingMidFrameLeavesTheBusRunning) {
    // 1 kbit/s: an 8-byte frame holds the bus for about 125 ms.
    opts.buses = {{"slow", 1000}};
    start();
    CCanBusClient a, b, c;
    join(a, "slow");
    join(b, "slow");
    join(c, "slow");
    ASSERT_EQ(a.send(mk(0x101, {1, 2, 3, 4, 5, 6, 7, 8})), CanResult::Ok);
    ASSERT_EQ(a.send(mk(0x102, {})), CanResult::Ok);
    ASSERT_EQ(a.send(mk(0x103, {})), CanResult::Ok);
    // The daemon reads a participant's records in order and starts a frame on the idle bus in
    // the pass that read it, always before a later pass sees the participant's end: 0x101 is on
    // the bus, the others wait.
    a.close();

    // A raw participant that dies half way through a record.
    const int raw = rawConnect();
    std::string hello;
    wire::encode(wire::Hello{wire::kVersion, "slow"}, hello);
    plat::sendAll(raw, hello.data(), hello.size());
    ASSERT_EQ(readRecords(raw, [](size_t n) { return n >= 1; }).size(), 1u); // the HelloAck
    std::string tx;
    wire::encode(wire::Transmit{1, mk(0x001, {})}, tx);
    tx.resize(11);
    plat::sendAll(raw, tx.data(), tx.size());
    ::close(raw); // nothing unread here: the daemon sees the end of input after the half record

    CanFrame f;
    ASSERT_EQ(b.receiveFrame(f, 3000), CanResult::Ok);
    EXPECT_EQ(f.id, 0x101u); // the frame on the bus completes
    ASSERT_EQ(c.send(mk(0x200, {0x42})), CanResult::Ok);
    ASSERT_EQ(b.receiveFrame(f, 3000), CanResult::Ok);
    EXPECT_EQ(f.id, 0x200u); // a's waiting frames left with it, the half record never counted
    ASSERT_EQ(c.receiveFrame(f, 3000), CanResult::Ok);
    EXPECT_EQ(f.id, 0x101u);
    EXPECT_EQ(expectEvent(c, CanClientEvent::Kind::TxConfirmed).frame.id, 0x200u);
}

TEST_F(DaemonTest, UseAfterCloseAndAfterTheDaemonStoppedIsAnError) {
    start();
    CCanBusClient a, b;
    CanClientEvent ev;
    EXPECT_EQ(a.send(mk(1, {})), CanResult::Closed); // never opened
    join(a);
    EXPECT_EQ(a.openAt(daemon.socketPath(), "can0"), CanResult::AlreadyOpen);
    a.close();
    a.close();
    EXPECT_FALSE(a.isOpen());
    EXPECT_EQ(a.send(mk(1, {})), CanResult::Closed);
    EXPECT_EQ(a.receive(ev, 0), CanResult::Closed);
    EXPECT_EQ(a.waitAllConfirmed(0), CanResult::Closed);
    EXPECT_EQ(a.fd(), -1);
    join(a); // a closed client may join again

    EXPECT_EQ(b.openAt(daemon.socketPath(), "nosuchbus"), CanResult::UnknownBus);
    EXPECT_EQ(b.openAt(daemon.socketPath(), "bad name"), CanResult::InvalidArgument);
    EXPECT_EQ(b.openAt(dir.file("nothing.sock"), "can0"), CanResult::ConnectFailed);
    EXPECT_EQ(b.send(mk(0x800, {})), CanResult::Closed);
    join(b);
    EXPECT_EQ(b.send(mk(0x800, {})), CanResult::InvalidFrame);
    CanFrame nine = mk(0x100, {});
    nine.len = 9;
    EXPECT_EQ(b.send(nine), CanResult::InvalidFrame);

    daemon.stop();
    EXPECT_EQ(a.receive(ev, 2000), CanResult::Disconnected);
    EXPECT_FALSE(a.isOpen());
    EXPECT_EQ(a.send(mk(1, {})), CanResult::Disconnected);
}

TEST_F(DaemonTest, CloseWakesAThreadBlockedInReceive) {
    start();
    CCanBusClient a;
    join(a);
    CanResult got = CanResult::Ok;
    std::thread t([&] {
        CanClientEvent ev;
        got = a.receive(ev, -1);
    });
    // Closed while the other thread is asleep in its receive.
    const uint64_t until = plat::monoMs() + 10000;
    while (a.waitingCalls() == 0 && plat::monoMs() < until)
        std::this_thread::yield();
    EXPECT_EQ(a.waitingCalls(), 1);
    a.close();
    t.join();
    EXPECT_EQ(got, CanResult::Closed);
    join(a); // and the client is reusable afterwards
}

TEST_F(DaemonTest, ASlowReaderLosesFramesButEveryLossIsCounted) {
    opts.paced = false;
    opts.rxQueue = 8;
    start();
    CCanBusClient a, b;
    join(a);
    join(b);
    const uint32_t n = 30000;
    for (uint32_t i = 0; i < n; ++i) {
        const CanFrame f =
            mk(0x100, {uint8_t(i >> 24), uint8_t(i >> 16), uint8_t(i >> 8), uint8_t(i)});
        ASSERT_EQ(a.send(f, i, 5000), CanResult::Ok);
    }
    ASSERT_EQ(a.waitAllConfirmed(5000), CanResult::Ok);

    uint64_t received = 0, overruns = 0;
    int64_t last = -1;
    CanClientEvent ev;
    while (b.receive(ev, 300) == CanResult::Ok) {
        if (ev.kind == CanClientEvent::Kind::RxOverrun) {
            ++overruns;
            continue;
        }
        ASSERT_EQ(int(ev.kind), int(CanClientEvent::Kind::Received));
        const int64_t seq = int64_t(ev.frame.data[0]) << 24 | ev.frame.data[1] << 16 |
                            ev.frame.data[2] << 8 | ev.frame.data[3];
        EXPECT_GT(seq, last); // losses leave gaps, never reorder
        last = seq;
        ++received;
    }
    EXPECT_GT(b.droppedFrames(), 0u);
    EXPECT_GT(overruns, 0u);
    EXPECT_EQ(received + b.droppedFrames(), n);
}

TEST_F(DaemonTest, TheTxWindowBoundsUnconfirmedFrames) {
    opts.buses = {{"slow", 1000}};
    opts.txWindow = 3;
    start();
    CCanBusClient a;
    join(a, "slow");
    EXPECT_EQ(a.info().txWindow, 3);
    EXPECT_EQ(a.info().bitrate, 1000u);
    EXPECT_TRUE(a.info().paced);
    const CanFrame f = mk(0x10, {});
    for (uint32_t i = 0; i < 3; ++i)
        ASSERT_EQ(a.send(f, i), CanResult::Ok);
    EXPECT_EQ(a.send(f, 3, 0), CanResult::QueueFull);
    EXPECT_EQ(a.unconfirmed(), 3u);
    EXPECT_EQ(a.send(f, 3, 3000), CanResult::Ok); // waits for the first confirmation
    EXPECT_EQ(expectEvent(a, CanClientEvent::Kind::TxConfirmed).tag, 0u);

    // A participant that ignores the window gets a refusal per extra frame, at once.
    const int raw = rawConnect();
    std::string out;
    wire::encode(wire::Hello{wire::kVersion, "slow"}, out);
    for (uint32_t i = 0; i < 4; ++i)
        wire::encode(wire::Transmit{100 + i, f}, out);
    plat::sendAll(raw, out.data(), out.size());
    wire::CRecordReader reader;
    std::vector<wire::TxDone> refused;
    bool acked = false;
    const uint64_t deadline = plat::monoMs() + 2000;
    while (refused.empty() && plat::monoMs() < deadline) {
        if (plat::waitReadable(raw, 100) <= 0) continue;
        uint8_t buf[512];
        const ssize_t k = ::recv(raw, buf, sizeof buf, 0);
        ASSERT_GT(k, 0);
        reader.feed(buf, size_t(k));
        wire::Record r;
        while (reader.next(r) == wire::CRecordReader::Status::Ready) {
            wire::TxDone d;
            if (r.type == wire::MsgType::HelloAck)
                acked = true;
            else if (decode(r, d))
                refused.push_back(d);
        }
    }
    ::close(raw);
    EXPECT_TRUE(acked);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].tag, 103u);
    EXPECT_EQ(refused[0].status, CanResult::QueueFull);
}

TEST_F(DaemonTest, AParticipantThatNeverReadsIsThrottledNotBuffered) {
    opts.buses = {{"slow", 1000}};
    start();
    CCanBusClient a, b;
    join(a, "slow");
    join(b, "slow");
    // Transmit records far beyond the window, never reading the refusals: the daemon must stop
    // taking them (the writes block) instead of queueing answers without end.
    const int raw = rawConnect();
    std::string hello;
    wire::encode(wire::Hello{wire::kVersion, "slow"}, hello);
    plat::sendAll(raw, hello.data(), hello.size());
    std::string batch;
    for (int i = 0; i < 2000; ++i)
        wire::encode(wire::Transmit{uint32_t(i), mk(0x7FF, {})}, batch);
    // Whole records only: a partial write is completed before the next batch.
    auto sendSome = [&](size_t& off) {
        const ssize_t w =
            ::send(raw, batch.data() + off, batch.size() - off, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (w > 0) off = (off + size_t(w)) % batch.size();
        return w;
    };
    size_t written = 0, off = 0;
    bool blocked = false;
    while (!blocked && written < 8u * 1024 * 1024) {
        ssize_t w = sendSome(off);
        if (w > 0) {
            written += size_t(w);
            continue;
        }
        ASSERT_EQ(errno, EAGAIN);
        plat::sleepMs(100); // time enough for the daemon to drain, if it still read
        w = sendSome(off);
        blocked = w < 0;
        written += w > 0 ? size_t(w) : 0;
    }
    EXPECT_TRUE(blocked) << written << " bytes taken";
    // Everyone else is served meanwhile.
    ASSERT_EQ(a.send(mk(0x001, {})), CanResult::Ok);
    CanFrame f;
    ASSERT_EQ(b.receiveFrame(f, 3000), CanResult::Ok);
    ::close(raw);
}

TEST_F(DaemonTest, AProtocolViolationEndsOnlyThatConnection) {
    start();
    CCanBusClient a, b;
    join(a);
    join(b);
    struct Row {
        const char* name;
        std::string bytes;
    };
    std::string transmitFirst;
    wire::encode(wire::Transmit{1, mk(0x1, {})}, transmitFirst);
    std::string helloTwice;
    wire::encode(wire::Hello{wire::kVersion, "can0"}, helloTwice);
    helloTwice += helloTwice;
    std::string badVersion;
    wire::encode(wire::Hello{99, "can0"}, badVersion);
    const std::vector<Row> rows = {
        {"garbage header", std::string("\xFF\x00\x00\x00", 4)},
        {"transmit before hello", transmitFirst},
        {"second hello", helloTwice},
        {"unknown version", badVersion},
    };
    for (const auto& row : rows) {
        const int raw = rawConnect();
        plat::sendAll(raw, row.bytes.data(), row.bytes.size());
        // The daemon answers with a refusal and then closes: read to the end of the stream.
        std::string got;
        for (;;) {
            if (plat::waitReadable(raw, 2000) <= 0) break;
            char buf[256];
            const ssize_t k = ::recv(raw, buf, sizeof buf, 0);
            if (k <= 0) break;
            got.append(buf, size_t(k));
        }
        ::close(raw);
        // The last record is the refusal: an Error, or a HelloAck that is not Ok.
        wire::CRecordReader reader;
        reader.feed(reinterpret_cast<const uint8_t*>(got.data()), got.size());
        wire::Record r, last;
        int records = 0;
        while (reader.next(r) == wire::CRecordReader::Status::Ready) {
            last = r;
            ++records;
        }
        ASSERT_GT(records, 0) << row.name;
        wire::Error err;
        wire::HelloAck ack;
        const bool refusal = (decode(last, err) && err.status != CanResult::Ok) ||
                             (decode(last, ack) && ack.status != CanResult::Ok);
        EXPECT_TRUE(refusal) << row.name;
    }
    ASSERT_EQ(a.send(mk(0x321, {9})), CanResult::Ok);
    CanFrame f;
    ASSERT_EQ(b.receiveFrame(f, 2000), CanResult::Ok);
    EXPECT_EQ(f.id, 0x321u);
}

TEST_F(DaemonTest, AFrameWaitsForTheBusFromItsHandOverNotFromTheDaemonsRead) {
    start();
    const int raw = rawConnect();
    std::string out;
    wire::encode(wire::Hello{wire::kVersion, "can0"}, out);
    plat::sendAll(raw, out.data(), out.size());
    ASSERT_EQ(readRecords(raw, [](size_t n) { return n >= 1; }).size(), 1u); // the HelloAck
    const CanFrame f = mk(0x7E0, {0x21, 1, 2, 3, 4, 5, 6, 7});
    const uint64_t frameNs = canFrameTimeNs(f, 500000);
    struct Row {
        const char* name;
        int64_t handOverAgeUs;                // before the send; negative: in the future
        enum { HandOver, Bound, Read } start; // what starts the frame
    } rows[] = {{"handed over 1 ms before", 1000, Row::HandOver},
                {"handed over too long before", 20000, Row::Bound},
                {"hand-over time in the future", -50000, Row::Read},
                {"no hand-over time", 0, Row::Read}};
    uint32_t tag = 1;
    uint64_t lastEndUs = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The bus idle for longer than the oldest in-time hand-over of the rows (1 ms) since
        // the last frame's end, so no row's frame waits for the one before.
        while (plat::monoUs() < lastEndUs + 2000)
            plat::sleepUs(100);
        const uint64_t sentUs = plat::monoUs();
        CanFrame t = f;
        t.timestampUs = row.handOverAgeUs == 0 ? 0 : uint64_t(int64_t(sentUs) - row.handOverAgeUs);
        out.clear();
        wire::encode(wire::Transmit{tag, t}, out);
        plat::sendAll(raw, out.data(), out.size());
        auto got = readRecords(raw, [](size_t n) { return n >= 1; });
        const uint64_t backUs = plat::monoUs();
        ASSERT_EQ(got.size(), 1u);
        ASSERT_EQ(got[0].first, wire::MsgType::TxDone);
        EXPECT_EQ(got[0].second.tag, tag);
        const uint64_t endUs = got[0].second.frame.timestampUs;
        lastEndUs = endUs;
        if (row.start == Row::HandOver) {
            const uint64_t fromHandOverUs = (t.timestampUs * 1000 + frameNs) / 1000;
            EXPECT_GE(endUs, fromHandOverUs);
            // Unless the daemon read it too late (a loaded machine), it started at once.
            if (backUs <= t.timestampUs + wire::kMaxHandOverAgeUs) {
                EXPECT_EQ(endUs, fromHandOverUs);
            }
        } else if (row.start == Row::Bound) {
            // The bound before the read, which lay between the send and the answer.
            EXPECT_GE(endUs + wire::kMaxHandOverAgeUs, sentUs + frameNs / 1000);
            EXPECT_LE(endUs + wire::kMaxHandOverAgeUs, backUs + frameNs / 1000 + 1);
        } else {
            EXPECT_GE(endUs, sentUs + frameNs / 1000); // from the read, which came later
        }
        ++tag;
    }
    ::close(raw);
}

TEST_F(DaemonTest, EarlyDeliveryHandsEachFrameOutOnceAndNeverBeforeItsEnd) {
    // 10 kbit/s: each frame holds the bus for more than 5 ms.
    opts.buses = {{"slow", 10000}};
    start();
    CCanBusClient early, earlySender, plain;
    early.setEarlyDelivery(true);
    earlySender.setEarlyDelivery(true);
    join(early, "slow");
    join(earlySender, "slow");
    join(plain, "slow");
    const int n = 5;
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(earlySender.send(mk(0x100, {uint8_t(i), 2, 3, 4, 5, 6, 7, 8}), uint32_t(i), 3000),
                  CanResult::Ok);
    ASSERT_EQ(plain.send(mk(0x200, {9}), 77, 3000), CanResult::Ok);
    // Every member gets every frame of the others once, with the same bus timestamps, and
    // the early ones only once that time has come.
    std::vector<uint64_t> plainTimes, earlyTimes;
    for (int i = 0; i < n; ++i) {
        CanFrame a, b;
        ASSERT_EQ(plain.receiveFrame(a, 3000), CanResult::Ok);
        ASSERT_EQ(early.receiveFrame(b, 3000), CanResult::Ok);
        EXPECT_GE(plat::monoUs(), b.timestampUs) << i;
        EXPECT_EQ(a.data[0], uint8_t(i));
        EXPECT_EQ(b.data[0], uint8_t(i));
        EXPECT_EQ(a.timestampUs, b.timestampUs) << i;
    }
    CanFrame last;
    ASSERT_EQ(early.receiveFrame(last, 3000), CanResult::Ok);
    EXPECT_EQ(last.id, 0x200u);
    EXPECT_GE(plat::monoUs(), last.timestampUs);
    // The early sender: one confirmation per frame, in order, none before its frame's end,
    // then the plain member's frame.
    for (int i = 0; i < n; ++i) {
        CanClientEvent ev = expectEvent(earlySender, CanClientEvent::Kind::TxConfirmed);
        EXPECT_EQ(ev.tag, uint32_t(i));
        EXPECT_GE(plat::monoUs(), ev.frame.timestampUs);
    }
    EXPECT_EQ(expectEvent(earlySender, CanClientEvent::Kind::Received).frame.id, 0x200u);
    EXPECT_EQ(expectEvent(plain, CanClientEvent::Kind::TxConfirmed).tag, 77u);
    expectQuiet(early);
    expectQuiet(earlySender);
    expectQuiet(plain);
}

TEST_F(DaemonTest, AHeldFrameIsAnnouncedByItsTimeLeftUntilItCanBeTaken) {
    opts.buses = {{"slow", 10000}};
    start();
    CCanBusClient early, sender;
    early.setEarlyDelivery(true);
    join(early, "slow");
    join(sender, "slow");
    EXPECT_EQ(early.nextEventInUs(), UINT64_MAX);
    const CanFrame f = mk(0x321, {1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_EQ(sender.send(f), CanResult::Ok);
    // Waiting as an event loop does: on the socket, at most as long as the time left says.
    CanClientEvent ev;
    const uint64_t deadline = plat::monoMs() + 3000;
    for (;;) {
        ASSERT_LT(plat::monoMs(), deadline);
        if (early.receive(ev, 0) == CanResult::Ok) break;
        const uint64_t left = early.nextEventInUs();
        if (left == UINT64_MAX) {
            plat::waitReadable(early.fd(), 100);
            continue;
        }
        EXPECT_LE(left, canFrameTimeUs(f, 10000));
        if (left == 0) { // said to be there: it is
            ASSERT_EQ(early.receive(ev, 0), CanResult::Ok);
            break;
        }
        plat::sleepUs(left);
    }
    EXPECT_EQ(int(ev.kind), int(CanClientEvent::Kind::Received));
    EXPECT_GE(plat::monoUs(), ev.frame.timestampUs);
    EXPECT_EQ(early.nextEventInUs(), UINT64_MAX);
}

TEST_F(DaemonTest, StartRefusesBadOptionsAndALiveSocket) {
    start();
    CCanBusDaemon second;
    EXPECT_FALSE(second.start(opts));
    EXPECT_NE(second.lastError().find("another process serves"), std::string::npos)
        << second.lastError();

    struct Row {
        const char* name;
        std::function<void(CanBusDaemonOptions&)> change;
    };
    const std::vector<Row> rows = {
        {"no bus", [](auto& o) { o.buses.clear(); }},
        {"same bus twice",
         [](auto& o) {
             o.buses.push_back({"can0", 125000});
         }},
        {"bit rate too high", [](auto& o) { o.buses[0].bitrate = 2000000; }},
        {"bad bus name", [](auto& o) { o.buses[0].name = "can 0"; }},
        {"slcan for unknown bus",
         [](auto& o) {
             o.slcanPorts.push_back({"can7", 0});
         }},
        {"pcap for unknown bus",
         [](auto& o) {
             o.pcapFiles.push_back({"can7", "/tmp/x"});
         }},
        {"socket path too long", [](auto& o) { o.socketPath = "/tmp/" + std::string(200, 's'); }},
    };
    for (const auto& row : rows) {
        CanBusDaemonOptions o = opts;
        o.socketPath = dir.file("other.sock");
        row.change(o);
        CCanBusDaemon d;
        EXPECT_FALSE(d.start(o)) << row.name;
        EXPECT_FALSE(d.lastError().empty()) << row.name;
    }
    // A stale socket file of a dead daemon is replaced.
    daemon.stop();
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    opts.socketPath.copy(a.sun_path, sizeof a.sun_path - 1);
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(stale);
    start();
}

} // namespace
} // namespace canbus
