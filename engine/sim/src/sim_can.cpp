// The CAN layer of the simulated VCI: two controllers held by reference counts, their physical
// sets and filter tables. Everything runs on the engine's main thread; the lock only guards
// tests that inspect the controllers from another thread.
#include "engsim/SimCan.h"
#include "engsim/SimCanFrames.h"
#include "engsim/SimClock.h"
#include "sim_script.h"

#include "pdu_engine.h"

#include <algorithm>
#include <mutex>

// The core's accessor, used when the core is linked in; a weak reference keeps this library
// free of a link-time dependency on the core.
uint8_t getControlerNumber(uint8_t link) __attribute__((weak));

namespace engsim {
namespace {

// A fresh Controller starts with this set, and can_uiGetComParams also reports it for a link that
// maps to no controller.
constexpr CanPhysParams SIM_CAN_DEFAULT_PARAMS{0, 500000, 80, 15, 0, 0};

// One entry per successful can_bInit. The channel pointer is only compared, not followed, and the
// link is stored beside it so that a reference can still be matched once the link has another
// channel.
struct Holder {
    const ProtocolChannel* channel;
    uint16_t link;
};

// The size of holders is the reference count. lowSpeed keeps its value after the last release, but
// binds nobody until a new first holder sets it again.
struct Controller {
    std::vector<Holder> holders;
    bool lowSpeed = false;
    CanPhysParams params = SIM_CAN_DEFAULT_PARAMS;
    bool paramsSet = false;
    bool initRefused = false;
    uint32_t clearPendingTxCalls = 0;
    uint32_t acquireBusStateCalls = 0;
    std::vector<SimCanFilterEntry> filters;
};

// Two lifetimes meet here: can_iOpen and can_iClose renew the controllers (except initRefused) and
// monitorOpen, while the other members last until SimCan::reset.
struct CanState {
    Controller ctrl[SIM_CAN_CONTROLLERS];
    bool monitorRefused = false;
    bool monitorOpen = false;
    int openResult = 0;
    int32_t kl15Value = -1;
    uint32_t taskRuns = 0;
    uint32_t kl15Starts = 0;
    uint32_t kl15Stops = 0;
    SimCan::ControllerOf resolver = nullptr;
    PDU_tCanStatus status[SIM_CAN_CONTROLLERS] = {};
    bool statusFails = false;
};

// Guards g_can. It is not recursive, so controllerOf and resetControllers take no lock themselves
// and need a caller that holds it.
std::mutex g_mutex;
CanState g_can;

// 0xFF for a controller number the simulated VCI does not have.
uint8_t controllerOf(const ProtocolChannel* ch) {
    uint8_t c = 0;
    // The resolver runs under g_mutex and must not call SimCan or the can_ functions, which would
    // lock it again. Without the core linked in, the weak getControlerNumber has a null address
    // and controller 0 stays. The link is checked before it is narrowed, since uint8_t would turn
    // link 256 into link 0.
    if (g_can.resolver)
        c = g_can.resolver(ch->link);
    else if (getControlerNumber && ch->link < PDU_NUM_LINKS)
        c = getControlerNumber(uint8_t(ch->link));
    return c < SIM_CAN_CONTROLLERS ? c : 0xFF;
}

// Listen-only counts too: a controller that stops acknowledging breaks the other links' traffic.
bool sameBusValues(const CanPhysParams& a, const CanPhysParams& b) {
    return a.byte0 == b.byte0 && a.baudrate == b.baudrate && a.samplePoint == b.samplePoint &&
           a.syncJumpWidth == b.syncJumpWidth && a.samplesPerBit == b.samplesPerBit &&
           a.listenOnly == b.listenOnly;
}

void resetControllers() {
    for (Controller& c : g_can.ctrl) {
        // A refusal set by a test has to survive the engine's own can_iOpen, or it would be gone
        // before the first can_bInit could meet it.
        bool refused = c.initRefused;
        c = Controller{};
        c.initRefused = refused;
    }
}

} // namespace

// Unlike can_iOpen, this also drops refusals, the resolver, the status values and the task and
// KL15 counters.
void SimCan::reset() {
    std::lock_guard lock(g_mutex);
    g_can = CanState{};
    SimCanFrames::reset();
}

void SimCan::setInitRefused(uint8_t controller, bool refused) {
    std::lock_guard lock(g_mutex);
    if (controller < SIM_CAN_CONTROLLERS) g_can.ctrl[controller].initRefused = refused;
}

void SimCan::setMonitorInitRefused(bool refused) {
    std::lock_guard lock(g_mutex);
    g_can.monitorRefused = refused;
}

void SimCan::setOpenResult(int result) {
    std::lock_guard lock(g_mutex);
    g_can.openResult = result;
}

void SimCan::setKL15Value(int32_t value) {
    std::lock_guard lock(g_mutex);
    g_can.kl15Value = value;
}

void SimCan::setControllerOf(ControllerOf resolver) {
    std::lock_guard lock(g_mutex);
    g_can.resolver = resolver;
}

SimCanControllerInfo SimCan::controller(uint8_t controller) {
    std::lock_guard lock(g_mutex);
    SimCanControllerInfo info;
    // An unknown controller gives an info without references or filters instead of an error.
    if (controller >= SIM_CAN_CONTROLLERS) return info;
    const Controller& c = g_can.ctrl[controller];
    info.references = uint32_t(c.holders.size());
    info.lowSpeed = c.lowSpeed;
    info.params = c.params;
    info.paramsSet = c.paramsSet;
    info.clearPendingTxCalls = c.clearPendingTxCalls;
    info.acquireBusStateCalls = c.acquireBusStateCalls;
    info.filters = c.filters;
    return info;
}

void SimCan::setStatus(uint8_t controller, const PDU_tCanStatus& status) {
    std::lock_guard lock(g_mutex);
    if (controller < SIM_CAN_CONTROLLERS) g_can.status[controller] = status;
}

void SimCan::setStatusFails(bool fails) {
    std::lock_guard lock(g_mutex);
    g_can.statusFails = fails;
}

bool SimCan::monitoringOpen() {
    std::lock_guard lock(g_mutex);
    return g_can.monitorOpen;
}

uint32_t SimCan::taskRuns() {
    std::lock_guard lock(g_mutex);
    return g_can.taskRuns;
}

uint32_t SimCan::kl15Starts() {
    std::lock_guard lock(g_mutex);
    return g_can.kl15Starts;
}

uint32_t SimCan::kl15Stops() {
    std::lock_guard lock(g_mutex);
    return g_can.kl15Stops;
}

} // namespace engsim

