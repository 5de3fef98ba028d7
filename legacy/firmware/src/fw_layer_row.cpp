#include "legacyfw/fw_layer_row.h"

#include "legacyfw/si_network_log.h"

#include "legacydrv/tl_backend_rows.h"

void FWInstallLayerRow() {
    static const TLFirmwareRow row = {SINetworkLogText};
    TLSetFirmwareRow(&row);
}
