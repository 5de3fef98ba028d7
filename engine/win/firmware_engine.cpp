// The firmware engine of the PC engine: the Quasar located at start, its transport-layer
// operating code started, and let go at the end.
#include "can_win.h"

#include "legacydpr/dpr_backend_rows.h"
#include "legacydpr/dpr_tl_mailbox.h"
#include "legacydpr/quasar_device.h"

#include <cstdio>

namespace {

constexpr const char* kFirmwareFile = "pdufw.frm";
constexpr const char* kApplicationTag = "qzt";
constexpr int START_FAILED = 4;
// The transport-layer code serves this many channels (the CAN contexts and more).
constexpr uint16_t TL_CHANNELS = 0x100;

} // namespace

int initFirmwareEngine() {
    DPRInstallBackendRows();
    TLDeviceContext** device = PDU_ppstEngineDevice();
    printf("Locating firmware engine\n");
    SIStatus r = SIQuasarLocate(device, kFirmwareFile, kApplicationTag);
    if (r != SI_OK || !*device) {
        printf("Locating firmware engine failed (%s)\n", SIErrorText(r != SI_OK ? r : -103));
        return START_FAILED;
    }
    printf("Booting firmware engine\n");
    // The device runs its transport-layer code once out of reset.
    if ((*device)->dprReset) (*device)->dprReset(*device, 0);
    r = TLACConfigureSlave(*device, 0, TL_CHANNELS);
    if (r != SI_OK) {
        printf("Booting firmware engine failed (%s)\n", SIErrorText(r));
        SIQuasarClose(device);
        return START_FAILED;
    }
    return 0;
}

void closeFirmwareEngine() {
    printf("closing firmware connection \n");
    SIQuasarClose(PDU_ppstEngineDevice());
}
