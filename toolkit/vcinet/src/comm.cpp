/*
 * Opens, guards and closes the TCP connection behind a handle. A caller builds a Call, which
 * resolves the handle and, for a copy, loads the parent's record; commBegin then takes the
 * connection mutex and connects when allowed, and commEnd turns rec.code into 0 or -1.
 * connectRecord settles the address, by discovery if need be, and connectNow pings, connects and
 * checks the welcome line. The VciConnection record is the shared state: its flags, socket and
 * mutexId steer these steps.
 */
#include "comm.h"

#include "handle_table.h"
#include "net_seams.h"
#include "settings.h"
#include "trace.h"
#include "transport.h"
#include "welcome_reader.h"

#include "platform/clock.h"
#include "platform/destination_guard.h"
#include "platform/icmp_echo.h"
#include "platform/net.h"
#include "platform/timed_wait.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace podlink {
namespace {

constexpr int kConnectWaitMs = 3000;
constexpr int kWelcomeWaitMs = 3000;

// Resets the caller's variable to -1, so a second call does nothing. The value 0 marks a simulated
// VCI and must not reach close(), where it would be a real descriptor.
void closeSocket(int& fd) {
    if (fd > kSimulatedSocket) ::close(fd);
    fd = kNoSocket;
}

// Tries up to three echoes, with the timeout argument doubling from 1000 to 4000; a negative
// result is a failure. The ARP cache is cleared before the last try unless PING ARPNOCLEAR is
// above 0. With PING DISABLE set, the target counts as reachable.
bool pingTarget(VciConnection& rec) {
    if (settingNumber("PING DISABLE") > 0) {
        traceText(&rec, kTraceSocket, "PING is DISABLED");
        return true;
    }
    tracef(&rec, kTraceSocket, "PING %s", rec.address);
    plat::IIcmpEcho& echo = plat::icmpEcho();
    if (echo.echo(rec.address, 1000) >= 0) return true;
    tracef(&rec, kTraceSocket, "PING (1st) to %s failed", rec.address);
    if (echo.echo(rec.address, 2000) >= 0) return true;
    tracef(&rec, kTraceSocket, "PING (2nd) to %s failed", rec.address);
    if (settingNumber("PING ARPNOCLEAR") <= 0) clearHostArpCache();
    if (echo.echo(rec.address, 4000) >= 0) {
        tracef(&rec, kTraceSocket, "PING to %s is OK", rec.address);
        return true;
    }
    tracef(&rec, kTraceError, "PING to %s failed", rec.address);
    return false;
}

// Non-blocking connect to the command port, at most 3 s.
int openSocket(VciConnection& rec, in_addr_t addr) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        traceSocketError(&rec, "socket() failed");
        return kNoSocket;
    }
    if (plat::setNoDelay(fd, true) != 0) {
        traceSocketError(&rec, "setsockopt(TCP_NODELAY) failed");
        ::close(fd);
        return kNoSocket;
    }
    rec.medium = 0;
    rec.boardCode = kDefaultBoardCode;
    // The old flags are kept and put back after the connect, so that connectNow gets the socket in
    // its original blocking mode.
    const int fl = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, fl | O_NONBLOCK);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kCommandPort);
    to.sin_addr.s_addr = addr;
    // A refused destination skips connect() and leaves through the same failure path, which closes
    // fd.
    bool ok = plat::destinationAllowed(addr);
    if (ok && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ok = false;
        // EINPROGRESS means the handshake is still running; a different error fails at once.
        if (errno == EINPROGRESS) {
            const int r = plat::waitWritableUntil(fd, plat::deadlineAfterMs(kConnectWaitMs));
            if (r == 0) {
                traceText(&rec, kTraceError,
                          "CONNECT to TCP/IP socket failure, 'select' return timeout");
                ::shutdown(fd, SHUT_RDWR);
            } else if (r > 0) {
                int err = 0;
                socklen_t len = sizeof err;
                // A connect that was refused makes the socket writable too, so SO_ERROR has to
                // tell success from failure.
                ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
            }
        }
    }
    ::fcntl(fd, F_SETFL, fl);
    if (!ok) {
        ::close(fd);
        tracef(&rec, kTraceError, "CONNECT to %s failed (socket error connect)", rec.address);
        return kNoSocket;
    }
    return fd;
}

