// The WLAN commands and the self-test progress query on port 4002.
#include "podlink/podlink.h"

#include "export_frame.h"
#include "hex_text.h"
#include "settings.h"
#include "text_fields.h"
#include "trace.h"

#include "platform/clock.h"
#include "platform/destination_guard.h"
#include "platform/icmp_echo.h"
#include "platform/timed_wait.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace podlink;

namespace {

constexpr uint16_t kSelfTestPort = 4002;
constexpr int kSelfTestWaitMs = 2000;

// The null for an unknown mode doubles as the argument check of the exports, while vciWlanSetMode
// turns it into "NONE".
const char* modeWord(int32_t mode) {
    return mode == 1 ? "ADHOC" : mode == 2 ? "INFRASTRUCTURE" : nullptr;
}

// When set to yes, in any letter case, network names travel as plain text instead of hex, in both
// directions.
bool oldSsidMode() {
    return strcasecmp(settingText("DEBUG OLDSSIDMODE").c_str(), "YES") == 0;
}

// Channels lie 5 MHz apart from 2412, so 6 gives 2437 and 13 gives 2472; channel 14 lies off that
// grid.
int32_t frequencyOf(int32_t channel) {
    return channel == 14 ? 2484 : 2412 + 5 * (channel - 1);
}

int32_t channelOf(int32_t mhz) {
    if (mhz == 2484) return 14;
    // The inverse of frequencyOf: 2437 is 25 above 2412 and gives 5 + 1 = 6. A frequency between
    // two channels or outside the band gives 0.
    if (mhz >= 2412 && mhz <= 2472 && (mhz - 2412) % 5 == 0) return (mhz - 2412) / 5 + 1;
    return 0;
}

// The key of vciWlanSetKey as sent, or 301/316 in code.
bool keyText(int32_t slot, const std::string& key, std::string& out, int32_t& code) {
    // For these two slots the length alone decides. Keys of 5, 13 or 29 characters are raw and get
    // converted; 10, 26 and 58, twice those lengths, are taken as hex already and pass unchanged.
    // An empty key passes too and is later sent as the slot words alone.
    if (slot == 1 || slot == 2) {
        const size_t n = key.size();
        if (n == 5 || n == 13 || n == 29)
            out = hexText(key);
        else if (n == 0 || n == 10 || n == 26 || n == 58)
            out = key;
        else
            return code = 301, false;
    } else if (slot == 16 || slot == 32) {
        const size_t n = key.size();
        // The comma expression stores the code and returns false in one statement.
        if (n > 254) return code = 301, false;
        // Quotes mark a passphrase of 1 to 127 characters, which is converted without them:
        // "secret12" in quotes has n = 10, and 8 characters are taken. Anything else up to 254
        // characters, the empty key included, goes out as given.
        if (n >= 3 && n <= 129 && key.front() == '"' && key.back() == '"')
            out = hexText(std::string_view(key).substr(1, n - 2));
        else
            out = key;
    } else {
        return code = 301, false;
    }
    // Checked on the final text, so it covers converted keys and those handed in as hex alike.
    if (hexHoldsLineBreak(out)) return code = 316, false;
    return true;
}

// Knows the same four slots as keyText; a slot added to one must be added to the other.
const char* slotWords(int32_t slot) {
    switch (slot) {
    case 1:
        return "SETWEPKEY WEPKEY1";
    case 2:
        return "SETWEPKEY WEPKEY2";
    case 16:
        return "SETWPA2PSK PSKKEY1";
    case 32:
        return "SETWPA2PSK PSKKEY2";
    default:
        return nullptr;
    }
}

// Returns a connected socket the caller must store and close, or kNoSocket. The destination is
// checked before a socket exists, so a refused address causes no traffic.
int openSelfTestSocket(VciConnection& rec) {
    in_addr a{};
    if (inet_pton(AF_INET, rec.address, &a) != 1 || !plat::destinationAllowed(a.s_addr))
        return kNoSocket;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return kNoSocket;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kSelfTestPort);
    to.sin_addr = a;
    // On failure the descriptor is closed here, as the caller never sees it.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return kNoSocket;
    }
    return fd;
}

