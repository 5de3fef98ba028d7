/*
 * Carries messages to the engine over one qclCommLib channel and turns the library's result codes
 * into bool or PDU results. After openChannel() succeeds, sendAsync() delivers a message, and
 * sendSync() builds on it by blocking until syncEvent_ fires and then reading syncState_. Opening
 * and closing share channelMutex_, send attempts share sendMutex_, and syncSendMutex_ admits one
 * synchronous request at a time. Three failed attempts or a missing reply end in
 * onConnectionLost().
 */
#include "pdumodules/Module_CommLib.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "pducore/Logger.h"

namespace pdu {

namespace {

// The channel's send lock lives while any module uses a channel.
std::mutex gApplicationMutex;
// Number of living modules, guarded by gApplicationMutex: going from 0 to 1 initialises the
// library, going back to 0 shuts it down.
int gApplicationUsers = 0;

void socketPrinter(const char* text) {
    CLogger::getInstance().log(kLevelDebug, "%s", text);
}

} // namespace

AModule_CommLib::AModule_CommLib(const std::string& options) : AModuleBase(options) {
    CSocket_Init(&channel_);
    std::lock_guard<std::mutex> g(gApplicationMutex);
    if (gApplicationUsers++ == 0) {
        initApplication();
        CSocket_SetPrinter(&socketPrinter);
    }
}

AModule_CommLib::~AModule_CommLib() {
    std::lock_guard<std::mutex> g(gApplicationMutex);
    if (--gApplicationUsers == 0) {
        CSocket_SetPrinter(nullptr);
        deinitApplication();
    }
}

// Ignores both arguments: at this level no message counts as the reply sendSync() waits for.
bool AModule_CommLib::isSyncReply(const uint8_t*, size_t) {
    return false;
}

bool AModule_CommLib::openChannel(const std::string& host, uint16_t port) {
    CLogger::getInstance().log(kLevelDebug, "connecting to '%s', Port %d via qclCommLib...",
                               host.c_str(), int(port));
    std::lock_guard<std::mutex> g(channelMutex_);
    const int r = qclOpenChannel(&channel_, 1, port, host.c_str());
    // Saved at once, because the log calls below may change errno before strerror() reads it.
    const int err = errno;
    CLogger::getInstance().log(kLevelDebug, "qclOpen Handle: 0x%02X", channel_.hSocket);
    if (r != QCL_OK) {
        CLogger::getInstance().log(kLevelError, "qclOpenChannel failed (%d)", r);
        // The address the user has to check: TargetIP, PDUFW_PORT, the engine running there.
        CLogger::getInstance().log(kLevelError, "no engine answers at %s:%d: %s", host.c_str(),
                                   int(port), std::strerror(err));
        return false;
    }
    // A failure here is logged but doesn't fail the open; the channel is usable without
    // keep-alive.
    if (qclSetKeepAliveParams(&channel_, 1, 5, 5, 1) != 0)
        CLogger::getInstance().log(kLevelError, "TCP/IP KeepAlive mechanism can't be configured!");
    return true;
}

bool AModule_CommLib::closeChannel() {
    CLogger::getInstance().log(kLevelDebug, "qclClose...");
    std::lock_guard<std::mutex> g(channelMutex_);
    const int r = qclCloseChannel(&channel_);
    if (r != 0) CLogger::getInstance().log(kLevelError, "qclCloseChannel failed (%d)", r);
    return true;
}

bool AModule_CommLib::sendAsync(uint32_t length, const uint8_t* msg) {
    if (connectionState() != kConnUp) {
        CLogger::getInstance().log(kLevelError, "Firmware not connected - send cancelled");
        return false;
    }
    if (!msg) {
        CLogger::getInstance().log(kLevelTrace, "qclSend data is NULL");
        return false;
    }
    int r = 0;
    // The pause lies outside the lock so that other senders can get in between two attempts. There
    // is none after the third, so the pauses add at most 200 ms.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        {
            std::lock_guard<std::recursive_mutex> g(sendMutex_);
            r = qclSendDataChunk(&channel_, length, msg);
        }
        if (r == QCL_OK) {
            CLogger::getInstance().log(kLevelInfo, "Send via qclCommLib successful.(len: %d)",
                                       int(length));
            return true;
        }
        CLogger::getInstance().log(
            kLevelWarning, "Send via qclCommLib failed (Attempt %d, Failure: %d)", attempt, r);
        if (attempt < 3) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    CLogger::getInstance().log(kLevelError, "Send via qclCommLib failed, Failure: %d", r);
    onConnectionLost();
    return false;
}

T_PDU_ERROR AModule_CommLib::sendSync(uint32_t length, const uint8_t* msg) {
    if (!isConnected() || connectionState() == kConnLost) return PDU_ERR_COMM_PC_TO_VCI_FAILED;
    // The link number is read from msg[1], so a shorter message can't be accepted.
    if (!msg || length < 2) return PDU_ERR_INVALID_PARAMETERS;
    std::lock_guard<std::recursive_mutex> g(syncSendMutex_);
    T_PDU_ERROR result = PDU_ERR_COMM_PC_TO_VCI_FAILED;
    // Link, event and state are prepared before sending: the reply can arrive before sendAsync()
    // returns, and a reset after that would wipe it out and force a timeout.
    syncLink_ = msg[1];
    syncEvent_.reset();
    syncState_ = kSyncWaiting;
    if (sendAsync(length, msg)) {
        CLogger::getInstance().log(kLevelDebug, "%d sync send link, waiting ...", int(msg[1]));
        if (!syncEvent_.wait(kSyncTimeoutMs)) {
            // The format puts the link behind a leading 2: link 5 is logged as 0x20000005.
            CLogger::getInstance().log(kLevelWarning,
                                       "COMMLIB_SYNC_SEND_TIMEOUT exceeded for link 0x2%07x",
                                       unsigned(msg[1]));
            syncState_ = kSyncIdle;
            onConnectionLost();
        } else if (syncState_.load() == kSyncOk) {
            result = PDU_STATUS_NOERROR;
        } else {
            // A reply came, but not a good one: this gives PDU_ERR_FCT_FAILED, while a failed send
            // or a timeout keeps the communication error set at the start.
            CLogger::getInstance().log(kLevelDebug, "qclSendSync sync send failed (%d)",
                                       int(syncState_.load()));
            result = PDU_ERR_FCT_FAILED;
        }
    }
    syncState_ = kSyncIdle;
    return result;
}

} // namespace pdu
