// Drives the local command processor and the host-message ring with arbitrary transfer lists.
// Input: [mode] [entry count] [entry length]... then the bytes of the entries; each entry gets
// a buffer of exactly its length, so a read past it is seen. The clock moves a millisecond at
// every look, so the processor's waits of seconds end at once.
#include "legacydrv/tl_dispatch.h"
#include "legacydrv/tl_local_rings.h"
#include "legacydrv/tl_resources.h"

#include "platform/clock.h"
#include "platform/timed_wait.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

std::atomic<uint64_t> g_nowUs{1'000'000'000};
uint64_t tickingNow() {
    return g_nowUs.fetch_add(1000);
}
void pause(uint64_t us) {
    g_nowUs.fetch_add(us);
}

constexpr uint16_t kCp = 32;

struct Card {
    Card() {
        plat::setMonoUsSource(tickingNow);
        plat::setPauseHook(pause);
        device.letter = TL_LETTER_KESTREL;
        device.localSlave = 1;
        if (TLAllocateResources(&device, 0, 1, &card) != 0) std::abort();
        *TLCardSlotOfDevice(&device) = card;
        GpdRunContext& r = card->channels[0].local.run;
        r.channel = &card->channels[0];
        r.comParamSize = kCp;
        r.globalSize = kCp;
        r.statics = spaces[0];
        r.variant = spaces[1];
        r.workingA = spaces[2];
        r.workingB = spaces[3];
        r.variantLock = spaces[4];
        r.workingLockA = spaces[5];
        r.workingLockB = spaces[6];
        r.globals = spaces[7];
        r.working = r.workingA;
        r.workingLock = r.workingLockA;
    }
    TLDeviceContext device{};
    TLCardContext* card = nullptr;
    uint8_t spaces[8][kCp] = {};
};

void check(bool holds) {
    if (!holds) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Card c;
    if (size < 2) return 0;
    const uint16_t mode = (data[0] & 1) ? TL_MODE_HOST_MESSAGE : TL_MODE_COMMAND;
    const uint8_t count = data[1] % 9;
    size_t at = 2 + count;
    if (size < at) return 0;
    std::vector<std::unique_ptr<uint8_t[]>> buffers;
    std::vector<TLDataPiece> list(count ? count : 1);
    for (uint8_t i = 0; i < count; ++i) {
        const size_t n = std::min<size_t>(data[2 + i] * 64u % 9000u, size - at);
        buffers.emplace_back(new uint8_t[n ? n : 1]);
        std::memcpy(buffers.back().get(), data + at, n);
        list[i] = {buffers.back().get(), uint16_t(n)};
        at += n;
    }
    TLChannelContext* ch = &c.card->channels[0];
    const int16_t r = TLChannelWrite(c.card, list.data(), 0, 0, mode, count);
    check(r == 0 || r == TL_RING_TIMEOUT || r == SI_NO_MEMORY);
    check(RingBufCount(&ch->local.response.ring) < TL_LOCAL_RING_BYTES);
    check(RingBufCount(&ch->local.pipe.ring) < TL_LOCAL_RING_BYTES);
    // The replies are read back as the host does; then the next input starts afresh.
    uint8_t reply[TL_LOCAL_RING_BYTES];
    const uint16_t held = RingBufCount(&ch->local.response.ring);
    TLDataPiece piece{reply, held};
    check(TLChannelRead(c.card, 0, 0, TL_MODE_REPLY, held ? 1 : 0, &piece) == 0);
    TLLocalRingsReset(ch);
    return 0;
}
