/*
 * Drives the chunk channel over real loopback TCP connections, where each chunk is a four-byte
 * big-endian length followed by its payload. The fixture opens a server on a port the system
 * picks. A test then joins either a full client record or a plain socket to it, the latter to
 * write streams a proper sender would not produce. Most checks run on one thread; those where a
 * send can block or a peer must vanish mid-call use helper threads and join them before the
 * records are closed.
 */
#include "qclchunk/qclComm.h"
#include "vcimsg/vci_msg.h"

#include "platform/clock.h"

#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A server record on a free loopback port and a connected client record.
struct ChunkPair : ::testing::Test {
    CSocket server{}, engineSide{}, pcSide{};
    // Host byte order, so connectRaw has to pass it through htons.
    uint16_t port = 0;

    static void SetUpTestSuite() { CSocket_SetPrinter(nullptr); }

    // Opening on port 0 lets the system choose a free port, which is then read back for the
    // clients. Test programs running side by side therefore do not collide.
    void SetUp() override {
        // A record not yet opened has no descriptor (a zeroed one would name standard input).
        CSocket_Init(&engineSide);
        CSocket_Init(&pcSide);
        ASSERT_EQ(qclServerOpen(&server, 0, 1, "127.0.0.1"), QCL_OK);
        port = CSocket_LocalPort(&server);
        ASSERT_NE(port, 0);
    }
    // Some tests have already closed a side themselves, so these calls also run on records that
    // are closed or were never connected.
    void TearDown() override {
        qclCloseChannel(&pcSide);
        qclCloseChannel(&engineSide);
        qclServerClose(&server);
    }
    // Connecting before accepting works on a single thread because the kernel completes the TCP
    // handshake for a listening socket and queues the connection until it is accepted.
    void connectPc() {
        ASSERT_EQ(qclOpenChannel(&pcSide, 0, port, "127.0.0.1"), QCL_OK);
        ASSERT_EQ(qclServerWaitForNewChannel(&server, &engineSide), QCL_OK);
        ASSERT_EQ(qclSetKeepAliveParams(&engineSide, 1, 5, 5, 1), 0);
        ASSERT_EQ(qclSetKeepAliveParams(&pcSide, 1, 5, 5, 1), 0);
    }
    // A plain socket in place of the PC, for writing arbitrary bytes.
    int connectRaw() {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(qclServerWaitForNewChannel(&server, &engineSide), QCL_OK);
        return fd;
    }
    // Receives one chunk on the engine side, waiting up to a second for it to begin.
    int recvOnEngine(Bytes* out) {
        uint64_t until = plat::monoMs() + 1000;
        for (;;) {
            QclChunk* rec = nullptr;
            int r = qclRecvChunk(&engineSide, &rec, QCL_MODE_POLL);
            if (r == QCL_OK) {
                // The bytes are copied out before the record is freed, so the caller owns nothing
                // but its own vector.
                out->assign(rec->payload, rec->payload + rec->length);
                qclFreeChunk(rec);
                return r;
            }
            // Only "nothing waiting" is tried again; an error or a closed connection ends the wait
            // at once. After the deadline the caller gets QCL_NOTHING_WAITING itself, and out is
            // left as it was.
            if (r != QCL_NOTHING_WAITING || plat::monoMs() > until) return r;
            plat::sleepMs(1);
        }
    }
};

