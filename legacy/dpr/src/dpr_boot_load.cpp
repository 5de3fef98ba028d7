// The reset of a DPR slave with its preload, and the RAM loader's protocol: the ready sign, the
// segments through the word ring, the closing exchange of the sums; from a loaded image or from
// an image file.
#include "dpr_boot_internal.h"

#include "legacydpr/dpr_access.h"

#include "legacydrv/os_layer.h"
#include "legacydrv/tl_trace.h"

#include "legacycommon/lc_crc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Both fields must be zero. An empty segment at another address is still announced and sent like
// the rest.
bool closing(const FWSegment& s) {
    return s.address == 0 && s.length == 0;
}

// The ready sign is a pair of words, the second the complement of the first: 0x0400 goes with
// 0xFBFF. The cast matters, because ~ works on a promoted int and the bare result would never
// equal a 16-bit word.
bool loaderReady(TLDeviceContext* device) {
    return DPRBootWaitFor(device, DPR_LOADER_WAIT_MS, [device] {
        return DPRRead16(device, DPR_BOOT_MAILBOX) ==
               uint16_t(~DPRRead16(device, DPR_BOOT_MAILBOX_NOT));
    });
}

// The loader's mailbox once it is ready; 0 (traced) when it is not ready or would leave the
// window.
uint32_t mailbox(TLDeviceContext* device) {
    // The device lock must be held on entry. The wait gives it back between polls and has taken it
    // again by the time it returns.
    if (!loaderReady(device)) {
        TracePrintf("DPR: no loader within %u ms\n", unsigned(DPR_LOADER_WAIT_MS));
        return 0;
    }
    const uint32_t w = DPRRead16(device, DPR_BOOT_MAILBOX);
    // The sum is taken in 32 bits, so an offset near 0xFFFF cannot wrap round to a small one. A
    // mailbox whose end falls exactly on the window's end is refused too.
    if (w + DPR_BOOT_MAILBOX_BYTES >= DPR_BOOT_WINDOW_END) {
        TracePrintf("DPR: loader mailbox at 0x%04x reaches beyond the window\n", unsigned(w));
        return 0;
    }
    return w;
}

// The loader's read index; -1 (traced) for one outside its ring.
int loaderRead(TLDeviceContext* device, uint32_t w) {
    // The slave writes this index, so its range is checked on each read before any ring arithmetic
    // uses it.
    const uint16_t read = DPRRead16(device, w + DPR_BOOT_READ);
    if (read < DPR_BOOT_RING_SLOTS) return read;
    TracePrintf("DPR: loader read index %u beyond its %u slots\n", unsigned(read),
                unsigned(DPR_BOOT_RING_SLOTS));
    return -1;
}

// The running state of one load. The write index and the sum carry on from segment to segment, so
// the same object must serve from the first announce to close().
struct Loader {
    TLDeviceContext* device;
    uint32_t w;
    uint16_t write;
    uint32_t sum = 0;

