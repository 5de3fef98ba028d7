// Logon, link set-up, the control and debug ports, the debug thread and the close of the
// engine-board link.
#include "legacysl/sifs_command.h"
#include "legacysl/sifs_link_threads.h"
#include "legacysl/sivci_link.h"
#include "legacysl/sivci_transfer.h"

#include "legacyfw/tcp_wrappers.h"

#include "legacydrv/tl_trace.h"

#include "gpderrors/si_error_text.h"

#include "platform/net.h"
#include "platform/timed_wait.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>

namespace {

constexpr int kControlConnectAttempts = 4;
constexpr int kDebugConnectAttempts = 9;
constexpr uint32_t kConnectPauseMs = 500;
constexpr uint32_t kLongResponseMinMs = 20000;
constexpr uint32_t kLongResponseExtraMs = 5000;
constexpr uint32_t kDebugPieceBytes = 900;

// strtol stops at the first character that is no digit, so text after the number is accepted. That
// lets the port before the comma be read from "7000,7001" without copying it out. Only 1 to 65535
// passes, an overlong number fails the same range test, and a failure leaves `port` untouched.
bool parsePort(const char* text, uint16_t* port) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || v <= 0 || v > 65535) return false;
    *port = uint16_t(v);
    return true;
}

// A connect that ends at the receive time-out, so an address that never answers cannot hang
// the locate: 0, or the errno of the failure.
int connectTo(int fd, uint32_t address, uint16_t port, uint32_t timeoutMs) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    // The address is held in host order with the first octet on top: 0xC0A80001 is 192.168.0.1.
    a.sin_addr.s_addr = htonl(address);
    // The socket is non-blocking only for the connect. Its old flags come back at the end, and the
    // caller decides afterwards how the connected socket is to behave.
    const int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int error = 0;
    if (TCPConnect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            // Set beforehand, so a wait that ends without the socket becoming writable reports a
            // time-out.
            error = ETIMEDOUT;
            if (plat::waitWritableUntil(fd, plat::deadlineAfterMs(timeoutMs)) > 0) {
                // Writable means only that the connect has finished. SO_ERROR tells how: 0 for a
                // connection, otherwise the errno of the refusal.
                socklen_t n = sizeof error;
                if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &n) != 0) error = errno;
            }
        }
    }
    fcntl(fd, F_SETFL, flags);
    return error;
}

// The first u16 of a reply (0 when the reply was shorter).
uint16_t resultWord(const uint8_t* reply, uint16_t length) {
    return length >= 2 ? ebwire::le16(reply) : 0;
}

// Control socket, then (after `pause`) the debug socket; the debug thread reads its socket until
// it ends, so it goes before the socket does.
void closeSockets(SIFSDevice* device, bool pause) {
    SIVCIBoard* board = SIVCIBoardOf(device);
    SIFSIpLink* ip = device->ipLink;
    if (ip->controlSocket >= 0) {
        TCPShutdown(ip->controlSocket, SHUT_RDWR);
        TCPCloseSocket(ip->controlSocket);
        ip->controlSocket = -1;
    }
    // With this cleared, a later SIVCITerminate sends nothing into the closed link.
    board->linkOpened = 0;
    if (pause) OSSleep(kConnectPauseMs);
    // The shutdown makes a receive waiting in DebugThread return, so its loop can end. The
    // descriptor is closed only after the thread is dealt with, because a closed number may be
    // given to another socket while the thread still reads from it.
    if (ip->debugSocket >= 0) TCPShutdown(ip->debugSocket, SHUT_RDWR);
    OSTerminateThread(&board->debugThread);
    if (ip->debugSocket >= 0) {
        TCPCloseSocket(ip->debugSocket);
        ip->debugSocket = -1;
    }
}

} // namespace

// The environment replaces the defaults only as a valid pair: "7000,7001" gives control 7000 and
// debug 7001, while "7000" or "7000,0" changes neither. Either pointer may be null when the caller
// needs just the other port.
void SIVCIEngineBoardPorts(uint16_t* control, uint16_t* debug) {
    uint16_t c = ebwire::kControlPort, d = ebwire::kDebugPort;
    if (const char* env = std::getenv("VCI_ENGINE_BOARD_PORTS")) {
        const char* comma = std::strchr(env, ',');
        uint16_t pc = 0, pd = 0;
        if (comma && parsePort(env, &pc) && parsePort(comma + 1, &pd)) {
            c = pc;
            d = pd;
        }
    }
    if (control) *control = c;
    if (debug) *debug = d;
}

