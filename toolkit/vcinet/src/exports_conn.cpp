// The CONN and ANALYSE commands and the raw line exports.
#include "podlink/podlink.h"

#include "comm.h"
#include "discovery_answer.h"
#include "guard.h"
#include "handle_table.h"
#include "once_values.h"
#include "settings.h"
#include "text_fields.h"
#include "trace.h"
#include "transport.h"

#include "platform/timed_wait.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>
#include <vector>

using namespace podlink;

namespace {

constexpr size_t kMaxAttachName = 255;
// Room for the replies to CONN GETSTATUS and CONN GETMCINFO, the terminating zero included.
constexpr int kStatusReply = 512;

// The order matters: the null test must come before strlen. An empty name is refused, 255
// characters pass and 256 do not.
bool nameOk(const char* name) {
    return name && *name && std::strlen(name) <= kMaxAttachName && lineSafe(name);
}

// Exports that send one fixed command on an open connection.
int32_t simpleCommand(VciHandle handle, int functionId, bool mayCreate, const char* line) {
    Call call(handle, functionId);
    if (!call) return -1;
    traceEntry(call.rec());
    // No reply buffer is handed over, so the caller learns the outcome only through the response
    // code.
    if (commBegin(call, mayCreate)) sendLine(call.rec(), line, nullptr, 0, LineCheck::Raw);
    return commEnd(call);
}

// Applies the result rules of attach and reattach.
void attachResult(VciConnection& rec) {
    // Judges the code the last command left in the record, so it must run straight after the send.
    // From 200 up the attach counts as failed and the later close is to go without its command.
    // Below 200 the mark that this call created the connection is taken off and the attach is
    // noted as pending.
    if (rec.code >= 200) {
        rec.flags |= kNoCloseCommand;
    } else {
        rec.flags &= ~kCreatedByCall;
        rec.attachPending = 1;
    }
}

// The frame of attach and reattach: names checked and made safe, the command or commands, then
// the result rules.
template <class Send>
int32_t attachCall(VciHandle handle, int functionId, const char* client, const char* application,
                   Send send) {
    Call call(handle, functionId);
    if (!call) return -1;
    VciConnection& rec = call.rec();
    traceEntry(rec, "%s %s", shown(client), shown(application));
    // Both names are checked before commBegin, which may open a connection here: a refused name
    // ends with 301 and costs no network traffic.
    if (!nameOk(client) || !nameOk(application)) {
        rec.code = 301;
        return commEnd(call);
    }
    if (commBegin(call, true)) {
        // The two strings are temporaries that live until send returns; a send that kept their
        // c_str pointers for later would be left with dangling ones.
        send(rec, attachName(client), attachName(application));
        attachResult(rec);
    }
    return commEnd(call);
}

// Closes the handle's connection and tells through how what came of it: 0 for an invalid handle, 1
// for an ordinary end, also when there was nothing to close, and 2 when commClose moved closeMode
// on to kClosedByExport. The pointer may be null.
int32_t closeInternal(VciHandle handle, int32_t* how) {
    if (how) *how = 0;
    Call call(handle, F_vciConnClose);
    if (!call) return -1;
    VciConnection& rec = call.rec();
    traceEntry(rec);
    // Must stand before commClose. Mind the two names: kCloseByExport is the wish set here,
    // kClosedByExport the outcome looked for after the close.
    rec.closeMode = kCloseByExport;
    int32_t closed = 1;
    if (commBegin(call, false)) {
        commClose(rec, false);
        if (rec.closeMode == kClosedByExport) closed = 2;
    }
    if (how) *how = closed;
    return commEnd(call);
}

} // namespace

