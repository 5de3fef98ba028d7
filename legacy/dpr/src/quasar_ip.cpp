// The Quasar over IP (letter v): the locate through the toolkit, the operating codes on the
// engine board's flash kept at the firmware file's versions, and the protocol descriptions
// loaded into its slave, each sent to the flash once per open.
#include "legacydpr/quasar_device.h"

#include "quasar_internal.h"

#include "legacysl/sifs_command.h"
#include "legacysl/sifs_device.h"
#include "legacysl/sifs_flash.h"
#include "legacysl/sivci_link.h"
#include "legacysl/sivci_locate.h"
#include "legacysl/sivci_transfer.h"
#include "legacysl/vci_locate_settings.h"

#include "legacycommon/lc_file.h"
#include "legacydrv/os_temp_file.h"
#include "legacydrv/tl_local_slave_thread.h"
#include "legacydrv/tl_protocol_load.h"
#include "legacydrv/tl_trace.h"
#include "legacyfw/fw_container.h"

#include "ebwire/eb_frames.h"
#include "slwire/sl_commands.h"

#include <cstring>
#include <mutex>
#include <strings.h>

namespace {

constexpr const char* const kToolkitImages[] = {
    "QUASAR_DIAGSERVER_CODE", "", "QUASAR_CS_OPERATING_CODE", "QUASAR_TL_OPERATING_CODE", nullptr};
constexpr uint16_t kImageCs = 2, kImageTl = 3;
// The 34-byte directory entry: the name in front of the version, the CRC behind it.
constexpr size_t kEntryNameBytes = 26;
constexpr size_t kEntryVersionAt = 26;
constexpr size_t kEntryCrcAt = 30;
constexpr size_t kLoadNameBytes = 20;
constexpr size_t kLoadCommandBytes = 26;

// The entry's name, read only within its field.
bool entryNamed(const uint8_t* entry, const char* name) {
    const size_t n = strnlen(reinterpret_cast<const char*>(entry), kEntryNameBytes);
    return std::strlen(name) == n &&
           strncasecmp(reinterpret_cast<const char*>(entry), name, n) == 0;
}

// The description files sent to the remote slave since the open, newest first.
struct SentProtocol {
    char* file;
    uint32_t crc;
    SentProtocol* next;
};
SentProtocol* g_sent = nullptr; // under the protocol-load lock

// The process's protocol-load lock (the layer's, made on first use), taken before a link lock.
struct ProtocolLoadGuard {
    ProtocolLoadGuard() {
        GpdLoadCreateLock();
        GpdLoadEnterLock();
    }
    ~ProtocolLoadGuard() { GpdLoadLeaveLock(); }
    ProtocolLoadGuard(const ProtocolLoadGuard&) = delete;
    ProtocolLoadGuard& operator=(const ProtocolLoadGuard&) = delete;
};

const SentProtocol* sentNamed(const char* file) {
    for (const SentProtocol* p = g_sent; p; p = p->next)
        if (std::strcmp(p->file, file) == 0) return p;
    return nullptr;
}

// The flash name of a description: its base name with the extension.
const char* flashName(const char* file) {
    const char* slash = std::strrchr(file, '/');
    const char* back = std::strrchr(file, '\\');
    if (back && (!slash || back > slash)) slash = back;
    return slash ? slash + 1 : file;
}

// Whether the flash directory holds `name` with this CRC.
SIStatus flashHolds(SIFSDevice* device, const char* name, uint32_t crc, bool* holds) {
    *holds = false;
    uint16_t count = 0;
    uint8_t* entries = nullptr;
    const SIStatus r = SIFSReadFlashDirectory(device, &count, &entries);
    for (uint16_t i = 0; r == SI_OK && i < count; ++i) {
        const uint8_t* e = entries + size_t(i) * SIFS_FLASH_ENTRY_BYTES;
        if (entryNamed(e, name) && slwire::le32(e + kEntryCrcAt) == crc) *holds = true;
    }
    OSFree(entries);
    return r;
}

// One operating code of the firmware file into the board's flash as `entry`.
SIStatus transferImage(SIFSDevice* device, const char* firmwareFile, const char* image,
                       const char* entry, const char* temporary) {
    TracePrintf("Transfer %s as %s\n", image, entry);
    if (int r = FWExtractImage(firmwareFile, image, temporary)) return SIStatus(r);
    return SIVCITransferCode(device, nullptr, temporary, entry, ebwire::kTransferOperatingCode);
}

} // namespace

SIStatus SIQuasarLocateViaToolkit(TLDeviceContext** device, const char* firmwareFile,
                                  const char* tag) {
    if (!device) return SI_INVALID_PARAMETER;
    VCILocateSettings settings{};
    settings.forceUpdate = 1;
    SIFSDevice* d = nullptr;
    SIStatus r =
        SIVCILocate(kToolkitImages, &d, &settings, firmwareFile, nullptr, tag, SIFS_MODE_QUASAR);
    if (r < 0) {
        // The locate leaves a device it made to its caller's close.
        SIVCIClose(&d);
        return r;
    }
    *device = d;
    return SIQuasarCheckFirmwareVersions(d, firmwareFile);
}

