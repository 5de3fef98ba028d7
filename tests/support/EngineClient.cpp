/*
 * Speaks the engine link from the PC's side over one chunk channel and builds the messages sent on
 * it. connect() has to succeed before anything else. Sending goes through sendRaw() and receiving
 * through next(), on which collect(), silent(), ioctl() and the link commands are built. They
 * share one incoming stream, so a message that one call reads and passes over is gone for later
 * calls.
 */
#include "EngineClient.h"

#include "platform/net.h"

#include <ctime>
#include <unistd.h>

namespace vtest {

namespace {
// Real time for the client's own waits: tests may drive the platform clock virtually. (The
// demo uses this client too, and the demo does not link the test kit.)
uint64_t realMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}
void realSleepMs(unsigned ms) {
    usleep(ms * 1000u);
}
} // namespace

CEngineClient::~CEngineClient() {
    close();
}

// A failed attempt closes the channel before the next try 20 ms later. With timeoutMs 0 no attempt
// is made at all.
bool CEngineClient::connect(uint16_t port, int timeoutMs) {
    CSocket_SetPrinter(nullptr);
    uint64_t until = realMs() + uint64_t(timeoutMs);
    while (realMs() < until) {
        if (qclOpenChannel(&ch_, 0, port, "127.0.0.1") == QCL_OK) {
            connected_ = true;
            return true;
        }
        qclCloseChannel(&ch_);
        realSleepMs(20);
    }
    return false;
}

void CEngineClient::close() {
    if (connected_) qclCloseChannel(&ch_);
    connected_ = false;
}

bool CEngineClient::send(const Bytes& msg) {
    return sendRaw(msg.data(), msg.size());
}

bool CEngineClient::sendRaw(const uint8_t* p, size_t n) {
    return qclSendDataChunk(&ch_, uint32_t(n), p) == QCL_OK;
}

// The deadline is checked only when no chunk is pending, so timeoutMs 0 still returns a message
// that has already arrived. False means a timeout or a failed receive.
bool CEngineClient::next(EngineMsg* out, int timeoutMs, bool keepInfo) {
    uint64_t until = realMs() + uint64_t(timeoutMs);
    for (;;) {
        uint8_t* buf = nullptr;
        int n = qclRecvDataChunk(&ch_, &buf, 0);
        if (n < 0) return false;
        if (buf) {
            EngineMsg m(Bytes(buf, buf + n));
            qclReleaseDataChunk(buf);
            // The constructor decodes too but drops the verdict; this second call gets it, and a
            // malformed message is skipped.
            if (!m.decode()) continue;
            if (m.m.type == VCI_CMD_INFO && !keepInfo) continue;
            *out = m;
            return true;
        }
        if (timeoutMs <= 0 || realMs() > until) return false;
        plat::waitReadable(ch_.hSocket, 5);
    }
}

std::vector<EngineMsg> CEngineClient::collect(const std::function<bool(const EngineMsg&)>& done,
                                              int timeoutMs, bool keepInfo) {
    std::vector<EngineMsg> all;
    uint64_t until = realMs() + uint64_t(timeoutMs);
    EngineMsg m;
    while (realMs() < until) {
        // The clock may pass the deadline after the loop test: with until 1000 and a reading of
        // 1002 the unsigned difference wraps, the cast gives -2, and next() gets 1 instead.
        int left = int(until - realMs());
        if (!next(&m, left > 0 ? left : 1, keepInfo)) break;
        all.push_back(m);
        if (done(m)) break;
    }
    return all;
}

bool CEngineClient::silent(int timeoutMs, bool keepInfo) {
    EngineMsg m;
    return !next(&m, timeoutMs, keepInfo);
}

bool CEngineClient::ioctl(uint8_t link, uint8_t code, uint32_t in1, uint32_t in2, VCI_tIor* out) {
    if (!send(ioctlMsg(link, code, in1, in2))) return false;
    EngineMsg m;
    // Each next() starts its own 2000 ms, so unrelated messages prolong the wait. The result is
    // matched by code alone, not by link.
    while (next(&m)) {
        if (m.m.type == VCI_CMD_IOR && m.m.ior.code == code) {
            *out = m.m.ior;
            return true;
        }
    }
    return false;
}

