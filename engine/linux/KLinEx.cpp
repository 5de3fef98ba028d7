/*
 * Shares the board's K-Lines among links by two separate counts per line: one for the routing to
 * an OBD pin, one for the open module device. The first routing reference sets up the line in the
 * way the hardware options select, and later ones only count. Sends and bus parameters use the
 * handle that KLine_bAcquireDevice stored, so they fail until a link has acquired the device.
 * KLine_iClose drops both counts whatever their values.
 */
#include "KLinEx.h"

#include "board_files.h"
#include "hw_options.h"
#include "kline_dev.h"
#include "module.h"
#include "outside/tbvonda.h"

#include "cpsets/comparam_sets.h"
#include "pdu_engine.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

int g_klineDrvHandle[KLINE_LINES] = {-1, -1};

namespace {

// Channels that hold the routing of a line; counted apart from deviceRefs, because a line can be
// routed before its device is opened.
uint16_t numberOfKlineResourceRefs[KLINE_LINES];
uint16_t deviceRefs[KLINE_LINES];
// 0 stands for no pin held. The full value is kept, but the lock calls get its low byte.
uint32_t usedPin[KLINE_LINES];
uint32_t uiVersion_klinemod = KLINE_VERSION_NOT_READ;

constexpr useconds_t VPROG_SETTLE_US = 5000;

bool boardLibrary() {
    return CRV_bBoardLibrary();
}

int devicePath(uint8_t line, char* out, size_t n) {
    return snprintf(out, n, KLINEMOD_DEVICE_FMT, int(line) + 1);
}

void muxWrite(const char* path, const char* text, const char* failure) {
    if (!plat::writeBoardFile(path, text)) printf("%s\n", failure);
}

// A pin the line no longer needs is given back to the board.
void forgetPin(uint8_t line) {
    if (usedPin[line] != 0) UnlockResourceOBDPin(int(usedPin[line] & 0xFF));
    usedPin[line] = 0;
}

// Takes the serial lock, then the pin lock, then switches the multiplexer; a step that fails gives
// back the locks taken before it.
bool routeByBoardLibrary(uint8_t line, uint32_t pin) {
    if (kline_lockSerial(line, true) != 1) {
        printf("error on locking KLine %d\n", int(line));
        return false;
    }
    // A pin still noted from earlier is unlocked before its number is overwritten, or nothing
    // would remember to release it.
    forgetPin(line);
    usedPin[line] = pin;
    if (LockResourceOBDPin(int(pin & 0xFF)) != 1) {
        printf("error on locking resource %ld\n", long(pin));
        // Cleared by hand and not through forgetPin, which would unlock a pin this line did not
        // get.
        usedPin[line] = 0;
        kline_lockSerial(line, false);
        return false;
    }
    if (kline_MuxPin(line, pin, true) != 1) {
        printf("Error on init kline %d\n", int(line));
        kline_lockSerial(line, false);
        forgetPin(line);
        return false;
    }
    return true;
}

void enableBothLines() {
    // The common pull-up switch is tried first; a board that refuses it gets the three single
    // switches instead.
    if (!plat::writeBoardFile("/proc/sys/mux/kx_pullup", "1\n")) {
        muxWrite("/proc/sys/mux/vfet_en", "1\n", "mux vfet failed");
        muxWrite("/proc/sys/mux/k1_pullup", "1\n", "mux kline1 pullup failed");
        muxWrite("/proc/sys/mux/k2_pullup", "1\n", "mux kline2 pullup failed");
    }
    muxWrite("/proc/sys/mux/k1_en", "1\n", "mux kline1 failed");
    muxWrite("/proc/sys/mux/k2_en", "1\n", "mux kline2 failed");
}

// failure is a printf format fed with the line and the pin; a format that names the line alone
// works too, since printf ignores surplus arguments.
void velmoPin(uint8_t line, uint32_t pin, const char* failure) {
    char path[64], text[16];
    snprintf(path, sizeof path, "/proc/sys/velmo_mux/k%d_pin", int(line) + 1);
    snprintf(text, sizeof text, "%ld\n", long(pin));
    if (!plat::writeBoardFile(path, text)) printf(failure, int(line) + 1, long(pin));
}

} // namespace

uint8_t KLine_ubLineOf(const ProtocolChannel* ch) {
    // 0xFF lies outside the line range, so a null channel or a bad link is turned away by the
    // range checks further down the call.
    return ch && ch->link < PDU_NUM_LINKS ? getControlerNumber(uint8_t(ch->link)) : 0xFF;
}

