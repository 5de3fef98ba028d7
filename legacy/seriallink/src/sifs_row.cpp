#include "legacysl/sifs_row.h"

#include "legacysl/sifs_device.h"
#include "legacysl/sifs_response.h"

#include "legacydrv/tl_backend_rows.h"

namespace {

void wakeTransfer(TLDeviceContext* device) {
    SIFSWakeTransferThread(SIFSDeviceOf(device));
}

TLSlaveLinkRow makeRow() {
    TLSlaveLinkRow row{};
    row.SIFSWaitTransferDone = SIFSWaitTransferDone;
    row.SIFSWakeTransfer = wakeTransfer;
    return row;
}

} // namespace

void SIFSInstallLayerRow() {
    static const TLSlaveLinkRow row = makeRow();
    TLSetSlaveLinkRow(&row);
}