namespace {
// A link command is acknowledged by an error message for that link that names no primitive; -1
// means none came.
int linkAnswer(CEngineClient& c, uint8_t link) {
    EngineMsg m;
    while (c.next(&m))
        if (m.m.type == VCI_CMD_ERR && m.m.err.link == link && m.m.err.hCoP == VCI_HCOP_NONE)
            return m.m.err.code;
    return -1;
}
} // namespace

int CEngineClient::open(uint8_t link, uint8_t flags, uint8_t controller) {
    return send(openMsg(link, flags, controller)) ? linkAnswer(*this, link) : -1;
}

int CEngineClient::close(uint8_t link) {
    return send(closeMsg(link)) ? linkAnswer(*this, link) : -1;
}

Bytes openMsg(uint8_t link, uint8_t flags, uint8_t controller) {
    uint8_t b[VCI_LEN_OPEN];
    VCI_uiEncodeOpen(b, sizeof b, VCI_tOpen{link, 6, 14, flags, controller});
    return Bytes(b, b + sizeof b);
}

Bytes closeMsg(uint8_t link) {
    return Bytes{VCI_CMD_CLOSE, link};
}

Bytes ioctlMsg(uint8_t link, uint8_t code, uint32_t in1, uint32_t in2) {
    uint8_t b[VCI_LEN_IOCTL];
    VCI_uiEncodeIoctl(b, sizeof b, VCI_tIoctl{link, code, in1, in2});
    return Bytes(b, b + sizeof b);
}

Bytes copMsg(const CopRequest& s) {
    std::vector<VCI_tExpResp> exp;
    // Sized once up front, because exp keeps pointers into these buffers and into s.expected until
    // the encoding is done.
    std::vector<Bytes> ids(s.expected.size());
    for (size_t i = 0; i < s.expected.size(); ++i) {
        const CopRequest::Exp& e = s.expected[i];
        for (uint32_t id : e.uniqueIds) {
            uint8_t b[4];
            VCI_vPutBe32(b, id);
            ids[i].insert(ids[i].end(), b, b + 4);
        }
        // Both counts are entries, not bytes: four bytes of pairs count as 2, and two unique ids
        // count as 2 although they fill 8 bytes.
        exp.push_back(VCI_tExpResp{e.type, e.acceptanceId, uint32_t(e.pairs.size() / 2),
                                   uint32_t(e.uniqueIds.size()), e.pairs.data(), ids[i].data()});
    }
    VCI_tCop c{};
    c.link = s.link;
    c.hCoP = s.hCoP;
    c.delay = s.delay;
    c.numSendCycles = s.sendCycles;
    c.numRecvCycles = s.recvCycles;
    c.txFlags = s.txFlags;
    c.copType = s.copType;
    c.request = s.request.data();
    c.requestLen = uint32_t(s.request.size());
    c.tempParams = s.tempParams.data();
    c.tempParamsLen = uint32_t(s.tempParams.size());
    c.numExpResp = uint8_t(exp.size());
    Bytes out(VCI_uiSizeCop(c, exp.data()));
    VCI_uiEncodeCop(out.data(), out.size(), c, exp.data());
    return out;
}

Bytes paramMsg(uint8_t link, uint32_t hCoP, uint8_t type, const Bytes& data, uint32_t numUrid) {
    Bytes out(VCI_LEN_PARAM_HEADER + data.size());
    VCI_uiEncodeParam(out.data(), out.size(),
                      VCI_tParam{link, hCoP, type, uint32_t(data.size()), numUrid, data.data()});
    return out;
}

Bytes filterMsg(uint8_t link, const Bytes& records, uint8_t selector) {
    // The last four header bytes hold the big-endian length of the records: 10 bytes of records
    // give 00 00 00 0A and a message of 17 bytes.
    Bytes out{VCI_CMD_FILTER, link, selector, 0, 0, 0, 0};
    VCI_vPutBe32(out.data() + 3, uint32_t(records.size()));
    out.insert(out.end(), records.begin(), records.end());
    return out;
}

} // namespace vtest
