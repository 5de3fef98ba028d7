// The LAN, PM, SECURITY, SYSTEM, MACRO and UTASK commands.
#include "podlink/podlink.h"

#include "export_frame.h"
#include "hex_text.h"
#include "text_fields.h"
#include "settings.h"
#include "trace.h"

#include "platform/clock.h"
#include "platform/timed_wait.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <strings.h>
#include <vector>

using namespace podlink;

namespace {

// Turns C calls into text command lines for the VCI and turns the replies back into numbers, text
// and result codes. A typical body handed to runExport traces its arguments, refuses wrong ones
// before any traffic, opens with commBegin, sends its command and leaves through commEnd. The
// outcome travels in rec.code, which the next command in the same call overwrites, so bodies that
// send follow-up commands save it and put it back where the first result matters. Fields of the
// connection record, such as mutexWaitMs, quiet and threadClose, are set around a command to steer
// the shared routines.
constexpr size_t kMaxIpText = 18;
constexpr size_t kMaxPictureBytes = 1 << 20;

// The order is the interface: a caller's channel number minus kFirstVoltageChannel indexes this
// table. Channel 100 is KLINE1, 105 is OBD12 and 114, the last, is BAT_CC. Add new names at the
// end only, or existing callers would read a different channel.
const char* const kVoltageChannels[] = {"KLINE1", "KLINE2", "OBD6",  "OBD8", "OBD9",
                                        "OBD12",  "OBD14",  "OBD16", "ID1",  "ID2",
                                        "VEXT",   "VIB",    "VPRG",  "TEMP", "BAT_CC"};
constexpr int32_t kFirstVoltageChannel = 100;

// LAN COMMIT and LAN CLEAR may move the VCI to another address: silence is success, and the
// connection is given up without CONN CLOSE.
int32_t addressChange(VciHandle handle, const char* name, const char* line, int timeoutMs,
                      int32_t mutexWaitMs) {
    return runExport(handle, name, [&](Call& call, VciConnection& rec) {
        traceEntry(rec);
        if (commBegin(call, false)) {
            // A mutexWaitMs of 0 leaves the record's value alone. After the command the field is
            // set back to 0 in either case, so a long wait does not carry over into later calls on
            // this connection.
            if (mutexWaitMs) rec.mutexWaitMs = mutexWaitMs;
            sendCommandRetry(rec, timeoutMs, nullptr, 0, "%s", line);
            rec.mutexWaitMs = 0;
            // The code 303 is taken as the silence expected from an address change and becomes
            // 180. Other codes pass through, so a refusal by the VCI still reaches the caller. The
            // flags must be set before commEnd runs, because that is the last step of the call.
            if (rec.code == 303) {
                rec.code = 180;
                rec.flags |= kNoCloseCommand | kCreatedByCall;
            }
        }
        return commEnd(call);
    });
}

// PM RESET and PM POWERDOWN end the connection themselves; the command's code stays.
int32_t endingCommand(VciHandle handle, const char* name, const char* line) {
    return runExport(handle, name, [&](Call& call, VciConnection& rec) {
        traceEntry(rec);
        if (commBegin(call, false)) {
            sendCommand(rec, nullptr, 0, "%s", line);
            // Closing follows whatever the reply was, so the connection is given up even when the
            // command was refused. It stays inside the commBegin branch because without a
            // connection there is nothing to close.
            commClose(rec, true);
        }
        return commEnd(call);
    });
}

// The format must hold exactly one %d, since the value is passed as a single int. The compiler
// cannot check this, which is why the warning is switched off around the send; pass string
// literals only, as the callers below do.
int32_t numberCommand(VciHandle handle, const char* name, const char* format, int32_t value) {
    return runExport(handle, name, [&](Call& call, VciConnection& rec) {
        traceEntry(rec, "%d", int(value));
        if (commBegin(call, false)) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
            sendCommand(rec, nullptr, 0, format, int(value));
#pragma GCC diagnostic pop
        }
        return commEnd(call);
    });
}