// Opens the link first and starts the link threads only when that succeeds, so the set-up dialog
// runs before the transfer thread exists. The address goes into the link beforehand, because both
// connects read it from there.
SIStatus SIVCILogon(SIFSDevice* device, const VCILocateSettings* settings) {
    SIVCIBoard* board = SIVCIBoardOf(device);
    if (!board || !settings) return SI_INVALID_PARAMETER;
    device->ipLink->address = settings->vciAddress;
    // The socket layer is started only when the use count answers 1; later users find it running.
    if (TCPAddUse() == 1 && TCPStartup() != 0) return SIVCI_NO_SOCKET_LAYER;
    const uint32_t a = settings->vciAddress;
    TracePrintf("Logon to VCI, adr=%d.%d.%d.%d\n", int(a >> 24), int(a >> 16 & 0xFF),
                int(a >> 8 & 0xFF), int(a & 0xFF));
    SIStatus result = SIVCIOpenLink(device, settings);
    // Only a negative result ends the logon. The 1 that SIVCIOpenLink gives for a greeting check
    // answered with 0 still starts the threads and is handed to the caller.
    if (result < 0) {
        TracePrintf(".. error\n");
        return result;
    }
    TracePrintf("Logged on\n");
    board->packetDelay = settings->packetDelay;
    if (SIStatus started = SIFSStartLinkThreads(device, SIVCITransferThread)) return started;
    return result;
}

// Drops an earlier link, resets the link's state, connects, greets the board, sends it the link
// settings and finally asks for the greeting check. Each step needs the one before it, and the
// first failure is returned at once with the sockets left open; the next call or SIVCICloseSockets
// closes them.
SIStatus SIVCIOpenLink(SIFSDevice* device, const VCILocateSettings* settings) {
    SIVCIBoard* board = SIVCIBoardOf(device);
    if (!board || !settings) return SI_INVALID_PARAMETER;
    closeSockets(device, false); // a link opened before
    board->sequence = 0;
    board->serverReset = 0;
    device->ipLink->controlPort = settings->controlPort;
    // Only the debug port comes from the environment or the defaults here; the control port is the
    // one in the settings.
    SIVCIEngineBoardPorts(nullptr, &board->debugPort);
    TracePrintf("Using TCP/IP on port %d\n", int(settings->controlPort));
    board->receiveTimeoutMs =
        settings->ipReceiveTimeout ? settings->ipReceiveTimeout : SIVCI_DEFAULT_RECEIVE_TIMEOUT_MS;
    board->resyncAttempts = settings->ipResyncAttempts;
    board->reportLowBattery = settings->reportErrorOnLowVBatt;
    // The response time-out has to outlast all resync attempts. 3 attempts of 8000 ms make 24000,
    // which becomes 29000 with the extra; 2 of 5000 make 10000, so the minimum of 20000 holds. The
    // product is formed in 64 bits so that large settings do not wrap before the comparison.
    const uint64_t product = uint64_t(board->resyncAttempts) * board->receiveTimeoutMs;
    SIFSSetResponseTimeout(product > kLongResponseMinMs ? uint32_t(product + kLongResponseExtraMs)
                                                        : kLongResponseMinMs);
    if (SIStatus r = IPOpenControlPort(device)) return r;
    // From here on SIVCITerminate may send its request, even if a later step of this set-up fails.
    board->linkOpened = 1;
    if (SIStatus r = SIVCIGreeting(device)) return r;

    TracePrintf("Report low VBatt=%d\n", int(settings->reportErrorOnLowVBatt));
    ebwire::LinkSettings link;
    link.resyncAttempts = board->resyncAttempts;
    link.receiveTimeoutMs = board->receiveTimeoutMs;
    link.reportLowBattery = uint8_t(settings->reportErrorOnLowVBatt);
    uint8_t payload[ebwire::kLinkSettingsBytes];
    ebwire::encodeLinkSettings(link, payload);
    uint8_t reply[SIVCI_REPLY_CAPACITY] = {};
    uint16_t length = sizeof reply;
    SIStatus r = SIVCIControlRequest(device, ebwire::kLinkSettings, payload, sizeof payload, reply,
                                     &length, nullptr, 0);
    if (r) return r;
    // A non-zero result word is the board's refusal and becomes the return value; the greeting
    // check is then not sent.
    if (uint16_t word = resultWord(reply, length)) return word;

    const uint8_t service = ebwire::kServiceGreetingCheck;
    std::memset(reply, 0, sizeof reply);
    // The length goes in as the room in `reply` and comes back as the bytes received, so it is set
    // anew for each request.
    length = sizeof reply;
    r = SIVCIControlRequest(device, ebwire::kService, &service, 1, reply, &length, nullptr, 0);
    if (r) return r;
    // A reply too short for a result word counts as 0 and so also gives 1.
    return resultWord(reply, length) ? 0 : 1;
}

