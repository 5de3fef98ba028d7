/*
 * Adapts the monitor methods to calls that take a device context, a channel and two dialog
 * functions, and registers them as one table. Each call builds a fresh link from those arguments.
 * The connect and directory calls also lend the device's entry array to a SIMonDir and store the
 * result back when they end.
 */
#include "legacyfw/fw_layer_row.h"

#include "legacyfw/si_mon.h"
#include "legacyfw/si_network_log.h"

#include "legacydrv/tl_backend_rows.h"
#include "legacydrv/tl_contexts.h"

namespace {

SIMonLink linkOf(TLDeviceContext* device, uint16_t channel, SISlaveDialogFn write,
                 SISlaveDialogFn read) {
    SIMonLink link{};
    link.context = device;
    link.unit = channel;
    link.send = write;
    link.receive = read;
    return link;
}

// The device keeps the directory as its entry count and a malloc'd array of entries.
struct DeviceDirectory {
    explicit DeviceDirectory(TLDeviceContext* d)
        : device(d), dir{d->flashCount, reinterpret_cast<SIMonEntry*>(d->flashEntries)} {}
    // The monitor code may free the old array and allocate another, so pointer and count go back
    // to the device on every return, failed ones included.
    ~DeviceDirectory() {
        device->flashCount = dir.count;
        device->flashEntries = reinterpret_cast<uint8_t*>(dir.entries);
    }
    TLDeviceContext* device;
    SIMonDir dir;
};
// The byte array is used as an array of SIMonEntry, which works only if the struct has no padding.
static_assert(sizeof(SIMonEntry) == SIMON_ENTRY_SIZE, "entries lie back to back");

int16_t loadStep(TLDeviceContext* device, uint16_t channel, SISlaveDialogFn write,
                 SISlaveDialogFn read, uint8_t command) {
    const SIMonLink link = linkOf(device, channel, write, read);
    if (command == 0x8C) return SIMonLoadBegin(&link, nullptr);
    if (command == 0x8D) return SIMonLoadEnd(&link, nullptr);
    return -31;
}

int16_t connect(TLDeviceContext* device, uint16_t channel, SISlaveDialogFn write,
                SISlaveDialogFn read, const char* file, const char* name, uint32_t offset,
                uint32_t length, uint32_t value) {
    if (!device) return -31;
    const SIMonLink link = linkOf(device, channel, write, read);
    const SIMonGpdRecord gpd{file, name, offset, length, value};
    // The result is computed before `d` is destroyed, so the device receives the final directory.
    DeviceDirectory d(device);
    return SIMonConnect(&link, &d.dir, &gpd);
}

int16_t directory(TLDeviceContext* device, uint16_t channel, SISlaveDialogFn write,
                  SISlaveDialogFn read) {
    if (!device) return -31;
    const SIMonLink link = linkOf(device, channel, write, read);
    DeviceDirectory d(device);
    return SIMonDirectory(&link, &d.dir);
}

} // namespace

void FWInstallLayerRow() {
    // The table is static because its address is passed on and must stay valid after the return.
    static const TLFirmwareRow row = {SINetworkLogText, loadStep, connect, directory};
    TLSetFirmwareRow(&row);
}
