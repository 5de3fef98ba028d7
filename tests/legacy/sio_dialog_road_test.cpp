// The frame dialog against the serial VCI stand-in's frame peer on a simulated line. Every
// request the peer took is in its log as hex; their CRCs are checked once more by Python's
// binascii.crc_hqx, which the project did not write.
#include "sio_road_fixture.h"

#include "legacysio/sio_loader.h"

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Each test gives the frame peer options that set its behaviour, runs SioDialog against it and
// checks both ends: the return code and link_ here, the peer's log there.
class SioDialogRoad : public sioroad::SioRoadTest {
  protected:
    // The frame peer on COM5, link_ open on it.
    void start(std::vector<std::string> options = {}) {
        options.insert(options.begin(), {"--peer", "sio"});
        startPeer(5, options);
        link_.portNumber = 5;
        link_.kind = SIO_KIND_OSPREY;
        ASSERT_EQ(SioOpenLink(&link_, 115200), 0);
    }
    // Two digits make a byte, so "3b01" gives 0x3B, 0x01. The i + 1 bound drops a lone last digit
    // and copes with an empty string.
    static Bytes fromHex(const std::string& hex) {
        Bytes b;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            b.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
        return b;
    }
};

TEST_F(SioDialogRoad, RequestFramesHaveTheirLengthAndCrcBytes) {
    start();
    struct Row {
        uint32_t payload;
        uint32_t control;
        uint8_t type, sequence;
        uint8_t header, length;
    };
    // In the header, bit 7 is set for a non-zero control, bits 3 to 5 hold the type and bits 0 to
    // 2 the sequence: control 1, type 6, sequence 1 gives 0x80 | 0x30 | 0x01 = 0xB1. The length
    // byte counts payload plus CRC: 8 bytes take one CRC byte (9), 9 bytes take two (11).
    const Row rows[] = {{8, 1, 6, 0, 0xB0, 9},
                        {9, 1, 6, 1, 0xB1, 11},
                        {0, 0, 7, 3, 0x3B, 1},
                        {250, 1, 1, 4, 0x8C, 252},
                        {1, 0, 2, 5, 0x15, 2}};
    for (const Row& r : rows) {
        // Set by hand because the rows skip sequence 2; a successful dialog moves it on by one,
        // modulo 8.
        link_.sequence = r.sequence;
        Bytes payload(r.payload);
        for (size_t i = 0; i < payload.size(); ++i)
            payload[i] = uint8_t(0xA0 + i);
        uint8_t reply[256];
        ASSERT_EQ(SioDialog(&link_, reply, r.control, r.type, payload.data(), r.payload, 256), 0)
            << r.payload;
        EXPECT_EQ(link_.replyLength, r.payload); // the peer sends the payload back
        EXPECT_EQ(Bytes(reply, reply + r.payload), payload);
        EXPECT_EQ(link_.sequence, (r.sequence + 1) & 7);
    }
    const auto requests = logged("request ");
    ASSERT_EQ(requests.size(), std::size(rows));
    // The script starts from 0xFFFF and covers header, length and payload. A length byte up to 9
    // means that only the CRC's low byte was sent; above that both bytes follow, low one first.
    std::vector<std::string> python{"/usr/bin/python3", "-c",
                                    "import binascii, sys\n"
                                    "for h in sys.argv[1:]:\n"
                                    "    d = bytes.fromhex(h)\n"
                                    "    n = 1 if d[1] <= 9 else 2\n"
                                    "    c = binascii.crc_hqx(d[:-n], 0xFFFF)\n"
                                    "    want = c & 0xFF if n == 1 else c\n"
                                    "    got = d[-1] if n == 1 else d[-2] | d[-1] << 8\n"
                                    "    print('ok' if got == want else 'bad')\n"};
    for (size_t i = 0; i < requests.size(); ++i) {
        const Bytes f = fromHex(requests[i]);
        ASSERT_GE(f.size(), 3u);
        EXPECT_EQ(f[0], rows[i].header);
        EXPECT_EQ(f[1], rows[i].length);
        EXPECT_EQ(f.size(), 2u + f[1]);
        python.push_back(requests[i]);
    }
    EXPECT_EQ(testkit::runForOutput(python), "ok\nok\nok\nok\nok\n");
    // The empty request of type 7, sequence 3, flag 0: 0x3B 0x01 and the CRC's low byte.
    EXPECT_EQ(requests[2].substr(0, 4), "3b01");
}

TEST_F(SioDialogRoad, ReplyDataLengthFollowsItsLengthByte) {
    struct Row {
        std::vector<std::string> options;
        uint32_t data;
    };
    // Length byte 10: 9 data bytes and one CRC byte; 11: 9 and two.
    for (const Row& r : {Row{{"--reply-size", "9"}, 9}, Row{{"--reply-size", "9", "--long-crc"}, 9},
                         Row{{"--reply-size", "0"}, 0}, Row{{"--reply-size", "250"}, 250}}) {
        SCOPED_TRACE(r.options.back());
        // gtest has already run SetUp once, so each pass tears down before it sets up; the last
        // pass is left to gtest's own TearDown.
        TearDown();
        SetUp();
        start(r.options);
        uint8_t reply[256] = {};
        ASSERT_EQ(SioDialog(&link_, reply, 1, 6, "\x01", 1, 256), 0);
        EXPECT_EQ(link_.replyLength, r.data);
        // With --reply-size the peer counts up from 0 instead of echoing the request.
        for (uint32_t i = 0; i < r.data; ++i)
            ASSERT_EQ(reply[i], uint8_t(i));
        SioClose(&link_);
        peer_.stop(SIGTERM);
    }
}