    // Announces a segment once the mailbox is idle.
    int16_t announce(uint32_t address, uint16_t bytes) {
        // A length word that is not 0 means the loader still has the previous segment to take.
        // Writing now would overwrite it.
        if (!DPRBootWaitFor(device, DPR_LOADER_WAIT_MS,
                            [this] { return DPRRead16(device, w + DPR_BOOT_LENGTH) == 0; })) {
            TracePrintf("DPR: loader mailbox not idle within %u ms\n",
                        unsigned(DPR_LOADER_WAIT_MS));
            return DPR_BOOT_TIMEOUT;
        }
        // The length counts words: 7 bytes are announced as 3, and words() must then be given that
        // same count.
        DPRWrite16(device, w + DPR_BOOT_LENGTH, uint16_t(bytes / 2));
        DPRWrite32(device, w + DPR_BOOT_ADDRESS, address);
        DPRWrite32(device, w + DPR_BOOT_ADDRESS_NOT, ~address);
        return 0;
    }
    // Words into the ring, as many at a time as fit.
    int16_t words(const uint8_t* data, uint32_t count, bool oneAtATime) {
        uint32_t at = 0;
        while (at < count) {
            int read = loaderRead(device, w);
            if (read < 0) return DPR_BOOT_TIMEOUT;
            uint32_t room = dprBootRingFree(write, uint32_t(read));
            if (room == 0) {
                bool bad = false;
                // The look also ends the wait on a bad read index, so a broken loader fails at
                // once instead of using up the period; `bad` then tells the two outcomes apart.
                // The last index read stays in `read` for the new room below.
                if (!DPRBootWaitFor(device, DPR_LOADER_WAIT_MS,
                                    [&] {
                                        read = loaderRead(device, w);
                                        bad = read < 0;
                                        return bad || dprBootRingFree(write, uint32_t(read)) > 0;
                                    }) ||
                    bad) {
                    TracePrintf("DPR: loader ring full for %u ms\n", unsigned(DPR_LOADER_WAIT_MS));
                    return DPR_BOOT_TIMEOUT;
                }
                room = dprBootRingFree(write, uint32_t(read));
            }
            uint32_t n = std::min(room, count - at);
            // With one word at a time the write index is published after each word instead of
            // after each filled stretch.
            if (oneAtATime) n = 1;
            while (n) {
                // A block write cannot run past the ring's last slot, so the stretch is cut there.
                // With 3 slots left before the end and n of 5, the first piece is 3, the index
                // wraps to 0 and the second piece is 2.
                const uint32_t piece = std::min(n, DPR_BOOT_RING_SLOTS - write);
                // The sum adds little-endian words, so the bytes 34 12 add 0x1234. It wraps at 32
                // bits.
                for (uint32_t i = 0; i < piece; ++i)
                    sum += uint16_t(data[2 * (at + i)] | data[2 * (at + i) + 1] << 8);
                DPRWriteBlock(device, w + DPR_BOOT_RING + 2u * write, data + 2 * at, 2 * piece);
                write = uint16_t((write + piece) % DPR_BOOT_RING_SLOTS);
                at += piece;
                n -= piece;
            }
            // The index is published only after its words are in the ring; the other way round the
            // loader could take slots not yet written.
            DPRWrite16(device, w + DPR_BOOT_WRITE, write);
        }
        return 0;
    }
    // The host's sum, the end signal, the loader's answer.
    int16_t close() {
        // For a sum of 0x00001234 the host writes 0xFFFFEDCB, waits until that word changes, then
        // waits for 0x00001234. A number never equals its own complement, so the host's value
        // cannot pass for the answer. No change at all is a timeout, a change to a wrong value a
        // bad sum.
        DPRWrite32(device, w + DPR_BOOT_CHECKSUM, ~sum);
        // The index moves one slot on with no word behind it; this is the end signal.
        DPRWrite16(device, w + DPR_BOOT_WRITE, uint16_t((write + 1) % DPR_BOOT_RING_SLOTS));
        const uint32_t sent = ~sum;
        if (!DPRBootWaitFor(device, DPR_LOADER_WAIT_MS,
                            [&] { return DPRRead32(device, w + DPR_BOOT_CHECKSUM) != sent; })) {
            TracePrintf("DPR: the loader did not answer the closing exchange\n");
            return DPR_BOOT_TIMEOUT;
        }
        if (!DPRBootWaitFor(device, DPR_SUM_WAIT_MS,
                            [&] { return DPRRead32(device, w + DPR_BOOT_CHECKSUM) == sum; })) {
            TracePrintf("DPR: loader sum 0x%08x, the host's 0x%08x\n",
                        unsigned(DPRRead32(device, w + DPR_BOOT_CHECKSUM)), unsigned(sum));
            return DPR_BOOT_BAD_SUM;
        }
        // Takes the extra step of the end signal back, so the index again matches the words really
        // sent.
        DPRWrite16(device, w + DPR_BOOT_WRITE, write);
        return 0;
    }
    // Gives other users of the device lock a turn between two segments. Nothing may be half
    // announced here, because the lock is free for a while.
    void breathe() {
        DPRUnlock(device, 0);
        OSYield();
        DPRSelectPage(device);
    }
};

