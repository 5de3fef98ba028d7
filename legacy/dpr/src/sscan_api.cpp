// The SScan API: the checks of its arguments, the defaults of a transmit message, and the
// dispatch on the device's letter.
#include "legacysscan/sscan_api.h"
#include "legacysscan/sscan_objects.h"
#include "sscan_dpr.h"

#include "siscanwire/siscan_wire.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace sw = siscanwire;

namespace {

// Null until SScanSetSerialRow or SScanSetSlaveLinkRow fills them; until then the letters that
// depend on them get SSCAN_NOT_SERVED. They are atomic, so a row may be set while another thread
// looks one up.
std::atomic<const SScanLinkRow*> g_serial{nullptr};
std::atomic<const SScanLinkRow*> g_slaveLink{nullptr};

// The row of the letter; the version query serves Y among the slave-link letters only, the
// other operations W and Y.
const SScanLinkRow* rowOf(const TLDeviceContext* device, bool version) {
    if (!device) return nullptr;
    switch (device->letter) {
    case TL_LETTER_MERLIN:
    case TL_LETTER_FALCON:
    case TL_LETTER_QUASAR:
        return SScanDprRow();
    case TL_LETTER_OSPREY:
        return g_serial.load();
    case TL_LETTER_HARRIER:
        return g_slaveLink.load();
    case TL_LETTER_PLOVER:
        return version ? nullptr : g_slaveLink.load();
    default:
        return nullptr;
    }
}

// An operation on a live object, under its card's object lock (a close on another thread
// cannot free the slot under it).
template <class F> uint16_t onObject(SScanObject* handle, F f) {
    // The card comes from the handle's place, not from its content, since the content may only be
    // relied on under the lock taken next.
    SScanCard* card = SScanCardOfHandle(handle);
    if (!card) return SSCAN_NOT_SERVED;
    std::lock_guard<std::recursive_mutex> g(card->objectLock);
    // A null `owner` marks a slot that is not open. It is tested under the lock, because a close
    // may have finished while this call waited.
    if (!handle->owner) return SSCAN_NOT_SERVED;
    const SScanLinkRow* row = rowOf(handle->owner, false);
    if (!row) return SSCAN_NOT_SERVED;
    return f(*row, card);
}

// Opens for both directions; `transmit` tells the back-end which. Once the row is found, `*handle`
// is nulled, so a later failure here leaves no stale handle. When the letter is not served,
// `*handle` keeps its old value.
uint16_t open(TLDeviceContext* device, SScanObject** handle, uint16_t channel, uint32_t identifier,
              uint8_t mode, bool transmit) {
    const SScanLinkRow* row = rowOf(device, false);
    if (!row || !row->open || !handle) return SSCAN_NOT_SERVED;
    *handle = nullptr;
    SScanCard* card = SScanCardOf(device);
    if (!card) return SSCAN_NOT_SERVED;
    std::lock_guard<std::recursive_mutex> g(card->objectLock);
    return row->open(device, card, transmit, handle, channel, identifier, mode);
}

uint16_t close(SScanObject* handle, bool transmit) {
    return onObject(handle, [&](const SScanLinkRow& row, SScanCard* card) -> uint16_t {
        // The direction has to match: a receive object given to SScanCloseTxObject is refused and
        // stays open. `control` keeps the same rule.
        if (handle->transmit != transmit || !row.close) return SSCAN_NOT_SERVED;
        return row.close(card, handle);
    });
}

// The sub-codes of the two directions are separate sets, so the direction is checked before one is
// passed on.
uint16_t control(SScanObject* handle, bool transmit, uint8_t subCode) {
    return onObject(handle, [&](const SScanLinkRow& row, SScanCard* card) -> uint16_t {
        if (handle->transmit != transmit || !row.control) return SSCAN_NOT_SERVED;
        return row.control(card, handle, subCode);
    });
}

// Addresses a channel, not an object: no handle is checked, and the back-end gets the direction
// and the channel. The object lock still keeps opens and closes on the card out meanwhile.
uint16_t group(TLDeviceContext* device, uint16_t channel, bool transmit, uint8_t subCode) {
    const SScanLinkRow* row = rowOf(device, false);
    if (!row || !row->group) return SSCAN_NOT_SERVED;
    SScanCard* card = SScanCardOf(device);
    if (!card) return SSCAN_NOT_SERVED;
    std::lock_guard<std::recursive_mutex> g(card->objectLock);
    return row->group(device, card, transmit, channel, subCode);
}

} // namespace

