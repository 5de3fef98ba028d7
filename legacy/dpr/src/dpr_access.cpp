/*
 * Reads and writes a device's dual-port memory by one of two routes: a mapped window reached
 * through atomics, or the device's dprRead and dprWrite hooks. The public functions check the
 * device and the range, then hand single values to readValue and writeValue, while the block
 * functions run their own loops. Accesses take no lock themselves; a caller brackets them with
 * DPRSelectPage, which locks and selects the page, and DPRUnlock. Values are little-endian in the
 * memory whatever the host's byte order.
 */
#include "legacydpr/dpr_access.h"

#include "dpr/dpr_layout.h"

#include <algorithm>
#include <atomic>

namespace {

// Whether [offset, offset + length) lies within the window (or, with `semaphores`, within the
// window and the device's semaphores).
bool inside(const TLDeviceContext* d, uint32_t offset, uint32_t length, bool semaphores = false) {
    // The sum is made in 64 bits because a 32-bit one could wrap: offset 0xFFFFFFFF with length 4
    // would end at 3 and pass.
    const uint64_t end = uint64_t(offset) + length;
    if (!semaphores) return end <= DPR_WINDOW_BYTES;
    // Semaphores take two bytes each and at most eight count, so a device with three accepts
    // offsets up to DPR_SEMAPHORE_OFFSET + 6 as the end.
    return offset >= DPR_SEMAPHORE_OFFSET &&
           end <= DPR_SEMAPHORE_OFFSET + 2ull * std::min<uint16_t>(d->dprSemaphores, 8);
}

bool hooked(const TLDeviceContext* d) {
    // The window takes precedence, and the hooks count only as a pair, since a read flushes and a
    // write flushes by reading.
    return !d->dprWindow && d->dprRead && d->dprWrite;
}

void flush(TLDeviceContext* d) {
    // A dummy read whose result is dropped. It goes ahead of hook reads and behind hook writes,
    // and that order must be kept when a new hook access is added.
    d->dprRead(d->dprBoard, nullptr, DPR_FLUSH_OFFSET, 2);
}

template <class T> std::atomic_ref<T> at(uint8_t* window, uint32_t offset) {
    // atomic_ref requires an address aligned for T, so callers wider than a byte test aligned()
    // first.
    return std::atomic_ref<T>(*reinterpret_cast<T*>(window + offset));
}

// Little-endian bytes of a value, and back.
template <class T> void toBytes(T value, uint8_t* bytes) {
    for (unsigned i = 0; i < sizeof(T); ++i)
        bytes[i] = uint8_t(value >> (8 * i));
}
template <class T> T fromBytes(const uint8_t* bytes) {
    T v = 0;
    for (unsigned i = 0; i < sizeof(T); ++i)
        v = T(v | T(bytes[i]) << (8 * i));
    return v;
}
template <class T> T fromNative(T raw) {
    // Going through the bytes in memory order makes this a plain copy on a little-endian host and
    // a byte swap on a big-endian one.
    uint8_t b[sizeof(T)];
    __builtin_memcpy(b, &raw, sizeof(T));
    return fromBytes<T>(b);
}
template <class T> T toNative(T value) {
    uint8_t b[sizeof(T)];
    toBytes(value, b);
    T raw;
    __builtin_memcpy(&raw, b, sizeof(T));
    return raw;
}

template <class T> bool aligned(const uint8_t* window, uint32_t offset) {
    return uintptr_t(window + offset) % sizeof(T) == 0;
}

template <class T> T readValue(TLDeviceContext* d, uint32_t offset) {
    if (d->dprWindow) {
        if (aligned<T>(d->dprWindow, offset))
            return fromNative(at<T>(d->dprWindow, offset).load(std::memory_order_acquire));
        // An unaligned value is gathered byte by byte. Each load is atomic but the whole is not,
        // so a writer on the other side can change it between two bytes.
        uint8_t b[sizeof(T)];
        for (unsigned i = 0; i < sizeof(T); ++i)
            b[i] = at<uint8_t>(d->dprWindow, offset + i).load(std::memory_order_acquire);
        return fromBytes<T>(b);
    }
    // With neither window nor hooks a read gives 0, the same as for a range refused by the
    // callers, so 0 alone does not prove that memory was read.
    if (!hooked(d)) return 0;
    flush(d);
    return T(d->dprRead(d->dprBoard, nullptr, uint16_t(offset), sizeof(T)));
}

template <class T> void writeValue(TLDeviceContext* d, uint32_t offset, T value) {
    if (d->dprWindow) {
        if (aligned<T>(d->dprWindow, offset)) {
            at<T>(d->dprWindow, offset).store(toNative(value), std::memory_order_release);
            return;
        }
        // As in readValue, the unaligned store is split, and a reader may see some bytes new and
        // others old.
        uint8_t b[sizeof(T)];
        toBytes(value, b);
        for (unsigned i = 0; i < sizeof(T); ++i)
            at<uint8_t>(d->dprWindow, offset + i).store(b[i], std::memory_order_release);
        return;
    }
    if (!hooked(d)) return;
    uint8_t b[sizeof(T)];
    toBytes(value, b);
    d->dprWrite(d->dprBoard, b, uint16_t(offset), sizeof(T));
    // Only after this read does the write count as finished here, so it belongs before the
    // caller's unlock.
    flush(d);
}

} // namespace

void DPRLock(TLDeviceContext* device, uint16_t request) {
    if (device && device->dprLock) device->dprLock(device, request);
}

