// The Osprey system interface's monitors, record list, readings, cable type, services, state,
// values and flag.
#include "legacyosprey/sid_system.h"
#include "legacyosprey/tld_transport.h"

#include "sid_poll.h"

#include "legacydrv/si_slave_services.h"
#include "legacydrv/tl_monitor_log.h"
#include "legacydrv/tl_resources.h"

#include <algorithm>
#include <cstring>

using namespace tld;

namespace {

// Reads the monitors, voltages, counter, cable type and per-channel values of an Osprey slave, and
// runs services on it. Nearly every call splits on localSlave: a local slave is served from the
// device's contexts or through transport-layer functions, a remote one by dialogs with the
// communication-server code. Those dialogs are repeated by sid::poll while the slave is not ready.
// Slow requests use two steps, a command that starts the work and a query repeated until the
// result is there. Most calls return an SI status; SIDWaitSlaveState returns 1 or 0 instead.
constexpr uint8_t kTypeMonitors = 14;
constexpr uint8_t kMonitorBytes = 1;
constexpr uint8_t kMonitorRead = 2;
constexpr uint8_t kMonitorResetUart = 6;
constexpr uint8_t kMonitorResetCan = 7;
constexpr uint8_t kMonitorResetState = 9;

// Command bytes for the communication-server code. They share the system request type, and a u16
// argument, where there is one, follows directly behind the command byte.
constexpr uint8_t kBatteryCs = 4;
constexpr uint8_t kGetValue = 5;
constexpr uint8_t kSlaveFlag = 6;
constexpr uint8_t kSetValue = 7;
constexpr uint8_t kPinCs = 8;
constexpr uint8_t kControl = 12;
constexpr uint8_t kCable = ' ';
constexpr uint8_t kState = '!';
constexpr uint8_t kCounterCs = '$';
constexpr uint8_t kService = '%';
constexpr uint8_t kServiceAnswer = '&';

// The same three readings under the numbers of the transport-layer code, used for a local slave.
// The two sets are not interchangeable: 7 reads the battery here but sets a value there.
constexpr uint8_t kBatteryTl = 7;
constexpr uint8_t kPinTl = 8;
constexpr uint8_t kCounterTl = 9;

constexpr uint16_t kNotReady = 0xFFFF;
// Two bytes of the frame go to the command and the service number, which leaves 248 of 250 for the
// request.
constexpr uint16_t kServiceDataMax = TLD_FRAME_BYTES - 2;
// The one service for which a local slave hands back a value.
constexpr uint16_t kServiceSlaveCommand = 8;

// A dialog of the communication-server code repeated while acknowledged.
int16_t csDialog(TLDDevice* d, uint32_t control, uint8_t type, const uint8_t* payload,
                 uint32_t length, uint8_t* reply, uint32_t capacity, uint32_t* received) {
    // Does for any request type what sid::command does for system commands; the monitor requests
    // need it because theirs is type 14.
    return sid::poll(TLD_COMMAND_LIMIT_MS, [&]() -> int16_t {
        const int16_t r = dialog(d, control, type, payload, length, reply, capacity, received);
        return r == SIO_ACKNOWLEDGED ? int16_t(1) : r;
    });
}

int16_t siOf(TLStatus status) {
    return status == TL_OK ? int16_t(SI_OK) : int16_t(SIStatusFromTL(status));
}

// ---- monitors ----

template <class Record>
int readMonitor(TLDeviceContext* device, uint16_t controller, Record* records, uint16_t* room,
                bool can) {
    TLDDevice* d = TLDDeviceOf(device);
    if (!d || !room) return SI_INVALID_PARAMETER;
    // `room` comes in as the space in records and goes out as the number delivered. It is set to 0
    // at once, so the early returns below report no records.
    const uint16_t want = *room;
    *room = 0;
    // Disabled monitoring is not an error: the caller gets SI_OK and no records, even with a null
    // buffer.
    if (d->monitoringDisabled) return SI_OK;
    if (want && !records) return SI_INVALID_PARAMETER;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(records);
    if (d->localSlave) {
        uint16_t n = want;
        const TLStatus r = TLDReadMonitor(
            d, monitorOf(can ? TL_CHANNEL_KIND_CAN : TL_CHANNEL_KIND_UART, controller), bytes, &n);
        *room = n;
        return siOf(r);
    }
    const uint16_t size = sizeof(Record);
    // Tells the link's callback that a monitor access begins, with the controller in the high
    // byte: controller 1 gives 0x102 here and 0x103 at the end.
    TLDDialogCallback(&d->link, controller << 8 | 2);
    const uint8_t ask[1] = {kMonitorBytes};
    uint8_t reply[TLD_FRAME_BYTES];
    uint32_t got = 0;
    int16_t r = csDialog(d, controller, kTypeMonitors, ask, 1, reply, 2, &got);
    uint16_t delivered = 0;
    if (r == SI_OK && got == 2) {
        // The slave states bytes, not records; a partial record at the end is dropped by the
        // division, and the caller's room limits the rest.
        const uint16_t n = std::min<uint16_t>(uint16_t(get16(reply) / size), want);
        const uint32_t total = uint32_t(n) * size;
        // Pieces follow the frame size, not the record borders. With records of 20 bytes, 30 of
        // them are 600 bytes and come as 250, 250 and 100.
        for (uint32_t done = 0; r == SI_OK && done < total;) {
            const uint8_t piece = uint8_t(std::min<uint32_t>(total - done, TLD_FRAME_BYTES));
            const uint8_t read[3] = {kMonitorRead, piece, 0};
            r = csDialog(d, controller, kTypeMonitors, read, sizeof read, bytes + done, piece,
                         &got);
            if (r == SI_OK && got != piece) r = SID_UNEXPECTED; // a short piece is no record
            done += piece;
        }
        // Records count only if every piece arrived. After a failure part of the buffer may be
        // overwritten, yet 0 is reported.
        if (r == SI_OK) delivered = n;
    } else if (r == SI_OK) {
        r = SID_UNEXPECTED;
    }
    // Reached on success and failure alike, which keeps the begin and end callbacks paired.
    TLDDialogCallback(&d->link, controller << 8 | 3);
    // Only CAN records of a remote slave get here; the local branch has returned before.
    if (can && delivered)
        TLWriteMonitorLog(reinterpret_cast<TLCanMonitorRecord*>(records), delivered);
    *room = delivered;
    return r;
}

int resetMonitor(TLDeviceContext* device, uint16_t controller, bool can) {
    TLDDevice* d = TLDDeviceOf(device);
    if (!d) return SI_INVALID_PARAMETER;
    if (d->monitoringDisabled) return SI_OK;
    if (d->localSlave)
        return siOf(can ? TLDResetCanMonitor(d, controller) : TLDResetUartMonitor(d, controller));
    TLDDialogCallback(&d->link, controller << 8 | 2);
    const uint8_t reset[1] = {can ? kMonitorResetCan : kMonitorResetUart};
    int16_t r = csDialog(d, controller, kTypeMonitors, reset, 1, nullptr, 0, nullptr);
    if (r == SI_OK) {
        // The reset command only starts the work. The state is then asked until it reads 0; a
        // short answer or an acknowledgement counts as still busy, while a failure ends the wait.
        r = sid::poll(SID_MONITOR_RESET_MS, [&]() -> int16_t {
            const uint8_t state[1] = {kMonitorResetState};
            uint8_t reply[2] = {};
            uint32_t got = 0;
            const int16_t s = dialog(d, controller, kTypeMonitors, state, 1, reply, 2, &got);
            if (s < 0) return s;
            return s == SIO_OK && got == 2 && get16(reply) == 0 ? int16_t(0) : int16_t(1);
        });
    }
    TLDDialogCallback(&d->link, controller << 8 | 3);
    return r;
}

// ---- readings ----

// A u16 of the transport-layer code's system command.
int16_t tlReading(TLDDevice* d, uint8_t command, uint16_t* value) {
    uint8_t reply[2];
    uint32_t got = 0;
    // The command lock is handed to the dialog. Whatever goes wrong, a short answer included,
    // comes back as SI_SLAVE_TIMEOUT, and the value is left untouched.
    if (system(d, &command, 1, reply, 2, &got, &d->commandLock) != TL_OK || got < 2)
        return SI_SLAVE_TIMEOUT;
    *value = get16(reply);
    return SI_OK;
}

// A u16 of the communication-server code, polled with the flag 0 while it says "not ready".
int16_t csVoltage(TLDDevice* d, uint8_t command, uint16_t* value) {
    // The first request carries 1 and the repeats 0. The variable is captured by reference so that
    // the change lasts from one attempt to the next.
    uint32_t control = 1;
    return sid::poll(SID_READING_MS, [&]() -> int16_t {
        uint8_t reply[2];
        uint32_t got = 0;
        const int16_t r = dialog(d, control, kTypeSystem, &command, 1, reply, 2, &got);
        control = 0;
        if (r < 0) return r;
        // 0xFFFF marks a reading that is not there yet, so it can never be returned as a voltage.
        if (r != SIO_OK || got < 2 || get16(reply) == kNotReady) return 1;
        *value = get16(reply);
        return 0;
    });
}

int voltage(TLDeviceContext* device, uint16_t* millivolts, uint8_t tl, uint8_t cs) {
    TLDDevice* d = TLDDeviceOf(device);
    if (!d || !millivolts) return SI_INVALID_PARAMETER;
    // The caller supplies both command numbers because the two codes number the same reading
    // differently: the battery is 7 for one and 4 for the other.
    return d->localSlave ? tlReading(d, tl, millivolts) : csVoltage(d, cs, millivolts);
}

// A one-byte answer of a communication-server command.
int16_t csByte(TLDDevice* d, const uint8_t* payload, uint32_t length, uint8_t* value) {
    uint32_t got = 0;
    // The answer goes straight into the caller's byte, so its content counts only when the result
    // is SI_OK.
    const int16_t r = sid::command(d, 1, payload, length, value, 1, &got);
    if (r != SI_OK) return r;
    return got == 1 ? int16_t(SI_OK) : SID_UNEXPECTED;
}

TLChannelContext* localChannel(TLDDevice* d, uint16_t channel) {
    TLCardContext* card = d->cardD;
    return card && channel < card->channelCount ? &card->channels[channel] : nullptr;
}

} // namespace

