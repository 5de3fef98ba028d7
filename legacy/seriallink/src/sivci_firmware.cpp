/*
 * Puts firmware on the board and starts it, from the flash disk or from an image file loaded into
 * RAM. SIVCIUpdateFirmware compares the versions in the flash directory with those of the device's
 * image list and programs the entries that differ. SIVCIBootFirmware starts a flash entry and
 * falls back to SIVCILoadFirmwareRAM if the boot or the check of the entry fails. Both turn
 * monitoring off first and back on only after a successful start, and both record what was started
 * so that SIVCIRestartFirmware can repeat it. The receive time-out in the board record is changed
 * during these steps and put back afterwards.
 */
#include "legacysl/sivci_firmware.h"

#include "legacysl/sifs_command.h"
#include "legacysl/sifs_flash.h"
#include "legacysl/sivci_link.h"
#include "legacysl/sivci_monitoring.h"
#include "legacysl/sivci_service.h"
#include "legacysl/sivci_transfer.h"
#include "legacysl/tlfs_api.h"

#include "legacyfw/fw_container.h"
#include "legacyfw/fw_status.h"

#include "legacycommon/lc_file.h"

#include "legacydrv/os_temp_file.h"
#include "legacydrv/tl_debug_panel.h"
#include "legacydrv/tl_glider.h"
#include "legacydrv/tl_trace.h"

#include "gpderrors/si_error_text.h"

#include "platform/local_time.h"

#include "slwire/sl_commands.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr uint8_t kFlashVerify = 'V';
constexpr uint8_t kFlashErase = 'P';
constexpr uint8_t kStartWithFlags = '=';
// Offsets within one directory entry: the name fills bytes 0 to 20, the attribute is byte 21, and
// the value starts at byte 26. The value is text for the key entry and a little-endian 32-bit
// version for firmware entries.
constexpr uint16_t kNameField = 21; // name text up to the attribute byte
constexpr uint16_t kAttributeAt = 21;
constexpr uint16_t kValueAt = 26;

const char* const kSeparator = "#--------------------------------------#\n";

// One flash command of the slave link and its 2-byte reply within 60,000 ms: 0, the transport
// error, or -(700 + b).
SIStatus flashStep(SIFSDevice* d, const uint8_t* bytes, uint16_t n) {
    // The cast is only there because the piece holds a non-const pointer; callers pass constants,
    // which must not be written through it.
    const TLDataPiece piece{const_cast<uint8_t*>(bytes), n};
    if (SIStatus r = SIFSSendCommand(d, 1, &piece)) return r;
    uint8_t reply[2] = {};
    if (SIStatus r = SIFSReadControlResponse(d, SIVCI_FLASH_STEP_MS, reply, 2)) return r;
    // Only the second reply byte decides the outcome: 0 is success and 8 becomes -708, the value
    // the integrity check looks for.
    return SIFSFlashStatus(reply[1]);
}

// The text of a field of a directory entry, within the field.
std::string fieldText(const uint8_t* entry, uint16_t at, uint16_t width) {
    const char* p = reinterpret_cast<const char*>(entry + at);
    // strnlen is needed because a text that fills its field has no terminator.
    return std::string(p, strnlen(p, width));
}

// Gives an empty string, not null, for a missing name, so callers can test the first character or
// print the result directly.
const char* imageName(const SIFSDevice* d, uint16_t index) {
    return index < d->imageCount && d->imageNames[index] ? d->imageNames[index] : "";
}

// An index outside the image list gives 0, which the update treats as firmware that is not
// available.
uint32_t fileVersion(const SIFSDevice* d, uint16_t index) {
    return index < d->imageCount ? d->imageVersions[index] : 0;
}

void clearChannelRings(SIFSDevice* d) {
    for (auto& group : d->channelRings)
        for (SIFSRing& ring : group) {
            RingBufClear(&ring.bytes);
            ring.overrun = 0;
        }
}

void traceStamp(const char* what, const char* name, uint16_t configuration, uint16_t flags) {
    const plat::LocalTime t = plat::localNow();
    TracePrintf("%04d-%02d-%02d_%02d-%02d-%02d: %s (%s), cfg=%02x, ch=%d\n", t.year, t.month, t.day,
                t.hour, t.minute, t.second, what, name, unsigned(configuration), int(flags));
}