void sendCloseLine(VciConnection& rec) {
    // Sent raw and without reading a reply, for a session given up before kConnected is set. The
    // size leaves out the terminating zero, so 11 bytes go out.
    const char line[] = "CONN CLOSE\n";
    socketSend(rec, line, sizeof line - 1, kTraceSend);
}

// A connect made through a copy belongs to the parent too, so that it is neither lost at the
// copy's next call nor closed behind the parent's back.
void shareWithParent(const VciConnection& rec) {
    if (!rec.parentId) return;
    std::shared_ptr<VciConnection> parent = findRecord(rec.parentId);
    // A parent that is already connected keeps its own socket. Otherwise both records now hold the
    // same descriptor and mutex id, and commClose compares these to know what to clear in the
    // parent.
    if (!parent || (parent->flags & kConnected)) return;
    parent->socket = rec.socket;
    parent->flags |= kConnected;
    parent->mutexId = rec.mutexId;
    parent->medium = rec.medium;
    parent->boardCode = rec.boardCode;
    parent->welcome = rec.welcome;
    parent->debugBroadcast = rec.debugBroadcast;
}

// On failure rec.code tells the step: 306 no ping answer, 303 no socket, 315 no welcome, 313 wrong
// serial number, or the code from the welcome line itself. An address that does not parse leaves
// the code as the caller set it.
bool connectNow(VciConnection& rec) {
    in_addr a{};
    if (inet_pton(AF_INET, rec.address, &a) != 1) return false;
    // Keeps the first three octets and sets the last to 255, so host 20 of a network gives 255.
    // The masks pass through htonl because s_addr is in network order.
    rec.debugBroadcast = (a.s_addr & htonl(0xFFFFFF00u)) | htonl(0xFFu);
    if (simulatedReply(rec, "CONN ATTACH A B", nullptr, 0)) {
        // A simulated VCI: no traffic, socket 0, never marked as open.
        rec.socket = kSimulatedSocket;
        return rec.code < 200;
    }
    plat::pauseMs(1);
    rec.code = 303;
    if (rec.closeMode != kTemporary && !pingTarget(rec)) {
        rec.code = 306;
        return false;
    }
    int fd = openSocket(rec, a.s_addr);
    if (fd < 0) {
        rec.code = 303;
        return false;
    }
    rec.socket = fd;
    char welcome[kWelcomeReadBytes + 1] = {};
    ssize_t n = 0;
    if (plat::waitReadableUntil(fd, plat::deadlineAfterMs(kWelcomeWaitMs)) == 1)
        n = ::recv(fd, welcome, kWelcomeReadBytes, 0);
    // A timeout leaves n at 0, a peer that closed gives 0 and a recv error gives -1; all three end
    // here.
    if (n <= 0) {
        traceText(&rec, kTraceError, "Timeout error: welcome message is missing");
        closeSocket(rec.socket);
        plat::pauseMs(1000);
        rec.code = 315;
        return false;
    }
    if (!rec.quiet) traceBuffer(&rec, kTraceRecv, welcome, long(n));
    rec.welcome = readWelcome(std::string_view(welcome, size_t(n)));
    // An open TCP connection is not enough, the VCI must also greet with a code from 100 to 199.
    // Since kConnected is not set yet, commClose would not close this socket, so each refusal
    // below closes it here.
    if (!isSuccess(rec.welcome.code)) {
        sendCloseLine(rec);
        closeSocket(rec.socket);
        tracef(&rec, kTraceError, "CONNECT to %s failed with code %d, maybe too much connections",
               rec.address, rec.welcome.code);
        rec.code = rec.welcome.code;
        return false;
    }
    // A welcome with fewer than four fields is accepted without a comparison. The match is by
    // text, so "001234" and "1234" differ.
    if (rec.serialFilter[0] && rec.welcome.fieldsRead >= 4 &&
        std::strcmp(rec.serialFilter, rec.welcome.serial) != 0) {
        sendCloseLine(rec);
        closeSocket(rec.socket);
        tracef(&rec, kTraceSocket, "CONNECT to %s aborted (SN-Filter=%s SN=%s)", rec.address,
               rec.serialFilter, rec.welcome.serial);
        rec.code = 313;
        return false;
    }
    rec.medium = rec.welcome.medium;
    // With fewer fields the default of 25 set by openSocket stays.
    if (rec.welcome.fieldsRead >= 7) rec.boardCode = rec.welcome.boardCode;
    rec.code = 100;
    rec.flags |= kConnected;
    // The running call may hold the old mutex; the shared_ptr in its Call keeps that object alive
    // until it is unlocked.
    if (rec.mutexId) closeConnectionMutex(rec.mutexId);
    rec.mutexId = createConnectionMutex();
    rec.mutexWaitMs = 0;
    tracef(&rec, kTraceSocket, "SOCKET is open (%p-%ld)", static_cast<void*>(&rec),
           long(rec.socket));
    return true;
}

