/*
 * Sends numbered service requests to the engine board and turns its replies into a status and
 * values. SIVCIService puts the service number into byte 0 of the payload, adds the arguments and
 * sends it through request; the functions below it are thin callers that pack and unpack its data
 * buffer. Where a reply carries its own status, that is the little-endian word at its start, and
 * the data follows from byte 2. The battery reading is cached in the board record, and the last
 * counter value is kept in the device between calls.
 */
#include "legacysl/sivci_service.h"

#include "legacysl/sivci_link.h"
#include "legacysl/sivci_transfer.h"

#include "legacydrv/tl_api.h"
#include "legacydrv/tl_trace.h"

#include "platform/clock.h"

#include <cstring>

namespace {

// Service 17 copies this many bytes to the caller, so its buffer must hold them and
// SIVCI_REPLY_CAPACITY must not be smaller.
constexpr uint16_t kInfoBytes = 80;

struct Reply {
    uint8_t bytes[SIVCI_REPLY_CAPACITY] = {}; // zeroed: a short reply leaves no stale values
    uint16_t length = SIVCI_REPLY_CAPACITY;
    uint16_t word() const { return ebwire::le16(bytes); }
};

SIStatus request(SIFSDevice* device, const uint8_t* payload, uint16_t length, Reply& reply) {
    return SIVCIControlRequest(device, ebwire::kService, payload, length, reply.bytes,
                               &reply.length, nullptr, 0);
}

bool monitoringOn(SIFSDevice* device) {
    const SIVCIBoard* board = SIVCIBoardOf(device);
    return board && board->monitoringSwitch != 0;
}

// Fills all three values even when the service fails; the zeroed buffer then gives 0 if nothing
// was copied into it.
SIStatus analog(SIFSDevice* device, uint16_t values[3]) {
    uint8_t out[6] = {};
    const SIStatus r = SIVCIService(ebwire::kServiceAnalog, 0, device, 0, out);
    for (int i = 0; i < 3; ++i)
        values[i] = ebwire::le16(out + 2 * i);
    return r;
}

// The array is request and reply in one: the value comes back over pin and second, low byte first,
// so bytes 0x10 0x27 give 10000.
SIStatus mux(SIFSDevice* device, uint8_t pin, uint8_t second, uint8_t operation, uint16_t* value) {
    uint8_t io[3] = {pin, second, operation};
    const SIStatus r = SIVCIService(ebwire::kServiceMux, 0, device, 0, io);
    if (value) *value = ebwire::le16(io);
    return r;
}

} // namespace

// What data must point to depends on the service: 3 bytes in and 2 out for 7, 4 in for 8, 10 in
// for 12, 6 out for 6, 80 out for 17, a C string for 16. A link error takes precedence over the
// reply's own status word.
SIStatus SIVCIService(uint16_t service, uint16_t value1, SIFSDevice* device, uint16_t value2,
                      void* data) {
    if (!SIVCIBoardOf(device)) return SI_INVALID_PARAMETER;
    uint8_t* bytes = static_cast<uint8_t*>(data);
    // Sized for service 12, the longest: the service byte and 10 bytes of data.
    uint8_t payload[11] = {uint8_t(service)};
    Reply reply;
    switch (service) {
    case 1:
    case 2:
        if (!device->localSlave) return SI_OK;
        return ParameterCommandTL(device->cardSlaveLink, service == 1 ? 1 : 0, value1, nullptr, 0);
    case 4:
    case 5: {
        payload[1] = uint8_t(value1);
        const SIStatus r = request(device, payload, 2, reply);
        return r ? r : reply.word();
    }
    case 6: {
        const SIStatus r = request(device, payload, 1, reply);
        if (bytes) std::memcpy(bytes, reply.bytes + 2, 6);
        return r ? r : reply.word();
    }
    case 7:
    case 9: {
        uint16_t length = 1;
        // Only service 7 sends data, so only it insists on a buffer; for 9 the buffer just
        // receives the type and may be null.
        if (service == 7) {
            if (!bytes) return SI_INVALID_PARAMETER;
            std::memcpy(payload + 1, bytes, 3);
            length = 4;
        }
        const SIStatus r = request(device, payload, length, reply);
        if (bytes) std::memcpy(bytes, reply.bytes + 2, 2);
        if (service == 9) TracePrintf("Cable type=%x\n", unsigned(ebwire::le16(reply.bytes + 2)));
        return r ? r : reply.word();
    }
    case 8: {
        if (!bytes) return SI_INVALID_PARAMETER;
        std::memcpy(payload + 1, bytes, 4);
        const SIStatus r = request(device, payload, 5, reply);
        return r ? r : reply.word();
    }
    case 11:
        ebwire::putLe16(payload + 1, value1);
        ebwire::putLe16(payload + 3, value2);
        return request(device, payload, 5, reply);
    case 12: {
        // With monitoring on, services 12 to 16 report success without sending; the test comes
        // before the null check, so data is not looked at.
        if (monitoringOn(device)) return SI_OK;
        if (!bytes) return SI_INVALID_PARAMETER;
        std::memcpy(payload + 1, bytes, 10);
        const SIStatus r = request(device, payload, 11, reply);
        return r ? r : reply.word();
    }
    case 13:
        if (monitoringOn(device)) return SI_OK;
        payload[1] = uint8_t(value1);
        return request(device, payload, 2, reply);
    case 14:
    case 15:
        if (monitoringOn(device)) return SI_OK;
        return request(device, payload, 1, reply);
    case 16:
        if (monitoringOn(device)) return SI_OK;
        return TransferMonitorFile(device, static_cast<const char*>(data));
    case 17: {
        const SIStatus r = request(device, payload, 1, reply);
        // This reply has no status word: the block starts at byte 0, and only the link result is
        // returned.
        if (bytes) std::memcpy(bytes, reply.bytes, kInfoBytes);
        return r;
    }
    default: // 3: the link set-up sends it itself
        return SI_OK;
    }
}