using engsim::g_can;
using engsim::g_mutex;

int can_iOpen() {
    // The engine opens its CAN layer once at start; a scripted ECU is loaded here at the latest.
    if (!engsim::loadScriptFromEnvironment()) return 4;
    // Taken only after the script is loaded. A failed load returns 4 with the controllers
    // untouched, whereas a non-zero openResult is returned after they have been reset.
    std::lock_guard lock(g_mutex);
    engsim::resetControllers();
    g_can.monitorOpen = false;
    return g_can.openResult;
}

int can_iClose() {
    std::lock_guard lock(g_mutex);
    engsim::resetControllers();
    g_can.monitorOpen = false;
    return 0;
}

void can_vTask() {
    {
        // Held for the counter only: the frames' task runs unlocked, so that code it reaches can
        // call the can_ functions without blocking on g_mutex.
        std::lock_guard lock(g_mutex);
        ++g_can.taskRuns;
    }
    engsim::SimCanFrames::runTask();
}

bool can_bInit(ProtocolChannel* ch, uint8_t /*bus1*/, uint8_t /*bus2*/, uint8_t lowSpeed) {
    if (!ch) return false;
    uint8_t id;
    bool refused;
    {
        std::lock_guard lock(g_mutex);
        id = engsim::controllerOf(ch);
        // Must be decided before ctrl is indexed, as 0xFF lies outside the array.
        if (id == 0xFF) {
            refused = true;
        } else {
            engsim::Controller& c = g_can.ctrl[id];
            // Low speed exists on CAN2 only, and a controller runs at one speed for all its links.
            refused = c.initRefused || (lowSpeed && id == 0) ||
                      (!c.holders.empty() && c.lowSpeed != bool(lowSpeed));
            if (!refused) {
                // Only the first holder chooses the speed. If link 3 holds CAN2 at high speed, a
                // low-speed open by link 5 is refused until link 3 has released it.
                if (c.holders.empty()) c.lowSpeed = lowSpeed != 0;
                // Duplicates are kept: a channel opened twice counts as two references and needs
                // two can_bDeinit calls.
                c.holders.push_back({ch, ch->link});
            }
        }
    }
    // Reported after the lock is released. An unknown controller is printed as CAN0, because 0xFF
    // + 1 would read CAN256.
    if (refused)
        PDU_PutUserMsg_INFO(0, "SIQuasarControlService CAN%d failed with %d",
                            id == 0xFF ? 0 : id + 1, -1);
    return !refused;
}