int SIDReadCanMonitor(TLDeviceContext* device, uint16_t controller, TLCanMonitorRecord* records,
                      uint16_t* room) {
    return readMonitor(device, controller, records, room, true);
}

int SIDReadUartMonitor(TLDeviceContext* device, uint16_t uart, TLUartMonitorRecord* records,
                       uint16_t* room) {
    return readMonitor(device, uart, records, room, false);
}

int SIDResetCanMonitor(TLDeviceContext* device, uint16_t controller) {
    return resetMonitor(device, controller, true);
}

int SIDResetUartMonitor(TLDeviceContext* device, uint16_t uart) {
    return resetMonitor(device, uart, false);
}

int SIDGetRecordList(TLDeviceContext* device, uint8_t* records, uint16_t* room) {
    TLDDevice* d = TLDDeviceOf(device);
    if (!d || !room || (*room && !records)) return SI_INVALID_PARAMETER;
    if (d->localSlave) {
        // The local list is written straight into the caller's buffer, and the function updates
        // `room` itself.
        const uint16_t r = TLDGetRecordList(d->cardD, records, room);
        return r == TL_OK ? SI_OK : int16_t(r);
    }
    // The remote list goes through a buffer of one frame, so a single call can return no more
    // records than fit into it.
    uint8_t list[TLD_FRAME_BYTES];
    uint16_t bytes = sizeof list;
    const int r = SIDSlaveService(device, SID_SERVICE_RECORD_LIST, nullptr, 0, list, &bytes);
    if (r != SI_OK) {
        *room = 0;
        return r;
    }
    // Only whole records are counted, and those beyond the caller's room are dropped without an
    // error.
    const uint16_t n = std::min<uint16_t>(uint16_t(bytes / TLD_RECORD_BYTES), *room);
    std::memcpy(records, list, size_t(n) * TLD_RECORD_BYTES);
    *room = n;
    return SI_OK;
}

