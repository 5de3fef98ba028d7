// The CAN part of the TP 2.0 / TP 1.6 port on a platform's CAN layer: the same calls on every
// platform, with the protocol type of the row.
#pragma once
#include "pdu_platform.h"
#include "tp20.h"

// Every entry of the channel's identifiers of that type leaves the CAN layer's table (each
// platform's CAN layer has it).
bool can_removeAllRxID(uint8_t protocolType, ProtocolChannel* ch);

template <uint8_t Protocol> struct ZwtpCanPort {
    static uint8_t transmit(ProtocolChannel* ch, uint32_t id, const uint8_t* data, uint8_t n) {
        return can_vTransmit(Protocol, 0, 0, id, data, n, ch, 0);
    }
    static bool insertRxId(ProtocolChannel* ch, uint32_t id) {
        return can_insertRxID(Protocol, id, ch);
    }
    static bool removeRxId(ProtocolChannel* ch, uint32_t id) {
        return can_removeRxID(Protocol, id, ch);
    }
    static bool removeAllRxId(ProtocolChannel* ch) { return can_removeAllRxID(Protocol, ch); }
    static void stopTxErrRetry(ProtocolChannel* ch) { can_StopTxErrRetry(Protocol, ch); }
    static Tp20Port port() {
        Tp20Port can{};
        can.ubTransmit = transmit;
        can.bInsertRxId = insertRxId;
        can.bRemoveRxId = removeRxId;
        can.bRemoveAllRxId = removeAllRxId;
        can.vStopTxErrRetry = stopTxErrRetry;
        return can;
    }
};