// A null file marks a start from flash and a non-null one, even if empty, a load to RAM.
// SIVCIRestartFirmware chooses its path by this. The record owns both copies and frees the old
// ones here.
void remember(SIVCIBoard* board, const char* file, const char* image, uint16_t configuration,
              uint16_t flags) {
    // Copies first: the names may be the record's own.
    char* newFile = file ? OSStrDup(file) : nullptr;
    char* newImage = OSStrDup(image);
    OSFree(board->restartFile);
    OSFree(board->restartImage);
    board->restartFile = newFile;
    board->restartImage = newImage;
    board->restartConfiguration = configuration;
    board->restartFlags = flags;
}

// The operating code started on the board: '=' with the channel flags, then service 11.
SIStatus startOperatingCode(SIFSDevice* d, uint16_t flags) {
    d->localSlave = 0;
    // Bytes received from the previous firmware must not be read as output of the one about to
    // start.
    clearChannelRings(d);
    if (d->secondController) flags |= SIVCI_FLAG_SECOND_CAN;
    // Only the low 8 bits of the flags reach the board: flags of 0x0104 send 0x04.
    const uint8_t command[2] = {kStartWithFlags, uint8_t(flags)};
    const TLDataPiece piece{const_cast<uint8_t*>(command), 2};
    if (SIStatus r = SIFSSendCommand(d, 1, &piece)) return r;
    return SIVCIStartFirmware(d);
}

// The TL operating code runs as the device's local TL slave: its TL card, the rings cleared,
// the board started. (The PC-side slave thread is not part of this build.)
SIStatus startLocalSlave(SIFSDevice* d, uint16_t flags) {
    if (int r = SIFSAllocateTLResources(d)) return SIStatus(r);
    clearChannelRings(d);
    if (SIStatus r = SIVCIStartFirmware(d)) return r;
    // Used only for the trace line; both flags together show as mode 10.
    const int mode = (flags & SIVCI_FLAG_MODE_2 ? 2 : 0) + (flags & SIVCI_FLAG_MODE_8 ? 8 : 0);
    TracePrintf("Local TL slave mode %d\n", mode);
    return SI_OK;
}

// The image's segments carry the check words of their data.
bool imageIntact(const char* firmwareFile, const char* image) {
    FWImage* loaded = nullptr;
    if (FWLoadImage(firmwareFile, image, &loaded) != 0) return false;
    bool intact = true;
    // Stops at the first segment whose computed check differs from the stored one. An image
    // without segments counts as intact.
    for (uint16_t i = 0; i < loaded->segmentCount && intact; ++i) {
        const FWSegment* s = loaded->segments[i];
        intact = FWSegmentCheck(s->address, s->length, s->data) == s->check;
    }
    FWFreeImage(&loaded);
    return intact;
}

} // namespace

const char* SIVCIProgressTitle() {
    return SIVCI_PROGRESS_TITLE;
}

void SIVCISetProgress(uint16_t value) {
    GliderSetProgress(value);
}

SIStatus SIVCIEraseFlash(SIFSDevice* d) {
    if (!SIVCIBoardOf(d)) return SI_INVALID_PARAMETER;
    return flashStep(d, &kFlashErase, 1);
}