SIStatus SIQuasarCheckFirmwareVersions(TLDeviceContext* device, const char* firmwareFile) {
    SIFSDevice* d = SIFSDeviceOf(device);
    if (!d || d->letter != TL_LETTER_QUASAR_IP) return SI_UNSUPPORTED_HARDWARE;
    QuasarGuard guard(SIQuasarLock());
    // The toolkit's locate leaves the stream idle: the directory comes through it.
    SIVCISetTransferActive(d);
    uint16_t count = 0;
    uint8_t* entries = nullptr;
    SIStatus r = SIFSReadFlashDirectory(d, &count, &entries);
    if (r != SI_OK) {
        OSFree(entries);
        return r;
    }
    uint32_t flashed[2] = {0, 0};
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t* e = entries + size_t(i) * SIFS_FLASH_ENTRY_BYTES;
        if (entryNamed(e, kQuasarCldContainer)) flashed[0] = slwire::le32(e + kEntryVersionAt);
        if (entryNamed(e, kQuasarTlSlave)) flashed[1] = slwire::le32(e + kEntryVersionAt);
    }
    OSFree(entries);
    TracePrintf("VCI KastorEngine firmware version list:\n");
    TracePrintf("%s: %d\n", kQuasarCldContainer, int(flashed[0]));
    TracePrintf("%s: %d\n", kQuasarTlSlave, int(flashed[1]));
    auto wanted = [&](uint16_t image) {
        return d->imageVersions && image < d->imageCount ? d->imageVersions[image] : 0u;
    };
    char* temporary = OSTempFileName();
    if (!temporary) return SIVCI_FILE_ERROR;
    if (wanted(kImageCs) != flashed[0])
        r = transferImage(d, firmwareFile, kQuasarCsImage, kQuasarCldContainer, temporary);
    if (r == SI_OK && wanted(kImageTl) != flashed[1])
        r = transferImage(d, firmwareFile, kQuasarTlImage, kQuasarTlSlave, temporary);
    OSTempFileDelete(temporary);
    SIVCISetTransferActive(d);
    return r;
}

SIStatus SIQuasarLoadProtocol(uint16_t channel, const char* file, const char* protocol,
                              TLDeviceContext* device) {
    if (!device || !file) return SI_INVALID_PARAMETER;
    switch (device->letter) {
    case TL_LETTER_QUASAR:
        if (device->localSlave) return TLSlaveLoadGPD(device->cardDpr, channel, file, protocol);
        return TLLoadProtocol(channel, protocol, device, file);
    case TL_LETTER_QUASAR_IP:
        return SIQuasarLoadProtocolRemote(device, file, channel, protocol);
    default:
        return SI_UNSUPPORTED_HARDWARE;
    }
}

SIStatus SIQuasarLoadProtocolRemote(TLDeviceContext* device, const char* file, uint16_t channel,
                                    const char* protocol) {
    SIFSDevice* d = SIFSDeviceOf(device);
    if (!d || !file) return SI_INVALID_PARAMETER;
    if (d->localSlave) return TLSlaveLoadGPD(d->cardSlaveLink, channel, file, protocol);
    ProtocolLoadGuard load;
    std::lock_guard<OSLock> link(*d->link->linkLock);
    const char* name = flashName(file);
    SIVCISetTransferActive(d);
    if (const SentProtocol* sent = sentNamed(file))
        return SIQuasarSendLoadCommand(d, channel, sent->crc, name);
    uint32_t crc = 0;
    if (!FileCheckCrc(file, &crc)) {
        TracePrintf(".. bad protocol file %s\n", file);
        return SIVCI_FILE_ERROR;
    }
    bool holds = false;
    SIStatus r = flashHolds(d, name, crc, &holds);
    if (r == SI_OK && !holds)
        r = SIVCITransferCode(d, nullptr, file, name, ebwire::kTransferProtocol);
    if (r != SI_OK) return r;
    SIVCISetTransferActive(d);
    // Listed only once it is on the flash: a failed check or transfer is tried again next time.
    auto* node = static_cast<SentProtocol*>(OSMalloc(sizeof(SentProtocol)));
    char* copy = OSStrDup(file);
    if (node && copy) {
        *node = {copy, crc, g_sent};
        g_sent = node;
    } else {
        OSFree(node);
        OSFree(copy);
    }
    return SIQuasarSendLoadCommand(d, channel, crc, name);
}

SIStatus SIQuasarSendLoadCommand(TLDeviceContext* device, uint16_t channel, uint32_t crc,
                                 const char* name) {
    SIFSDevice* d = SIFSDeviceOf(device);
    if (!d || !name) return SI_INVALID_PARAMETER;
    uint8_t block[kLoadCommandBytes] = {slwire::kCmdProtocolQuery, uint8_t(channel)};
    for (int i = 0; i < 4; ++i)
        block[2 + i] = uint8_t(crc >> (8 * i));
    std::memcpy(block + 6, name, strnlen(name, kLoadNameBytes));
    const TLDataPiece part{block, sizeof block};
    uint8_t reply[2] = {};
    SIStatus r = SIFSSendCommand(d, 1, &part);
    if (r == SI_OK) r = SIFSReadControlResponse(d, 0, reply, sizeof reply);
    TracePrintf("Load protocol %s on channel %d, status=%d/%d\n", name, int(channel), int(r),
                int(reply[1]));
    if (r != SI_OK) return r;
    return reply[0] == slwire::kCmdProtocolQuery && reply[1] == 0 ? SI_OK : SI_QUASAR_LOAD_REFUSED;
}

void SIQuasarFreeSentProtocols() {
    ProtocolLoadGuard load;
    while (SentProtocol* p = g_sent) {
        g_sent = p->next;
        OSFree(p->file);
        OSFree(p);
    }
}
