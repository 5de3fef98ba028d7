// CAN over the legacy driver layer: one transport-layer frame channel per controller, opened on
// the controller's first reference and closed on its last; a transmit ring per controller
// that the CAN task empties one frame per tick; a receive step that reads the controller's
// bus-monitor records and hands each received frame to the channels that want it (receive
// identifiers, pass and block filters) and every frame to the monitoring link; bus parameters
// applied once per controller; and the table of the layer's channel handles (CAN contexts).
//
// A frame record keeps its channel's link, and a channel that no longer belongs to that link
// by the time its frame is sent or received gets nothing. A full ring refuses a new frame
// rather than overwrite one not yet sent. A 29-bit identifier goes out in the 29-bit item
// whatever its value.
#include "can_win.h"

#include "can_filter.h"
#include "pdu_engine.h"

#include "legacydpr/quasar_device.h"

#include <cstdio>
#include <cstring>

namespace {

// Answered by controllerOf for a null channel, a link outside the table and a link without a
// controller of this layer.
constexpr uint8_t NO_CONTROLLER = 0xFF;
// The first value that no longer fits 11 bits; the largest 11-bit identifier is 0x7FF.
constexpr uint32_t CAN_ID_11BIT_LIMIT = 0x800;
// The item byte opens the frame code and equals the number of identifier bytes behind it.
constexpr uint8_t ITEM_ID_11BIT = 2;
constexpr uint8_t ITEM_ID_29BIT = 4;
constexpr uint8_t TX_FLAG_29BIT = 1;
constexpr uint8_t TX_FLAG_REMOTE = 2;
constexpr uint16_t CAN2_SERVICE = 5;
constexpr uint16_t CAN2_HIGH_SPEED = 2;
constexpr uint16_t CAN2_LOW_SPEED = 3;

// A frame waiting to be sent. The data is copied in, so the caller's buffer may go once
// can_vTransmit has returned.
struct TxEntry {
    uint8_t flags;
    uint8_t protocolType;
    ProtocolChannel* ch;
    // The link at the time of queuing. channelAlive looks for the channel on this link, so the
    // link is never read through a pointer that may be stale.
    uint16_t link;
    uint32_t id;
    uint8_t length;
    uint8_t data[8];
};

// One identifier a channel wants to receive. The same identifier may stand here several times for
// different protocol types or links.
struct RxIdEntry {
    ProtocolChannel* ch;
    uint8_t protocolType;
    uint32_t id; // with CAN_ID_29BIT for a 29-bit identifier
    uint32_t link;
};

// The filters of one channel and protocol type, held in converted form. Only the first passCount
// and blockCount elements count; what lies behind them may be left from an earlier set.
struct FilterSet {
    ProtocolChannel* ch;
    uint16_t link;
    uint8_t protocolType;
    uint8_t passCount;
    uint8_t blockCount;
    CanFilter pass[CAN_FILTER_RECORDS_MAX];
    CanFilter block[CAN_FILTER_RECORDS_MAX];
};

// One receiver of a frame, with what is needed to check that the channel still lives and to find
// its protocol's callbacks.
struct Result {
    ProtocolChannel* ch;
    uint16_t link;
    uint8_t protocolType;
    uint32_t id;
};

struct Controller {
    // The frame channel is opened when this goes from 0 to 1 and closed when it goes back to 0.
    uint16_t refs;
    uint32_t context; // CAN_NO_CONTEXT while the frame channel is closed
    uint16_t channel; // what the frame channel's open returned
    bool initialized;
    // current is what goes to the device and what can_uiGetComParams returns; applied is what a
    // new set is compared with. setBusParams writes both together.
    CanPhysParams current;
    CanPhysParams applied;
    TxEntry ring[CAN_TX_RING_SIZE];
    // write and read are equal both in an empty and in a full ring, so fill is what tells the two
    // apart.
    uint8_t write, read, fill;
    // Unordered: a removal moves the last entry into the gap.
    RxIdEntry rxIds[CAN_TABLE_MAX];
    uint32_t rxIdCount;
    FilterSet filters[CAN_TABLE_MAX];
    uint32_t filterCount;
    // Non-null exactly while monitoring holds a reference on this controller. Whoever clears it
    // must also release that reference, once.
    ProtocolChannel* monitor;
    uint16_t monitorLink;
};

Controller g_can[CAN_CONTROLLERS];
// Shared by all controllers: getChannelForRxID fills it and record works through it before the
// next frame is looked up.
Result g_results[CAN_TABLE_MAX];
TLCanMonitorRecord g_records[CAN_MONITOR_RECORDS];
// The index is the context number, and a null entry is a free slot.
TLChannelHandle* g_contexts[CAN_CONTEXTS];

TLDeviceContext* device() {
    return PDU_pstEngineDevice();
}

uint8_t controllerOf(const ProtocolChannel* ch) {
    // The range check has to come before the cast: link 259 cut to 8 bits would pass for link 3.
    if (!ch || ch->link >= PDU_NUM_LINKS) return NO_CONTROLLER;
    const uint8_t c = getControlerNumber(uint8_t(ch->link));
    return c < CAN_CONTROLLERS ? c : NO_CONTROLLER;
}

// The channel still belongs to its link (its memory is still the engine's).
bool channelAlive(const ProtocolChannel* ch, uint16_t link) {
    // Only compares pointers and never follows ch, so it may be asked about a channel whose memory
    // is already freed.
    if (!ch || link >= PDU_NUM_LINKS) return false;
    const int32_t n = PDU_iNumChannels(uint8_t(link));
    for (int32_t i = 0; i < n; ++i)
        if (PDU_pstChannel(uint8_t(link), i) == ch) return true;
    return false;
}

CanPhysParams defaultSet() {
    CanPhysParams p{};
    CPS_vReadCanPhys(ISO_11898_1_PARAM_DEFAULT, &p);
    return p;
}

// May be null for a type without a protocol, so callers check the row and then the callback in it.
const PDU_tProtocolOps* rowOf(uint8_t protocolType) {
    return PDU_pstProtocolOps(protocolType);
}

// ---- bus parameters ----

void setBusParams(uint8_t c, const CanPhysParams& set) {
    Controller& k = g_can[c];
    // The comparison covers bus values only. On a match nothing is stored, and current and applied
    // keep the set they had.
    if (can_bSameBusValues(set, k.applied)) {
        PDU_PutUserMsg_INFO(0, "CAN%d discard new incomming param set as it equals applied params",
                            c);
        return;
    }
    k.current = set;
    k.applied = set;
}

// The driver counts controllers from 1, hence c + 1. From here on initialized makes
// can_uiSetComParams watch for further users of the controller.
void applyBusParams(uint8_t c) {
    Controller& k = g_can[c];
    PDU_PutUserMsg_INFO(0, "initializing CAN%d with %d baud", c + 1, int(k.current.baudrate));
    BICSetCanParametersTL(device(), uint16_t(c + 1), k.current.baudrate);
    k.initialized = true;
}

// ---- references ----

bool initInternal(uint8_t c, uint8_t lowSpeed) {
    Controller& k = g_can[c];
    // All device work hangs on the first reference. Later callers only raise the count, and their
    // lowSpeed has no effect on a controller that is already open.
    if (k.refs == 0) {
        PDU_PutUserMsg_INFO(0, "can_bInit first reference CAN%d...", c + 1);
        if (!lowSpeed) {
            const int r = c == 0 ? SISetDriverType(device(), 1)
                                 : SIQuasarControlService(device(), CAN2_SERVICE, CAN2_HIGH_SPEED,
                                                          nullptr, nullptr);
            PDU_PutUserMsg_INFO(0, "enabled high speed on CAN%d, resultstate: %d ", c + 1, r);
        } else if (c == 0) {
            PDU_PutUserMsg_INFO(0, "Low Speed on CAN%d invalid", c + 1);
        } else {
            const int r =
                SIQuasarControlService(device(), CAN2_SERVICE, CAN2_LOW_SPEED, nullptr, nullptr);
            // Nothing has been taken yet at this point, so the failure needs no clean-up and the
            // count stays 0.
            if (r != 0) {
                PDU_PutUserMsg_INFO(0, "SIQuasarControlService CAN%d failed with %d", c + 1, r);
                return false;
            }
        }
        const uint32_t slot = can_allocContext(c);
        if (slot == CAN_NO_CONTEXT) {
            PDU_PutUserMsg_INFO(0, "CAN%d bad CAN context number %u", c + 1, unsigned(slot));
            return false;
        }
        const TLStatus r = BICOpenChannelTL(can_getContext(slot), CAN_FRAME_CHANNEL_CODE);
        // The open call answers with one value for two things: below TL_FIRST_ERROR it is the
        // number of the channel, from there on an error.
        if (r >= TL_FIRST_ERROR) {
            PDU_PutUserMsg_INFO(0, "BICOpenChannelTL failed with %d", int(r));
            can_freeContext(slot); // the slot would stay taken for good
            return false;
        }
        k.context = slot;
        k.channel = r;
        PDU_PutUserMsg_INFO(0, "CAN%d with channel number: %d openend, resultstate: %d", c + 1,
                            int(r), 0);
    }
    // Counted only after everything above has succeeded. A failed first call leaves 0, so the next
    // call tries the whole opening again.
    ++k.refs;
    return true;
}

bool deinitInternal(uint8_t c) {
    Controller& k = g_can[c];
    // A release too many is answered with true and must not go on, as the unsigned count would
    // wrap from 0 to 65535.
    if (k.refs == 0) return true;
    if (k.refs == 1) {
        printf("can_bDeinit last reference CAN%d...\n", c + 1);
        // The close needs the handle behind the context, so the context is freed only afterwards.
        BICCloseChannelTL(can_getContext(k.context), k.channel);
        can_freeContext(k.context);
        k.context = CAN_NO_CONTEXT;
        if (c == 0) SISetDriverType(device(), 0);
        // The next user starts afresh and may set its parameters without the warning about further
        // references.
        k.initialized = false;
        // Frames still queued have no channel to go out on.
        k.write = k.read = k.fill = 0;
    }
    --k.refs;
    return true;
}

// ---- the tick ----

uint32_t deviceTimeUs(TLChannelHandle* h) {
    // Starts at 0, so a call that writes nothing gives the time 0 and not a random one.
    uint32_t ticks = 0;
    BICGetTimestampTL(h, 0, &ticks);
    return can_uiTicksToUs(ticks);
}

void transmitStep(uint8_t c) {
    Controller& k = g_can[c];
    if (k.fill == 0) return;
    // A copy, because the slot is given back before the frame is sent. The confirmation callback
    // may queue a new frame into that very slot without changing the one being confirmed.
    const TxEntry e = k.ring[k.read];
    k.read = uint8_t((k.read + 1) % CAN_TX_RING_SIZE);
    // The frame leaves the ring whatever the transmit call answers, so a failed frame is not tried
    // again and does not block those behind it.
    --k.fill;
    uint8_t code[8];
    can_uiFrameCode(e.id, (e.flags & TX_FLAG_29BIT) != 0, code);
    TLChannelHandle* h = can_getContext(k.context);
    const TLStatus r = BICTransmitFrameTL(h, k.channel, code, e.data, e.length, nullptr, 0);
    if (r != TL_OK) {
        PDU_PutUserMsg_INFO(0, "CAN%d send on frm channel %d, frame size %d failed with %d", c + 1,
                            int(k.channel), int(e.length), int(r));
        can_acquireBusState(c);
        return;
    }
    // The frame has gone out by now; what an unconfirmed frame or a vanished channel goes without
    // is just the confirmation.
    if (e.protocolType == CAN_PROT_UNCONFIRMED || !channelAlive(e.ch, e.link)) return;
    const PDU_tProtocolOps* ops = rowOf(e.protocolType);
    if (!ops || !ops->vCanDataCon) return;
    // The frame points into the local copy, so its data is valid only during the callback. The
    // time is read after the transmit call has returned.
    const PDU_tCanFrame frame{e.id, uint8_t((e.flags & TX_FLAG_29BIT) ? 1 : 0), e.length, e.data,
                              deviceTimeUs(h)};
    ops->vCanDataCon(e.ch, frame);
}

// The channels of a received frame: the filter sets that pass it, then every receive
// identifier entry of its identifier (key carries CAN_ID_29BIT for 29 bits). At most
// CAN_TABLE_MAX results; a channel may appear more than once.
uint32_t getChannelForRxID(uint8_t c, uint32_t key, uint8_t length, const uint8_t* data) {
    const Controller& k = g_can[c];
    // Filters see the bare identifier, the table the marked one. A 29-bit 0x123 therefore does not
    // match an 11-bit table entry 0x123, while a filter on 0x123 gets the same number in both
    // cases.
    const uint32_t id = key & ~CAN_ID_29BIT;
    uint32_t n = 0;
    for (uint32_t i = 0; i < k.filterCount && n < CAN_TABLE_MAX; ++i) {
        const FilterSet& s = k.filters[i];
        bool passes;
        // A set without filters lets everything through, and one with block filters alone lets
        // nothing through. Otherwise a pass filter must match and no block filter may.
        if (s.passCount == 0 && s.blockCount == 0)
            passes = true;
        else if (s.passCount == 0)
            passes = false;
        else
            passes = can_bAnyFilterMatches(s.pass, s.passCount, id, length, data) &&
                     !can_bAnyFilterMatches(s.block, s.blockCount, id, length, data);
        if (passes)
            g_results[n++] = Result{s.ch, s.link, s.protocolType, key};
        else
            PDU_PutUserMsg_INFO(0, "\t Message pass filter missmatch or message blocked!\n");
    }
    // Filter sets come first, so when the results are full it is identifier entries that go
    // without the frame.
    for (uint32_t i = 0; i < k.rxIdCount && n < CAN_TABLE_MAX; ++i) {
        const RxIdEntry& e = k.rxIds[i];
        if (e.id == key) g_results[n++] = Result{e.ch, uint16_t(e.link), e.protocolType, key};
    }
    return n;
}

void monitorFrame(uint8_t c, const PDU_tCanFrame& frame, uint8_t direction) {
    Controller& k = g_can[c];
    // The monitor pointer outlives its channel if nobody switches monitoring off, so it is checked
    // for every frame.
    if (!k.monitor || !channelAlive(k.monitor, k.monitorLink)) return;
    const PDU_tProtocolOps* ops = rowOf(VCI_PROT_MONITOR);
    if (ops && ops->vCanMonitorInd)
        ops->vCanMonitorInd(k.monitor, frame, direction, c,
                            frame.is29Bit ? PDU_CAN_FLAG_29BIT : uint8_t(0));
}

void record(uint8_t c, TLCanMonitorRecord& rec) {
    if (rec.length > 8) rec.length = 8; // the record holds 8 data bytes, whatever it says
    // Of the kinds, only received, error and transmitted are handled below; a record of any other
    // kind is dropped without a message.
    const uint8_t kind = rec.flags & TL_MON_KIND_MASK;
    const bool is29 = (rec.flags & TL_MON_FLAG_29BIT) != 0;
    const uint32_t id = TLMonitorId(rec);
    // The data stays in the record buffer and is not copied, so a callback that wants to keep it
    // must copy it before the next monitor read.
    const PDU_tCanFrame frame{id, uint8_t(is29 ? 1 : 0), rec.length, rec.data,
                              can_uiTicksToUs(TLMonitorStamp(rec))};
    if (kind == TL_MON_KIND_RECEIVED) {
        const uint32_t key = is29 ? (id | CAN_ID_29BIT) : id;
        const uint32_t n = getChannelForRxID(c, key, rec.length, rec.data);
        for (uint32_t i = 0; i < n; ++i) {
            // Copied out of the shared table, so the call below does not depend on that table
            // staying unchanged.
            const Result r = g_results[i];
            // Checked right before each call and not once for all, so a channel that an earlier
            // callback in this loop removed is left out.
            if (!channelAlive(r.ch, r.link)) continue;
            const PDU_tProtocolOps* ops = rowOf(r.protocolType);
            if (ops && ops->vCanDataInd) ops->vCanDataInd(r.ch, frame);
        }
        monitorFrame(c, frame, 1);
    } else if (kind == TL_MON_KIND_ERROR) {
        // The record number is the distance from the start of g_records, so rec must be an element
        // of that array.
        PDU_PutUserMsg_INFO(0,
                            "incomming error frame of rec[%d], CAN%d, rec state: %x, rec lenght: "
                            "%d, data[0]: %d ",
                            int(&rec - g_records), c + 1, rec.flags, rec.length, rec.data[0]);
    } else if (kind == TL_MON_KIND_TRANSMITTED) {
        // Sent frames go to the monitor only. Their channel gets its confirmation from
        // transmitStep, so confirming here as well would do it twice.
        monitorFrame(c, frame, 0);
    }
}

void receiveStep(uint8_t c) {
    // Goes in as the room in g_records and comes back as the number of records read.
    uint16_t count = CAN_MONITOR_RECORDS;
    const SIStatus r = SIReadCanMonitor(device(), uint16_t(c + 1), g_records, &count, 1);
    if (r != SI_OK) {
        PDU_PutUserMsg_INFO(0, "error receiving frame, state: %d", r);
        return;
    }
    if (count > CAN_MONITOR_RECORDS) {
        PDU_PutUserMsg_INFO(0, "CAN%d monitor read gave %u records for room of %u", c + 1,
                            unsigned(count), unsigned(CAN_MONITOR_RECORDS));
        // Without the cut the loop below would read past the end of g_records.
        count = CAN_MONITOR_RECORDS;
    }
    for (uint16_t i = 0; i < count; ++i)
        record(c, g_records[i]);
}

void removeRxIdAt(Controller& k, uint32_t i) {
    // From A, B, C, removing index 0 leaves C, B. A caller that loops must look at index i again,
    // because another entry stands there now. i must be below rxIdCount.
    k.rxIds[i] = k.rxIds[--k.rxIdCount];
}

// Only forgets the state and closes nothing on the device, so the contexts have to be freed
// before, as can_iOpen does.
void resetController(uint8_t c) {
    Controller& k = g_can[c];
    k.refs = 0;
    k.context = CAN_NO_CONTEXT;
    k.channel = 0;
    k.initialized = false;
    k.current = CanPhysParams{};
    k.applied = CanPhysParams{};
    k.write = k.read = k.fill = 0;
    k.rxIdCount = 0;
    k.filterCount = 0;
    k.monitor = nullptr;
}

} // namespace

