/*
 * Decides which trace texts reach the connected client and sends them as info messages. A 32-bit
 * mask sets a global switch and a two-bit allowance per protocol. A positive level number names
 * both protocol and detail, while level 0 needs only the switch. The sender checks this state
 * before it formats any text.
 */
#include "pdu_engine.h"

#include <cstdarg>
#include <cstdio>

uint8_t bRLog = 0;
RLogLevel remProtocol[16];

namespace {
constexpr int kProtocols = 16;
}

void resetRLogLevels() {
    for (RLogLevel& r : remProtocol)
        r = RLogLevel{0, 0};
}

// Each protocol has three levels: 5 gives index (5 + 2) / 3 = 2, and getRLogProtocolLevel then
// gives detail 5 - 3 * (2 - 1) = 2.
int getRLogProtocolIndex(int level) {
    return (level + 2) / 3;
}

int getRLogProtocolLevel(int level) {
    return level - 3 * (getRLogProtocolIndex(level) - 1);
}

void setRLogProtocolLevel(int level) {
    int p = getRLogProtocolIndex(level);
    if (p > 0 && p < kProtocols) remProtocol[p].current = uint8_t(getRLogProtocolLevel(level));
}

bool PDU_bTraceEnabled(int level) {
    if (!bRLog) return false;
    if (level == 0) return true;
    int p = getRLogProtocolIndex(level);
    if (p <= 0 || p >= kProtocols) return false;
    return remProtocol[p].allowed >= getRLogProtocolLevel(level);
}

void PDU_vSetTraceLevels(uint32_t mask) {
    bRLog = 0;
    resetRLogLevels();
    if (mask & 1u) {
        bRLog = 1;
        // A mask of 0x31 switches tracing on and allows protocol 2 detail 3, from bits 4 and 5.
        for (int p = 1; p < kProtocols; ++p)
            remProtocol[p].allowed = uint8_t((mask >> (2 * p)) & 3u);
    }
    if (mask & 2u) {
        PDU_PutUserMsg_INFO(0, "starting extended ignition messurement");
        can_KL15ViaCAN2Start();
    }
}

bool PDU_PutUserMsg_INFO(int level, const char* fmt, ...) {
    // Without a client there is nobody to trace to.
    if (!bRLog || !PDU_pstClientChannel()) return false;
    if (level != 0) {
        setRLogProtocolLevel(level);
        if (!PDU_bTraceEnabled(level)) return false;
    }
    char text[VCI_INFO_TEXT_MAX + 1];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    uint8_t msg[VCI_LEN_INFO];
    VCI_uiEncodeInfo(msg, sizeof msg, text);
    if (!PDU_bSendUserMsg(msg, sizeof msg)) {
        printf("info not send... (ret=%d)\n", -1);
        fflush(stdout);
    }
    return false;
}