int SIDGetBatteryVoltage(TLDeviceContext* device, uint16_t* millivolts) {
    return voltage(device, millivolts, kBatteryTl, kBatteryCs);
}

int SIDGetPinVoltage(TLDeviceContext* device, uint16_t* millivolts) {
    return voltage(device, millivolts, kPinTl, kPinCs);
}

int SIDGetPinLevel(TLDeviceContext* device, uint16_t* level) {
    if (!level) return SI_INVALID_PARAMETER;
    uint16_t mv = 0;
    // A failed reading gives level 0 as well, so the result has to be checked before the level is
    // used. The threshold itself still counts as low.
    const int r = SIDGetPinVoltage(device, &mv);
    *level = r == SI_OK && mv > SID_PIN_LEVEL_MV ? 1 : 0;
    return r;
}

int SIDReadCounterDelta(TLDeviceContext* device, uint16_t mode, uint16_t* delta) {
    TLDDevice* d = TLDDeviceOf(device);
    if (!d || !delta) return SI_INVALID_PARAMETER;
    uint16_t reading = 0;
    if (d->localSlave) {
        // A failed reading returns before the exchange, so the next delta is still taken from the
        // last good one.
        if (const int16_t r = tlReading(d, kCounterTl, &reading)) return r;
    } else {
        uint8_t byte = 0;
        const uint8_t payload[1] = {kCounterCs};
        if (const int16_t r = csByte(d, payload, 1, &byte)) return r;
        reading = byte;
    }
    // Stores the new base and fetches the old one in one step, so two callers cannot both subtract
    // the same base. It happens in either mode: asking for the raw reading also restarts the
    // delta.
    const uint16_t previous = d->previousCounter.exchange(reading);
    if (mode != 0) {
        *delta = reading;
    } else if (d->localSlave) {
        *delta = uint16_t(reading - previous);
    } else {
        *delta = uint8_t(reading - previous); // the slave's counter is one byte
    }
    return SI_OK;
}