// Builds the length field a chunk starts with, most significant byte first: 100 becomes 00 00 00
// 64.
Bytes be32(uint32_t v) {
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

TEST_F(ChunkPair, EveryMessageTypeCrossesDecodedIdentically) {
    connectPc();
    uint8_t buf[512];
    const uint8_t req[] = {0x22, 0xF1, 0x90};
    const uint8_t pairs[] = {0xFF, 0x62};
    VCI_tExpResp exp{VCI_RESP_POSITIVE, 7, 1, 0, pairs, nullptr};
    VCI_tCop cop{};
    cop.link = 0;
    cop.hCoP = 42;
    cop.numSendCycles = 1;
    cop.numRecvCycles = 1;
    cop.copType = VCI_COP_SEND_RECV;
    cop.request = req;
    cop.requestLen = 3;
    cop.numExpResp = 1;
    // The first four pattern bytes spell the identifier 0x7E8 most significant byte first, and the
    // filter length of 4 matches them.
    uint8_t mask[12] = {0xFF, 0xFF, 0xFF, 0xFF}, pattern[12] = {0, 0, 0x07, 0xE8};
    VCI_tFilterRecord filt{1, 0, 4, mask, pattern};
    const uint8_t set[] = {1, 2, 3};

    std::vector<Bytes> pcToEngine;
    // Every encoder writes into the same buf, so each message has to be copied before the next one
    // is encoded. The encoder runs as the argument of add, which means buf is already filled when
    // the copy is made.
    auto add = [&](size_t n) { pcToEngine.emplace_back(buf, buf + n); };
    add(VCI_uiEncodeOpen(buf, sizeof buf, VCI_tOpen{0, 6, 14, VCI_OPENFLAG_HIGHSPEED, 0}));
    add(VCI_uiEncodeClose(buf, sizeof buf, VCI_tClose{0}));
    add(VCI_uiEncodeCop(buf, sizeof buf, cop, &exp));
    add(VCI_uiEncodeParam(buf, sizeof buf, VCI_tParam{0, 43, VCI_TYP_PARAM_PL, 3, 0, set}));
    add(VCI_uiEncodeIoctl(buf, sizeof buf, VCI_tIoctl{255, VCI_IOCTL_VERSION, 1, 2}));
    add(VCI_uiEncodeFilter(buf, sizeof buf, 0, &filt, 1));
    // All messages are sent before the first is read. They queue up in one byte stream, and the
    // receiver has to find the borders from the length fields alone.
    for (const Bytes& m : pcToEngine)
        ASSERT_EQ(qclSendDataChunk(&pcSide, uint32_t(m.size()), m.data()), QCL_OK);
    for (const Bytes& m : pcToEngine) {
        Bytes got;
        ASSERT_EQ(recvOnEngine(&got), QCL_OK);
        EXPECT_EQ(got, m);
        VCI_tPcMsg dec{};
        EXPECT_EQ(VCI_eDecodePcMsg(got.data(), got.size(), &dec), VCI_DEC_OK);
        // The first byte of an encoded message is its command, so the decoder must report the same
        // value.
        EXPECT_EQ(dec.cmd, m[0]);
    }

    const uint8_t data[] = {0x62, 0xF1, 0x90, 'V', 'I', 'N'};
    VCI_tRsp rsp{};
    rsp.hCoP = 42;
    rsp.uniqueRespId = VCI_URID_NONE;
    rsp.acceptanceId = 7;
    rsp.txTimestamp = 1000;
    rsp.rxTimestamp = 2000;
    VCI_vSetRspRxId(&rsp, 0x7E8, 4);
    rsp.data = data;
    rsp.dataLen = sizeof data;
    std::vector<Bytes> engineToPc;
    auto addE = [&](size_t n) { engineToPc.emplace_back(buf, buf + n); };
    addE(VCI_uiEncodeRsp(buf, sizeof buf, rsp));
    addE(VCI_uiEncodeErr(buf, sizeof buf, VCI_tErr{0, 42, 3000, VCI_ACK, 0}));
    addE(VCI_uiEncodeParamReadback(buf, sizeof buf, VCI_tParamReadback{0, 43, 5, 3, set}));
    addE(VCI_uiEncodeIor(buf, sizeof buf, VCI_tIor{255, 128, QCL_VERSION, 0x2C050600}));
    addE(VCI_uiEncodeInfo(buf, sizeof buf, "0 trace text"));
    for (const Bytes& m : engineToPc)
        ASSERT_EQ(qclSendDataChunk(&engineSide, uint32_t(m.size()), m.data()), QCL_OK);
    for (const Bytes& m : engineToPc) {
        uint8_t* got = nullptr;
        // This call returns the payload length rather than a status, and hands over a buffer that
        // is given back with qclReleaseDataChunk.
        int n = qclRecvDataChunk(&pcSide, &got, QCL_MODE_WAIT);
        ASSERT_EQ(n, int(m.size()));
        EXPECT_EQ(Bytes(got, got + n), m);
        VCI_tEngineMsg dec{};
        EXPECT_EQ(VCI_eDecodeEngineMsg(got, size_t(n), &dec), VCI_DEC_OK);
        if (dec.type == VCI_CMD_RSP) {
            EXPECT_EQ(dec.rsp.txTimestamp, 1000u);
            EXPECT_EQ(VCI_uiRspRxId(dec.rsp), 0x7E8u);
            EXPECT_EQ(Bytes(dec.rsp.data, dec.rsp.data + dec.rsp.dataLen),
                      Bytes(data, data + sizeof data));
        }
        if (dec.type == VCI_CMD_INFO) {
            EXPECT_STREQ(dec.info.text, "0 trace text");
        }
        qclReleaseDataChunk(got);
    }
}

TEST_F(ChunkPair, PayloadsBeyondTheSendBufferArriveWhole) {
    connectPc();
    // The odd 123 bytes keep the size from being a multiple of the send buffer, so the last piece
    // is a partial one.
    Bytes big(3 * CSOCKET_SEND_BUFFER_SIZE + 123);
    // The pattern repeats only every 256 bytes, so a piece that is lost, doubled or shifted by
    // another distance shows up in the comparison.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = uint8_t(i * 7);
    // A send this large may block until the other end reads, so it needs its own thread while this
    // one receives.
    std::thread sender(
        [&] { EXPECT_EQ(qclSendDataChunk(&pcSide, uint32_t(big.size()), big.data()), QCL_OK); });
    Bytes got;
    EXPECT_EQ(recvOnEngine(&got), QCL_OK);
    sender.join();
    EXPECT_EQ(got, big);
}

// Only the length field crosses the wire, and a null data pointer is accepted with length 0. The
// receiver still gets a record it must free, which tells an empty chunk from no chunk.
TEST_F(ChunkPair, ZeroLengthChunkGivesAnEmptyRecord) {
    connectPc();
    ASSERT_EQ(qclSendDataChunk(&pcSide, 0, nullptr), QCL_OK);
    QclChunk* rec = nullptr;
    ASSERT_EQ(qclRecvChunk(&engineSide, &rec, QCL_MODE_WAIT), QCL_OK);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->length, 0u);
    qclFreeChunk(rec);
}

