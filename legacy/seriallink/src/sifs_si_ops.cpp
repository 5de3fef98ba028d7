/*
 * Carries out the slave operations that the slave-link row offers: dialog reads and writes,
 * values, voltages, services and monitors. Many operations choose a route by the device: a local
 * slave is served through its TL card and the TLFS functions, an engine board through the SIVCI
 * services, and other devices by a command that SIFSSendCommand queues. Replies come back through
 * SIFSReadControlResponse, while dialog and monitor bytes are taken from the device's rings. A
 * command and its reply have to stay together, so value, analog and service requests hold the
 * link's monitor lock across both. SIFSFillRow hands the functions to the row.
 */
#include "legacysl/sifs_si.h"

#include "legacysl/sifs_command.h"
#include "legacysl/sifs_monitor.h"
#include "legacysl/sivci_service.h"
#include "legacysl/tlfs_api.h"

#include "legacydrv/si_slave_services.h"
#include "legacydrv/tl_monitor_log.h"
#include "legacydrv/tl_token.h"
#include "legacydrv/tl_trace.h"
#include "legacydrv/tl_dispatch.h"

#include "platform/clock.h"
#include "platform/timed_wait.h"
#include "slwire/sl_commands.h"

#include <algorithm>
#include <cstring>

namespace {

// Data bytes of one write chunk. The length travels in a single byte of the chunk's header, so
// this must stay at or below 255.
constexpr uint16_t kChunkBytes = 200;

SIFSDevice* sifs(TLDeviceContext* device) {
    return SIFSDeviceOf(device);
}

// Devices with these two letters get voltages, the counter and the multiplexer from the SIVCI
// services. Callers test d for null first.
bool engineBoard(const SIFSDevice* d) {
    return d->letter == TL_LETTER_PLOVER || d->letter == TL_LETTER_QUASAR_IP;
}

// Holds the link's monitor lock.
class MonitorLock {
  public:
    // The destructor gives the lock back, so the early returns between a command and its reply
    // need no unlocking of their own.
    explicit MonitorLock(SIFSDevice* d) : d_(d) { OSEnterLock(d_->link->monitorLock); }
    ~MonitorLock() { OSLeaveLock(d_->link->monitorLock); }
    // A copy would release the same lock a second time.
    MonitorLock(const MonitorLock&) = delete;
    MonitorLock& operator=(const MonitorLock&) = delete;