// The logical number of a VCI that did not name it in its welcome line.
void learnNumber(VciConnection& rec) {
    if (rec.flags & kNumberSet) return;
    if (rec.welcome.fieldsRead >= 3) {
        rec.number = rec.welcome.number;
        rec.flags |= kNumberSet;
        return;
    }
    // sendCommand reports through rec.code, so the code of the connect is saved and put back.
    const int32_t code = rec.code;
    char name[16];
    if (sendCommand(rec, name, sizeof name, "SYSTEM GETNAME") == 0) {
        const long v = std::strtol(name, nullptr, 10);
        // A name of "7" gives number 7. A name such as "Lab" makes strtol return 0, which leaves
        // kNumberSet clear.
        if (v >= 1 && v <= 99) {
            rec.number = int32_t(v);
            rec.flags |= kNumberSet;
        } else {
            rec.number = 0;
        }
    }
    rec.code = code;
}

// The first answer, by channel priority LAN, WLAN, other, that passes `accept`.
template <class Accept>
const VciDeviceAnswer* pickAnswer(const VciDeviceAnswer* answers, int n, Accept accept) {
    // The loop over the media is the outer one, so priority beats position: with a WLAN answer at
    // index 0 and a LAN answer at index 1, index 1 wins. The result points into the caller's
    // array.
    for (int medium : {1, 2, 0})
        for (int i = 0; i < n; ++i)
            if (answers[i].discoveryMedium == medium && accept(answers[i])) return &answers[i];
    return nullptr;
}

void takeAddress(VciConnection& rec, const VciDeviceAnswer& a) {
    // kAddressSet sends the next connectRecord straight to this address without another search.
    std::snprintf(rec.address, sizeof rec.address, "%.15s", a.address);
    rec.flags |= kAddressSet;
}

} // namespace

// An unknown handle leaves rec_ empty, so the Call must be tested before rec() is used.
Call::Call(VciHandle handle, int functionId) {
    rec_ = findRecord(idOf(handle));
    if (!rec_) return;
    if (rec_->parentId) {
        std::shared_ptr<VciConnection> parent = findRecord(rec_->parentId);
        if (!parent) {
            rec_.reset();
            return;
        }
        // Saved first, because the next line overwrites the whole record. The copy keeps its ids,
        // its last code, its list of copies and its trace callback if it has one.
        const VciConnection own = *rec_;
        *rec_ = *parent;
        rec_->ownId = own.ownId;
        rec_->parentId = own.parentId;
        rec_->code = own.code;
        if (own.trace) rec_->trace = own.trace;
        std::memcpy(rec_->copies, own.copies, sizeof own.copies);
        rec_->mutexWaitMs = 0;
    }
    // Reset after the parent's record was taken over, so that its per-call settings do not carry
    // into this call.
    rec_->functionId = functionId;
    rec_->sendBlocks = 0;
    rec_->closeMode = kCloseNormal;
    rec_->quiet = 0;
    rec_->longWait = 0;
}

Call::~Call() {
    releaseMutex();
}

// Emptying held_ makes a second release harmless: after commEnd the destructor finds nothing to
// unlock.
void Call::releaseMutex() {
    if (held_) held_->unlock();
    held_.reset();
}

// Releases nothing itself; the mutex is left to commEnd or the destructor.
int32_t Call::unlock(int32_t result) {
    if (result != -100) tracef(rec_.get(), kTraceLeave, "%d (Code %d)", result, rec_->code);
    return result;
}

void traceEntry(const VciConnection& rec, const char* format, ...) {
    va_list args;
    va_start(args, format);
    traceFormat(&rec, kTraceEntry, format, args);
    va_end(args);
}

void traceEntry(const VciConnection& rec) {
    traceModule(&rec, kTraceEntry, {});
}

const char* shown(const char* text) {
    return text ? text : "<(NULL)>";
}

