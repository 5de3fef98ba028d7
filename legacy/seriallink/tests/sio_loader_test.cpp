/*
 * Runs the serial loader's steps against a scripted far end: boot code, boot character, segments
 * with check words or echoes, and the op code load. A test gives a LinePeer handlers that answer
 * bytes or line changes, opens link_ on its port, fills in the fields the call needs, and compares
 * the result with what the peer saw. Handlers have to be in place before the line change or byte
 * they answer, and where traffic is counted the peer is cleared after the open. The rows of a test
 * share link_, so each closes it and the next takes another port.
 */
#include "legacysio/sio_dialog.h"
#include "legacysio/sio_loader.h"
#include "line_peer.h"

#include "legacydrv/tl_trace.h"
#include "serialline/serial_line_frames.h"

#include <string>

namespace {

using siotest::Bytes;
using siotest::LinePeer;
using siotest::virtualMs;

// A boot code block: two bytes, two more, u16 length, the code (0x00, 0x01, ...).
Bytes bootBlock(uint32_t length) {
    // The length goes low byte first: 961 is 0x03C1 and is stored as 0xC1, 0x03. The code bytes
    // count up and start again at 0 after 255, so a lost or shifted byte shows in a comparison.
    Bytes b{0xB0, 0x07, 0, 0, uint8_t(length), uint8_t(length >> 8)};
    for (uint32_t i = 0; i < length; ++i)
        b.push_back(uint8_t(i));
    return b;
}

// A segment record: address, length, data, check word.
Bytes segment(uint32_t address, const Bytes& data, uint16_t check) {
    // Address and length go low byte first: 450 bytes at 0x100 give 00 01 00 00 C2 01. The check
    // word at the end is the answer the loader is to expect from the slave, which takes only the
    // header and the data.
    Bytes s{uint8_t(address),       uint8_t(address >> 8), uint8_t(address >> 16),
            uint8_t(address >> 24), uint8_t(data.size()),  uint8_t(data.size() >> 8)};
    for (uint8_t b : data)
        s.push_back(b);
    s.push_back(uint8_t(check));
    s.push_back(uint8_t(check >> 8));
    return s;
}

class SioLoader : public siotest::SioTest {
  protected:
    void SetUp() override {
        SioTest::SetUp();
        SioDialogResetProcessState();
    }
    void TearDown() override {
        SioClose(&link_);
        SioResetProcessState();
        SioDialogResetProcessState();
        // The hook can still hold the address of a string local to a test, which is gone by now.
        PromptSetHook(nullptr, nullptr);
        SioTest::TearDown();
    }
    void open(int port, uint8_t kind) {
        link_.portNumber = uint16_t(port);
        link_.kind = kind;
        ASSERT_EQ(SioOpenBootstrapLink(&link_), 0);
        // Waits for the open's own traffic to leave, so that none of it arrives after a test has
        // cleared the peer.
        ASSERT_EQ(SioWaitTxEmpty(&link_), 0);
    }
    // The slave's bootstrap loader: counts what comes after the reset and answers at the
    // byte counts of the protocol (controller id after the 0x00, sync after 32 code bytes,
    // handshake after all 960).
    static void bootLoader(LinePeer& peer, bool dtrKind, uint8_t sync) {
        // The count goes on from one delivery to the next, so the answers fall at the same byte
        // however the writes are cut. It is shared with the handler, which lives on after this
        // function returns.
        auto count = std::make_shared<size_t>(0);
        peer.setOnData([=](const Bytes& d) {
            Bytes out;
            for (size_t i = 0; i < d.size(); ++i) {
                const size_t n = ++*count;
                if (n == 1 && dtrKind) out.push_back(0xC5);
                // Byte 1 is the 0x00, so the 33rd byte is the last of the first 32 code bytes and
                // the 961st the last of the padded 960.
                if (n == 1 + 32) out.push_back(sync);
                if (n == 1 + 960) out.push_back('X');
            }
            return out;
        });
    }