uint8_t can_uiFrameCode(uint32_t id, bool is29Bit, uint8_t* code) {
    uint8_t n = 0;
    // An identifier of 0x800 or more takes the 29-bit item even without the flag, as two bytes of
    // 11-bit item are not meant for it. 0x7E8 gives 02 E8 07 00 and the length 4; 0x18DA10F1 gives
    // 04 F1 10 DA 18 00 and the length 6, the most that code must have room for.
    if (!is29Bit && id < CAN_ID_11BIT_LIMIT) {
        code[n++] = ITEM_ID_11BIT;
        code[n++] = uint8_t(id);
        code[n++] = uint8_t(id >> 8);
    } else {
        code[n++] = ITEM_ID_29BIT;
        for (int i = 0; i < 4; ++i)
            code[n++] = uint8_t(id >> (8 * i));
    }
    // A zero item byte ends the code.
    code[n++] = 0;
    return n;
}

bool can_bPeekTx(uint8_t c, uint32_t i, CanQueuedFrame* out) {
    if (c >= CAN_CONTROLLERS || i >= g_can[c].fill || !out) return false;
    // Index 0 is the frame that goes out next. Counting from read, the position wraps at the end
    // of the ring.
    const TxEntry& e = g_can[c].ring[(g_can[c].read + i) % CAN_TX_RING_SIZE];
    out->id = e.id;
    out->is29Bit = (e.flags & TX_FLAG_29BIT) != 0;
    out->protocolType = e.protocolType;
    out->length = e.length;
    memcpy(out->data, e.data, sizeof out->data);
    return true;
}