// On false the code is 309 when the mutex wait ran out, 310 when the mutex was abandoned, 304 when
// there is no connection and none may be made, or whatever connectRecord left.
bool commBegin(Call& call, bool mayCreate) {
    VciConnection& rec = call.rec();
    if (rec.mutexId) {
        // A mutex id that finds no mutex is passed over, and the call goes on without a lock.
        if (std::shared_ptr<plat::TimedRecursiveMutex> m = connectionMutex(rec.mutexId)) {
            const uint32_t wait =
                rec.mutexWaitMs > 0 ? uint32_t(rec.mutexWaitMs) : kDefaultMutexWaitMs;
            const plat::MutexWait r = m->lock(wait);
            if (r == plat::MutexWait::TimedOut) {
                rec.code = 309;
                return false;
            }
            // Handed over before the abandoned case is checked, so that this mutex gets released
            // as well.
            call.holdMutex(m);
            if (r == plat::MutexWait::Abandoned) {
                rec.code = 310;
                return false;
            }
        }
    }
    rec.code = 0;
    rec.tryCount = 1;
    rec.arpClear = 0;
    rec.threadClose = 0;
    rec.flags &= ~kCreatedByCall;
    if (rec.flags & kConnected) return true;
    if (mayCreate) {
        rec.flags |= kMayCreate;
        if (!connectRecord(rec)) return false;
        // Makes commEnd close the connection again. One that was already open has returned above
        // and outlives the call.
        rec.flags |= kCreatedByCall;
        rec.code = 100;
        rec.attachPending = 0;
        return true;
    }
    rec.code = 304;
    return false;
}

// The close comes first, while the mutex is still held, and keeps the code so that the command and
// not CONN CLOSE decides the result. Code 308 closes even a connection that was open before the
// call.
int32_t commEnd(Call& call) {
    VciConnection& rec = call.rec();
    if ((rec.flags & kCreatedByCall) || rec.code == 308) {
        commClose(rec, true);
        rec.flags &= ~kCreatedByCall;
    }
    rec.flags &= ~kMayCreate;
    rec.replyLength = 0;
    const int32_t result = isSuccess(rec.code) ? 0 : -1;
    tracef(&rec, kTraceLeave, "%d (Code %d)", result, rec.code);
    if (rec.arpClear) clearHostArpCache();
    call.releaseMutex();
    return result;
}

void commClose(VciConnection& rec, bool keepCode) {
    std::shared_ptr<VciConnection> parent = rec.parentId ? findRecord(rec.parentId) : nullptr;
    closeSelfTestSocket(rec);
    if (rec.flags & kConnected) {
        // After code 308, or with kNoCloseCommand set, the socket is closed without a word to the
        // VCI.
        if (!(rec.flags & kNoCloseCommand) && rec.code != 308) {
            const int32_t code = rec.code;
            if (rec.threadClose) {
                sendCommand(rec, nullptr, 0, "CONN CLOSETHREAD");
                // A code of 200 or more means CLOSETHREAD did not succeed, so the plain close
                // follows.
                if (rec.code >= 200) sendCommand(rec, nullptr, 0, "CONN CLOSE");
            } else {
                sendCommand(rec, nullptr, 0, "CONN CLOSE");
            }
            rec.threadClose = 0;
            if (keepCode) rec.code = code;
            if (rec.closeMode == kCloseByExport)
                rec.closeMode = kClosedByExport;
            else
                plat::pauseMs(50);
        } else if (rec.flags & kNoCloseCommand) {
            rec.flags &= ~kNoCloseCommand;
        }
        tracef(&rec, kTraceSocket, "SOCKET close (%p-%ld)", static_cast<void*>(&rec),
               long(rec.socket));
        // A copy closes through its parent's record: the parent must not keep a descriptor
        // number that the system hands out again.
        if (parent && parent->socket == rec.socket) {
            parent->socket = kNoSocket;
            parent->flags &= ~(kConnected | kNoCloseCommand);
        }
        // Has to follow the comparison with the parent, because closeSocket sets rec.socket to -1.
        closeSocket(rec.socket);
        rec.flags &= ~kConnected;
    }
    // Done for an unconnected record too. A call that holds this mutex can still unlock it through
    // its Call.
    if (rec.mutexId) {
        if (parent && parent->mutexId == rec.mutexId) parent->mutexId = 0;
        closeConnectionMutex(rec.mutexId);
        rec.mutexId = 0;
    }
}

