/*
 * Polls a slave's dual-port RAM until a condition holds or time runs out, and reads and writes the
 * TL fields and data block there. TLDprWait is the loop beneath both the word wait and the command
 * wait; each hands it a look function and a context. A command goes out through TLACRunCommand,
 * which writes the command byte and waits until it reads 0 again. The waits expect the DPR page to
 * be selected on entry.
 */
#include "dpr_tl_internal.h"

#include "legacydpr/dpr_access.h"
#include "legacydpr/dpr_tl_layout.h"
#include "legacydpr/dpr_tl_mailbox.h"

#include "legacydrv/os_layer.h"
#include "legacydrv/tl_trace.h"

#include "platform/clock.h"
#include "platform/timed_wait.h"

#include <algorithm>
#include <optional>

namespace {

constexpr uint32_t kWordWindowMs = 10000;
constexpr int kWordWindows = 2;

bool wordIs(TLDeviceContext* device, const void* word) {
    return DPRRead32(device, TLDprAt(DPR_TL_SYS_DATA)) == *static_cast<const uint32_t*>(word);
}

} // namespace

// look reads the DPR before the first DPRSelectPage here, so the caller must have selected the
// page; it is selected again on return, with either result. look also runs before the clock is
// checked, so a condition that already holds gives true even with ms 0.
bool TLDprWait(TLDeviceContext* device, uint32_t ms, TLDprLook look, const void* context) {
    const uint64_t span = uint64_t(ms) * 1000;
    uint64_t startUs = plat::monoUs();
    std::optional<plat::TimedWaitScope> scope;
    scope.emplace(startUs + span);
    for (;;) {
        if (look(device, context)) return true;
        const uint64_t now = plat::monoUs();
        if (now < startUs) {
            // The clock went back: the measurement starts again from here.
            startUs = now;
            scope.reset();
            scope.emplace(startUs + span);
        }
        if (now - startUs >= span) return false;
        // The page is given up while this thread yields, so that others can use the DPR; it must
        // be selected again before the next look.
        DPRUnlock(device, 0);
        OSYield();
        DPRSelectPage(device);
    }
}

bool TLDprWaitWord(TLDeviceContext* device, uint32_t word) {
    // Two windows of 10000 ms each: false comes after about 20 seconds without the word.
    for (int window = 0; window < kWordWindows; ++window)
        if (TLDprWait(device, kWordWindowMs, wordIs, &word)) return true;
    return false;
}

namespace {

bool commandDone(TLDeviceContext* device, const void*) {
    return TLACSysRead8(device, DPR_TL_SYS_COMMAND) == 0;
}

} // namespace

uint16_t TLACWaitCommandDone(TLDeviceContext* device) {
    return TLDprWait(device, TL_MAILBOX_WAIT_MS, commandDone, nullptr) ? 1 : 0;
}

bool TLACRunCommand(TLDeviceContext* device, uint8_t command) {
    TLACSysWrite8(device, DPR_TL_SYS_COMMAND, command);
    if (TLACWaitCommandDone(device)) return true;
    TracePrintf("TLAC: command %d not done after %u ms\n", int(command),
                unsigned(TL_MAILBOX_WAIT_MS));
    return false;
}

uint8_t TLACSysRead8(TLDeviceContext* device, uint32_t field) {
    return DPRRead8(device, TLDprAt(field));
}
uint16_t TLACSysRead16(TLDeviceContext* device, uint32_t field) {
    return DPRRead16(device, TLDprAt(field));
}
uint32_t TLACSysRead32(TLDeviceContext* device, uint32_t field) {
    return DPRRead32(device, TLDprAt(field));
}
void TLACSysWrite8(TLDeviceContext* device, uint32_t field, uint8_t value) {
    DPRWrite8(device, TLDprAt(field), value);
}
void TLACSysWrite16(TLDeviceContext* device, uint32_t field, uint16_t value) {
    DPRWrite16(device, TLDprAt(field), value);
}
void TLACSysWrite32(TLDeviceContext* device, uint32_t field, uint32_t value) {
    DPRWrite32(device, TLDprAt(field), value);
}

void TLACSysWriteData(TLDeviceContext* device, uint32_t at, const void* data, uint32_t length) {
    // This check comes first because the subtraction below would wrap for an at beyond the area. A
    // block that runs over the end is cut to what fits, without notice to the caller.
    if (at >= DPR_TL_SYS_DATA_BYTES) return;
    length = std::min(length, DPR_TL_SYS_DATA_BYTES - at);
    DPRWriteBlock(device, TLDprAt(DPR_TL_SYS_DATA + at), data, length);
}

void TLACSysReadData(TLDeviceContext* device, uint32_t at, void* data, uint32_t length) {
    // Cut as in writing; bytes of data past the cut stay as the caller had them.
    if (at >= DPR_TL_SYS_DATA_BYTES) return;
    length = std::min(length, DPR_TL_SYS_DATA_BYTES - at);
    DPRReadBlock(device, TLDprAt(DPR_TL_SYS_DATA + at), data, length);
}
