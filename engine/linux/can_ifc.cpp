// CAN device layer of the VCI: one transmit ring per controller handing one frame per tick to
// the driver, one driver record read per controller and tick, the receive-identifier and
// filter tables that find the channels of a received frame, bus parameters, bus state,
// terminal 15 over CAN2 and the controllers' references and board-specific activation.
//
// The frame record carries a 32-bit reference of the sending channel (not its address, which
// does not fit on a 64-bit host): the reference is looked up again when the confirmation comes
// back, and a channel that no longer belongs to its link by then gets nothing. A full ring
// refuses a new frame rather than overwrite one not yet sent; a frame the driver reports as
// failed is put back in front of the ring from its confirmation record, so the frame that
// failed (and no other) is sent again.
#include "board_files.h"
#include "can_ctrl.h"
#include "can_dev.h"
#include "hw_options.h"
#include "module.h"
#include "targetSys.h"
#include "outside/tbvonda.h"

#include "can_filter.h"
#include "engine_main.h"
#include "pdu_engine.h"
#include "cpsets/comparam_sets.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

const CanPhysParams ISO_11898_1_PARAM_KL15_CAN2{0, 83333, 80, 15, 0, 0};

CanPhysParams can_stDefaultBusParams() {
    CanPhysParams p{};
    CPS_vReadCanPhys(ISO_11898_1_PARAM_DEFAULT, &p);
    return p;
}

namespace {

// Lies outside the per-controller arrays, so a caller has to test for it before it indexes.
constexpr uint8_t NO_CONTROLLER = 0xFF;
constexpr uint32_t CAN_ID_11BIT_MASK = 0x7FF;
constexpr uint32_t CAN_ID_29BIT_MASK = 0x1FFFFFFF;
constexpr uint32_t CAN_CHANNEL_REFS_MAX = 2048;
// Not given to a channel: a record that carries 0 belongs to nobody, and its confirmation reaches
// no channel.
constexpr uint32_t CAN_NO_REF = 0;

// The link is kept beside the pointer so that channelAlive can look the channel up without reading
// memory that may be gone.
struct RxIdEntry {
    ProtocolChannel* ch;
    uint8_t protocolType;
    uint32_t id; // with CAN_ID_29BIT for a 29-bit identifier
    uint32_t link;
};

// One channel's filters, converted when they are inserted. kind takes the place of the protocol
// type when a passing frame is dispatched, so it selects the protocol row.
struct MsgFilterEntry {
    ProtocolChannel* ch;
    uint16_t link;
    uint8_t kind;
    uint8_t passCount;
    uint8_t blockCount;
    CanFilter pass[CAN_FILTER_RECORDS_MAX];
    CanFilter block[CAN_FILTER_RECORDS_MAX];
};

// A copy of what a table entry says, so indications may insert and remove identifiers or filters
// while the rest of the list is still being worked through.
struct DispatchEntry {
    ProtocolChannel* ch;
    uint16_t link;
    uint8_t protocolType;
    uint32_t id;
};

struct ChannelCharacteristics {
    uint8_t firstPin;
    uint8_t secondPin;
    uint32_t lowSpeed;
};

// Ties a number that fits the frame record to a channel. Entries of dead channels stay until the
// table is full or the layer is opened or closed.
struct ChannelRef {
    ProtocolChannel* ch;
    uint16_t link;
    uint32_t ref;
};

// lockedRes bits
constexpr uint8_t LOCKED_CONTROLLER = 1, LOCKED_FIRST_PIN = 2, LOCKED_SECOND_PIN = 4;

int canFd[CAN_CONTROLLERS] = {-1, -1};

CanFrameRecord CanMsgBuf[CAN_CONTROLLERS][CAN_TX_RING_SIZE];
uint8_t CanMsgBufWrIdx[CAN_CONTROLLERS];
uint8_t CanMsgBufRdIdx[CAN_CONTROLLERS];
uint8_t CanMsgBufFill[CAN_CONTROLLERS]; // frames waiting; the ring never overwrites one
uint8_t bStopTxErrRetry[CAN_CONTROLLERS];
// Frames the driver took and has not confirmed yet; those still waiting in the ring are not
// counted.
uint32_t queued_frames[CAN_CONTROLLERS];
// Keeps a lasting send error to one message and stops PDU_bPlatformWorkPending from asking for
// another round at once.
bool CanErrorSignalled[CAN_CONTROLLERS];
bool CanRxErrorSignalled[CAN_CONTROLLERS];

RxIdEntry rxIDsList[CAN_CONTROLLERS][CAN_TABLE_MAX];
uint32_t rxIDsListSize[CAN_CONTROLLERS];
MsgFilterEntry msgFilter[CAN_CONTROLLERS][CAN_TABLE_MAX];
uint32_t msgFilterSize[CAN_CONTROLLERS];
// Shared by both controllers and rebuilt for each dispatched frame, so its content is good only
// until the next getChannelForRxID.
DispatchEntry ch_callbackChannel[CAN_TABLE_MAX];

// What the driver wrote back after the last setting, and below it what was asked for. The driver
// may settle on other values, so a repeated request is recognised by the second set.
CanPhysParams BusParams[CAN_CONTROLLERS];
CanPhysParams originalBusParams[CAN_CONTROLLERS];
bool initialized[CAN_CONTROLLERS];

uint16_t numberOfResourceRefs[CAN_CONTROLLERS];
ChannelCharacteristics ch_characteristics[CAN_CONTROLLERS];
uint32_t canTypes[CAN_CONTROLLERS];
uint8_t lockedRes[CAN_CONTROLLERS];
// Remembered from the activation, because deactivation is called with pins 0 and still has to
// unlock the right ones.
uint8_t obdpin_first[CAN_CONTROLLERS];
uint8_t obdpin_second[CAN_CONTROLLERS];
// While a channel stands here, the controller holds one reference on behalf of the monitoring.
ProtocolChannel* monitoringEnabled[CAN_CONTROLLERS];
uint8_t lastBusState[CAN_CONTROLLERS];

// -1 while the detection is off, otherwise the last level noted.
int32_t KL15ViaCAN2Value = -1;
uint32_t KL15ViaCAN2Timestamp = 0;

ChannelRef channelRefs[CAN_CHANNEL_REFS_MAX];
uint32_t channelRefCount = 0;
// Counts on across closing and opening, so a reference from an earlier session does not match a
// new channel.
uint32_t nextChannelRef = 1;

// ---- helpers ----

uint8_t controllerOf(const ProtocolChannel* ch) {
    if (!ch || ch->link >= PDU_NUM_LINKS) return NO_CONTROLLER;
    uint8_t c = getControlerNumber(uint8_t(ch->link));
    return c < CAN_CONTROLLERS ? c : NO_CONTROLLER;
}

bool boardOpt(uint32_t flag) {
    return QueryCrvHwSwOpt(flag) != 0;
}

// The channel still belongs to its link (so its memory is still the engine's).
bool channelAlive(const ProtocolChannel* ch, uint16_t link) {
    if (!ch || link >= PDU_NUM_LINKS) return false;
    int32_t n = PDU_iNumChannels(uint8_t(link));
    // Compares addresses and does not read through ch, so a pointer to a channel that is gone may
    // be asked about.
    for (int32_t i = 0; i < n; ++i)
        if (PDU_pstChannel(uint8_t(link), i) == ch) return true;
    return false;
}

// Closes the gaps in place: kept is at most i, so no entry is overwritten before it is read, and
// the order stays.
void forgetDeadChannelRefs() {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < channelRefCount; ++i)
        if (channelAlive(channelRefs[i].ch, channelRefs[i].link))
            channelRefs[kept++] = channelRefs[i];
    channelRefCount = kept;
}

