// The simulation platform's two in-process CAN controllers (0 = CAN1, 1 = CAN2): reference
// counting of the links that use a controller, its physical set, the filter entries the links
// enter, and refusals that tests switch on. No frames travel here; ISO 15765 traffic is the
// transport double's (SimTransport.h).
#pragma once
#include "pdu_platform.h"

#include <cstdint>
#include <vector>

namespace engsim {

constexpr uint8_t SIM_CAN_CONTROLLERS = 2;

struct SimCanFilterEntry {
    const ProtocolChannel* channel;
    uint16_t link;
    uint32_t kind; // 1 ISO 15765, 3 raw CAN
    std::vector<FilterRecord> pass;
    std::vector<FilterRecord> block;
};

struct SimCanControllerInfo {
    uint32_t references = 0; // links holding the controller (can_bInit without can_bDeinit)
    bool lowSpeed = false;   // how the first reference opened it
    CanPhysParams params{};  // the physical set in use
    bool paramsSet = false;  // set by an application since can_iOpen
    uint32_t clearPendingTxCalls = 0;
    uint32_t acquireBusStateCalls = 0;
    std::vector<SimCanFilterEntry> filters;
};

class SimCan {
  public:
    // Both controllers closed, default physical set (500000 baud, sample point 80, sync jump
    // width 15), no refusals, no filters, counters 0.
    static void reset();

    // While set, can_bInit on that controller fails (the engine refuses the open with 15).
    static void setInitRefused(uint8_t controller, bool refused);
    static void setMonitorInitRefused(bool refused);
    // Result of can_iOpen (non-zero makes the engine's initialisation fail).
    static void setOpenResult(int result);
    static void setKL15Value(int32_t value); // -1 not available (default), 0 off, 1 on
    // What can_getCanStatus reports of a controller (zeros by default), or that it fails.
    static void setStatus(uint8_t controller, const PDU_tCanStatus& status);
    static void setStatusFails(bool fails);

    // Which controller a link uses. Without a resolver the core's link table is asked when the
    // core is linked in, else every link uses controller 0.
    using ControllerOf = uint8_t (*)(uint16_t link);
    static void setControllerOf(ControllerOf resolver);

    static SimCanControllerInfo controller(uint8_t controller);
    static bool monitoringOpen();
    static uint32_t taskRuns(); // can_vTask calls
    static uint32_t kl15Starts();
    static uint32_t kl15Stops();
};

} // namespace engsim