  private:
    SIFSDevice* d_;
};

// The buffer takes eight bytes and the list is not measured against it, so callers must stay
// within that; the longest list here has four. SIFSSendCommand copies the bytes into the ring
// before it returns, so a local buffer will do.
int send(SIFSDevice* d, std::initializer_list<uint8_t> bytes) {
    uint8_t b[8];
    size_t n = 0;
    for (uint8_t v : bytes)
        b[n++] = v;
    const TLDataPiece part{b, uint16_t(n)};
    return SIFSSendCommand(d, 1, &part);
}

// A voltage by the retry rule from the analog bytes at `at`.
int analogVoltage(SIFSDevice* d, size_t at, uint16_t* millivolts) {
    // Each try is a full command and reply, and the monitor lock is free between tries. Since two
    // bytes are read at `at`, it may be at most 10.
    const uint64_t start = plat::monoMs();
    int late = 0;
    for (;;) {
        uint8_t analog[12];
        if (int r = SIFSReadAnalogValues(d, analog)) return r;
        const uint16_t v = slwire::le16(analog + at);
        if (v != SIFS_NO_MEASUREMENT) {
            *millivolts = v;
            return SI_OK;
        }
        // Late readings are counted only once the retry time is over, and the third one gives up.
        // A thread that was held up for long thus still gets two more tries after its first late
        // one.
        if (plat::monoMs() - start >= SIFS_VOLTAGE_RETRY_MS && ++late > 2)
            return SIFS_DIALOG_TIMEOUT;
        OSYield();
    }
}

// The ring of the dialog's read mode: group A for 1, group B for 3.
SIFSRing* dialogRing(SIFSDevice* d, uint16_t channel, uint16_t mode) {
    if (channel >= SIFS_CHANNEL_RINGS) return nullptr;
    // Bit 0x4000 does not take part in the choice: 0x4001 picks the same ring as 1. The write
    // modes 0 and 2 have no ring and give null.
    const uint16_t m = uint16_t(mode & ~0x4000);
    if (m == 1) return &d->channelRings[SIFS_GROUP_DIALOG][channel];
    if (m == 3) return &d->channelRings[SIFS_GROUP_SYSTEM][channel];
    return nullptr;
}

// Kind-1 records arrive with the identifier in the controller's register layout.
void identifiersToValues(uint8_t* records, uint16_t count) {
    // Walks the buffer by sizeof r, which must equal the 18 bytes per record that
    // TLFSReadCanMonitor asks for. Records are copied out and back because a byte buffer need not
    // be aligned for them.
    for (uint16_t i = 0; i < count; ++i) {
        TLCanMonitorRecord r;
        std::memcpy(&r, records + i * sizeof r, sizeof r);
        if ((r.flags & TL_MON_KIND_MASK) != TL_MON_KIND_TRANSMITTED) continue;
        const uint32_t be =
            uint32_t(r.id[0]) << 24 | uint32_t(r.id[1]) << 16 | uint32_t(r.id[2]) << 8 | r.id[3];
        // The identifier sits in the top bits, so 29 bits remain after a shift by 3 and 11 bits
        // after a shift by 21. Bytes 24 60 00 00 of an 11-bit frame make 0x24600000 and give
        // 0x123. A second pass over the same record would shift the value again.
        TLSetMonitorId(r, (r.flags & TL_MON_FLAG_29BIT) ? be >> 3 : be >> 21);
        std::memcpy(records + i * sizeof r, &r, sizeof r);
    }
}

// Finds the ring by monitor kind when byKind is set, otherwise by slot, and reads it only if its
// kind is kindA or kindB. The size is that of one record in bytes.
int readByKind(SIFSDevice* d, uint16_t slotOrKind, uint16_t* count, uint16_t byKind,
               uint8_t* buffer, uint8_t kindA, uint8_t kindB, uint16_t size) {
    uint8_t ring = 0, kind = 0;
    bool taken;
    if (byKind) {
        kind = uint8_t(slotOrKind);
        taken = (kind == kindA || kind == kindB) && SIFSLockMonitorKind(d, kind, &ring);
    } else {
        taken = SIFSLockMonitorSlot(d, slotOrKind, &kind, &ring);
        // A slot's kind is known only after the slot is locked, so a monitor of the wrong kind has
        // to be unlocked again here.
        if (taken && kind != kindA && kind != kindB) {
            SIFSUnlockMonitor(d, ring);
            taken = false;
        }
    }
    // A monitor that is not there is no error: the caller gets zero records and SI_OK, and the
    // yield lets other threads run if it polls in a loop.
    if (!taken) {
        *count = 0;
        OSYield();
        return SI_OK;
    }
    SIFSMonitorRead(d, ring, count, size, buffer, slwire::kCmdMonitorSwitch);
    SIFSUnlockMonitor(d, ring);
    return SI_OK;
}

// A TL monitor ring under the TL card's monitor lock.
int tlRead(SIFSDevice* d, uint8_t ring, uint16_t* count, uint16_t size, uint8_t* buffer) {
    // Without a TL card there is nothing to read, which counts as zero records and success;
    // tlReset reports the same state as an invalid parameter.
    TLCardContext* card = d->cardSlaveLink;
    if (!card) {
        *count = 0;
        return SI_OK;
    }
    OSEnterLock(&card->backendLocks[0]);
    SIFSMonitorRead(d, ring, count, size, buffer, slwire::kCmdTLMonitorSwitch);
    OSLeaveLock(&card->backendLocks[0]);
    return SI_OK;
}

// Holds the card's monitor lock over the reset command, its reply and the clearing of the ring, so
// tlRead cannot run in between.
int tlReset(SIFSDevice* d, uint8_t ring) {
    TLCardContext* card = d->cardSlaveLink;
    if (!card) return SI_INVALID_PARAMETER;
    OSEnterLock(&card->backendLocks[0]);
    const int r = SIFSMonitorReset(d, ring, 0, slwire::kCmdTLMonitorReset);
    OSLeaveLock(&card->backendLocks[0]);
    return r;
}

// Resets the slot's ring only when it is of one of the two kinds. A slot that cannot be locked or
// has another kind leaves everything as it is and still returns SI_OK.
int resetBySlot(SIFSDevice* d, uint16_t slot, uint8_t kindA, uint8_t kindB, uint8_t value) {
    uint8_t kind = 0, ring = 0;
    if (!SIFSLockMonitorSlot(d, slot, &kind, &ring)) return SI_OK;
    int r = SI_OK;
    if (kind == kindA || kind == kindB)
        r = SIFSMonitorReset(d, ring, value, slwire::kCmdMonitorReset);
    SIFSUnlockMonitor(d, ring);
    return r;
}

} // namespace

// ---- the slave dialog ----