// Leaves the flash alone only if its key entry equals the wanted key. A different key, a missing
// entry or a directory that cannot be read leads to an erase and a new key entry. A lastResult of
// 1 asks for the monitor to be loaded to RAM first.
SIStatus SIVCICheckFlashKey(SIFSDevice* d, const char* firmwareFile, SIStatus lastResult,
                            const char* key, uint16_t* predelete) {
    if (!SIVCIBoardOf(d) || !key) return SI_INVALID_PARAMETER;
    TracePrintf("Check flash key, ini key=%s\n", key);
    if (lastResult == 1) {
        TracePrintf(".. load monitor to CE RAM\n");
        SIVCIDrainTransfer(d);
        if (SIStatus r = SIVCITransferCode(d, SIVCI_MONITOR_IMAGE, firmwareFile, nullptr,
                                           ebwire::kTransferRamImage))
            return r;
    }
    SIVCISetTransferActive(d);
    uint16_t count = 0;
    uint8_t* entries = nullptr;
    bool erase = SIFSReadFlashDirectory(d, &count, &entries) != SI_OK;
    TracePrintf(".. del=%d, dirlng=%d\n", int(erase), int(count));
    // Cut to SIVCI_KEY_MAX like the key read from the board, so a longer configured key compares
    // on the same width.
    const std::string wanted(key, strnlen(key, SIVCI_KEY_MAX));
    if (!erase) {
        bool found = false;
        for (uint16_t i = 0; i < count && !found; ++i) {
            const uint8_t* entry = entries + i * SIFS_FLASH_ENTRY_BYTES;
            const std::string name = fieldText(entry, 0, kNameField);
            TracePrintf(".. compare %s %s\n", name.c_str(), SIFS_FLASH_KEY_ENTRY);
            if (name != SIFS_FLASH_KEY_ENTRY) continue;
            found = true;
            const std::string board = fieldText(entry, kValueAt, SIVCI_KEY_MAX);
            TracePrintf(".. ce key=%s\n", board.c_str());
            erase = board != wanted;
        }
        if (found && !erase) {
            OSFree(entries);
            TracePrintf(".. nothing to do\n");
            return SI_OK;
        }
        // Reached with erase still false when the directory was read but has no key entry, so it
        // is set here.
        erase = true;
    }
    // The early return above frees the entries itself; every other path frees them here.
    OSFree(entries);
    TracePrintf(".. delete KastorEngine flash\n");
    SIVCIEraseFlash(d); // its outcome is not looked at
    // Tells the caller that the erase is done. Otherwise SIVCIUpdateFirmware would erase again
    // after the new key has been written.
    if (predelete) *predelete = 0;
    // A new file of its own for the key text (no terminator), removed on every path.
    char* path = OSTempFileName();
    if (!path) return SIVCI_FILE_ERROR;
    bool written = false;
    if (FILE* f = FileOpen(path, "wb")) {
        written = std::fwrite(wanted.data(), 1, wanted.size(), f) == wanted.size();
        // Written data may still be buffered until the close, so a failed close counts as a failed
        // write.
        if (FileClose(f) != 0) written = false;
    }
    if (!written) {
        OSTempFileDelete(path);
        return SIVCI_FILE_ERROR;
    }
    TracePrintf(".. program new flash key\n");
    const SIStatus stored = SIFSUploadFlashKey(d, path);
    TracePrintf(".. status=%d\n", int(stored));
    SIFSCheckFlashKeyEntry(wanted.c_str(), d);
    OSTempFileDelete(path);
    return SI_OK;
}

// Replaces the board's copy of the directory, which the board record owns. Versions are zeroed
// first, so an entry that is absent or could not be read stays at 0 and differs from any firmware
// file that has a version.
SIStatus SIVCIReadFlashDirectory(SIFSDevice* d) {
    SIVCIBoard* board = SIVCIBoardOf(d);
    if (!board) return SI_INVALID_PARAMETER;
    OSFree(board->flashDirectory);
    board->flashDirectory = nullptr;
    board->flashEntries = 0;
    board->flashVersionCs = board->flashVersionTl = 0;
    uint16_t count = 0;
    uint8_t* entries = nullptr;
    const SIStatus r = SIFSReadFlashDirectory(d, &count, &entries);
    board->flashDirectory = entries;
    board->flashEntries = count;
    if (count == 0) TracePrintf(".. empty\n");
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t* entry = entries + i * SIFS_FLASH_ENTRY_BYTES;
        const std::string name = fieldText(entry, 0, kNameField);
        // Least significant byte first: 10 27 00 00 in hex is version 10000.
        const uint32_t version = slwire::le32(entry + kValueAt);
        TracePrintf("%d: %s version=%u attr=%x\n", int(i), name.c_str(), unsigned(version),
                    unsigned(entry[kAttributeAt]));
        if (name == SIVCI_ENTRY_CS) board->flashVersionCs = version;
        if (name == SIVCI_ENTRY_TL) board->flashVersionTl = version;
    }
    return r;
}