uint32_t channelRefOf(ProtocolChannel* ch) {
    for (uint32_t i = 0; i < channelRefCount; ++i)
        if (channelRefs[i].ch == ch && channelRefs[i].link == ch->link) return channelRefs[i].ref;
    // A full table is first rid of dead channels. If all 2048 are alive the frame still goes out
    // with reference 0, but its confirmation finds no channel.
    if (channelRefCount == CAN_CHANNEL_REFS_MAX) forgetDeadChannelRefs();
    if (channelRefCount == CAN_CHANNEL_REFS_MAX) return CAN_NO_REF;
    // After the 32-bit counter wraps, 0 is skipped because it means no channel.
    if (nextChannelRef == CAN_NO_REF) ++nextChannelRef;
    channelRefs[channelRefCount++] = ChannelRef{ch, ch->link, nextChannelRef};
    return nextChannelRef++;
}

ProtocolChannel* channelOfRef(uint32_t ref) {
    if (ref == CAN_NO_REF) return nullptr;
    // An entry can outlive its channel, so the match alone is not enough.
    for (uint32_t i = 0; i < channelRefCount; ++i)
        if (channelRefs[i].ref == ref)
            return channelAlive(channelRefs[i].ch, channelRefs[i].link) ? channelRefs[i].ch
                                                                        : nullptr;
    return nullptr;
}

int devIoctl(uint8_t c, unsigned long request, void* arg) {
    return can_devIoctl(canFd[c], request, arg);
}

const char* okText(bool ok) {
    return ok ? "succeded" : "failed";
}

// Releases what an activation locked; what cannot be released stays marked.
void unlockRes(uint8_t c) {
    // The resource numbers of the controllers must follow each other, as the controller index is
    // added to the first.
    if ((lockedRes[c] & LOCKED_CONTROLLER) && UnlockResource(TBV_RES_CAN1 + c) == 1)
        lockedRes[c] &= uint8_t(~LOCKED_CONTROLLER);
    if ((lockedRes[c] & LOCKED_FIRST_PIN) && UnlockResourceOBDPin(obdpin_first[c]) == 1)
        lockedRes[c] &= uint8_t(~LOCKED_FIRST_PIN);
    if ((lockedRes[c] & LOCKED_SECOND_PIN) && UnlockResourceOBDPin(obdpin_second[c]) == 1)
        lockedRes[c] &= uint8_t(~LOCKED_SECOND_PIN);
    if (lockedRes[c] != 0) printf("unlock resources failed. (%x)\n", lockedRes[c]);
}

uint8_t configBoardLibrary(uint8_t activate, uint8_t c, uint8_t pin1, uint8_t pin2,
                           uint8_t lowSpeed) {
    if (activate) {
        obdpin_first[c] = pin1;
        obdpin_second[c] = pin2;
        printf("CAN%d ODBPin=%d, ODBPin=%d\n", c, pin1, pin2);
        // All three locks are tried, then judged together: controller and first pin without the
        // second give 1 + 2 = 3 instead of 7, so those two are released and no transceiver is
        // touched.
        if (LockResource(TBV_RES_CAN1 + c) == 1) lockedRes[c] |= LOCKED_CONTROLLER;
        if (LockResourceOBDPin(pin1) == 1) lockedRes[c] |= LOCKED_FIRST_PIN;
        if (LockResourceOBDPin(pin2) == 1) lockedRes[c] |= LOCKED_SECOND_PIN;
        if (lockedRes[c] != (LOCKED_CONTROLLER | LOCKED_FIRST_PIN | LOCKED_SECOND_PIN)) {
            printf("Could not lock resources for CAN%d (0x%02X)\n", c, lockedRes[c]);
            unlockRes(c);
            return 0;
        }
    } else {
        unlockRes(c);
    }
    int on = activate ? 1 : 0;
    if (c == 0) {
        if (lowSpeed) return 0;
        // The transceiver's result is merely printed; the controller switch decides what the
        // caller gets.
        printf("CAN%i CAN1TranceiverCtrl %s\n", c, okText(CAN1TranceiverCtrl(on) == 1));
        int r = EnableCAN(on);
        printf("CAN%i EnableCAN %s\n", c, okText(r == 1));
        return r == 1 ? 1 : 0;
    }
    int r;
    if (!lowSpeed) {
        printf("CAN%i CAN2TranceiverCtrl %s\n", c, okText(CAN2TranceiverCtrl(on) == 1));
        r = EnableCAN2(on);
        printf("CAN%i EnableCAN2 %s\n", c, okText(r == 1));
    } else {
        printf("CAN%i CAN2LSTranceiverCtrl %s\n", c, okText(CAN2LSTranceiverCtrl(on) == 1));
        printf("CAN%i CAN2MuxCtrl %s\n", c, okText(CAN2MuxCtrl(3) == 1));
        // EnableCAN2 takes 1 for the high-speed branch above, 2 for low speed, and 0 to switch off
        // in either.
        r = EnableCAN2(activate ? 2 : 0);
        printf("CAN%i %s %s\n", c, "EnableCAN2", okText(r == 1));
    }
    return r == 1 ? 1 : 0;
}

void writeSwitch(const char* path, const char* text, const char* failure) {
    if (!plat::writeBoardFile(path, text)) printf("%s\n", failure);
}

