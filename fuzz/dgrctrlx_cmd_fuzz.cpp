// Drives the drive-control command decoder with arbitrary commands, interleaved with response
// frames of the unit and task runs, after a valid key so that every state can be reached.
// Input: records of [kind] [length] [bytes]; kind 0 a command, 1 a response frame, 2 task
// runs (the first byte counts them), 3 a wheel-speed or ignition frame.
#include "dgrctrlx.h"

#include "dgrframe/dgr_access.h"
#include "dgrframe/dgr_commands.h"

#include <cstdlib>
#include <cstring>
#include <vector>

bool PDU_PutUserMsg_INFO(int, const char*, ...) {
    return false;
}
uint8_t can_vTransmit(uint8_t, uint8_t, uint8_t, uint32_t, const uint8_t* data, uint8_t length,
                      ProtocolChannel*, uint8_t) {
    volatile uint8_t sink = 0;
    for (uint8_t i = 0; i < length; ++i)
        sink = sink ^ data[i];
    if (length != 8) abort();
    return 0;
}
bool can_insertRxID(uint8_t, uint32_t, ProtocolChannel*) {
    return true;
}
bool can_removeRxID(uint8_t, uint32_t, ProtocolChannel*) {
    return true;
}
uint32_t can_getTimestamp() {
    return 0;
}

namespace {

constexpr uint8_t SECRET[16] = {0x3A, 0x91, 0x5C, 0x07, 0xE4, 0x28, 0xB6, 0x4D,
                                0x72, 0x1F, 0xC8, 0x65, 0x0B, 0xD3, 0x9E, 0x40};

void send(ProtocolChannel* ch, const uint8_t* data, size_t n) {
    DGRCTRLX_ubDGRAppReq(data, ch, uint32_t(n), 0);
    uint16_t len = 0;
    uint32_t ts = 0;
    uint16_t got = DGRCTRLX_ubDGRAppDataInd(&len, ch, &ts);
    if (got < DGR_ANSWER_HEADER || got > DGRCTRLX_ANSWER_MAX) abort();
    DGR_tAnswer a;
    if (!DGR_bParseAnswer(DGRCTRLX_pubAnswer(), got, &a)) abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ProtocolChannel channel{};
    channel.link = 243;
    ProtocolChannel* ch = &channel;
    DGRCTRLX_vSetSecret(nullptr);
    DGRCTRLX_vInit();
    std::vector<uint8_t> seed = DGR_command(0x0F1C, 1, {});
    send(ch, seed.data(), seed.size());
    uint8_t key[8];
    DGR_vDeriveKey(DGRCTRLX_pubAnswer() + DGR_ANSWER_HEADER, SECRET, key);
    std::vector<uint8_t> sendKey = DGR_command(0x102D, 2, std::vector<uint8_t>(key, key + 8));
    send(ch, sendKey.data(), sendKey.size());

    size_t i = 0;
    while (i + 2 <= size) {
        uint8_t kind = data[i];
        size_t n = data[i + 1];
        i += 2;
        if (n > size - i) n = size - i;
        const uint8_t* p = data + i;
        i += n;
        switch (kind & 3) {
        case 0:
            send(ch, p, n);
            break;
        case 1:
            DGRCTRLX_vCanDataInd(ch, 0x101, p, uint8_t(n > 255 ? 255 : n), 0, 0);
            break;
        case 2:
            for (int t = 0; t < (n ? p[0] : 1) * 4; ++t)
                DGRCTRLX_vTask(ch);
            break;
        default:
            DGRCTRLX_vCanDataInd(ch, (n && (p[0] & 1)) ? 1 : 0x102, p, uint8_t(n > 255 ? 255 : n),
                                 0, 0);
            break;
        }
        if (DGRCTRLX_ubControlState() > 96) abort();
    }
    return 0;
}
