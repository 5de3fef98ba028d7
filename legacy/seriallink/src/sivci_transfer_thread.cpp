// The transfer thread of the engine-board link: the slave link's stream both ways in requests of
// code 9, the keep-alive, the drain and the loop wait.
#include "legacysl/sivci_link.h"

#include "legacydrv/tl_trace.h"

#include "platform/clock.h"
#include "platform/net.h"
#include "platform/timed_wait.h"

#include <cerrno>

namespace {

constexpr uint16_t kFewPendingBytes = 100;
constexpr uint32_t kDrainStepMs = 20;

bool wordChanged(const void* context) {
    return static_cast<const std::atomic<uint16_t>*>(context)->load() != 2;
}

struct LoopWait {
    const std::atomic<uint32_t>* loops;
    uint32_t until;
};
bool loopsPassed(const void* context) {
    const LoopWait* w = static_cast<const LoopWait*>(context);
    return int32_t(w->loops->load() - w->until) >= 0;
}

void requestOwnStop(SIFSDevice* device) {
    device->link->transferStop.store(1);
}

// One exchange of the stream; false when the thread is to end.
bool exchange(SIFSDevice* device, SIVCIBoard* board) {
    uint8_t* frame = board->transferBuffer;
    const uint16_t pending = RingBufCount(&device->transmit);
    const uint16_t n = RingBufRead(
        &device->transmit, pending < ebwire::kStreamDataMax ? pending : ebwire::kStreamDataMax,
        frame + ebwire::kStreamHeadBytes, kRingBufPeek);
    ebwire::putLe16(frame, n);
    ebwire::putLe16(
        frame + 2, uint16_t(board->previousTaken | (n == pending ? ebwire::kStreamAllPending : 0)));
    if (n > 0) {
        board->txBytes += n;
        ++board->txMessages;
    }
    uint16_t length = ebwire::kStreamReplyCapacity;
    int16_t status = 0;
    const SIStatus r =
        SIVCIControlDialog(device, ebwire::kStream, frame, uint16_t(ebwire::kStreamHeadBytes + n),
                           frame, &length, &status, 0);
    SIVCIHandleEngineStatus(device, status, r);
    if (r) {
        TracePrintf("Bad TCP connection %d\n", plat::toWinsockError(errno));
        TracePrintf(".. terminate transfer thread\n");
        requestOwnStop(device);
        return false;
    }
    // The counts must agree with the bytes received: more stream bytes than came would hand out
    // stale buffer bytes, more accepted bytes than were offered would drop unsent commands.
    const uint16_t received =
        length < ebwire::kStreamReplyCapacity ? length : ebwire::kStreamReplyCapacity;
    const uint16_t m = received >= ebwire::kStreamHeadBytes ? ebwire::le16(frame) : 0;
    const uint16_t accepted = received >= ebwire::kStreamHeadBytes ? ebwire::le16(frame + 2) : 0;
    if (received < ebwire::kStreamHeadBytes || m > received - ebwire::kStreamHeadBytes ||
        accepted > n) {
        TracePrintf("Bad stream reply: %u bytes, m=%u, accepted=%u of %u\n", unsigned(length),
                    unsigned(m), unsigned(accepted), unsigned(n));
        SIVCILinkFailure(device, SIVCI_LINK_FAILED);
        requestOwnStop(device);
        return false;
    }
    RingBufSkip(&device->transmit, accepted);
    if (length > ebwire::kStreamHeadBytes + m &&
        frame[ebwire::kStreamHeadBytes + m] == ebwire::kPowerDownMark) {
        TracePrintf("Warning: Turbine reports power down\n");
        SIFSSetLinkError(device, int16_t(SIVCI_POWER_DOWN));
        board->serverReset = 1;
        requestOwnStop(device);
    }
    SIFSLinkContext* link = device->link;
    if (m > 0) {
        // Counted before the bytes can be read: whoever sees them also sees them counted.
        board->rxBytes += m;
        ++board->rxMessages;
        const uint16_t taken = RingBufWrite(&device->stream, frame + ebwire::kStreamHeadBytes, m);
        OSSetEvent(link->transmitEvent);
        OSSetEvent(link->responseEvent);
        board->previousTaken = taken;
    } else {
        board->previousTaken = 0;
        if (RingBufCount(&device->transmit)) OSSetEvent(link->transmitEvent);
    }
    return true;
}

} // namespace

