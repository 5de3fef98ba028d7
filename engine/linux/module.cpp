// Board functions of the VCI: the command-server connection around each PC client, the
// version check, voltages, the programming voltage on a K-Line pin, cable identification,
// ignition sense and the Ethernet switch, each by the board's hardware options.
#include "module.h"

#include "KLinEx.h"

#include "can_ifc.h"
#include "csd_client.h"
#include "board_files.h"
#include "hw_options.h"
#include "outside/tbvonda.h"

#include "pdu_engine.h"
#include "platform/clock.h"
#include "qclchunk/qclComm.h"
#include "version/version.h"

#include <cstdio>

namespace {

constexpr uint32_t FW_VERSION = VCI_VERSION_WORD;
// Exempts a kernel module from the comparison in PDU_GetFwVersion: this value is not reported as a
// mismatch.
constexpr uint32_t VERSION_NOT_READ = 0xFFFFFFFEu;
constexpr uint32_t RESULT_MINUS_1 = uint32_t(-1);
constexpr uint32_t RESULT_MINUS_2 = uint32_t(-2);
constexpr int32_t KEEPALIVE_PERIOD_MS = 30000;
constexpr uint32_t VELMO_VBAT_MV = 14000;

// Handle of the command-server connection, -1 while none is open.
int pCon = -1;
// Milliseconds counted towards the next keep-alive.
int32_t timePassed = 0;
// Changes only when EnableEthernet reports success, so that deinitModule can tell whether it has
// to switch off.
bool EthSwitchState = false;
// 0 or 1 for the K-Line that carries the programming voltage, -1 for none. While it is 0 or 1,
// that line's resource lock is held.
int iVProgKLine = -1;

// With either multiplexer option initModule opens no connection, so code that needs pCon has to
// ask this, or the options themselves, first.
bool noCommandServer() {
    return QueryCrvHwSwOpt(CRV_OPT_VELMO_MUX) != 0 || QueryCrvHwSwOpt(CRV_OPT_MUX) != 0;
}

// A blocking voltage reading of the command server; false when it failed (*result tells why).
bool readVoltage(int pin, long* mV, int32_t* result) {
    *mV = 0;
    *result = CS_PM_GetVoltage(pCon, pin, mV, 1);
    return *result == CSD_OK;
}

void writeMuxFile(const char* path, const char* text, const char* failure) {
    if (!plat::writeBoardFile(path, text)) printf("%s\n", failure);
}

int setKLinePin(int line, int pin) {
    return line == 0 ? SetKLine1Pin(pin) : SetKLine2Pin(pin);
}
int enableVProg(int line, int on) {
    return line == 0 ? EnableVProgKLine1(on) : EnableVProgKLine2(on);
}

} // namespace

// ---- process ----

int initFirmwareEngine() {
    return 0;
} // the VCI runs no platform firmware of its own

// The VCI's own ISO 15765 transport leaves the answer's timing to the engine.
bool PDU_bTransportTimesResponses() {
    return false;
}
void closeFirmwareEngine() {}

// ---- module connection ----

bool initModule() {
    if (QueryCrvHwSwOpt(CRV_OPT_MUX)) SetLED(LED_ON);
    if (noCommandServer()) return true;
    // A new connection starts with a full keep-alive period, without time left over from an
    // earlier client.
    timePassed = 0;
    int32_t r = CS_Conn_Open(&pCon);
    if (r != CSD_OK) {
        PDU_PutUserMsg_INFO(0, "opening CSD failed with: %d", int(r));
        return false;
    }
    return true;
}

// True means the keep-alive succeeded or the board has no command server. False also comes back
// while the period is still running, so it is not by itself a failure.
bool moduleKeepAlive(uint32_t elapsedMs) {
    if (noCommandServer()) return true;
    timePassed += int32_t(elapsedMs);
    if (timePassed < KEEPALIVE_PERIOD_MS) return false;
    int32_t r = CS_Conn_KeepAlive(pCon);
    if (r != CSD_OK) {
        printf("CSD keep alive failed with: %d\n", int(r));
        PDU_PutUserMsg_INFO(0, "CSD keep alive failed with: %d", int(r));
    }
    // Subtracting keeps the overshoot: two calls with 20000 ms reach 40000, send one keep-alive
    // and leave 10000 for the next. After a failure, too, the count has to fill up again before
    // another try.
    timePassed -= KEEPALIVE_PERIOD_MS;
    return r == CSD_OK;
}

void deinitModule() {
    if (QueryCrvHwSwOpt(CRV_OPT_MUX)) SetLED(LED_OFF);
    ReleaseLED();
    if (noCommandServer()) return;
    // A successful switch-off clears EthSwitchState, so a second teardown does not repeat it.
    if (EthSwitchState) PDU_SetEthSwitchState(0);
    // Called at client teardown and again at exit: only an open connection is closed.
    if (pCon < 0) return;
    int32_t r = CS_Conn_Close(pCon);
    pCon = -1;
    if (r != CSD_OK) PDU_PutUserMsg_INFO(0, "closing CSD connection failed with: %d", int(r));
}