// A started loader's state (the lock held), or -3.
int16_t startLoader(TLDeviceContext* device, Loader* loader) {
    // The write index is taken over from the mailbox, not assumed to be 0. On failure the lock
    // stays held, and the caller gives it back.
    const uint32_t w = mailbox(device);
    if (!w) return DPR_BOOT_TIMEOUT;
    const uint16_t write = DPRRead16(device, w + DPR_BOOT_WRITE);
    if (write >= DPR_BOOT_RING_SLOTS || loaderRead(device, w) < 0) return DPR_BOOT_TIMEOUT;
    *loader = Loader{device, w, write};
    return 0;
}

} // namespace

// The whole image is checked before the device is touched, so a refused one leaves the running
// code as it was. Only the low 16 bits of an address count: 0x12340010 with 0x20 bytes fills
// 0x0010 to 0x002F.
int16_t DPRResetDevice(TLDeviceContext* device, const FWImage* image) {
    if (!device || !image) return DPR_BOOT_BAD_FILE;
    int16_t refused = 0;
    DPRForEachSegment(image, [&](const FWSegment& s) {
        if (closing(s)) return false;
        // The preload lands in the DPR: it must end below the flush word.
        if ((s.address & 0xFFFF) + s.length > DPR_BOOT_WINDOW_END || (s.length && !s.data)) {
            TracePrintf("DPR: preload segment at 0x%x of %u bytes beyond the window\n",
                        unsigned(s.address), unsigned(s.length));
            refused = DPR_BOOT_BAD_FILE;
            return false;
        }
        return true;
    });
    if (refused) return refused;
    DPRStopTraceThread(device);
    DPRSelectPage(device);
    // The rings of the code that ran are gone with it.
    if (device->dprBoot) {
        device->dprBoot->laidOut = 0;
        device->dprBoot->csStarted = 0;
        device->dprBoot->monitorRingsSet = 0;
    }
    // The clearing and the preload happen between the two reset calls, so the slave does not run
    // on memory that is being rewritten.
    if (device->dprReset) device->dprReset(device, 1);
    // Clearing also wipes the ready sign of an earlier loader: two zero words are not complements
    // of each other.
    DPRFillBlock(device, 0, 0, DPR_BOOT_WINDOW_END);
    DPRForEachSegment(image, [&](const FWSegment& s) {
        if (closing(s)) return false;
        DPRWriteBlock(device, s.address & 0xFFFF, s.data, s.length);
        return true;
    });
    if (device->dprReset) device->dprReset(device, 0);
    return int16_t(DPRUnlock(device, 0));
}

// Creates the boot state if there is none yet, so after a success device->dprBoot is set;
// DPRRamBoot relies on that.
int16_t DPRWaitLoader(TLDeviceContext* device) {
    if (!device) return DPR_BOOT_TIMEOUT;
    DPRBootState* state = DPRBootStateOf(device);
    if (!state) return DPR_BOOT_NO_MEMORY;
    DPRSelectPage(device);
    const uint32_t w = mailbox(device);
    if (!w) return int16_t(DPRUnlock(device, DPR_BOOT_TIMEOUT));
    state->loaderInfo = DPRRead16(device, w + DPR_BOOT_INFO);
    return int16_t(DPRUnlock(device, 0));
}