// Releases at most one reference and reports success even when none is found. Both controllers are
// searched instead of asking controllerOf, so a changed link assignment does not matter. Filter
// entries stay until can_removeFilters or a controller reset.
bool can_bDeinit(uint32_t /*protocolType*/, ProtocolChannel* ch) {
    if (!ch) return true;
    std::lock_guard lock(g_mutex);
    // The exact channel first; a link whose default channel was replaced still releases its own.
    for (engsim::Controller& c : g_can.ctrl) {
        auto it = std::find_if(c.holders.begin(), c.holders.end(),
                               [ch](const engsim::Holder& h) { return h.channel == ch; });
        if (it != c.holders.end()) {
            c.holders.erase(it);
            return true;
        }
    }
    // Runs only after the exact search has failed on both controllers. In a single combined pass,
    // another channel of the same link on CAN1 could be released in place of the exact one on
    // CAN2.
    for (engsim::Controller& c : g_can.ctrl) {
        auto it = std::find_if(c.holders.begin(), c.holders.end(),
                               [ch](const engsim::Holder& h) { return h.link == ch->link; });
        if (it != c.holders.end()) {
            c.holders.erase(it);
            return true;
        }
    }
    return true;
}

bool can_bInitCan4Mon() {
    std::lock_guard lock(g_mutex);
    // A refusal leaves monitorOpen as it was, so a monitor that is already open stays open.
    if (g_can.monitorRefused) return false;
    g_can.monitorOpen = true;
    return true;
}

int can_getCanStatus(uint8_t controller, PDU_tCanStatus* out) {
    std::lock_guard lock(g_mutex);
    if (!out || controller >= engsim::SIM_CAN_CONTROLLERS) return -1;
    if (g_can.statusFails) {
        // What a failing driver leaves behind must not reach the PC.
        out->status1 = 0xEE;
        return -1;
    }
    *out = g_can.status[controller];
    return 0;
}

bool can_bDeinitCan4Mon() {
    std::lock_guard lock(g_mutex);
    g_can.monitorOpen = false;
    return true;
}

uint32_t can_uiSetComParams(const CanPhysParams* set, uint32_t /*protocolType*/,
                            ProtocolChannel* ch) {
    // A baud rate of 0 is refused like a missing set or channel, and the controller keeps its
    // values.
    if (!set || !ch || set->baudrate == 0) return 0;
    uint8_t id;
    uint32_t others = 0;
    bool equal;
    {
        std::lock_guard lock(g_mutex);
        id = engsim::controllerOf(ch);
        if (id == 0xFF) return 0;
        engsim::Controller& c = g_can.ctrl[id];
        // Counts references of other links, not the links themselves: with holders of links 3, 3,
        // 5 and 5, a call for link 3 gives 2. The caller's own references do not stand in its way,
        // and it need not hold any.
        for (const engsim::Holder& h : c.holders)
            others += h.link != ch->link;
        // Compared with the set in use even if that is still the default: while another link holds
        // the controller, 250000 baud is refused against the initial 500000.
        equal = engsim::sameBusValues(c.params, *set);
        if (others == 0 || equal) {
            c.params = *set;
            c.paramsSet = true;
        }
    }
    // id, others and equal were copied out under the lock, so the messages can be sent without
    // holding it.
    if (others > 0 && !equal) {
        // Changing the bit timing under other links would break their traffic.
        PDU_PutUserMsg_INFO(0,
                            "Warning: The application tried to set NEW can params, but CAN%d is "
                            "already in use by %d further references",
                            id + 1, int(others));
        return 0;
    }
    if (others > 0)
        PDU_PutUserMsg_INFO(0,
                            "The application tried to set EQUAL can params, but CAN%d is already "
                            "in use by %d references",
                            id + 1, int(others));
    PDU_PutUserMsg_INFO(0, "CAN%d initialized with %d baud", id + 1, int(set->baudrate));
    return 1;
}

