// The Osprey's flash monitor kept up to date and its flash codes programmed.
#include "legacyosprey/sid_firmware.h"
#include "legacyosprey/sid_system.h"

#include "legacysio/sio_link.h"

#include "legacyfw/fw_container.h"
#include "legacyfw/fw_status.h"

#include <cctype>
#include <cstring>

namespace {

// Keeps the flash of an Osprey in step with a firmware file: first the monitor, which does the
// flash work, then the codes it programs. Both steps compare versions before writing, so repeated
// calls with an unchanged file leave the flash alone. Programming relies on a running monitor, so
// SIDEnsureFlashMonitor goes first unless the caller knows that one is up. A small parser for
// dotted addresses stands beside them and shares nothing with the rest.
constexpr const char* kDefaultFile = "firmware.gpd";

int16_t loadFlashCodeImage(const char* file, const char* name, FWImage** image) {
    const int r = FWLoadImage(file, name, image);
    if (r == 0) return SI_OK;
    return r == FW_NOT_FOUND ? SID_IMAGE_MISSING : SID_FILE_UNREADABLE;
}

// Frees both images on each way out, which lets the function below return from the middle.
struct Images {
    FWImage* boot = nullptr;
    FWImage* monitor = nullptr;
    ~Images() {
        FWFreeImage(&boot);
        FWFreeImage(&monitor);
    }
};

} // namespace

int16_t SIDEnsureFlashMonitor(TLDDevice* d, const SIMonLink* link, const char* file) {
    if (!d || !link) return SI_INVALID_PARAMETER;
    Images images;
    int16_t r = SIDBootFlashMonitor(d);
    // Only a missing answer is taken as an empty flash; other failures are returned and nothing is
    // loaded.
    if (r == SIO_NO_ANSWER) {
        // No monitor in the flash: one runs from RAM, and writes itself into the flash below.
        if ((r = loadFlashCodeImage(file, SID_BOOT_RAM_CODE, &images.boot)) != 0) return r;
        if ((r = loadFlashCodeImage(file, SID_MONITOR_CODE, &images.monitor)) != 0) return r;
        if ((r = SIDLoadMonitorToRAM(d, images.boot, images.monitor)) != 0) return r;
        uint16_t running = 0;
        // Proves that the monitor in RAM answers before the flash is written; the number itself is
        // not used.
        if ((r = SIDGetSlaveVersion(d, &running)) != 0) return r;
        // The same pointer takes a different boot code below, so this image has to be released
        // first or it would leak.
        FWFreeImage(&images.boot);
    } else if (r != 0) {
        return r;
    } else {
        uint16_t major = 0, minor = 0;
        // A file without a monitor image leaves the monitor as it is.
        if (FWGetImageVersion(file, SID_MONITOR_CODE, &major, &minor, nullptr, nullptr, nullptr,
                              nullptr) != 0)
            return SI_OK;
        uint16_t running = 0;
        if ((r = SIDGetSlaveVersion(d, &running)) != 0) return r;
        // A file version of 3.12 counts as 312: a slave at 312 or 313 is left as it is, one at 311
        // is updated.
        if (major * 100u + minor <= running) return SI_OK;
    }
    if ((r = loadFlashCodeImage(file, SID_MONITOR_BOOT_CODE, &images.boot)) != 0) return r;
    // The monitor image is still held if it was run from RAM, and is not read a second time.
    if (!images.monitor && (r = loadFlashCodeImage(file, SID_MONITOR_CODE, &images.monitor)) != 0)
        return r;
    return SIMonLoadRamCode(link, images.boot, images.monitor);
}

int16_t SIDProgramFlashCode(TLDDevice* d, const char* file, const char* imageName,
                            const SIMonLink* link, const char* flashName) {
    if (!d || !link || !flashName) return SI_INVALID_PARAMETER;
    uint16_t major = 0, minor = 0, year = 0, month = 0, day = 0;
    uint8_t kind = 0;
    if (FWGetImageVersion(file, imageName, &major, &minor, &kind, &year, &month, &day) != 0)
        return SID_FILE_UNREADABLE;
    // The directory is read anew each time, since both the comparison and the making of room
    // depend on what the flash holds now.
    if (const int16_t r = SIMonDirectory(link, &d->directory)) return r;
    SIMonVersion flash{};
    // Any difference in version, kind or date leads to programming, so an older file also replaces
    // a newer code. Only a full match skips it.
    if (SIMonDirectoryLookup(&d->directory, flashName, &flash) && flash.major == major &&
        flash.minor == minor && flash.kind == kind && flash.year == year && flash.month == month &&
        flash.day == day)
        return SI_OK;
    FWImage* image = nullptr;
    if (const int r = FWLoadImage(file, imageName, &image)) return int16_t(r);
    const int16_t r = SIMonProgramMakingRoom(link, &d->directory, flashName, image);
    FWFreeImage(&image);
    return r;
}

int16_t SIDInstallCsCode(TLDDevice* d) {
    if (!d) return SI_INVALID_PARAMETER;
    const SIMonLink link = SIDMonitorLink(d);
    if (const int16_t r = SIDEnsureFlashMonitor(d, &link, kDefaultFile)) return r;
    return SIDProgramFlashCode(d, kDefaultFile, SID_CS_CODE, &link, SID_CS_FLASH_NAME);
}

int16_t SIDProgramAllCodes(TLDDevice* d, const char* flashName) {
    if (!d) return SI_INVALID_PARAMETER;
    const char* file = d->firmwareFile && *d->firmwareFile ? d->firmwareFile : kDefaultFile;
    // Without a usable file there is nothing to program, and that counts as success.
    if (FWFindImage(file, nullptr, nullptr) != 0) return SI_OK;
    const SIMonLink link = SIDMonitorLink(d);
    return SIDProgramFlashCode(d, file, SID_ALL_CODES, &link, flashName);
}

uint32_t ParseDottedNumber(const char* text) {
    constexpr uint32_t kBad = 0xFFFFFFFF;
    if (!text) return kBad;
    uint32_t packed = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0 && *text++ != '.') return kBad;
        // Each number needs at least one digit; signs and spaces fail here.
        if (!std::isdigit(static_cast<unsigned char>(*text))) return kBad;
        uint32_t n = 0;
        while (std::isdigit(static_cast<unsigned char>(*text))) {
            n = n * 10 + uint32_t(*text++ - '0');
            if (n > 255) return kBad; // it would spill into the next number's byte
        }
        packed = packed << 8 | n;
    }
    // Text left after the fourth number, even a blank, makes the whole address bad.
    return *text ? kBad : packed;
}
