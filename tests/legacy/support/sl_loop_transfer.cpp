/*
 * Carries bytes between a device's two rings and a simulated slave, standing in for a real
 * transport. The constructor stores the object in the link's transport field, where the thread
 * routine finds it, so it has to exist before the thread starts and outlive it. Each round moves
 * at most one chunk each way and sleeps on the transmit event only when nothing moved.
 */
#include "sl_loop_transfer.h"

#include "legacydrv/os_layer.h"

#include <algorithm>
#include <vector>

namespace sltest {

namespace {
constexpr uint32_t kIdleWaitMs = 200;
}

LoopTransfer::LoopTransfer(SIFSDevice* device, slsim::SlaveLink* slave, size_t chunk)
    : device_(device), slave_(slave), chunk_(chunk ? chunk : 1) {
    device_->link->transport = this;
    OSEvent* wake = device_->link->transmitEvent;
    slave_->setOutputWaker([wake] { OSSetEvent(wake); });
}

LoopTransfer::~LoopTransfer() {
    // The waker holds a raw pointer to the link's event, so it goes first.
    slave_->setOutputWaker(nullptr);
    if (device_->link->transport == this) device_->link->transport = nullptr;
}

void LoopTransfer::resume() {
    paused_.store(false);
    OSSetEvent(device_->link->transmitEvent);
}

uint32_t LoopTransfer::thread(void* device) {
    SIFSDevice* d = static_cast<SIFSDevice*>(device);
    return static_cast<LoopTransfer*>(d->link->transport)->run();
}

uint32_t LoopTransfer::run() {
    SIFSLinkContext* link = device_->link;
    std::vector<uint8_t> buffer(65535);
    link->transferRunning.store(1);
    while (!link->transferStop.load()) {
        rounds_.fetch_add(1);
        if (paused_.load()) {
            OSWaitEvent(link->transmitEvent, kIdleWaitMs);
            continue;
        }
        // The buffer's 65535 bytes cap the chunk, so the cast cannot wrap.
        const uint16_t chunk = uint16_t(std::min<size_t>(chunk_.load(), buffer.size()));
        bool moved = false;
        if (const uint16_t n = RingBufRead(&device_->transmit, chunk, buffer.data(), 0)) {
            slave_->fromHost(buffer.data(), n);
            moved = true;
        }
        // Asking the slave for no more than the ring has room for means no answer byte is lost:
        // with room for 100 and a chunk of 4096, at most 100 are fetched.
        const uint16_t room = std::min(RingBufRoom(&device_->stream), chunk);
        if (const size_t m = slave_->toHost(buffer.data(), room)) {
            RingBufWrite(&device_->stream, buffer.data(), uint16_t(m));
            OSSetEvent(link->responseEvent);
            moved = true;
        }
        if (!moved) OSWaitEvent(link->transmitEvent, kIdleWaitMs);
    }
    link->transferRunning.store(0);
    // Cleared so that a later run does not end at once.
    link->transferStop.store(0);
    return 0;
}

} // namespace sltest
