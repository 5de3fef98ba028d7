/*
 * Drives the slave's flash file store over the control channel: directory, erase, check, start,
 * delete, space queries, and transfers in both directions. A call sends a command, mostly with a
 * length-prefixed name field, then reads a short reply whose second byte is, for most commands, a
 * status that SIFSFlashStatus turns into an error code. Large data travel in pieces of
 * SIFS_FLASH_PIECE bytes, and uploads hold the link lock from the header to the last piece.
 * Programming a firmware image is left to a loader that must be registered beforehand.
 */
#include "legacysl/sifs_flash.h"

#include "legacysl/sifs_command.h"

#include "legacyfw/fw_image.h"
#include "legacyfw/si_mon.h"

#include "legacycommon/lc_file.h"

#include "legacydrv/tl_glider.h"
#include "legacydrv/tl_trace.h"

#include "slwire/sl_commands.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

namespace {

constexpr SIStatus kFileError = -12;
constexpr SIStatus kNoLoader = -18;
constexpr SIStatus kNoSpace = -703;

// Set by SIFSSetFlashLoader and read once per SIFSProgramImage call; while it is null, that call
// returns kNoLoader.
std::atomic<SIFSFlashLoader> g_loader{nullptr};

// Writes the lowest byte first whatever the byte order of the PC: 0x00012345 becomes 45 23 01 00.
void putLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
// The list and the pieces it names live in the caller's expression, so they are valid only until
// this call returns.
SIStatus sendParts(SIFSDevice* d, std::initializer_list<TLDataPiece> parts) {
    return SIFSSendCommand(d, uint16_t(parts.size()), parts.begin());
}

// One command and its 2-byte status reply.
SIStatus statusCommand(SIFSDevice* d, std::initializer_list<TLDataPiece> parts, uint32_t ms) {
    if (!d) return SI_INVALID_PARAMETER;
    // If the send fails, no reply is awaited and the send error is returned.
    if (SIStatus r = sendParts(d, parts)) return r;
    uint8_t reply[2] = {};
    if (SIStatus r = SIFSReadControlResponse(d, ms, reply, 2)) return r;
    return SIFSFlashStatus(reply[1]);
}

SIStatus nameCommand(SIFSDevice* d, uint8_t command, const char* name) {
    if (!d || !name) return SI_INVALID_PARAMETER;
    // Room for the length byte, the longest name of either letter and the closing zero.
    uint8_t field[2 + SIFS_FLASH_NAME_MAX_V];
    const uint16_t n = SIFSMakeNameField(name, d->letter, field);
    return statusCommand(d, {{&command, 1}, {field, n}}, SIFS_FLASH_SHORT_MS);
}

// The upload header and the file's bytes under the link lock, then the reply.
SIStatus upload(SIFSDevice* d, const char* name, FILE* file, uint32_t length, uint32_t value,
                uint8_t flag, uint32_t ms, bool progress) {
    uint8_t head[11 + 2 + SIFS_FLASH_NAME_MAX_V];
    head[0] = slwire::kCmdFlashUpload;
    putLe32(head + 1, length);
    putLe32(head + 5, value);
    head[9] = flag;
    // The name field follows the ten fixed bytes: command, length, value and flag. For the name
    // "AB" n is 4, so the header sent is 14 bytes long.
    const uint16_t n = SIFSMakeNameField(name, d->letter, head + 10);
    static thread_local uint8_t piece[SIFS_FLASH_PIECE];
    SIStatus result = SI_OK;
    // The slave takes the bytes after the header as file data, so others that use linkLock must
    // not send between the pieces. The lock is given back before the reply is read.
    OSEnterLock(d->link->linkLock);
    result = sendParts(d, {{head, uint16_t(10 + n)}});
    // With length 0 only the header goes out, and the division by length in the progress step is
    // never reached.
    for (uint32_t sent = 0; result == SI_OK && sent < length;) {
        const uint32_t want = std::min(SIFS_FLASH_PIECE, length - sent);
        // Before each piece, the share sent once it is out: 40, 80, 100 for 25,000 bytes.
        if (progress) GliderSetProgress(uint16_t(uint64_t(sent + want) * 100 / length));
        // A file with fewer bytes than announced ends the upload with kFileError; the function
        // then returns without reading a reply.
        if (std::fread(piece, 1, want, file) != want) {
            result = kFileError;
            break;
        }
        result = sendParts(d, {{piece, uint16_t(want)}});
        sent += want;
    }
    OSLeaveLock(d->link->linkLock);
    if (result) return result;
    uint8_t reply[2] = {};
    if (SIStatus r = SIFSReadControlResponse(d, ms, reply, 2)) return r;
    return SIFSFlashStatus(reply[1]);
}

} // namespace