uint8_t configVelmoMux(uint8_t activate, uint8_t c, uint8_t pin1, uint8_t pin2, uint8_t lowSpeed) {
    // The multiplexer numbers the line of pins 8 and 9 as 1.
    if (pin1 == 8 && pin2 == 9) pin1 = 1;
    char pins[32];
    // Pins 6 and 14 are written as "6+14", pins 8 and 9 as "1+9", and an idle controller as "0".
    if (activate)
        snprintf(pins, sizeof pins, "%d+%d", pin1, pin2);
    else
        snprintf(pins, sizeof pins, "0");
    char path[64], text[40];
    snprintf(path, sizeof path, "/proc/sys/velmo_mux/can%d_pins", c + 1);
    snprintf(text, sizeof text, "%s\n", pins);
    if (!plat::writeBoardFile(path, text))
        printf("can:%d %s on pins:%s failed\n", c, activate ? "enable" : "idle", pins);
    if (c == 1) {
        // Deactivating puts the second controller back to high speed, whatever it ran at.
        const char* mode = activate && lowSpeed ? "ls" : "hs";
        snprintf(text, sizeof text, "%s\n", mode);
        if (!plat::writeBoardFile("/proc/sys/velmo_mux/can2_trans", text))
            printf("can2 transceiver %s failed\n", mode);
    }
    return 1;
}

uint8_t configMux(uint8_t activate, uint8_t lowSpeed) {
    // These switches are set and left set: deactivation writes nothing.
    if (!activate) return 1;
    if (lowSpeed) {
        writeSwitch("/proc/sys/mux/can2_en", "1\n", "mux can2 failed");
        writeSwitch("/proc/sys/mux/can2_act", "1\n", "can2 transceiver enable failed");
        writeSwitch("/proc/sys/mux/can2_stb", "0\n", "can2 standby disable failed");
    } else {
        writeSwitch("/proc/sys/mux/can1_en", "1\n", "mux can1 failed");
        writeSwitch("/proc/sys/mux/can1_act", "1\n", "can1 transceiver enable failed");
    }
    return 1;
}

PDU_tCanFrame frameOf(const CanFrameRecord& rec) {
    return PDU_tCanFrame{rec.id, uint8_t((rec.flags & CAN_FRAME_FLAG_29BIT) ? 1 : 0), rec.length,
                         rec.data, rec.timestampUs};
}

// The row of a frame's protocol type (CAN_PROT_UNCONFIRMED has none).
const PDU_tProtocolOps* rowOf(uint8_t protocolType) {
    return PDU_pstProtocolOps(protocolType);
}

static_assert(PDU_CAN_FLAG_29BIT == CAN_FRAME_FLAG_29BIT &&
                  PDU_CAN_FLAG_REMOTE == CAN_FRAME_FLAG_REMOTE,
              "the monitoring row reads the driver's frame flags");

// A monitored controller shows every frame to the monitoring link's module.
void monitorFrame(uint8_t c, const CanFrameRecord& rec, uint8_t direction) {
    if (!monitoringEnabled[c]) return;
    const PDU_tProtocolOps* ops = rowOf(VCI_PROT_MONITOR);
    if (ops && ops->vCanMonitorInd)
        ops->vCanMonitorInd(monitoringEnabled[c], frameOf(rec), direction, c, rec.flags);
}

void analyseCanCtrlError(uint8_t c, uint8_t state) {
    // A state is reported on change alone, yet a change back to error-free is stored too, so the
    // same error is reported again when it returns.
    if (state == lastBusState[c]) return;
    lastBusState[c] = state;
    // Bits 4 and 5 tell the receive side, bits 2 and 3 the transmit side: 0x18 reads as RxWRN and
    // TxERR. Both bits of a pair must be tested first, or bus off would read as an error.
    const char* rx = (state & 0x30) == 0x30 ? "BusOff"
                     : (state & 0x20)       ? "RxERR"
                     : (state & 0x10)       ? "RxWRN"
                                            : "RxOK";
    const char* tx = (state & 0x0C) == 0x0C ? "BusOff"
                     : (state & 0x08)       ? "TxERR"
                     : (state & 0x04)       ? "TxWRN"
                                            : "TxOK";
    if ((state & 0x3C) != 0)
        PDU_PutUserMsg_INFO(0, "%d Bus State 0x%02x: %s (Rx), %s (Tx), vBatt:%d", c, state, rx, tx,
                            int(PDU_GetVBAT()));
}

// ---- the tick ----

void transmitStep(uint8_t c) {
    if (CanMsgBufFill[c] == 0) return;
    uint8_t slot = CanMsgBufRdIdx[c];
    CanTransmitArg arg{};
    arg.count = 1;
    arg.frames = CanDrvAddr(uintptr_t(&CanMsgBuf[c][slot]));
    int r = devIoctl(c, CAN_IOCTL_TRANSMIT, &arg);
    if (r < 0) {
        int err = errno;
        if (!CanErrorSignalled[c])
            PDU_PutUserMsg_INFO(0, "%d CAN Send ERROR: %d, errno=%s(%d), %x", c, r, strerror(err),
                                err, unsigned(queued_frames[c]));
        CanErrorSignalled[c] = true;
        // The bus state is asked for on each failing tick, while the message appears once until a
        // send succeeds.
        can_acquireBusState(c);
        return; // the frame stays at the read index for the next tick
    }
    if (CanErrorSignalled[c]) {
        PDU_PutUserMsg_INFO(0, "%d CAN Send OK", c);
        CanErrorSignalled[c] = false;
    }
    if (boardOpt(CRV_OPT_MUX)) SetLED(LED_TRAFFIC);
    // The slot is freed only after the driver took the frame; index 127 is followed by 0.
    CanMsgBufRdIdx[c] = uint8_t((slot + 1) % CAN_TX_RING_SIZE);
    --CanMsgBufFill[c];
    ++queued_frames[c];
}

// Puts a failed frame back in front of the ring, so it goes out before anything queued after
// it; false when the ring is full.
bool requeueFailedFrame(uint8_t c, const CanFrameRecord& rec) {
    if (CanMsgBufFill[c] >= CAN_TX_RING_SIZE) return false;
    // One step back, with the ring size added to keep the value positive: read index 5 gives 4,
    // and 0 gives 127. The write index does not move.
    uint8_t slot = uint8_t((CanMsgBufRdIdx[c] + CAN_TX_RING_SIZE - 1) % CAN_TX_RING_SIZE);
    CanMsgBuf[c][slot] = rec;
    // Cleared as in a new record; the channel reference stays, so the repeat is confirmed to the
    // same channel.
    CanMsgBuf[c][slot].txStatus = 0;
    CanMsgBuf[c][slot].direction = 0;
    CanMsgBufRdIdx[c] = slot;
    ++CanMsgBufFill[c];
    return true;
}

