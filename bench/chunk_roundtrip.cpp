// Round trip through the chunk channel on loopback: the client sends a primitive, the server
// decodes it and answers with response data and an acknowledge. The same bytes are then sent
// through a plain TCP echo, and the ratio of the two is the cost of the channel. The two take
// turns a few times in the run and each keeps its best and its median time: on a shared
// machine a single pass of each mostly measures where and how soon the threads were woken.
#include "qclchunk/qclComm.h"
#include "vcimsg/vci_msg.h"

#include "platform/clock.h"
#include "platform/net.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRounds = 20000;

std::vector<uint8_t> copMessage() {
    static const uint8_t req[] = {0x22, 0xF1, 0x90};
    static const uint8_t pairs[] = {0xFF, 0x62};
    VCI_tExpResp exp{VCI_RESP_POSITIVE, 7, 1, 0, pairs, nullptr};
    VCI_tCop cop{};
    cop.hCoP = 1;
    cop.numSendCycles = 1;
    cop.numRecvCycles = 1;
    cop.copType = VCI_COP_SEND_RECV;
    cop.request = req;
    cop.requestLen = 3;
    cop.numExpResp = 1;
    std::vector<uint8_t> m(VCI_uiSizeCop(cop, &exp));
    VCI_uiEncodeCop(m.data(), m.size(), cop, &exp);
    return m;
}

double chunkRoundTripsUs(const std::vector<uint8_t>& cop, size_t* answerBytes) {
    CSocket server{}, engine{}, pc{};
    qclServerOpen(&server, 0, 1, "127.0.0.1");
    uint16_t port = CSocket_LocalPort(&server);
    std::thread t([&] {
        qclServerWaitForNewChannel(&server, &engine);
        const uint8_t data[] = {0x62, 0xF1, 0x90, 'W', 'V', 'W', 'Z', 'Z', 'Z', '1',
                                'J',  'Z',  '3',  'W', '3', '8', '6', '7', '5', '2'};
        uint8_t out[256];
        for (int i = 0; i < kRounds; ++i) {
            QclChunk* rec = nullptr;
            int r;
            do {
                r = qclRecvChunk(&engine, &rec, QCL_MODE_WAIT);
            } while (r == 0 && !rec);
            if (!rec) return;
            VCI_tPcMsg m{};
            VCI_eDecodePcMsg(rec->payload, rec->length, &m);
            VCI_tRsp rsp{};
            rsp.link = m.cop.link;
            rsp.hCoP = m.cop.hCoP;
            rsp.uniqueRespId = VCI_URID_NONE;
            rsp.acceptanceId = 7;
            VCI_vSetRspRxId(&rsp, 0x7E8, 4);
            rsp.data = data;
            rsp.dataLen = sizeof data;
            size_t n = VCI_uiEncodeRsp(out, sizeof out, rsp);
            qclSendDataChunkNoFlush(&engine, uint32_t(n), out);
            n = VCI_uiEncodeErr(out, sizeof out, VCI_tErr{m.cop.link, m.cop.hCoP, 0, VCI_ACK, 0});
            // The engine's end sends without the process's send lock, as the engine's own
            // single thread does in its own process: here both ends share one process, and a
            // client held inside its send while it wakes this thread would make the answer
            // wait on a lock no real pair of ends shares.
            qclSendDataChunkNoFlush(&engine, uint32_t(n), out);
            CSocket_Flush(&engine);
            qclFreeChunk(rec);
        }
    });
    qclOpenChannel(&pc, 0, port, "127.0.0.1");
    *answerBytes = 4 + VCI_uiSizeRsp(20) + 4 + VCI_LEN_ERR;
    uint64_t start = plat::monoUs();
    for (int i = 0; i < kRounds; ++i) {
        qclSendDataChunk(&pc, uint32_t(cop.size()), cop.data());
        for (int k = 0; k < 2; ++k) {
            uint8_t* buf = nullptr;
            int n;
            do {
                n = qclRecvDataChunk(&pc, &buf, QCL_MODE_WAIT);
            } while (n == 0 && !buf);
            qclReleaseDataChunk(buf);
        }
    }
    uint64_t took = plat::monoUs() - start;
    t.join();
    qclCloseChannel(&pc);
    qclCloseChannel(&engine);
    qclServerClose(&server);
    return double(took) / kRounds;
}

bool readExact(int fd, uint8_t* p, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = recv(fd, p + got, n - got, 0);
        if (r <= 0) return false;
        got += size_t(r);
    }
    return true;
}

double echoRoundTripsUs(size_t requestBytes, size_t answerBytes) {
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(ls, 1);
    uint16_t port = plat::localPort(ls);
    std::thread t([&] {
        int fd = accept(ls, nullptr, nullptr);
        plat::setNoDelay(fd, true);
        std::vector<uint8_t> in(requestBytes), out(answerBytes, 0x55);
        for (int i = 0; i < kRounds; ++i) {
            if (!readExact(fd, in.data(), in.size())) break;
            plat::sendAll(fd, out.data(), out.size());
        }
        close(fd);
    });
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    a.sin_port = htons(port);
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    plat::setNoDelay(fd, true);
    std::vector<uint8_t> req(requestBytes, 0x22), ans(answerBytes);
    uint64_t start = plat::monoUs();
    for (int i = 0; i < kRounds; ++i) {
        plat::sendAll(fd, req.data(), req.size());
        readExact(fd, ans.data(), ans.size());
    }
    uint64_t took = plat::monoUs() - start;
    t.join();
    close(fd);
    close(ls);
    return double(took) / kRounds;
}

} // namespace

int main() {
    CSocket_SetPrinter(nullptr);
    std::vector<uint8_t> cop = copMessage();
    size_t answerBytes = 0;
    constexpr int kTurns = 5;
    std::vector<double> chunk, echo;
    for (int turn = 0; turn < kTurns; ++turn) {
        chunk.push_back(chunkRoundTripsUs(cop, &answerBytes));
        echo.push_back(echoRoundTripsUs(4 + cop.size(), answerBytes));
    }
    std::sort(chunk.begin(), chunk.end());
    std::sort(echo.begin(), echo.end());
    const double chunkMedian = chunk[kTurns / 2], echoMedian = echo[kTurns / 2];
    printf("chunk round trip (COP -> RSP + ERR): best %.2f us, median %.2f us\n", chunk[0],
           chunkMedian);
    printf("plain TCP echo of the same bytes:    best %.2f us, median %.2f us\n", echo[0],
           echoMedian);
    printf("ratio: best %.3f, median %.3f (goal <= 1.3), %d turns each\n", chunk[0] / echo[0],
           chunkMedian / echoMedian, kTurns);
    return 0;
}