// Status 0 is success, and 1 to 255 become -701 to -955. Status 3 gives -703, the same value as
// kNoSpace.
SIStatus SIFSFlashStatus(uint8_t s) {
    return s ? SIStatus(-700 - int(s)) : SI_OK;
}

// Writes a length byte, the name and a zero, and returns the bytes used. The length byte counts
// the zero: "AB" gives 3, 'A', 'B', 0 and returns 4. A null or empty name gives 1, 0 and returns
// 2. Names over the letter's limit are cut without an error, so out needs room for that limit plus
// 2.
uint16_t SIFSMakeNameField(const char* name, uint16_t letter, uint8_t* out) {
    const size_t max = letter == TL_LETTER_QUASAR_IP ? SIFS_FLASH_NAME_MAX_V : SIFS_FLASH_NAME_MAX;
    const size_t length = name ? std::min(std::strlen(name), max) : 0;
    out[0] = uint8_t(length + 1);
    if (length) std::memcpy(out + 1, name, length);
    out[1 + length] = 0;
    return uint16_t(length + 2);
}

// After the head has arrived, *entries holds a buffer that the caller releases with OSFree, even
// when an error is returned. Before that it is null. *count gives the entries that came whole, so
// on a time-out both results are still usable.
SIStatus SIFSReadFlashDirectory(SIFSDevice* d, uint16_t* count, uint8_t** entries) {
    if (!d || !count || !entries) return SI_INVALID_PARAMETER;
    *count = 0;
    *entries = nullptr;
    const uint8_t command = slwire::kCmdFlashDirectory;
    if (SIStatus r = sendParts(d, {{const_cast<uint8_t*>(&command), 1}})) return r;
    uint8_t head[4] = {};
    if (SIStatus r = SIFSReadControlResponse(d, SIFS_FLASH_SHORT_MS, head, 4)) return r;
    // The size of the directory in bytes, low byte first: 40 01 in hex is 0x0140, or 320 bytes.
    const uint16_t length = uint16_t(head[2] | head[3] << 8);
    // An empty directory still gets one byte, so that a null pointer means only that memory ran
    // out.
    uint8_t* buffer = static_cast<uint8_t*>(OSMalloc(length ? length : 1));
    if (!buffer) return SI_NO_MEMORY;
    *entries = buffer;
    // Entry by entry within one time-out for all: a reply cut short gives the entries that came
    // whole.
    OSStopwatch started{};
    OSStopwatchStart(&started);
    auto left = [&] {
        const uint32_t spent = OSStopwatchElapsed(&started);
        // Never 0: when the shared time is used up, each further read still gets 1 ms.
        return spent >= SIFS_FLASH_SHORT_MS ? 1u : SIFS_FLASH_SHORT_MS - spent;
    };
    uint16_t got = 0;
    SIStatus result = SI_OK;
    while (got + SIFS_FLASH_ENTRY_BYTES <= length) {
        result = SIFSReadControlResponse(d, left(), buffer + got, SIFS_FLASH_ENTRY_BYTES);
        if (result) break;
        got = uint16_t(got + SIFS_FLASH_ENTRY_BYTES);
    }
    // Bytes that do not fill an entry are still taken from the control stream, or the next command
    // would read them as its reply. They are not counted.
    if (!result && got < length)
        result = SIFSReadControlResponse(d, left(), buffer + got, uint16_t(length - got));
    *count = uint16_t(got / SIFS_FLASH_ENTRY_BYTES);
    return result;
}