// ---- version ----

uint32_t PDU_GetFwVersion() {
    // The library and the CAN module must carry the engine's version word, else the result is -2
    // as an unsigned value. A differing K-Line module is only printed and the check goes on.
    uint32_t qcl = qclGetVersion();
    if (qcl != FW_VERSION) {
        PDU_PutUserMsg_INFO(0, "ERROR: invalid qclCommLib version (%x != %x)!\n", qcl, FW_VERSION);
        printf("ERROR: invalid qclCommLib version (%x != %x PQJ)!\n", qcl, FW_VERSION);
        return RESULT_MINUS_2;
    }
    uint32_t kline = getVersion_klinemod();
    if (kline != FW_VERSION && kline != VERSION_NOT_READ)
        printf("ERROR: invalid klinemod kernel module version(%x != %x PQJ)!\n", kline, FW_VERSION);
    uint32_t can = can_getVersion();
    if (can != FW_VERSION && can != VERSION_NOT_READ) {
        PDU_PutUserMsg_INFO(0, "ERROR: invalid can_base kernel module version (%x != %x)!\n", can,
                            FW_VERSION);
        printf("ERROR: invalid can_base kernel module version (%x != %x PQJ)!\n", can, FW_VERSION);
        return RESULT_MINUS_2;
    }
    return FW_VERSION;
}

// ---- voltages ----

uint32_t PDU_GetVBAT() {
    if (QueryCrvHwSwOpt(CRV_OPT_VELMO_MUX)) return VELMO_VBAT_MV;
    if (QueryCrvHwSwOpt(CRV_OPT_MUX))
        return uint32_t(ReadValueFromFile("/proc/sys/baseboard/kl30"));
    long mV = 0;
    int32_t r = 0;
    // A failed reading comes back as 0xFFFFFFFF, which callers must tell apart from millivolts.
    return readVoltage(CSD_PIN_OBD16, &mV, &r) ? uint32_t(mV) : RESULT_MINUS_1;
}

uint32_t PDU_GetProgVoltage() {
    if (noCommandServer()) return 0;
    long mV = 0;
    int32_t r = 0;
    bool ok = readVoltage(CSD_PIN_VPRG, &mV, &r);
    PDU_PutUserMsg_INFO(0, "csd state: %d, VPrg=%d", int(r), int(mV));
    return ok ? uint32_t(mV) : RESULT_MINUS_1;
}

uint32_t PDU_SetProgVoltage(uint32_t voltage, uint32_t pin) {
    printf("PDU_SetProgVoltage (%d, %d)\n", int(voltage), int(pin));
    if (noCommandServer()) return 1;
    int level;
    // The voltage selects the level for SetupVProg: 16000 gives 1, 20000 gives 2, while 0 and
    // 0xFFFFFFFF both ask for off. Any other value is turned down before a line is locked or
    // switched.
    if (voltage == 16000)
        level = 1;
    else if (voltage == 20000)
        level = 2;
    else if (voltage == 0 || voltage == RESULT_MINUS_1)
        level = 0;
    else
        return PROGV_BAD_VOLTAGE;
    int obdPin = int(pin & 0xFF);
    if (level != 0) {
        // One line at a time: a second switch-on, even with another voltage, is refused until the
        // voltage has been switched off.
        if (iVProgKLine != -1) return PROGV_WRONG_STATE;
        int line;
        if (LockResource(TBV_RES_KLINE1) == 1)
            line = 0;
        else if (LockResource(TBV_RES_KLINE2) == 1)
            line = 1;
        else
            return PROGV_NO_LINE;
        // The pin is selected first and gets 5 ms before the voltage is enabled on the line; the
        // level follows last.
        setKLinePin(line, obdPin);
        plat::sleepUs(5000);
        enableVProg(line, 1);
        SetupVProg(level);
        iVProgKLine = line;
        return 0;
    }
    if (iVProgKLine == -1) return PROGV_WRONG_STATE;
    // The line recorded at switch-on decides which lock is released below; the caller does not
    // name it.
    int line = iVProgKLine;
    setKLinePin(line, obdPin);
    plat::sleepUs(5000);
    enableVProg(line, 0);
    SetupVProg(0);
    UnlockResource(line == 0 ? TBV_RES_KLINE1 : TBV_RES_KLINE2);
    iVProgKLine = -1;
    return 0;
}

// The engine link's IOCTL carries no pin yet: the voltage is routed to no pin.
uint32_t PDU_SetProgVoltage(uint32_t voltage) {
    return PDU_SetProgVoltage(voltage, 0);
}

// ---- cable and ignition ----