TEST_F(ChunkPair, PollWithNothingWaiting) {
    connectPc();
    QclChunk* rec = nullptr;
    EXPECT_EQ(qclRecvChunk(&engineSide, &rec, QCL_MODE_POLL), QCL_NOTHING_WAITING);
    // Mode 0 reports the same idle channel as 0 where poll mode has its own code; neither leaves a
    // record behind.
    EXPECT_EQ(qclRecvChunk(&engineSide, &rec, 0), 0);
    EXPECT_EQ(rec, nullptr);
    // Starts as a non-null value so that the null found afterwards proves the call stored it.
    uint8_t* buf = reinterpret_cast<uint8_t*>(1);
    EXPECT_EQ(qclRecvDataChunk(&pcSide, &buf, QCL_MODE_WAIT), 0); // 700 ms, then nothing
    EXPECT_EQ(buf, nullptr);
}

TEST_F(ChunkPair, LengthFieldSplitAcrossSegmentsKeepsTheStreamInStep) {
    int fd = connectRaw();
    int one = 1;
    // Without this the kernel may hold back small writes to merge them, and the split would not
    // reach the receiver as intended.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Half of a length field. If these two bytes were dropped, the next four, 00 02 01 07, would
    // be read as a length of 131335.
    Bytes first = {0x00, 0x00};
    Bytes rest = {0x00, 0x02, 0x01, 0x07};
    Bytes second = {0x00, 0x00, 0x00, 0x02, 0x01, 0x08};
    std::thread writer([&] {
        write(fd, first.data(), first.size());
        plat::sleepMs(150);
        write(fd, rest.data(), rest.size());
        write(fd, second.data(), second.size());
    });
    Bytes got;
    EXPECT_EQ(recvOnEngine(&got), QCL_OK);
    EXPECT_EQ(got, (Bytes{0x01, 0x07}));
    // The second chunk comes out right only if the first consumed exactly its six bytes.
    EXPECT_EQ(recvOnEngine(&got), QCL_OK);
    EXPECT_EQ(got, (Bytes{0x01, 0x08}));
    writer.join();
    close(fd);
}

TEST_F(ChunkPair, PeerClosingMidPayloadGivesClosedAndNoRecord) {
    int fd = connectRaw();
    Bytes partial = be32(100);
    // The length promises 100 bytes but only 10 follow, so the receiver is inside the payload when
    // the connection ends.
    partial.insert(partial.end(), 10, 0xAA);
    write(fd, partial.data(), partial.size());
    close(fd);
    QclChunk* rec = nullptr;
    EXPECT_EQ(qclRecvChunk(&engineSide, &rec, QCL_MODE_WAIT), QCL_CLOSED);
    EXPECT_EQ(rec, nullptr);
    EXPECT_EQ(engineSide.bOpen, 0);
}

