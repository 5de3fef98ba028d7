// What the SScan back-ends share: the device's object slots and their lock, the handle check,
// the channel masks, and the rows through which the API reaches the serial (D) and slave-link
// (W, Y) back-ends.
#pragma once
#include "legacysscan/sscan_api.h"

#include "legacydrv/tl_contexts.h"

#include <cstdint>
#include <mutex>

// One object slot: a null owner marks a free slot.
struct SScanObject {
    TLDeviceContext* owner;
    uint16_t index;
    uint16_t channel;
    bool transmit;
    uint8_t slaveHandle; // serial and slave-link back-ends
    uint32_t infoArea;   // dual-port RAM: the DPR offset of the object's area
};

// The dual-port-RAM back-end's area table entry.
struct SScanDprArea {
    uint32_t address; // DPR offset
    uint16_t state;   // 0 unused, 1 available, 2 in use
    uint16_t block;   // channel-area index
};
constexpr uint16_t SSCAN_AREA_UNUSED = 0;
constexpr uint16_t SSCAN_AREA_AVAILABLE = 1;
constexpr uint16_t SSCAN_AREA_IN_USE = 2;
constexpr uint16_t SSCAN_AREAS = 96;

struct SScanCard {
    std::recursive_mutex objectLock; // slot allocation, group commands, the DPR areas
    SScanObject tx[SSCAN_OBJECTS];
    SScanObject rx[SSCAN_OBJECTS];
    SScanDprArea areas[SSCAN_AREAS];
    uint32_t header;      // DPR offset of the header, 0 none
    uint16_t headerBlock; // its channel-area index
};

// The device's tables, made on first use (null only for a null device or no memory).
SScanCard* SScanCardOf(TLDeviceContext* device);
// The card whose tables hold the slot `handle` points at, or null for anything else; whether
// the slot is in use is for the caller to see under the card's object lock.
SScanCard* SScanCardOfHandle(SScanObject* handle);
// The lowest free slot of the kind, recorded with owner, index and channel; null when all 48
// are in use. Under the object lock.
SScanObject* SScanTakeSlot(SScanCard* card, TLDeviceContext* owner, bool transmit,
                           uint16_t channel);
void SScanFreeSlot(SScanObject* object);
// Bit i for slot i in use on `channel`. Under the object lock.
uint64_t SScanChannelMask(const SScanCard* card, bool transmit, uint16_t channel);

// A transmit message as the back-ends send it: the defaults applied, the code compiled.
struct SScanMessage {
    uint8_t data[SSCAN_DATA_BYTES];
    uint8_t length;
    uint32_t identifier;
    uint16_t count;
    const uint8_t* code; // null when no source code was given
    uint16_t codeLength;
};

// The operations of a serial or slave-link back-end; a missing row or slot gives 3.
struct SScanLinkRow {
    uint16_t (*version)(TLDeviceContext* device, uint16_t* cable, uint32_t* firmware);
    // Controller 0 or 1 (the API's 1 or 2 less one).
    uint16_t (*setBaudrate)(TLDeviceContext* device, uint16_t controller, uint32_t bitRate,
                            uint16_t value);
    uint16_t (*open)(TLDeviceContext* device, SScanCard* card, bool transmit, SScanObject** handle,
                     uint16_t channel, uint32_t identifier, uint8_t mode);
    uint16_t (*close)(SScanCard* card, SScanObject* object);
    uint16_t (*setTxMessage)(SScanCard* card, SScanObject* object, const SScanMessage& message);
    uint16_t (*txStatus)(SScanCard* card, SScanObject* object, uint32_t* value1, uint32_t* value2);
    uint16_t (*control)(SScanCard* card, SScanObject* object, uint8_t subCode);
    uint16_t (*group)(TLDeviceContext* device, SScanCard* card, bool transmit, uint16_t channel,
                      uint8_t subCode);
    uint16_t (*readRx)(SScanCard* card, SScanObject* object, uint8_t* length, uint8_t* data,
                       uint32_t* value1, uint32_t* value2, uint32_t* value3);
};
// Letter D: the serial row; W and Y: the slave-link row (Y only for its version). Null clears.
void SScanSetSerialRow(const SScanLinkRow* row);
void SScanSetSlaveLinkRow(const SScanLinkRow* row);