int KLine_bInit() {
    for (uint8_t i = 0; i < KLINE_LINES; ++i)
        numberOfKlineResourceRefs[i] = 0;
    return 1;
}

int KLine_iOpen() {
    if (QueryCrvHwSwOpt(CRV_OPT_KASTOR)) SetAuxValueResetCPLD06(1);
    if (QueryCrvHwSwOpt(CRV_OPT_VELMO_MUX))
        muxWrite("/proc/sys/velmo_mux/k1_pullup", "on\n", "mux kline1 pullup failed");
    // A line that links hold keeps its device; the version is read on a device of its own.
    char path[32];
    devicePath(0, path, sizeof path);
    int fd = kline_devOpen(path);
    printf("Open kline device 0; open code: %d\n", fd);
    if (fd < 0) return 4;
    uint32_t version = 0;
    int r = kline_devIoctl(fd, IOCTL_GET_VERSION, &version);
    if (r != 0)
        printf("error on reading klinemod version (%d)\n", r);
    else
        uiVersion_klinemod = version;
    if (QueryCrvHwSwOpt(CRV_OPT_TBVONDA)) kline_devIoctl(fd, IOCTL_ACTIVATE_LED, nullptr);
    kline_devClose(fd);
    return 0;
}

int KLine_iClose() {
    // The links are gone with the engine's client: their devices and references with them.
    for (uint8_t line = 0; line < KLINE_LINES; ++line) {
        if (g_klineDrvHandle[line] >= 0) kline_devClose(g_klineDrvHandle[line]);
        g_klineDrvHandle[line] = -1;
        deviceRefs[line] = 0;
        numberOfKlineResourceRefs[line] = 0;
    }
    if (boardLibrary()) {
        for (uint8_t line = 0; line < KLINE_LINES; ++line) {
            forgetPin(line);
            if (kline_lockSerial(line, false) != 1)
                printf("error on unlock KLine %d\n", int(line) + 1);
        }
        SetAuxValueResetCPLD06(0);
    } else if (QueryCrvHwSwOpt(CRV_OPT_VELMO_MUX)) {
        muxWrite("/proc/sys/velmo_mux/k1_pullup", "off\n", "mux kline1 pullup failed");
    }
    return 0;
}

int KLine_bOpenChannel(ProtocolChannel* ch, uint32_t pin) {
    printf("KLine_bOpenChannel enter (pin=%ld)\n", long(pin));
    uint8_t line = KLine_ubLineOf(ch);
    if (line >= KLINE_LINES) return 0;
    // A line has one pin at a time: a second channel that asks for another pin shares the routing
    // of the first.
    if (numberOfKlineResourceRefs[line] == 0) {
        if (boardLibrary()) {
            // A refusal leaves the count at 0, so the next open tries the routing again.
            if (!routeByBoardLibrary(line, pin)) return 0;
        } else if (QueryCrvHwSwOpt(CRV_OPT_VELMO_MUX)) {
            velmoPin(line, pin, "mux kline:%d pin:%ld failed\n");
        } else if (QueryCrvHwSwOpt(CRV_OPT_MUX)) {
            enableBothLines();
        }
    }
    ++numberOfKlineResourceRefs[line];
    return 1;
}

int KLine_bCloseChannel(ProtocolChannel* ch) {
    uint8_t line = KLine_ubLineOf(ch);
    // A close without a matching open succeeds, and the unsigned count is kept from wrapping to
    // 65535.
    if (line >= KLINE_LINES || numberOfKlineResourceRefs[line] == 0) return 1;
    if (numberOfKlineResourceRefs[line] == 1) {
        if (!boardLibrary()) {
            if (QueryCrvHwSwOpt(CRV_OPT_VELMO_MUX)) velmoPin(line, 0, "unmux kline:%d failed\n");
        } else {
            if (kline_MuxPin(line, usedPin[line], false) != 1)
                printf("Error on deinit kline %d\n", int(line));
            // Given back once: the next open must not give it back again (another holder's).
            forgetPin(line);
            // When the serial resource stays locked the count stays at 1, and another close
            // repeats the release.
            if (kline_lockSerial(line, false) != 1) {
                printf("error on locking KLine %d\n", int(line));
                return 0;
            }
        }
    }
    --numberOfKlineResourceRefs[line];
    return 1;
}