SIStatus SIFSFlashErase(SIFSDevice* d) {
    const uint8_t c = slwire::kCmdFlashErase;
    return statusCommand(d, {{const_cast<uint8_t*>(&c), 1}}, SIFS_FLASH_LONG_MS);
}

SIStatus SIFSFlashCheck(SIFSDevice* d) {
    const uint8_t c = slwire::kCmdFlashCheck;
    return statusCommand(d, {{const_cast<uint8_t*>(&c), 1}}, SIFS_FLASH_LONG_MS);
}

SIStatus SIFSFlashCommandY(SIFSDevice* d) {
    const uint8_t c = slwire::kCmdFlash59;
    const SIStatus r = statusCommand(d, {{const_cast<uint8_t*>(&c), 1}}, SIFS_FLASH_SHORT_MS);
    // This range is just what SIFSFlashStatus makes of a non-zero status byte. Other errors, from
    // sending or reading, are passed on.
    return r < -700 && r >= -955 ? SI_OK : r; // the status is not looked at
}

SIStatus SIFSFlashStart(SIFSDevice* d, const char* name) {
    return nameCommand(d, slwire::kCmdFlashStart, name);
}

SIStatus SIFSFlashDelete(SIFSDevice* d, const char* name) {
    return nameCommand(d, slwire::kCmdFlashDelete, name);
}

SIStatus SIFSFlashCommand55(SIFSDevice* d, const char* name) {
    return nameCommand(d, slwire::kCmdFlash55, name);
}

SIStatus SIFSFlashCommand5B(SIFSDevice* d, uint8_t byte, const char* name) {
    // Checked here because d->letter is needed for the name field before statusCommand makes its
    // own check.
    if (!d || !name) return SI_INVALID_PARAMETER;
    uint8_t head[2] = {slwire::kCmdFlash5B, byte};
    uint8_t field[2 + SIFS_FLASH_NAME_MAX_V];
    const uint16_t n = SIFSMakeNameField(name, d->letter, field);
    return statusCommand(d, {{head, 2}, {field, n}}, SIFS_FLASH_SHORT_MS);
}

SIStatus SIFSFlashCommand5C(uint32_t value, SIFSDevice* d, uint8_t byte) {
    uint8_t c[6] = {slwire::kCmdFlash5C, byte};
    putLe32(c + 2, value);
    return statusCommand(d, {{c, 6}}, SIFS_FLASH_SHORT_MS);
}

// The order on the wire differs from the parameters: c comes first, then a, b, the byte and the
// name field.
SIStatus SIFSFlashCommand5E(SIFSDevice* d, uint32_t a, uint32_t b, uint8_t byte, uint32_t c,
                            const char* name) {
    if (!d || !name) return SI_INVALID_PARAMETER;
    uint8_t head[14] = {slwire::kCmdFlash5E};
    putLe32(head + 1, c);
    putLe32(head + 5, a);
    putLe32(head + 9, b);
    head[13] = byte;
    uint8_t field[2 + SIFS_FLASH_NAME_MAX_V];
    const uint16_t n = SIFSMakeNameField(name, d->letter, field);
    return statusCommand(d, {{head, 14}, {field, n}}, SIFS_FLASH_SHORT_MS);
}

SIStatus SIFSCheckFlashKeyEntry(const char* key, SIFSDevice* d) {
    if (!d || !key) return SI_INVALID_PARAMETER;
    // Two length-prefixed strings follow the command and a zero byte: the fixed entry name of 11
    // bytes, then the key with its closing zero.
    uint8_t c[4 + 11 + 1 + 10] = {slwire::kCmdFlashKey, 0, 11};
    std::memcpy(c + 3, SIFS_FLASH_KEY_ENTRY, 11);
    // A key over 9 characters is cut. One of 4 puts 5 into c[14] and the closing zero into c[19],
    // and 20 bytes are sent.
    const size_t k = std::min<size_t>(std::strlen(key), 9);
    c[14] = uint8_t(k + 1);
    std::memcpy(c + 15, key, k);
    c[15 + k] = 0;
    return statusCommand(d, {{c, uint16_t(16 + k)}}, SIFS_FLASH_SHORT_MS);
}