// The monitor is loaded to RAM first if the image list has a name at index 1. The verify command
// then goes out over the slave link.
SIStatus SIVCICheckFlashIntegrity(SIFSDevice* d, const char* firmwareFile, uint16_t report) {
    if (!SIVCIBoardOf(d)) return SI_INVALID_PARAMETER;
    SIVCIDrainTransfer(d);
    if (*imageName(d, 1)) {
        TracePrintf("Load slave monitor to RAM\n");
        if (SIStatus r = SIVCITransferCode(d, SIVCI_MONITOR_IMAGE, firmwareFile, nullptr,
                                           ebwire::kTransferRamImage))
            return r;
    }
    SIVCISetTransferActive(d);
    TracePrintf("Check flash integrity\n");
    SIStatus r = flashStep(d, &kFlashVerify, 1);
    if (r) {
        TracePrintf("Warning: flash integrity test %s\n", SIErrorText(r));
        // A -708 is passed over as success unless the caller wants it reported; other errors are
        // returned either way.
        if (r == -708 && !report) r = SI_OK;
    } else {
        TracePrintf(".. flash integrity OK\n");
    }
    return r;
}

// Brings the two operating codes in flash to the versions of the image list. A lastResult of 1
// runs the integrity check first, and its failure ends the update before anything is erased or
// programmed.
SIStatus SIVCIUpdateFirmware(SIFSDevice* d, const char* firmwareFile, SIStatus lastResult,
                             uint16_t* predelete) {
    SIVCIBoard* board = SIVCIBoardOf(d);
    if (!board) return SI_INVALID_PARAMETER;
    if (lastResult == 1)
        if (SIStatus r = SIVCICheckFlashIntegrity(d, firmwareFile, board->reportIntegrityFailure))
            return r;
    SIVCISetTransferActive(d);
    TracePrintf("Read KastorEngine flashdisk directory:\n%s", kSeparator);
    SIVCIReadFlashDirectory(d);
    TracePrintf("VCI KastorEngine firmware version list:\n%s", kSeparator);
    for (uint16_t i = 1; i <= 3; ++i)
        TracePrintf("%s: %d\n", imageName(d, i), int(fileVersion(d, i)));
    // Only bit 0 asks for the erase, and only that bit is cleared afterwards: 3 becomes 2. The
    // versions are set to 0 because the directory read above no longer describes the flash.
    if (predelete && (*predelete & 1)) {
        TracePrintf("Deleting slave flash..\n");
        const SIStatus st = SIVCIEraseFlash(d);
        TracePrintf(".. status=%d\n", int(st));
        board->flashVersionCs = board->flashVersionTl = 0;
        board->flashEntries = 0;
        *predelete = uint16_t(*predelete & ~1u);
    }
    // The versions are copied into this table, so it must be built after the erase has zeroed
    // them. The last column is the index in the image list.
    const struct {
        const char* entry;
        uint32_t flash;
        uint16_t image;
    } codes[2] = {{SIVCI_ENTRY_CS, board->flashVersionCs, 2},
                  {SIVCI_ENTRY_TL, board->flashVersionTl, 3}};
    for (const auto& c : codes) {
        const uint32_t file = fileVersion(d, c.image);
        TracePrintf("Check %s versions %d %d\n", c.entry, int(c.flash), int(file));
        // Any difference counts, not just a newer file: flash version 12 with file version 10
        // programs the 10.
        if (c.flash == file) continue;
        if (file == 0) {
            TracePrintf(".. firmware not available for download\n");
            continue;
        }
        // The first failure ends the loop, so the second entry is not tried after the first one
        // fails.
        if (SIStatus r = SIVCIProgramFlash(d, imageName(d, c.image), firmwareFile)) return r;
    }
    return SI_OK;
}

