// The Osprey's serial link and the starts of its codes: from flash, from RAM, or both.
#include "legacyosprey/sid_firmware.h"
#include "legacyosprey/sid_system.h"
#include "legacyosprey/tld_transport.h"

#include "legacysio/sio_dialog.h"
#include "legacysio/sio_loader.h"

#include "legacydrv/tl_trace.h"

#include "legacyfw/fw_status.h"

#include <cstring>
#include <memory>
#include <strings.h>
#include <vector>

namespace {

// Opens the serial link to an Osprey and starts code on it, either by loading images into RAM, by
// starting a code held in flash, or by bringing the flash up to date from a firmware file and
// starting from there. Each full start stores its file, code and flash names with config and flags
// in the device, and the restart picks its path from which names are set. A start clears the
// session flags before it talks to the slave, and a transport-layer code ends in TLDOpenDevice
// rather than in a plain wait for an answer.
constexpr uint32_t kLinkBaud = 115200;
constexpr uint16_t kFlashCodeFlags = 0x20;

bool same(const char* a, const char* b) {
    return a && b && strcasecmp(a, b) == 0;
}

bool empty(const char* text) {
    return !text || !*text;
}

// An image of the firmware file: -2 when the file does not hold it, -5 when it cannot be read.
int16_t loadImage(const char* file, const char* name, FWImage** image) {
    // Both outcomes of a failed load are turned into this layer's codes, so that a missing image
    // can be told from an unreadable file.
    const int r = FWLoadImage(file, name, image);
    if (r == 0) return SI_OK;
    return r == FW_NOT_FOUND ? SID_IMAGE_MISSING : SID_FILE_UNREADABLE;
}

// The loaded images as the loader takes them: the boot code is the first segment of its
// image as it stands in the file (u32 address, u16 length, the code); the image list is the
// header, then every segment with its check word, the closing one last.
struct LoaderImages {
    // The pointers in bootCode and list refer to buffers owned by boot and records. The object
    // must therefore outlive the loader run, and a copy of it would still point into the original.
    std::vector<uint8_t> boot;
    SioBootCode bootCode{};
    std::vector<std::vector<uint8_t>> records;
    std::vector<const uint8_t*> list;

    // Writes the low byte first: the address 0x00012000 becomes 00 20 01 00.
    static void put(std::vector<uint8_t>& out, uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.push_back(uint8_t(value >> (8 * i)));
    }
    // A segment of 10 bytes gives 4 + 2 + 10 = 16 bytes, or 18 with its check word. The empty
    // closing segment has no data to insert and gives 8.
    static std::vector<uint8_t> record(const FWSegment& s, bool withCheck) {
        std::vector<uint8_t> r;
        put(r, s.address, 4);
        put(r, s.length, 2);
        if (s.length) r.insert(r.end(), s.data, s.data + s.length);
        if (withCheck) put(r, s.check, 2);
        return r;
    }
    bool build(const FWImage* bootImage, const FWImage* image) {
        // The boot image needs a first segment. The other image may have none; its list is then
        // the header and the closing record.
        if (!bootImage || !image || !bootImage->segments || !bootImage->segmentCount ||
            !bootImage->segments[0] || !image->segments)
            return false;
        boot = record(*bootImage->segments[0], false);
        bootCode = {1, boot.data()};
        std::vector<uint8_t> head(FW_HEADER_SIZE);
        FWEncodeHeader(&image->header, head.data());
        records.push_back(std::move(head));
        bool closed = false;
        // Stops after the segment with address 0 and length 0, so nothing behind it reaches the
        // loader, and also at a null entry.
        for (uint16_t i = 0; i < image->segmentCount && image->segments[i] && !closed; ++i) {
            const FWSegment& s = *image->segments[i];
            records.push_back(record(s, true));
            closed = s.address == 0 && s.length == 0;
        }
        if (!closed) { // the loader's list ends with the closing segment
            const FWSegment end{0, 0, FWSegmentCheck(0, 0, nullptr), nullptr};
            records.push_back(record(end, true));
        }
        // The list has no count of its own; its end is known only from the closing record, which
        // is why one is always present by now.
        for (const auto& r : records)
            list.push_back(r.data());
        return true;
    }
};

// Frees the image on each return path of the function that holds it, early failures included.
struct ImageGuard {
    FWImage* image = nullptr;
    ~ImageGuard() { FWFreeImage(&image); }
};

// The two flags that a start clears: the local slave's and the transport layer's session.
void clearFlags(TLDDevice* d) {
    // Without this, the slave dialogs would refuse the device as a local slave, and the monitor
    // could not be reached through them.
    d->localSlave = 0;
    d->tlSession.store(0);
}

bool remember(TLDDevice* d, const char* file, const char* code, const char* flash, uint16_t config,
              uint16_t flags) {
    // Config and flags are kept even if storing a name fails. An empty name is stored as well and
    // matters: SIDRestartFirmware chooses by it.
    d->startConfig = config;
    d->startFlags = flags;
    return TLDStoreName(&d->firmwareFile, file) && TLDStoreName(&d->codeName, code) &&
           TLDStoreName(&d->flashName, flash);
}

// The first answer of a code just started, waited for twice the start answer time.
int16_t awaitStart(TLDDevice* d) {
    // The link's own answer time is swapped only for this wait and put back whatever the result,
    // so later resets keep theirs.
    const uint32_t saved = d->link.resetAnswerMs;
    d->link.resetAnswerMs = SID_START_ANSWER_MS;
    const int16_t r = SioAwaitResetAnswer(&d->link);
    d->link.resetAnswerMs = saved;
    return r;
}

int16_t loaderRun(TLDDevice* d, uint16_t mode, const SioBootCode* boot,
                  const uint8_t* const* list) {
    SioLink* link = &d->link;
    // Attempts and state left by an earlier load are cleared, and both mode fields are set alike,
    // before the loader sees the link.
    link->loaderAttempts = 0;
    link->loaderState = 0;
    link->loaderMode = mode;
    link->requestedLoaderMode = mode;
    // The whole load is one dialog series of the link.
    TLDDialogCallback(link, 0);
    const int16_t r = SioLoaderRun(link, boot, list);
    // Closes the series on failure too, so the two callbacks stay paired.
    TLDDialogCallback(link, 1);
    return r;
}

} // namespace

