// Process, module and board functions of the simulated VCI.
#include "engsim/SimBoard.h"
#include "sim_script.h"

#include "pdu_platform.h"
#include "version/version.h"

#include <atomic>
#include <cstdio>

namespace engsim {
namespace {

constexpr uint32_t SIM_FW_VERSION = VCI_VERSION_WORD;

std::atomic<uint32_t> g_vbat{12000};
std::atomic<uint32_t> g_progVoltage{12000};
std::atomic<uint32_t> g_cableId{8016};
std::atomic<uint32_t> g_ignitionPin0{1};
std::atomic<uint32_t> g_ignitionPin8{1};
std::atomic<uint32_t> g_ethSwitchResult{1};
std::atomic<int> g_firmwareResult{0};
std::atomic<bool> g_moduleInitResult{true};
std::atomic<uint32_t> g_lastProgRequest{0};
std::atomic<int64_t> g_lastEthState{-1};
std::atomic<uint32_t> g_keepAliveMs{0};

} // namespace

void SimBoard::reset() {
    g_vbat = 12000;
    g_progVoltage = 12000;
    g_cableId = 8016;
    g_ignitionPin0 = 1;
    g_ignitionPin8 = 1;
    g_ethSwitchResult = 1;
    g_firmwareResult = 0;
    g_moduleInitResult = true;
    g_lastProgRequest = 0;
    g_lastEthState = -1;
    g_keepAliveMs = 0;
}

void SimBoard::setVbat(uint32_t mV) {
    g_vbat = mV;
}
void SimBoard::setProgVoltage(uint32_t mV) {
    g_progVoltage = mV;
}
void SimBoard::setCableId(uint32_t id) {
    g_cableId = id;
}
void SimBoard::setIgnition(uint32_t pin, uint32_t state) {
    (pin == 8 ? g_ignitionPin8 : g_ignitionPin0) = state;
}
void SimBoard::setEthSwitchResult(uint32_t result) {
    g_ethSwitchResult = result;
}
void SimBoard::setFirmwareResult(int result) {
    g_firmwareResult = result;
}
void SimBoard::setModuleInitResult(bool ok) {
    g_moduleInitResult = ok;
}
uint32_t SimBoard::lastProgVoltageRequest() {
    return g_lastProgRequest;
}
int64_t SimBoard::lastEthSwitchState() {
    return g_lastEthState;
}
uint32_t SimBoard::keepAliveMs() {
    return g_keepAliveMs;
}

} // namespace engsim

int initFirmwareEngine() {
    printf("Locating firmware engine\n");
    // A scripted ECU named in the environment must be readable, or the engine would silently
    // answer nothing.
    if (!engsim::loadScriptFromEnvironment()) return 4;
    printf("Booting firmware engine\n");
    return engsim::g_firmwareResult;
}

void closeFirmwareEngine() {
    printf("closing firmware connection \n");
}

bool initModule() {
    return engsim::g_moduleInitResult;
}

// The scripted transport stands for the PC build's transport layer, which times the answers
// to the requests it sends; tests script a time-out where they want one.
bool PDU_bTransportTimesResponses() {
    return true;
}

bool PDU_bPlatformWorkPending() {
    return false;
}

// The PC build answers every IOCTL in the core's form and keeps no memory report.
bool PDU_bPlatformIoctl(uint8_t, const VCI_tIoctl&, uint32_t*, uint32_t*) {
    return false;
}
void memoryLogging(const char*) {}

bool moduleKeepAlive(uint32_t elapsedMs) {
    engsim::g_keepAliveMs += elapsedMs;
    return true;
}

void deinitModule() {
    PDU_SetEthSwitchState(0);
}

uint32_t PDU_GetFwVersion() {
    return engsim::SIM_FW_VERSION;
}

uint32_t PDU_GetVBAT() {
    return engsim::g_vbat;
}

uint32_t PDU_SetProgVoltage(uint32_t voltage) {
    engsim::g_lastProgRequest = voltage;
    return 1;
}

uint32_t PDU_GetProgVoltage() {
    return engsim::g_progVoltage;
}

uint32_t PDU_GetCableID() {
    return engsim::g_cableId;
}

uint32_t PDU_GetIgnitionSenseSate(uint32_t pin) {
    return pin == 8 ? engsim::g_ignitionPin8 : engsim::g_ignitionPin0;
}

uint32_t PDU_SetEthSwitchState(uint32_t state) {
    engsim::g_lastEthState = state;
    return engsim::g_ethSwitchResult;
}
