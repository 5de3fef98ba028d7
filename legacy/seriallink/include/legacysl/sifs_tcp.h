// The TCP link of the Petrel and Condor slaves (letter X; a W device reached this way too):
// one control port per logon, shared by the slave's modules, for the logon with its IDEA
// answer, the version checks and code downloads, the keep-alives and the close; and one data
// port per module that carries the slave-link stream in acknowledged frames (petrelwire/
// petrel_control.h has both formats).
//
// The logon key and the enter-diagnosis request word come from the logon settings file of the
// application-data folder (petrelwire/logon_settings.h), which only the user may read; without
// a usable file the logon fails with -307 before anything is sent. Neither the key nor the
// challenge's answer is traced or logged.
//
// Results (SIStatus, texts of SIErrorText):
//   -300 the socket layer did not start        -301 no socket
//   -305 a send failed (or found no room for the response time-out)
//   -306 a receive failed, the slave closed the connection, or a data frame it sent is bad:
//        more than 4,094 data bytes, or an acknowledgement of more bytes than the frame it
//        answers carried (the transmit ring is left as it was)
//   -307 no usable logon settings file         -308 the logon answer refused (or no challenge)
//   -309 too many channels for the reply room  -313 no-delay failed  -314 non-blocking failed
//   -315 the slave still restarted after five logon passes
//   -320 the receive time-out passed (SIFSGetResponseTimeout, counted from the receive's start)
//   -321 a control reply that answers another request or has a length below 4, twice; a code
//        download the slave refused
//   -326 the slave does not know the request (reply code 0x3FFF)
//   -774 / -775 the control / data port did not connect in three attempts
//   -776 the data port's non-blocking switch failed
//   -90  the firmware file could not be read during a download
//
// Times are the platform's monotonic clock and pauses (a test's virtual clock runs them); the
// transfer thread's wait for work is 200 ms of real time.
#pragma once
#include "legacysl/sifs_device.h"

#include "legacydrv/os_layer.h"

#include <atomic>
#include <cstdint>

constexpr SIStatus SI_TCP_STARTUP = -300;
constexpr SIStatus SI_TCP_SOCKET = -301;
constexpr SIStatus SI_TCP_SEND = -305;
constexpr SIStatus SI_TCP_RECV = -306;
constexpr SIStatus SI_TCP_CONFIGURATION = -307;
constexpr SIStatus SI_TCP_LOGON_REFUSED = -308;
constexpr SIStatus SI_TCP_TOO_MANY_PORTS = -309;
constexpr SIStatus SI_TCP_NO_DELAY = -313;
constexpr SIStatus SI_TCP_NON_BLOCKING = -314;
constexpr SIStatus SI_TCP_SLAVE_RESTARTS = -315;
constexpr SIStatus SI_TCP_TIMEOUT = -320;
constexpr SIStatus SI_TCP_UNEXPECTED = -321;
constexpr SIStatus SI_TCP_UNDEFINED = -326;
constexpr SIStatus SI_TCP_CONTROL_CONNECT = -774;
constexpr SIStatus SI_TCP_DATA_CONNECT = -775;
constexpr SIStatus SI_TCP_DATA_NON_BLOCKING = -776;

// A slave has at most this many modules, one data port each.
constexpr uint16_t SIFS_TCP_MODULES = 2;
constexpr uint32_t SIFS_TCP_CONNECT_ATTEMPTS = 3;
constexpr uint32_t SIFS_TCP_CONNECT_PAUSE_MS = 1000;
// How long one connect attempt may take (a slave on the network answers at once).
constexpr uint32_t SIFS_TCP_CONNECT_TIMEOUT_MS = 5000;
constexpr uint32_t SIFS_TCP_RETRY_PAUSE_MS = 800;
constexpr uint32_t SIFS_TCP_LOGON_PASSES = 5;
constexpr uint32_t SIFS_TCP_BIOS_RESTART_MS = 15000;
constexpr uint32_t SIFS_TCP_REBOOT_PAUSE_MS = 1000;
constexpr uint32_t SIFS_TCP_KEEP_ALIVE_MS = 2001;
constexpr uint32_t SIFS_TCP_IDLE_WAIT_MS = 200;
constexpr uint16_t SIFS_TCP_REPLY_ROOM = 250;
// A packet delay pauses the transfer thread while fewer bytes than this wait.
constexpr uint16_t SIFS_TCP_DELAY_BELOW = 100;
// The value of the old-firmware flag.
constexpr uint16_t SIFS_TCP_OLD_FIRMWARE = 49;

// What the logon needs (the slave settings' Petrel section gives it).
struct SIFSLogonParameters {
    uint32_t address; // IPv4, a.b.c.d as (a << 24) | (b << 16) | (c << 8) | d
    uint16_t controlPort;
    uint16_t dataPortBase; // module i: data-port base + i
    uint16_t channels;
    uint16_t packetDelay;     // ms
    const char* firmwareFile; // null: no version checks and downloads
};

