/*
 * Loads a protocol from a file into the SI slave and selects it there, keeping
 * device->protocolNames and the use bytes of the flash directory in step. SILoadGPD runs a fixed
 * order: a begin step, release of the channel's old protocol, reading the file, the connect call,
 * booking the new name, the selection dialog and an end step. The slave work goes through the
 * firmware backend row, apart from the selection, which uses the caller's write and read functions
 * directly. Directory entries are found by name and changed in place.
 */
#include "legacydrv/si_load_gpd.h"

#include "legacydrv/gbf_reader.h"
#include "legacydrv/si_slave_services.h"
#include "legacydrv/tl_debug_panel.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

// Returned when there is no firmware row or the row lacks the function needed.
constexpr int16_t kNoMonitor = -3;
constexpr size_t kSlotName = sizeof(TLDeviceContext::protocolNames[0]);

int16_t loadStep(TLDeviceContext* device, uint16_t channel, SISlaveDialogFn write,
                 SISlaveDialogFn read, uint8_t command) {
    const TLFirmwareRow* row = TLFirmwareBackend();
    if (!row || !row->SIMonLoadStep) return kNoMonitor;
    return row->SIMonLoadStep(device, channel, write, read, command);
}

// Whether directory entry `i` carries the protocol's name (20 characters at most, no case).
bool entryNamed(const TLDeviceContext* device, uint16_t i, const char* name) {
    const uint8_t* e = device->flashEntries + size_t(i) * SI_FLASH_ENTRY_BYTES;
    // One byte more than the name field and zeroed, so a name that fills all 20 bytes still ends.
    char entryName[21] = {};
    std::memcpy(entryName, e, 20);
    return strncasecmp(entryName, name, 20) == 0;
}

// Marks every matching entry, not just the first; without a directory the loop does nothing.
template <class F> void forEntries(TLDeviceContext* device, const char* name, F mark) {
    for (uint16_t i = 0; device->flashEntries && i < device->flashCount; ++i)
        if (entryNamed(device, i, name))
            mark(device->flashEntries[size_t(i) * SI_FLASH_ENTRY_BYTES + SI_FLASH_USE_BYTE]);
}

// The channel's protocol goes: its entries lose bit 7 unless another channel has it too.
void releaseSlot(TLDeviceContext* device, uint16_t channel) {
    const char* old = device->protocolNames[channel];
    if (!*old) return;
    for (uint16_t other = 0; other < TL_PROTOCOL_SLOTS; ++other)
        if (other != channel && strncasecmp(device->protocolNames[other], old, 20) == 0) return;
    // Only bit 7 goes and the count below it stays: 0x83 becomes 0x03.
    forEntries(device, old, [](uint8_t& use) { use &= uint8_t(~0x80); });
}

// A name as the slots and the selection hold it: at most 20 characters.
void copyName(char to[kSlotName], const char* name) {
    std::snprintf(to, kSlotName, "%.20s", name);
}

void takeSlot(TLDeviceContext* device, uint16_t channel, const char* name) {
    copyName(device->protocolNames[channel], name);
    // An unused 0x00 becomes 0x80 and then 0x81, the next load makes it 0x82. At 0xFF it stays,
    // since one more would wrap to 0 and lose bit 7.
    forEntries(device, name, [](uint8_t& use) {
        use |= 0x80;
        if (use != 0xFF) ++use;
    });
}

int16_t select(TLDeviceContext* device, uint16_t channel, SISlaveDialogFn write,
               SISlaveDialogFn read, const char* name, uint8_t reply[2]) {
    if (!write || !read) return SI_INVALID_PARAMETER;
    char text[kSlotName] = {};
    copyName(text, name);
    // The length counts the closing zero, which is sent too: "ABC" gives 4.
    uint8_t head[2] = {SI_SELECT_PROTOCOL_COMMAND, uint8_t(std::strlen(text) + 1)};
    TLDataPiece command[2] = {{head, 2}, {text, head[1]}};
    if (int16_t st = write(device, channel, 0, SI_DIALOG_COMMAND, 2, command)) return st;
    TLDataPiece answer{reply, 2};
    return read(device, channel, 0, SI_DIALOG_REPLY, 1, &answer);
}

} // namespace

int16_t SILoadGPD(TLDeviceContext* device, SISlaveDialogFn write, SISlaveDialogFn read,
                  uint16_t channel, const char* path, const char* name) {
    // Tested before the device: without a path there is nothing to load, and that is a success.
    if (!path) return 0;
    if (!device) return SI_INVALID_PARAMETER;
    if (int16_t st = loadStep(device, channel, write, read, SI_MON_LOAD_BEGIN)) return st;
    // Once the begin step has succeeded, an early exit must come through here to send the end
    // step. Its own status is dropped so that the first error reaches the caller.
    auto fail = [&](int16_t st) {
        loadStep(device, channel, write, read, SI_MON_LOAD_END);
        return st;
    };
    const bool slot = channel < TL_PROTOCOL_SLOTS;
    if (slot) releaseSlot(device, channel);
    const GbfProtocol* protocol = nullptr;
    if (int16_t st = TLLoadGbf(name, &protocol, path, device->debugFlag)) return fail(st);
    const TLFirmwareRow* row = TLFirmwareBackend();
    if (!row || !row->SIMonConnect) return fail(kNoMonitor);
    if (int16_t st =
            row->SIMonConnect(device, channel, write, read, path, protocol->name,
                              protocol->blockOffset, protocol->blockLength, protocol->value))
        return fail(st);
    if (slot) takeSlot(device, channel, protocol->name);
    if (device->debugFlag) TLDebugPanelOpen(device, channel, path, protocol->name);
    uint8_t reply[2] = {0xFF, 0xFF};
    const int16_t selected = select(device, channel, write, read, protocol->name, reply);
    // Sent before the selection's status is looked at, so a failed selection ends the load too.
    loadStep(device, channel, write, read, SI_MON_LOAD_END);
    if (selected) return selected;
    // The second reply byte alone decides; 0 and other unlisted values count as success.
    switch (reply[1]) {
    case 1:
        return SI_SELECT_NO_RAM;
    case 13:
        return SI_SELECT_NOT_IN_FLASH;
    case 15:
        return SI_SELECT_REFUSED;
    default:
        return 0;
    }
}

int16_t SIReadFlashDirectory(TLDeviceContext* device, SISlaveDialogFn write, SISlaveDialogFn read) {
    if (!device) return SI_INVALID_PARAMETER;
    const TLFirmwareRow* row = TLFirmwareBackend();
    if (!row || !row->SIMonDirectory) return kNoMonitor;
    return row->SIMonDirectory(device, 0, write, read);
}

void SIFreeFlashDirectory(TLDeviceContext* device) {
    if (!device) return;
    OSFree(device->flashEntries);
    // Pointer and count are cleared together, so later name searches find no directory instead of
    // freed memory.
    device->flashEntries = nullptr;
    device->flashCount = 0;
}