uint8_t SIDStartByte(uint16_t config, uint16_t flags) {
    // Packs the start options into four bits and repeats them in both halves of the byte. Config 1
    // with flag 0x20 gives x = 1 + 4 = 5 and the byte 5 * 16 + 5 = 0x55. Config bits above the
    // lowest two are dropped.
    const uint8_t x = uint8_t((config & 3) | (flags & 0x20 ? 4 : 0) | (flags & 0x10 ? 8 : 0));
    return uint8_t(x * 16 + x);
}

// Gives the flash monitor's functions a way to talk: they send and receive through this device's
// slave write and read.
SIMonLink SIDMonitorLink(TLDDevice* device) {
    SIMonLink link{};
    link.context = device;
    link.send = SIDSlaveWrite;
    link.receive = SIDSlaveRead;
    return link;
}

// Creates the device if the slot is empty and otherwise reuses it, in which case portNumber is not
// looked at. After a failed open the device stays in the slot, so the caller still owns it and can
// try again.
int16_t SIDOpenSerialLink(TLDDevice** slot, uint16_t portNumber) {
    if (!slot) return SI_INVALID_PARAMETER;
    if (!*slot) {
        *slot = TLDCreateDevice(portNumber);
        if (!*slot) return SI_NO_MEMORY;
    }
    TLDDevice* d = *slot;
    OSStopwatchStart(&d->link.loaderStopwatch);
    d->link.flags |= SIO_FLAG_TRY_TEVIO;
    uint8_t sync[3];
    SioSyncFrame(sync); // built whenever a serial link opens
    if (const int16_t r = SioOpenLink(&d->link, kLinkBaud)) return r;
    return SioWaitBootChar(&d->link);
}

int16_t SIDLoadMonitorToRAM(TLDDevice* d, const FWImage* boot, const FWImage* image) {
    if (!d) return SI_INVALID_PARAMETER;
    TracePrintf("SIDLoadMonitorToRAM()\n");
    LoaderImages images;
    if (!images.build(boot, image)) return SID_FILE_UNREADABLE;
    // The images live on this stack frame, which is enough because the loader has finished with
    // them when loaderRun returns.
    return loaderRun(d, SIO_MODE_CHECKED, &images.bootCode, images.list.data());
}

int16_t SIDBootFlashMonitor(TLDDevice* d) {
    if (!d) return SI_INVALID_PARAMETER;
    TracePrintf("SIDBootFlashMonitor()\n");
    // Needs no images, since the code to be started is already in the flash.
    return loaderRun(d, SIO_MODE_FLASH, nullptr, nullptr);
}

int16_t SIDStartFlashCode(TLDDevice* d, const char* flashName, uint16_t config, uint16_t flags) {
    if (!d) return SI_INVALID_PARAMETER;
    const char* name = empty(flashName) ? SID_CS_FLASH_NAME : flashName;
    // The empty code name records that no RAM or file code is running, which steers a later
    // restart to a flash start. The firmware file name is left as it was.
    if (!TLDStoreName(&d->codeName, "") || !TLDStoreName(&d->flashName, name)) return SI_NO_MEMORY;
    d->startConfig = config;
    d->startFlags = flags;
    clearFlags(d);
    // On this kind of link the start ends with the flash monitor, and the named code is not
    // started.
    if (d->link.kind == SIO_KIND_BREAK) return SIDBootFlashMonitor(d);
    const SIMonLink link = SIDMonitorLink(d);
    if (SIMonStartCode(&link, name) != 0) return SID_START_FAILED;
    if (same(name, SID_TL_FLASH_NAME)) {
        // What the started code sent before its first frame is not waited for here.
        SioPurge(&d->link);
        // Only the 0x20 flag is passed on here, whereas the RAM and file starts hand over the
        // flags whole.
        return TLDOpenDevice(d, flags & kFlashCodeFlags);
    }
    // The byte has to be in place before the wait, which works on this same link.
    d->link.echoByte = SIDStartByte(config, flags);
    return awaitStart(d);
}

