/*
 * Plays the engine's side of the chunk channel on a thread of its own: run() accepts a client,
 * records each message, asks the handler for replies and sends them in order, then accepts the
 * next client once the channel ends. Test threads meanwhile read the record, change the handler or
 * send messages themselves. m_ guards the record and the handler, sendMutex_ the sending and
 * closing of the channel.
 */
#include "FakeEngine.h"

#include "testkit/LoopbackPort.h"
#include "vcimsg/vci_msg.h"

#include <chrono>
#include <sys/socket.h>

namespace vtest {

CFakeEngine::CFakeEngine() : handler_(&CFakeEngine::defaultReplies) {
    CSocket_Init(&server_);
    CSocket_Init(&channel_);
}

CFakeEngine::~CFakeEngine() {
    stop();
}

bool CFakeEngine::start() {
    port_ = testkit::freeLoopbackPort();
    if (qclServerOpen(&server_, port_, 0, "127.0.0.1") != QCL_OK) return false;
    thread_ = std::thread([this] { run(); });
    return true;
}

// The flag is set before the shutdown, so run() finds it once its accept returns; a running
// receive loop sees it after its current wait. The server socket is closed only when the thread
// using it has ended. A repeated call, as from the destructor, returns at once.
void CFakeEngine::stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    ::shutdown(server_.hSocket, SHUT_RDWR); // ends a waiting accept
    thread_.join();
    qclServerClose(&server_);
}

void CFakeEngine::setHandler(Handler h) {
    std::lock_guard<std::mutex> g(m_);
    handler_ = std::move(h);
}

void CFakeEngine::send(const Msg& msg) {
    std::lock_guard<std::mutex> g(sendMutex_);
    qclSendDataChunk(&channel_, uint32_t(msg.size()), msg.data());
}

std::vector<Msg> CFakeEngine::received() {
    std::lock_guard<std::mutex> g(m_);
    return received_;
}

// Counts from the start of the record, so messages received before the call count as well; to wait
// for a further one, ask for one more than there already are. A timeout of 0 gives false without a
// look.
bool CFakeEngine::waitForCommand(uint8_t cmd, size_t count, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        size_t n = 0;
        for (const Msg& m : received())
            n += !m.empty() && m[0] == cmd;
        if (n >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

void CFakeEngine::run() {
    while (!stop_) {
        if (qclServerWaitForNewChannel(&server_, &channel_) != QCL_OK) return;
        while (!stop_) {
            QclChunk* rec = nullptr;
            const int r = qclRecvChunk(&channel_, &rec, QCL_MODE_WAIT);
            if (r == QCL_CLOSED || r == QCL_ERROR) break;
            if (r != QCL_OK || !rec) continue; // nothing within the wait
            // Copied out first, because the payload goes away with the chunk.
            Msg msg(rec->payload, rec->payload + rec->length);
            qclFreeChunk(rec);
            // The handler is copied under the lock but called outside it, so it may itself use
            // received() or setHandler(), and its delays do not hold up the test threads.
            Handler h;
            {
                std::lock_guard<std::mutex> g(m_);
                received_.push_back(msg);
                h = handler_;
            }
            for (const Reply& reply : h(msg)) {
                if (reply.delayMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(reply.delayMs));
                if (!reply.msg.empty()) send(reply.msg);
            }
        }
        // A test thread may be sending an unsolicited message on the channel.
        std::lock_guard<std::mutex> g(sendMutex_);
        qclCloseChannel(&channel_);
    }
}

Msg CFakeEngine::err(uint8_t link, uint32_t hCoP, uint16_t code, uint32_t timestamp) {
    Msg m(VCI_LEN_ERR);
    VCI_uiEncodeErr(m.data(), m.size(), VCI_tErr{link, hCoP, timestamp, code, 0});
    return m;
}

Msg CFakeEngine::rsp(uint8_t link, uint32_t hCoP, const Msg& data, uint8_t headerLength) {
    VCI_tRsp r{};
    r.link = link;
    r.hCoP = hCoP;
    r.uniqueRespId = 1;
    r.acceptanceId = 1;
    r.txTimestamp = 1000;
    r.rxTimestamp = 2000;
    VCI_vSetRspRxId(&r, 0x7E8, 4);
    r.data = data.data();
    r.dataLen = uint32_t(data.size());
    Msg m(VCI_uiSizeRsp(r.dataLen));
    VCI_uiEncodeRsp(m.data(), m.size(), r);
    // Patched in after the encoding, so headerLength has the last word on this byte.
    m[23] = headerLength;
    return m;
}

Msg CFakeEngine::ior(uint8_t link, uint8_t code, uint32_t r1, uint32_t r2) {
    Msg m(VCI_LEN_IOR);
    VCI_uiEncodeIor(m.data(), m.size(), VCI_tIor{link, code, r1, r2});
    return m;
}

std::vector<Reply> CFakeEngine::defaultReplies(const Msg& msg) {
    if (msg.size() < 2) return {};
    const uint8_t link = msg[1];
    switch (msg[0]) {
    case VCI_CMD_OPEN:
    case VCI_CMD_CLOSE:
    case VCI_CMD_FILTER:
        return {{err(link, VCI_HCOP_NONE, VCI_ACK)}};
    case VCI_CMD_IOCTL: {
        if (msg.size() < VCI_LEN_IOCTL) return {};
        const uint8_t code = msg[2];
        uint32_t r1 = 0, r2 = 0;
        if (code == VCI_IOCTL_VERSION) r1 = 0x01081000u, r2 = 0x20261217u;
        if (code == VCI_IOCTL_CABLE_ID) r1 = 8016;
        if (code == VCI_IOCTL_TIMESTAMP) r1 = 1000;
        return {{ior(link, code, r1, r2)}};
    }
    case VCI_CMD_COP: {
        const uint32_t hCoP = VCI_uiGetBe32(msg.data() + 2);
        const uint32_t reqLen = VCI_uiGetBe32(msg.data() + 20);
        Msg data;
        // A request 22 F1 90 has reqLen 3, needs a message of at least 29 + 3 = 32 bytes and is
        // echoed as 62 F1 90. With no data, or fewer bytes than announced, the response still goes
        // out, but empty.
        if (reqLen > 0 && msg.size() >= 29 + reqLen) {
            data.assign(msg.begin() + 29, msg.begin() + 29 + reqLen);
            data[0] = uint8_t(data[0] + 0x40);
        }
        return {{err(link, hCoP, VCI_EVT_EXECUTING)},
                {rsp(link, hCoP, data)},
                {err(link, hCoP, VCI_ACK)}};
    }
    case VCI_CMD_PARAM:
        return {{err(link, VCI_uiGetBe32(msg.data() + 2), VCI_ACK)}};
    default:
        return {};
    }
}

} // namespace vtest