SIStatus SIVCIProgramFlash(SIFSDevice* d, const char* image, const char* firmwareFile) {
    if (!SIVCIBoardOf(d) || !image) return SI_INVALID_PARAMETER;
    TracePrintf("Program flash disk with %s\n", image);
    FILE* file = nullptr;
    uint32_t length = 0, version = 0;
    if (int r = FWOpenImage(1, firmwareFile, image, &file, &length, &version)) return SIStatus(r);
    // The upload moves the file position, so the start of the image data is kept for a second
    // upload.
    const long start = std::ftell(file);
    // Checked before the upload, so an image with damaged segment data does not reach the flash.
    if (!imageIntact(firmwareFile, image)) {
        FileClose(file);
        TracePrintf("Error: image %s does not match its check words\n", image);
        return FW_BAD_CONTAINER;
    }
    const char* entry = image;
    // Images 2 and 3 are stored under the fixed entry names that SIVCIReadFlashDirectory looks
    // for; any other image keeps its own name.
    if (std::strcmp(image, imageName(d, 2)) == 0) entry = SIVCI_ENTRY_CS;
    if (std::strcmp(image, imageName(d, 3)) == 0) entry = SIVCI_ENTRY_TL;
    char text[kGliderTextMax + 1];
    std::snprintf(text, sizeof text, "%s firmware is being loaded ...", image);
    GliderOpenDialog(SIVCIProgressTitle(), text);
    SIStatus r = SIFSUploadFile(d, entry, file, length, version);
    // On -703 the code waits for flash space and uploads once more. If the wait fails, its error
    // is returned in place of the -703, after the dialog and file are closed.
    if (r == -703) {
        if (SIStatus room = SIFSWaitFlashSpace(d, length)) {
            GliderCloseDialog();
            FileClose(file);
            return room;
        }
        r = std::fseek(file, start, SEEK_SET) == 0 ? SIFSUploadFile(d, entry, file, length, version)
                                                   : SIVCI_FILE_ERROR;
    }
    GliderCloseDialog();
    FileClose(file);
    return r;
}

// Greets the board, loads the image to RAM, starts it, and records it for a restart. Each failure
// returns before the recording, so the record keeps the last firmware that did start.
SIStatus SIVCILoadFirmwareRAM(SIFSDevice* d, const char* image, const char* firmwareFile,
                              uint16_t configuration, uint16_t flags) {
    SIVCIBoard* board = SIVCIBoardOf(d);
    if (!board || !image) return SI_INVALID_PARAMETER;
    // Mode 2 is dropped while monitoring is switched on, whatever the caller passed.
    if (board->monitoringSwitch) flags = uint16_t(flags & ~SIVCI_FLAG_MODE_2);
    traceStamp("SIVCILoadFirmwareRAM", image, configuration, flags);
    char text[kGliderTextMax + 1];
    std::snprintf(text, sizeof text, "%s firmware is being loaded ...", image);
    GliderOpenDialog(SIVCIProgressTitle(), text);
    // Must come before the greeting: a control dialog can return a recorded link error without
    // sending anything.
    SIFSClearLinkError(d);
    if (SIStatus r = SIVCIGreeting(d)) {
        GliderCloseDialog();
        return r;
    }
    MonitoringDisable(d);
    TLDebugPanelCloseAll(d);
    SIVCISyncTransfer(d);
    const uint32_t saved = board->receiveTimeoutMs;
    board->receiveTimeoutMs = SIVCI_RAM_LOAD_RECEIVE_MS;
    SIVCIDrainTransfer(d);
    const SIStatus loaded =
        SIVCITransferCode(d, image, firmwareFile, nullptr, ebwire::kTransferRamImage);
    // Put back before the result is looked at, so a failed load does not leave the load's time-out
    // behind.
    board->receiveTimeoutMs = saved;
    GliderCloseDialog();
    if (loaded) {
        FetchDebugData(d);
        TracePrintf("############################# Boot err\n");
        return loaded;
    }
    SIVCISetTransferActive(d);
    const SIStatus started =
        std::strstr(image, "_TL_") ? startLocalSlave(d, flags) : startOperatingCode(d, flags);
    if (started) return started;
    MonitoringEnable(d);
    TracePrintf(".. done, status=%d\n", 0);
    // A null file name is recorded as an empty string, since null would make a restart boot from
    // flash.
    remember(board, firmwareFile ? firmwareFile : "", image, configuration, flags);
    return SI_OK;
}