// One PS? exchange on the open self-test socket; the progress value.
int32_t askProgress(VciConnection& rec) {
    const char ask[] = "PS?";
    traceText(&rec, kTraceSend, ask);
    // Three bytes go out, without the NUL. MSG_NOSIGNAL turns a broken connection into an error
    // return instead of a SIGPIPE that could end the process. After a failure the socket is
    // closed, so the next query connects afresh.
    if (::send(rec.selfTestSocket, ask, 3, MSG_NOSIGNAL) != 3) {
        closeSelfTestSocket(rec);
        return 105;
    }
    // Anything but 1 counts as no answer. Closing the socket also keeps a late reply from being
    // read as the answer to the next query.
    if (plat::waitReadableUntil(rec.selfTestSocket, plat::deadlineAfterMs(kSelfTestWaitMs)) != 1) {
        closeSelfTestSocket(rec);
        return 105;
    }
    // One byte more than recv may fill, and zeroed, so the text is terminated for the number
    // parsing below.
    char buf[81] = {};
    const ssize_t n = ::recv(rec.selfTestSocket, buf, 80, 0);
    if (n < 0) {
        traceSocketError(&rec, "Receiving data from selftest server returns an error");
        closeSelfTestSocket(rec);
        return 105;
    }
    traceBuffer(&rec, kTraceRecv, buf, long(n));
    // One or two bytes are too short for either reply; the value is 105 but the connection stays
    // open.
    if (n < 3) {
        // A closed peer sends nothing more: the socket is of no further use.
        if (n == 0) closeSelfTestSocket(rec);
        return 105;
    }
    // "PS=45" gives 45 and leaves the socket open for the next query. Without a digit after the
    // equals sign the value is 104 and the connection is dropped.
    if (std::strncmp(buf, "PS=", 3) == 0) {
        if (buf[3] >= '0' && buf[3] <= '9') return replyNumber(buf + 3);
        closeSelfTestSocket(rec);
        return 104;
    }
    // The end of the test is reported as 101, and the socket is closed because no further progress
    // will be asked of it.
    if (std::strncmp(buf, "END", 3) == 0) {
        closeSelfTestSocket(rec);
        return 101;
    }
    // Other text counts as no result yet, and the socket is kept.
    return 105;
}

} // namespace