SIStatus SIFSFlashSpace(SIFSDevice* d, uint32_t* a, uint32_t* b) {
    if (!d) return SI_INVALID_PARAMETER;
    const uint8_t c = slwire::kCmdFlashSpace;
    if (SIStatus r = sendParts(d, {{const_cast<uint8_t*>(&c), 1}})) return r;
    uint8_t reply[10] = {};
    if (SIStatus r = SIFSReadControlResponse(d, SIFS_FLASH_SHORT_MS, reply, 10)) return r;
    // Either output may be null when the caller wants only the other value.
    if (a) *a = slwire::le32(reply + 2);
    if (b) *b = slwire::le32(reply + 6);
    return SI_OK;
}

SIStatus SIFSFlashQueryX(SIFSDevice* d, uint32_t* value) {
    if (!d) return SI_INVALID_PARAMETER;
    const uint8_t c = slwire::kCmdFlashQuery;
    if (SIStatus r = sendParts(d, {{const_cast<uint8_t*>(&c), 1}})) return r;
    uint8_t reply[6] = {};
    if (SIStatus r = SIFSReadControlResponse(d, SIFS_FLASH_SHORT_MS, reply, 6)) return r;
    if (value) *value = slwire::le32(reply + 2);
    return SI_OK;
}

// Asks for the space at most once per directory entry and stops as soon as the second value
// reaches size. Only the number of entries matters, so their buffer is freed at once. An empty
// directory gives kNoSpace without a query, and there is no pause between queries.
SIStatus SIFSWaitFlashSpace(SIFSDevice* d, uint32_t size) {
    uint16_t count = 0;
    uint8_t* entries = nullptr;
    const SIStatus r = SIFSReadFlashDirectory(d, &count, &entries);
    OSFree(entries);
    if (r) return r;
    for (uint16_t i = 0; i < count; ++i) {
        uint32_t a = 0, b = 0;
        if (SIStatus s = SIFSFlashSpace(d, &a, &b)) return s;
        if (b >= size) return SI_OK;
    }
    return kNoSpace;
}

// The file is read from its current position and stays open; the caller closes it. length should
// not exceed what is left in it, or the upload ends with kFileError.
SIStatus SIFSUploadFile(SIFSDevice* d, const char* name, FILE* file, uint32_t length,
                        uint32_t value) {
    if (!d || !name || !file) return SI_INVALID_PARAMETER;
    return upload(d, name, file, length, value, 1, SIFS_FLASH_LONG_MS, true);
}

SIStatus SIFSUploadFlashKey(SIFSDevice* d, const char* path) {
    if (!d) return SI_INVALID_PARAMETER;
    FILE* f = path ? FileOpen(path, "rb") : nullptr;
    // -1 covers a null path and a file that did not open, so one test catches these and a negative
    // length from FileLength.
    const long length = f ? FileLength(f) : -1;
    if (length < 0) {
        if (f) FileClose(f);
        return kFileError;
    }
    const SIStatus r =
        upload(d, SIFS_FLASH_KEY_ENTRY, f, uint32_t(length), 0, 0, SIFS_FLASH_SHORT_MS, false);
    FileClose(f);
    return r;
}