// ---- CAN contexts ----

uint32_t can_allocContext(uint8_t controller) {
    // Takes the lowest free slot. When the driver gives no handle the search ends there, and the
    // slot stays free for a later call.
    for (uint32_t slot = 0; slot < CAN_CONTEXTS; ++slot) {
        if (g_contexts[slot]) continue;
        TLChannelHandle* h = BICAllocChannelTL(device(), uint16_t(slot), TL_CHANNEL_KIND_CAN,
                                               uint16_t(controller + 1));
        if (!h) {
            PDU_PutUserMsg_INFO(0, "CAN context number %u not allocated", unsigned(slot));
            return CAN_NO_CONTEXT;
        }
        g_contexts[slot] = h;
        PDU_PutUserMsg_INFO(0, "CAN context number %u created (0x%p)", unsigned(slot),
                            static_cast<void*>(h));
        return slot;
    }
    return CAN_NO_CONTEXT;
}

TLChannelHandle* can_getContext(uint32_t slot) {
    // A slot in range may still be free, so null is a possible answer here too.
    if (slot < CAN_CONTEXTS) return g_contexts[slot];
    // 65535 is the receive context's "none"; anything else outside the table is a fault.
    if (slot != 65535)
        PDU_PutUserMsg_INFO(0, "CAN context number %u ignored: outside 0..%u", unsigned(slot),
                            unsigned(CAN_CONTEXTS - 1));
    return nullptr;
}