void confirmation(uint8_t c, const CanFrameRecord& rec) {
    if (rec.txStatus != CAN_TX_STATUS_SENT && rec.txStatus != CAN_TX_STATUS_FAILED) return;
    // Pending transmissions were cleared: what the driver still reports is nobody's.
    if (queued_frames[c] == 0) return;
    // Goes down for a failed frame as well, since the repeat is counted again when it is handed
    // over.
    --queued_frames[c];
    if (rec.txStatus == CAN_TX_STATUS_FAILED) {
        PDU_PutUserMsg_INFO(0, "TxDoneFail: %03x:%02x,%02x,%02x", unsigned(rec.id), rec.data[0],
                            rec.data[1], rec.data[2]);
        // The request to stop is good for one frame: this one is dropped without word to its
        // channel, and later failures are repeated again.
        if (bStopTxErrRetry[c]) {
            bStopTxErrRetry[c] = 0;
            return;
        }
        if (!requeueFailedFrame(c, rec))
            PDU_PutUserMsg_INFO(0, "%d CAN%d transmit ring full, failed frame 0x%X not repeated", c,
                                c + 1, unsigned(rec.id));
        return;
    }
    ProtocolChannel* ch = channelOfRef(rec.channelRef);
    // An unconfirmed frame has no row and so no confirmation, but a monitor is still shown it.
    const PDU_tProtocolOps* ops = rowOf(rec.protocolType);
    if (ch && ops && ops->vCanDataCon) ops->vCanDataCon(ch, frameOf(rec));
    monitorFrame(c, rec, 0);
}

// Builds the dispatch list of a received frame: the passing filter entries, then every
// receive-identifier entry of the identifier (key carries CAN_ID_29BIT for 29 bits).
uint32_t getChannelForRxID(uint8_t c, uint32_t key, uint8_t length, const uint8_t* data) {
    uint32_t n = 0;
    // Filters compare the bare identifier, the identifier table the marked key, so 11-bit and
    // 29-bit frames with the same number stay apart there.
    uint32_t id = key & ~CAN_ID_29BIT;
    for (uint32_t i = 0; i < msgFilterSize[c] && n < CAN_TABLE_MAX; ++i) {
        const MsgFilterEntry& e = msgFilter[c][i];
        bool passes;
        // An entry without pass and block filters lets every frame through.
        if (e.passCount == 0 && e.blockCount == 0) {
            PDU_PutUserMsg_INFO(0,
                                "frame passes as no filter are applied, rxID=0x%02X, "
                                "msgFilterSize=%d, channel=%p",
                                unsigned(id), int(msgFilterSize[c]), static_cast<void*>(e.ch));
            passes = true;
        } else {
            // Some pass filter has to match and no block filter may, so blocking wins when both
            // match.
            passes = can_bAnyFilterMatches(e.pass, e.passCount, id, length, data) &&
                     !can_bAnyFilterMatches(e.block, e.blockCount, id, length, data);
        }
        if (passes) ch_callbackChannel[n++] = DispatchEntry{e.ch, e.link, e.kind, key};
    }
    for (uint32_t i = 0; i < rxIDsListSize[c] && n < CAN_TABLE_MAX; ++i) {
        const RxIdEntry& e = rxIDsList[c][i];
        if (e.id == key)
            ch_callbackChannel[n++] = DispatchEntry{e.ch, uint16_t(e.link), e.protocolType, key};
    }
    return n;
}

void indicate(const DispatchEntry& d, const CanFrameRecord& rec) {
    // Asked for each entry, because the indication before it may have removed this channel.
    if (!channelAlive(d.ch, d.link)) return;
    const PDU_tProtocolOps* ops = rowOf(d.protocolType);
    if (ops && ops->vCanDataInd) ops->vCanDataInd(d.ch, frameOf(rec));
}

// Looks for the same channel with the same protocol type, so a channel listed under two protocols
// is offered the frame once for each.
bool earlierEntryOfChannel(uint8_t c, uint32_t i) {
    for (uint32_t j = 0; j < i; ++j)
        if (rxIDsList[c][j].ch == rxIDsList[c][i].ch &&
            rxIDsList[c][j].protocolType == rxIDsList[c][i].protocolType)
            return true;
    return false;
}

// Offers a remote frame to every channel of the table (the protocol compares the identifier
// with its request identifiers); a channel with two identifiers is offered it once.
void getChannelForRemoteFrame(uint8_t c, const CanFrameRecord& rec) {
    // The size is read again each round and the entry copied, as the protocol may change the table
    // from inside its indication.
    for (uint32_t i = 0; i < rxIDsListSize[c]; ++i) {
        RxIdEntry e = rxIDsList[c][i];
        if (!channelAlive(e.ch, uint16_t(e.link)) || earlierEntryOfChannel(c, i)) continue;
        const PDU_tProtocolOps* ops = rowOf(e.protocolType);
        if (ops && ops->vCanRemoteFrameInd) ops->vCanRemoteFrameInd(e.ch, frameOf(rec));
    }
}

void receivedFrame(uint8_t c, const CanFrameRecord& rec) {
    if (boardOpt(CRV_OPT_MUX)) SetLED(LED_TRAFFIC);
    uint8_t length = rec.length;
    // Marked the same way as the identifiers in the table, or 29-bit frames would match nothing.
    uint32_t key = (rec.flags & CAN_FRAME_FLAG_29BIT) ? (rec.id | CAN_ID_29BIT) : rec.id;
    if (rec.flags & CAN_FRAME_FLAG_REMOTE) {
        getChannelForRemoteFrame(c, rec);
    } else if (rec.flags != 0 && rec.flags != CAN_FRAME_FLAG_29BIT) {
        // Remote frames are handled above whatever their format; any other flag ends here, and the
        // monitor does not see the frame.
        PDU_PutUserMsg_INFO(0, "Frame of unknown type (%d) received. Frame can not be handled!",
                            rec.flags);
        return;
    } else if (KL15ViaCAN2Value != -1 && c == 1) {
        // The level is bit 6 of the second byte: 0x40 gives 1 and 0xBF gives 0. The key carries
        // the 29-bit mark, so an extended frame 0x280 is not taken for it.
        if (key == CAN_KL15_ID && length == 8)
            can_KL15ViaCAN2SetValue(rec.timestampUs, (rec.data[1] >> 6) & 1);
        return; // CAN2 belongs to the ignition detection while it runs
    } else {
        uint32_t n = getChannelForRxID(c, key, length, rec.data);
        for (uint32_t i = 0; i < n; ++i)
            indicate(ch_callbackChannel[i], rec);
    }
    monitorFrame(c, rec, 1);
}