int16_t SIFSSlaveWrite(TLDeviceContext* device, uint16_t channel, uint32_t, uint16_t mode,
                       uint16_t count, const TLDataPiece* parts) {
    // Packs the parts into chunks of up to 200 bytes without regard to where one part ends. Parts
    // of 150 and 300 bytes go out as chunks of 200, 200 and 50. With no bytes at all nothing is
    // sent and the result is 0.
    SIFSDevice* d = sifs(device);
    if (!d || (count && !parts)) return int16_t(SI_INVALID_PARAMETER);
    if (d->localSlave) return int16_t(SI_INVALID_PARAMETER); // the local slave's pipes: not here
    // Mode 0 writes to the dialog and mode 2 writes data; their answers are read with modes 1 and
    // 3. Bit 0x4000 is ignored, and other modes are refused below.
    const uint8_t command = (mode & ~0x4000) == 0   ? slwire::kCmdDialogWrite
                            : (mode & ~0x4000) == 2 ? slwire::kCmdDataWrite
                                                    : 0;
    if (!command) return int16_t(SI_INVALID_PARAMETER);
    uint8_t chunk[3 + kChunkBytes];
    uint16_t fill = 0;
    // Sends the collected bytes behind a three-byte header of command, channel and length, then
    // empties the chunk. Each chunk is a send of its own, so another thread's command may come
    // between two chunks but not inside one.
    auto flush = [&]() -> int {
        if (SIFSIsSlaveLinkLetter(d) && SIFSLinkError(d)) return SIFSLinkError(d);
        chunk[0] = command;
        chunk[1] = uint8_t(channel);
        chunk[2] = uint8_t(fill);
        const TLDataPiece part{chunk, uint16_t(3 + fill)};
        const int r = SIFSSendCommand(d, 1, &part);
        fill = 0;
        OSYield();
        return r;
    };
    for (uint16_t i = 0; i < count; ++i) {
        if (!TLSpanValid(parts[i].data, parts[i].length)) return int16_t(SI_INVALID_PARAMETER);
        const uint8_t* bytes = static_cast<const uint8_t*>(parts[i].data);
        for (uint16_t at = 0; at < parts[i].length;) {
            // A full chunk is flushed at once, so there is room for at least one byte here and the
            // loop always moves on.
            const uint16_t take =
                std::min<uint16_t>(uint16_t(kChunkBytes - fill), uint16_t(parts[i].length - at));
            std::memcpy(chunk + 3 + fill, bytes + at, take);
            fill = uint16_t(fill + take);
            at = uint16_t(at + take);
            if (fill == kChunkBytes)
                if (int r = flush()) return int16_t(r);
        }
    }
    // The last chunk is seldom full and has not been sent by the loop.
    if (fill)
        if (int r = flush()) return int16_t(r);
    return 0;
}

int16_t SIFSSlaveRead(TLDeviceContext* device, uint16_t channel, uint32_t timeoutMs, uint16_t mode,
                      uint16_t count, const TLDataPiece* parts) {
    SIFSDevice* d = sifs(device);
    if (!d || (count && !parts)) return int16_t(SI_INVALID_PARAMETER);
    if (d->localSlave) return int16_t(SI_INVALID_PARAMETER);
    SIFSRing* ring = dialogRing(d, channel, mode);
    if (!ring) return int16_t(SI_INVALID_PARAMETER);
    // One deadline covers all parts and is not moved on by progress, unlike the one in
    // SIFSSendCommand. A time-out of 0 stands for SIFS_DIALOG_TIMEOUT_MS.
    const uint64_t deadline = plat::deadlineAfterMs(timeoutMs ? timeoutMs : SIFS_DIALOG_TIMEOUT_MS);
    OSPaceState pace{};
    for (uint16_t i = 0; i < count; ++i) {
        if (!TLSpanValid(parts[i].data, parts[i].length)) return int16_t(SI_INVALID_PARAMETER);
        uint8_t* bytes = static_cast<uint8_t*>(parts[i].data);
        for (uint16_t at = 0; at < parts[i].length;) {
            // The ring is read before the deadline and the link error are looked at, so bytes that
            // have already arrived are still handed over. They leave the ring for good, even if
            // the call later times out.
            const uint16_t got =
                RingBufRead(&ring->bytes, uint16_t(parts[i].length - at), bytes + at, 0);
            if (got) {
                at = uint16_t(at + got);
                pace = OSPaceState{};
                continue;
            }
            if (plat::monoUs() >= deadline) return int16_t(SIFS_DIALOG_TIMEOUT);
            if (SIFSIsSlaveLinkLetter(d)) {
                // The transfer thread brings the bytes this loop waits for, so it is woken before
                // each pause.
                SIFSWakeTransferThread(d);
                if (SIFSLinkError(d)) return SIFSLinkError(d);
            }
            OSPacedSleep(&pace);
        }
    }
    return 0;
}