bool KLine_bAcquireDevice(uint8_t line, uint32_t zeroTime) {
    if (line >= KLINE_LINES) return false;
    if (deviceRefs[line] == 0) {
        char path[32];
        devicePath(line, path, sizeof path);
        g_klineDrvHandle[line] = kline_devOpen(path);
        if (g_klineDrvHandle[line] < 0) {
            printf("error on opening %s\n", path);
            return false;
        }
        uint8_t bus[CP14230_1_SIZE];
        // The default set is turned into host form before the module gets it; a refusal is printed
        // and the device stays in use.
        CPS_iWireToHost(CPS_SET_ISO14230_1, bus, ISO_14230_1_DEFAULT);
        int r = kline_devIoctl(g_klineDrvHandle[line], IOCTL_SET_BUSPARAMS, bus);
        if (r != 0)
            printf("error on setting physical comparams for kline %d (err=%d)\n", int(line), r);
        // The ioctl takes an address. Links that join later bring their own zeroTime, but the
        // first one's stays in force.
        uint32_t zero = zeroTime;
        kline_devIoctl(g_klineDrvHandle[line], IOCTL_SET_ZERO_TIME, &zero);
    }
    ++deviceRefs[line];
    return true;
}

void KLine_vReleaseDevice(uint8_t line) {
    if (line >= KLINE_LINES || deviceRefs[line] == 0) return;
    if (--deviceRefs[line] == 0) {
        kline_devClose(g_klineDrvHandle[line]);
        g_klineDrvHandle[line] = -1;
    }
}

int KLine_iDevice(uint8_t line) {
    return line < KLINE_LINES ? g_klineDrvHandle[line] : -1;
}

int KLine_iIoctl(uint8_t line, unsigned long request, void* arg) {
    int fd = KLine_iDevice(line);
    return fd < 0 ? -1 : kline_devIoctl(fd, request, arg);
}

int KLine_send(uint8_t line, KLineSendRecord* record) {
    if (QueryCrvHwSwOpt(CRV_OPT_MUX)) SetLED(LED_TRAFFIC);
    return KLine_iIoctl(line, IOCTL_SEND, record) == 0 ? 1 : 0;
}

int KLine_setBusParams(ProtocolChannel* ch, const uint8_t* set7) {
    uint8_t line = KLine_ubLineOf(ch);
    uint8_t bus[CP14230_1_SIZE];
    // The ioctl takes a writable address, so it works on a copy; set7 must hold CP14230_1_SIZE
    // bytes.
    memcpy(bus, set7, sizeof bus);
    int r = KLine_iIoctl(line, IOCTL_SET_BUSPARAMS, bus);
    if (r == 0) return 1;
    printf("error on setting physical comparams for kline %d (err=%d)\n", int(line), r);
    return 0;
}

int KLine_getBusParams(ProtocolChannel* ch, uint8_t* set7) {
    uint8_t line = KLine_ubLineOf(ch);
    int r = KLine_iIoctl(line, IOCTL_GET_BUSPARAMS, set7);
    if (r == 0) return 1;
    printf("error on get physical comparams for kline %d (err=%d)\n", int(line), r);
    return 0;
}

uint32_t getVersion_klinemod() {
    return uiVersion_klinemod;
}

int kline_lockSerial(uint8_t line, bool lock) {
    if (line >= KLINE_LINES) return 0;
    int res = line == 0 ? TBV_RES_KLINE1 : TBV_RES_KLINE2;
    if (!lock) return UnlockResource(res) == 1 ? 1 : 0;
    // A lock that a crashed run left behind is released first.
    UnlockResource(res);
    return LockResource(res) == 1 ? 1 : 0;
}

int kline_MuxPin(uint8_t line, uint32_t pin, bool enable) {
    if (line >= KLINE_LINES) return 0;
    printf("Kline%d to pin %ld %s\n", int(line) + 1, long(pin), enable ? "enable" : "disable");
    if (enable) {
        SetupVProg(0);
        usleep(VPROG_SETTLE_US);
    } else {
        // Disabling switches the pull-up off and selects pin 0, whatever pin the caller names.
        pin = 0;
    }
    int on = enable ? 1 : 0;
    if ((line == 0 ? SetKLine1Pullup(on) : SetKLine2Pullup(on)) != 1) return 0;
    int pin8 = int(pin & 0xFF);
    return (line == 0 ? SetKLine1Pin(pin8) : SetKLine2Pin(pin8)) == 1 ? 1 : 0;
}
