// The firmware engine of the PC engine: the Quasar located at start (on its dual-port RAM, or
// over IP through the toolkit) and its transport-layer operating code booted from the firmware
// file, and let go at the end.
#include "can_win.h"

#include "engine_lock.h"
#include "pdu_engine.h"

#include "legacydpr/dpr_backend_rows.h"
#include "legacydpr/quasar_device.h"
#include "legacyfw/fw_image.h"
#include "legacyfw/fw_status.h"
#include "legacysl/sifs_row.h"

#include <cstdio>

namespace {

constexpr const char* kFirmwareFile = "pdufw.frm";
constexpr const char* kApplicationTag = "qzt";
constexpr const char* kOperatingCode = "QUASAR_TL_OPERATING_CODE";
constexpr const char* kRamLoader = "QUASAR_RAMLOAD";
constexpr int START_FAILED = 4;

// The boot sends the images of the file as they are: a segment whose check word is not its
// CRC-16 would reach the device. An image the file does not hold is the boot's to report.
SIStatus checkImage(const char* image) {
    FWImage* loaded = nullptr;
    if (FWLoadImage(kFirmwareFile, image, &loaded) != 0) return SI_OK;
    SIStatus r = SI_OK;
    for (uint16_t i = 0; i < loaded->segmentCount && loaded->segments[i]; ++i) {
        const FWSegment* s = loaded->segments[i];
        if (s->check != FWSegmentCheck(s->address, s->length, s->data)) {
            printf("%s: segment %u at 0x%X has a wrong check word\n", image, unsigned(i),
                   unsigned(s->address));
            r = FW_BAD_CONTAINER;
            break;
        }
    }
    FWFreeImage(&loaded);
    return r;
}

} // namespace

int initFirmwareEngine() {
    DPRInstallBackendRows();
    SIFSInstallLayerRow(); // the Quasar over IP runs its channels on the slave link
    TLDeviceContext** device = PDU_ppstEngineDevice();
    printf("Locating firmware engine\n");
    SIStatus r = SIQuasarLocate(device, kFirmwareFile, kApplicationTag);
    if (r == SI_OK && !*device) r = SI_QUASAR_NO_BOARD; // a locate that found no device
    if (r != SI_OK) {
        printf("Locating firmware engine failed (%s)\n", SIErrorText(r));
        return START_FAILED;
    }
    printf("Booting firmware engine\n");
    r = checkImage(kRamLoader);
    if (r == SI_OK) r = checkImage(kOperatingCode);
    if (r == SI_OK) r = SIQuasarBootFirmware(*device, kFirmwareFile, kOperatingCode, 0, 0);
    if (r != SI_OK) {
        printf("Booting firmware engine failed (%s)\n", SIErrorText(r));
        return START_FAILED;
    }
    return 0;
}

// The links go first: their receive threads poll the device's channels until their close
// ends them, and the device context must outlive them.
void closeFirmwareEngine() {
    {
        CEngineCoreLock core;
        if (openLinkListSize > 0) PDU_vDeinit();
    }
    printf("closing firmware connection \n");
    SIQuasarClose(PDU_ppstEngineDevice());
}