// Tells how many bytes are waiting now, without waiting for more. For a linked slave these are the
// bytes that a mode 3 read would take, not those of the dialog ring. A missing device or card and
// a channel out of range give 0.
uint16_t SIFSSlaveResponseCount(TLDeviceContext* device, uint16_t channel) {
    SIFSDevice* d = sifs(device);
    if (!d) return 0;
    if (d->localSlave) {
        // The token is serviced first, so the count can include what that brings in.
        TLServiceToken(device, 2, channel);
        TLCardContext* card = d->cardSlaveLink;
        if (!card || channel >= card->channelCount) return 0;
        const TLChannelContext& c = card->channels[channel];
        // Adding the ring size keeps the difference from going negative after a wrap. In a ring of
        // 256 bytes, write index 3 and read index 250 would give 9.
        return uint16_t(
            (c.receiveWriteIndex.load() + TL_RECEIVE_RING_SIZE - c.receiveReadIndex.load()) %
            TL_RECEIVE_RING_SIZE);
    }
    if (SIFSIsSlaveLinkLetter(d)) SIFSWakeTransferThread(d);
    if (channel >= SIFS_CHANNEL_RINGS) return 0;
    return RingBufCount(&d->channelRings[SIFS_GROUP_SYSTEM][channel].bytes);
}

int SIFSWriteSlaveData(TLDeviceContext* device, uint16_t channel, uint16_t, const uint8_t* buffer,
                       uint16_t length) {
    // A TLDataPiece serves reads and writes alike and so holds a pointer to writable data; the
    // write path only reads from it.
    const TLDataPiece part{const_cast<uint8_t*>(buffer), length};
    return SIFSSlaveWrite(device, channel, 0, 2, 1, &part);
}

int SIFSReadSlaveData(TLDeviceContext* device, uint16_t channel, uint16_t, uint8_t* buffer,
                      uint16_t length) {
    // The 0 passed as time-out selects the default one. The call succeeds only when all length
    // bytes have come.
    const TLDataPiece part{buffer, length};
    return SIFSSlaveRead(device, channel, 0, 3, 1, &part);
}

// ---- values, voltages, counters ----

int SIFSSetSlaveFlag(SIFSDevice* d, uint8_t flag) {
    if (!d) return SI_INVALID_PARAMETER;
    // For a local slave the flag is dropped and the call succeeds. Otherwise success means that
    // the command was queued, as no reply is read.
    if (d->localSlave) return SI_OK;
    return send(d, {slwire::kCmdSetSlaveFlag, flag});
}

int SIFSSlaveControlCommand(SIFSDevice* d, uint16_t value, uint8_t byte) {
    if (!d) return SI_INVALID_PARAMETER;
    if (d->localSlave) return SI_OK;
    // The byte goes ahead of the value, the reverse of the parameter order. Value 0x1234 with byte
    // 5 is sent as 05 34 12 after the command.
    return send(d, {slwire::kCmdSlaveControl, byte, uint8_t(value), uint8_t(value >> 8)});
}

int SIFSSetSlaveValue(TLDeviceContext* device, uint16_t channel, uint16_t value) {
    SIFSDevice* d = sifs(device);
    if (!d) return SI_INVALID_PARAMETER;
    if (d->localSlave) {
        TLCardContext* card = d->cardSlaveLink;
        if (!card || channel >= card->channelCount) return SI_INVALID_PARAMETER;
        // A local slave's value lives in the card's channel, where SIFSGetSlaveValue reads it back
        // without any command.
        card->channels[channel].slaveValue = value;
        return SI_OK;
    }
    return send(d,
                {slwire::kCmdSetSlaveValue, uint8_t(channel), uint8_t(value), uint8_t(value >> 8)});
}

int SIFSGetSlaveValue(TLDeviceContext* device, uint16_t channel, uint16_t* value) {
    SIFSDevice* d = sifs(device);
    if (!d || !value) return SI_INVALID_PARAMETER;
    if (d->localSlave) {
        TLCardContext* card = d->cardSlaveLink;
        if (!card || channel >= card->channelCount) return SI_INVALID_PARAMETER;
        *value = card->channels[channel].slaveValue.load();
        return SI_OK;
    }
    // Keeps the request and its reply together, so that another thread under this lock cannot take
    // the answer. The value is in the last two of the four bytes, low byte first.
    MonitorLock lock(d);
    if (int r = send(d, {slwire::kCmdGetSlaveValue, uint8_t(channel)})) return r;
    uint8_t reply[4] = {};
    if (int r = SIFSReadControlResponse(d, 0, reply, 4)) return r;
    *value = slwire::le16(reply + 2);
    return SI_OK;
}

// Drops the first byte of the 13-byte reply, so the offsets used by callers count from the second.
// The lock is taken here, and callers therefore do not hold it.
int SIFSReadAnalogValues(SIFSDevice* d, uint8_t out[12]) {
    if (!d || !out) return SI_INVALID_PARAMETER;
    MonitorLock lock(d);
    if (int r = send(d, {slwire::kCmdAnalogValues})) return r;
    uint8_t reply[13] = {};
    if (int r = SIFSReadControlResponse(d, 0, reply, 13)) return r;
    std::memcpy(out, reply + 1, 12);
    return SI_OK;
}