int SIDCableType(TLDeviceContext* device, uint16_t* cableType) {
    TLDDevice* d = TLDDeviceOf(device);
    if (!d || !cableType) return SI_INVALID_PARAMETER;
    // Once the device is ready the stored type is returned without a dialog.
    if (d->deviceReady) {
        *cableType = d->cableType;
        return SI_OK;
    }
    // Cleared before asking, so a failed request leaves 0 both in the device and in the caller's
    // variable.
    d->cableType = 0;
    uint8_t byte = 0;
    const uint8_t payload[1] = {kCable};
    const int16_t r = csByte(d, payload, 1, &byte);
    if (r == SI_OK) {
        d->cableType = byte;
        d->cableField = 0;
    }
    *cableType = d->cableType;
    return r;
}

int SIDSelectMuxPin(TLDeviceContext* device, uint16_t pin, uint16_t* reply) {
    if (!TLDDeviceOf(device)) return SI_INVALID_PARAMETER;
    // The mux service talks through this layer's own slave write and read, and gets only the low
    // byte of the pin.
    return SIMuxPinService(device, SIDSlaveWrite, SIDSlaveRead, 0, uint8_t(pin), reply);
}

// `replyCapacity` comes in as the room for the reply and goes out as the bytes delivered. It may
// be null when no reply is wanted; if it states room, reply must not be null.
int SIDSlaveService(TLDeviceContext* device, uint16_t service, const uint8_t* request,
                    uint16_t requestLength, uint8_t* reply, uint16_t* replyCapacity) {
    TLDDevice* d = TLDDeviceOf(device);
    const uint16_t room = replyCapacity ? *replyCapacity : 0;
    if (!d || !TLSpanValid(request, requestLength) || (room && !reply)) return SI_INVALID_PARAMETER;
    if (d->localSlave) {
        const uint16_t code = SICodeToOffset(service);
        uint16_t value = 0;
        const int16_t r = code == kServiceSlaveCommand
                              ? TLDSlaveCommand(d, code, request, requestLength, &value, room)
                              : TLDSlaveCommand(d, code, request, requestLength, nullptr, 0);
        // The value is two bytes, so with room for one nothing is written and the length is 0. A
        // service without a value also ends with length 0.
        if (r == SI_OK && code == kServiceSlaveCommand && room >= 2) {
            put16(reply, value);
            *replyCapacity = 2;
        } else if (replyCapacity) {
            *replyCapacity = 0;
        }
        return r;
    }
    // These limits hold for a remote slave only, where number and request must fit into one frame.
    if (requestLength > kServiceDataMax || service > 0xFF) return SI_INVALID_PARAMETER;
    if (replyCapacity) *replyCapacity = 0;
    uint8_t payload[TLD_FRAME_BYTES] = {kService, uint8_t(service)};
    if (requestLength) std::memcpy(payload + 2, request, requestLength);
    // The first step only hands the service over; its answer is fetched separately below, as the
    // slave may need time for it.
    int16_t r = sid::command(d, 1, payload, requestLength + 2u, nullptr, 0, nullptr);
    if (r != SI_OK) return r;
    uint8_t answer[TLD_FRAME_BYTES];
    uint32_t got = 0;
    uint32_t control = 1;
    r = sid::poll(SID_SERVICE_MS, [&]() -> int16_t {
        const uint8_t ask[1] = {kServiceAnswer};
        const int16_t s = dialog(d, control, kTypeSystem, ask, 1, answer, sizeof answer, &got);
        control = 0;
        if (s < 0) return s;
        // Byte 0 of the answer is a status. While it is not 0 the question is repeated, so a
        // service that never reaches 0 ends as SID_NOT_READY. Two bytes are required, which keeps
        // got - 2 below from wrapping.
        return s == SIO_OK && got >= 2 && answer[0] == 0 ? int16_t(0) : int16_t(1);
    });
    if (r != SI_OK) return r;
    // The length the slave states is bounded by what came and by the room.
    const uint16_t n = std::min<uint16_t>({answer[1], uint16_t(got - 2), room});
    if (n) std::memcpy(reply, answer + 2, n);
    if (replyCapacity) *replyCapacity = n;
    return SI_OK;
}

