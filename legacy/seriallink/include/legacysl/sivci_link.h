// The engine-board link of a network VCI (letters W and v): one TCP connection to the board's
// control port carries a strict request/reply dialog (frames: ebwire/eb_frames.h); the transfer
// thread moves the slave link's byte stream both ways inside requests of code 9; the debug port's
// text goes to the trace.
//
// The engine's last reported error is the device's link error (sifs_device.h): an engine status
// the board reports is recorded there when none is, a transport failure of any dialog records
// -772, the board's power-down -723 with the server-reset flag. While it is set, the slave link's
// sends and waits return it at once; a dialog returns it at once when it lies above -318 (-317 to
// -1, or positive), and every dialog after a power-down returns -315.
//
// Results (SIStatus):
//   -3    no complete reply within the receive time-out (the whole dialog, whatever the board
//         sends meanwhile: wrong codes, stale replies, parts of a reply)
//   -300  the socket layer could not be started     -301  no socket
//   -305  a send failed                              -306  a receive failed, or the board closed
//                                                          the connection with 0 resync attempts
//   -313 / -314  no-delay / non-blocking could not be set
//   -315  after a power-down   -316  low battery (with the report switch)
//   -723  the board powered down   -771  4 connects to the control port failed
//   -772  the link failed (also a code-9 reply whose counts disagree with its bytes)
//   -773  no connect to the debug port (traced only)
//
// Every receive waits at most the receive time-out (it is polled, whatever the resync
// attempts), so a silent board never holds the link lock for longer.
//
// The ports: 4000 and 4002, unless VCI_ENGINE_BOARD_PORTS names others ("control,debug").
#pragma once
#include "legacysl/sifs_device.h"
#include "legacysl/vci_locate_settings.h"

#include "ebwire/eb_frames.h"

#include <atomic>
#include <cstdint>

constexpr SIStatus SIVCI_NO_SOCKET_LAYER = -300;
constexpr SIStatus SIVCI_NO_SOCKET = -301;
constexpr SIStatus SIVCI_SEND_FAILED = -305;
constexpr SIStatus SIVCI_RECEIVE_FAILED = -306;
constexpr SIStatus SIVCI_NO_DELAY_OPTION = -313;
constexpr SIStatus SIVCI_NON_BLOCKING = -314;
constexpr SIStatus SIVCI_SERVER_RESET = -315;
constexpr SIStatus SIVCI_LOW_BATTERY = -316;
constexpr SIStatus SIVCI_ABOVE_IMMEDIATE = -318; // recorded errors above it end every dialog
constexpr SIStatus SIVCI_POWER_DOWN = -723;
constexpr SIStatus SIVCI_CONNECT_FAILED = -771;
constexpr SIStatus SIVCI_LINK_FAILED = -772;
constexpr SIStatus SIVCI_DEBUG_CONNECT_FAILED = -773;

constexpr uint32_t SIVCI_DEFAULT_RECEIVE_TIMEOUT_MS = 2000;
constexpr uint32_t SIVCI_KEEP_ALIVE_MS = 2000;
constexpr uint32_t SIVCI_TRANSFER_WAIT_MS = 200;
constexpr uint32_t SIVCI_DRAIN_MS = 500;
constexpr uint32_t SIVCI_SYNC_MS = 2000;
constexpr uint16_t SIVCI_REPLY_CAPACITY = 250;
// The battery limits of the low-battery report.
constexpr uint16_t SIVCI_LOW_BATTERY_QUASAR_MV = 3000;
constexpr uint16_t SIVCI_LOW_BATTERY_MV = 2000;

// The engine-board state of a network device (modes 4 and 5), made with the device.
struct SIVCIBoard {
    // ---- the dialog (under the link lock) ----
    OSLock* linkLock; // recursive: an error inside a code transfer fetches the debug data
    uint8_t sequence;
    // Raised for a firmware boot or RAM load while the transfer thread's exchanges read it.
    std::atomic<uint32_t> receiveTimeoutMs;
    uint32_t resyncAttempts;
    uint16_t reportLowBattery;
    uint16_t linkOpened;
    std::atomic<uint16_t> serverReset;
    uint16_t debugPort;
    OSThread* debugThread;

    // ---- the transfer thread ----
    uint16_t packetDelay;
    std::atomic<uint16_t> transferPoll; // 0 idle, 1 transfer active, 2 drain request
    std::atomic<uint32_t> transferLoops;
    std::atomic<uint32_t> txBytes, txMessages, rxBytes, rxMessages;
    uint16_t previousTaken;
    uint8_t transferBuffer[ebwire::kStreamReplyCapacity];

    // ---- services ----
    std::atomic<uint16_t> batteryCached;
    std::atomic<uint64_t> batteryReadMs;
    std::atomic<uint16_t> batteryMv;

    // ---- the toolkit client (toolkit_client.h) ----
    void* toolkit;

    // ---- firmware and debug data (the locate fills the file) ----
    char firmwareFile[261];
    std::atomic<uint16_t> debugFetch; // 0 idle, 1 running, 2 done

    // ---- the engine's firmware (sivci_firmware.h) ----
    uint16_t reportIntegrityFailure; // the locate's settings
    uint32_t flashVersionCs, flashVersionTl;
    uint8_t* flashDirectory; // the last directory read (34-byte entries), OSFree'd
    uint16_t flashEntries;
    // The restart record: the firmware file of the last RAM load (null after a boot from flash),
    // the image or entry started, its configuration and channel flags.
    char* restartFile;
    char* restartImage;
    uint16_t restartConfiguration, restartFlags;