uint32_t SIVCITransferThread(void* parameter) {
    SIFSDevice* device = static_cast<SIFSDevice*>(parameter);
    SIVCIBoard* board = SIVCIBoardOf(device);
    SIFSLinkContext* link = device->link;
    RingBufClear(&device->transmit);
    SIFSClearLinkError(device);
    board->previousTaken = 0;
    link->transferRunning.store(1);
    uint64_t keepAliveMs = plat::monoMs();
    for (;;) {
        ++board->transferLoops;
        if (board->packetDelay && RingBufCount(&device->transmit) < kFewPendingBytes)
            OSSleep(board->packetDelay);
        OSWaitEvent(link->transmitEvent, SIVCI_TRANSFER_WAIT_MS);
        if (link->transferStop.load()) break;
        const uint16_t poll = board->transferPoll.load();
        if (poll != 1) {
            // A drain request is acknowledged. Only that one: a plain store of 0 here could wipe
            // out an activation made since the load, and the transfer would never start.
            uint16_t drain = 2;
            board->transferPoll.compare_exchange_strong(drain, 0);
            board->previousTaken = 0;
            OSYield();
            continue;
        }
        if (plat::monoMs() - keepAliveMs > SIVCI_KEEP_ALIVE_MS) {
            SIVCIKeepAlive(device);
            keepAliveMs = plat::monoMs();
        }
        // While bytes flow the next round trip follows at once; an idle exchange yields.
        if (!exchange(device, board) || board->previousTaken == 0) OSYield();
    }
    link->transferRunning.store(0);
    link->transferStop.store(0);
    return 0;
}

void SIVCISetTransferActive(SIFSDevice* device) {
    if (SIVCIBoard* board = SIVCIBoardOf(device)) {
        board->transferPoll = 1;
        SIFSWakeTransferThread(device);
    }
}

void SIVCIKeepAlive(SIFSDevice* device) {
    const uint64_t start = plat::monoMs();
    int16_t status = 0;
    const SIStatus r =
        SIVCIControlDialog(device, ebwire::kKeepAlive, nullptr, 0, nullptr, nullptr, &status, 0);
    SIVCIHandleEngineStatus(device, status, r);
    const uint64_t took = plat::monoMs() - start;
    if (r == SI_OK && took > SIVCI_KEEP_ALIVE_MS)
        TracePrintf("Warning: Long TCPIP delay (%ums)\n", unsigned(took));
}

void SIVCIDrainTransfer(SIFSDevice* device) {
    SIVCIBoard* board = SIVCIBoardOf(device);
    if (!board) return;
    SIFSLinkContext* link = device->link;
    if (link->transferRunning.load()) {
        board->transferPoll = 2;
        for (uint32_t waited = 0; waited < SIVCI_DRAIN_MS; waited += kDrainStepMs) {
            OSSetEvent(link->transmitEvent);
            if (OSWaitUntil(wordChanged, &board->transferPoll, kDrainStepMs)) break;
        }
    }
    board->transferPoll = 0;
}

void SIVCISyncTransfer(SIFSDevice* device) {
    SIVCIBoard* board = SIVCIBoardOf(device);
    if (!board) return;
    const LoopWait wait{&board->transferLoops, board->transferLoops.load() + 2};
    const uint64_t deadline = plat::deadlineAfterMs(SIVCI_SYNC_MS);
    do {
        SIFSWakeTransferThread(device);
    } while (!OSWaitUntil(loopsPassed, &wait, kDrainStepMs) && plat::monoUs() < deadline);
}