int16_t SIDStartRamCode(TLDDevice* d, const char* codeName, const char* file, uint16_t config,
                        uint16_t flags) {
    if (!d) return SI_INVALID_PARAMETER;
    // The empty flash name marks a RAM start, so SIDRestartFirmware comes back to this function.
    if (!remember(d, file, codeName, "", config, flags)) return SI_NO_MEMORY;
    clearFlags(d);
    d->link.echoByte = SIDStartByte(config, flags);
    ImageGuard boot, code;
    // Both images are loaded before the slave is touched; a missing one leaves the running code
    // alone.
    if (const int16_t r = loadImage(file, SID_BOOT_RAM_CODE, &boot.image)) return r;
    if (const int16_t r = loadImage(file, codeName, &code.image)) return r;
    if (const int16_t r = SIDLoadMonitorToRAM(d, boot.image, code.image)) return r;
    if (same(codeName, SID_TL_CODE)) return TLDOpenDevice(d, flags);
    return SI_OK;
}

int16_t SIDStartFromFile(TLDDevice* d, const char* codeName, const char* file,
                         const char* flashName, uint16_t config, uint16_t flags) {
    if (!d) return SI_INVALID_PARAMETER;
    const char* code = empty(codeName) ? SID_CS_CODE : codeName;
    if (!remember(d, file, code, flashName, config, flags)) return SI_NO_MEMORY;
    clearFlags(d);
    const SIMonLink link = SIDMonitorLink(d);
    // The order matters: programming and starting a flash code both go through the monitor, so it
    // has to run first.
    if (const int16_t r = SIDEnsureFlashMonitor(d, &link, file)) return r;
    if (const int16_t r = SIDProgramFlashCode(d, file, code, &link, flashName)) return r;
    if (SIMonStartCode(&link, flashName) != 0) return SID_FULL_START_FAILED;
    if (!same(code, SID_TL_CODE)) {
        d->link.echoByte = SIDStartByte(config, flags);
        return awaitStart(d);
    }
    // The transport layer opens only on a code that answered its start.
    if (const int16_t r = awaitStart(d)) return r;
    return TLDOpenDevice(d, flags);
}

int16_t SIDUpdateMonitor(TLDDevice* d, const char* file) {
    if (!d) return SI_INVALID_PARAMETER;
    clearFlags(d);
    const SIMonLink link = SIDMonitorLink(d);
    const int16_t r = SIDEnsureFlashMonitor(d, &link, file);
    // The name is stored even after a failed update, so a restart still knows the file. If storing
    // fails, that result replaces the update's.
    if (!TLDStoreName(&d->firmwareFile, file)) return SI_NO_MEMORY;
    return r;
}

int16_t SIDStartNamedCode(TLDDevice* d, const char* flashName) {
    if (!d) return SI_INVALID_PARAMETER;
    clearFlags(d);
    const SIMonLink link = SIDMonitorLink(d);
    // Stores no names, unlike SIDStartFlashCode, so a later restart does not follow this start.
    return SIMonStartCode(&link, flashName) == 0 ? int16_t(SI_OK) : SID_START_FAILED;
}

uint16_t SIDRestartFirmware(TLDeviceContext* device) {
    TLDDevice* d = TLDDeviceOf(device);
    if (!d) return uint16_t(SI_INVALID_PARAMETER);
    TracePrintf("Restart firmware %s %s %s\n", d->firmwareFile, d->codeName, d->flashName);
    // Copies: the starts store the names again.
    const std::string file = d->firmwareFile, code = d->codeName, flash = d->flashName;
    const uint16_t config = d->startConfig, flags = d->startFlags;
    int16_t r = SI_OK;
    // All three names come from a start from file, file and code from a RAM start, and a file
    // alone, or with a flash name, from a monitor update. Without a file the flash monitor is
    // booted and the flash code started. With no file and no flash name nothing is done and the
    // result is SI_OK.
    if (!file.empty() && !code.empty() && !flash.empty()) {
        r = SIDStartFromFile(d, code.c_str(), file.c_str(), flash.c_str(), config, flags);
    } else if (!file.empty() && !code.empty()) {
        r = SIDStartRamCode(d, code.c_str(), file.c_str(), config, flags);
    } else if (!file.empty()) {
        r = SIDUpdateMonitor(d, file.c_str());
        // An empty flash name is allowed here; SIDStartFlashCode then takes SID_CS_FLASH_NAME.
        if (r == SI_OK) r = SIDStartFlashCode(d, flash.c_str(), config, flags);
    } else if (!flash.empty()) {
        r = SIDBootFlashMonitor(d);
        if (r == SI_OK) r = SIDStartFlashCode(d, flash.c_str(), config, flags);
    }
    return uint16_t(r);
}