// A decimal reply into *out (0 first); a getter that may connect does so when create is set.
int32_t numberGetter(VciHandle handle, const char* name, int32_t* out, bool create,
                     const char* line, int replySize) {
    return runExport(handle, name, [&](Call& call, VciConnection& rec) {
        traceEntry(rec);
        // The pointer is tested before it is written and before commBegin, so a null one costs no
        // traffic. After that *out holds 0 until a reply is parsed, and a failed connection or
        // command leaves the caller with 0.
        if (!out) return refuseArguments(call);
        *out = 0;
        // The buffer starts as zeros and has exactly the size that is passed to sendCommand. Both
        // come from replySize, so a caller that expects a longer reply changes one number.
        std::vector<char> reply(size_t(replySize), 0);
        if (commBegin(call, create)) {
            // threadClose is set only when this call was allowed to connect. A getter that merely
            // uses an existing connection leaves the field as it finds it.
            if (create) rec.threadClose = 1;
            if (sendCommand(rec, reply.data(), replySize, "%s", line) == 0)
                *out = replyNumber(reply.data());
        }
        return commEnd(call);
    });
}

// The defaults are what a caller sees when no status could be read: state 1 and 0 everywhere else.
// readPowerStatus also falls back to state 1 for a value out of range.
struct PowerStatus {
    int32_t a = 0, b = 0, c = 0, state = 1, source = 0, kind = 0;
};

// Accepts two reply shapes, a bare state number and a line of five blank-separated fields. The
// field order differs from the member order: the reply "11800 12000 4000 2 BI" gives c 11800, a
// 12000, b 4000, state 2, source 1 and kind 1.
PowerStatus readPowerStatus(int code, const char* text) {
    PowerStatus p;
    // A code from 200 up means the text is no status, so it is not parsed and the defaults go
    // back.
    if (code >= 200) return p;
    // Fewer than three characters cannot hold the five fields. Such a reply is read as the state
    // alone, so "3" gives state 3 while a, b, c, source and kind stay 0.
    if (std::strlen(text) < 3) {
        p.state = replyNumber(text);
        return p;
    }
    // Zeroed so that the character tests further down have a defined value for a field that is
    // absent from the reply. getField counts from 1, hence the i + 1.
    char f[5][32] = {};
    for (int i = 0; i < 5; ++i)
        getField(text, i + 1, " ", f[i], sizeof f[i]);
    p.c = replyNumber(f[0]);
    p.a = replyNumber(f[1]);
    p.b = replyNumber(f[2]);
    // Only 0 to 4 are passed on from the long form. A state of 7, for example, is reported as 1,
    // the same as the default.
    const int32_t state = replyNumber(f[3]);
    p.state = state >= 0 && state <= 4 ? state : 1;
    switch (f[4][0]) {
    case 'B':
        p.source = 1;
        break;
    case 'C':
        p.source = 2;
        break;
    case 'E':
        p.source = 3;
        break;
    default:
        break;
    }
    // The second letter is looked at only when the field has a first one. An unknown letter in
    // either place leaves the matching member at 0, so "BX" gives source 1 and kind 0.
    if (f[4][0]) switch (f[4][1]) {
        case 'I':
            p.kind = 1;
            break;
        case 'S':
            p.kind = 2;
            break;
        case 'F':
            p.kind = 3;
            break;
        default:
            break;
        }
    // c is limited to a, but only when a is above 9000. With a 12000 and c 12500 the caller gets c
    // 12000; with a 9000 and c 9500 both stay as sent.
    if (p.c > p.a && p.a > 9000) p.c = p.a;
    return p;
}

} // namespace

