// The Osprey's flash monitor kept up to date and its flash codes programmed.
#include "legacyosprey/sid_firmware.h"
#include "legacyosprey/sid_system.h"

#include "legacysio/sio_link.h"

#include "legacyfw/fw_container.h"
#include "legacyfw/fw_status.h"

#include <cctype>
#include <cstring>

namespace {

constexpr uint8_t kProgram = 0x81;
constexpr const char* kDefaultFile = "firmware.gpd";

int16_t loadImage(const char* file, const char* name, FWImage** image) {
    const int r = FWLoadImage(file, name, image);
    if (r == 0) return SI_OK;
    return r == FW_NOT_FOUND ? SID_IMAGE_MISSING : SID_FILE_UNREADABLE;
}

struct Images {
    FWImage* boot = nullptr;
    FWImage* monitor = nullptr;
    ~Images() {
        FWFreeImage(&boot);
        FWFreeImage(&monitor);
    }
};

// The monitor's answer to an offered entry: -72 no room, -71 refused, 0 accepted.
int16_t verdict(const uint8_t answer[2]) {
    if (answer[1] == 0) return SI_OK;
    return answer[1] & 0x06 ? SIMON_FLASH_FULL : SIMON_PROGRAMMING;
}

// The entry offered once more and, when the monitor takes it, the image behind it.
int16_t offer(const SIMonLink* link, const SIMonEntry& entry, const FWImage* image) {
    uint8_t command = kProgram;
    const TLDataPiece out[2] = {{&command, 1},
                                {const_cast<uint8_t*>(entry.bytes), SIMON_ENTRY_SIZE}};
    int16_t r = SIMonLinkSend(link, 2, out);
    uint8_t answer[2] = {};
    const TLDataPiece in[1] = {{answer, 2}};
    if (r == 0) r = SIMonLinkReceive(link, SID_DIRECTORY_ANSWER_MS, 0, 1, in);
    if (r == 0) r = verdict(answer);
    if (r == 0) r = SIMonSendImage(link, image, nullptr);
    uint8_t status = 0;
    const TLDataPiece last[1] = {{&status, 1}};
    if (r == 0) r = SIMonLinkReceive(link, SID_DIRECTORY_ANSWER_MS, 0, 1, last);
    return r;
}

// A flash full of other things: the protocol descriptions and section uploads go one by one,
// the entry offered again after each directory entry.
int16_t programIntoFullFlash(const SIMonLink* link, const SIMonDir& directory,
                             const char* flashName, const FWImage* image) {
    SIMonEntry entry;
    SIMonMakeEntry(&entry, flashName, image->header.build, SIMON_TYPE_FIRMWARE,
                   image->header.dataLength, image->header.date * 10000u + image->header.version,
                   FWImageCrc(image));
    int16_t r = SIMON_FLASH_FULL;
    for (uint16_t i = 0; i < directory.count && directory.entries; ++i) {
        const SIMonEntry& e = directory.entries[i];
        const uint8_t type = e.bytes[22];
        if (type == SIMON_TYPE_GPD || type == SIMON_TYPE_SECTIONS) {
            char name[SIMON_NAME_SIZE + 1];
            SIMonEntryName(&e, name);
            SIMonDeleteCode(link, name);
        }
        r = offer(link, entry, image);
        if (r == 0) return 0;
    }
    return r;
}

} // namespace

int16_t SIDEnsureFlashMonitor(TLDDevice* d, const SIMonLink* link, const char* file) {
    if (!d || !link) return SI_INVALID_PARAMETER;
    Images images;
    int16_t r = SIDBootFlashMonitor(d);
    if (r == SIO_NO_ANSWER) {
        // No monitor in the flash: one runs from RAM, and writes itself into the flash below.
        if ((r = loadImage(file, SID_BOOT_RAM_CODE, &images.boot)) != 0) return r;
        if ((r = loadImage(file, SID_MONITOR_CODE, &images.monitor)) != 0) return r;
        if ((r = SIDLoadMonitorToRAM(d, images.boot, images.monitor)) != 0) return r;
        uint16_t running = 0;
        if ((r = SIDGetSlaveVersion(d, &running)) != 0) return r;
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
        if (major * 100u + minor <= running) return SI_OK;
    }
    if ((r = loadImage(file, SID_MONITOR_BOOT_CODE, &images.boot)) != 0) return r;
    if (!images.monitor && (r = loadImage(file, SID_MONITOR_CODE, &images.monitor)) != 0) return r;
    return SIMonLoadRamCode(link, images.boot, images.monitor);
}

int16_t SIDProgramFlashCode(TLDDevice* d, const char* file, const char* imageName,
                            const SIMonLink* link, const char* flashName) {
    if (!d || !link || !flashName) return SI_INVALID_PARAMETER;
    uint16_t major = 0, minor = 0, year = 0, month = 0, day = 0;
    uint8_t kind = 0;
    if (FWGetImageVersion(file, imageName, &major, &minor, &kind, &year, &month, &day) != 0)
        return SID_FILE_UNREADABLE;
    if (const int16_t r = SIMonDirectory(link, &d->directory)) return r;
    SIMonVersion flash{};
    if (SIMonDirectoryLookup(&d->directory, flashName, &flash) && flash.major == major &&
        flash.minor == minor && flash.kind == kind && flash.year == year && flash.month == month &&
        flash.day == day)
        return SI_OK;
    FWImage* image = nullptr;
    if (const int r = FWLoadImage(file, imageName, &image)) return int16_t(r);
    int16_t r = SIMonProgramCode(link, flashName, image, nullptr);
    if (r == SIMON_FLASH_FULL) r = programIntoFullFlash(link, d->directory, flashName, image);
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
        if (!std::isdigit(static_cast<unsigned char>(*text))) return kBad;
        uint32_t n = 0;
        while (std::isdigit(static_cast<unsigned char>(*text))) {
            n = n * 10 + uint32_t(*text++ - '0');
            if (n > 255) return kBad; // it would spill into the next number's byte
        }
        packed = packed << 8 | n;
    }
    return *text ? kBad : packed;
}
