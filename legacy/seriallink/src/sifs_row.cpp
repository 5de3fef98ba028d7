#include "legacysl/sifs_row.h"

#include "legacysl/sifs_device.h"
#include "legacysl/sifs_response.h"
#include "legacysl/sifs_si.h"
#include "legacysl/sivci_firmware.h"
#include "legacysl/sivci_service.h"
#include "legacysl/tlfs_api.h"

#include "legacydrv/tl_backend_rows.h"

#include <cstring>

namespace {

void wakeTransfer(TLDeviceContext* device) {
    SIFSWakeTransferThread(SIFSDeviceOf(device));
}

// The dispatch's engine services: 8 the driver type's 4-byte block, 4 a value, 9 the cable type
// into the out word.
uint16_t engineService(TLDeviceContext* device, uint16_t service, uint16_t value,
                       const uint8_t* block, uint16_t* out) {
    uint8_t data[10] = {};
    if (block) std::memcpy(data, block, 4);
    const SIStatus r = SIVCIService(service, value, SIFSDeviceOf(device), 0, data);
    if (out) *out = uint16_t(data[0] | data[1] << 8);
    return uint16_t(r);
}

// The letter-W restart: the last RAM load or boot again.
uint16_t restartFirmware(TLDeviceContext* device) {
    return uint16_t(SIVCIRestartFirmware(SIFSDeviceOf(device)));
}

TLSlaveLinkRow makeRow() {
    TLSlaveLinkRow row{};
    row.SIFSWaitTransferDone = SIFSWaitTransferDone;
    row.SIFSWakeTransfer = wakeTransfer;
    row.SIVCIService = engineService;
    row.SIVCIRestartFirmware = restartFirmware;
    TLFSFillRow(&row);
    SIFSFillRow(&row);
    return row;
}

} // namespace

void SIFSInstallLayerRow() {
    static const TLSlaveLinkRow row = makeRow();
    TLSetSlaveLinkRow(&row);
}