void can_freeContext(uint32_t slot) {
    if (slot >= CAN_CONTEXTS) {
        PDU_PutUserMsg_INFO(0, "CAN context number %u ignored: outside 0..%u", unsigned(slot),
                            unsigned(CAN_CONTEXTS - 1));
        return;
    }
    // A free slot is passed over without a message, so can_iOpen can sweep the whole table and
    // freeing twice does nothing.
    if (!g_contexts[slot]) return;
    BICFreeChannelTL(g_contexts[slot]);
    g_contexts[slot] = nullptr;
    PDU_PutUserMsg_INFO(0, "CAN context number %u freed", unsigned(slot));
}

// ---- open and close ----

int can_iOpen() {
    // Contexts go before the controllers are reset, since the reset forgets their numbers and the
    // handles would otherwise keep their slots taken.
    for (uint32_t slot = 0; slot < CAN_CONTEXTS; ++slot)
        can_freeContext(slot);
    for (uint8_t c = 0; c < CAN_CONTROLLERS; ++c) {
        resetController(c);
        // The reset has cleared applied, so the defaults are compared with an empty set and not
        // with the last client's. Nothing is sent to the device yet; that is left to
        // applyBusParams.
        setBusParams(c, defaultSet());
    }
    return 0;
}

// A client's end leaves no frame channel open on the device: every controller's references
// go (the core closes the links without releasing their controllers).
int can_iClose() {
    for (uint8_t c = 0; c < CAN_CONTROLLERS; ++c) {
        // Cleared first because the loop below also drops the reference held for monitoring. A
        // later can_bDeinitCan4Mon then finds nothing more to release.
        g_can[c].monitor = nullptr;
        // Ends because each call takes one reference away, and the last one closes the frame
        // channel. Receive identifiers and filters are not touched here; the next can_iOpen clears
        // them.
        while (g_can[c].refs > 0)
            deinitInternal(c);
    }
    return 0;
}