    // ---- monitoring (sivci_monitoring.h) ----
    uint32_t monitoringSwitch;
    char monitoringFolder[VCI_MONITORING_FOLDER_MAX + 1];
    OSThread* monitoringThread;
    OSEvent* monitoringEvent;
    std::atomic<uint32_t> monitoringRequest;
    std::atomic<uint16_t> monitoringRunning;
};

// The receive time-out of one exchange: the board's, or the default where none is set.
inline uint32_t SIVCIReceiveTimeoutMs(const SIVCIBoard* board) {
    const uint32_t ms = board->receiveTimeoutMs.load();
    return ms ? ms : SIVCI_DEFAULT_RECEIVE_TIMEOUT_MS;
}

// The device's engine-board state; null for a device without one.
SIVCIBoard* SIVCIBoardOf(SIFSDevice* device);
// Made for the network modes by the device's constructor, freed with it; 0 or -2.
SIStatus SIVCINewBoard(SIFSDevice* device);
void SIVCIFreeBoard(SIFSDevice* device);

// The control and debug ports: 4000 and 4002, or VCI_ENGINE_BOARD_PORTS ("control,debug").
void SIVCIEngineBoardPorts(uint16_t* control, uint16_t* debug);

// ---- logon and link set-up ----
// The address, the socket layer, the link set-up, then (not negative) the packet delay and the
// link threads (the response thread and SIVCITransferThread). 1 logged on with the services
// ready, 0 logged on but the service-3 call answered with a result, or a negative SIStatus.
SIStatus SIVCILogon(SIFSDevice* device, const VCILocateSettings* settings);
// Ports, greeting, link settings (code 13) and service 3; the same results.
SIStatus SIVCIOpenLink(SIFSDevice* device, const VCILocateSettings* settings);
// The debug port and its thread, then the control port: 0, -301, -771, -314, -313.
SIStatus IPOpenControlPort(SIFSDevice* device);
SIStatus IPOpenDebugPort(SIFSDevice* device);
uint32_t DebugThread(void* device);
// Code 2; an engine status is traced, recorded and makes the debug data fetched (not -316).
SIStatus SIVCIGreeting(SIFSDevice* device);

// ---- the dialog ----
// One request and its reply. `*replyLength` is in: the reply buffer's capacity; out: the
// payload length the board sent (what did not fit was read and dropped). `*engineStatus` gets
// the reply's status (or -316 for a low battery). A non-zero `lockHeld` says the caller holds
// the link lock. The transport result.
SIStatus SIVCIControlDialog(SIFSDevice* device, uint8_t code, const uint8_t* payload,
                            uint16_t payloadLength, uint8_t* reply, uint16_t* replyLength,
                            int16_t* engineStatus, uint16_t lockHeld);
// The dialog, then an engine status is traced, recorded and fetches the debug data (not -316).
SIStatus SIVCIControlRequest(SIFSDevice* device, uint8_t code, const uint8_t* payload,
                             uint16_t payloadLength, uint8_t* reply, uint16_t* replyLength,
                             int16_t* engineStatus, uint16_t lockHeld);
// What SIVCIControlRequest does with a non-zero engine status.
void SIVCIHandleEngineStatus(SIFSDevice* device, int16_t engineStatus, SIStatus result);
// The link failure of a dialog: traced, and -772 recorded unless an error below 0 is.
void SIVCILinkFailure(SIFSDevice* device, SIStatus result);

// Exact sends and receives on the control socket, each up to `deadlineUs` (plat::monoUs).
// 0, or -305 / -306 / -3.
SIStatus SIVCISendAll(SIFSDevice* device, const uint8_t* data, uint32_t length,
                      uint64_t deadlineUs);
SIStatus SIVCIRecvExact(SIFSDevice* device, uint8_t* buffer, uint32_t length, uint64_t deadlineUs);
SIStatus SIVCIRecvDiscard(SIFSDevice* device, uint32_t length, uint64_t deadlineUs);

// ---- the transfer thread ----
// The thread routine (parameter: the device) that SIFSStartLinkThreads starts.
uint32_t SIVCITransferThread(void* device);
// Lets the transfer thread move the stream (the poll word := 1).
void SIVCISetTransferActive(SIFSDevice* device);
// Code 1; a dialog that took more than 2000 ms is traced.
void SIVCIKeepAlive(SIFSDevice* device);
// Makes the transfer thread run once more and waits for it (at most 500 ms); the poll word is
// 0 afterwards.
void SIVCIDrainTransfer(SIFSDevice* device);
// Waits until the transfer thread has run two more loops (at most 2000 ms).
void SIVCISyncTransfer(SIFSDevice* device);

// ---- close ----
// Code 12 when the link was opened and no error at or below -318 is recorded.
void SIVCITerminate(SIFSDevice* device);
// Both sockets closed (the debug thread ended with its socket); 500 ms between them.
void SIVCICloseSockets(SIFSDevice* device);

// The engine's debug log (a kind-14 transfer of "VCI_CE_MONITOR_CODE" from the board's firmware
// file), at most once in a Podlink device's life; traced.
void FetchDebugData(SIFSDevice* device);