void receiveStep(uint8_t c) {
    CanFrameRecord rec{};
    uint32_t capacity = 1;
    CanReceiveArg arg{};
    // One field serves both ways: it carries the address of the capacity in and the number of
    // records out, so it is tested after the call.
    arg.countOrCapacity = CanDrvAddr(uintptr_t(&capacity));
    arg.frames = CanDrvAddr(uintptr_t(&rec));
    int r = devIoctl(c, CAN_IOCTL_RECEIVE, &arg);
    if (r < 0) {
        int err = errno;
        if (err == EAGAIN) return;
        // A device that keeps failing (a driver gone) is reported once, not once a tick.
        if (!CanRxErrorSignalled[c])
            PDU_PutUserMsg_INFO(0, "CAN%d RCV ERROR: %d, %s (%d)", c + 1, r, strerror(err), err);
        CanRxErrorSignalled[c] = true;
        return;
    }
    CanRxErrorSignalled[c] = false;
    if (uint32_t(arg.countOrCapacity) == 0) return;
    if (rec.length > 8)
        rec.length = 8; // the record has room for 8 data bytes, whatever the driver says
    if (rec.direction == CAN_FRAME_RECEIVED)
        receivedFrame(c, rec);
    else
        confirmation(c, rec);
}

// Forgets traffic, tables and references but leaves the device, bus parameters and lockedRes
// alone, so a lock that could not be released can still be tried later.
void resetController(uint8_t c) {
    CanMsgBufWrIdx[c] = CanMsgBufRdIdx[c] = CanMsgBufFill[c] = 0;
    bStopTxErrRetry[c] = 0;
    queued_frames[c] = 0;
    CanErrorSignalled[c] = CanRxErrorSignalled[c] = false;
    rxIDsListSize[c] = 0;
    msgFilterSize[c] = 0;
    numberOfResourceRefs[c] = 0;
    canTypes[c] = 0;
    monitoringEnabled[c] = nullptr;
    lastBusState[c] = 0;
}

} // namespace

// ---- open and close ----

int can_iOpen() {
    for (uint8_t c = 0; c < CAN_CONTROLLERS; ++c) {
        const char* dev = c == 0 ? CAN_DRV_DEVICE_0 : CAN_DRV_DEVICE_1;
        printf("Open bse_tb_can %d...\n", c);
        canFd[c] = can_devOpen(dev);
        printf("bse_tb_can open code: %d\n", canFd[c]);
    }
    for (uint8_t c = 0; c < CAN_CONTROLLERS; ++c) {
        uint32_t ts = 0;
        int r = devIoctl(c, CAN_IOCTL_GET_TIMESTAMP, &ts);
        printf("timestamp CAN%d %ld: return value %d\n", c, long(ts), r);
    }
    for (uint8_t c = 0; c < CAN_CONTROLLERS; ++c) {
        uint32_t v = 0;
        int r = devIoctl(c, CAN_IOCTL_GET_VERSION, &v);
        printf("version CAN%d 0x%08lX: return value %d\n", c, static_cast<unsigned long>(v), r);
    }
    if (boardOpt(CRV_OPT_TBVONDA)) devIoctl(0, CAN_IOCTL_SET_OPTION, nullptr);
    channelRefCount = 0;
    for (uint8_t c = 0; c < CAN_CONTROLLERS; ++c) {
        // Zeroed before the default is set: setBusParams skips a set equal to the last request,
        // and after a reopen the new device could then get nothing.
        BusParams[c] = CanPhysParams{};
        originalBusParams[c] = CanPhysParams{};
        initialized[c] = false;
        CanPhysParams def = can_stDefaultBusParams();
        setBusParams(c, &def);
        resetController(c);
    }
    if (CRV_bBoardLibrary()) InitMux();
    return 0;
}

int can_iClose() {
    for (uint8_t c = 0; c < CAN_CONTROLLERS; ++c) {
        // Runs for each controller whatever its count, and before resetController clears canTypes,
        // which the deactivation needs.
        config_can(0, c, 0, 0, uint8_t(canTypes[c]));
        printf("close CAN%d\n", c + 1);
    }
    for (uint8_t c = 0; c < CAN_CONTROLLERS; ++c) {
        if (canFd[c] >= 0) can_devClose(canFd[c]);
        canFd[c] = -1;
        resetController(c);
    }
    channelRefCount = 0;
    return 0;
}

// ---- controller references and activation ----

uint8_t can_bInitInternal(uint8_t c, uint8_t pin1, uint8_t pin2, uint8_t lowSpeed) {
    if (c >= CAN_CONTROLLERS) return 0;
    // Pins and speed of the first reference hold for all; later ones are counted without a look at
    // theirs.
    if (numberOfResourceRefs[c] == 0) {
        printf("can_bInit first reference CAN%d...\n", c);
        ch_characteristics[c] = ChannelCharacteristics{pin1, pin2, lowSpeed};
        // A failed activation is printed and the reference still counts, so the caller still owes
        // a can_bDeinitInternal.
        if (!config_can(1, c, pin1, pin2, lowSpeed)) printf("CAN activation failed\n");
        canTypes[c] = lowSpeed;
        queued_frames[c] = 0;
    }
    ++numberOfResourceRefs[c];
    return 1;
}

uint8_t can_bDeinitInternal(uint8_t c) {
    if (c >= CAN_CONTROLLERS || numberOfResourceRefs[c] == 0) return 1;
    if (numberOfResourceRefs[c] == 1) {
        printf("can_bDeinit last reference CAN%d...\n", c);
        if (!config_can(0, c, 0, 0, uint8_t(canTypes[c]))) printf("CAN deactivation failed\n");
    }
    --numberOfResourceRefs[c];
    return 1;
}

bool can_bInit(ProtocolChannel* ch, uint8_t bus1, uint8_t bus2, uint8_t lowSpeed) {
    uint8_t c = controllerOf(ch);
    if (c == NO_CONTROLLER) return false; // the VCI has two controllers
    return can_bInitInternal(c, bus1, bus2, lowSpeed) == 1;
}

bool can_bDeinit(uint32_t, ProtocolChannel* ch) {
    uint8_t c = controllerOf(ch);
    if (c != NO_CONTROLLER) can_bDeinitInternal(c);
    return true;
}

uint8_t config_can(uint8_t activate, uint8_t c, uint8_t pin1, uint8_t pin2, uint8_t lowSpeed) {
    if (c >= CAN_CONTROLLERS) return 0;
    printf("CAN%i %s, Type:%i\n", c, activate ? "activation" : "deactivation", lowSpeed);
    // The first matching option decides, in this order; a board with none of them has nothing to
    // switch and reports success.
    if (CRV_bBoardLibrary()) return configBoardLibrary(activate, c, pin1, pin2, lowSpeed);
    if (boardOpt(CRV_OPT_VELMO_MUX)) return configVelmoMux(activate, c, pin1, pin2, lowSpeed);
    if (boardOpt(CRV_OPT_MUX)) return configMux(activate, lowSpeed);
    return 1;
}