// Waits until the state byte differs from the one read on entry. A change that came before the
// call is not seen, because the first reading is the base.
int SIDWaitSlaveState(TLDeviceContext* device, uint16_t kind) {
    TLDDevice* d = TLDDeviceOf(device);
    if (!d) return 0;
    const uint8_t payload[2] = {kState, uint8_t(kind)};
    uint8_t first = 0;
    int16_t r = csByte(d, payload, sizeof payload, &first);
    if (r == SI_OK) {
        r = sid::poll(SID_STATE_MS, [&]() -> int16_t {
            uint8_t now = 0;
            // This request repeats on its own while acknowledged, so the outer limit is checked
            // only between finished readings and the wait can last longer than SID_STATE_MS.
            const int16_t s = csByte(d, payload, sizeof payload, &now);
            if (s != SI_OK) return s;
            return now != first ? int16_t(0) : int16_t(1);
        });
    }
    if (r == SI_OK) return 1;
    // A time-out or failed dialog on a local slave also drops the transport-layer session.
    if (d->localSlave) d->tlSession.store(0);
    return 0;
}

int SIDGetSlaveValue(TLDeviceContext* device, uint16_t channel, uint16_t* value) {
    TLDDevice* d = TLDDeviceOf(device);
    if (!d || !value) return SI_INVALID_PARAMETER;
    if (d->localSlave) {
        // The value lives in the channel's own context, so no dialog is needed; a channel beyond
        // the card's count is refused.
        TLChannelContext* ch = localChannel(d, channel);
        if (!ch) return SI_INVALID_PARAMETER;
        *value = ch->slaveValue.load();
        return SI_OK;
    }
    const uint8_t payload[1] = {kGetValue};
    uint8_t reply[2];
    uint32_t got = 0;
    // For a remote slave the channel travels as the control field of the dialog, not in the
    // payload, and its range is not checked here.
    const int16_t r = sid::command(d, channel, payload, 1, reply, 2, &got);
    if (r != SI_OK) return r;
    if (got < 2) return SID_UNEXPECTED;
    *value = get16(reply);
    return SI_OK;
}

int SIDSetSlaveValue(TLDeviceContext* device, uint16_t channel, uint16_t value) {
    TLDDevice* d = TLDDeviceOf(device);
    if (!d) return SI_INVALID_PARAMETER;
    if (d->localSlave) {
        TLChannelContext* ch = localChannel(d, channel);
        if (!ch) return SI_INVALID_PARAMETER;
        // Stores into the same field SIDGetSlaveValue loads from, so a local value can be read
        // back at once.
        ch->slaveValue.store(value);
        return SI_OK;
    }
    uint8_t payload[3] = {kSetValue};
    put16(payload + 1, value);
    return sid::command(d, channel, payload, sizeof payload, nullptr, 0, nullptr);
}

int SIDSlaveControl(TLDeviceContext* device, uint16_t channel, uint16_t value) {
    TLDDevice* d = TLDDeviceOf(device);
    if (!d) return SI_INVALID_PARAMETER;
    // For a local slave nothing is sent and the call still succeeds.
    if (d->localSlave) return SI_OK;
    uint8_t payload[3] = {kControl};
    put16(payload + 1, value);
    return sid::command(d, channel, payload, sizeof payload, nullptr, 0, nullptr);
}

int SIDSetSlaveFlag(TLDeviceContext* device, uint8_t control) {
    TLDDevice* d = TLDDeviceOf(device);
    if (!d) return SI_INVALID_PARAMETER;
    if (d->localSlave) return SI_OK;
    const uint8_t payload[1] = {kSlaveFlag};
    // The caller's value goes out as the dialog's control field; the payload holds nothing but the
    // command byte.
    return sid::command(d, control, payload, 1, nullptr, 0, nullptr);
}