int SIFSGetBatteryVoltage(TLDeviceContext* device, uint16_t* millivolts) {
    SIFSDevice* d = sifs(device);
    if (!d || !millivolts) return SI_INVALID_PARAMETER;
    // The board's letter is tested before localSlave, so an engine board uses its own service in
    // either case.
    if (engineBoard(d)) return SIVCIGetBatteryVoltage(d, millivolts);
    if (d->localSlave) return TLFSReadSlaveCounters(d, 0, millivolts);
    return analogVoltage(d, 4, millivolts);
}

int SIFSGetPinVoltage(TLDeviceContext* device, uint16_t* millivolts) {
    SIFSDevice* d = sifs(device);
    if (!d || !millivolts) return SI_INVALID_PARAMETER;
    if (engineBoard(d)) return SIVCIGetPinVoltage(d, millivolts);
    if (d->localSlave) return TLFSReadSlaveCounters(d, 2, millivolts);
    // The pin voltage is the last two of the twelve analog bytes, the battery voltage the two at
    // offset 4.
    return analogVoltage(d, 10, millivolts);
}

int SIFSGetPinLevel(TLDeviceContext* device, uint16_t* level) {
    uint16_t mv = 0;
    const int r = SIFSGetPinVoltage(device, &mv);
    // Exactly 2000 mV still counts as low, 2001 mV as high. The level is set even when the
    // measurement failed, so the result has to be checked before it is used.
    if (level) *level = mv > 2000 ? 1 : 0;
    return r;
}

int SIFSReadCounterDelta(TLDeviceContext* device, uint16_t, uint16_t* delta) {
    SIFSDevice* d = sifs(device);
    if (!d || !delta) return SI_INVALID_PARAMETER;
    if (engineBoard(d)) return SIVCIReadCounterDelta(d, delta);
    if (d->localSlave) return TLFSReadCounterDelta(d, delta);
    uint8_t analog[12];
    if (int r = SIFSReadAnalogValues(d, analog)) return r;
    *delta = uint16_t(analog[9] - d->previousCounter.load());
    // The reading becomes the base for the next call, so each caller sees the change since whoever
    // asked last. A failed read returns earlier and keeps the old base.
    d->previousCounter = analog[9];
    return SI_OK;
}

// ---- multiplexer, cable type, services ----

int SIFSSelectMux(TLDeviceContext* device, uint16_t channel, uint8_t uart, uint8_t pin, uint16_t) {
    SIFSDevice* d = sifs(device);
    if (!d) return SI_INVALID_PARAMETER;
    if (engineBoard(d)) {
        uint8_t io[3] = {uart, pin, 1};
        return SIVCIService(7, 0, d, 0, io);
    }
    // The service function runs its dialog through the two functions passed in, and so ends up in
    // the same chunks and rings as any other dialog.
    return SIMuxSelectService(device, SIFSSlaveWrite, SIFSSlaveRead, channel, uart, pin);
}

int SIFSSelectMuxPin(TLDeviceContext* device, uint16_t pin, uint16_t* reply) {
    SIFSDevice* d = sifs(device);
    if (!d) return SI_INVALID_PARAMETER;
    if (engineBoard(d)) return SIVCIMeasurePin(d, uint8_t(pin), reply);
    return SIMuxPinService(device, SIFSSlaveWrite, SIFSSlaveRead, 0, uint8_t(pin), reply);
}

int SIFSCableType(TLDeviceContext* device, uint16_t* type) {
    if (!type) return SI_INVALID_PARAMETER;
    // Asks on channel 0 in mode 0 and reads the answer in mode 1. The parts are filled in order,
    // so the two head bytes are taken off the ring and dropped, and the third is the cable type.
    uint8_t ask[2] = {14, 0};
    const TLDataPiece write{ask, 2};
    if (int r = SIFSSlaveWrite(device, 0, 0, 0, 1, &write)) return r;
    uint8_t head[2], cable = 0;
    const TLDataPiece read[2] = {{head, 2}, {&cable, 1}};
    if (int r = SIFSSlaveRead(device, 0, 0, 1, 2, read)) return r;
    *type = cable;
    return SI_OK;
}