// The control port of one logon, shared by the slave's modules.
struct SIFSControlPort {
    int socket = -1;
    OSLock* lock = nullptr; // serialises every control request, the keep-alives included
    uint16_t enterDiagWord = 0;
    std::atomic<int> users{0};
};

// The TCP part of one module's device (its link's transport record); the address, the control
// port number, the data socket and its port are in the device's IP link record.
struct SIFSTcpModule {
    SIFSControlPort* control = nullptr;
    uint16_t packetDelay = 0;
    std::atomic<uint16_t> oldFirmware{0}; // SIFS_TCP_OLD_FIRMWARE: no keep-alives
    std::atomic<uint32_t> bytesSent{0};
    std::atomic<uint32_t> framesSent{0};
    std::atomic<uint32_t> bytesReceived{0};
    std::atomic<uint32_t> framesReceived{0};
};

// Logs on to the slave of the parameters with modules[0], a device of the Petrel locate mode:
// the control port (SIFSOpenControlPort) and, for each module the slave reports (at most
// SIFS_TCP_MODULES; a second one gets a new device in modules[1] that shares the control port
// and copies the image table), its data port with the link threads. The enter-diagnosis reply
// value (modules in bits 0-1; 0: none), or a negative SIStatus, logged in Network.log.
SIStatus SIFSLogon(SIFSDevice** modules, const SIFSLogonParameters* parameters);
// The logon on the control port: at most five passes of challenge, answer, server code check
// (and BIOS code check with the Petrel table; a BIOS download restarts the slave: 15 s, next
// pass) and enter-diagnosis request (kRebooting: 1 s, next pass). The last reply value of the
// enter-diagnosis request, or a negative SIStatus.
SIStatus SIFSOpenControlPort(const char* firmwareFile, SIFSDevice* device,
                             const SIFSLogonParameters* parameters);

// Gives the device its TCP part with a new control port of its own (a part it had is closed
// first). 0, -2, -31 for a device without IP link record.
SIStatus SIFSTcpAttach(SIFSDevice* device, const SIFSLogonParameters* parameters);
// Gives `device` a TCP part that shares `with`'s address and control port.
SIStatus SIFSTcpShare(SIFSDevice* device, SIFSDevice* with);
// The device's TCP part; null when it has none.
SIFSTcpModule* SIFSTcpModuleOf(SIFSDevice* device);
// Closes the device's data port and, for the last module of its control port, that port; frees
// the TCP part.
void SIFSCloseTcp(SIFSDevice* device);

// Sockets (0 or the codes above); each open closes what it opened on failure.
SIStatus TCPIPOpenControlPort(SIFSDevice* device);
SIStatus TCPIPOpenDataPort(uint16_t port, SIFSDevice* device);
SIStatus SIFSSendAll(uint32_t length, const void* buffer, int socket);
SIStatus SIFSRecvExact(uint32_t length, int socket, void* buffer);
SIStatus SIFSRecvDiscard(int socket, uint32_t length);

// One control exchange, at most two attempts (the second, and a first on a closed port, after
// 800 ms on a new connection). Without `reply` it ends once the request is sent. With it, at
// most *replyLength payload bytes are kept (the rest is read and dropped) and *replyLength
// becomes their count (0 on failure). 0, or the codes above.
SIStatus SIFSControlRequest(SIFSDevice* device, uint16_t code, const void* payload, uint16_t length,
                            void* reply, uint16_t* replyLength);

// The version checks and downloads of the logon: 0 (SIFSCheckBiosCode: 1 after a download).
SIStatus SIFSCheckServerCode(const char* firmwareFile, SIFSDevice* device);
SIStatus SIFSCheckBiosCode(SIFSDevice* device, const char* firmwareFile);

// The data port's transfer thread (parameter: the device); SIFSStartLinkThreads starts it.
uint32_t SIFSTcpTransferThread(void* device);

// For letters other than X the close request of the data port; then the link threads stop and
// the data socket closes.
void SIFSCloseDataPort(SIFSDevice* device);
// The close request (when the port is open), then the socket closes.
void SIFSCloseControlPort(SIFSDevice* device);
// The same closes without requests.
void SIFSCloseDataSocket(SIFSDevice* device);
void SIFSCloseControlSocket(SIFSDevice* device);

// A slave's server status: 0 -> 0, 1 -> -325, 2 -> -12, other -> -326.
SIStatus SIFSServerStatus(int status);
// The link error; for W, X, Y and v a non-zero `wake` sets the transmit event first.
int16_t SIFSPollLinkError(SIFSDevice* device, int wake);
