/*
 * Places commands for the slave into the device's transmit ring and tests the link with an echo
 * built on that send. SIFSSendCommand copies its pieces in under the link lock, waits in short
 * slices while the ring is full, and wakes the transfer thread through the transmit event to carry
 * the bytes off. SIFSEchoTest sends random bytes that way and compares them with the control
 * response.
 */
#include "legacysl/sifs_command.h"

#include "legacydrv/tl_dispatch.h"
#include "legacydrv/tl_trace.h"

#include "platform/clock.h"
#include "platform/timed_wait.h"

#include "slwire/sl_commands.h"

#include <algorithm>
#include <mutex>
#include <random>

namespace {

// Looks of a send that finds the transmit ring full, between which it wakes the transfer thread
// again.
constexpr uint32_t kSendSliceMs = 10;

// Ends the wait in SIFSSendCommand early: on room to go on writing, or on a link error of a
// slave-link device, since waiting longer would then gain nothing.
bool roomOrLinkError(const void* context) {
    const SIFSDevice* d = static_cast<const SIFSDevice*>(context);
    return RingBufRoom(&d->transmit) > 0 || (SIFSIsSlaveLinkLetter(d) && SIFSLinkError(d));
}

} // namespace

SIStatus SIFSSendCommand(SIFSDevice* device, uint16_t count, const TLDataPiece* parts) {
    if (!device || !device->link || (count && !parts)) return SI_INVALID_PARAMETER;
    // All pieces are checked before the first byte is placed, so a bad one cannot leave half a
    // command in the ring.
    for (uint16_t i = 0; i < count; ++i)
        if (!TLSpanValid(parts[i].data, parts[i].length)) return SI_INVALID_PARAMETER;
    SIFSLinkContext* link = device->link;
    const bool slaveLink = SIFSIsSlaveLinkLetter(device);
    // Held until the last piece is in, so the commands of two threads cannot mix in the stream.
    std::lock_guard<OSLock> g(*link->linkLock);
    uint32_t placedInAll = 0;
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t* data = static_cast<const uint8_t*>(parts[i].data);
        const uint16_t length = parts[i].length;
        uint16_t placed = 0;
        // The time without progress counts, so a long command placed in pieces never fails.
        uint64_t stallDeadline = plat::deadlineAfterMs(SIFS_SEND_STALL_MS);
        while (placed < length) {
            const uint16_t n = RingBufWrite(&device->transmit, data + placed, length - placed);
            if (n) {
                placed = uint16_t(placed + n);
                placedInAll += n;
                stallDeadline = plat::deadlineAfterMs(SIFS_SEND_STALL_MS);
                continue;
            }
            if (slaveLink) {
                // The transfer thread makes the room this loop waits for, so it is woken on each
                // look.
                OSSetEvent(link->transmitEvent);
                if (const int16_t e = SIFSLinkError(device)) return e;
            }
            if (plat::monoUs() >= stallDeadline) {
                if (placedInAll) {
                    // The slave has the command's start and will take what follows as its rest.
                    TracePrintf("## SIFSSendCommand() stream torn after %u bytes, link error %d\n",
                                unsigned(placedInAll), int(SI_SLAVE_TIMEOUT));
                    SIFSRecordLinkError(device, int16_t(SI_SLAVE_TIMEOUT));
                } else {
                    // Nothing was placed, so the stream is still whole and no link error is
                    // recorded.
                    TracePrintf("## SIFSSendCommand() timeout %u\n", unsigned(SIFS_SEND_STALL_MS));
                }
                return SI_SLAVE_TIMEOUT;
            }
            OSWaitUntilDeadline(roomOrLinkError, device,
                                std::min(stallDeadline, plat::deadlineAfterMs(kSendSliceMs)));
        }
    }
    OSSetEvent(link->transmitEvent);
    return SI_OK;
}

SIStatus SIFSEchoTest(SIFSDevice* device, uint32_t n) {
    if (!device) return SI_INVALID_PARAMETER;
    constexpr uint16_t kMax = 1999;
    // An n of 2500 gives 500 bytes (0x01F4), sent as F4 01 after the command byte, and a reply of
    // 503 bytes. A remainder of 0 sends the bare three-byte header and compares nothing.
    const uint16_t count = uint16_t(n % 2000);
    uint8_t command[3 + kMax];
    command[0] = slwire::kCmdEcho;
    command[1] = uint8_t(count);
    command[2] = uint8_t(count >> 8);
    thread_local std::minstd_rand random{std::random_device{}()};
    for (uint16_t i = 0; i < count; ++i)
        command[3 + i] = uint8_t(random() >> 7);
    const TLDataPiece part{command, uint16_t(3 + count)};
    if (SIStatus r = SIFSSendCommand(device, 1, &part)) return r;
    uint8_t reply[3 + kMax];
    if (SIStatus r = SIFSReadControlResponse(device, 0, reply, uint16_t(3 + count))) return r;
    for (uint16_t i = 0; i < count; ++i) {
        if (reply[3 + i] == command[3 + i]) continue;
        TracePrintf("ECHO ERROR, ix=%x, wr=%x, rd=%x\n", unsigned(i), unsigned(command[3 + i]),
                    unsigned(reply[3 + i]));
        return SI_UNEXPECTED_RESPONSE;
    }
    return SI_OK;
}