int SIFSSlaveService(TLDeviceContext* device, uint16_t service, const uint8_t* request,
                     uint16_t requestLength, uint8_t* reply, uint16_t* capacity) {
    SIFSDevice* d = sifs(device);
    // The request length is sent as one byte, hence the limit of 255. A null capacity means that
    // the caller does not want the reply.
    if (!d || !TLSpanValid(request, requestLength) || requestLength > 255 ||
        (capacity && *capacity && !reply))
        return SI_INVALID_PARAMETER;
    uint16_t room = capacity ? *capacity : 0;
    if (d->localSlave) {
        // The capacity is updated even when the local command fails.
        const int r = TLFSSlaveCommand(d, reply, uint8_t(SICodeToOffset(service)), request,
                                       requestLength, &room);
        if (capacity) *capacity = room;
        return r;
    }
    // Service 1 is a measurement on engine boards and sends no command. Missing request bytes
    // count as 0, and the value goes into the reply low byte first if there is room for two bytes.
    if (engineBoard(d) && service == 1) {
        uint16_t value = 0;
        const int r = SIVCIMeasurePinSelected(d, requestLength > 0 ? request[0] : 0,
                                              requestLength > 1 ? request[1] : 0, &value);
        if (capacity && room >= 2) {
            reply[0] = uint8_t(value);
            reply[1] = uint8_t(value >> 8);
            *capacity = 2;
        }
        return r;
    }
    // The reply is fetched in several reads, so the lock has to last until the final one.
    MonitorLock lock(d);
    uint8_t head[3] = {slwire::kCmdSlaveService, uint8_t(service), uint8_t(requestLength)};
    const TLDataPiece parts[2] = {{head, 3}, {const_cast<uint8_t*>(request), requestLength}};
    if (int r = SIFSSendCommand(d, requestLength ? 2 : 1, parts)) return r;
    uint8_t answer[2] = {};
    if (int r = SIFSReadControlResponse(d, 0, answer, 2)) return r;
    // The second byte of the answer is the number of data bytes that follow, 255 at most.
    const uint16_t m = answer[1];
    const uint16_t copy = std::min(m, room);
    if (int r = SIFSReadControlResponse(d, 0, reply, copy)) return r;
    // The rest of a reply longer than the room is read and dropped.
    uint8_t scratch[kChunkBytes];
    // Bytes left behind would be taken for the start of the next reply. With 255 bytes and room
    // for 20, the remaining 235 are read as 200 and 35.
    for (uint16_t left = uint16_t(m - copy); left;) {
        const uint16_t n = std::min<uint16_t>(left, kChunkBytes);
        if (int r = SIFSReadControlResponse(d, 0, scratch, n)) return r;
        left = uint16_t(left - n);
    }
    // This is the number of bytes copied, so a shortened reply looks the same as one that just
    // fits.
    if (capacity) *capacity = copy;
    return SI_OK;
}

int SIFSGetRecordList(TLDeviceContext* device, uint8_t* records, uint16_t* count) {
    SIFSDevice* d = sifs(device);
    if (!d || !count || (*count && !records)) return SI_INVALID_PARAMETER;
    if (d->localSlave) return int16_t(TLFSGetRecordList(d->cardSlaveLink, records, count));
    uint8_t list[200];
    uint16_t length = sizeof list;
    if (int r = SIFSSlaveService(device, 5, nullptr, 0, list, &length)) return r;
    // Records have six bytes, and a partial one at the end is dropped. Here 20 bytes and room for
    // 2 records give min(3, 2) = 2, or 12 bytes copied.
    const uint16_t n = std::min<uint16_t>(uint16_t(length / 6), *count);
    std::memcpy(records, list, size_t(n) * 6);
    *count = n;
    return SI_OK;
}

// ---- monitors ----

int SIFSMonitorReset(SIFSDevice* d, uint8_t ring, uint8_t value, uint8_t command) {
    if (!d || ring >= SIFS_MONITOR_RINGS) return SI_INVALID_PARAMETER;
    if (int r = send(d, {command, ring, value})) return r;
    uint8_t reply[2] = {};
    if (int r = SIFSReadControlResponse(d, 0, reply, 2)) return r;
    if (reply[1] != 0) return SI_SLAVE_TIMEOUT;
    SIFSRing& r = d->monitorRings[ring];
    RingBufClear(&r.bytes);
    r.overrun = 0;
    r.brake = SIFS_BRAKE_INACTIVE;
    return SI_OK;
}

int SIFSReadUartMonitorEx(SIFSDevice* d, uint16_t slotOrKind, uint16_t* count, uint16_t byKind,
                          uint8_t* buffer) {
    if (!d || !count) return SI_INVALID_PARAMETER;
    // The count comes in as the room in records and goes out as the number read, so it has to be 0
    // when nothing is read.
    if (d->monitoringDisabled || *count == 0) {
        *count = 0;
        return SI_OK;
    }
    // The local slave takes the number as a controller, 1 or 2, and byKind has no effect.
    if (d->localSlave) return TLFSReadUartMonitor(d, slotOrKind, count, buffer);
    return readByKind(d, slotOrKind, count, byKind, buffer, SIFS_KIND_UART1, SIFS_KIND_UART2, 8);
}