// Asks the board to boot a flash entry and then checks that entry. If either step fails, the
// matching fallback image is loaded to RAM and that outcome is returned.
SIStatus SIVCIBootFirmware(SIFSDevice* d, const char* entry, uint16_t configuration,
                           uint16_t flags) {
    SIVCIBoard* board = SIVCIBoardOf(d);
    if (!board || !entry) return SI_INVALID_PARAMETER;
    if (board->monitoringSwitch) flags = uint16_t(flags & ~SIVCI_FLAG_MODE_2);
    traceStamp("SIVCIBootFirmware", entry, configuration, flags);
    const bool tl = std::strcmp(entry, SIVCI_ENTRY_TL) == 0;
    const std::string fallback = tl ? SIVCI_FALLBACK_TL : SIVCI_FALLBACK_CS;
    const std::string file = board->firmwareFile;
    MonitoringDisable(d);
    SIVCISyncTransfer(d);
    const uint32_t saved = board->receiveTimeoutMs;
    board->receiveTimeoutMs = SIVCI_BOOT_RECEIVE_MS;
    // One byte is kept back for the terminator, which the zeroed buffer supplies. A name of 3
    // characters is sent as 4 bytes.
    const size_t n = std::min<size_t>(std::strlen(entry), SIVCI_REPLY_CAPACITY - 1);
    uint8_t name[SIVCI_REPLY_CAPACITY] = {};
    std::memcpy(name, entry, n);
    uint8_t reply[2] = {};
    uint16_t length = sizeof reply;
    const SIStatus r = SIVCIControlRequest(d, ebwire::kBootFromFlash, name, uint16_t(n + 1), reply,
                                           &length, nullptr, 0);
    // A signed 16-bit word, low byte first: FF FF gives -1. A reply shorter than 2 bytes counts as
    // 0, which is success.
    const int16_t word = length >= 2 ? int16_t(reply[0] | reply[1] << 8) : 0;
    // Must precede the fallback, which saves the current time-out itself and would otherwise
    // restore the boot value at its end.
    board->receiveTimeoutMs = saved;
    if (r || word) {
        TracePrintf("Warning: firmware boot from flash failed (%d, %d), load to RAM\n", int(r),
                    int(word));
        return SIVCILoadFirmwareRAM(d, fallback.c_str(), file.c_str(), configuration, flags);
    }
    TracePrintf(".. check firmware CRC\n");
    if (SIStatus crc = SIFSFlashStart(d, entry)) {
        TracePrintf("Warning: firmware CRC check failed (%d), load to RAM\n", int(crc));
        return SIVCILoadFirmwareRAM(d, fallback.c_str(), file.c_str(), configuration, flags);
    }
    d->localSlave = 0;
    // An entry that is neither of the two known names gets no start command and counts as started.
    SIStatus started = SI_OK;
    if (tl)
        started = startLocalSlave(d, flags);
    else if (std::strcmp(entry, SIVCI_ENTRY_CS) == 0)
        started = startOperatingCode(d, flags);
    if (started) return started;
    MonitoringEnable(d);
    TracePrintf(".. done, status=%d\n", 0);
    remember(board, nullptr, entry, configuration, flags);
    return SI_OK;
}

// Loads only; it neither starts the image nor records it for a restart. Each of up to three
// attempts greets the board again before the transfer, and the last error is returned.
SIStatus SIVCIFirmwareToRAM(SIFSDevice* d, const char* image, const char* firmwareFile) {
    if (!SIVCIBoardOf(d) || !image) return SI_INVALID_PARAMETER;
    TracePrintf("%d-SIVCIFirmwareToRAM(%s-%s)\n", int(OSProcessClockMs()), image,
                firmwareFile ? firmwareFile : "");
    SIVCISyncTransfer(d);
    SIVCIDrainTransfer(d);
    SIStatus r = SI_OK;
    for (int attempt = 0; attempt < 3; ++attempt) {
        r = SIVCIGreeting(d);
        if (!r) r = SIVCITransferCode(d, image, firmwareFile, nullptr, ebwire::kTransferRamImage);
        if (!r) break;
    }
    if (!r) {
        SIVCISetTransferActive(d);
        TracePrintf(".. done, status=%d\n", int(r));
    }
    return r;
}

SIStatus SIVCIRestartFirmware(SIFSDevice* d) {
    SIVCIBoard* board = SIVCIBoardOf(d);
    // With nothing started so far there is nothing to repeat, and that is not an error.
    if (!board || !board->restartImage) return SI_OK;
    TracePrintf("Restart firmware %s\n", board->restartImage);
    // Copies: the start rewrites the record.
    const std::string image = board->restartImage;
    const uint16_t configuration = board->restartConfiguration, flags = board->restartFlags;
    if (board->restartFile) {
        const std::string file = board->restartFile;
        return SIVCILoadFirmwareRAM(d, image.c_str(), file.c_str(), configuration, flags);
    }
    // SIVCIBootFirmware does not greet the board itself, while the RAM path above does.
    if (SIStatus r = SIVCIGreeting(d)) return r;
    return SIVCIBootFirmware(d, image.c_str(), configuration, flags);
}