// Announces the whole file but sends only its first half and reads no reply, which leaves the
// slave with an unfinished upload. The result is kFileError on each path past the argument check,
// so it says nothing about how the sending went.
SIStatus SIFSUploadAbortTest(SIFSDevice* d, const char* path, const char* name, uint32_t value,
                             uint8_t flag) {
    if (!d || !name) return SI_INVALID_PARAMETER;
    FILE* f = path ? FileOpen(path, "rb") : nullptr;
    const long length = f ? FileLength(f) : -1;
    if (length >= 0) {
        uint8_t head[11 + 2 + SIFS_FLASH_NAME_MAX_V] = {slwire::kCmdFlashUpload};
        putLe32(head + 1, uint32_t(length));
        putLe32(head + 5, value);
        head[9] = flag;
        const uint16_t n = SIFSMakeNameField(name, d->letter, head + 10);
        // Rounded down: a file of 25,001 bytes gives 12,500.
        std::vector<uint8_t> half(size_t(length) / 2);
        // The half is read before the lock is taken, so a failed read sends nothing at all.
        if (std::fread(half.data(), 1, half.size(), f) == half.size()) {
            OSEnterLock(d->link->linkLock);
            sendParts(d, {{head, uint16_t(10 + n)}});
            for (size_t at = 0; at < half.size(); at += SIFS_FLASH_PIECE)
                sendParts(d, {{half.data() + at,
                               uint16_t(std::min<size_t>(SIFS_FLASH_PIECE, half.size() - at))}});
            OSLeaveLock(d->link->linkLock);
        }
    }
    if (f) FileClose(f);
    std::printf("Abort test\n");
    TracePrintf("Abort test\n");
    return kFileError;
}

SIStatus SIFSFlashWriteData(SIFSDevice* d, uint32_t length, uint32_t address, const uint8_t* data) {
    // Null data is accepted for length 0; then only the header is sent and the reply read.
    if (!d || (length && !data)) return SI_INVALID_PARAMETER;
    uint8_t head[9] = {slwire::kCmdFlashWrite};
    putLe32(head + 1, address);
    putLe32(head + 5, length);
    if (SIStatus r = sendParts(d, {{head, 9}})) return r;
    for (uint32_t at = 0; at < length; at += SIFS_FLASH_PIECE)
        if (SIStatus r = sendParts(d, {{const_cast<uint8_t*>(data + at),
                                        uint16_t(std::min(SIFS_FLASH_PIECE, length - at))}}))
            return r;
    uint8_t reply[2] = {};
    if (SIStatus r = SIFSReadControlResponse(d, SIFS_FLASH_SHORT_MS, reply, 2)) return r;
    return SIFSFlashStatus(reply[1]);
}

SIStatus SIFSDownloadFile(SIFSDevice* d, const char* name, const char* path) {
    if (!d || !name || !path) return SI_INVALID_PARAMETER;
    uint8_t c = slwire::kCmdFlashDownload;
    uint8_t field[2 + SIFS_FLASH_NAME_MAX_V];
    const uint16_t n = SIFSMakeNameField(name, d->letter, field);
    if (SIStatus r = sendParts(d, {{&c, 1}, {field, n}})) return r;
    uint8_t reply[6] = {};
    if (SIStatus r = SIFSReadControlResponse(d, SIFS_FLASH_SHORT_MS, reply, 6)) return r;
    // A refusal ends the call before the file is opened, so an existing file at path is not
    // emptied.
    if (reply[1]) return SIFSFlashStatus(reply[1]);
    const uint32_t length = slwire::le32(reply + 2);
    FILE* out = FileOpen(path, "wb");
    static thread_local uint8_t piece[SIFS_FLASH_PIECE];
    SIStatus result = out ? SI_OK : kFileError;
    // The announced data are taken from the stream whether or not the file opened.
    for (uint32_t at = 0; at < length;) {
        const uint16_t want = uint16_t(std::min(SIFS_FLASH_PIECE, length - at));
        if (SIStatus r = SIFSReadControlResponse(d, SIFS_FLASH_SHORT_MS, piece, want)) {
            result = r;
            break;
        }
        // A failed write is noted but the loop goes on, to take the remaining data off the stream.
        // A later read error replaces kFileError.
        if (out && std::fwrite(piece, 1, want, out) != want) result = kFileError;
        at += want;
    }
    if (out) FileClose(out);
    return result;
}