bool can_bInit(ProtocolChannel* ch, uint8_t, uint8_t, uint8_t lowSpeed) {
    const uint8_t c = controllerOf(ch);
    if (c == NO_CONTROLLER) return false;
    // Each call that returns true takes a reference, which needs its own can_bDeinit.
    return initInternal(c, lowSpeed);
}

bool can_bDeinit(uint32_t, ProtocolChannel* ch) {
    const uint8_t c = controllerOf(ch);
    // A channel without a controller never got a reference, so there is nothing to release and
    // that counts as success, unlike in can_bInit.
    return c == NO_CONTROLLER || deinitInternal(c);
}

bool can_bInitCan4Mon() {
    return true;
}

bool can_bDeinitCan4Mon() {
    bool result = true;
    for (uint8_t c = 0; c < CAN_CONTROLLERS; ++c) {
        // Only a monitored controller holds a reference for monitoring. Releasing one without this
        // check would take it from a protocol channel.
        if (!g_can[c].monitor) continue;
        g_can[c].monitor = nullptr;
        const bool r = deinitInternal(c);
        // The result speaks for the first controller alone.
        if (c == 0) result = r;
    }
    return result;
}

// Each monitored controller holds one reference for its monitoring: a new call lets go of the
// one it took before, so starting twice or setting the monitoring set while it runs leaves the
// count as it was.
uint8_t can_setMonitoring(uint8_t mask, ProtocolChannel* monitor) {
    // Bit 0 of the mask is CAN1, bit 1 is CAN2. The result is 1 only when CAN1 is monitored, so a
    // mask of 2 gives 0 even though CAN2 was started.
    uint8_t result = 0;
    for (uint8_t c = 0; c < CAN_CONTROLLERS; ++c) {
        Controller& k = g_can[c];
        if (k.monitor) {
            k.monitor = nullptr;
            // If monitoring was the only user, this closes the frame channel and empties the ring,
            // and the start below opens it again.
            deinitInternal(c);
        }
        // initInternal stands last because it takes the reference: it must run only when the bit
        // is set and there is a monitor. A mask of 0 or a null monitor thus just stops the
        // monitoring.
        if (!(mask & (1u << c)) || !monitor || !initInternal(c, 0)) continue;
        PDU_PutUserMsg_INFO(0, "initializing CAN%d with %d baud for monitoring", c + 1,
                            int(k.current.baudrate));
        BICSetCanParametersTL(device(), uint16_t(c + 1), k.current.baudrate);
        k.monitor = monitor;
        k.monitorLink = monitor->link;
        PDU_PutUserMsg_INFO(0, "Monitoring on CAN%d activated", c + 1);
        if (c == 0)
            result = 1;
        else
            printf("Monitoring on CAN%d activated\n", c + 1);
    }
    return result;
}