extern "C" {

// ---- LAN ----

PODLINK_API int32_t vciLanGetIpAddr(VciHandle handle, char* buffer, int32_t size) {
    return getTextExport(handle, "vciLanGetIpAddr", buffer, size, 19, false, "LAN GETIPADDR");
}

PODLINK_API int32_t vciLanSetIpAddr(VciHandle handle, const char* address) {
    return runExport(handle, "vciLanSetIpAddr", [&](Call& call, VciConnection& rec) {
        traceEntry(rec, "%s", shown(address));
        // A text too long for an address and prefix is refused as a wrong argument: a code of
        // 0 would read as success to the callers.
        if (!address || std::strlen(address) > kMaxIpText) return refuseArguments(call);
        std::string text = address;
        if (text.size() >= 2 && text.compare(text.size() - 2, 2, "/0") == 0)
            text.replace(text.size() - 2, 2, "/24");
        if (commBegin(call, false)) sendCommand(rec, nullptr, 0, "LAN SETIPADDR %s", text.c_str());
        return commEnd(call);
    });
}

PODLINK_API int32_t vciLanGetMacAddr(VciHandle handle, char* buffer, int32_t size) {
    return getTextExport(handle, "vciLanGetMacAddr", buffer, size, 13, false, "LAN GETMACADDR");
}

PODLINK_API int32_t vciLanGetGateway(VciHandle handle, char* buffer, int32_t size) {
    return getTextExport(handle, "vciLanGetGateway", buffer, size, 16, false, "LAN GETGATEWAY");
}

PODLINK_API int32_t vciLanSetGateway(VciHandle handle, const char* gateway) {
    return setTextExport(handle, "vciLanSetGateway", gateway, "LAN SETGATEWAY %s");
}

PODLINK_API int32_t vciLanCommit(VciHandle handle) {
    return addressChange(handle, "vciLanCommit", "LAN COMMIT", 1000, 0);
}

PODLINK_API int32_t vciLanClear(VciHandle handle) {
    return addressChange(handle, "vciLanClear", "LAN CLEAR", 1000, 0);
}

// Shares the silence rule of the LAN commands but waits far longer: 90000 ms for the reply against
// 1000 ms. It is also the one caller that passes a mutex wait.
PODLINK_API int32_t vciWlanCommit(VciHandle handle) {
    return addressChange(handle, "vciWlanCommit", "WLAN COMMIT", 90000, 81000);
}

// ---- PM ----

PODLINK_API int32_t vciPmGetVoltage(VciHandle handle, int32_t channel, int32_t blocking,
                                    int32_t* value) {
    return runExport(handle, "vciPmGetVoltage", [&](Call& call, VciConnection& rec) {
        traceEntry(rec, "%d %d", int(channel), int(blocking));
        const int32_t index = channel - kFirstVoltageChannel;
        if (!value) return refuseArguments(call);
        *value = 0;
        // The accepted channels are 100 to 114, one for each table entry. The bound comes from the
        // table's size, so it follows when a name is added. The result is already 0 here, so a
        // refused channel also leaves *value defined.
        if (index < 0 || index >= int32_t(std::size(kVoltageChannels)))
            return refuseArguments(call);
        // Read only after sendCommand has returned 0, which is why it needs no initial value.
        char reply[32];
        if (commBegin(call, false) &&
            sendCommand(rec, reply, sizeof reply, "PM GETVOLTAGE %s%s", kVoltageChannels[index],
                        blocking ? " BLOCKING" : "") == 0)
            *value = replyNumber(reply);
        return commEnd(call);
    });
}

PODLINK_API int32_t vciPmWatchdog(VciHandle handle, int32_t on) {
    return plainExport(handle, "vciPmWatchdog", on ? "PM WATCHDOG ENABLE" : "PM WATCHDOG DISABLE");
}

PODLINK_API int32_t vciPmReset(VciHandle handle) {
    return endingCommand(handle, "vciPmReset", "PM RESET");
}

PODLINK_API int32_t vciPmPowerdown(VciHandle handle, int32_t wakeOnCan) {
    return endingCommand(handle, "vciPmPowerdown",
                         wakeOnCan ? "PM POWERDOWN WAKEUP_ON_CAN" : "PM POWERDOWN");
}

PODLINK_API int32_t vciPmWakeupData(VciHandle handle, char* buffer, int32_t size) {
    return getTextExport(handle, "vciPmWakeupData", buffer, size, 1, true, "PM WAKEUPDATA");
}

// All six outputs are required, and a single null pointer refuses the call before anything is
// sent. They are written even when the connection or the command fails, with the defaults of
// PowerStatus, so state 1 alone does not prove that the VCI answered.
PODLINK_API int32_t vciPmGetPowerStatusEx(VciHandle handle, int32_t* a, int32_t* b, int32_t* c,
                                          int32_t* state, int32_t* source, int32_t* kind) {
    return runExport(handle, "vciPmGetPowerStatus", [&](Call& call, VciConnection& rec) {
        traceEntry(rec);
        if (!a || !b || !c || !state || !source || !kind) return refuseArguments(call);
        PowerStatus p;
        char reply[128] = {};
        if (commBegin(call, false)) {
            // The return value is not used, since readPowerStatus judges by rec.code instead. The
            // reply is zeroed beforehand because it is handed over even after a failed command.
            sendCommand(rec, reply, sizeof reply, "PM GETPOWERSTATUS");
            p = readPowerStatus(rec.code, reply);
        }
        *a = p.a, *b = p.b, *c = p.c, *state = p.state, *source = p.source, *kind = p.kind;
        return commEnd(call);
    });
}

PODLINK_API int32_t vciPmGetPowerStatus(VciHandle handle, int32_t* state) {
    // A null state is passed on with all pointers null, so that the refusal, its trace and its
    // code come from the one check in the extended call.
    if (!state)
        return vciPmGetPowerStatusEx(handle, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // These receive values the caller did not ask for and are dropped on return.
    int32_t a, b, c, source, kind;
    return vciPmGetPowerStatusEx(handle, &a, &b, &c, state, &source, &kind);
}

// ---- SECURITY ----

PODLINK_API int32_t vciSecurityLock(VciHandle handle, const char* text) {
    return runExport(handle, "vciSecurityLock", [&](Call& call, VciConnection& rec) {
        traceEntry(rec, "%s", shown(text));
        if (commBegin(call, false)) sendCommand(rec, nullptr, 0, "SECURITY LOCK");
        return commEnd(call);
    });
}

PODLINK_API int32_t vciSecurityAuth(VciHandle handle, const char* text, char* buffer,
                                    int32_t size) {
    return runExport(handle, "vciSecurityAuth", [&](Call& call, VciConnection& rec) {
        // The handshake's texts stay out of the trace.
        if (!text || !lineSafe(text)) return refuseArguments(call);
        if (commBegin(call, false)) {
            // quiet covers just the AUTH exchange. It is cleared before the language command
            // below, which is therefore treated like an ordinary one.
            rec.quiet = 1;
            sendCommandRetry(rec, 5000, buffer, size, "SECURITY AUTH %s", text);
            rec.quiet = 0;
            // The language follows the step whose text is RESULT, in upper or lower case, when it
            // ended below 200 and an attach was still pending. Clearing attachPending first makes
            // this happen once per attach, even if the setting is unusable or the language command
            // fails.
            if (rec.attachPending && rec.code < 200 && strcasecmp(text, "RESULT") == 0) {
                rec.attachPending = 0;
                const std::string lang = settingText("LANGUAGE DEVICE");
                if (lang.size() == 2) {
                    // The caller asked about the authentication, so its code is put back after the
                    // language command. A VCI that rejects the language does not turn a successful
                    // handshake into an error.
                    const int32_t code = rec.code;
                    sendCommandRetry(rec, 15000, nullptr, 0, "SYSTEM SETLANGUAGE %s", lang.c_str());
                    rec.code = code;
                }
            }
        }
        return commEnd(call);
    });
}

// ---- SYSTEM ----

PODLINK_API int32_t vciSystemShowSymbol(VciHandle handle, int32_t symbol, const char* data,
                                        int32_t length) {
    return runExport(handle, "vciSystemShowSymbol", [&](Call& call, VciConnection& rec) {
        traceEntry(rec, "%d %d", int(symbol), int(length));
        if (symbol < 0 || symbol > 4 || !data || length < 32) return refuseArguments(call);
        // strnlen stops at the first zero within length, so the data sent may be shorter than the
        // caller stated, and nothing past length is read. The line feed test then sees exactly the
        // bytes that go out.
        const std::string bytes(data, strnlen(data, size_t(length)));
        // A line feed would end the command inside its data.
        if (bytes.find('\n') != std::string::npos) return refuseArguments(call);
        if (commBegin(call, false))
            sendLine(rec, "SYSTEM SHOWSYMBOL " + std::to_string(symbol) + " " + bytes, nullptr, 0,
                     LineCheck::Raw);
        return commEnd(call);
    });
}

PODLINK_API int32_t vciSystemShowPicture(VciHandle handle, const char* path) {
    return runExport(handle, "vciSystemShowPicture", [&](Call& call, VciConnection& rec) {
        traceEntry(rec, "%s", shown(path));
        if (!path || !*path) return refuseArguments(call);
        std::string arg;
        // The argument can be a local file or something only the VCI knows. If it opens here its
        // contents are sent as hex; if not, the text itself is sent, so a mistyped local path is
        // no error on this side. Reading happens before commBegin, so the connection is not held
        // meanwhile.
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::vector<uint8_t> bytes;
            try {
                bytes.assign(std::istreambuf_iterator<char>(in), {});
                // What is encoded is at most the first 1048576 bytes; a larger file is cut, not
                // refused.
                if (bytes.size() > kMaxPictureBytes) bytes.resize(kMaxPictureBytes);
                arg = hexText(bytes.data(), bytes.size());
            } catch (const std::bad_alloc&) {
                // Running out of memory ends the call with 302 before commBegin, so the VCI sees
                // no part of the command.
                rec.code = 302;
                return commEnd(call);
            }
        } else {
            arg = path;
        }
        if (commBegin(call, false))
            sendCommand(rec, nullptr, 0, "SYSTEM SHOWPICTURE %s", arg.c_str());
        return commEnd(call);
    });
}

PODLINK_API int32_t vciSystemShowText(VciHandle handle, int32_t line, const char* text) {
    return runExport(handle, "vciSystemShowText", [&](Call& call, VciConnection& rec) {
        traceEntry(rec, "%d %s", int(line), shown(text));
        if (!text) return refuseArguments(call);
        if (commBegin(call, false))
            sendCommand(rec, nullptr, 0, "SYSTEM SHOWTEXT %d %s", int(line), text);
        return commEnd(call);
    });
}

PODLINK_API int32_t vciSystemShowProgressBar(VciHandle handle, int32_t value) {
    return numberCommand(handle, "vciSystemShowProgressBar", "SYSTEM SHOWPROGRESSBAR %d", value);
}

PODLINK_API int32_t vciSystemClearScreen(VciHandle handle) {
    return plainExport(handle, "vciSystemClearScreen", "SYSTEM CLEARSCREEN");
}

PODLINK_API int32_t vciSystemTestDisplay(VciHandle handle, int32_t value) {
    return numberCommand(handle, "vciSystemTestDisplay", "SYSTEM TESTDISPLAY %d", value);
}

PODLINK_API int32_t vciSystemBlockDisplay(VciHandle handle, int32_t value) {
    return numberCommand(handle, "vciSystemBlockDisplay", "SYSTEM BLOCKDISPLAY %d", value);
}

PODLINK_API int32_t vciSystemSetLed(VciHandle handle, int32_t led, const char* state) {
    return runExport(handle, "vciSystemSetLed", [&](Call& call, VciConnection& rec) {
        traceEntry(rec, "%d %s", int(led), shown(state));
        if (!state) return refuseArguments(call);
        if (commBegin(call, false))
            sendCommand(rec, nullptr, 0, "SYSTEM SETLED %d %s", int(led), state);
        return commEnd(call);
    });
}

PODLINK_API int32_t vciSystemSetLedRunMode(VciHandle handle, int32_t mode) {
    return runExport(handle, "vciSystemSetLedRunMode", [&](Call& call, VciConnection& rec) {
        traceEntry(rec, "%d", int(mode));
        // Modes 0 to 3 are passed to the VCI as they are. Mode 11 is handled on this side as a
        // sequence of commands and never sent as a number.
        if (!(mode >= 0 && mode <= 3) && mode != 11) return refuseArguments(call);
        if (!commBegin(call, false)) return commEnd(call);
        if (mode != 11) {
            // LED 0 goes off before the mode is set. The caller sees the code of the second
            // command, as it overwrites the first.
            sendCommand(rec, nullptr, 0, "SYSTEM SETLED %d %s", 0, "OFF");
            sendCommand(rec, nullptr, 0, "SYSTEM SETLEDRUNMODE %d", int(mode));
            return commEnd(call);
        }
        // The run mode is set to 0 first and the LED is switched on afterwards. The order matters
        // because both commands act on the LED, and the fixed ON has to come last.
        sendCommand(rec, nullptr, 0, "SYSTEM SETLEDRUNMODE %d", 0);
        sendCommand(rec, nullptr, 0, "SYSTEM SETLED %d %s", 0, "ON");
        // Holds the result of SETLED. The two buzzer commands that follow overwrite rec.code, and
        // a failed buzz is not to be reported as the outcome of the mode change.
        const int32_t code = rec.code;
        // The 6000 ms match what vciSystemSetBuzzer computes for 1000 ms: 5000 plus the duration.
        // The pause afterwards keeps the two tones apart.
        sendCommandRetry(rec, 6000, nullptr, 0, "SYSTEM SETBUZZER %d", 1000);
        plat::pauseMs(400);
        sendCommandRetry(rec, 6000, nullptr, 0, "SYSTEM SETBUZZER %d", 1000);
        rec.code = code;
        return commEnd(call);
    });
}

PODLINK_API int32_t vciSystemSetBuzzer(VciHandle handle, int32_t durationMs) {
    return runExport(handle, "vciSystemSetBuzzer", [&](Call& call, VciConnection& rec) {
        traceEntry(rec, "%d", int(durationMs));
        // The reply wait grows with the tone. 100 ms or less, including negative values, gives
        // 5000; 1000 gives 6000; 900000 is capped and gives 605000. The cap limits the wait only,
        // and the VCI is sent the duration unchanged.
        const int timeout = 5000 + (durationMs > 100 ? int(std::min(durationMs, 600000)) : 0);
        if (commBegin(call, false))
            sendCommandRetry(rec, timeout, nullptr, 0, "SYSTEM SETBUZZER %d", int(durationMs));
        return commEnd(call);
    });
}

PODLINK_API int32_t vciSystemGetSerialNumber(VciHandle handle, char* buffer, int32_t size) {
    return getTextExport(handle, "vciSystemGetSerialNumber", buffer, size, 5, true,
                         "SYSTEM GETSERIALNUMBER");
}

PODLINK_API int32_t vciSystemSetName(VciHandle handle, const char* number) {
    return runExport(handle, "vciSystemSetName", [&](Call& call, VciConnection& rec) {
        traceEntry(rec, "%s", shown(number));
        if (!number) return refuseArguments(call);
        const size_t n = std::strlen(number);
        const bool twoDigits =
            n == 2 && number[0] >= '0' && number[0] <= '9' && number[1] >= '0' && number[1] <= '9';
        // Accepts an empty text or exactly two digits: "07" passes, "7" and "123" are refused. The
        // empty text is sent as "00", so the command never goes out without its argument.
        if (n != 0 && !twoDigits) return refuseArguments(call);
        if (commBegin(call, false))
            sendCommand(rec, nullptr, 0, "SYSTEM SETNAME %s", n ? number : "00");
        return commEnd(call);
    });
}

PODLINK_API int32_t vciSystemGetName(VciHandle handle, char* buffer, int32_t size) {
    return getTextExport(handle, "vciSystemGetName", buffer, size, 3, true, "SYSTEM GETNAME");
}

PODLINK_API int32_t vciSystemFactoryDefaults(VciHandle handle) {
    return runExport(handle, "vciSystemFactoryDefaults", [&](Call& call, VciConnection& rec) {
        traceEntry(rec);
        if (commBegin(call, false)) {
            sendCommand(rec, nullptr, 0, "SYSTEM FACTORYDEFAULTS");
            // Set whatever the reply was, because the VCI may have acted on the command even when
            // its answer did not arrive.
            rec.arpClear = 1;
        }
        return commEnd(call);
    });
}

PODLINK_API int32_t vciSystemSetFlag(VciHandle handle, const char* flag) {
    return setTextExport(handle, "vciSystemSetFlag", flag, "SYSTEM SETFLAG %s");
}

PODLINK_API int32_t vciSystemGetFlag(VciHandle handle, char* buffer, int32_t size) {
    return getTextExport(handle, "vciSystemGetFlag", buffer, size, 10, true, "SYSTEM GETFLAG");
}

PODLINK_API int32_t vciSystemGetHwInfo(VciHandle handle, char* buffer, int32_t size) {
    return runExport(handle, "vciSystemGetHwInfo", [&](Call& call, VciConnection& rec) {
        traceEntry(rec, "%d", int(size));
        if (!buffer || size < 64) return refuseArguments(call);
        *buffer = 0;
        // Comes before commBegin, so a simulated answer needs no connection. The buffer is already
        // an empty string at this point, and it stays one if connecting fails.
        if (simulatedReply(rec, "SYSTEM GETHWINFO", buffer, size)) return commEnd(call);
        if (commBegin(call, true)) {
            rec.threadClose = 1;
            sendCommand(rec, buffer, size, "SYSTEM GETHWINFO");
        }
        return commEnd(call);
    });
}

PODLINK_API int32_t vciSystemSetLanguage(VciHandle handle, const char* language) {
    return setTextRetryExport(handle, "vciSystemSetLanguage", language, 45000,
                              "SYSTEM SETLANGUAGE %s");
}

PODLINK_API int32_t vciSystemCheckLanguage(VciHandle handle, const char* language) {
    return setTextRetryExport(handle, "vciSystemCheckLanguage", language, 15000,
                              "SYSTEM CHECKLANGUAGE %s");
}

PODLINK_API int32_t vciSystemSetPairingMode(VciHandle handle, int32_t value) {
    // The command word is SETMODE, without any mention of pairing, so search for that when
    // following this call in a trace.
    return numberCommand(handle, "vciSystemSetPairingMode", "SYSTEM SETMODE %d", value);
}

PODLINK_API int32_t vciSystemGetButtonStatus(VciHandle handle, int32_t* value) {
    return numberGetter(handle, "vciSystemGetButtonStatus", value, true, "SYSTEM GETBUTTONSTATUS",
                        20);
}

PODLINK_API int32_t vciSystemSetCastMode(VciHandle handle, int32_t first, int32_t second) {
    return runExport(handle, "vciSystemSetCastMode", [&](Call& call, VciConnection& rec) {
        traceEntry(rec, "%d %d", int(first), int(second));
        if (commBegin(call, false))
            sendCommand(rec, nullptr, 0, "SYSTEM SETCASTMODE %d %d", int(first), int(second));
        return commEnd(call);
    });
}

PODLINK_API int32_t vciSystemGetCastMode(VciHandle handle, int32_t* first, int32_t* second) {
    return runExport(handle, "vciSystemGetCastMode", [&](Call& call, VciConnection& rec) {
        traceEntry(rec);
        if (!first || !second) return refuseArguments(call);
        *first = *second = 0;
        char reply[20];
        if (commBegin(call, false) &&
            sendCommand(rec, reply, sizeof reply, "SYSTEM GETCASTMODE") == 0) {
            *first = replyNumber(reply);
            // The reply holds both numbers parted by a blank: "3 7" gives 3 and 7. With no blank
            // there is no second number, and *second keeps the 0 set above.
            if (const char* blank = std::strchr(reply, ' ')) *second = replyNumber(blank + 1);
        }
        return commEnd(call);
    });
}

PODLINK_API int32_t vciSystemAnalyze(VciHandle handle, const char* text) {
    return runExport(handle, "vciSystemAnalyze", [&](Call& call, VciConnection& rec) {
        traceEntry(rec, "%s", shown(text));
        if (!text) return refuseArguments(call);
        if (commBegin(call, false)) {
            // An empty text sends the bare command, without the trailing blank that the format
            // would leave. Null is refused earlier.
            if (*text)
                sendCommand(rec, nullptr, 0, "SYSTEM ANALYZE %s", text);
            else
                sendCommand(rec, nullptr, 0, "SYSTEM ANALYZE");
        }
        return commEnd(call);
    });
}

// ---- MACRO and UTASK ----

PODLINK_API int32_t vciToolKeyFinder(VciHandle handle) {
    return runExport(handle, "vciToolKeyFinder", [&](Call& call, VciConnection& rec) {
        traceEntry(rec);
        // A setting outside its range is replaced by the default, not moved to the nearest limit:
        // a count of 50 becomes 3, not 10. The settings are read again on each call.
        auto ranged = [](const char* key, long lo, long hi, long def) {
            const long v = settingNumber(key);
            return v >= lo && v <= hi ? v : def;
        };
        const long count = ranged("KEYFINDER Count", 1, 10, 3);
        const long delay = ranged("KEYFINDER Delay", 100, 2000, 500);
        const long duration = ranged("KEYFINDER Duration", 50, 3000, 500);
        if (commBegin(call, true)) {
            rec.threadClose = 1;
            // The wait covers all rounds plus 5000 ms. The defaults give (500 + 500) * 3 + 5000 =
            // 8000 ms and the upper limits (2000 + 3000) * 10 + 5000 = 55000 ms. Widening a range
            // above lengthens the longest possible wait.
            sendCommandRetry(rec, int((delay + duration) * count + 5000), nullptr, 0,
                             "MACRO KEYFINDER %ld %ld %ld", count, delay, duration);
        }
        return commEnd(call);
    });
}

PODLINK_API int32_t vciUtaskStart(VciHandle handle, const char* task, int32_t detached) {
    return runExport(handle, "vciUtaskStart", [&](Call& call, VciConnection& rec) {
        traceEntry(rec, "%s %d", shown(task), int(detached));
        // The self-test socket is closed before commBegin, so this happens even when the
        // connection cannot be opened. vciUtaskStop does the same.
        closeSelfTestSocket(rec);
        if (commBegin(call, false))
            sendCommand(rec, nullptr, 0, detached ? "UTASK STARTDETACHED %s" : "UTASK START %s",
                        task ? task : "");
        return commEnd(call);
    });
}

PODLINK_API int32_t vciUtaskStop(VciHandle handle) {
    return runExport(handle, "vciUtaskStop", [&](Call& call, VciConnection& rec) {
        traceEntry(rec);
        closeSelfTestSocket(rec);
        if (commBegin(call, false)) sendCommand(rec, nullptr, 0, "UTASK STOP");
        return commEnd(call);
    });
}

} // extern "C"
