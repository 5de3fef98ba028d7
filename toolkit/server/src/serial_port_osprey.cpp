/*
 * Detects an adapter on a serial port in two stages: loopBack checks that DTR comes back on the
 * ring line, then PowerCheck sends a small program, stored as hex records, and waits for its
 * answers. CheckPortForOsprey opens the port, lets ProbeOsprey run both stages and closes it
 * again. ProbeOsprey can also be called by itself, with the port open or closed.
 */
#include "tkserver/serial_port_osprey.h"

#include "platform/clock.h"
#include "tkcommon/tk_trace.h"
#include "tkserver/osprey_check_program.h"

namespace tk {
namespace {

// Two hex digits at text (which may end early); false when they are not there.
bool hexByte(const char* text, uint8_t& out) {
    uint8_t v = 0;
    for (int i = 0; i < 2; ++i) {
        const char c = text[i];
        v = uint8_t(v << 4);
        if (c >= '0' && c <= '9')
            v = uint8_t(v | (c - '0'));
        else if (c >= 'A' && c <= 'F')
            v = uint8_t(v | (c - 'A' + 10));
        else if (c >= 'a' && c <= 'f')
            v = uint8_t(v | (c - 'a' + 10));
        else
            return false; // also the end of the text
    }
    out = v;
    return true;
}

} // namespace

CSerialPortOsprey::CSerialPortOsprey() : program_(kOspreyCheckProgram) {}

CSerialPortOsprey::~CSerialPortOsprey() {
    Close();
}

uint8_t CSerialPortOsprey::ReadByte(uint32_t timeoutMs, bool& timedOut) {
    const uint64_t start = plat::monoMs();
    // Reads before it looks at the clock, so a waiting byte is found even with a timeout of 0.
    for (;;) {
        uint8_t b = 0;
        if (ReadOverlapped(&b, 1) == 1) {
            timedOut = false;
            return b;
        }
        if (plat::monoMs() - start >= timeoutMs) break;
        plat::sleepMs(1);
    }
    timedOut = true;
    return 0;
}

// Returns 0 for a good record, -1 for a malformed one and -2 for a wrong checksum. consumed stays
// 0 with -1 but covers the whole record with -2.
int32_t CSerialPortOsprey::ParseHexRecord(const char* text, HexRecord& record, int32_t& consumed) {
    consumed = 0;
    if (!text || text[0] != ':') return -1;
    uint8_t hi = 0, lo = 0;
    if (!hexByte(text + 1, record.count) || !hexByte(text + 3, hi) || !hexByte(text + 5, lo) ||
        !hexByte(text + 7, record.type))
        return -1;
    record.address = uint16_t(hi << 8 | lo);
    uint32_t sum = record.count + hi + lo + record.type;
    const char* p = text + 9;
    for (int i = 0; i < record.count; ++i, p += 2) {
        if (!hexByte(p, record.data[i])) return -1;
        sum += record.data[i];
    }
    if (!hexByte(p, record.checksum)) return -1;
    p += 2;
    sum += record.checksum;
    // Up to two characters of line end, as far as the text has them: a text that ends here or
    // has a one-character line end is not stepped past.
    for (int i = 0; i < 2 && (*p == '\r' || *p == '\n'); ++i)
        ++p;
    consumed = int32_t(p - text);
    // All bytes including the checksum must add up to 0 in the low 8 bits. For :0100000041BE that
    // is 01 + 41 + BE = 100 hex, so the record is good.
    return (sum & 0xFF) == 0 ? 0 : -2;
}

// Needs an open port that is already set up. The steps and pauses form one sequence, and the lines
// are pulsed again at the end even after a failure.
bool CSerialPortOsprey::PowerCheck() {
    SetDtr(true);
    SetRts(true);
    plat::sleepMs(3);
    SetRts(false);
    plat::sleepMs(250);
    SetDtr(false);
    Reset();
    const uint8_t sync = 0;
    WriteOverlapped(&sync, 1);
    plat::sleepMs(5);
    Reset();

    bool ok = true;
    int32_t sent = 0;
    const char* text = program_ ? program_ : "";
    while (ok && *text) {
        HexRecord record;
        int32_t consumed = 0;
        if (ParseHexRecord(text, record, consumed) != 0) break;
        text += consumed;
        if (record.type == kHexEndOfFile) break;
        // Other record types are passed over; text has already moved on, so the loop does not see
        // them again.
        if (record.type != kHexData) continue;
        for (int i = 0; ok && i < record.count; ++i) {
            if (WriteOverlapped(&record.data[i], 1) != 1) {
                ok = false;
                break;
            }
            // sent counts across records, not within one. At this byte sending pauses until the
            // answer 1 arrives; a timeout or another value ends the check.
            if (++sent == kFirstAnswerAfter) {
                bool timedOut = false;
                const uint8_t answer = ReadByte(kAnswerWaitMs, timedOut);
                ok = !timedOut && answer == 1;
            }
        }
    }
    // Starts as true, so when sending failed and no answer is read, the result stays false.
    bool timedOut = true;
    uint8_t answer = 0;
    if (ok) answer = ReadByte(kAnswerWaitMs, timedOut);
    Reset();
    SetDtr(true);
    SetRts(true);
    plat::sleepMs(250);
    SetDtr(false);
    Reset();
    return ok && !timedOut && answer == 2;
}

bool CSerialPortOsprey::loopBack() {
    // Both levels are tried twice, so a ring line stuck at one level fails: stuck off at the first
    // step, stuck on at the second.
    for (bool on : {true, false, true, false}) {
        SetDtr(on);
        plat::sleepMs(5);
        if (GetRing() != on) return false;
    }
    return true;
}

int32_t CSerialPortOsprey::ProbeOsprey(int32_t port) {
    // Remembers who opened the port: one that was open before is left open, and its port argument
    // is then not used.
    const bool opened = !IsOpen();
    if (opened && !Open(port)) return kPortNothing;
    int32_t state = kPortNothing;
    Setup(115200, 8, kParityNone, kStopOne);
    // No loopback leaves kPortNothing. With loopback, a passed or disabled power check gives
    // kPortActive, a failed one kPortCableOnly.
    if (loopBack()) state = disablePowerCheck_ || PowerCheck() ? kPortActive : kPortCableOnly;
    if (opened) Close();
    return state;
}

int32_t CSerialPortOsprey::CheckPortForOsprey(int32_t port) {
    if (port < 1 || port > kMaxPort) return kPortNothing;
    int32_t state = kPortNothing;
    if (!Open(port)) {
        if (heldElsewhere(LastError())) {
            TkTrace(kTraceDebug1,
                    "CSerialPort::CheckPortForOsprey port %d is opened by another application",
                    port);
            state = kPortInUse;
        } else {
            TkTrace(kTraceDebug1, "CSerialPort::CheckPortForOsprey port %d can't be open", port);
        }
    } else {
        state = ProbeOsprey(port);
        // ProbeOsprey found the port open and left it so, which makes closing it the task of this
        // method.
        Close();
    }
    TkTrace(kTraceDebug4, "CSerialPort::CheckPortForOsprey port %d returns %d", port, state);
    return state;
}

} // namespace tk