// ---- the tick and the transmit ring ----

bool PDU_bPlatformWorkPending() {
    // Only frames waiting to be sent count as work; frames waiting in the device to be read do not
    // show here.
    for (uint8_t c = 0; c < CAN_CONTROLLERS; ++c)
        if (g_can[c].fill > 0) return true;
    return false;
}

void can_vTask() {
    if (!device()) return; // no firmware engine, nothing to send or read
    for (uint8_t c = 0; c < CAN_CONTROLLERS; ++c) {
        // One frame per controller and tick, so three queued frames need three ticks. Sending
        // comes before reading, and reading goes on even when nothing was sent.
        transmitStep(c);
        receiveStep(c);
    }
}

uint8_t can_vTransmit(uint8_t protocolType, uint8_t is29Bit, uint8_t isRemote, uint32_t id,
                      const uint8_t* data, uint8_t length, ProtocolChannel* ch,
                      uint8_t unconfirmed) {
    const uint8_t c = controllerOf(ch);
    // 1 means refused and 0 means queued. Whether the frame really went out shows only later, in
    // transmitStep.
    if (c == NO_CONTROLLER) return 1;
    Controller& k = g_can[c];
    if (k.fill >= CAN_TX_RING_SIZE) {
        // Overwriting would lose a frame not yet sent.
        PDU_PutUserMsg_INFO(0, "%d CAN%d transmit ring full, frame 0x%X refused", ch->link, c + 1,
                            unsigned(id));
        return 1;
    }
    TxEntry& e = k.ring[k.write];
    // Clears what an earlier frame left in the slot, so flags start at 0 and data bytes behind the
    // new length are 0.
    e = TxEntry{};
    // The marker bit is no part of the identifier; the width is taken from is29Bit alone.
    e.id = id & ~CAN_ID_29BIT;
    // The caller's type is replaced for an unconfirmed frame, and transmitStep knows by this value
    // that nobody is to be told.
    e.protocolType = unconfirmed ? CAN_PROT_UNCONFIRMED : protocolType;
    e.flags = is29Bit ? TX_FLAG_29BIT : 0;
    if (isRemote) {
        e.flags |= TX_FLAG_REMOTE;
        PDU_PutUserMsg_INFO(0, "can_vTransmit...Set TYPE to MSG_RTR");
    }
    e.ch = ch;
    e.link = ch->link;
    // A longer frame is cut to its first 8 bytes, not refused, which also keeps the copy below
    // within data.
    e.length = length > 8 ? 8 : length;
    // Without data the frame still goes out with its length, filled with zeros.
    if (data) memcpy(e.data, data, e.length);
    k.write = uint8_t((k.write + 1) % CAN_TX_RING_SIZE);
    ++k.fill;
    return 0;
}

void can_StopTxErrRetry(uint32_t, ProtocolChannel*) {}
void can_clear_pending_tx(uint8_t) {}
void can_acquireBusState(uint8_t) {}
void can_KL15ViaCAN2Start() {}
void can_KL15ViaCAN2Stop() {}
int32_t can_KL15ViaCAN2GetValue() {
    return -1;
}

// ---- bus parameters ----

uint32_t can_uiSetComParams(const CanPhysParams* set, uint32_t, ProtocolChannel* ch) {
    const uint8_t c = controllerOf(ch);
    // The function returns 1 on every path, so the result does not tell whether the set was taken.
    if (c == NO_CONTROLLER || !set) return 1;
    Controller& k = g_can[c];
    // From the second reference on, somebody else depends on the bus as it is set. An equal set
    // then changes nothing and is not sent again; a different one is reported and still takes
    // effect for all of them.
    if (k.initialized && k.refs >= 2) {
        if (can_bSameBusValues(*set, k.applied)) {
            PDU_PutUserMsg_INFO(0,
                                "The application tried to set EQUAL can params, but CAN%d is "
                                "already in use by %d references",
                                c + 1, int(k.refs));
            return 1;
        }
        printf("Warning: The application tried to set NEW can params, but CAN%d is already in "
               "use by %d further references\n",
               c + 1, k.refs - 1);
        PDU_PutUserMsg_INFO(0,
                            "Warning: The application tried to set NEW can params, but CAN%d is "
                            "already in use by %d further references",
                            c + 1, k.refs - 1);
    }
    setBusParams(c, *set);
    // Runs even when setBusParams discarded an equal set, so a single user's call always sends the
    // baud rate to the device.
    applyBusParams(c);
    return 1;
}

