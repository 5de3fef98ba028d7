/*
 * Finds damage during a run and ends the run with the matching error. Failed checks meet in
 * Machine::fail, which formats and logs the message and throws RunEnd, so nothing after a failed
 * check runs. Backwalls are marker bytes at offsets listed in the image: setBackwalls must have
 * written them before the global and ComParameter checks compare them, while the autos' offsets
 * come from the function's header. The image's CRC is computed by imageCrcAsLoaded; checkCrc just
 * reports from a flag.
 */
#include "gpd_machine.h"

#include "gpdinterp/gpd_debugger.h"

#include "legacydrv/tl_backend_rows.h"

#include "legacycommon/lc_crc.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

namespace gpdvm {

namespace {

constexpr size_t kMessageBytes = 1000;

// Codes without a case here, such as -457, get the general memory text.
const char* regionMessage(int16_t code) {
    switch (code) {
    case GPD_ERROR_GLOBAL_ACCESS:
        return "GPD runtime error: global variable access out of bounds.\n\n";
    case GPD_ERROR_COMPARAM_ACCESS:
        return "GPD runtime error: ComParameter variable access out of bounds.\n\n";
    case GPD_ERROR_AUTO_ACCESS:
        return "GPD runtime error: auto variable access out of bounds.\n\n";
    default:
        return "GPD runtime error: memory access out of bounds.\n\n";
    }
}

} // namespace

// Does not return, so callers need no return after it. A message longer than 999 characters is
// cut.
void Machine::fail(int16_t code, const char* format, ...) {
    char message[kMessageBytes];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    char text[kMessageBytes + 200];
    // The finished message goes through "%s", so a percent sign in it is not read as a format
    // again.
    const char* where = GpdFormatError(&c_, ipc_, text, sizeof text, "%s", message);
    // Without a back-end row or its log function the run still ends with the code, just unlogged.
    if (const TLFirmwareRow* row = TLFirmwareBackend(); row && row->SINetworkLogText)
        row->SINetworkLogText(code, where ? where : "");
    throw RunEnd{code};
}

void Machine::regionFault(int16_t code) {
    fail(code, "%s", regionMessage(code));
}

void Machine::codeFault() {
    fail(GPD_ERROR_BAD_OPCODE, "GPD runtime error: code address out of bounds.\n\n");
}

void Machine::badOpcode(uint32_t value, const char* family) {
    checkCrc(family); // a damaged image says so first
    fail(GPD_ERROR_BAD_OPCODE, "GPD runtime error: bad opcode has been encountered %x (%s).\n\n",
         unsigned(value), family);
}

void Machine::checkCrc(const char* place) {
    if (!crcGood_)
        fail(GPD_ERROR_CRC, "GPD runtime error: structure code fails CRC check (%s).\n\n", place);
}

// The CRC-32 of the image as it was loaded: the debugger's patches count with the bytes they
// replaced. Nothing else writes the image (it is read-only to the protocol), so it is computed
// once a run.
bool Machine::imageCrcAsLoaded() {
    const uint32_t size = c_.imageSize;
    // The image must hold its header and the 4-byte CRC at its end. The test also keeps size - 4
    // below from wrapping.
    if (!c_.image || size < GPD_HEADER_BYTES + 4) return false;
    std::vector<std::pair<uint32_t, uint8_t>> patches;
    {
        // Held while the list is walked; the sum below works on the collected pairs.
        std::lock_guard<OSLock> g(c_.debugLock);
        // Breakpoints matter when the run uses the debugger's copy. Patches in the last 4 bytes
        // are left out, since the stored CRC is not part of the sum.
        if (c_.imageCopy && c_.image == c_.imageCopy)
            for (const GpdBreakpoint* b = c_.breakpoints; b; b = b->next)
                if (b->patched && b->patchAt < size - 4) patches.emplace_back(b->patchAt, b->saved);
    }
    std::sort(patches.begin(), patches.end());
    // Sums the stretches between the patches from the image and the patched bytes from their saved
    // values. With size 104 and patches at 10 and 20: bytes 0-9, the saved byte, 11-19, the saved
    // byte, 21-99, then the comparison with the word at 100.
    uint32_t reg = kCrc32Start, at = 0;
    for (const auto& [where, saved] : patches) {
        if (where < at) continue; // two breakpoints share the byte
        reg = Crc32Update(reg, c_.image + at, where - at);
        reg = Crc32Update(reg, &saved, 1);
        at = where + 1;
    }
    reg = Crc32Update(reg, c_.image + at, size - 4 - at);
    return ~reg == GpdU32(c_.image + size - 4);
}

namespace {

// A backwall list of the image's table: its offsets' place and count, when it lies inside.
struct Walls {
    uint32_t at = 0, count = 0;
};
// `field` picks the list in the table: 0 the globals, 8 the ComParameters. A missing table or a
// list reaching past the image gives an empty one. The count is widened to 64 bits because
// 0x40000000 entries times 4 would wrap to 0.
Walls wallsOf(const uint8_t* image, uint32_t size, uint32_t field) {
    uint32_t table = 0;
    Walls w;
    if (!GpdReadU32(image, size, GPD_BACKWALL_TABLE, &table) || !table) return w;
    if (!GpdReadU32(image, size, table + field, &w.at) ||
        !GpdReadU32(image, size, table + field + 4, &w.count) ||
        !GpdSpanInside(size, w.at, uint64_t(w.count) * 4))
        return Walls{};
    return w;
}

} // namespace

void Machine::setBackwalls() {
    if (!backwalls_) return;
    const Walls g = wallsOf(image_, imageSize_, 0), p = wallsOf(image_, imageSize_, 8);
    for (uint32_t i = 0; i < g.count; ++i) {
        const uint32_t o = GpdU32(image_ + g.at + 4 * i);
        if (c_.globals && o < c_.globalSize) c_.globals[o] = GPD_BACKWALL_BYTE;
    }
    for (uint32_t i = 0; i < p.count; ++i) {
        const uint32_t o = GpdU32(image_ + p.at + 4 * i);
        if (o >= c_.comParamSize) continue;
        // Both working buffers get the byte, because checkComParamBackwalls looks at whichever is
        // current at that time.
        for (uint8_t* space : {c_.statics, c_.variant, c_.workingA, c_.workingB})
            if (space) space[o] = GPD_BACKWALL_BYTE;
    }
}

void Machine::checkLocalBackwalls() {
    if (!backwalls_) return;
    // The header holds u16 words: the size of the autos, the number of backwalls, then their
    // offsets, so the third offset is at header_ + 8.
    const uint32_t autos = code16(header_);
    const uint32_t count = code16(header_ + 2);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t o = code16(header_ + 4 + 2 * i);
        if (o >= autos) continue;
        // Added in 64 bits, so the sum cannot wrap and pass the bound.
        if (uint64_t(fp_) + o >= stackSize_) regionFault(GPD_ERROR_AUTO_ACCESS);
        if (stack_[fp_ + o] != GPD_BACKWALL_BYTE)
            fail(GPD_ERROR_LOCAL_BACKWALL,
                 "GPD runtime error: local variable space has been overwritten.\n\n");
    }
}