// ---- monitoring ----

bool can_bInitCan4Mon() {
    return true;
}

bool can_bDeinitCan4Mon() {
    // Boards that can_setMonitoring does not allow are turned down before anything is changed.
    if (!CRV_bBoardLibrary() && !boardOpt(CRV_OPT_MUX)) return false;
    for (uint8_t c = 0; c < CAN_CONTROLLERS; ++c) {
        if (!monitoringEnabled[c]) continue;
        monitoringEnabled[c] = nullptr;
        // Listen mode ends before the reference is given back, as another holder may go on using
        // the controller.
        uint8_t mode = CAN_MODE_NORMAL;
        devIoctl(c, CAN_IOCTL_SET_MODE, &mode);
        can_bDeinitInternal(c);
    }
    return true;
}

uint8_t can_setMonitoring(uint8_t mask, ProtocolChannel* monitor) {
    for (uint8_t c = 0; c < CAN_CONTROLLERS; ++c) {
        // A second start must not take a second reference.
        if (monitoringEnabled[c]) {
            monitoringEnabled[c] = nullptr;
            can_bDeinitInternal(c);
        }
        uint8_t pin1 = 0, pin2 = 0, lowSpeed = 0;
        bool allowed = false;
        // The pins matter when monitoring takes the first reference; a controller already in use
        // keeps its own.
        if (CRV_bBoardLibrary()) {
            allowed = true;
            pin1 = c == 0 ? 8 : 13;
            pin2 = c == 0 ? 9 : 14;
        } else if (boardOpt(CRV_OPT_MUX)) {
            allowed = true;
            pin1 = c == 0 ? 6 : 8;
            pin2 = c == 0 ? 14 : 9;
            lowSpeed = c == 0 ? 0 : 1;
        }
        // Starts as normal and is written in every case, so a controller left out of the mask
        // leaves listen mode. Mask 2 monitors CAN2 alone, and mask 0 ends monitoring on both.
        uint8_t mode = CAN_MODE_NORMAL;
        if ((mask & (1u << c)) && allowed) {
            PDU_PutUserMsg_INFO(0, "initializing CAN%d with %d baud for monitoring", c + 1,
                                int(BusParams[c].baudrate));
            if (can_bInitInternal(c, pin1, pin2, lowSpeed)) {
                monitoringEnabled[c] = monitor;
                mode = CAN_MODE_LISTEN;
                if (c == 0 && CRV_bBoardLibrary())
                    PDU_PutUserMsg_INFO(0, "Monitoring on CAN1 activated");
            }
        }
        devIoctl(c, CAN_IOCTL_SET_MODE, &mode);
    }
    return 1;
}

// ---- the tick and the transmit ring ----

bool PDU_bPlatformWorkPending() {
    // A controller whose last send failed waits like an idle one, so a bus that refuses
    // frames never makes the loop spin.
    for (uint8_t c = 0; c < CAN_CONTROLLERS; ++c) {
        if (CanMsgBufFill[c] > 0 && !CanErrorSignalled[c]) return true;
        // The descriptor would not wake the loop for such a record, so it must be asked about
        // here.
        if (canFd[c] >= 0 && can_devHasRecord(canFd[c])) return true;
    }
    return false;
}

int ENG_iPlatformWaitFds(int* fds, int max) {
    int n = 0;
    // Closed controllers are skipped, so the descriptors fill fds without gaps and the count tells
    // how many are valid.
    for (uint8_t c = 0; c < CAN_CONTROLLERS && n < max; ++c) {
        int p = canFd[c] >= 0 ? can_devPollFd(canFd[c]) : -1;
        if (p >= 0) fds[n++] = p;
    }
    return n;
}

uint32_t ENG_uiPlatformWaitUs(uint32_t maxUs) {
    uint32_t wait = maxUs;
    for (uint8_t c = 0; c < CAN_CONTROLLERS; ++c) {
        // A controller with no record to come gives UINT64_MAX and leaves the wait alone; the cast
        // below loses nothing, as left is smaller than a 32-bit value.
        uint64_t left = canFd[c] >= 0 ? can_devNextRecordInUs(canFd[c]) : UINT64_MAX;
        if (left < wait) wait = uint32_t(left);
    }
    return wait;
}

void can_vTask() {
    TS_vTakeTickRest();
    if (boardOpt(CRV_OPT_MUX)) SetLED(LED_REFRESH);
    // The record first: a frame a confirmation or a received frame makes the transport send
    // (the next CF, a FC, the first CF after a FC) then goes out in the same tick instead of
    // the next one, which would leave the bus idle for a whole tick per frame.
    for (uint8_t c = 0; c < CAN_CONTROLLERS; ++c) {
        receiveStep(c);
        transmitStep(c);
    }
}

// Queues a frame and gives 0, or 1 when it was refused; the driver gets it in a later
// transmitStep. The identifier is cut to its format: 0x18DA10F1 sent as 11 bits becomes 0x0F1.
uint8_t can_vTransmit(uint8_t protocolType, uint8_t is29Bit, uint8_t isRemote, uint32_t id,
                      const uint8_t* data, uint8_t length, ProtocolChannel* ch,
                      uint8_t unconfirmed) {
    uint8_t c = controllerOf(ch);
    if (c == NO_CONTROLLER) return 1;
    if (CanMsgBufFill[c] >= CAN_TX_RING_SIZE) {
        // Overwriting would lose a frame not yet sent and mix up the confirmations.
        PDU_PutUserMsg_INFO(0, "%d CAN%d transmit ring full, frame 0x%X refused", ch->link, c + 1,
                            unsigned(id));
        return 1;
    }
    if (length > 8) length = 8;
    CanFrameRecord& r = CanMsgBuf[c][CanMsgBufWrIdx[c]];
    // The slot may still hold an older frame, whose bytes, status and direction must not travel
    // with this one.
    r = CanFrameRecord{};
    if (data && !isRemote) memcpy(r.data, data, length);
    r.length = length;
    // The controller sends the identifier's bits of its format, as the hardware would.
    r.id = id & (is29Bit ? CAN_ID_29BIT_MASK : CAN_ID_11BIT_MASK);
    // A type without a protocol row, so confirmation calls nobody for the frame.
    r.protocolType = unconfirmed ? CAN_PROT_UNCONFIRMED : protocolType;
    r.flags =
        uint8_t((is29Bit ? CAN_FRAME_FLAG_29BIT : 0) | (isRemote ? CAN_FRAME_FLAG_REMOTE : 0));
    r.channelRef = channelRefOf(ch);
    CanMsgBufWrIdx[c] = uint8_t((CanMsgBufWrIdx[c] + 1) % CAN_TX_RING_SIZE);
    ++CanMsgBufFill[c];
    return 0;
}