extern "C" {

// Each of the three fields is optional: one with a null pointer or a size below 1 is passed over,
// and the others are still filled.
PODLINK_API int32_t vciConnGetStatus(VciHandle handle, char* field1, int32_t size1, char* field2,
                                     int32_t size2, char* field3, int32_t size3) {
    return guarded(-1, [&] {
        Call call(handle, F_vciConnGetStatus);
        if (!call) return -1;
        VciConnection& rec = call.rec();
        traceEntry(rec);
        char* fields[3] = {field1, field2, field3};
        const int32_t sizes[3] = {size1, size2, size3};
        // Emptied before anything can fail, so a caller who ignores the result finds empty texts
        // and not those of an earlier call.
        for (int i = 0; i < 3; ++i)
            if (fields[i] && sizes[i] >= 1) *fields[i] = 0;
        std::vector<char> reply;
        // Caught here and not left to guarded, so that the record gets code 302 and commEnd still
        // ends the call.
        try {
            reply.resize(kStatusReply);
        } catch (const std::bad_alloc&) {
            rec.code = 302;
            return commEnd(call);
        }
        if (commBegin(call, true)) {
            sendCommand(rec, reply.data(), kStatusReply, "CONN GETSTATUS");
            // Only a code below 200 means the reply holds a status. The fields are separated by
            // blanks and getField counts them from 1, hence i + 1.
            if (rec.code < 200)
                for (int i = 0; i < 3; ++i)
                    if (fields[i] && sizes[i] >= 1)
                        getField(reply.data(), i + 1, " ", fields[i], sizes[i]);
        }
        return commEnd(call);
    });
}

PODLINK_API int32_t vciConnAttach(VciHandle handle, const char* client, const char* application) {
    return guarded(-1, [&] {
        return attachCall(
            handle, F_vciConnAttach, client, application,
            [](VciConnection& rec, const std::string& c, const std::string& a) {
                // The setting decides which form of the command goes first, and a 203 brings the
                // other form once. With 45 set, "CONN ATTACH a b 45" is sent and after a 203 "CONN
                // ATTACH a b". With 0 or 1001 the short form goes first and after a 203 the one
                // with 30.
                const long t = settingNumber("SETTING TIMEOUT_CSD");
                if (t < 1 || t > 1000) {
                    sendCommand(rec, nullptr, 0, "CONN ATTACH %s %s", c.c_str(), a.c_str());
                    // Other codes stand as they are. After a second command only its code counts
                    // for attachResult, so 203 followed by 100 is a successful attach.
                    if (rec.code == 203)
                        sendCommand(rec, nullptr, 0, "CONN ATTACH %s %s 30", c.c_str(), a.c_str());
                } else {
                    // The range 1 to 1000 tested above also makes the cast from long to int
                    // lossless.
                    sendCommand(rec, nullptr, 0, "CONN ATTACH %s %s %d", c.c_str(), a.c_str(),
                                int(t));
                    if (rec.code == 203)
                        sendCommand(rec, nullptr, 0, "CONN ATTACH %s %s", c.c_str(), a.c_str());
                }
            });
    });
}

PODLINK_API int32_t vciConnReattach(VciHandle handle, const char* client, const char* application) {
    return guarded(-1, [&] {
        // One form only, with no second try: a 203 here goes to attachResult as a failure.
        return attachCall(handle, F_vciConnReattach, client, application,
                          [](VciConnection& rec, const std::string& c, const std::string& a) {
                              sendCommand(rec, nullptr, 0, "CONN REATTACH %s %s", c.c_str(),
                                          a.c_str());
                          });
    });
}

PODLINK_API int32_t vciConnResetStatus(VciHandle handle) {
    return guarded(
        -1, [&] { return simpleCommand(handle, F_vciConnResetStatus, true, "CONN RESETSTATUS"); });
}

PODLINK_API int32_t vciConnStoreInfo(VciHandle handle, const char* text) {
    return guarded(-1, [&] {
        Call call(handle, F_vciConnStoreInfo);
        if (!call) return -1;
        VciConnection& rec = call.rec();
        traceEntry(rec, "%s", shown(text));
        // Unlike the names of attach, which attachName reworks, the text is either sent unchanged
        // or refused with 301.
        if (!text || !lineSafe(text)) {
            rec.code = 301;
            return commEnd(call);
        }
        if (commBegin(call, false)) sendCommand(rec, nullptr, 0, "CONN STOREINFO %s", text);
        return commEnd(call);
    });
}

PODLINK_API int32_t vciConnReadInfo(VciHandle handle, char* buffer, int32_t size) {
    return guarded(-1, [&] {
        Call call(handle, F_vciConnReadInfo);
        if (!call) return -1;
        VciConnection& rec = call.rec();
        traceEntry(rec, "%d", int(size));
        // A buffer of 9 bytes or less is refused with 301 before anything is sent, and its
        // contents stay untouched.
        if (!buffer || size < 10) {
            rec.code = 301;
            return commEnd(call);
        }
        if (commBegin(call, false)) sendCommand(rec, buffer, size, "CONN READINFO");
        return commEnd(call);
    });
}

PODLINK_API int32_t vciConnKeepAlive(VciHandle handle) {
    return guarded(-1, [&] {
        Call call(handle, F_vciConnKeepAlive);
        if (!call) return -1;
        VciConnection& rec = call.rec();
        traceEntry(rec);
        if (commBegin(call, false)) {
            // The time serves twice, as the reply time-out and to choose the number of tries: 6000
            // gives 3, any other value, say 2000, gives 2. The count must be in the record before
            // sendCommandRetry is called.
            const int time = keepAliveTimeMs();
            rec.tryCount = time != 6000 ? 2 : 3;
            tracef(&rec, kTraceSocket, "KeepAliveTime is %d/%d", time, int(rec.tryCount));
            sendCommandRetry(rec, time, nullptr, 0, "CONN KEEPALIVE");
            if (!isSuccess(rec.code)) {
                // The VCI is gone or has forgotten us: the close will not wait for it.
                rec.flags |= kNoCloseCommand;
                // The same pair of settings that the urgent deinit makes before its close.
                rec.arpClear = 0;
            }
        }
        return commEnd(call);
    });
}

PODLINK_API int32_t vciConnSetDate(VciHandle handle, int32_t date) {
    return guarded(-1, [&] {
        Call call(handle, F_vciConnSetDate);
        if (!call) return -1;
        VciConnection& rec = call.rec();
        traceEntry(rec, "%ld", long(date));
        // The date goes out as a plain decimal number without a range check here. The cast makes
        // the argument fit %ld whatever type int32_t is.
        if (commBegin(call, false)) sendCommand(rec, nullptr, 0, "CONN SETDATE %ld", long(date));
        return commEnd(call);
    });
}

PODLINK_API int32_t vciConnGetMcInfo(VciHandle handle, char* buffer, int32_t size) {
    return guarded(-1, [&] {
        Call call(handle, F_vciConnGetMcInfo);
        if (!call) return -1;
        VciConnection& rec = call.rec();
        traceEntry(rec, "%d", int(size));
        if (buffer && size > 0) *buffer = 0;
        // The vector starts out all zero, so the reply is a valid empty string even before the
        // command has written to it.
        std::vector<char> reply(kStatusReply);
        if (commBegin(call, true)) {
            rec.threadClose = 1;
            sendCommand(rec, reply.data(), kStatusReply, "CONN GETMCINFO");
            if (rec.code < 200) {
                // Behind "Podlink I-AM", a blank, the id and a blank.
                const char* p = reply.data();
                // Stops just behind the third blank, or at the end of a shorter reply. In "Podlink
                // I-AM 7 ABC" the blanks are at 7, 12 and 14, so p ends at 15, on the A. The
                // prefix is then 15 and the whole 18, and the copy below takes 18 - 15 + 1 = 4
                // bytes, the terminating zero included.
                for (int blanks = 0; *p && blanks < 3; ++p)
                    if (*p == ' ') ++blanks;
                const size_t prefix = size_t(p - reply.data());
                const size_t whole = std::strlen(reply.data());
                if (!*p || !buffer || size <= 0 || whole + prefix >= size_t(size)) {
                    rec.code = 302;
                } else {
                    std::memcpy(buffer, p, whole - prefix + 1);
                }
            }
        }
        return commEnd(call);
    });
}

// Sends the same command as vciConnGetMcInfo, but has the reply read by evaluateAnswer, so the
// caller gets a record like those of a discovery. The record is reset first and stays so when the
// command fails or the reply cannot be evaluated.
PODLINK_API int32_t vciConnGetMcData(VciHandle handle, VciDeviceAnswer* answer) {
    return guarded(-1, [&] {
        Call call(handle, F_vciConnGetMcInfo);
        if (!call) return -1;
        VciConnection& rec = call.rec();
        traceEntry(rec);
        if (!answer) {
            rec.code = 301;
            return commEnd(call);
        }
        *answer = VciDeviceAnswer{};
        std::vector<char> reply(kStatusReply);
        if (commBegin(call, true)) {
            rec.threadClose = 1;
            sendCommand(rec, reply.data(), kStatusReply, "CONN GETMCINFO");
            if (rec.code < 200) {
                // The VCI's own answer, as if it had come in on no channel of the PC.
                AnswerSource from;
                from.channel = 0;
                from.interfaceKind = 0;
                from.interfaceAddress = "127.0.0.1";
                std::vector<VciDeviceAnswer> table;
                // The table is tested for entries as well as the result, because front() on an
                // empty vector is undefined. Just the first entry is used.
                if (evaluateAnswer(reply.data(), from, table) && !table.empty()) {
                    *answer = table.front();
                    // Set after the copy, which would otherwise overwrite it.
                    answer->byMulticast = 1;
                }
            }
        }
        return commEnd(call);
    });
}

// For callers who want to know how the close went; unlike vciConnClose it does not wait for the
// VCI afterwards.
PODLINK_API int32_t vciConnCloseInternal(VciHandle handle, int32_t* how) {
    return guarded(-1, [&] { return closeInternal(handle, how); });
}

PODLINK_API int32_t vciConnClose(VciHandle handle) {
    return guarded(-1, [&] {
        int32_t how = 0;
        const int32_t result = closeInternal(handle, &how);
        // Waits only when the close ended as 2 and the setting asks for it. closeInternal has
        // finished with its own Call by now, so the wait can take the handle again. The result of
        // the wait is dropped: the caller gets that of the close.
        if (how == 2 && waitAvailableOn()) vciInternalWaitUntilAvailable(handle);
        return result;
    });
}

// Asks for the status over a temporary handle until the VCI reports AVAILABLE or nine rounds are
// used up. Only the trace callback, address and number are taken over from the caller's handle, so
// its record is not used for the new connection.
PODLINK_API int32_t vciInternalWaitUntilAvailable(VciHandle handle) {
    return guarded(-1, [&] {
        VciTraceCallback callback = nullptr;
        {
            // The block ends this Call before the getters below make their own for the same
            // handle.
            Call call(handle, F_vciConnGetStatus);
            if (!call) return -1;
            callback = call.rec().trace;
            call.unlock(0);
        }
        VciHandle temp = vciDataInit();
        if (!temp) return -1;
        vciDataSetFnTrace(temp, callback);
        // Fits the longest address the setter takes: 15 characters and the terminating zero.
        char address[16] = {};
        int32_t number = 0;
        if (vciDataGetVciIpAddress(handle, address, sizeof address) == 0)
            vciDataSetVciIpAddress(temp, address);
        if (vciDataGetColorNumber(handle, &number) == 0) vciDataSetColorNumber(temp, number);
        int32_t result = -1;
        {
            Call call(temp, F_vciConnGetStatus);
            VciConnection& rec = call.rec();
            // No ping before connecting; the logical number stays with the address.
            rec.closeMode = kTemporary;
            if (commBegin(call, true)) {
                char reply[kStatusReply];
                // A failed command goes to the next round at once; any state but AVAILABLE is
                // followed by a pause of 50 ms. The pauses thus add up to 9 * 50 = 450 ms at most,
                // on top of the time the commands take.
                for (int i = 0; i < 9; ++i) {
                    if (sendCommand(rec, reply, sizeof reply, "CONN GETSTATUS") != 0) continue;
                    char state[40] = {};
                    getField(reply, 1, " ", state, sizeof state);
                    traceText(&rec, kTraceRecv, state);
                    if (strcasecmp(state, "AVAILABLE") == 0) break;
                    plat::pauseMs(50);
                }
            }
            // Taken from the call and not from the state: nine rounds without AVAILABLE are not
            // reported separately.
            result = commEnd(call);
        }
        // Stands outside the block so that the Call on temp is gone before the deinit locks and
        // frees that record.
        vciDataDeinit(temp);
        return result;
    });
}

// A nonzero open makes sure there is a connection and keeps it; 0 ends the one there is.
PODLINK_API int32_t vciSystemCheckConnectionCount(VciHandle handle, int32_t open) {
    return guarded(-1, [&] {
        Call call(handle, F_vciSystemCheckConnectionCount);
        if (!call) return -1;
        VciConnection& rec = call.rec();
        traceEntry(rec, "%d", int(open));
        if (open) {
            if (commBegin(call, true)) {
                // Without the mark the connection no longer counts as made for this call alone. No
                // command is sent, so the code 100 has to be set by hand.
                rec.flags &= ~kCreatedByCall;
                rec.code = 100;
            }
        } else if (commBegin(call, false)) {
            commClose(rec, false);
        }
        return commEnd(call);
    });
}

PODLINK_API int32_t vciAnalysePing(VciHandle handle, const char* host, int32_t count,
                                   int32_t* first, int32_t* second) {
    return guarded(-1, [&] {
        Call call(handle, F_vciAnalysePing);
        if (!call) return -1;
        VciConnection& rec = call.rec();
        traceEntry(rec, "%s %d", shown(host), int(count));
        if (first) *first = 0;
        if (second) *second = 0;
        // Both results are required, and the count must lie between 1 and 60. The pointers that
        // were given are already 0 at this point, so a refused call leaves no old numbers behind.
        if (!host || !lineSafe(host) || count < 1 || count > 60 || !first || !second) {
            rec.code = 301;
            return commEnd(call);
        }
        char reply[32];
        if (commBegin(call, false) &&
            sendCommand(rec, reply, sizeof reply, "ANALYSE PING %s %d", host, int(count)) == 0) {
            *first = int32_t(std::strtol(reply, nullptr, 10));
            // The reply holds two numbers with a blank between: "4 3" gives 4 and 3. Without a
            // blank the second stays 0.
            if (const char* blank = std::strchr(reply, ' '))
                *second = int32_t(std::strtol(blank + 1, nullptr, 10));
        }
        return commEnd(call);
    });
}

PODLINK_API int32_t vciAnalyseNetwork(VciHandle handle, int32_t level) {
    return guarded(-1, [&] {
        Call call(handle, F_vciAnalyseNetwork);
        if (!call) return -1;
        VciConnection& rec = call.rec();
        traceEntry(rec, "%d", int(level));
        // A level outside 1 to 3 is not refused but sent as 0, so 7 becomes "ANALYSE NETWORK 0".
        if (commBegin(call, false))
            sendCommand(rec, nullptr, 0, "ANALYSE NETWORK %d",
                        level >= 1 && level <= 3 ? int(level) : 0);
        return commEnd(call);
    });
}

PODLINK_API int32_t vciAnalyseMbCast(VciHandle handle, int32_t on) {
    return guarded(-1, [&] {
        Call call(handle, F_vciAnalyseMbCast);
        if (!call) return -1;
        VciConnection& rec = call.rec();
        traceEntry(rec, "%d", int(on));
        // Any nonzero value counts as on: 5 and -1 are both sent as 1.
        if (commBegin(call, false))
            sendCommand(rec, nullptr, 0, "ANALYSE LOGMBCASTS %d", on ? 1 : 0);
        return commEnd(call);
    });
}

PODLINK_API int32_t vciDirectSend(VciHandle handle, const char* line, char* reply, int32_t size) {
    return guarded(-1, [&] {
        Call call(handle, F_unknown);
        if (!call) return -1;
        VciConnection& rec = call.rec();
        traceEntry(rec, "%s", shown(line));
        if (!line) {
            rec.code = 301;
            return commEnd(call);
        }
        // The line is the caller's own and goes out with the Raw check; only a null line is
        // refused here. The reply buffer and its size are handed on as given.
        if (commBegin(call, true)) sendLine(rec, line, reply, size, LineCheck::Raw);
        return commEnd(call);
    });
}

// Works in one of two ways, chosen by the reply buffer. With one, only the line is sent and data
// is not looked at; without one, line and data go out together and just the code of the answer is
// kept.
PODLINK_API int32_t vciDirectSendBuffer(VciHandle handle, const char* line, const char* data,
                                        int32_t length, char* reply, int32_t size) {
    return guarded(-1, [&] {
        Call call(handle, F_unknown);
        if (!call) return -1;
        VciConnection& rec = call.rec();
        traceEntry(rec, "%s %d", shown(line), int(length));
        if (!line) {
            rec.code = 301;
            return commEnd(call);
        }
        if (commBegin(call, true)) {
            rec.flags &= ~kCreatedByCall;
            if (reply && size >= 1) {
                sendLine(rec, line, reply, size, LineCheck::Raw);
                // Kept for vciDataGetLength, which returns this number later.
                rec.keptLength = rec.replyLength;
            } else {
                // Builds the line, then the data as a second line led by a blank: "X" with "abc"
                // becomes "X\n abc\n". strnlen ends the data at its first zero byte or at length,
                // whichever comes first, so the data needs no terminating zero.
                std::string bytes = std::string(line) + "\n";
                if (data && length > 0) {
                    bytes += ' ';
                    bytes.append(data, strnlen(data, size_t(length)));
                    bytes += '\n';
                }
                // Set before the send, so that a code from an earlier command cannot pass for the
                // outcome of this one. A failed send replaces it with 308.
                rec.code = 200;
                if (socketSend(rec, bytes.data(), bytes.size(), kTraceSend))
                    baseReceive(rec, nullptr, 0, kReplyTimeoutMs);
                else
                    rec.code = 308;
            }
        }
        return commEnd(call);
    });
}

} // extern "C"