    SioLink link_;
};

TEST_F(SioLoader, BootCodeIsPaddedTo960BytesInPiecesOfTen) {
    struct Row {
        uint32_t length;
        std::vector<size_t> padFrames; // the sizes of the last writes
    };
    // The padding is 960 less the length, in tens with the rest last: 100 leaves 860, which is 86
    // writes of 10; 955 leaves one of 5; 32 leaves 928, which is 92 of 10 and one of 8.
    for (const Row& r : {Row{960, {}}, Row{100, std::vector<size_t>(86, 10)}, Row{955, {5}},
                         Row{32, [] {
                                 std::vector<size_t> v(92, 10);
                                 v.push_back(8);
                                 return v;
                             }()}}) {
        SCOPED_TRACE(r.length);
        // The lengths 960, 100, 955 and 32 leave 1, 2, 3 and 4 when divided by 7, so the rows get
        // ports 11 to 14 and a peer each.
        LinePeer& com = peer(int(10 + r.length % 7));
        bootLoader(com, false, 'V');
        open(int(10 + r.length % 7), SIO_KIND_OSPREY);
        com.clear();
        const Bytes block = bootBlock(r.length);
        const SioBootCode code{1, block.data()};
        link_.bootCode = &code;
        ASSERT_EQ(SioBootstrap(&link_), 0);
        ASSERT_EQ(SioWaitTxEmpty(&link_), 0);
        const Bytes got = com.received();
        ASSERT_EQ(got.size(), 961u);
        EXPECT_EQ(got[0], 0x00);
        // The six header bytes of the block are not sent; the code follows right after the 0x00.
        EXPECT_EQ(Bytes(got.begin() + 1, got.begin() + 1 + r.length),
                  Bytes(block.begin() + 6, block.end()));
        EXPECT_EQ(Bytes(got.begin() + 1 + r.length, got.end()), Bytes(960 - r.length, 0xFF));
        const auto frames = com.frameSizes();
        ASSERT_GE(frames.size(), r.padFrames.size());
        // Only the last writes are compared, as many as the row names; how the earlier bytes are
        // cut is left open.
        EXPECT_EQ(std::vector<size_t>(frames.end() - long(r.padFrames.size()), frames.end()),
                  r.padFrames);
        if (r.padFrames.empty()) {
            EXPECT_EQ(frames.back(), 960u - 32u); // the code after its first 32 bytes, unpadded
        }
        SioClose(&link_);
    }
}

TEST_F(SioLoader, BootSyncByKind) {
    struct Row {
        uint8_t kind;
        uint8_t sync;
        int16_t result;
    };
    int port = 20;
    // With the DTR kind 'V' is refused and 'W' taken as the sync, while the Osprey kind goes on
    // with either letter.
    for (const Row& r : {Row{SIO_KIND_DTR, 'V', SIO_UNEXPECTED}, Row{SIO_KIND_DTR, 'W', 0},
                         Row{SIO_KIND_OSPREY, 'V', 0}, Row{SIO_KIND_OSPREY, 'W', 0}}) {
        SCOPED_TRACE(std::to_string(r.kind) + " " + char(r.sync));
        LinePeer& com = peer(++port);
        bootLoader(com, r.kind == SIO_KIND_DTR, r.sync);
        open(port, r.kind);
        const Bytes block = bootBlock(200);
        const SioBootCode code{1, block.data()};
        link_.bootCode = &code;
        EXPECT_EQ(SioBootstrap(&link_), r.result);
        SioClose(&link_);
    }
}

TEST_F(SioLoader, TooLongBootCodeIsRefusedAfterTheMessage) {
    LinePeer& com = peer(5);
    open(5, SIO_KIND_OSPREY);
    com.clear();
    std::string shown;
    PromptSetHook([](void* c, const char*, uint32_t,
                     const char* text) { *static_cast<std::string*>(c) = text; },
                  &shown);
    // One byte over the limit, so the smallest length that is refused; the padding test shows that
    // 960 still goes through.
    const Bytes block = bootBlock(961);
    const SioBootCode code{1, block.data()};
    link_.bootCode = &code;
    EXPECT_EQ(SioBootstrap(&link_), SIO_LOAD_FAILED);
    EXPECT_EQ(shown, "Boot code is too long (961, max 960)!\n");
    ASSERT_EQ(SioWaitTxEmpty(&link_), 0);
    EXPECT_TRUE(com.received().empty());
    EXPECT_TRUE(com.lines().empty()); // not even a reset
}

TEST_F(SioLoader, LoadWithoutBootCodeAsksForItHavingOnlyOpenedThePort) {
    LinePeer& com = peer(5);
    link_.portNumber = 5;
    link_.kind = SIO_KIND_OSPREY;
    link_.requestedLoaderMode = SIO_MODE_CHECKED;
    const Bytes seg = segment(0, {}, 0);
    const uint8_t* list[] = {seg.data(), seg.data()};
    EXPECT_EQ(SioLoaderRun(&link_, nullptr, list), SIO_NEED_BOOT_CODE);
    EXPECT_EQ(link_.open, 1);
    ASSERT_EQ(SioWaitTxEmpty(&link_), 0);
    EXPECT_TRUE(com.received().empty());
    EXPECT_EQ(com.lines(), (std::vector<uint8_t>{0})); // the open's lines, no reset
    EXPECT_EQ(com.baud(), 115200u);
}

// The slave's loaded boot code: takes segments (6 header bytes and the data), answers each
// with a check word (the PC sends its first byte back) and, after the end segment, restarts
// with 0x93. The wire takes its byte times on the virtual clock.
struct SegmentSlave {
    bool rightWords = true;
    size_t expected = 0; // bytes of the segment being taken, 0 before its header is complete
    Bytes header;
    size_t got = 0, echo = 0, segments = 0;
    std::vector<uint32_t> addresses;

