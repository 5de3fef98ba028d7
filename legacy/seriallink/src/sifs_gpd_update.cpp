// A protocol description kept in the slave's flash: asked for by name and CRC, loaded in pieces
// when the slave does not hold it with that CRC (a W slave's entry checked afterwards in its
// flash directory, deleted and loaded again at most twice).
#include "legacyharrier/sifs_update.h"

#include "legacyharrier/sifs_locate.h"

#include "legacysl/sifs_command.h"
#include "legacysl/sifs_flash.h"

#include "legacycommon/lc_crc.h"

#include "legacydrv/gbf_reader.h"
#include "legacydrv/os_layer.h"
#include "legacydrv/tl_debug_panel.h"
#include "legacydrv/tl_dispatch.h"
#include "legacydrv/tl_glider.h"
#include "legacydrv/tl_local_slave_thread.h"
#include "legacydrv/tl_trace.h"

#include "gpderrors/si_error_text.h"
#include "slwire/sl_commands.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <vector>

namespace {

// The name field of the query is this wide whatever the slave, with zeros behind a shorter name.
constexpr uint16_t kNameBytes = 20;
constexpr SIStatus kNotInFlash = -202;
constexpr SIStatus kGpdLoadError = -245;
// The CRC is stored least significant byte first in bytes 26 to 29 of a directory entry.
constexpr uint16_t kEntryCrcAt = 26;

// The result limits both the name sent with the first piece and the characters compared in the
// flash directory, so a W slave tells protocols apart by their first 11 characters only.
uint16_t nameLength(const SIFSDevice* d) {
    return d->letter == TL_LETTER_PLOVER ? 11 : kNameBytes;
}

// Least significant byte first: 0x12345678 is written as 78 56 34 12.
void putU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// [0x30, channel, CRC, name]: 0 held with this CRC, or the negative status, or the transport's
// error in *transport.
SIStatus askSlave(SIFSDevice* d, uint8_t channel, uint32_t crc, const uint8_t* name,
                  SIStatus* transport) {
    // The command is 26 bytes long: the code, the channel, four CRC bytes and 20 name bytes. The
    // name buffer must therefore have 20 readable bytes even when only 11 are used.
    uint8_t c[6 + kNameBytes] = {slwire::kCmdProtocolQuery, channel};
    putU32(c + 2, crc);
    std::memcpy(c + 6, name, kNameBytes);
    const TLDataPiece part{c, sizeof c};
    uint8_t a[2] = {};
    *transport = SIFSSendCommand(d, 1, &part);
    if (!*transport) *transport = SIFSReadControlResponse(d, 0, a, 2);
    // The slave reports its errors as positive bytes, so 202 becomes -202, which is kNotInFlash. A
    // transport error is returned here as well, so the caller has to test *transport before it
    // reads this value as the slave's.
    return *transport ? *transport : -SIStatus(a[1]);
}

// The GPD in pieces of at most 200 bytes, then the slave's 2-byte answer: its status byte, or a
// negative transport error.
int sendGpd(SIFSDevice* d, const uint8_t* name, uint16_t nameBytes, const uint8_t* gpd,
            uint16_t size) {
    uint16_t at = 0;
    SIStatus r = SI_OK;
    // The body runs at least once, so an empty description still sends its first command, with a
    // piece length of 0.
    do {
        // The length travels in one byte. With pieces of 200, a description of 450 bytes goes out
        // as 200, 200 and 50.
        const uint8_t piece = uint8_t(std::min<uint16_t>(SIFS_GPD_PIECE, uint16_t(size - at)));
        std::vector<TLDataPiece> parts;
        // The longest header is the first one with a full name: 1 + 1 + 20 + 2 + 1 = 25 bytes.
        uint8_t head[3 + kNameBytes + 3];
        uint16_t n = 0;
        if (at == 0) {
            head[n++] = slwire::kCmdProtocolFirst;
            head[n++] = uint8_t(nameBytes);
            std::memcpy(head + n, name, nameBytes);
            n = uint16_t(n + nameBytes);
            head[n++] = uint8_t(size);
            head[n++] = uint8_t(size >> 8);
        } else {
            head[n++] = slwire::kCmdProtocolNext;
        }
        head[n++] = piece;
        // The pieces point into head and gpd, so both must stay unchanged until the command has
        // been sent.
        parts.push_back({head, n});
        if (piece) parts.push_back({const_cast<uint8_t*>(gpd + at), piece});
        r = SIFSSendCommand(d, uint16_t(parts.size()), parts.data());
        at = uint16_t(at + piece);
        GliderSetProgress(uint16_t(uint32_t(at) * 100 / (size ? size : 1)));
    } while (!r && at < size);
    uint8_t a[2] = {};
    // One answer covers the whole load and is read after the last piece, with a timeout of its
    // own. A failed send ends the loop and skips the read.
    if (!r) r = SIFSReadControlResponse(d, SIFS_GPD_LOAD_REPLY_MS, a, 2);
    if (r) {
        TracePrintf(".. response error %d\n", int(r));
        return r;
    }
    TracePrintf(".. response=%d\n", int(a[1]));
    // The byte is 0 to 255, so the caller can tell it from a negative transport error by its sign.
    return a[1];
}

// Whether the slave's flash directory holds the entry of this name with this CRC.
bool flashHolds(SIFSDevice* d, const char* name, uint16_t compare, uint32_t crc) {
    uint16_t count = 0;
    uint8_t* entries = nullptr;
    bool found = false;
    // A directory that cannot be read counts as not holding the entry, which makes SIFSUpdate
    // delete the protocol and use its next attempt.
    if (!SIFSReadFlashDirectory(d, &count, &entries)) {
        for (uint16_t i = 0; i < count && !found; ++i) {
            const uint8_t* e = entries + size_t(i) * SIFS_FLASH_ENTRY_BYTES;
            char entry[kNameBytes + 2] = {};
            // At least one zero stays behind the copied name, because compare is at most 20 and
            // the buffer has 22 bytes.
            std::memcpy(entry, e, std::min<size_t>(compare, sizeof entry - 1));
            const uint32_t value = uint32_t(e[kEntryCrcAt]) | uint32_t(e[kEntryCrcAt + 1]) << 8 |
                                   uint32_t(e[kEntryCrcAt + 2]) << 16 |
                                   uint32_t(e[kEntryCrcAt + 3]) << 24;
            // The name is compared without regard to case. An entry of the same name with another
            // CRC is no match, and the search goes on.
            found = !strncasecmp(entry, name, compare) && value == crc;
        }
    }
    OSFree(entries);
    return found;
}

} // namespace