int SIFSReadCanMonitorEx(SIFSDevice* d, uint16_t slotOrKind, uint16_t* count, uint16_t byKind,
                         uint8_t* buffer) {
    if (!d || !count) return SI_INVALID_PARAMETER;
    if (d->monitoringDisabled || *count == 0) {
        *count = 0;
        return SI_OK;
    }
    if (d->localSlave) return TLFSReadCanMonitor(d, slotOrKind, count, buffer);
    return readByKind(d, slotOrKind, count, byKind, buffer, SIFS_KIND_CAN1, SIFS_KIND_CAN2, 18);
}

int SIFSReadCanMonitor(TLDeviceContext* device, uint16_t controller, TLCanMonitorRecord* records,
                       uint16_t* count) {
    SIFSDevice* d = sifs(device);
    if (!d || !count) return SI_INVALID_PARAMETER;
    if (d->localSlave)
        return SIFSReadCanMonitorEx(d, controller, count, 1, reinterpret_cast<uint8_t*>(records));
    // By kind, CAN controllers lie two above their numbers, so controller 1 asks for kind 3. The
    // local slave above gets the plain number, and SIFSReadUartMonitor passes its own unchanged as
    // well.
    return SIFSReadCanMonitorEx(d, uint16_t(controller + 2), count, 1,
                                reinterpret_cast<uint8_t*>(records));
}

int SIFSReadUartMonitor(TLDeviceContext* device, uint16_t uart, TLUartMonitorRecord* records,
                        uint16_t* count) {
    SIFSDevice* d = sifs(device);
    if (!d) return SI_INVALID_PARAMETER;
    return SIFSReadUartMonitorEx(d, uart, count, 1, reinterpret_cast<uint8_t*>(records));
}

int SIFSResetCanMonitor(TLDeviceContext* device, uint16_t slot) {
    SIFSDevice* d = sifs(device);
    if (!d) return SI_INVALID_PARAMETER;
    if (d->monitoringDisabled) return SI_OK;
    if (d->localSlave) return TLFSResetCanMonitor(d, slot);
    // The reset command carries 2 for a CAN monitor and 1 for a UART monitor.
    return resetBySlot(d, slot, SIFS_KIND_CAN1, SIFS_KIND_CAN2, 2);
}

int SIFSResetUartMonitor(TLDeviceContext* device, uint16_t slot) {
    SIFSDevice* d = sifs(device);
    if (!d) return SI_INVALID_PARAMETER;
    if (d->monitoringDisabled) return SI_OK;
    if (d->localSlave) return TLFSResetUartMonitor(d, slot);
    return resetBySlot(d, slot, SIFS_KIND_UART1, SIFS_KIND_UART2, 1);
}

int SIFSMonitorControl(TLDeviceContext* device, uint16_t slot, uint16_t value) {
    SIFSDevice* d = sifs(device);
    if (!d) return SI_INVALID_PARAMETER;
    if (d->localSlave) return TLFSMonitorControl(d, slot, value);
    uint8_t kind = 0, ring = 0;
    // The command needs the ring, not the slot, so the slot is looked up and kept locked while it
    // is sent. No reply is read, and an unknown slot counts as success.
    if (!SIFSLockMonitorSlot(d, slot, &kind, &ring)) return SI_OK;
    const int r = send(d, {slwire::kCmdMonitorSwitch, ring, uint8_t(value)});
    SIFSUnlockMonitor(d, ring);
    return r;
}

// The card's rings are laid out as 0 and 1 for the CAN controllers, 2 and 3 for the UARTs, and 4
// for the wide monitor; the TLFS reads and resets all follow this.
int TLFSReadCanMonitor(SIFSDevice* d, uint16_t controller, uint16_t* count, uint8_t* buffer) {
    if (controller != 1 && controller != 2) {
        *count = 0;
        return SI_OK;
    }
    const int r = tlRead(d, uint8_t(controller - 1), count, 18, buffer);
    // Comes before the log so that the log holds identifiers as plain values.
    identifiersToValues(buffer, *count);
    if (d->letter == TL_LETTER_HARRIER && *count)
        TLWriteMonitorLog(reinterpret_cast<TLCanMonitorRecord*>(buffer), *count);
    return r;
}

int TLFSReadUartMonitor(SIFSDevice* d, uint16_t controller, uint16_t* count, uint8_t* buffer) {
    if (controller != 1 && controller != 2) {
        *count = 0;
        return SI_OK;
    }
    return tlRead(d, uint8_t(controller + 1), count, 8, buffer);
}

int TLFSReadWideMonitor(SIFSDevice* d, uint16_t* count, uint8_t* buffer) {
    return tlRead(d, 4, count, 56, buffer);
}

int TLFSResetCanMonitor(SIFSDevice* d, uint16_t controller) {
    // A wrong controller is an error for a reset, while the reads answer it with zero records.
    if (controller != 1 && controller != 2) return SI_INVALID_PARAMETER;
    return tlReset(d, uint8_t(controller - 1));
}