    Bytes take(const Bytes& d, uint16_t (*checkOf)(uint32_t address)) {
        // Each delivery moves the virtual clock by its time on the wire, which helps the loader's
        // time limit to run out when a segment is repeated over and over.
        siotest::advanceUs(serialline::byteTimeUs(d.size(), 115200));
        Bytes out;
        for (uint8_t b : d) {
            // The byte the PC sends back after a check word is not part of the next segment; taken
            // as one, it would shift that header by a byte.
            if (echo > 0) {
                --echo;
                continue;
            }
            if (header.size() < 6) {
                header.push_back(b);
                if (header.size() == 6) {
                    expected = size_t(header[4] | header[5] << 8);
                    got = 0;
                }
            } else {
                ++got;
            }
            // Tested after header bytes as well as after data, so a segment without data is
            // complete with its sixth header byte.
            if (header.size() == 6 && got == expected) {
                const uint32_t address = uint32_t(header[0] | header[1] << 8);
                addresses.push_back(address);
                ++segments;
                // 0xDEAD differs from the check words in the segments of these tests, so a slave
                // with wrong words is not believed once.
                const uint16_t w = rightWords ? checkOf(address) : uint16_t(0xDEAD);
                out.push_back(uint8_t(w));
                out.push_back(uint8_t(w >> 8));
                echo = 1;
                // Address 0 alone is not enough: the end segment is the one that has no data
                // either.
                const bool end = address == 0 && expected == 0;
                header.clear();
                if (end && rightWords) out.push_back(0x93);
            }
        }
        return out;
    }
};

TEST_F(SioLoader, SegmentsWithCheckWords) {
    struct Row {
        bool rightWords;
        int16_t result;
    };
    int port = 30;
    for (const Row& r : {Row{true, 0}, Row{false, SIO_NO_ANSWER}}) {
        SCOPED_TRACE(r.rightWords);
        LinePeer& com = peer(++port);
        auto slave = std::make_shared<SegmentSlave>();
        slave->rightWords = r.rightWords;
        com.setOnData([slave](const Bytes& d) {
            return slave->take(d, [](uint32_t a) { return uint16_t(0x1000 + a); });
        });
        open(port, SIO_KIND_OSPREY);
        Bytes big(450);
        for (size_t i = 0; i < big.size(); ++i)
            big[i] = uint8_t(i * 7);
        // The check words match what the slave works out, 0x1000 plus the address: 0x1100, 0x1200
        // and, for the end, 0x1000. The first list entry does not go out as a segment, as the
        // addresses below begin with 0x100.
        const Bytes head = segment(0, {}, 0), s1 = segment(0x100, big, 0x1100),
                    s2 = segment(0x200, {1, 2, 3}, 0x1200), end = segment(0, {}, 0x1000);
        const uint8_t* list[] = {head.data(), s1.data(), s2.data(), end.data()};
        link_.imageList = list;
        // SioSendSegments is called directly, so the mode, the state, the time limit and the
        // running stopwatch are set by hand. The stopwatch starts last, so that the limit covers
        // the sending only.
        link_.loaderMode = SIO_MODE_CHECKED;
        link_.loaderState = 10;
        link_.loaderTimeLimitMs = SIO_LOADER_TIME_LIMIT_MS;
        OSStopwatchStart(&link_.loaderStopwatch);
        const uint64_t t0 = virtualMs();
        int16_t res;
        // A positive result means that there is more to do; 0 or an error ends the loop.
        while ((res = SioSendSegments(&link_)) > 0) {
        }
        EXPECT_EQ(res, r.result);
        const auto addresses = com.inspect([&] { return slave->addresses; });
        if (r.rightWords) {
            EXPECT_EQ(addresses, (std::vector<uint32_t>{0x100, 0x200, 0}));
        } else {
            // The same segment again and again until the 25 s of the loader ran out.
            EXPECT_GE(virtualMs() - t0, 25000u);
            EXPECT_LE(virtualMs() - t0, 25100u);
            EXPECT_GT(addresses.size(), 10u);
            for (uint32_t a : addresses)
                ASSERT_EQ(a, 0x100u);
        }
        SioClose(&link_);
    }
}

TEST_F(SioLoader, OpCodeLoadEndsAtTheEndWord) {
    struct Row {
        uint16_t greeting;
        int16_t result;
    };
    int port = 40;
    for (const Row& r : {Row{0x5532, 0}, Row{0x5533, SIO_UNEXPECTED}}) {
        LinePeer& com = peer(++port);
        // The greeting comes when the PC raises DTR; then each segment is answered with its
        // check word (the end segment with 0x9887), and each 0xAA 0x33 with a word.
        auto state = std::make_shared<SegmentSlave>();
        // The greeting goes out low byte first, so 0x5532 is sent as 0x32, 0x55 and the refused
        // 0x5533 differs in the first byte.
        com.setOnLines([r](uint8_t lines, size_t) {
            return lines & serialline::kDtr ? Bytes{uint8_t(r.greeting), uint8_t(r.greeting >> 8)}
                                            : Bytes{};
        });
        auto skipGreetingEcho = std::make_shared<bool>(true);
        com.setOnData([state, skipGreetingEcho](const Bytes& d) {
            Bytes in = d;
            // The PC's first byte is its echo of the greeting; left in, it would be taken for the
            // first header byte of a segment.
            if (*skipGreetingEcho && !in.empty()) {
                in.erase(in.begin());
                *skipGreetingEcho = false;
            }
            // Looked for before take sees the bytes, which would otherwise count them as the start
            // of a header. The comparison is with the whole delivery, so the two bytes have to
            // arrive together and alone.
            if (in == Bytes{0xAA, 0x33}) {
                state->echo = 1; // the PC sends the answer's first byte back
                return Bytes{0x01, 0x00};
            }
            Bytes out =
                state->take(in, [](uint32_t a) { return uint16_t(a ? 0x2000 + a : 0x9887); });
            // take adds 0x93 after the end segment, but this load ends at the word 0x9887 itself.
            // The check words end in 0x23 and 0x98, so only the restart byte is dropped here.
            if (!out.empty() && out.back() == 0x93) out.pop_back();
            return out;
        });
        open(port, SIO_KIND_OSPREY);
        const Bytes head = segment(0, {}, 0), s1 = segment(0x300, {9, 8, 7, 6, 5}, 0x2300),
                    end = segment(0, {}, 0);
        const uint8_t* list[] = {head.data(), s1.data(), end.data()};
        link_.imageList = list;
        // Raising DTR brings the greeting, so it comes after the handlers and the image list are
        // in place.
        ASSERT_EQ(SioSetDtr(&link_, true), 0);
        EXPECT_EQ(SioLoadOpCode(&link_), r.result);
        // The answer time-out has to stand at 500 ms after a load that failed as well as after one
        // that went through.
        EXPECT_EQ(link_.responseTimeoutMs, 500u);
        if (r.result == 0) {
            EXPECT_EQ(com.inspect([&] { return state->addresses; }),
                      (std::vector<uint32_t>{0x300, 0}));
        }
        SioClose(&link_);
    }
}

TEST_F(SioLoader, BootCharacterByKind) {
    struct Row {
        uint8_t kind;
        uint8_t answer;
        int16_t result;
        size_t bytesSeen; // 0x00 and, for kind 0xB5, the first stage; per attempt
    };
    int port = 50;
    // 33 bytes are the 0x00 and the 32 of the first stage, and 66 are two such attempts: 'W' is
    // refused twice before the error is returned, although SioBootstrap accepts it for the same
    // kind. The DTR kind expects its own kind value as the answer.
    for (const Row& r : {Row{SIO_KIND_OSPREY, 'V', 0, 33}, Row{SIO_KIND_DTR, SIO_KIND_DTR, 0, 1},
                         Row{SIO_KIND_OSPREY, 'W', SIO_UNEXPECTED, 66}, Row{0x11, 'V', 0, 1}}) {
        SCOPED_TRACE(port);
        LinePeer& com = peer(++port);
        const size_t perAttempt = r.kind == SIO_KIND_OSPREY ? 33 : 1;
        auto count = std::make_shared<size_t>(0);
        com.setOnData([=](const Bytes& d) {
            Bytes out;
            // Answers at the last byte of each attempt: at bytes 33 and 66 for the Osprey kind, at
            // every byte for the others.
            for (size_t i = 0; i < d.size(); ++i)
                if (++*count % perAttempt == 0) out.push_back(r.answer);
            return out;
        });
        open(port, r.kind);
        com.clear();
        EXPECT_EQ(SioWaitBootChar(&link_), r.result);
        ASSERT_EQ(SioWaitTxEmpty(&link_), 0);
        EXPECT_EQ(com.received().size(), r.bytesSeen);
        SioClose(&link_);
    }
}

TEST_F(SioLoader, SegmentsWithEcho) {
    struct Row {
        int wrongAt; // the data byte the slave echoes wrongly (-1: none)
        int16_t result;
    };
    int port = 60;
    for (const Row& r : {Row{-1, 0}, Row{5, SIO_UNEXPECTED}}) {
        SCOPED_TRACE(r.wrongAt);
        LinePeer& com = peer(++port);
        // The boot code says it is ready with one byte, then echoes every data byte of each
        // segment after its six header bytes; after the end segment it restarts.
        com.setOnLines(
            [](uint8_t lines, size_t) { return lines & serialline::kDtr ? Bytes{'G'} : Bytes{}; });
        struct Echo {
            Bytes header;
            size_t left = 0;
            int seen = 0;
        };
        auto e = std::make_shared<Echo>();
        const int wrongAt = r.wrongAt;
        com.setOnData([e, wrongAt](const Bytes& d) {
            Bytes out;
            for (uint8_t b : d) {
                if (e->header.size() < 6) {
                    e->header.push_back(b);
                    if (e->header.size() == 6) {
                        e->left = size_t(e->header[4] | e->header[5] << 8);
                        // A segment without data has nothing to echo, so the restart byte comes
                        // right after its sixth header byte.
                        if (e->left == 0) {
                            e->header.clear();
                            out.push_back(0x93);
                        }
                    }
                    continue;
                }
                // seen counts the data bytes from 0 over all segments, so a wrongAt of 5 hits the
                // sixth, which comes back as 0x3D instead of 0x3C. With -1 the count does not
                // match and every echo is right.
                out.push_back(e->seen++ == wrongAt ? uint8_t(b ^ 1) : b);
                if (--e->left == 0) e->header.clear();
            }
            return out;
        });
        open(port, SIO_KIND_OSPREY);
        const Bytes head = segment(0, {}, 0), s1 = segment(0x10, Bytes(300, 0x3C), 0),
                    end = segment(0, {}, 0);
        const uint8_t* list[] = {head.data(), s1.data(), end.data()};
        link_.imageList = list;
        link_.loaderMode = SIO_MODE_ECHOED;
        link_.loaderState = 10;
        link_.loaderTimeLimitMs = SIO_LOADER_TIME_LIMIT_MS;
        OSStopwatchStart(&link_.loaderStopwatch);
        // The peer's 'G' comes with DTR, so the image list, the loader fields and the stopwatch
        // are ready before it is raised.
        ASSERT_EQ(SioSetDtr(&link_, true), 0);
        int16_t res;
        while ((res = SioSendSegmentsEcho(&link_)) > 0) {
        }
        EXPECT_EQ(res, r.result);
        SioClose(&link_);
    }
}

} // namespace