void DPRSelectPage(TLDeviceContext* device) {
    if (!device) return;
    // The lock comes before the test for a page, so DPRUnlock is due after this call even when the
    // device has no page to select.
    DPRLock(device, DPR_LOCK_DEVICE);
    if (!device->dprPage) return;
    if (device->dprPrePage) device->dprPrePage(device);
    if (device->dprPortWrite) device->dprPortWrite(device->dprPage->port, device->dprPage->value);
}

int DPRUnlock(TLDeviceContext* device, int result) {
    DPRLock(device, DPR_UNLOCK_DEVICE);
    // Passing the result through lets a caller unlock and return its status in one statement.
    return result;
}

void DPRLockSecond(TLDeviceContext* device) {
    DPRLock(device, DPR_LOCK_MUX);
}

void DPRUnlockSecond(TLDeviceContext* device) {
    DPRLock(device, DPR_UNLOCK_MUX);
}

uint8_t DPRRead8(TLDeviceContext* device, uint32_t offset) {
    return device && inside(device, offset, 1) ? readValue<uint8_t>(device, offset) : 0;
}

uint16_t DPRRead16(TLDeviceContext* device, uint32_t offset) {
    return device && inside(device, offset, 2) ? readValue<uint16_t>(device, offset) : 0;
}

uint32_t DPRRead32(TLDeviceContext* device, uint32_t offset) {
    return device && inside(device, offset, 4) ? readValue<uint32_t>(device, offset) : 0;
}

void DPRWrite8(TLDeviceContext* device, uint32_t offset, uint8_t value) {
    if (device && inside(device, offset, 1)) writeValue(device, offset, value);
}

void DPRWrite16(TLDeviceContext* device, uint32_t offset, uint16_t value) {
    if (device && inside(device, offset, 2)) writeValue(device, offset, value);
}

void DPRWrite32(TLDeviceContext* device, uint32_t offset, uint32_t value) {
    if (device && inside(device, offset, 4)) writeValue(device, offset, value);
}

bool DPRReadBlock(TLDeviceContext* device, uint32_t offset, void* destination, uint32_t length) {
    if (!device || (length && !destination) || !inside(device, offset, length)) return false;
    auto* out = static_cast<uint8_t*>(destination);
    if (device->dprWindow) {
        // Keeps the byte loads below from moving ahead of an earlier atomic read, such as a flag
        // that announces the data.
        std::atomic_thread_fence(std::memory_order_acquire);
        for (uint32_t i = 0; i < length; ++i)
            out[i] = at<uint8_t>(device->dprWindow, offset + i).load(std::memory_order_relaxed);
        return true;
    }
    if (!hooked(device)) return false;
    // An empty block succeeds without touching the hooks, and a null buffer is accepted for it,
    // but the device must still have a route to its memory.
    if (length == 0) return true;
    flush(device);
    device->dprRead(device->dprBoard, out, uint16_t(offset), uint16_t(length));
    return true;
}

bool DPRWriteBlock(TLDeviceContext* device, uint32_t offset, const void* source, uint32_t length) {
    if (!device || (length && !source) || !inside(device, offset, length)) return false;
    const auto* in = static_cast<const uint8_t*>(source);
    if (device->dprWindow) {
        for (uint32_t i = 0; i < length; ++i)
            at<uint8_t>(device->dprWindow, offset + i).store(in[i], std::memory_order_relaxed);
        // Keeps the relaxed stores above ahead of later atomic stores, so a flag written
        // afterwards is not seen before the data.
        std::atomic_thread_fence(std::memory_order_release);
        return true;
    }
    if (!hooked(device)) return false;
    if (length == 0) return true;
    device->dprWrite(device->dprBoard, in, uint16_t(offset), uint16_t(length));
    flush(device);
    return true;
}

bool DPRFillBlock(TLDeviceContext* device, uint32_t offset, uint8_t value, uint32_t length) {
    if (!device || !inside(device, offset, length)) return false;
    if (device->dprWindow) {
        for (uint32_t i = 0; i < length; ++i)
            at<uint8_t>(device->dprWindow, offset + i).store(value, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        return true;
    }
    if (!hooked(device)) return false;
    uint8_t piece[100];
    std::fill(std::begin(piece), std::end(piece), value);
    for (uint32_t done = 0; done < length;) {
        // The hooks need a real buffer, so the fill goes out in pieces of up to 100 bytes: a
        // length of 250 becomes 100, 100 and 50.
        const uint32_t n = std::min<uint32_t>(sizeof piece, length - done);
        device->dprWrite(device->dprBoard, piece, uint16_t(offset + done), uint16_t(n));
        flush(device);
        done += n;
    }
    return true;
}

uint16_t DPRReadSemaphore(TLDeviceContext* device, unsigned n) {
    const uint32_t offset = DPR_SEMAPHORE_OFFSET_OF(n);
    // n is checked as well as the offset, so a large n whose offset wrapped round cannot pass as a
    // valid semaphore.
    if (!device || n >= DPR_SEMAPHORES || !inside(device, offset, 2, true)) return 0;
    return readValue<uint16_t>(device, offset);
}

void DPRWriteSemaphore(TLDeviceContext* device, unsigned n, uint16_t value) {
    const uint32_t offset = DPR_SEMAPHORE_OFFSET_OF(n);
    if (!device || n >= DPR_SEMAPHORES || !inside(device, offset, 2, true)) return;
    writeValue(device, offset, value);
}