int TLFSResetUartMonitor(SIFSDevice* d, uint16_t controller) {
    if (controller != 1 && controller != 2) return SI_INVALID_PARAMETER;
    return tlReset(d, uint8_t(controller + 1));
}

int TLFSResetWideMonitor(SIFSDevice* d) {
    return tlReset(d, 4);
}

int TLFSMonitorControl(SIFSDevice* d, uint16_t monitor, uint16_t value) {
    // The monitor number is sent as given, from 0 to 3, without the step from controller to ring;
    // ring 4 cannot be switched here.
    if (!d || monitor >= 4) return SI_INVALID_PARAMETER;
    return send(d, {slwire::kCmdTLMonitorSwitch, uint8_t(monitor), uint8_t(value)});
}

// ---- table helpers ----

uint32_t SIHashTableSize(uint32_t n) {
    static const uint32_t kPrimes[47] = {
        3,     5,     7,     11,    17,    23,    29,    37,    47,    59,    71,   89,
        107,   131,   163,   197,   239,   293,   353,   431,   521,   631,   761,  919,
        1103,  1327,  1597,  1931,  2333,  2801,  3371,  4049,  4861,  5839,  7013, 8419,
        10103, 12143, 14591, 17519, 21023, 25229, 30293, 36353, 43627, 52361, 55061};
    // Asks for 1.9 times n slots, in 64 bits so that a large n cannot overflow, and takes the
    // first table entry that reaches it. 100 entries want 190 and get 197. Above 28979 entries the
    // table has no answer and the result is 0.
    const uint64_t want = uint64_t(n) * 19 / 10;
    for (uint32_t p : kPrimes)
        if (p >= want) return p;
    return 0;
}

// Steps through a table of n slots in a circle: with n = 5, 3 goes to 4 and 4 back to 0.
uint32_t SINextIndex(uint32_t i, uint32_t n) {
    return i + 1 >= n ? 0 : i + 1;
}

// The list ends at the first entry whose value is 0, so 0 can stand for not found. A null list
// counts as empty.
uintptr_t SIFindById(const SIIdEntry* entries, uint16_t id) {
    for (const SIIdEntry* e = entries; e && e->value; ++e)
        if (e->id == id) return e->value;
    return 0;
}

uint16_t SIFindByName(const SIIdEntry* entries, const char* name) {
    if (!name) return 0;
    // Here the values are pointers to names, compared without regard to case, and the first match
    // wins. An entry with id 0 could not be told from a miss.
    for (const SIIdEntry* e = entries; e && e->value; ++e)
        if (!strcasecmp(reinterpret_cast<const char*>(e->value), name)) return e->id;
    return 0;
}

// ---- the row ----

namespace {

int batterySlot(TLDeviceContext* device, uint16_t* mv) {
    return SIFSGetBatteryVoltage(device, mv);
}
// The row passes a device context, while SIFSSendCommand wants the SIFS device behind it.
int commandSlot(TLDeviceContext* device, uint16_t count, const TLDataPiece* items) {
    return SIFSSendCommand(SIFSDeviceOf(device), count, items);
}

} // namespace

// Sets only the slots named here and leaves the rest of the row alone. SIFSInstallLayerRow's row
// is filled by TLFSFillRow first, so for a slot set by both this one would win.
void SIFSFillRow(TLSlaveLinkRow* row) {
    row->SIFSSlaveWrite = SIFSSlaveWrite;
    row->SIFSSlaveRead = SIFSSlaveRead;
    row->SIFSSlaveResponseCount = SIFSSlaveResponseCount;
    row->SIFSWriteSlaveData = SIFSWriteSlaveData;
    row->SIFSReadSlaveData = SIFSReadSlaveData;
    row->SIFSSetSlaveValue = SIFSSetSlaveValue;
    row->SIFSGetSlaveValue = SIFSGetSlaveValue;
    row->SIFSGetRecordList = SIFSGetRecordList;
    row->SIFSCommand = commandSlot;
    row->SIFSGetBatteryVoltage = batterySlot;
    row->SIFSGetPinVoltage = SIFSGetPinVoltage;
    row->SIFSGetPinLevel = SIFSGetPinLevel;
    row->SIFSReadCounterDelta = SIFSReadCounterDelta;
    row->SIFSSelectMuxPin = SIFSSelectMuxPin;
    row->SIFSSelectMux = SIFSSelectMux;
    row->SIFSSlaveService = SIFSSlaveService;
    row->SIFSCableType = SIFSCableType;
    row->SIFSReadCanMonitor = SIFSReadCanMonitor;
    row->SIFSReadUartMonitor = SIFSReadUartMonitor;
    row->SIFSResetCanMonitor = SIFSResetCanMonitor;
    row->SIFSResetUartMonitor = SIFSResetUartMonitor;
    row->SIFSMonitorControl = SIFSMonitorControl;
}
