/*
 * Writes the transmit and receive CAN identifiers of a channel, and the format that goes with
 * each, into the ComParams of an open logical link. The handle is looked up in the link table,
 * then the configured backend picks the path: TRX4410 is refused at once, Brio tries one fixed set
 * of names and drops to the scan when either id is refused, other backends go straight to the
 * scan. Code 0 means accepted; only the codes of the two ids decide the result, those of the
 * formats just reach the log.
 */
#include "iso15765_ids.h"

#include "bridge_log.h"
#include "bridge_settings.h"
#include "dpdu_tables.h"
#include "pdu_calls.h"

#include <string>

namespace ptb {

namespace {

// Repeats are kept: some libraries answer a spelling only on the second try.
constexpr const char* kTxFormatNames[] = {"CP_CanPhysReqFormat", "CP_CANPHYSREQFORMAT"};
constexpr const char* kRxFormatNames[] = {"CP_CanRespUSDTFormat", "CP_CANRESPUSDTFORMAT"};
constexpr const char* kTxIdNames[] = {
    "CP_ISO15765TxID", "CP_ISO15765TxId", "CP_ISO15765_TxID", "CP_ISO15765_TxId", "CP_TxID",
    "CP_TxId",         "CP_CAN_TX_ID",    "CP_CanTxId",       "CP_CANTxId",       "CP_CanPhysReqId",
    "CP_CANPHYSREQID", "CP_CanPhysReqID", "CP_CanPhysReqID",  "CP_CANPHYSREQID"};
constexpr const char* kRxIdNames[] = {"CP_ISO15765RxID",  "CP_ISO15765RxId",  "CP_ISO15765_RxID",
                                      "CP_ISO15765_RxId", "CP_RxID",          "CP_RxId",
                                      "CP_CAN_RX_ID",     "CP_CanRxId",       "CP_CANRxId",
                                      "CP_CanRespUSDTId", "CP_CANRESPUSDTID", "CP_CanRespUSDTID",
                                      "CP_CanRespUSDTID", "CP_CANRESPUSDTID"};

// 0x7FF is the largest 11-bit CAN identifier: 0x7E0 gives 0, 0x18DA10F1 gives 1. The choice rests
// on the value alone.
uint32_t FormatOf(uint32_t id) {
    return id > 0x7FF ? 1 : 0;
}

const char* Outcome(bool ok, const char* good, const char* bad) {
    return ok ? good : bad;
}

// Names both sides whatever happened, so codes 0 and 0x63 read "TX_OK,RX_FAIL" in the log.
std::string ResultWords(uint32_t rcTx, uint32_t rcRx) {
    return std::string(Outcome(rcTx == 0, "TX_OK", "TX_FAIL")) + "," +
           Outcome(rcRx == 0, "RX_OK", "RX_FAIL");
}

// All four writes are made even when an earlier one fails, so the log shows each code. Nothing is
// undone on false: the scan that follows writes the formats and ids again.
bool BrioStage(const BridgeLink& link, uint32_t txId, uint32_t rxId) {
    const uint32_t fmtTx = FormatOf(txId), fmtRx = FormatOf(rxId);
    WriteLog("Dpdu_SetIso15765Ids: Brio3 set IDs tx=0x" + ToHexUpper(txId) + " rx=0x" +
             ToHexUpper(rxId) + " fmtTx=" + std::to_string(fmtTx) +
             " fmtRx=" + std::to_string(fmtRx));
    // Read for the log only; neither the value nor a failed read changes what follows.
    uint32_t mode = 0;
    const uint32_t rcMode = GetComParamByName(link.hMod, link.hCll, "CP_RequestAddrMode", mode);
    if (rcMode == 0)
        WriteLog("Dpdu_SetIso15765Ids: CP_RequestAddrMode=" + std::to_string(mode) +
                 " (keeping backend default)");
    else
        WriteLog("Dpdu_SetIso15765Ids: CP_RequestAddrMode read failed: " + FormatHex(rcMode));
    const uint32_t rcTxFmt = SetComParamByName(link.hMod, link.hCll, "CP_CanPhysReqFormat", fmtTx);
    const uint32_t rcRxFmt = SetComParamByName(link.hMod, link.hCll, "CP_CanRespUSDTFormat", fmtRx);
    WriteLog("Dpdu_SetIso15765Ids: CP_CanPhysReqFormat -> " + FormatHex(rcTxFmt));
    WriteLog("Dpdu_SetIso15765Ids: CP_CanRespUSDTFormat -> " + FormatHex(rcRxFmt));
    const uint32_t rcTx = SetComParamByName(link.hMod, link.hCll, "CP_CanPhysReqId", txId);
    const uint32_t rcRx = SetComParamByName(link.hMod, link.hCll, "CP_CanRespUSDTId", rxId);
    WriteLog("Dpdu_SetIso15765Ids: CP_CanPhysReqId -> " + FormatHex(rcTx));
    WriteLog("Dpdu_SetIso15765Ids: CP_CanRespUSDTId -> " + FormatHex(rcRx));
    WriteLog("Dpdu_SetIso15765Ids: Marrow_Brio3 CP_CanPhysReqId/CP_CanRespUSDTId result=" +
             ResultWords(rcTx, rcRx));
    return rcTx == 0 && rcRx == 0;
}

uint32_t Attempt(const BridgeLink& link, const char* name, uint32_t value) {
    const uint32_t rc = SetComParamByName(link.hMod, link.hCll, name, value);
    WriteLog(std::string("Dpdu_SetIso15765Ids: ") + name + " -> " + FormatHex(rc));
    return rc;
}

// Stops at the first spelling that is accepted. When none is, the caller gets the code of the last
// spelling tried, not of the first.
template <size_t N>
uint32_t FirstAccepted(const BridgeLink& link, const char* const (&names)[N], uint32_t value) {
    uint32_t rc = kPduComParamNotSupported;
    for (const char* name : names)
        if ((rc = Attempt(link, name, value)) == 0) break;
    return rc;
}

} // namespace

bool Dpdu_SetIso15765Ids(uint32_t linkHandle, uint32_t txId, uint32_t rxId) {
    const LinkPtr link = BridgeLinkTable().find(linkHandle);
    if (!link) return false;
    const BridgeVariant backend = Settings().Backend.Type;
    if (backend == BridgeVariant::TRX4410) {
        WriteLog("Dpdu_SetIso15765Ids: ZW/KAIRO skip ComParams (unsupported)");
        return false;
    }
    if (backend == BridgeVariant::Brio) {
        if (BrioStage(*link, txId, rxId)) return true;
        WriteLog("Dpdu_SetIso15765Ids: Brio3 MDF names unsupported; falling back to generic "
                 "ComParam scan");
    }
    // Unlike the ids, each format spelling is written even after one was accepted, and the formats
    // go in before the ids.
    for (const char* name : kTxFormatNames)
        Attempt(*link, name, FormatOf(txId));
    for (const char* name : kRxFormatNames)
        Attempt(*link, name, FormatOf(rxId));
    const uint32_t rcTx = FirstAccepted(*link, kTxIdNames, txId);
    // Tried even when the transmit id was refused, so that the result line speaks for both sides.
    const uint32_t rcRx = FirstAccepted(*link, kRxIdNames, rxId);
    WriteLog("Dpdu_SetIso15765Ids: tx=0x" + ToHexUpper(txId) + " rx=0x" + ToHexUpper(rxId) +
             " result=" + ResultWords(rcTx, rcRx));
    if (rcTx != 0 || rcRx != 0) return false;
    // The link may have been closed meanwhile; only a live entry learns the flag.
    const LinkPtr live = BridgeLinkTable().find(linkHandle);
    if (!live) return false;
    // Marks links whose ids went in by the scan; the direct Brio path returns earlier and leaves
    // the flag alone.
    live->idsSetByScan = true;
    return true;
}

} // namespace ptb
