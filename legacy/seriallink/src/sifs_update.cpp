// The slave firmware update of the slave link: version checks, the image loader, the Harrier's
// server code over RS232 (serial bootstrap) or over USB (reboot into the RAM monitor), the
// monitor, erase and the CLD boot.
#include "legacyharrier/sifs_update.h"

#include "legacyharrier/sifs_harrier.h"
#include "legacyharrier/sifs_locate.h"

#include "legacysl/sifs_command.h"
#include "legacysl/sifs_flash.h"
#include "legacysl/sifs_link_threads.h"
#include "legacysl/sifs_si.h"

#include "legacysio/sio_link.h"
#include "legacysio/sio_loader.h"

#include "legacyfw/cld_file.h"
#include "legacyfw/fw_image.h"

#include "legacydrv/os_layer.h"
#include "legacydrv/tl_glider.h"
#include "legacydrv/tl_trace.h"

#include "slwire/sl_commands.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <vector>

namespace {

// Compares the slave's code versions with those of the firmware file and loads what differs.
// SIFSCheckUpdate drives it by slot: 0 is the Harrier server, 1 the monitor, 2 and 3 the operating
// codes. A server reload ends the check with the result 1; otherwise the later slots follow in
// order. Apart from the serial bootstrap, which works on the SioLink itself, loads of the server
// and the monitor go through LoadCLD: a command, one record per segment, an empty end record and a
// single two-byte reply. Images are freed by the method that loaded them.
constexpr uint32_t kRebootCloseMs = 100;
// Used both after the reboot and after the server load. When it runs out, the user is asked to
// replug the cable instead of the update failing.
constexpr uint32_t kReappearMs = 5000;
constexpr uint32_t kReappearPromptPauseMs = 500;
constexpr uint32_t kRamInterrogateMs = 200;
constexpr uint32_t kEraseGuardPollMs = 200;
constexpr uint16_t kEraseGuardPolls = 300;
constexpr uint8_t kCmdReboot = 4;

const char* const kServerImage = "CS_Y_SERVER_CODE";
const char* const kBootImage = "CS_Y_BOOT_FLASH_CODE";

// A null path, an empty one and a missing file all count as no file, and SIFSCheckUpdate then
// returns SI_OK without asking anything of the slave.
bool isExistingFile(const char* path) {
    struct stat st {};
    return path && *path && stat(path, &st) == 0;
}

// Low byte first, whatever the host's byte order: put(out, 0x1234, 2) appends 34 12. Bits above
// the asked width are dropped.
void put(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

// A segment record as the slave takes it: head, data, check word.
std::vector<uint8_t> record(const FWSegment& s) {
    // The fixed parts take 4 + 2 + 2 = 8 bytes, so an empty segment still gives a record of 8
    // bytes. LoadCLD's limit on the name length rests on this sum.
    std::vector<uint8_t> r;
    put(r, s.address, 4);
    put(r, s.length, 2);
    if (s.length && s.data) r.insert(r.end(), s.data, s.data + s.length);
    put(r, s.check, 2);
    return r;
}

// In the replies read here the second byte is a status, with 0 for success. LoadCLD also compares
// the first byte with the command it sent.
SIStatus reply2(SIFSDevice* d, uint32_t ms, uint8_t out[2]) {
    return SIFSReadControlResponse(d, ms, out, 2);
}

// An existing serial link selects the RS232 way in the title, the server reload and the update
// check. It has to be asked before SIFSCloseSerialLink is called.
bool onSerial(const SIFSDevice* d) {
    return d->harrier && d->harrier->serial;
}

// Works without an open device, but needs the library function that SIFSOpenUsb resolves.
// SIFSUsbCloseDevice keeps the library loaded, so presence can still be asked after the handle is
// closed; without the function the answer is false.
bool usbPresent(SIFSDevice* d) {
    SIFSHarrierLink* h = d->harrier;
    if (!h || !h->deviceName) return false;
    char name[CONDUIT_NAME_BYTES];
    return h->deviceName(name, sizeof name) != 0;
}

bool waitUsbPresent(SIFSDevice* d, uint32_t ms) {
    OSStopwatch sw;
    OSStopwatchStart(&sw);
    // Presence is tested before the time, so a device that is already there succeeds even with a
    // limit of 0.
    while (!usbPresent(d)) {
        if (OSStopwatchElapsed(&sw) >= ms) return false;
        OSSleep(10);
    }
    return true;
}

// Until the slave has acknowledged every byte sent (the link's error or the default response
// time-out end it sooner): the handle may close only once a command is through.
void waitTaken(SIFSDevice* d) {
    OSStopwatch sw;
    OSStopwatchStart(&sw);
    // An empty ring proves delivery because the transfer thread only peeks at the bytes it sends
    // and removes them once the slave has acknowledged them.
    while (RingBufCount(&d->transmit) && !SIFSLinkError(d) &&
           OSStopwatchElapsed(&sw) < SIFSGetResponseTimeout())
        OSSleep(1);
}

// Command 5 with the guard word, its reply polled while it times out.
SIStatus eraseHarrierFlash(SIFSDevice* d) {
    GliderOpenDialog(SIFSUpdateTitle(d), "Harrier flash is being deleted ...");
    uint8_t c[5] = {slwire::kCmdBootGuard};
    // The guard word follows the command byte with its lowest byte in c[1] and its highest in
    // c[4].
    for (int i = 0; i < 4; ++i)
        c[1 + i] = uint8_t(slwire::kBootGuardWord >> (8 * i));
    const TLDataPiece part{c, sizeof c};
    SIStatus r = SIFSSendCommand(d, 1, &part);
    uint8_t a[2] = {};
    for (uint16_t poll = 0; !r && poll < kEraseGuardPolls; ++poll) {
        r = reply2(d, kEraseGuardPollMs, a);
        if (r != SI_SLAVE_TIMEOUT) break;
    }
    // Any nonzero status byte is reported as SI_SLAVE_TIMEOUT; the byte's own value is not passed
    // on.
    if (!r && a[1]) r = SI_SLAVE_TIMEOUT;
    if (r) TracePrintf("** DELFLASH ERROR %d\n", int(r));
    return r;
}

SIStatus loadNamed(SIFSDevice* d, const char* firmwareFile, const char* image, uint8_t command,
                   const char* text) {
    // Starts as null so that FWFreeImage has a defined pointer on the failure path too. The image
    // is no longer needed once LoadCLD returns, because its records have been sent by then.
    FWImage* img = nullptr;
    if (int r = FWLoadImage(firmwareFile, image, &img)) {
        FWFreeImage(&img);
        return r;
    }
    const SIStatus r = LoadCLD(d, img, command, nullptr, 0, text);
    FWFreeImage(&img);
    return r;
}

// The version check of one operating code: programmed into the flash when the versions differ.
SIStatus checkCode(SIFSDevice* d, const char* firmwareFile, uint16_t index, const char* name) {
    const uint32_t slave = d->slaveVersions[index];
    // A device without a version table counts as file version 0, which below means that nothing is
    // available.
    const uint32_t file = d->imageVersions ? d->imageVersions[index] : 0;
    TracePrintf("Check %s versions %d %d\n", name, int(slave), int(file));
    // Only equality skips the load. With 120 on the slave and 110 in the file the older code is
    // programmed.
    if (slave == file) return SI_OK;
    if (file == 0) {
        TracePrintf(".. firmware not available for download\n");
        return SI_OK;
    }
    // The name is indexed without a check of its own, so callers must first make sure that
    // imageNames exists and imageCount is above the index.
    return SIFSProgramImage(d, d->imageNames[index], firmwareFile);
}

} // namespace

const char* SIFSUpdateTitle(const SIFSDevice* d) {
    if (onSerial(d)) return "Harrier Firmware Update (via RS232)";
    switch (d->letter) {
    case TL_LETTER_HARRIER:
        return "Harrier Firmware Update (via USB)";
    case TL_LETTER_PLOVER:
        return "VCI Firmware Update";
    case TL_LETTER_PETREL:
        // The letter is shared by two products; "_Z_" in the first image name tells them apart.
        // Without names the Petrel title is used.
        return d->imageNames && d->imageNames[0] && std::strstr(d->imageNames[0], "_Z_")
                   ? "Condor Firmware Update"
                   : "Petrel Firmware Update";
    default:
        return "Unknown Firmware Update";
    }
}

SIStatus LoadCLD(SIFSDevice* d, const FWImage* image, uint8_t command, const char* name,
                 uint16_t nameLength, const char* text) {
    // A name record is 8 bytes longer than the name and its size must fit 16 bits: 65527 + 8 =
    // 65535 is the longest that passes.
    if (!d || !image || !image->segments || (name && nameLength > 0xFFFF - 8))
        return SI_INVALID_PARAMETER;
    GliderOpenDialog(SIFSUpdateTitle(d), text ? text : "");
    std::vector<TLDataPiece> head{{&command, 1}};
    // The name as a record of its own address, so that the slave never reads it as the head of
    // an image record.
    std::vector<uint8_t> nameRecord;
    if (name) {
        auto* bytes = reinterpret_cast<uint8_t*>(const_cast<char*>(name));
        nameRecord = record({slwire::kLoadNameAddress, nameLength,
                             FWSegmentCheck(slwire::kLoadNameAddress, nameLength, bytes), bytes});
        head.push_back({nameRecord.data(), uint16_t(nameRecord.size())});
    }
    // The command byte and the optional name record travel as pieces of one command. Each segment
    // after that is a command of its own.
    SIStatus r = SIFSSendCommand(d, uint16_t(head.size()), head.data());
    // Replaces a length of 0, by which the progress would otherwise be divided.
    const uint32_t total = image->header.dataLength ? image->header.dataLength : 1;
    uint32_t sent = 0;
    bool closed = false;
    // Stops at the first send error, at a null entry or after an empty segment at address 0. Such
    // a segment is the end record itself, so anything behind it is not sent and no second end
    // record is added.
    for (uint16_t i = 0; !r && i < image->segmentCount && image->segments[i] && !closed; ++i) {
        const FWSegment& s = *image->segments[i];
        std::vector<uint8_t> rec = record(s);
        const TLDataPiece part{rec.data(), uint16_t(rec.size())};
        r = SIFSSendCommand(d, 1, &part);
        sent += s.length;
        // Widened to 64 bits because sent * 100 would overflow 32 bits beyond about 42.9 million
        // bytes. With 500 of 2000 bytes sent this gives 25.
        GliderSetProgress(uint16_t(uint64_t(sent) * 100 / total));
        closed = s.address == 0 && s.length == 0;
    }
    if (!r && !closed) { // the loader ends with the empty segment
        const FWSegment end{0, 0, FWSegmentCheck(0, 0, nullptr), nullptr};
        std::vector<uint8_t> rec = record(end);
        const TLDataPiece part{rec.data(), uint16_t(rec.size())};
        r = SIFSSendCommand(d, 1, &part);
    }
    // The records are not answered one by one; this one reply covers the whole load, so a refusal
    // shows only here.
    uint8_t a[2] = {};
    if (!r) r = reply2(d, SIFSGetResponseTimeout(), a);
    if (r) return r;
    TracePrintf("LoadCLD rsp %x==%x %x\n", unsigned(a[0]), unsigned(command), unsigned(a[1]));
    // A reply to some other command gives SI_INTERROGATE_FAILED, while a matching reply with a
    // nonzero status gives SI_SLAVE_TIMEOUT.
    if (a[0] != command) return SI_INTERROGATE_FAILED;
    return a[1] ? SI_SLAVE_TIMEOUT : SI_OK;
}

// Differs from the flash load only in the command byte. SIFSCheckUpdate uses it first when the
// slave has no monitor yet.
SIStatus SIFSLoadMonitorRAM(SIFSDevice* d, const char* firmwareFile, const char* image) {
    return loadNamed(d, firmwareFile, image, SIFS_LOAD_RAM, "Monitor/RAM");
}

SIStatus SIFSLoadMonitorFlash(SIFSDevice* d, const char* firmwareFile, const char* image) {
    return loadNamed(d, firmwareFile, image, SIFS_LOAD_FLASH, "Monitor/Flash");
}

SIStatus SIFSEraseFlash(SIFSDevice* d) {
    if (!d) return SI_INVALID_PARAMETER;
    uint8_t c = slwire::kCmdEraseFlash;
    const TLDataPiece part{&c, 1};
    uint8_t a[2] = {};
    SIStatus r = SIFSSendCommand(d, 1, &part);
    if (!r) r = reply2(d, SIFS_ERASE_REPLY_MS, a);
    // Here the slave's status byte is translated by SIFSFlashStatus, unlike in eraseHarrierFlash,
    // where each failure gives the same code.
    if (!r && a[1]) r = SIFSFlashStatus(a[1]);
    return r;
}

SIStatus SIFSBootCLD(SIFSDevice* d, const char* cldFile, uint32_t version, uint8_t build) {
    if (!d || !cldFile) return SI_INVALID_PARAMETER;
    FWImage* image = nullptr;
    if (int r = CLDConvert(cldFile, version, build, &image)) {
        FWFreeImage(&image);
        return r;
    }
    static const char kName[] = "KastorGo";
    // sizeof counts the terminating zero, so the name record carries 9 bytes for the 8 letters.
    SIStatus r = LoadCLD(d, image, SIFS_LOAD_RAM, kName, sizeof kName, "KastorGo");
    FWFreeImage(&image);
    // The boot names the image just loaded, so it is sent only after the load has succeeded.
    if (!r) r = SIFSBootSlave(d, "KastorGo", 1, 0);
    return r;
}

SIStatus SIFSRs232Bootstrap(SIFSDevice* d, const char* firmwareFile) {
    if (!d || !d->harrier || !d->harrier->serial) return SI_INVALID_PARAMETER;
    SioLink* link = d->harrier->serial;
    // The steps below drive the serial link directly, so the link threads must be stopped before
    // them.
    SIFSStopLinkThreads(d);
    GliderOpenDialog("Harrier Firmware Update (via RS232)",
                     "Harrier server firmware is being loaded");
    // Kept so that the link leaves with the time-out it came with, whether the bootstrap succeeds
    // or not.
    const uint32_t timeout = link->responseTimeoutMs;
    FWImage* boot = nullptr;
    FWImage* server = nullptr;
    SIStatus r = FWLoadImage(firmwareFile, kBootImage, &boot);
    if (!r) r = FWLoadImage(firmwareFile, kServerImage, &server);
    std::vector<uint8_t> bootBlock;
    std::vector<std::vector<uint8_t>> records;
    std::vector<const uint8_t*> list;
    SioBootCode code{};
    if (!r && (!boot->segmentCount || !boot->segments[0])) r = SI_INVALID_PARAMETER;
    if (!r) {
        // Only the first segment of the boot image is used. Its block has address, length and data
        // but, unlike a record, no check word.
        const FWSegment& b = *boot->segments[0];
        put(bootBlock, b.address, 4);
        put(bootBlock, b.length, 2);
        bootBlock.insert(bootBlock.end(), b.data, b.data + b.length);
        code = {1, bootBlock.data()};
        // The image list is the encoded header, one record per segment, the end record and then a
        // null pointer that closes the list.
        std::vector<uint8_t> head(FW_HEADER_SIZE);
        FWEncodeHeader(&server->header, head.data());
        records.push_back(std::move(head));
        for (uint16_t i = 0; i < server->segmentCount && server->segments[i]; ++i)
            records.push_back(record(*server->segments[i]));
        const FWSegment end{0, 0, FWSegmentCheck(0, 0, nullptr), nullptr};
        records.push_back(record(end));
        for (const auto& rec : records)
            list.push_back(rec.data());
        list.push_back(nullptr);
        link->bootCode = &code;
        r = SioBootstrap(link);
        if (!r) {
            link->imageList = list.data();
            r = SioLoadOpCode(link);
            if (!r) r = SioAwaitResetAnswer(link);
        }
        // Both pointers lead into locals of this method, so they are cleared before it returns,
        // after a failure as well.
        link->bootCode = nullptr;
        link->imageList = nullptr;
    }
    FWFreeImage(&boot);
    FWFreeImage(&server);
    link->responseTimeoutMs = timeout;
    return r;
}

SIStatus SIFSReloadServer(SIFSDevice* d, const char* firmwareFile, bool slaveHasServer) {
    if (onSerial(d)) {
        SIFSCloseSerialLink(d);
        // The bootstrap needs the serial link that this open creates; only a negative result
        // counts as a failure.
        if (SIStatus r = SIFSOpenSerialLink(d, SIO_KIND_DTR); r < 0) return r;
        return SIFSRs232Bootstrap(d, firmwareFile);
    }
    // The USB way begins with a reboot command that running server code must carry out. Without
    // such code there is nothing to answer, hence the time-out status.
    if (slaveHasServer) return SIFSHarrierRebootUsb(d, firmwareFile);
    return SI_SLAVE_TIMEOUT;
}

SIStatus SIFSHarrierRebootUsb(SIFSDevice* d, const char* firmwareFile) {
    TracePrintf("Harrier is rebooted via RAM\n");
    uint8_t c = kCmdReboot;
    const TLDataPiece part{&c, 1};
    // A failed send does not end the update: the wait is skipped and the device is closed and
    // looked for all the same.
    if (SIFSSendCommand(d, 1, &part) == SI_OK) waitTaken(d);
    OSSleep(kRebootCloseMs);
    SIFSUsbCloseDevice(0, d);
    FWImage* image = nullptr;
    SIStatus r = FWLoadImage(firmwareFile, kServerImage, &image);
    if (!r) {
        if (!waitUsbPresent(d, kReappearMs)) {
            OSSleep(kReappearPromptPauseMs);
            Prompt("Harrier Firmware needs to be updated. Please pull out USB cable, then plug "
                   "back in, then click OK!\n");
        }
        r = SIFSOpenUsb(d);
    }
    uint8_t a[5] = {};
    if (!r) {
        uint8_t i[3] = {slwire::kCmdInterrogate, 0, 0};
        const TLDataPiece q{i, sizeof i};
        r = SIFSSendCommand(d, 1, &q);
        if (!r) r = SIFSReadControlResponse(d, kRamInterrogateMs, a, sizeof a);
    }
    if (!r) {
        // The kind follows the first reply byte, lowest byte first: 01 02 00 00 in a[1] to a[4]
        // gives 0x201.
        const uint32_t kind =
            uint32_t(a[1]) | uint32_t(a[2]) << 8 | uint32_t(a[3]) << 16 | uint32_t(a[4]) << 24;
        TracePrintf("** Got INTERROGATE RSP %x %x\n", unsigned(a[0]), unsigned(kind));
        // The flash is erased only after the slave has reported that it runs from RAM; any other
        // kind ends the update with the flash untouched.
        if (kind != slwire::kKindRamRunning) r = SI_INTERROGATE_FAILED;
    }
    if (!r) r = eraseHarrierFlash(d);
    if (!r) {
        r = LoadCLD(d, image, SIFS_LOAD_SERVER_RAM, nullptr, 0, "Harrier");
        if (r) TracePrintf("LOAD CLD ERR %d\n", int(r));
    }
    if (!r) {
        // The old handle is given up before the slave is looked for again, and SIFSOpenUsb then
        // opens a new one.
        SIFSUsbCloseDevice(0, d);
        if (!waitUsbPresent(d, kReappearMs))
            Prompt("Harrier firmware update is complete. Please pull out USB cable again, then "
                   "plug back in, then click OK!\n");
        r = SIFSOpenUsb(d);
        SIFSUsbCloseDetector(d);
    }
    FWFreeImage(&image);
    return r;
}

// Erases without asking the slave for its state, so the caller must already know that it runs from
// RAM. The image is loaded from the file before the erase, so an unreadable file leaves the flash
// as it was.
SIStatus SIFSHarrierFlashFromRam(SIFSDevice* d, const char* firmwareFile) {
    TracePrintf("Harrier runs in RAM: its server code goes to the flash\n");
    FWImage* image = nullptr;
    SIStatus r = FWLoadImage(firmwareFile, kServerImage, &image);
    if (!r) r = eraseHarrierFlash(d);
    if (!r) {
        r = LoadCLD(d, image, SIFS_LOAD_SERVER_RAM, nullptr, 0, "Harrier");
        if (r) TracePrintf("** LOAD CLD ERR %d\n", int(r));
    }
    FWFreeImage(&image);
    if (r) return r;
    Prompt("Please pull out USB cable, then plug back in, then click OK!\n");
    SIFSUsbCloseDevice(0, d);
    return SIFSOpenUsb(d);
}

SIStatus SIFSCheckUpdate(SIFSDevice* d, const char* firmwareFile, uint16_t* flags,
                         uint16_t* confirm) {
    if (!d) return SI_INVALID_PARAMETER;
    if (!isExistingFile(firmwareFile)) return SI_OK;
    uint16_t none = 0;
    // Lets the rest read and clear flags without testing for null.
    if (!flags) flags = &none;
    const uint32_t* file = d->imageVersions;
    // Slots the file does not have read as version 0: with imageCount 2, fileVersion(3) is 0.
    const auto fileVersion = [&](int i) { return file && i < d->imageCount ? file[i] : 0u; };
    if (d->letter == TL_LETTER_HARRIER) {
        TracePrintf("Check %s server versions %d %d\n", "Harrier", int(d->slaveVersions[0]),
                    int(fileVersion(0)));
        // The force flag reloads the server even when the versions match. It is cleared before the
        // reload, so a later call with the same flags does not force it again.
        if (d->slaveVersions[0] != fileVersion(0) || (*flags & SIFS_UPDATE_FORCE_SERVER)) {
            *flags = uint16_t(*flags & ~SIFS_UPDATE_FORCE_SERVER);
            if (!onSerial(d) && d->slaveVersions[0] < SIFS_HARRIER_RS232_ONLY_BELOW) {
                Prompt("Harrier Firmware needs to be updated. Please connect the RS232 cable to "
                       "Harrier before continuing\n");
                // A confirm value of 1 is set to 0 once this prompt has been shown; other values
                // are left alone.
                if (confirm && *confirm == 1) *confirm = 0;
            }
            // Slave version 0 is passed on as "no server code". After a good reload the result is
            // 1, and the monitor and operating codes are not checked in this call.
            if (SIStatus r = SIFSReloadServer(d, firmwareFile, d->slaveVersions[0] != 0)) return r;
            return 1;
        }
        if (!onSerial(d)) SIFSUsbLaunchDetector(d);
    }
    if (*flags & SIFS_UPDATE_ERASE) {
        if (!d->slaveVersions[1] && d->imageNames && d->imageNames[1])
            SIFSLoadMonitorRAM(d, firmwareFile, d->imageNames[1]);
        TracePrintf("Deleting slave flash..\n");
        const SIStatus r = SIFSEraseFlash(d);
        TracePrintf(".. status=%d\n", int(r));
        // With these at 0, the checks below load again every code for which the file has a
        // version.
        d->slaveVersions[1] = d->slaveVersions[2] = d->slaveVersions[3] = 0;
        *flags = uint16_t(*flags & ~SIFS_UPDATE_ERASE);
    }
    TracePrintf("Check monitor versions %d %d\n", int(d->slaveVersions[1]), int(fileVersion(1)));
    if (d->slaveVersions[1] != fileVersion(1) && d->imageNames && d->imageNames[1]) {
        // Remembered before the loads: a slave without a monitor gets one in RAM first, then the
        // flash copy, and is interrogated again before the operating codes are compared.
        const bool hadNone = d->slaveVersions[1] == 0;
        if (hadNone) {
            if (SIStatus r = SIFSLoadMonitorRAM(d, firmwareFile, d->imageNames[1])) return r;
        }
        if (SIStatus r = SIFSLoadMonitorFlash(d, firmwareFile, d->imageNames[1])) return r;
        if (hadNone) {
            if (SIStatus r = SIFSInterrogate(d)) return r;
        }
    }
    // The count guards checkCode's indexing: with three images slot 2 is checked and slot 3 is
    // left out.
    if (d->imageNames && d->imageCount > 2) {
        if (SIStatus r = checkCode(d, firmwareFile, 2, "KastorGo")) return r;
    }
    if (d->imageNames && d->imageCount > 3) {
        if (SIStatus r = checkCode(d, firmwareFile, 3, "TLSlave")) return r;
    }
    return SI_OK;
}
