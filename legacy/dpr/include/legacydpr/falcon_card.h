// The Falcon card (hardware letter C): up to two boards (1 master, 2 slave), each with up to six
// slave processors behind the pages of its dual-port RAM, reached through one of three drivers:
// the maker's PCI driver, the Tevio port driver, or the maker's ISA driver, tried in that order.
// Every access to the card's own hardware goes through the card access table
// (card_access_table.h); the DPR of a slave through the access layer (dpr_access.h) with the
// slave's page selected.
//
// - Open (SICOpenCard): the driver, the boards (multiplexer initialised, register shadows read),
//   the slaves of each board found by a write-then-check of every page the page-disable mask
//   allows, one device context per slave, the card-wide locks on the master device (board 1,
//   page 0).
// - Slaves: a type per slave (SICSetSlaveType), then the boot of all (SICBootSlaves): the flash
//   monitor starts the named code, or a RAM image is loaded through the boot loader.
// - Services: the UARTs' pins (multiplexer), four level channels, the pin configuration,
//   voltages and ignition, the measuring pin and the cable coding.
//
// Process-wide like the card: one card per process. Each operation returns 0 or a negative
// status (its text: SIErrorText); a slave that fails gets its own status, the others go on.
#pragma once
#include "legacydrv/tl_contexts.h"

#include <cstdint>

constexpr int16_t FALCON_NO_MEMORY = -2;
constexpr int16_t FALCON_VOLTAGE_TIMEOUT = -3; // the word stayed 0xFFFF
constexpr int16_t FALCON_CODE_START = -8;      // the flash monitor did not start the code
constexpr int16_t FALCON_NO_LOCKS = -10;
constexpr int16_t FALCON_DRIVER_ERROR = -20;
constexpr int16_t FALCON_MUX_ERROR = -101;
constexpr int16_t FALCON_NO_SLAVES = -103;
constexpr int16_t FALCON_SAME_ADDRESS = -108; // slave board at the master's address

constexpr unsigned FALCON_BOARDS = 2;
constexpr unsigned FALCON_PAGES = 6;
constexpr unsigned FALCON_UARTS = 3;
constexpr unsigned FALCON_LEVEL_SLOTS = 4;
constexpr unsigned FALCON_CHANNEL_LOCKS = 4;
constexpr uint32_t FALCON_DEFAULT_WINDOW_1 = 0xD2000;
constexpr uint32_t FALCON_DEFAULT_WINDOW_2 = 0xD4000;
constexpr uint8_t FALCON_DEFAULT_INTERRUPT = 7;
// Discovery's words: offset 0 and offset 2 (the second plus the page).
constexpr uint16_t FALCON_PROBE_WORD = 0x55AA;
constexpr uint16_t FALCON_PROBE_PAGE_WORD = 0xF00F;
// The DPR words of a runtime slave's measurements, 0xFFFF until measured.
constexpr uint16_t FALCON_BATTERY_OFFSET = 0x0A;
constexpr uint16_t FALCON_PIN_VOLTAGE_OFFSET = 0x10;
constexpr uint32_t FALCON_VOLTAGE_WAIT_MS = 1000;
constexpr uint16_t FALCON_IGNITION_MV = 2000;
// The level channels' pulse on pin 21.
constexpr uint8_t FALCON_PULSE_PIN = 21;
// Registers of a board (offsets from its port).
constexpr uint16_t FALCON_ISA_RESET = 2;
constexpr uint16_t FALCON_PCI_RESET = 18;
constexpr uint16_t FALCON_ISA_CODING = 2;
constexpr uint16_t FALCON_PCI_CODING = 26;

// Slave modes.
constexpr uint16_t FALCON_MODE_NONE = 0;
constexpr uint16_t FALCON_MODE_FLASH = 1;
constexpr uint16_t FALCON_MODE_RAM = 2;

constexpr const char* FALCON_DRIVER_CORVID = "Corvid NT";
constexpr const char* FALCON_DRIVER_TEVIO = "Tevio NT";
constexpr const char* FALCON_TL_SLAVE = "TLSlave";
constexpr const char* FALCON_BUSSIM = "BusSimGo";

struct FalconPage {
    TLDeviceContext* device; // none: no slave (or its status says why)
    uint16_t reserved;
    uint16_t mode;
    char codeName[21]; // a copy: the caller's text need not outlive the boot
    int16_t status;
    TLDprPage page;                 // the board's port and the page-select value
    uint8_t uartPins[FALCON_UARTS]; // the connector pin on each UART of the channel, 0 none
};

struct FalconBoard {
    uint16_t port;
    uint16_t index;
    uint16_t reg0; // shadows of register +0 (window and page) and +2 (the slaves' resets)
    uint16_t reg2;
    uint8_t pci;
    uint8_t pciSub;
    FalconPage pages[FALCON_PAGES];
};

struct FalconBoardTable {
    uint16_t boards;
    FalconBoard board[FALCON_BOARDS];
};

// The process's table (tests look at it; the card's operations change it).
FalconBoardTable& FalconBoards();