// The mark belongs to the controller: the next frame that fails there uses it up, whichever
// channel sent it.
void can_StopTxErrRetry(uint32_t, ProtocolChannel* ch) {
    uint8_t c = controllerOf(ch);
    if (c != NO_CONTROLLER) bStopTxErrRetry[c] = 1;
}

void can_clear_pending_tx(uint8_t c) {
    if (c >= CAN_CONTROLLERS) return;
    PDU_PutUserMsg_INFO(0, "CAN%d clearing pending tx", c);
    // With the count at 0, confirmation ignores what the driver still reports for the cleared
    // frames. Frames in the ring were not handed over and stay queued.
    queued_frames[c] = 0;
    devIoctl(c, CAN_IOCTL_CLEAR_TX, nullptr);
}

// ---- bus parameters ----

uint8_t setBusParams(uint8_t c, const CanPhysParams* set) {
    if (c >= CAN_CONTROLLERS || !set) return 1;
    if (can_bSameBusValues(*set, originalBusParams[c])) {
        PDU_PutUserMsg_INFO(0, "CAN%d discard new incomming param set as it equals applied params",
                            c);
        return 1;
    }
    originalBusParams[c] = *set;
    BusParams[c] = *set;
    printf("Set CAN params for CAN%d: Baudrate=%d BitSamplePoint=%d SyncJumpWidth=%d "
           "SamplesPerBit=%d\n",
           c, int(set->baudrate), set->samplePoint, set->syncJumpWidth, set->samplesPerBit);
    CanBusParamsArg arg{set->baudrate, set->samplePoint, set->samplesPerBit, set->syncJumpWidth};
    int r = devIoctl(c, CAN_IOCTL_SET_BUSPARAMS, &arg);
    int err = r < 0 ? errno : 0;
    printf("Set CAN params for CAN%d: returned with %s(%d): errno=%s(%d) Baudrate=%d "
           "BitSamplePoint=%d SyncJumpWidth=%d SamplesPerBit=%d\n",
           c, r < 0 ? "ERROR" : "SUCCESS", r, strerror(err), err, int(arg.baudrate),
           int(arg.bitSamplePoint), int(arg.syncJumpWidth), int(arg.samplesPerBit));
    // The driver may have put the values it really uses into arg; those are what
    // can_uiGetComParams gives.
    BusParams[c].baudrate = arg.baudrate;
    BusParams[c].samplePoint = uint16_t(arg.bitSamplePoint);
    BusParams[c].syncJumpWidth = uint16_t(arg.syncJumpWidth);
    BusParams[c].samplesPerBit = uint8_t(arg.samplesPerBit);
    return 1;
}

uint32_t can_uiSetComParams(const CanPhysParams* set, uint32_t, ProtocolChannel* ch) {
    uint8_t c = controllerOf(ch);
    if (c == NO_CONTROLLER || !set) return 0;
    // A count above 1 means that others use the controller. An equal set is then a success without
    // work; a different one is warned about and applied all the same, for all of them.
    if (initialized[c] && numberOfResourceRefs[c] > 1) {
        if (can_bSameBusValues(*set, originalBusParams[c])) {
            PDU_PutUserMsg_INFO(0,
                                "The application tried to set EQUAL can params, but CAN%d is "
                                "already in use by %d references",
                                c + 1, numberOfResourceRefs[c]);
            return 1;
        }
        printf("Warning: The application tried to set NEW can params, but CAN%d is already in "
               "use by %d further references\n",
               c + 1, numberOfResourceRefs[c] - 1);
        PDU_PutUserMsg_INFO(0,
                            "Warning: The application tried to set NEW can params, but CAN%d is "
                            "already in use by %d further references",
                            c + 1, numberOfResourceRefs[c] - 1);
    }
    setBusParams(c, set);
    PDU_PutUserMsg_INFO(0, "CAN%d initialized with %d baud", c + 1, int(BusParams[c].baudrate));
    initialized[c] = true;
    return 1;
}

void can_uiGetComParams(ProtocolChannel* ch, CanPhysParams* out) {
    uint8_t c = controllerOf(ch);
    if (out) *out = c == NO_CONTROLLER ? CanPhysParams{} : BusParams[c];
}

// ---- driver clock, version, status and bus state ----

uint32_t can_getTimestamp() {
    uint32_t ts = 0;
    return devIoctl(0, CAN_IOCTL_GET_TIMESTAMP, &ts) < 0 ? 0xFFFFFFFFu : ts;
}

uint32_t can_setZeroTime(uint32_t time) {
    int r = 0;
    for (uint8_t c = 0; c < CAN_CONTROLLERS; ++c) {
        CanZeroTimeArg arg{};
        arg.timeS = time;
        r = devIoctl(c, CAN_IOCTL_SET_ZERO_TIME, &arg);
    }
    return uint32_t(r);
}

uint32_t can_getVersion() {
    uint32_t v = 0;
    // uint32_t(-2) is 0xFFFFFFFE, the mark for a version that could not be read.
    return devIoctl(0, CAN_IOCTL_GET_VERSION, &v) < 0 ? uint32_t(-2) : v;
}

int can_getCanStatus(uint8_t c, CanStatusArg* out) {
    if (c >= CAN_CONTROLLERS || !out) return -1;
    return devIoctl(c, CAN_IOCTL_GET_STATUS, out);
}

int can_getCanStatus(uint8_t c, PDU_tCanStatus* out) {
    CanStatusArg s{};
    // The inner call picks the driver's variant by its argument type, and that one also checks the
    // controller number.
    if (!out || can_getCanStatus(c, &s) < 0) return -1;
    *out = PDU_tCanStatus{s.mode, s.busState, {s.txFrames, s.rxFrames, s.txErrors, s.rxLost}};
    return 0;
}

void can_acquireBusState(uint8_t c) {
    if (c >= CAN_CONTROLLERS) return;
    CanBusStateArg arg{};
    // The same word carries the request in and the state out.
    arg.word[0] = 2;
    if (devIoctl(c, CAN_IOCTL_GET_BUS_STATE, &arg) < 0) return;
    analyseCanCtrlError(c, uint8_t(arg.word[0]));
}

// ---- receive identifiers and filters ----