// Only the pointer is kept, so the row must stay valid as long as calls can reach it. Null takes
// the service away again.
void SScanSetSerialRow(const SScanLinkRow* row) {
    g_serial.store(row);
}
void SScanSetSlaveLinkRow(const SScanLinkRow* row) {
    g_slaveLink.store(row);
}

// Takes no object lock, as it touches no object. Each output pointer may be null.
uint16_t SScanGetVersion(TLDeviceContext* device, uint16_t* cable, uint16_t* major, uint16_t* minor,
                         uint16_t* objects, uint16_t* zero) {
    const SScanLinkRow* row = rowOf(device, true);
    if (!row || !row->version) return SSCAN_NOT_SERVED;
    uint16_t c = 0;
    uint32_t firmware = 0;
    // A nonzero result goes straight to the caller, with all outputs untouched.
    if (const uint16_t r = row->version(device, &c, &firmware)) return r;
    if (cable) *cable = c;
    // The firmware number holds both parts in decimal: 20317 gives major 2 and minor 317.
    if (major) *major = uint16_t(firmware / 10000);
    if (minor) *minor = uint16_t(firmware % 10000);
    if (objects) *objects = SSCAN_OBJECTS;
    if (zero) *zero = 0;
    return SSCAN_OK;
}

// Callers count controllers from 1, so controller 1 reaches the back-end as 0.
uint16_t SScanSetBaudrate(TLDeviceContext* device, uint16_t controller, uint32_t bitRate,
                          uint16_t value) {
    const SScanLinkRow* row = rowOf(device, false);
    if (!row || !row->setBaudrate) return SSCAN_NOT_SERVED;
    SScanCard* card = SScanCardOf(device);
    if (!card) return SSCAN_NOT_SERVED;
    std::lock_guard<std::recursive_mutex> g(card->objectLock);
    // The back-ends count the controllers from 0; 0 here becomes 0xFFFF, which each refuses.
    return row->setBaudrate(device, uint16_t(controller - 1), bitRate, value);
}

uint16_t SScanOpenTxObject(TLDeviceContext* device, SScanObject** handle, uint16_t channel,
                           uint32_t identifier, uint8_t mode) {
    return open(device, handle, channel, identifier, mode, true);
}
uint16_t SScanOpenRxObject(TLDeviceContext* device, SScanObject** handle, uint16_t channel,
                           uint32_t identifier, uint8_t mode) {
    return open(device, handle, channel, identifier, mode, false);
}
uint16_t SScanCloseTxObject(SScanObject* handle) {
    return close(handle, true);
}
uint16_t SScanCloseRxObject(SScanObject* handle) {
    return close(handle, false);
}

// Builds the complete message before the back-end sees it: the control code is checked and
// compiled first, and if that fails its result is returned and nothing is set. The handle must be
// an open transmit object.
uint16_t SScanSetTxMessage(const uint8_t* data, uint16_t length, SScanObject* handle,
                           uint32_t identifier, uint16_t count, const uint8_t* sourceCode) {
    if (length && !data) return SSCAN_NOT_SERVED;
    return onObject(handle, [&](const SScanLinkRow& row, SScanCard* card) -> uint16_t {
        if (!handle->transmit || !row.setTxMessage) return SSCAN_NOT_SERVED;
        uint8_t compiled[SSCAN_CODE_MAX];
        SScanMessage m{};
        // Also called without a source code, since it is what sets `codeLength`.
        if (const uint16_t r = SISCANCheckControlCode(compiled, &m.codeLength, sourceCode))
            return r;
        // Points into this call's stack, so the code is valid only until `setTxMessage` returns.
        m.code = sourceCode ? compiled : nullptr;
        // The limit is applied before the narrowing to 8 bits: a length of 300 becomes
        // SSCAN_DATA_BYTES, whereas a plain cast would give 44. Longer data is cut without an
        // error.
        m.length = uint8_t(std::min<uint16_t>(length, SSCAN_DATA_BYTES));
        if (m.length) std::memcpy(m.data, data, m.length);
        // Identifier 0 counts as not given and becomes 0xFFFFFFFF, so a caller cannot ask for 0
        // itself.
        m.identifier = identifier ? identifier : 0xFFFFFFFFu;
        // A count of 0 is raised to 1.
        m.count = count ? count : 1;
        return row.setTxMessage(card, handle, m);
    });
}