// ---- driver selection, discovery, locks ----
int16_t SICOpenCard();
int16_t CrvOpenCard(uint16_t kind); // CARD_KIND_PCI or CARD_KIND_ISA
uint16_t CrvOpenPciCard();
uint16_t CrvOpenIsaCard();
int16_t TevioOpenDriver();
uint16_t TevioOpenCard();
// The Tevio ISA probe: the fixed ports first, else the candidates (kIsaCandidatePorts).
int16_t TevioProbeIsaBoards();
// The slaves of board 0 or 1: their number, or -1 for a window the board cannot show.
int16_t FalconFindSlaves(uint16_t board);
int16_t FalconCreateLocks();
// Closes every slave device and deletes the locks.
void FalconDestroyLocks();
uint16_t FalconLock(TLDeviceContext* device, uint16_t request);
// The lock hook of the other slave devices: DPRAccess (requests 0 and 1) only, since they share
// their board's page register; every other request does nothing.
uint16_t FalconSlaveLock(TLDeviceContext* device, uint16_t request);
const char* CardDriverName();
int16_t FalconCreateEmptyDevices(uint16_t count);
void FalconSetCardDefaults(uint32_t window1, uint32_t window2, uint16_t masterPort,
                           uint16_t slavePort, uint8_t interrupt);
// The 12-bit page-disable mask: bit 6 x board + page.
void FalconSetPageDisableMask(uint16_t mask);
// The times DPRAccess was entered (diagnostics).
uint32_t FalconDprAccessCount();
// The card closed: its slaves, locks, driver and board table (the process may open it again).
void SICCloseCard();

// ---- slave types and boot ----
// The name is kept as a copy of at most 20 characters (a flash code's name).
int16_t SICSetSlaveType(TLDeviceContext* device, uint16_t flash, const char* codeName);
int16_t SICStartFlashSlaves();
int16_t SICLoadRamSlaves(const char* firmwareFile);
int16_t SICBootSlaves(const char* firmwareFile);
int16_t SICLoadRamSlavesFromFile(const char* file);
int16_t SICUpdateSlaves(const char* firmwareFile);
int16_t SICProgramCldSlaves(const char* file, const char* flashName);
// Deletes the code from every slave's flash; the first failure, or 0.
int16_t SICDeleteCodeEverywhere(const char* name);
int16_t SICResetToSecondLoader(TLDeviceContext* device);
int16_t SICResetIsaBoards();
// The page record's status of a device (what its last boot step left), or -1 for none.
int16_t SICSlaveStatus(const TLDeviceContext* device);

// ---- card services ----
int16_t SICSelectMux(TLDeviceContext* device, uint8_t pin, uint8_t uart);
int16_t SICDeselectMux(TLDeviceContext* device, uint8_t uart);
int16_t SICSetLevelChannel(TLDeviceContext* device, uint8_t uart, uint8_t code);
int16_t SICClearLevelChannel(TLDeviceContext* device, uint8_t uart);
// A level slot: its code, UART and device (none: free).
struct FalconLevelSlot {
    uint8_t code;
    uint8_t uart;
    TLDeviceContext* device;
};
FalconLevelSlot FalconLevelSlotAt(unsigned slot);
int16_t SICSetPinConfiguration(const uint16_t* flags);
int16_t SICSetPinConfigurationWide(const uint32_t* flags);
const uint16_t* FalconPinConfiguration();
int16_t SICGetPinVoltage(TLDeviceContext* device, uint16_t* millivolts);
int16_t SICGetBatteryVoltage(TLDeviceContext* device, uint16_t* millivolts);
int16_t SICGetIgnition(TLDeviceContext* device, uint16_t* on);
int16_t SICSelectMeasurePin(uint8_t pin);
int16_t SICReleaseMeasurePin();
int16_t SICMeasurePin(uint8_t pin);
int16_t SICMuxPinService(TLDeviceContext* device, uint16_t channel, uint8_t pin, uint8_t a,
                         uint8_t b, uint8_t c);
int16_t SICGetCableType(uint16_t* value);  // coding bits 0-2
int16_t SICGetCableCode2(uint16_t* value); // bits 3-5
int16_t SICGetCableCode3(uint16_t* value); // bits 6-7

// ---- reset, close, cursor, master ----
void FalconResetHook(TLDeviceContext* device, uint16_t hold);
int16_t SICCloseSlave(TLDeviceContext* device);
uint16_t SICCountSlaves();
// Low byte of the cursor: board x 16 + page of the current slave (start with 0xFFFF); 1 while
// it finds a next slave, 0 at the end.
uint16_t SICNextSlave(uint16_t* cursor);
TLDeviceContext* SICGetMasterDevice();
// The device of board 1 page 0 becomes the master, its DPRAccess taken and page selected (give
// it back with DPRUnlock).
TLDeviceContext* SICTakeMasterDevice();
// The slave's mode cleared; its status.
int16_t SICClearSlaveMode(TLDeviceContext* device);
void SICWritePort(uint32_t port, uint16_t value);
uint16_t SICReadPort(uint32_t port);