// Writes the slave's data to path as hex text. The amount comes from the reply, not from length,
// which is sent as the request and otherwise only decides whether progress is traced.
SIStatus SIFSReadDataDump(const char* path, SIFSDevice* d, uint32_t address, uint32_t length) {
    if (!d || !path) return SI_INVALID_PARAMETER;
    FILE* out = FileOpen(path, "wb");
    if (!out) return kFileError;
    uint8_t head[9] = {slwire::kCmdDataDump};
    putLe32(head + 1, address);
    putLe32(head + 5, length);
    SIStatus result = sendParts(d, {{head, 9}});
    uint8_t reply[6] = {};
    if (!result) result = SIFSReadControlResponse(d, SIFS_FLASH_SHORT_MS, reply, 6);
    // After an error count is 0, so the reply bytes are not used and the file is just closed.
    const uint32_t count = result ? 0 : slwire::le32(reply + 2);
    static thread_local uint8_t piece[SIFS_FLASH_PIECE];
    for (uint32_t at = 0; !result && at < count;) {
        const uint16_t want = uint16_t(std::min(SIFS_FLASH_PIECE, count - at));
        if (length > SIFS_FLASH_PIECE)
            TracePrintf("Read data transfer %x, left=%x\n", unsigned(want), unsigned(count - at));
        result = SIFSReadControlResponse(d, SIFS_FLASH_LONG_MS, piece, want);
        if (result) break;
        for (uint16_t i = 0; i < want; ++i) {
            const uint32_t a = address + at + i;
            // Lines break at multiples of 16 of the address, not of the offset. From 0x1008 the
            // first eight bytes come without a label, and the first labelled line is 001010. The
            // file is opened in binary mode, so the \r\n is written out in full.
            if (a % 16 == 0) std::fprintf(out, "\r\n%06x: ", unsigned(a));
            std::fprintf(out, "%02x ", piece[i]);
        }
        std::fprintf(out, "\r\n");
        at += want;
    }
    FileClose(out);
    return result;
}

void SIFSSetFlashLoader(SIFSFlashLoader loader) {
    g_loader = loader;
}

SIStatus SIFSProgramImage(SIFSDevice* d, const char* name, const char* firmwareFile) {
    if (!d || !name) return SI_INVALID_PARAMETER;
    FWImage* image = nullptr;
    if (int r = FWLoadImage(firmwareFile, name, &image)) {
        // The image is released on the error path too, so a partly loaded one does not stay
        // behind.
        FWFreeImage(&image);
        return r;
    }
    // The flash monitor's directory header of type 'F' (si_mon.h).
    SIMonEntry entry;
    // Date and version are packed into one number: date 123 and version 45 give 1,230,045. The
    // versions must stay below 10,000 for the two parts to remain separate.
    SIMonMakeEntry(&entry, name, image->header.build, SIMON_TYPE_FIRMWARE, image->header.dataLength,
                   image->header.date * 10000 + image->header.version, FWImageCrc(image));
    // This points into the local entry, and the image is freed right after the loader returns, so
    // the loader must not keep either pointer.
    const uint8_t* header = entry.bytes;
    const SIFSFlashLoader loader = g_loader.load();
    const SIStatus r = loader ? loader(d, header, image) : kNoLoader;
    FWFreeImage(&image);
    return r;
}

// Ends an update and hands result through unchanged, so a caller can return this call directly.
// File and buffer are set to null once released, so they are not released twice.
SIStatus SIFSUpdateCleanup(SIFSDevice* d, SIStatus result, FILE** file, void** buffer) {
    if (file && *file) {
        FileClose(*file);
        *file = nullptr;
    }
    if (buffer && *buffer) {
        OSFree(*buffer);
        *buffer = nullptr;
    }
    // The caller must have entered monitorLock; this leaves it once per call, so each entry allows
    // just one cleanup.
    if (d && d->link) OSLeaveLock(d->link->monitorLock);
    GliderCloseDialog(); // traces "Glider close" when the dialog was open
    return result;
}