TEST_F(ChunkPair, OversizedLengthIsAReceiveErrorWithoutAllocating) {
    int fd = connectRaw();
    // Nearly 4 GiB. No payload follows, and the socket stays open until after the check, so the
    // error has to come from the length itself and not from a closed peer.
    Bytes huge = be32(0xFFFFFFF0u);
    write(fd, huge.data(), huge.size());
    QclChunk* rec = nullptr;
    EXPECT_EQ(qclRecvChunk(&engineSide, &rec, QCL_MODE_WAIT), QCL_ERROR);
    EXPECT_EQ(rec, nullptr);
    close(fd);
}

TEST_F(ChunkPair, SendToAClosedPeerIsReported) {
    connectPc();
    qclCloseChannel(&pcSide);
    Bytes msg(2000, 0x55);
    int r = QCL_OK;
    // The first sends may still land in the kernel buffer before the reset comes back.
    for (int i = 0; i < 50 && r == QCL_OK; ++i) {
        // The loop stops at the first failure and gives the reset up to 50 pauses of 5 ms to
        // arrive.
        r = qclSendDataChunk(&engineSide, uint32_t(msg.size()), msg.data());
        plat::sleepMs(5);
    }
    EXPECT_EQ(r, QCL_ERROR);
    // Once a send has failed, a later short one must fail too.
    EXPECT_EQ(qclSendDataChunk(&engineSide, 2, msg.data()), QCL_ERROR);
}

// The PC library receives on one thread and sends on others: when the engine goes away, the
// thread that notices ends the connection for all, and the record stays whole until its owner
// closes it once both have stopped.
TEST_F(ChunkPair, APeerLostUnderASenderAndAReceiverEndsBothAndKeepsTheRecordForItsOwner) {
    connectPc();
    // Each thread ends only on a failure of its direction: the joins are the check that both saw
    // the loss.
    std::thread sender([&] {
        const Bytes msg(700, 0x5A);
        while (qclSendDataChunk(&pcSide, uint32_t(msg.size()), msg.data()) == QCL_OK) {
        }
    });
    std::thread receiver([&] {
        for (;;) {
            uint8_t* buf = nullptr;
            const int n = qclRecvDataChunk(&pcSide, &buf, QCL_MODE_WAIT);
            // Runs on every pass, including those where a time-out or a failure left buf null.
            qclReleaseDataChunk(buf);
            // A result of 0 only means that nothing came in time, so the thread goes on; a
            // negative one is the loss it waits for.
            if (n < 0) return;
        }
    });
    Bytes got;
    EXPECT_EQ(recvOnEngine(&got), QCL_OK); // the sender is under way (the threads end either way)
    qclCloseChannel(&engineSide);
    sender.join();
    receiver.join();
    // The loss clears bOpen but leaves the descriptor open. If a thread closed it, the system
    // could give the same number to another file while the other thread was still using it.
    EXPECT_EQ(pcSide.bOpen, 0);
    EXPECT_GE(pcSide.hSocket, 0); // the owner's to close
    uint8_t byte = 0;
    EXPECT_EQ(CSocket_Send(&pcSide, &byte, 1), -1);
    EXPECT_EQ(CSocket_Receive(&pcSide, &byte, 1, 0), CSOCKET_ERROR);
    // Both threads have been joined, so nobody uses the descriptor any more when it is closed and
    // set negative.
    qclCloseChannel(&pcSide);
    EXPECT_LT(pcSide.hSocket, 0);
}

// Runs without the fixture and so sets the printer itself. The first server is still listening
// when the second asks for its port.
TEST(Chunk, ServerOpenOnABusyPortFails) {
    CSocket_SetPrinter(nullptr);
    CSocket a{}, b{};
    ASSERT_EQ(qclServerOpen(&a, 0, 1, "127.0.0.1"), QCL_OK);
    EXPECT_EQ(qclServerOpen(&b, CSocket_LocalPort(&a), 1, "127.0.0.1"), QCL_SERVER_OPEN_FAILED);
    qclServerClose(&a);
    EXPECT_EQ(qclGetVersion(), 0x01081000u);
    EXPECT_EQ(qclGetChannelState(1), 0);
    EXPECT_EQ(qclGetChannelState(0), -2);
}

} // namespace
