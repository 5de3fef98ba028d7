// The Quasar's firmware boot (letter V): an operating code from the firmware file through the
// RAM loader, up to five attempts, then the TL slave configured or the CS firmware started; and
// the boot with the built-in RAM loader of the first image of "KastorGo".
#include "legacydpr/quasar_device.h"

#include "quasar_internal.h"

#include "legacydpr/dpr_boot.h"
#include "legacydpr/dpr_embedded_images.h"
#include "legacydpr/dpr_tl_mailbox.h"

#include "legacydrv/tl_trace.h"

#include "legacyfw/fw_container.h"

#include "legacysl/sifs_device.h"
#include "legacysl/sifs_si.h"
#include "legacysl/sivci_link.h"

#include <cstring>

namespace {

// The TL slave's configuration flags of the boot options.
uint16_t tlFlags(uint16_t options) {
    return uint16_t((options & 0x20 ? 2 : 0) | (options & 2 ? 8 : 0) | (options & 4 ? 0x10 : 0));
}

// The slave's name of an operating code of the firmware file.
const char* slaveName(const char* image) {
    if (std::strcmp(image, kQuasarTlImage) == 0) return kQuasarTlSlave;
    if (std::strcmp(image, kQuasarCsImage) == 0) return kQuasarCldContainer;
    return image;
}

} // namespace

SIStatus SIQuasarBootFirmware(TLDeviceContext* device, const char* firmwareFile, const char* image,
                              uint16_t csArgument, uint16_t options) {
    if (!device || !image) return SI_UNSUPPORTED_HARDWARE;
    TracePrintf("Boot firmware %c %s/%s, cfg=%04x\n", char(device->letter),
                firmwareFile ? firmwareFile : "", image, unsigned(options));
    QuasarGuard guard(SIQuasarLock());
    if (device->letter == TL_LETTER_QUASAR_IP) {
        SIVCISetTransferActive(SIFSDeviceOf(device));
        const SIStatus r =
            SIFSBootSlave(SIFSDeviceOf(device), slaveName(image), uint8_t(csArgument), 0);
        TracePrintf(".. boot status=%d\n", int(r));
        return r;
    }
    if (device->letter != TL_LETTER_QUASAR) return SI_UNSUPPORTED_HARDWARE;
    SIQuasarSetBooted(0);
    // A slave started before goes with its card: the new start makes its own.
    DPRReleaseDevice(device);
    int16_t status = 0;
    for (int attempt = 0; attempt < SI_QUASAR_BOOT_ATTEMPTS; ++attempt) {
        status = DPRRamBoot(device, firmwareFile, kQuasarRamLoaderImage, image);
        if (status == 0) break;
        TracePrintf("#### Temporary patch, reboot slave\n");
    }
    TracePrintf(".. boot status=%d\n", int(status));
    if (status) return status;
    SIStatus result = SI_OK;
    if (std::strstr(image, "_TL_"))
        result = TLACConfigureSlave(device, tlFlags(options), SI_QUASAR_TL_CHANNELS);
    else if (std::strstr(image, "_CS_"))
        result = DPRStartCsFirmware(device, 0, csArgument);
    SIQuasarSetBooted(1);
    return result;
}

SIStatus SIQuasarBootCld(TLDeviceContext* device) {
    if (!device) return SI_UNSUPPORTED_HARDWARE;
    QuasarGuard guard(SIQuasarLock());
    SIQuasarSetBooted(0);
    device->localSlave = 0;
    TracePrintf("Boot firmware CLD %c %s\n", char(device->letter), kQuasarCldContainer);
    FWImage* loader = DPREmbeddedImage(kDprQuasarRamLoader);
    if (!loader) return SI_NO_MEMORY;
    int status = DPRResetDevice(device, loader);
    FWFreeImage(&loader);
    if (status) return status;
    FWImage* code = nullptr;
    if ((status = FWLoadImage(kQuasarCldContainer, "*", &code)) != 0) return status;
    status = DPRLoadCode(device, code);
    FWFreeImage(&code);
    return status;
}