void Machine::checkGlobalBackwalls() {
    if (!backwalls_) return;
    const Walls g = wallsOf(image_, imageSize_, 0);
    for (uint32_t i = 0; i < g.count; ++i) {
        const uint32_t o = GpdU32(image_ + g.at + 4 * i);
        if (c_.globals && o < c_.globalSize && c_.globals[o] != GPD_BACKWALL_BYTE)
            fail(GPD_ERROR_GLOBAL_BACKWALL,
                 "GPD runtime error: global variable space has been overwritten.\n\n");
    }
}

void Machine::checkComParamBackwalls() {
    if (!backwalls_) return;
    const Walls p = wallsOf(image_, imageSize_, 8);
    // The current working buffer is loaded once, so the whole pass looks at the same one.
    const std::pair<const uint8_t*, const char*> spaces[] = {
        {c_.statics, "static"},
        {c_.variant, "variant"},
        {c_.working.load(std::memory_order_relaxed), "working"}};
    for (const auto& [space, name] : spaces) {
        if (!space) continue;
        for (uint32_t i = 0; i < p.count; ++i) {
            const uint32_t o = GpdU32(image_ + p.at + 4 * i);
            if (o < c_.comParamSize && space[o] != GPD_BACKWALL_BYTE)
                fail(GPD_ERROR_COMPARAM_BACKWALL,
                     "GPD runtime error: service variable space (%s) has been overwritten.\n\n",
                     name);
        }
    }
}

} // namespace gpdvm