extern "C" {

PODLINK_API int32_t vciWlanGetIpAddr(VciHandle handle, int32_t mode, char* buffer, int32_t size) {
    return runExport(handle, "vciWlanGetIpAddr", [&](Call& call, VciConnection& rec) {
        traceEntry(rec, "%d %d", int(mode), int(size));
        // Cleared before the arguments are checked, so a refused call also leaves an empty text.
        if (buffer && size > 0) *buffer = 0;
        if (!modeWord(mode) || !buffer || size < 19) return refuseArguments(call);
        if (commBegin(call, false))
            sendCommand(rec, buffer, size, "WLAN GETIPADDR %s", modeWord(mode));
        // Reached whether or not commBegin succeeded; the command itself is sent only if it did.
        return commEnd(call);
    });
}

PODLINK_API int32_t vciWlanSetIpAddr(VciHandle handle, int32_t mode, const char* address) {
    return runExport(handle, "vciWlanSetIpAddr", [&](Call& call, VciConnection& rec) {
        traceEntry(rec, "%d %s", int(mode), shown(address));
        if (!modeWord(mode) || !address) return refuseArguments(call);
        if (commBegin(call, false)) {
            // An empty address is valid and sends the command without its last word; null is
            // refused above.
            if (*address)
                sendCommand(rec, nullptr, 0, "WLAN SETIPADDR %s %s", modeWord(mode), address);
            else
                sendCommand(rec, nullptr, 0, "WLAN SETIPADDR %s", modeWord(mode));
        }
        return commEnd(call);
    });
}

PODLINK_API int32_t vciWlanSetGateway(VciHandle handle, const char* gateway) {
    return setTextRetryExport(handle, "vciWlanSetGateway", gateway, 5000, "WLAN SETGATEWAY %s");
}

PODLINK_API int32_t vciWlanGetGateway(VciHandle handle, char* buffer, int32_t size) {
    return getTextExport(handle, "vciWlanGetGateway", buffer, size, 4, false, "WLAN GETGATEWAY");
}

PODLINK_API int32_t vciWlanSetEssid(VciHandle handle, int32_t mode, const char* ssid) {
    return runExport(handle, "vciWlanSetEssid", [&](Call& call, VciConnection& rec) {
        traceEntry(rec, "%d %s", int(mode), shown(ssid));
        // The limit of 32 applies to the bytes of the name as given, before conversion.
        if (!modeWord(mode) || !ssid || std::strlen(ssid) > 32) return refuseArguments(call);
        std::string sent = ssid;
        if (!oldSsidMode()) {
            // Control characters are refused only in the hex mode. The unsigned type matters: with
            // a signed char, bytes from 0x80 up would be negative and be refused as well.
            for (unsigned char c : sent)
                if (c < 0x20) return refuseArguments(call);
            sent = hexText(sent);
        }
        if (commBegin(call, false)) {
            // An empty name drops the last word of the command.
            if (!sent.empty())
                sendCommand(rec, nullptr, 0, "WLAN SETESSID %s %s", modeWord(mode), sent.c_str());
            else
                sendCommand(rec, nullptr, 0, "WLAN SETESSID %s", modeWord(mode));
        }
        return commEnd(call);
    });
}

PODLINK_API int32_t vciWlanGetEssid(VciHandle handle, int32_t mode, char* buffer, int32_t size) {
    return runExport(handle, "vciWlanGetEssid", [&](Call& call, VciConnection& rec) {
        traceEntry(rec, "%d %d", int(mode), int(size));
        if (buffer && size > 0) *buffer = 0;
        if (!modeWord(mode) || !buffer || size < 10) return refuseArguments(call);
        // The reply is decoded only after a successful command and outside the old mode, matching
        // what vciWlanSetEssid sends.
        if (commBegin(call, false) &&
            sendCommand(rec, buffer, size, "WLAN GETESSID %s", modeWord(mode)) == 0 &&
            !oldSsidMode()) {
            const std::string ssid = fromHexText(buffer);
            // Decoding happens in place and relies on the decoded name being no longer than its
            // hex form in the same buffer.
            std::memcpy(buffer, ssid.c_str(), ssid.size() + 1);
        }
        return commEnd(call);
    });
}

PODLINK_API int32_t vciWlanSelectKey(VciHandle handle, int32_t mode, const char* key) {
    return runExport(handle, "vciWlanSelectKey", [&](Call& call, VciConnection& rec) {
        traceEntry(rec, "%d %s", int(mode), shown(key));
        if (!key) return refuseArguments(call);
        // Any mode but 1 is taken as INFRASTRUCTURE here; an unknown number is not refused as it
        // is in vciWlanSetEssid.
        const char* word = mode == 1 ? "ADHOC" : "INFRASTRUCTURE";
        // An empty key selects "NONE", so the command always has its last word.
        if (commBegin(call, false))
            sendCommand(rec, nullptr, 0, "WLAN SELECTKEY %s %s", word, *key ? key : "NONE");
        return commEnd(call);
    });
}

PODLINK_API int32_t vciWlanSetKey(VciHandle handle, int32_t slot, const char* key) {
    return runExport(handle, "vciWlanSetKey", [&](Call& call, VciConnection& rec) {
        // Keys are never traced: the entry line and the sent line name the slot only.
        traceEntry(rec, "%d", int(slot));
        if (!key || !slotWords(slot)) return refuseArguments(call);
        std::string sent;
        int32_t code = 0;
        // A rejected key sets 301 or 316 as the call's code and goes straight to commEnd; nothing
        // is sent.
        if (!keyText(slot, key, sent, code)) {
            rec.code = code;
            return commEnd(call);
        }
        if (commBegin(call, false)) {
            // This masked line stands in for the usual trace of the command, where "***" shows
            // only that a key was present. The quiet flag covers both sends below and is reset
            // afterwards, so later commands on the connection are traced again.
            tracef(&rec, kTraceSend, "WLAN %s%s", slotWords(slot), sent.empty() ? "" : " ***");
            rec.quiet = 1;
            if (sent.empty())
                sendCommand(rec, nullptr, 0, "WLAN %s", slotWords(slot));
            else
                sendCommand(rec, nullptr, 0, "WLAN %s %s", slotWords(slot), sent.c_str());
            rec.quiet = 0;
        }
        return commEnd(call);
    });
}

PODLINK_API int32_t vciWlanGetMacAddr(VciHandle handle, char* buffer, int32_t size) {
    return getTextExport(handle, "vciWlanGetMacAddr", buffer, size, 13, false, "WLAN GETMACADDR");
}

PODLINK_API int32_t vciWlanSetMode(VciHandle handle, int32_t mode) {
    return runExport(handle, "vciWlanSetMode", [&](Call& call, VciConnection& rec) {
        traceEntry(rec, "%d", int(mode));
        // An unknown mode is no error here: it sends "NONE".
        if (commBegin(call, false))
            sendCommand(rec, nullptr, 0, "WLAN SETMODE %s",
                        modeWord(mode) ? modeWord(mode) : "NONE");
        return commEnd(call);
    });
}

PODLINK_API int32_t vciWlanGetMode(VciHandle handle, int32_t* mode) {
    return runExport(handle, "vciWlanGetMode", [&](Call& call, VciConnection& rec) {
        traceEntry(rec);
        if (!mode) return refuseArguments(call);
        *mode = 0;
        char reply[32];
        // The mode stays 0 if the command fails or the reply is neither of the two words.
        if (commBegin(call, false) && sendCommand(rec, reply, sizeof reply, "WLAN GETMODE") == 0)
            *mode = std::strcmp(reply, "ADHOC") == 0            ? 1
                    : std::strcmp(reply, "INFRASTRUCTURE") == 0 ? 2
                                                                : 0;
        return commEnd(call);
    });
}

PODLINK_API int32_t vciWlanGetLinkStatusEx(VciHandle handle, int32_t* status, char* modeLetter,
                                           int32_t* value, char* text, int32_t textSize) {
    // Runs under the name without "Ex", so calls through either export carry the same function
    // name.
    return runExport(handle, "vciWlanGetLinkStatus", [&](Call& call, VciConnection& rec) {
        traceEntry(rec);
        // Defaults are stored once the pointers are known to be valid: status 0, letter O, value 0
        // and an empty text. A failed exchange leaves them standing.
        if (!status || !modeLetter || !value || !text || textSize < 1) return refuseArguments(call);
        *status = 0, *modeLetter = 'O', *value = 0, *text = 0;
        char reply[127];
        if (commBegin(call, false)) {
            sendCommand(rec, reply, sizeof reply, "WLAN GETLINKSTATUS");
            if (rec.code < 200 && std::strlen(reply) >= 5) {
                // Each field is as large as the whole reply, so none can be cut.
                char f[4][127] = {};
                for (int i = 0; i < 4; ++i)
                    getField(reply, i + 1, " ", f[i], sizeof f[i]);
                *status = replyNumber(f[0]);
                // A missing second field leaves the default letter O.
                if (f[1][0]) *modeLetter = f[1][0];
                *value = replyNumber(f[2]);
                // A text that does not fit with its NUL is left out entirely, not shortened.
                if (std::strlen(f[3]) < size_t(textSize)) std::strcpy(text, f[3]);
            } else if (rec.code < 200) {
                *status = replyNumber(reply);
                *modeLetter = rec.code == 120 ? 'A' : 'I';
            }
        }
        return commEnd(call);
    });
}

PODLINK_API int32_t vciWlanGetLinkStatus(VciHandle handle, int32_t* status) {
    // The extended call refuses null pointers, so it gets local variables whose contents are then
    // dropped.
    char letter = 0, text[32];
    int32_t value = 0;
    return vciWlanGetLinkStatusEx(handle, status, &letter, &value, text, sizeof text);
}

PODLINK_API int32_t vciWlanClear(VciHandle handle) {
    const int32_t r = runExport(handle, "vciWlanClear", [&](Call& call, VciConnection& rec) {
        traceEntry(rec);
        if (commBegin(call, false)) {
            sendCommand(rec, nullptr, 0, "WLAN CLEAR");
            // Set once the command has been issued, whatever the device answered.
            rec.arpClear = 1;
        }
        return commEnd(call);
    });
    // The optional pause comes after runExport has returned and also follows a failed command. It
    // is capped at 600000 ms, ten minutes; 0 or a negative setting means no pause.
    const long wait = settingNumber("DEBUG WAIT_WLANCLEAN");
    if (wait > 0) plat::pauseMs(uint32_t(std::min(wait, 600000L)));
    return r;
}

PODLINK_API int32_t vciWlanSetRegion(VciHandle handle, const char* region) {
    return setTextRetryExport(handle, "vciWlanSetRegion", region, 5000, "WLAN SETREGION %s");
}

PODLINK_API int32_t vciWlanGetRegion(VciHandle handle, char* buffer, int32_t size) {
    return getTextExport(handle, "vciWlanGetRegion", buffer, size, 4, false, "WLAN GETREGION");
}

PODLINK_API int32_t vciWlanSetFrequency(VciHandle handle, int32_t channel) {
    return runExport(handle, "vciWlanSetFrequency", [&](Call& call, VciConnection& rec) {
        traceEntry(rec, "Channel %d", int(channel));
        // Channel 14 is refused for setting, although vciWlanGetFrequency can report it.
        if (channel < 1 || channel > 13) return refuseArguments(call);
        if (commBegin(call, false))
            sendCommand(rec, nullptr, 0, "WLAN SETFREQUENCY %d", int(frequencyOf(channel)));
        return commEnd(call);
    });
}

PODLINK_API int32_t vciWlanGetFrequency(VciHandle handle, int32_t* channel) {
    return runExport(handle, "vciWlanGetFrequency", [&](Call& call, VciConnection& rec) {
        traceEntry(rec);
        if (!channel) return refuseArguments(call);
        *channel = 0;
        char reply[32];
        // The reply is a frequency in MHz, so "2437" becomes channel 6. A failed command or a
        // frequency off the grid leaves 0.
        if (commBegin(call, false) &&
            sendCommand(rec, reply, sizeof reply, "WLAN GETFREQUENCY") == 0)
            *channel = channelOf(replyNumber(reply));
        return commEnd(call);
    });
}

PODLINK_API int32_t vciToolSelfDiagProgress(VciHandle handle, int32_t* progress) {
    // Kept outside the guarded block so that the caller gets a value on each path; 106 remains if
    // the call could not be started. The value is moved on at each stage, which shows how far a
    // failed query came.
    int32_t value = 106;
    const int32_t r = guarded(int32_t(-1), [&]() -> int32_t {
        Call call(handle, functionIdOf("vciToolSelfDiagProgress"));
        if (!call) return -1;
        VciConnection& rec = call.rec();
        traceEntry(rec);
        rec.code = 100;
        value = 102;
        // The socket lives in the connection record between queries; a negative one means the
        // first query or one after a close.
        if (rec.selfTestSocket < 0) {
            // The echo request comes first so that a silent address fails after about two seconds
            // instead of waiting for connect to give up. Code 306 stands for no echo, 303 for no
            // connection; in both cases progress stays 102.
            if (plat::icmpEcho().echo(rec.address, 2000) < 0) {
                rec.code = 306;
                return call.unlock(-1);
            }
            rec.selfTestSocket = openSelfTestSocket(rec);
            if (rec.selfTestSocket < 0) {
                rec.code = 303;
                return call.unlock(-1);
            }
            tracef(&rec, kTraceSocket, "SOCKET open SelfDiag (%p-%ld)", static_cast<void*>(&rec),
                   long(rec.selfTestSocket));
        }
        value = 103;
        value = askProgress(rec);
        // Once connected, the call succeeds with code 100 and result 0 even when askProgress gives
        // 104 or 105, so callers must look at the progress value for those.
        rec.code = 100;
        return call.unlock(0);
    });
    if (progress) *progress = value;
    return r;
}

} // extern "C"