TEST_F(SioDialogRoad, ReplyLongerThanTheCapacityIsCut) {
    start({"--reply-size", "20"});
    uint8_t reply[12];
    // The peer's 20 bytes are 0 to 19, so 0xEE cannot be reply data and any write past the eighth
    // byte shows.
    std::fill(std::begin(reply), std::end(reply), 0xEE);
    ASSERT_EQ(SioDialog(&link_, reply, 1, 6, "\x01", 1, 8), 0);
    // A cut reply still returns 0 and replyLength keeps the full 20, so a caller must compare it
    // with its capacity before reading.
    EXPECT_EQ(link_.replyLength, 20);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(reply[i], i);
    for (int i = 8; i < 12; ++i)
        EXPECT_EQ(reply[i], 0xEE); // nothing beyond the capacity
}

TEST_F(SioDialogRoad, LostReplyIsRecoveredByTheResyncAndRunOnce) {
    start({"--lose", "1"});
    uint8_t reply[8];
    ASSERT_EQ(SioDialog(&link_, reply, 1, 6, "\x11\x22", 2, 8), 0);
    EXPECT_EQ(link_.replyLength, 2);
    EXPECT_EQ(reply[0], 0x11);
    // A request run again after the resync would log a second exec; the one line shows that the
    // reply came from the first run.
    EXPECT_EQ(logged("exec ").size(), 1u);
    EXPECT_EQ(logged("sync").size(), 1u);
    EXPECT_EQ(SioDialogStatistics()->resyncs.load(), 1u);
    EXPECT_EQ(SioDialog(&link_, reply, 1, 6, "\x33", 1, 8), 0); // the link goes on
    EXPECT_EQ(logged("exec ").size(), 2u);
}

TEST_F(SioDialogRoad, BadReplyLengthsResyncWithoutOverrun) {
    for (const char* fault : {"--zero-length", "--corrupt"}) {
        SCOPED_TRACE(fault);
        TearDown();
        SetUp();
        start({fault, "1"});
        uint8_t reply[4];
        ASSERT_EQ(SioDialog(&link_, reply, 1, 6, "\x44", 1, 4), 0);
        EXPECT_EQ(reply[0], 0x44);
        EXPECT_EQ(link_.replyLength, 1);
        // Both passes expect 1, so the statistics and the peer's log have to start afresh each
        // time.
        EXPECT_EQ(SioDialogStatistics()->resyncs.load(), 1u);
        EXPECT_EQ(logged("exec ").size(), 1u);
        SioClose(&link_);
        peer_.stop(SIGTERM);
    }
}

TEST_F(SioDialogRoad, ThreeFailedRecoveriesDeclareEveryLinkDead) {
    start({"--garble"});
    uint8_t reply[4];
    EXPECT_EQ(SioDialog(&link_, reply, 1, 6, "\x01", 1, 4), SIO_NO_ANSWER);
    EXPECT_TRUE(SioLinkDead());
    // Taken once the link is dead: the two refused dialogs below must not raise it, as they put
    // nothing on the line.
    const uint32_t frames = SioDialogStatistics()->framesSent.load();
    SioLink other;
    other.portNumber = 9; // never opened: the flag answers before the port is looked at
    EXPECT_EQ(SioDialog(&other, reply, 1, 6, "\x01", 1, 4), SIO_NO_ANSWER);
    EXPECT_EQ(SioDialog(&link_, reply, 1, 6, "\x01", 1, 4), SIO_NO_ANSWER);
    EXPECT_EQ(SioDialogStatistics()->framesSent.load(), frames);
    // A reset and a ping that gets through bring every link back.
    EXPECT_EQ(SioResetAndPing(&link_), 0);
    EXPECT_FALSE(SioLinkDead());
    EXPECT_EQ(SioDialog(&link_, reply, 1, 6, "\x07", 1, 4), 0);
    EXPECT_EQ(reply[0], 7);
    EXPECT_EQ(logged("reset").size(), 1u);
}

TEST_F(SioDialogRoad, AcknowledgesUntilDataAndOneShotTimeout) {
    start({"--acks", "2"});
    uint8_t reply[4];
    // The first two calls end in an acknowledge without data, and the caller repeats the request
    // until the third brings the reply. The peer still executes it only once.
    EXPECT_EQ(SioDialog(&link_, reply, 1, 6, "\x05", 1, 4), SIO_ACKNOWLEDGED);
    EXPECT_EQ(SioDialog(&link_, reply, 0, 6, "\x05", 1, 4), SIO_ACKNOWLEDGED);
    EXPECT_EQ(SioDialog(&link_, reply, 5000, 6, "\x05", 1, 4), 0);
    EXPECT_EQ(reply[0], 5);
    // The control of 5000 must not outlast its dialog: afterwards the timeout is 500 ms and the
    // one-shot mark is clear.
    EXPECT_EQ(link_.responseTimeoutMs, 500u);
    EXPECT_EQ(link_.oneShot, 0);
    EXPECT_EQ(logged("exec ").size(), 1u);
}

TEST_F(SioDialogRoad, OversizedPayloadIsRefusedBeforeSending) {
    start();
    // One byte more than the largest payload sent above, 250. The refusal returns SIO_TX_TIMEOUT
    // although no frame was sent.
    Bytes big(251, 1);
    EXPECT_EQ(SioDialog(&link_, nullptr, 1, 1, big.data(), 251, 0), SIO_TX_TIMEOUT);
    EXPECT_TRUE(logged("rx ").empty());
    EXPECT_EQ(SioDialogStatistics()->framesSent.load(), 0u);
}

} // namespace