SIStatus SIFSUpdate(SIFSDevice* d, const char* protocolFile, uint16_t channel,
                    const char* protocolName) {
    if (!d || !d->link || !protocolFile || !protocolName) return SI_INVALID_PARAMETER;
    TracePrintf("SIFSUpdate GPD %s/%s, TL=%d\n", protocolFile, protocolName, int(d->localSlave));
    // A local slave is served without the link lock and without the query and load sequence below.
    if (d->localSlave)
        return TLSlaveLoadGPD(*TLCardSlotOfDevice(d), channel, protocolFile, protocolName);
    std::lock_guard<OSLock> g(*d->link->linkLock); // no other command between the pieces
    const GbfProtocol* protocol = nullptr;
    SIStatus r = TLLoadGbf(protocolName, &protocol, protocolFile, 0);
    if (r) return r;
    // The first piece states the size in 16 bits: a larger description cannot be described.
    if (protocol->imageSize > SIFS_GPD_MAX) {
        TracePrintf("GPD %s has %u bytes, more than %u\n", protocolName,
                    unsigned(protocol->imageSize), unsigned(SIFS_GPD_MAX));
        return SI_NO_MEMORY;
    }
    uint8_t* gpd = nullptr;
    uint32_t size = 0;
    r = GbfReadImage(&gpd, &size, protocolName, protocolFile);
    // The size is tested again because the image read reports its own. The casts to 16 bits
    // further down rely on this limit.
    if (r || size > SIFS_GPD_MAX) {
        OSFree(gpd);
        return r ? r : SI_NO_MEMORY;
    }
    // This one value is used both in the query to the slave and in the later comparison with its
    // flash directory.
    const uint32_t crc = Crc32Blocks({{gpd, size}});
    GbfOpenDebugPanel(protocolName, channel, d, protocolFile); // with the device's debug flag
    if (channel < d->slotCount) {
        SIFSChannelSlot& slot = d->slots[channel];
        // The reply buffer and the receive objects are cleared under the same lock, so a user of
        // that lock does not see one reset without the other.
        LinBufLock(&slot.reply);
        LinBufReset(&slot.reply);
        std::memset(slot.receiveObjects, 0, sizeof slot.receiveObjects);
        LinBufUnlock(&slot.reply);
    }
    uint8_t name[kNameBytes] = {};
    const uint16_t compare = nameLength(d);
    // A name that fills the length gets no terminating zero; it is sent as a field of fixed size.
    // On a W slave bytes 11 to 19 stay zero.
    std::strncpy(reinterpret_cast<char*>(name), protocolName, compare);
    const bool w = d->letter == TL_LETTER_PLOVER;
    // This result stands when both attempts of a W slave are used up without a confirmed load.
    r = kGpdLoadError;
    // Only a W slave reaches the second attempt, as each path of the others ends in a break. The
    // second attempt starts with the query again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        TracePrintf("Issue SIFSCS_BOOTGPD_CMD <%s> CRC=%lx\n", protocolName,
                    static_cast<unsigned long>(crc));
        SIStatus transport = 0;
        const SIStatus rsp = askSlave(d, uint8_t(channel), crc, name, &transport);
        if (transport) {
            r = transport;
            break;
        }
        TracePrintf(".. SIFSCS_BOOTGPD_CMD rsp=%d\n", int(rsp));
        if (rsp == 0) {
            r = SI_OK;
            break;
        }
        // Any other refusal ends the update for most slaves. On a W slave the entry is deleted
        // first and then loaded anew in the same attempt.
        if (rsp != kNotInFlash) {
            TracePrintf("%s\n", SIErrorText(rsp));
            if (!w) {
                r = rsp;
                break;
            }
            TracePrintf(".. deleting protocol %s\n", protocolName);
            SIFSFlashDelete(d, protocolName);
        }
        TracePrintf(".. loading GPD\n");
        char text[kGliderTextMax + 1];
        std::snprintf(text, sizeof text, "GPD %s is being loaded ...", protocolName);
        GliderOpenDialog(SIFSUpdateTitle(d), text);
        const int answer = sendGpd(d, name, compare, gpd, uint16_t(size));
        // A transport error ends the update on a W slave too, with no delete and no second
        // attempt.
        if (answer < 0) {
            r = answer;
            break;
        }
        if (!w) {
            // The slave's own status byte appears only in the trace; the caller gets the general
            // load error.
            r = answer == 0 ? SI_OK : kGpdLoadError;
            break;
        }
        // A zero answer is not enough for a W slave: the load counts once the entry is found in
        // its directory with the right CRC.
        if (answer == 0) {
            TracePrintf(".. check CRC\n");
            if (flashHolds(d, protocolName, compare, crc)) {
                r = SI_OK;
                break;
            }
        }
        TracePrintf(".. deleting protocol %s\n", protocolName);
        SIFSFlashDelete(d, protocolName);
    }
    // Each way out of the loop passes here, so the image is freed and the dialog closed once, even
    // if no load was started.
    OSFree(gpd);
    GliderCloseDialog();
    return r;
}