// Each attempt may last the whole receive time-out plus the pause: with 2000 ms, nine silent
// attempts take about 22.5 seconds. The socket is stored in the link only once connected; failed
// ones are closed here.
SIStatus IPOpenDebugPort(SIFSDevice* device) {
    SIVCIBoard* board = SIVCIBoardOf(device);
    SIFSIpLink* ip = device->ipLink;
    for (int attempt = 0; attempt < kDebugConnectAttempts; ++attempt) {
        // A socket whose connect failed cannot connect again here: each attempt takes a new.
        const int fd = TCPSocket();
        if (fd < 0) {
            TracePrintf("Bad Debug-Socket() %d\n", TCPLastError());
            return SIVCI_NO_SOCKET;
        }
        TracePrintf("%d-Call Debug-TCPConnect(%x, %d)\n", int(OSProcessClockMs()),
                    unsigned(ip->address), int(board->debugPort));
        const int error =
            connectTo(fd, ip->address, board->debugPort, SIVCIReceiveTimeoutMs(board));
        if (error == 0) {
            TracePrintf(".. OK\n");
            TracePrintf("Debug IPConnect OK\n");
            ip->debugSocket = fd;
            return SI_OK;
        }
        TracePrintf("%d-Bad Debug-TCPConnect() control %d\n", int(OSProcessClockMs()),
                    plat::toWinsockError(error));
        TCPCloseSocket(fd);
        OSSleep(kConnectPauseMs);
    }
    TracePrintf("Debug LOGON_CONNECT_ATTEMPTS\n");
    return SIVCI_DEBUG_CONNECT_FAILED;
}

// Sends one byte, then copies what the board prints to the trace until the receive gives 0 or an
// error. Closing the link ends it the same way, so its last trace line also appears on a normal
// close.
uint32_t DebugThread(void* parameter) {
    SIFSDevice* device = static_cast<SIFSDevice*>(parameter);
    const int fd = device->ipLink->debugSocket;
    const uint8_t hello = 1;
    if (TCPSend(fd, &hello, 1, 0) != 1) {
        TracePrintf("Error: TCPSend() in DebugThread %d\n", TCPLastError());
        return 0;
    }
    char piece[kDebugPieceBytes];
    long got = 0;
    while ((got = TCPRecv(fd, piece, sizeof piece, 0)) > 0) {
        // The received text has no terminating zero; the precision keeps the print within the
        // bytes received.
        TracePrintf("%.*s", int(got), piece);
        OSYield();
    }
    TracePrintf("Error: TCPRecv() in DebugThread %d %d\n", int(got), TCPLastError());
    return 0;
}