void can_uiGetComParams(ProtocolChannel* ch, CanPhysParams* out) {
    const uint8_t c = controllerOf(ch);
    // A channel without a controller gets a zeroed set, so out is written whenever it is given.
    if (out) *out = c == NO_CONTROLLER ? CanPhysParams{} : g_can[c].current;
}

// ---- version, time, status ----

uint32_t can_getVersion() {
    return CAN_VERSION;
}

uint32_t can_getTimestamp() {
    return 0;
}

int can_getCanStatus(uint8_t, PDU_tCanStatus*) {
    return 1;
}

uint32_t can_uiTicksToUs(uint32_t ticks) {
    // 625000 ticks are one second, so a tick is 1.6 us and 10 ticks are 16 us. The product needs
    // 64 bits because 32 overflow from 4295 ticks on. The result wraps to 0 at 2684354560 ticks.
    return uint32_t(uint64_t(ticks) * 1000000u / 625000u);
}

// Bits 4 and 5 hold the receive side, bits 2 and 3 the transmit side. Both bits together mean bus
// off and are tested first, since each single-bit test would match as well. 0x24 gives RxERR and
// TxWRN.
void can_busStateText(uint8_t s, const char** rx, const char** tx) {
    *rx = (s & 0x30) == 0x30 ? "BusOff" : (s & 0x20) ? "RxERR" : (s & 0x10) ? "RxWRN" : "RxOK";
    *tx = (s & 0x0C) == 0x0C ? "BusOff" : (s & 0x08) ? "TxERR" : (s & 0x04) ? "TxWRN" : "TxOK";
}

bool can_printBusState(uint8_t status) {
    const char *rx, *tx;
    can_busStateText(status, &rx, &tx);
    // With all four state bits clear both sides are OK, so nothing is printed and false is
    // returned. The battery voltage is read only for a message, and shows 65535 when that read
    // fails.
    if ((status & 0x3C) == 0) return false;
    PDU_PutUserMsg_INFO(0, "Bus State 0x%02x: %s (Rx), %s (Tx), vBatt:%d", status, rx, tx,
                        int(PDU_GetVBAT()));
    return true;
}

// ---- receive identifiers and filters ----

bool can_insertRxID(uint8_t protocolType, uint32_t id, ProtocolChannel* ch) {
    const uint8_t c = controllerOf(ch);
    if (c == NO_CONTROLLER) return false;
    Controller& k = g_can[c];
    // Asked before the search for duplicates, so with a full table even an identifier that is
    // already in it is refused.
    if (k.rxIdCount >= CAN_TABLE_MAX) {
        PDU_PutUserMsg_INFO(0, "%d can_insertRxID id=0x%lX refused: %u identifiers on CAN%d",
                            ch->link, static_cast<unsigned long>(id), unsigned(CAN_TABLE_MAX),
                            c + 1);
        return false;
    }
    for (uint32_t i = 0; i < k.rxIdCount; ++i) {
        const RxIdEntry& e = k.rxIds[i];
        // The channel itself is not compared. A second channel of the same link asking for the
        // same identifier and type gets true, and the entry stays with the first.
        if (e.id == id && e.protocolType == protocolType && e.link == ch->link) {
            PDU_PutUserMsg_INFO(0, "%d can_insertRxID id=0x%lX not unique!", ch->link,
                                static_cast<unsigned long>(id));
            return true;
        }
    }
    k.rxIds[k.rxIdCount++] = RxIdEntry{ch, protocolType, id, ch->link};
    return true;
}

bool can_removeRxID(uint8_t protocolType, uint32_t id, ProtocolChannel* ch) {
    const uint8_t c = controllerOf(ch);
    if (c == NO_CONTROLLER) return false;
    Controller& k = g_can[c];
    for (uint32_t i = 0; i < k.rxIdCount; ++i) {
        const RxIdEntry& e = k.rxIds[i];
        // Here the channel does count, so an entry made for another channel of the link stays. One
        // matching entry goes per call.
        if (e.ch == ch && e.protocolType == protocolType && e.id == id) {
            removeRxIdAt(k, i);
            return true;
        }
    }
    return false;
}