uint32_t PDU_GetCableID() {
    long volts[2];
    const int pins[2] = {CSD_PIN_ID1, CSD_PIN_ID2};
    for (int i = 0; i < 2; ++i) {
        long mV = 0;
        int32_t r = 0;
        if (readVoltage(pins[i], &mV, &r)) {
            // Rounds to whole volts: 2499 mV gives 2, 2500 mV gives 3.
            volts[i] = (mV + 500) / 1000;
        } else {
            // 15 occurs in none of the pairs below, so a pin that could not be read leads to -2.
            volts[i] = 15;
            printf("PDU_GetCableID failed with status: %i \n", int(r));
        }
    }
    long id1 = volts[0], id2 = volts[1];
    long id;
    // The pair of rounded voltages selects the cable: 3100 mV and 3900 mV become 3 and 4, hence
    // 8003. The pair 4 and 4 gives -1 and an unlisted pair -2; both are returned as large unsigned
    // values.
    if (id1 == 2 && id2 == 2)
        id = 8016;
    else if (id2 == 4 && id1 == 1)
        id = 8001;
    else if (id2 == 4 && id1 == 3)
        id = 8003;
    else if (id1 == 4 && id2 == 4)
        id = -1;
    else
        id = -2;
    PDU_PutUserMsg_INFO(0, "Cable Voltages: %ld %ld => Cable ID: %ld", id1, id2, id);
    return uint32_t(id);
}

uint32_t PDU_GetIgnitionSenseSate(uint32_t pin) {
    if (QueryCrvHwSwOpt(CRV_OPT_VELMO_MUX)) return RESULT_MINUS_2;
    if (QueryCrvHwSwOpt(CRV_OPT_MUX))
        return ReadValueFromFile("/proc/sys/baseboard/kl15") > 8000 ? 1 : 0;
    // Pins 0 and 8 lead to the same reading of OBD pin 8. The multiplexer boards above answer
    // without looking at the pin.
    if (pin != 0 && pin != 8) {
        PDU_PutUserMsg_INFO(0, "Pin (%d) invalid for ignition sense", int(pin));
        return RESULT_MINUS_2;
    }
    long v1 = 0, v2 = 0;
    int32_t r = 0;
    if (!readVoltage(CSD_PIN_OBD16, &v1, &r) || !readVoltage(CSD_PIN_OBD8, &v2, &r))
        return RESULT_MINUS_2;
    PDU_PutUserMsg_INFO(0, "IgnitionSenseSate v1=%ld (pin: 16), v2=%ld (pin: %d)", v1, v2,
                        CSD_PIN_OBD8);
    long diff = v2 - v1;
    // Ignition counts as on when pin 8 has at least 5000 mV and differs from pin 16 by at most
    // 1999 mV. With 12000 mV on pin 16, 11500 gives 1, while 9000 differs by -3000 and gives 0.
    return v2 > 4999 && diff <= 1999 && diff >= -1999 ? 1 : 0;
}

// ---- Ethernet switch ----

uint32_t PDU_SetEthSwitchState(uint32_t state) {
    if (QueryCrvHwSwOpt(CRV_OPT_VELMO_MUX)) {
        const char* s = state == 0 ? "off" : "on";
        char text[8];
        snprintf(text, sizeof text, "%s\n", s);
        if (!plat::writeBoardFile("/proc/sys/velmo_mux/eth_en", text))
            printf("switch ethernet %s failed\n", s);
        return 0;
    }
    if (QueryCrvHwSwOpt(CRV_OPT_MUX)) {
        bool on = state != 0;
        // These two writes are the same for on and off; only eth_act and eth_en follow the state.
        // A failed write is printed and the remaining ones still run.
        writeMuxFile("/proc/sys/mux/vfet_en", "1\n", "mux vfet failed");
        writeMuxFile("/proc/sys/mux/can2_en", "0\n", "mux can2 failed");
        if (!plat::writeBoardFile("/proc/sys/mux/eth_act", on ? "1\n" : "0\n"))
            printf("switch ethernet activation %s failed\n", on ? "on" : "off");
        if (!plat::writeBoardFile("/proc/sys/mux/eth_en", on ? "1\n" : "0\n"))
            printf("switch ethernet pins %s failed\n", on ? "on" : "off");
        return 0;
    }
    if (state != 0 && state != 1) {
        PDU_PutUserMsg_INFO(0, "Switch ethernet state to %d failed", int(state));
        return 0;
    }
    // Non-zero counts as success here. On 0 EthSwitchState keeps its old value, so a failed
    // switch-off is tried again at teardown.
    int r = EnableEthernet(state == 1 ? 1 : 0);
    if (r != 0)
        EthSwitchState = state == 1;
    else
        PDU_PutUserMsg_INFO(0, "Switch ethernet state to %d failed", int(state));
    return uint32_t(r);
}
