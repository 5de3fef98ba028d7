// What the channel operations share: the area an operation works on, the device lock it holds
// (given back and taken again by its waits, and given back by an unwind through the abort check
// only when held), the waits, the window and the control code.
#pragma once
#include "legacydpr/dpr_tl_channel.h"

#include "legacydrv/tl_control_code.h"

#include "dpr/dpr_channel_area.h"
#include "dpr/tl_control_elements.h"

#include <cstdint>

// The device lock of one operation, with the page; given back on every exit that holds it.
class TLACDeviceLock {
  public:
    explicit TLACDeviceLock(TLDeviceContext* device);
    ~TLACDeviceLock();
    TLACDeviceLock(const TLACDeviceLock&) = delete;
    TLACDeviceLock& operator=(const TLACDeviceLock&) = delete;
    void release();
    void take();

  private:
    TLDeviceContext* device_;
    bool held_ = false;
};

// One operation on one channel area, its device lock held.
struct TLACArea {
    TLChannelContext* channel;
    TLDeviceContext* device;
    uint16_t number;
    uint32_t base; // DPR offset of the area
    TLACDeviceLock* lock;

    uint8_t read8(uint32_t field) const;
    uint16_t read16(uint32_t field) const;
    uint32_t read32(uint32_t field) const;
    void write8(uint32_t field, uint8_t value) const;
    void write16(uint32_t field, uint16_t value) const;
    void readBlock(uint32_t field, void* to, uint32_t length) const;
    void writeBlock(uint32_t field, const void* from, uint32_t length) const;
};

// The card of an A or C channel in TL mode with its channel areas, or null.
TLCardContext* TLACChannelCard(TLChannelContext* channel);
// Whether `number` is one of the card's areas, and one the channel owns.
bool TLACAreaExists(TLChannelContext* channel, uint16_t number);
bool TLACAreaOwned(TLChannelContext* channel, uint16_t number);
// DPR offset of area `number`.
uint32_t TLACAreaBase(uint16_t number);

// Looks until `look(area)` holds, at most `ms` from now; the lock is held on entry and on
// return. False at the deadline (traced with `what`).
using TLACLook = bool (*)(const TLACArea& area, const void* context);
bool TLACWaitFor(const TLACArea& area, TLACLook look, const void* context, const char* what,
                 uint32_t ms = TL_AREA_WAIT_MS);
// Gives the lock back, runs the abort check and yields, takes the lock again.
void TLACBetweenLooks(const TLACArea& area);

// Byte 0 = v, then byte 1 cleared.
bool TLACWaitChannelState(const TLACArea& area, uint8_t value);
// Byte 0 no longer `command`.
bool TLACWaitCommandTaken(const TLACArea& area, uint8_t command);
// The mode request of TLACSetWindowMode: false on a time-out.
bool TLACSetWindowMode(const TLACArea& area, uint8_t mode);
void TLACPostWindowMode(const TLACArea& area, uint8_t mode);
// Window mode 0x81 for a transmit. When a stream ended with it and 0x81 is in force, the bytes
// its pump sent ahead wait in that toggle buffer: 0x82 first, so that 0x81 starts afresh.
bool TLACFreshWindow(const TLACArea& area, bool streamEnded);
// `length` bytes in chunks of at most 60, each once the window is empty.
bool TLACWriteWindow(const TLACArea& area, const uint8_t* data, uint16_t length);

// A control code ready to go: measured, joined behind its prefix and, above 50 bytes, split.
struct TLACPreparedCode {
    uint8_t whole[TL_CONTROL_CODE_MAX + 1];
    uint16_t length = 0; // with its end byte
    bool split = false;
    TLControlCodeBlock parts{};
    uint16_t setupElement = 1; // TLCompileControlCode of the code: its first setup element
};
// TL_OK, or TL_BAD_CONTROL_CODE with nothing written anywhere. `prefix` is the 4 prefix bytes
// {200, kind, index, 201} or null.
TLStatus TLACPrepareCode(const uint8_t* prefix, const uint8_t* code, TLACPreparedCode* out);
// Writes the code at 66 (a split one: the last part with its length in 65, then the first
// once the slave took it); with a command, first waits for the idle state and ends with the
// command and the wait for idle. TL_OK or TL_TIMEOUT.
TLStatus TLACWriteControlCode(const TLACArea& area, const TLACPreparedCode& code, uint8_t command);
// The code (no command), then each data part that has bytes through the window.
TLStatus TLACWriteCodeAndData(const TLACArea& area, const TLACPreparedCode& code,
                              const uint8_t* data, uint16_t length, const uint8_t* data2,
                              uint16_t length2);

// The event bits a transmit clears before it starts.
constexpr uint32_t TL_AREA_TRANSMIT_CLEARS = 0xE3C0;
