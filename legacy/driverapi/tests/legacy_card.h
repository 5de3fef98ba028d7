// A device with the card context that TLAllocateResources builds for it, over the recording
// rows, released again at the end; and a transport thread that writes event records as the
// slave-link and Osprey transports do.
#pragma once
#include "recording_rows.h"

#include "legacydrv/tl_dispatch.h"
#include "legacydrv/tl_resources.h"

#include <cstring>
#include <gtest/gtest.h>
#include <initializer_list>
#include <thread>

namespace legacytest {

struct LegacyCard {
    explicit LegacyCard(uint16_t letter, uint16_t channels = 2, uint8_t monitoringDisabled = 0) {
        device.letter = letter;
        device.dprWindow = window;
        device.monitoringDisabled = monitoringDisabled;
        result = TLAllocateResources(&device, 3, channels, &card);
        if (result == 0) *TLCardSlotOfDevice(&device) = card;
    }
    ~LegacyCard() {
        if (card && *TLCardSlotOfDevice(&device) == card) {
            EXPECT_EQ(TLReleaseResources(&device), 0);
        }
    }
    LegacyCard(const LegacyCard&) = delete;
    LegacyCard& operator=(const LegacyCard&) = delete;

    TLChannelContext* channel(uint16_t i) { return &card->channels[i]; }
    TLChannelHandle handle(uint16_t i) { return TLChannelHandle{channel(i)}; }

    uint8_t window[64] = {};
    TLDeviceContext device{};
    TLCardContext* card = nullptr;
    int result = -99;
};

// One event record as a transport writes it: flags, error code, data offset, expected length.
struct EventRecord {
    uint8_t flag0 = 0, flag1 = 0, flag2 = 0;
    uint16_t code = 0, offset = 0, expected = 0xFFFE;
};

// Writes the records into the area from a thread of its own, as the transport does: each record
// whole at the write position, then the write position moved on.
inline void postFromTransport(TLEventArea* area, std::initializer_list<EventRecord> records) {
    std::vector<EventRecord> list(records);
    std::thread transport([area, list] {
        for (const EventRecord& r : list) {
            const uint16_t at = area->writePos.load();
            uint8_t* bytes = area->records[at];
            std::memset(bytes, 0, TL_EVENT_RECORD_BYTES);
            bytes[0] = r.flag0;
            bytes[1] = r.flag1;
            bytes[2] = r.flag2;
            bytes[3] = uint8_t(r.code);
            bytes[4] = uint8_t(r.code >> 8);
            bytes[5] = uint8_t(r.offset);
            bytes[6] = uint8_t(r.offset >> 8);
            bytes[9] = uint8_t(r.expected);
            bytes[10] = uint8_t(r.expected >> 8);
            area->writePos.store(uint16_t((at + 1) % TL_EVENT_RECORDS), std::memory_order_release);
        }
    });
    transport.join();
}

} // namespace legacytest