int16_t DPRLoadCode(TLDeviceContext* device, const FWImage* image) {
    if (!device || !image) return DPR_BOOT_BAD_FILE;
    DPRSelectPage(device);
    Loader loader{};
    if (int16_t r = startLoader(device, &loader)) return int16_t(DPRUnlock(device, r));
    int16_t result = 0;
    DPRForEachSegment(image, [&](const FWSegment& s) {
        // The announcement comes before the closing test, so the loader also gets the closing
        // segment with address 0 and length 0.
        if ((result = loader.announce(s.address, s.length)) != 0) return false;
        if (closing(s)) return false;
        // The loader counts words: an odd last byte stays behind.
        if ((result = loader.words(s.data, s.length / 2u, false)) != 0) return false;
        loader.breathe();
        return true;
    });
    if (!result) result = loader.close();
    return int16_t(DPRUnlock(device, result));
}

// The file is opened, its header read and the buffer allocated before the lock is taken, so those
// early returns have nothing to unlock. After that each return goes through DPRUnlock.
int16_t DPRLoadCodeFile(TLDeviceContext* device, const char* fileName) {
    if (!device) return DPR_BOOT_BAD_FILE;
    std::unique_ptr<FILE, int (*)(FILE*)> file(fileName ? std::fopen(fileName, "rb") : nullptr,
                                               std::fclose);
    if (!file) return DPR_BOOT_NO_FILE;
    uint8_t header[24];
    if (std::fseek(file.get(), 6, SEEK_SET) != 0 ||
        std::fread(header, 1, sizeof header, file.get()) != sizeof header)
        return DPR_BOOT_BAD_FILE;
    const uint16_t count = uint16_t(header[12] | header[13] << 8); // the header's offset 18
    std::unique_ptr<uint8_t, void (*)(void*)> buffer(
        static_cast<uint8_t*>(OSMalloc(DPR_CODE_FILE_BUFFER)), OSFree);
    if (!buffer) return DPR_BOOT_NO_MEMORY;
    DPRSelectPage(device);
    Loader loader{};
    if (int16_t r = startLoader(device, &loader)) return int16_t(DPRUnlock(device, r));
    for (uint16_t i = 0; i < count; ++i) {
        uint8_t head[FW_SEGMENT_HEAD_SIZE];
        if (std::fread(head, 1, sizeof head, file.get()) != sizeof head)
            return int16_t(DPRUnlock(device, DPR_BOOT_BAD_FILE));
        const uint32_t address = DPRGetLE32(head);
        const uint16_t length = uint16_t(head[4] | head[5] << 8);
        // The count from the header is only an upper limit. A closing head ends the loop earlier
        // and, unlike in DPRLoadCode, is not announced.
        if (address == 0 && length == 0) break;
        // The length comes from the file and sets how much is read into the one buffer, so it is
        // limited before the read.
        if (length > FW_SEGMENT_MAX) {
            TracePrintf("DPR: segment of %u bytes in %s refused\n", unsigned(length), fileName);
            return int16_t(DPRUnlock(device, DPR_BOOT_BAD_FILE));
        }
        uint8_t* data = buffer.get();
        if (std::fread(data, 1, length + 2u, file.get()) != length + 2u)
            return int16_t(DPRUnlock(device, DPR_BOOT_BAD_FILE));
        const uint16_t check = uint16_t(data[length] | data[length + 1] << 8);
        // The check word runs over the segment's head and data together. It is tested before the
        // announcement, so a damaged segment is not sent, though the ones before it already are.
        if (Crc16Update(Crc16(head, sizeof head), data, length) != check) {
            TracePrintf("DPR: segment at 0x%x of %s fails its check word\n", unsigned(address),
                        fileName);
            return int16_t(DPRUnlock(device, DPR_BOOT_BAD_FILE));
        }
        if (int16_t r = loader.announce(address, length)) return int16_t(DPRUnlock(device, r));
        if (int16_t r = loader.words(data, length / 2u, true)) return int16_t(DPRUnlock(device, r));
        loader.breathe();
    }
    return int16_t(DPRUnlock(device, loader.close()));
}