// The two values are written even when the back-end reports an error; they are 0 unless it has set
// them.
uint16_t SScanGetTxStatus(SScanObject* handle, uint32_t* value1, uint32_t* value2) {
    return onObject(handle, [&](const SScanLinkRow& row, SScanCard* card) -> uint16_t {
        if (!handle->transmit || !row.txStatus) return SSCAN_NOT_SERVED;
        uint32_t a = 0, b = 0;
        const uint16_t r = row.txStatus(card, handle, &a, &b);
        if (value1) *value1 = a;
        if (value2) *value2 = b;
        return r;
    });
}

// The object calls from here on differ only in direction and sub-code; `control` does the checks
// and the locking for them.
uint16_t SScanControlTxObject2(SScanObject* handle) {
    return control(handle, true, sw::kTxStart);
}
uint16_t SScanControlTxObject4(SScanObject* handle) {
    return control(handle, true, sw::kTxStop);
}
uint16_t SScanControlTxObject8(SScanObject* handle) {
    return control(handle, true, sw::kTxSend);
}
// The group calls go through `group` in the same way, by device and channel instead of a handle.
uint16_t SScanControlTxGroup2(TLDeviceContext* device, uint16_t channel) {
    return group(device, channel, true, sw::kGroupStart);
}
uint16_t SScanControlTxGroup3(TLDeviceContext* device, uint16_t channel) {
    return group(device, channel, true, sw::kGroupSend);
}
uint16_t SScanControlTxGroup4(TLDeviceContext* device, uint16_t channel) {
    return group(device, channel, true, sw::kGroupStop);
}
uint16_t SScanControlRxObject2(SScanObject* handle) {
    return control(handle, false, sw::kRxStart);
}
uint16_t SScanControlRxObject4(SScanObject* handle) {
    return control(handle, false, sw::kRxStop);
}
uint16_t SScanControlRxGroup5(TLDeviceContext* device, uint16_t channel) {
    return group(device, channel, false, sw::kRxGroupStart);
}
uint16_t SScanControlRxGroup6(TLDeviceContext* device, uint16_t channel) {
    return group(device, channel, false, sw::kRxGroupStop);
}

// Reads into local variables first, so any output pointer may be null. The outputs are written
// whatever the result is, so the caller has to look at the return value before using them.
uint16_t SScanReadRxMessage(SScanObject* handle, uint8_t* length, uint8_t* data, uint32_t* value1,
                            uint32_t* value2, uint32_t* value3) {
    return onObject(handle, [&](const SScanLinkRow& row, SScanCard* card) -> uint16_t {
        if (handle->transmit || !row.readRx) return SSCAN_NOT_SERVED;
        uint8_t n = 0;
        uint8_t bytes[SSCAN_DATA_BYTES] = {};
        uint32_t a = 0, b = 0, c = 0;
        const uint16_t r = row.readRx(card, handle, &n, bytes, &a, &b, &c);
        // The slave's length never reaches past the caller's eight bytes.
        n = std::min<uint8_t>(n, SSCAN_DATA_BYTES);
        if (length) *length = n;
        // Copies the full SSCAN_DATA_BYTES, not just `n`, so the caller's buffer must have that
        // size even for a short message. Bytes the back-end did not write are 0.
        if (data) std::memcpy(data, bytes, SSCAN_DATA_BYTES);
        if (value1) *value1 = a;
        if (value2) *value2 = b;
        if (value3) *value3 = c;
        return r;
    });
}