void can_uiGetComParams(ProtocolChannel* ch, CanPhysParams* out) {
    if (!ch || !out) return;
    std::lock_guard lock(g_mutex);
    uint8_t id = engsim::controllerOf(ch);
    *out = id == 0xFF ? engsim::SIM_CAN_DEFAULT_PARAMS : g_can.ctrl[id].params;
}

void can_insertFilters(PDU_eFilterKind kind, ProtocolChannel* ch, uint8_t passCount,
                       const FilterRecord* pass, uint8_t blockCount, const FilterRecord* block) {
    if (!ch) return;
    std::lock_guard lock(g_mutex);
    uint8_t id = engsim::controllerOf(ch);
    if (id == 0xFF) return;
    engsim::SimCanFilterEntry e{ch, ch->link, kind, {}, {}};
    // A null list gives an empty one whatever its count says, and a longer list is cut to
    // PDU_FILTER_MAX records.
    if (pass) e.pass.assign(pass, pass + std::min<int>(passCount, PDU_FILTER_MAX));
    if (block) e.block.assign(block, block + std::min<int>(blockCount, PDU_FILTER_MAX));
    // One entry per channel and kind: entering the filters again replaces them.
    auto& filters = g_can.ctrl[id].filters;
    std::erase_if(filters, [&](const engsim::SimCanFilterEntry& f) {
        return f.channel == ch && f.kind == kind;
    });
    filters.push_back(std::move(e));
}

// Searches both controllers, so the entry is found even if the link's controller has changed
// since. A null channel removes nothing, because can_insertFilters enters none.
void can_removeFilters(PDU_eFilterKind kind, ProtocolChannel* ch) {
    std::lock_guard lock(g_mutex);
    for (engsim::Controller& c : g_can.ctrl)
        std::erase_if(c.filters, [&](const engsim::SimCanFilterEntry& f) {
            return f.channel == ch && f.kind == kind;
        });
}

uint32_t can_getTimestamp() {
    // Keeps the low 32 bits, so the stamp wraps after about 71.6 minutes: 4294967301 µs is
    // returned as 5.
    return uint32_t(engsim::SimClock::nowUs());
}

void can_clear_pending_tx(uint8_t controller) {
    std::lock_guard lock(g_mutex);
    if (controller < engsim::SIM_CAN_CONTROLLERS) ++g_can.ctrl[controller].clearPendingTxCalls;
}

void can_acquireBusState(uint8_t controller) {
    std::lock_guard lock(g_mutex);
    if (controller < engsim::SIM_CAN_CONTROLLERS) ++g_can.ctrl[controller].acquireBusStateCalls;
}

void can_KL15ViaCAN2Start() {
    std::lock_guard lock(g_mutex);
    ++g_can.kl15Starts;
}

void can_KL15ViaCAN2Stop() {
    std::lock_guard lock(g_mutex);
    ++g_can.kl15Stops;
}

int32_t can_KL15ViaCAN2GetValue() {
    std::lock_guard lock(g_mutex);
    // Comes from setKL15Value alone; the start and stop calls are counted but do not affect it.
    return g_can.kl15Value;
}
