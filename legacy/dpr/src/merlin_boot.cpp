// The Merlin card's boots over the DPR boot steps, each with the window set aside by the
// controller quirk attached to the device while it runs.
#include "merlin_internal.h"

#include "legacydpr/dpr_boot.h"
#include "legacydpr/dpr_embedded_images.h"
#include "legacydpr/dpr_tl_mailbox.h"

#include "legacydrv/tl_trace.h"

#include <cctype>
#include <cstring>

namespace {

// Boots a Merlin card, or programs it, by chaining DPR steps while WindowAttached lends the device
// the set-aside window. Two boots load RAM code from an image, one resets with an embedded loader
// and then loads a file, and one starts stored code by name through the monitor. The last two
// functions use the list forms of the DPR steps with a list of one device. The device letter is
// checked before the guard is built, and a step that fails ends the sequence with its own code.
constexpr const char* kOperatingCode = "CS_A_OPERATING_CODE";
constexpr const char* kCsPrefix = "kastor";

// The window set aside is the device's for the boot's duration: the boot reaches the DPR
// directly.
class WindowAttached {
  public:
    explicit WindowAttached(TLDeviceContext* device) : device_(device) {
        // A device that has its own window keeps it, and attached_ stays false so the destructor
        // leaves that window alone.
        if (device_ && !device_->dprWindow && g_merlin.setAside) {
            device_->dprWindow = g_merlin.setAside;
            attached_ = true;
        }
    }
    // A boot that left threads on the device (the local slave's poll thread, the trace thread)
    // keeps the window: they read the device's window reference, which must not change under
    // them.
    ~WindowAttached() {
        // The device is dereferenced here without a null test, so the guard may be built only
        // after isMerlin has passed, as the boots below do.
        const DPRBootState* s = device_->dprBoot;
        if (attached_ && !device_->cardDpr && !(s && s->traceThread)) device_->dprWindow = nullptr;
    }
    WindowAttached(const WindowAttached&) = delete;
    WindowAttached& operator=(const WindowAttached&) = delete;

  private:
    TLDeviceContext* device_;
    bool attached_ = false;
};

bool isMerlin(const TLDeviceContext* device) {
    return device && device->letter == TL_LETTER_MERLIN;
}

} // namespace

int16_t MerlinBoot(TLDeviceContext* device, uint16_t bits, uint16_t channels) {
    if (!isMerlin(device)) return SI_INVALID_PARAMETER;
    WindowAttached window(device);
    if (int16_t r = DPRRamBoot(device, nullptr, DPR_BOOT_RAM_CODE, kOperatingCode)) return r;
    return DPRStartCsFirmware(device, bits, channels);
}

int16_t MerlinBootLocalSlave(TLDeviceContext* device, const char* firmwareFile,
                             const char* codeImage, uint16_t bits, uint16_t channels,
                             uint16_t flag) {
    if (!isMerlin(device) || !codeImage) return SI_INVALID_PARAMETER;
    WindowAttached window(device);
    if (int16_t r = DPRRamBoot(device, firmwareFile, DPR_BOOT_RAM_CODE, codeImage)) return r;
    // The slave's flags are packed from two arguments: bits 0x22 with a non-zero flag gives 1 + 2
    // + 8 = 11, and other bits are dropped.
    const uint16_t flags = uint16_t((flag ? 1 : 0) | (bits & 0x20 ? 2 : 0) | (bits & 0x02 ? 8 : 0));
    return int16_t(TLACConfigureSlave(device, flags, channels));
}

int16_t MerlinBootFile(TLDeviceContext* device, const char* file) {
    if (!isMerlin(device)) return SI_INVALID_PARAMETER;
    WindowAttached window(device);
    FWImage* loader = DPREmbeddedImage(kDprLoaderImage1);
    if (!loader) return MERLIN_NO_MEMORY;
    int16_t r = DPRResetDevice(device, loader);
    // The image is freed before the result is looked at, so a failed reset does not leak it.
    FWFreeImage(&loader);
    if (r == 0) r = DPRWaitLoader(device);
    if (r != 0) return r;
    device->dprBoot->loaderInfo = DPR_RAM_BOOT_INFO;
    return DPRLoadCodeFile(device, file);
}

int16_t MerlinStartFlashCode(TLDeviceContext* device, const char* name, uint16_t channels,
                             uint16_t bits) {
    if (!isMerlin(device) || !name) return SI_INVALID_PARAMETER;
    // The extra byte keeps the copy terminated; a name longer than SIMON_NAME_SIZE is cut to that
    // length.
    char lower[SIMON_NAME_SIZE + 1] = {};
    for (size_t i = 0; i < SIMON_NAME_SIZE && name[i]; ++i)
        lower[i] = char(std::tolower(static_cast<unsigned char>(name[i])));
    WindowAttached window(device);
    FWImage* start = DPREmbeddedImage(kDprMonitorStart);
    if (!start) return MERLIN_NO_MEMORY;
    int16_t r = DPRResetStartMonitor(device, start);
    FWFreeImage(&start);
    if (r != 0) return r;
    const SIMonLink link = DPRMonitorLink(device);
    if ((r = SIMonStartCode(&link, lower)) != 0) return r;
    TracePrintf("Merlin: %s started\n", lower);
    // The test runs on the lowered copy, so the caller's case does not matter. For another name
    // the work ends with the start, and channels and bits go unused.
    if (std::strncmp(lower, kCsPrefix, std::strlen(kCsPrefix)) != 0) return 0;
    return DPRStartCsFirmware(device, bits, channels);
}

int16_t MerlinUpdate(TLDeviceContext* device) {
    if (!isMerlin(device)) return SI_INVALID_PARAMETER;
    WindowAttached window(device);
    int16_t result = 0;
    TLDeviceContext* const list[1] = {device};
    // A non-zero return ends the update before anything is programmed; otherwise the caller gets
    // what the shared result slot holds after the second call.
    if (int16_t r = DPRBootMonitorRamAll(list, 1, &result, nullptr)) return r;
    DPRProgramOperatingCodeAll(list, 1, &result, nullptr, kOperatingCode);
    return result;
}

int16_t MerlinProgramCld(TLDeviceContext* device, const char* file, const char* flashName) {
    if (!isMerlin(device)) return SI_INVALID_PARAMETER;
    WindowAttached window(device);
    int16_t result = 0;
    TLDeviceContext* const list[1] = {device};
    DPRProgramCldAll(list, 1, &result, file, flashName);
    return result;
}