// Every entry of the channel and type goes: one left behind would point at a channel that is
// about to be freed.
bool can_removeAllRxID(uint8_t protocolType, ProtocolChannel* ch) {
    PDU_PutUserMsg_INFO(0, "can_removeAllRxID");
    const uint8_t c = controllerOf(ch);
    if (c == NO_CONTROLLER) return false;
    Controller& k = g_can[c];
    bool removed = false;
    // The index moves on only when nothing was removed, because a removal puts the unchecked last
    // entry at i.
    for (uint32_t i = 0; i < k.rxIdCount;) {
        const RxIdEntry& e = k.rxIds[i];
        if (e.ch == ch && e.protocolType == protocolType) {
            PDU_PutUserMsg_INFO(0, "ID %d removed", int(k.rxIds[k.rxIdCount - 1].id));
            removeRxIdAt(k, i);
            removed = true;
        } else {
            ++i;
        }
    }
    for (uint32_t i = 0; i < k.rxIdCount; ++i) {
        const RxIdEntry& e = k.rxIds[i];
        PDU_PutUserMsg_INFO(0, "rxID entry on CAN%d with number:%u rxID:%lx prot:%d ch:%p", c + 1,
                            unsigned(i), static_cast<unsigned long>(e.id), e.protocolType,
                            static_cast<void*>(e.ch));
    }
    // False when the channel had no entry of this type, which leaves the table as it was.
    return removed;
}

void can_insertFilters(PDU_eFilterKind kind, ProtocolChannel* ch, uint8_t passCount,
                       const FilterRecord* pass, uint8_t blockCount, const FilterRecord* block) {
    const uint8_t c = controllerOf(ch);
    if (c == NO_CONTROLLER) return;
    Controller& k = g_can[c];
    if (k.filterCount >= CAN_TABLE_MAX) {
        PDU_PutUserMsg_INFO(0, "%d can_insertFilters refused: %u filter sets on CAN%d", ch->link,
                            unsigned(CAN_TABLE_MAX), c + 1);
        return;
    }
    // A missing list counts as empty whatever count came with it. With both lists missing the set
    // has no filters and so passes every frame.
    if (!pass) passCount = 0;
    if (!block) blockCount = 0;
    if (passCount > CAN_FILTER_RECORDS_MAX || blockCount > CAN_FILTER_RECORDS_MAX)
        PDU_PutUserMsg_INFO(0, "%d %u pass and %u block filters: %u of each kept", ch->link,
                            passCount, blockCount, unsigned(CAN_FILTER_RECORDS_MAX));
    // Records over the limit are dropped, the first ones are kept. The arrays have no room for
    // more.
    if (passCount > CAN_FILTER_RECORDS_MAX) passCount = uint8_t(CAN_FILTER_RECORDS_MAX);
    if (blockCount > CAN_FILTER_RECORDS_MAX) blockCount = uint8_t(CAN_FILTER_RECORDS_MAX);
    FilterSet& s = k.filters[k.filterCount++];
    s.ch = ch;
    s.link = ch->link;
    // The kind doubles as the protocol type, and record uses it to find the callbacks for frames
    // this set lets through.
    s.protocolType = uint8_t(kind);
    s.passCount = passCount;
    s.blockCount = blockCount;
    for (uint8_t i = 0; i < passCount; ++i)
        s.pass[i] = can_stFilterOf(pass[i]);
    for (uint8_t i = 0; i < blockCount; ++i)
        s.block[i] = can_stFilterOf(block[i]);
}

void can_removeFilters(PDU_eFilterKind kind, ProtocolChannel* ch) {
    const uint8_t c = controllerOf(ch);
    if (c == NO_CONTROLLER) return;
    Controller& k = g_can[c];
    for (uint32_t i = 0; i < k.filterCount; ++i) {
        // Removes the first set that fits and stops, so a channel that inserted two sets of one
        // kind needs two calls.
        if (k.filters[i].ch == ch && k.filters[i].protocolType == uint8_t(kind)) {
            const uint32_t last = --k.filterCount;
            // The last set fills the gap, which changes the order in which channels are served.
            // The check spares copying the set onto itself.
            if (i != last) k.filters[i] = k.filters[last];
            return;
        }
    }
}

// ---- state for tests ----

uint32_t can_uiTxPending(uint8_t c) {
    // These queries answer a controller number outside the table with an empty value instead of
    // reading past g_can.
    return c < CAN_CONTROLLERS ? g_can[c].fill : 0;
}
uint16_t can_uiReferences(uint8_t c) {
    return c < CAN_CONTROLLERS ? g_can[c].refs : 0;
}
uint32_t can_uiRxIdCount(uint8_t c) {
    return c < CAN_CONTROLLERS ? g_can[c].rxIdCount : 0;
}
uint32_t can_uiFilterCount(uint8_t c) {
    return c < CAN_CONTROLLERS ? g_can[c].filterCount : 0;
}
bool can_bInitialized(uint8_t c) {
    return c < CAN_CONTROLLERS && g_can[c].initialized;
}
uint32_t can_uiFrameContext(uint8_t c) {
    return c < CAN_CONTROLLERS ? g_can[c].context : CAN_NO_CONTEXT;
}
uint32_t can_uiContextsInUse() {
    // Counts every slot in use, also those taken through can_allocContext by callers other than
    // initInternal.
    uint32_t n = 0;
    for (TLChannelHandle* h : g_contexts)
        n += h ? 1 : 0;
    return n;
}