SIStatus SIVCIGetBatteryVoltage(SIFSDevice* device, uint16_t* millivolts) {
    SIVCIBoard* board = SIVCIBoardOf(device);
    if (!board || !millivolts) return SI_INVALID_PARAMETER;
    const uint64_t now = plat::monoMs();
    if (board->batteryCached.load() && now - board->batteryReadMs.load() < SIVCI_BATTERY_CACHE_MS) {
        *millivolts = board->batteryMv.load();
        return SI_OK;
    }
    uint16_t values[3];
    const SIStatus r = analog(device, values);
    *millivolts = values[0];
    // Only a good reading enters the cache. The flag is set last, so a thread that first sees it
    // also finds the value and its time.
    if (r == SI_OK) {
        board->batteryMv = values[0];
        board->batteryReadMs = now;
        board->batteryCached = 1;
    }
    return r;
}

SIStatus SIVCIGetPinVoltage(SIFSDevice* device, uint16_t* millivolts) {
    if (!millivolts) return SI_INVALID_PARAMETER;
    uint16_t values[3];
    const SIStatus r = analog(device, values);
    *millivolts = values[1];
    return r;
}

// The difference is taken modulo 65536, so a counter that wraps still counts right: from 65530 to
// 4 gives 10.
SIStatus SIVCIReadCounterDelta(SIFSDevice* device, uint16_t* delta) {
    if (!device || !delta) return SI_INVALID_PARAMETER;
    uint16_t values[3];
    const SIStatus r = analog(device, values);
    *delta = uint16_t(values[2] - device->previousCounter.load());
    device->previousCounter = values[2];
    return r;
}

SIStatus SIVCIMeasurePin(SIFSDevice* device, uint8_t pin, uint16_t* millivolts) {
    return mux(device, pin, 0, 2, millivolts);
}

SIStatus SIVCIMeasurePinSelected(SIFSDevice* device, uint8_t pin, uint8_t second,
                                 uint16_t* millivolts) {
    mux(device, pin, second, 1, nullptr);
    const SIStatus r = mux(device, pin, 0, 2, millivolts);
    // The pin is selected again with second 0 even after a failed measurement; the caller gets the
    // measurement's status.
    mux(device, pin, 0, 1, nullptr);
    return r;
}

SIStatus SIVCISelectMuxPin(SIFSDevice* device, uint8_t pin, uint8_t second) {
    return mux(device, pin, second, 1, nullptr);
}

SIStatus SIVCIGetCableType(SIFSDevice* device, uint16_t* type) {
    uint8_t out[2] = {};
    const SIStatus r = SIVCIService(ebwire::kServiceCableType, 0, device, 0, out);
    if (type) *type = ebwire::le16(out);
    return r;
}

SIStatus SIVCIStartFirmware(SIFSDevice* device) {
    return SIVCIService(ebwire::kServiceStartFirmware, 1, device, 0, nullptr);
}