bool can_insertRxID(uint8_t protocolType, uint32_t id, ProtocolChannel* ch) {
    uint8_t c = controllerOf(ch);
    if (c == NO_CONTROLLER) return false;
    if (rxIDsListSize[c] >= CAN_TABLE_MAX) {
        PDU_PutUserMsg_INFO(0, "%d max no of protocol channel reached!", ch->link);
        return false;
    }
    for (uint32_t i = 0; i < rxIDsListSize[c]; ++i) {
        const RxIdEntry& e = rxIDsList[c][i];
        // Uniqueness is per link and protocol, not per channel: a second channel of the link is
        // told true and the entry stays with the first.
        if (e.id == id && e.protocolType == protocolType && e.link == ch->link) {
            PDU_PutUserMsg_INFO(0, "%d can_insertRxID id=0x%lX not unique!", ch->link,
                                static_cast<unsigned long>(id));
            return true;
        }
    }
    rxIDsList[c][rxIDsListSize[c]++] = RxIdEntry{ch, protocolType, id, ch->link};
    return true;
}

namespace {
void removeRxIdAt(uint8_t c, uint32_t i) {
    // The last entry fills the gap, so the order changes: removing B from A, B, C, D leaves A, D,
    // C. A loop that goes on after this must look at i again.
    rxIDsList[c][i] = rxIDsList[c][--rxIDsListSize[c]];
}
} // namespace

bool can_removeRxID(uint8_t protocolType, uint32_t id, ProtocolChannel* ch) {
    uint8_t c = controllerOf(ch);
    if (c == NO_CONTROLLER) return false;
    for (uint32_t i = 0; i < rxIDsListSize[c]; ++i) {
        const RxIdEntry& e = rxIDsList[c][i];
        if (e.ch == ch && e.protocolType == protocolType && e.id == id) {
            removeRxIdAt(c, i);
            return true;
        }
    }
    return false;
}

bool can_removeAllRxID(uint8_t protocolType, ProtocolChannel* ch) {
    PDU_PutUserMsg_INFO(0, "can_removeAllRxID");
    uint8_t c = controllerOf(ch);
    if (c == NO_CONTROLLER) return false;
    for (uint32_t i = 0; i < rxIDsListSize[c]; ++i) {
        const RxIdEntry& e = rxIDsList[c][i];
        if (e.ch == ch && e.protocolType == protocolType) {
            PDU_PutUserMsg_INFO(0, "ID %d removed", int(e.id));
            removeRxIdAt(c, i);
            return true;
        }
    }
    return false;
}

void can_insertFilters(PDU_eFilterKind kind, ProtocolChannel* ch, uint8_t passCount,
                       const FilterRecord* pass, uint8_t blockCount, const FilterRecord* block) {
    uint8_t c = controllerOf(ch);
    if (c == NO_CONTROLLER) return;
    if (msgFilterSize[c] >= CAN_TABLE_MAX) {
        PDU_PutUserMsg_INFO(0, "%d max no of filter entries reached!", ch->link);
        return;
    }
    // A null list counts as empty and a longer one is cut to 64 records, the room in the entry.
    if (passCount > CAN_FILTER_RECORDS_MAX || !pass)
        passCount = pass ? uint8_t(CAN_FILTER_RECORDS_MAX) : 0;
    if (blockCount > CAN_FILTER_RECORDS_MAX || !block)
        blockCount = block ? uint8_t(CAN_FILTER_RECORDS_MAX) : 0;
    MsgFilterEntry& e = msgFilter[c][msgFilterSize[c]++];
    e.ch = ch;
    e.link = ch->link;
    e.kind = uint8_t(kind);
    e.passCount = passCount;
    e.blockCount = blockCount;
    for (uint8_t i = 0; i < passCount; ++i)
        e.pass[i] = can_stFilterOf(pass[i]);
    for (uint8_t i = 0; i < blockCount; ++i)
        e.block[i] = can_stFilterOf(block[i]);
}

void can_removeFilters(PDU_eFilterKind kind, ProtocolChannel* ch) {
    uint8_t c = controllerOf(ch);
    if (c == NO_CONTROLLER) return;
    for (uint32_t i = 0; i < msgFilterSize[c]; ++i) {
        if (msgFilter[c][i].ch == ch && msgFilter[c][i].kind == kind) {
            uint32_t last = --msgFilterSize[c];
            // The last entry takes the freed place; when the last one itself goes, shortening the
            // table is enough.
            if (i != last) msgFilter[c][i] = msgFilter[c][last];
            return;
        }
    }
}

// ---- terminal 15 over CAN2 ----

void can_KL15ViaCAN2Start() {
    // Noted before the value is overwritten, as the value is also the sign that the detection
    // runs. A second start sets the level back to 0 and keeps the reference.
    bool running = KL15ViaCAN2Value != -1;
    KL15ViaCAN2Value = 0;
    if (running) return; // one reference for the whole measurement
    can_bInitInternal(1, 0, 0, 1);
    setBusParams(1, &ISO_11898_1_PARAM_KL15_CAN2);
}

void can_KL15ViaCAN2Stop() {
    if (KL15ViaCAN2Value == -1) return;
    CanPhysParams def = can_stDefaultBusParams();
    setBusParams(1, &def);
    can_bDeinitInternal(1);
    // From here on received CAN2 frames reach the channels again.
    KL15ViaCAN2Value = -1;
}

int32_t can_KL15ViaCAN2SetValue(uint32_t timestamp, int32_t value) {
    KL15ViaCAN2Timestamp = timestamp;
    KL15ViaCAN2Value = value;
    return KL15ViaCAN2Value;
}

int32_t can_KL15ViaCAN2GetValue() {
    // A level of 1 has to be renewed by frames within 500 ms. The unsigned difference is right
    // across a wrap of the clock: from 0xFFFFFFF0 to 0x10 is 0x20 microseconds.
    if (KL15ViaCAN2Value == 1 && can_getTimestamp() - KL15ViaCAN2Timestamp > CAN_KL15_TIMEOUT_US) {
        PDU_PutUserMsg_INFO(0, "Ignition detection timeout");
        KL15ViaCAN2Value = 0;
    }
    return KL15ViaCAN2Value;
}

// ---- diagnostics ----

uint32_t can_uiTxPending(uint8_t c) {
    // Controllers out of range read as 0 here and in the functions below.
    return c < CAN_CONTROLLERS ? CanMsgBufFill[c] : 0;
}
uint32_t can_uiQueuedFrames(uint8_t c) {
    return c < CAN_CONTROLLERS ? queued_frames[c] : 0;
}
uint32_t can_uiRxIdCount(uint8_t c) {
    return c < CAN_CONTROLLERS ? rxIDsListSize[c] : 0;
}
uint32_t can_uiFilterCount(uint8_t c) {
    return c < CAN_CONTROLLERS ? msgFilterSize[c] : 0;
}
uint16_t can_uiReferences(uint8_t c) {
    return c < CAN_CONTROLLERS ? numberOfResourceRefs[c] : 0;
}
