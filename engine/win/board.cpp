// The board functions of the PC engine on its one device: versions, voltages, cable identity,
// ignition sense and the Ethernet switch of the Vireo driver. A failed read answers its fixed
// value (65535 mV, cable -2) and never a value read before.
#include "can_win.h"

#include "pdu_engine.h"

#include "platform/vireo_device.h"

#include <cstdio>

namespace {

constexpr uint32_t FW_VERSION = 0x01081000;
constexpr uint32_t PROG_VOLTAGE_MV = 12000;
constexpr uint32_t VOLTAGE_FAILED = 65535;
constexpr uint32_t NO_IDENTITY = uint32_t(-2);
constexpr uint32_t IGNITION_MIN_MV = 5000;
constexpr uint32_t IGNITION_SPREAD_MV = 2000;
constexpr uint32_t VIREO_ETH_SWITCH = 0x80002620;

TLDeviceContext* g_device = nullptr;
bool g_clientModule = false; // a client's module started and not yet stopped

uint32_t readVoltage(TLStatus (*read)(TLDeviceContext*, uint16_t*), const char* failure) {
    uint16_t mv = 0;
    const TLStatus r = read(g_device, &mv);
    if (r != TL_OK) {
        PDU_PutUserMsg_INFO(0, failure, int(r));
        return VOLTAGE_FAILED;
    }
    return mv;
}

} // namespace

TLDeviceContext* PDU_pstEngineDevice() {
    return g_device;
}

TLDeviceContext** PDU_ppstEngineDevice() {
    return &g_device;
}

bool initModule() {
    g_clientModule = true;
    return true;
}

bool moduleKeepAlive(uint32_t) {
    return true;
}

// Once per client: the end of the engine stops a module the last client's end stopped already.
void deinitModule() {
    if (!g_clientModule) return;
    g_clientModule = false;
    PDU_SetEthSwitchState(0);
}

uint32_t PDU_GetFwVersion() {
    return FW_VERSION;
}

uint32_t PDU_GetVBAT() {
    return readVoltage(BICGetBatteryVoltage, "reading vbat failed with %d");
}

uint32_t PDU_GetProgVoltage() {
    return PROG_VOLTAGE_MV;
}

uint32_t PDU_SetProgVoltage(uint32_t) {
    return 1;
}

uint32_t PDU_GetCableID() {
    uint16_t number = 0;
    const TLStatus r = BICGetCableType(g_device, &number);
    if (r != TL_OK) {
        PDU_PutUserMsg_INFO(0, "requesting cable ID failed (%d)", int(r));
        number = 65535;
    }
    uint32_t id;
    switch (number) {
    case 16:
        id = 8016;
        break;
    case 1:
        id = 8001;
        break;
    case 81:
        id = 8003;
        break;
    default:
        id = NO_IDENTITY;
        break;
    }
    PDU_PutUserMsg_INFO(0, "internal cable number %d maps to cable ID %d", int(number), int(id));
    return id;
}

// The ignition line against the battery: on when it is at least 5,000 mV and within 2,000 mV
// of the battery. The line is the system interface's pin 0 whatever pin was asked for.
uint32_t PDU_GetIgnitionSenseSate(uint32_t pin) {
    if (pin != 0 && pin != 8) {
        PDU_PutUserMsg_INFO(0, "Pin (%d) invalid for ignition sense", int(pin));
        return NO_IDENTITY;
    }
    const long v1 = long(readVoltage(BICGetBatteryVoltage, "reading vbat failed with %d"));
    const long v2 = long(readVoltage(BICGetPinVoltage, "reading kl15 failed with %d"));
    if (v2 < long(IGNITION_MIN_MV)) {
        PDU_PutUserMsg_INFO(0,
                            "IgnitionSenseSate voltage too low v1=%ld (pin: 16), v2=%ld "
                            "(<5000mV,pin: %d), ignition=%d",
                            v1, v2, int(pin), 0);
        return 0;
    }
    const long spread = v1 > v2 ? v1 - v2 : v2 - v1;
    const uint32_t on = spread < long(IGNITION_SPREAD_MV) ? 1 : 0;
    PDU_PutUserMsg_INFO(0, "IgnitionSenseSate v1=%ld (pin: 16), v2=%ld (pin: %d), ignition=%d", v1,
                        v2, int(pin), int(on));
    return on;
}

// The switch command carries 0 whatever state was asked for, as the driver expects it.
uint32_t PDU_SetEthSwitchState(uint32_t) {
    plat::VireoDevice vireo;
    if (!vireo.open()) {
        PDU_PutUserMsg_INFO(0, "Could not initiate vireo driver");
        return 0;
    }
    vireo.control(VIREO_ETH_SWITCH, 0);
    vireo.close();
    return 0;
}

bool PDU_bTransportTimesResponses() {
    return true;
}

// Every IOCTL in the core's form; no memory report.
bool PDU_bPlatformIoctl(uint8_t, const VCI_tIoctl&, uint32_t*, uint32_t*) {
    return false;
}

void memoryLogging(const char*) {}