// The parent's matching entry is cleared before the close, while the descriptor number is still
// there to compare.
void closeSelfTestSocket(VciConnection& rec) {
    if (rec.selfTestSocket < 0) return;
    tracef(&rec, kTraceSocket, "SOCKET close SelfDiag (%p-%ld)", static_cast<void*>(&rec),
           long(rec.selfTestSocket));
    if (rec.parentId)
        if (std::shared_ptr<VciConnection> parent = findRecord(rec.parentId))
            if (parent->selfTestSocket == rec.selfTestSocket) parent->selfTestSocket = kNoSocket;
    closeSocket(rec.selfTestSocket);
}

bool connectRecord(VciConnection& rec) {
    // Preset for the early returns below, such as a record without a target.
    rec.code = 305;
    if (rec.flags & kConnected) return rec.socket != kSimulatedSocket;
    // An address goes before a serial number, and that before a logical number. Unless the mode is
    // kTemporary, the old number is dropped so that learnNumber takes it from the VCI that
    // answers.
    if (rec.flags & kAddressSet) {
        if (rec.closeMode != kTemporary) {
            rec.flags &= ~kNumberSet;
            rec.number = 0;
        }
        tracef(&rec, kTraceSocket, "CONNECT with IP %s", rec.address);
    } else if ((rec.flags & kSerialSet) && rec.serial[0]) {
        // With the address emptied, a search without a match ends at the empty-address check below
        // instead of reaching an earlier target.
        rec.address[0] = 0;
        rec.number = 0;
        rec.flags &= ~(kAddressSet | kNumberSet);
        const long serial = std::strtol(rec.serial, nullptr, 10);
        tracef(&rec, kTraceSocket, "Try to connect with serialnumber %06ld (do multicast)", serial);
        VciDeviceAnswer answers[6];
        // 0x33 asks for multicast and broadcast on both channels. Serials are compared as numbers
        // here, so "001234" matches "1234".
        const int n = discoverySearch(int32_t(serial), 1, answers, 6, 0x33);
        const VciDeviceAnswer* a = pickAnswer(answers, n, [&](const VciDeviceAnswer& x) {
            return std::strtol(x.serial, nullptr, 10) == serial;
        });
        if (a) {
            takeAddress(rec, *a);
            rec.number = a->number;
            rec.flags |= kNumberSet;
        }
        tracef(&rec, kTraceSocket, "Multicast to %06ld returns %02d with %s", serial, n,
               rec.address);
        if (a)
            tracef(&rec, kTraceSocket, "Now connect with number %02d and IP %s", rec.number,
                   rec.address);
    } else if (rec.flags & kNumberSet) {
        if (rec.number < 0 || rec.number > 254) return false;
        if (!rec.address[0]) {
            tracef(&rec, kTraceSocket, "Try to connect with number %02d (do multicast)",
                   rec.number);
            VciDeviceAnswer answers[6];
            const int n = discoverySearch(rec.number, 1, answers, 6, 0x33);
            // Two VCIs with the same number: connecting to either would be a guess. One VCI
            // may answer on both channels.
            bool unique = n >= 1;
            // Two answers with one serial count as one VCI; two different serials leave the
            // address empty and the connect ends with 305.
            for (int i = 1; i < n; ++i)
                unique = unique && std::strcmp(answers[i].serial, answers[0].serial) == 0;
            if (unique) {
                if (const VciDeviceAnswer* a =
                        pickAnswer(answers, n, [](const VciDeviceAnswer&) { return true; }))
                    takeAddress(rec, *a);
            }
            tracef(&rec, kTraceSocket, "Multicast to %02d returns %s", rec.number, rec.address);
        } else {
            tracef(&rec, kTraceSocket, "CONNECT with number %02d and IP %s", rec.number,
                   rec.address);
        }
    } else {
        traceText(&rec, kTraceSocket,
                  "No valid data (IP or colrcode) for create connection specified");
        return false;
    }
    if (!rec.address[0]) {
        traceText(&rec, kTraceSocket,
                  "Creation of connection not allowed or possible for this command");
        rec.code = 305;
        return false;
    }
    if (!connectNow(rec)) return false;
    // A simulated VCI succeeds without kConnected, so its number is not asked for and the parent
    // is left alone.
    if (rec.flags & kConnected) {
        learnNumber(rec);
        shareWithParent(rec);
    }
    return true;
}

} // namespace podlink