SIStatus IPOpenControlPort(SIFSDevice* device) {
    SIVCIBoard* board = SIVCIBoardOf(device);
    SIFSIpLink* ip = device->ipLink;
    // The debug port is optional: if it cannot be opened, the logon goes on without the thread.
    // The thread reads the socket number when it starts, so it is created only after the connect.
    if (IPOpenDebugPort(device) == SI_OK) board->debugThread = OSCreateThread(DebugThread, device);
    int fd = TCPSocket();
    if (fd < 0) {
        TracePrintf("Error: TCPSocket() error %d\n", TCPLastError());
        return SIVCI_NO_SOCKET;
    }
    int attempt = 0;
    for (; attempt < kControlConnectAttempts; ++attempt) {
        TracePrintf("%d-Call TCPConnect()\n", int(OSProcessClockMs()));
        const int error = connectTo(fd, ip->address, ip->controlPort, SIVCIReceiveTimeoutMs(board));
        if (error == 0) {
            TracePrintf(".. OK\n");
            break;
        }
        TracePrintf("Error: TCPConnect() error %d\n", plat::toWinsockError(error));
        OSSleep(kConnectPauseMs);
        // A socket whose connect failed cannot connect again here: the next attempt takes a new.
        TCPCloseSocket(fd);
        fd = TCPSocket();
        if (fd < 0) {
            TracePrintf("Error: TCPSocket() error %d\n", TCPLastError());
            return SIVCI_NO_SOCKET;
        }
    }
    // After the last failure `fd` is the fresh socket that no attempt has used, and it still has
    // to be closed.
    if (attempt == kControlConnectAttempts) {
        TracePrintf("LOGON_CONNECT_ATTEMPTS\n");
        TCPCloseSocket(fd);
        return SIVCI_CONNECT_FAILED;
    }
    // Stored before the options are set, so that closeSockets finds the socket if one of them
    // fails.
    ip->controlSocket = fd;
    if (board->resyncAttempts && TCPIoCtrlSocket(fd, 1) != 0) {
        TracePrintf("Error: TCPIoCtrlSocket() error %d\n", TCPLastError());
        return SIVCI_NON_BLOCKING;
    }
    if (TCPSetSockOpt(fd, 1) != 0) {
        TracePrintf("Error: TCPSetSockOpt() error %d\n", TCPLastError());
        return SIVCI_NO_DELAY_OPTION;
    }
    TracePrintf("IPConnect OK\n");
    return SI_OK;
}

SIStatus SIVCIGreeting(SIFSDevice* device) {
    uint8_t reply[SIVCI_REPLY_CAPACITY] = {};
    uint16_t length = sizeof reply;
    int16_t status = 0;
    // The engine status is passed on together with the dialog's result, also after a failed
    // dialog; it is 0 if the dialog did not fill it.
    const SIStatus r =
        SIVCIControlDialog(device, ebwire::kGreeting, nullptr, 0, reply, &length, &status, 0);
    SIVCIHandleEngineStatus(device, status, r);
    return r;
}

// Tells the board that the link ends; the outcome is ignored, as the link is given up anyway. It
// needs the open control socket, so it belongs before SIVCICloseSockets.
void SIVCITerminate(SIFSDevice* device) {
    SIVCIBoard* board = SIVCIBoardOf(device);
    if (!board || !board->linkOpened) return;
    const int16_t recorded = SIFSLinkError(device);
    // With a recorded error at or below this limit no further dialog is tried on the link.
    if (recorded != 0 && recorded <= SIVCI_ABOVE_IMMEDIATE) return;
    TracePrintf("Issue VCISVRCMD_TERMINATE\n");
    uint8_t reply[SIVCI_REPLY_CAPACITY];
    uint16_t length = sizeof reply;
    SIVCIControlDialog(device, ebwire::kTerminate, nullptr, 0, reply, &length, nullptr, 0);
}

void SIVCICloseSockets(SIFSDevice* device) {
    if (!SIVCIBoardOf(device)) return;
    // The pause leaves the debug thread reading for half a second after the control socket is
    // gone, so the board's last output can still reach the trace.
    closeSockets(device, true);
}

void FetchDebugData(SIFSDevice* device) {
    SIVCIBoard* board = SIVCIBoardOf(device);
    if (!board || device->locateMode != SIFS_MODE_PODLINK) return;
    uint16_t idle = 0;
    // Goes from 0 to 1 for one caller only; others return at once, even from another thread. The 2
    // set at the end, also after an error, keeps the fetch from being repeated while it stands.
    if (!board->debugFetch.compare_exchange_strong(idle, 1)) return;
    TracePrintf("FetchDebugData, dump to Tracewin\n");
    const SIStatus r = SIVCITransferCode(device, "VCI_CE_MONITOR_CODE", board->firmwareFile,
                                         nullptr, ebwire::kTransferDebugLog);
    if (r) TracePrintf("Warning: FetchDebugData error %d %s\n", r, SIErrorText(r));
    board->debugFetch = 2;
}
