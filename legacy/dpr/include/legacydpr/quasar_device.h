// The Quasar on its local dual-port RAM (letter V): finding and opening it, its device context,
// the loader thread of the outside power library (ioPower, analog voltages), the system-interface
// questions the legacy layer routes to letter V and the close.
//
// Every operation but the loader thread runs under the Quasar lock, a process-wide recursive
// lock (the boots inside the locate take it again). The loader thread shares only the power
// library's state and binding with the rest; a reader waits for the state (SIQuasarWaitPicDll)
// before it uses the binding.
//
// ioPower is loaded by the layer's outside-library loader (os_outside_library.h): from the
// folder VCI_OUTSIDE_LIB_DIR names, else the program's own folder, never by plain name.
#pragma once
#include "legacydrv/tl_contexts.h"
#include "legacydrv/tl_status.h"

#include <cstdint>

// ---- results (their texts: SIErrorText) ----
constexpr SIStatus SI_QUASAR_NO_DRIVER = -20;     // the DPR driver is missing or does not open
constexpr SIStatus SI_QUASAR_DISABLED = -35;      // available but disabled by another application
constexpr SIStatus SI_QUASAR_IN_USE = -36;        // available but in use by another application
constexpr SIStatus SI_QUASAR_NO_BOARD = -103;     // no board, or the window probe failed
constexpr SIStatus SI_QUASAR_NO_ANSWER = -101;    // GetAnalogValue did not answer in time
constexpr SIStatus SI_QUASAR_NO_POWER = -791;     // the power library is missing, late or failed
constexpr SIStatus SI_QUASAR_NO_CABLE = -792;     // the cable-coding voltages could not be read
constexpr SIStatus SI_QUASAR_LOAD_REFUSED = -245; // the slave refused a protocol load
constexpr SIStatus SI_QUASAR_SHORT_REPLY = -14;   // an engine-board reply without its value

constexpr const char* kQuasarPowerLibrary = "ioPower.DLL";
constexpr uint32_t SI_QUASAR_POWER_WAIT_MS = 5000;
constexpr uint32_t SI_QUASAR_VOLTAGE_POLL_MS = 10;
constexpr uint32_t SI_QUASAR_FIRST_CALL_MS = 3000;
constexpr uint32_t SI_QUASAR_VOLTAGE_MS = 1000;
constexpr uint32_t SI_QUASAR_CABLE_CACHE_MS = 5000;
constexpr uint16_t SI_QUASAR_NO_CABLE_TYPE = 7;
// The window probe's two words.
constexpr uint16_t SI_QUASAR_PROBE_FIRST = 0x55AA;
constexpr uint16_t SI_QUASAR_PROBE_SECOND = 0xF00F;
// The device context's flags word.
constexpr uint16_t SI_QUASAR_FLAGS = 256;

// Analog channels of GetAnalogValue.
constexpr uint16_t SI_QUASAR_ANALOG_MUX1 = 0;
constexpr uint16_t SI_QUASAR_ANALOG_PIN = 3;
constexpr uint16_t SI_QUASAR_ANALOG_BATTERY = 7;
constexpr uint16_t SI_QUASAR_ANALOG_CABLE_A = 8;
constexpr uint16_t SI_QUASAR_ANALOG_CABLE_B = 9;

// ---- locate, open, close ----
// Opens the Quasar's DPR, makes its device context (into `*device`, empty on failure), starts
// the loader thread and preboots the CS firmware: with a firmware file its
// "QUASAR_CS_OPERATING_CODE", without one the built-in RAM loader and "KastorGo" (the booted flag
// set when that and the CS start succeed); the boots' results are not the locate's. 0 once
// opened; -35 and -36 as the open found them (no fall-back). Any other failure of the open, with
// an application tag: the same VCI over IP through the toolkit (letter v,
// SIQuasarLocateViaToolkit), whose result is the locate's; without a tag the open's result.
SIStatus SIQuasarLocate(TLDeviceContext** device, const char* firmwareFile, const char* tag);
// The open of the locate: the driver in Quasar mode (-20, -35, -36), a board (-103), its window,
// page 1, the probe (-103), the device context (-2). On a failure after the driver opened, the
// driver is closed again.
SIStatus SIQuasarOpenDpram(TLDeviceContext** device);
// The reset hook: port 18 <- 0xFE while `assert` is 1, else 0xFF.
void SIQuasarResetLine(TLDeviceContext* device, uint16_t assert);
// Stops what runs on the device, holds it in reset, closes the driver, frees the context and
// empties `*device` (letter v: the network VCI's close); the list of protocol descriptions sent
// is forgotten. Null does nothing.
void SIQuasarClose(TLDeviceContext** device);

// ---- the power library ----
// Starts the loader thread (the locate does this once per open).
void SIQuasarStartPowerLoader();
// The state: 1 while the loader has not finished, then 0 (loaded) or -791.
int SIQuasarPowerState();
// Waits while the state is 1 (10 ms steps, at most 5,000 ms on the monotonic clock); the state,
// or -791 after the wait (traced).
int SIQuasarWaitPicDll();
// One analog channel in millivolts: GetAnalogValue at once and every 10 ms until it answers
// (0), at most 1,000 ms from the start once a call failed, and an answer of a first call that
// took longer than 3,000 ms counts as none: -101. -791 when the library is not loaded.
SIStatus SIQuasarGetVoltage(uint16_t channel, uint16_t* millivolts);

// ---- readings (letters V and v; other letters -31) ----
// Before the boot from the power library (battery channel 7, pin voltage channel 3, counter 0);
// after it from the firmware's system area (the local-slave forms). Letter v: the slave link's
// readings (the engine board's services). A missing device -791.
SIStatus SIQuasarGetBatteryVoltage(TLDeviceContext* device, uint16_t* millivolts);
SIStatus SIQuasarGetPinVoltage(TLDeviceContext* device, uint16_t* millivolts);
SIStatus SIQuasarReadCounterDelta(TLDeviceContext* device, uint16_t mode, uint16_t* value);
// The cable type from the two coding voltages (channels 8 and 9): 0..4, 5, 6, 16, 81, 82, or 7
// (none). A known type is served from its cache for 5,000 ms; 7 is read again every time. -792
// when the voltages cannot be read. Letter v: the engine board's service 9, uncached.
SIStatus SIQuasarGetCableType(TLDeviceContext* device, uint16_t* type);
// The type of two quantised coding voltages (0..4 each), and the quantising.
uint16_t SIQuasarCableTypeOf(uint16_t quantisedA, uint16_t quantisedB);
uint16_t SIQuasarQuantise(uint16_t millivolts);

// ---- multiplexer, slave services, control services (letter V; v over the engine board) ----
// Letter v: control request 3 with {7, channel, UART, pin, option | 1} (mux), {7, channel, line,
// 0, 2} (mux pin) and {19, line, code} (slave service); the out value is the reply's 16-bit value
// at bytes 2-3. A reply shorter than that gives 0 and -14 (the transport's error first, then the
// reply's result word).
SIStatus SIQuasarSelectMux(TLDeviceContext* device, uint16_t channel, uint8_t uart, uint8_t pin,
                           uint16_t option);
// Line 1 or 2 (others do nothing): the line selected, its voltage into `*value`, deselected.
SIStatus SIQuasarSelectMuxPin(TLDeviceContext* device, uint16_t line, uint16_t channel,
                              uint16_t* value);
// Slave service 8 {line, code}, the line's voltage into `*value`, then service 8 {0, 0}.
SIStatus SIQuasarSlaveService(TLDeviceContext* device, uint16_t line, uint16_t code,
                              uint16_t* value);
// The numbered services 1..9, 18, 19 (others do nothing and give 0); another letter -31.
// Service 6 writes three words to `out`; 18 at most 13 records of 6 bytes (78 bytes). Letter v
// hands the whole request to the engine board's services (SIVCIService): `in` gives 3 bytes to
// service 7, 4 to 8 and 10 to 12; `out` gets 6 bytes of service 6, 2 of 7 and 9, 80 of 17.
SIStatus SIQuasarControlService(TLDeviceContext* device, uint16_t service, uint16_t value,
                                const uint8_t* in, uint16_t* out);

// ---- boot ----
constexpr int SI_QUASAR_BOOT_ATTEMPTS = 5;
constexpr uint16_t SI_QUASAR_TL_CHANNELS = 0x100;
constexpr const char* kQuasarRamLoaderImage = "QUASAR_RAMLOAD";
constexpr const char* kQuasarTlImage = "QUASAR_TL_OPERATING_CODE";
constexpr const char* kQuasarCsImage = "QUASAR_CS_OPERATING_CODE";
constexpr const char* kQuasarCldContainer = "KastorGo";
constexpr const char* kQuasarTlSlave = "TLSlave";
constexpr uint16_t SI_QUASAR_CS_CHANNELS = 4;
// The operating code `image` of the firmware file through the RAM loader "QUASAR_RAMLOAD", up to
// five attempts ("#### Temporary patch, reboot slave" after each failed one; the last failure's
// status is the result and the booted flag stays 0); then an image named "_TL_" configures the
// TL slave (options 0x20, 2, 4 as its flags 2, 8, 0x10; 256 channels), else one named "_CS_"
// starts the CS firmware with `csArgument` channels, and the booted flag is set. A slave started
// before is released first. Other letters -7.
SIStatus SIQuasarBootFirmware(TLDeviceContext* device, const char* firmwareFile, const char* image,
                              uint16_t csArgument, uint16_t options);
// Letter v: the image's slave name ("QUASAR_TL_OPERATING_CODE" -> "TLSlave",
// "QUASAR_CS_OPERATING_CODE" -> "KastorGo", any other as it is) booted on the slave with
// `csArgument` as its configuration.
//
// The built-in RAM loader as the preload, then the first image of the container "KastorGo" (in
// the working folder) through it; the local-slave and booted flags cleared.
SIStatus SIQuasarBootCld(TLDeviceContext* device);

// ---- over IP (letter v) ----
// The toolkit's locate of the Quasar (mode 5, settings cleared, force-update 1) and then the
// firmware versions on its engine board. A negative locate result is the result (the device
// made by the locate is closed); else the version check's.
SIStatus SIQuasarLocateViaToolkit(TLDeviceContext** device, const char* firmwareFile,
                                  const char* tag);
// The flash directory's "KastorGo" and "TLSlave" (names in any case, read within their entry)
// against the firmware file's CS and TL versions: a differing one is extracted into a temporary
// file ("QZT...", removed on every path) and transferred under its slave name (kind 16); the TL
// code only when the CS step did not fail. 0 or the first failure.
SIStatus SIQuasarCheckFirmwareVersions(TLDeviceContext* device, const char* firmwareFile);
// Letter V with a local slave: TLSlaveLoadGPD; V without: TLLoadProtocol; v: the remote load;
// others -7.
SIStatus SIQuasarLoadProtocol(uint16_t channel, const char* file, const char* protocol,
                              TLDeviceContext* device);
// Under the process's protocol-load lock, then the link lock: a file sent since the open only
// gets its load command; else its CRC is checked (-12 for a bad file), the flash directory looked
// up for its name with that CRC and, when missing, the file transferred (kind 15); only then is
// it listed as sent and its load command given. A local slave loads it on the PC instead.
SIStatus SIQuasarLoadProtocolRemote(TLDeviceContext* device, const char* file, uint16_t channel,
                                    const char* protocol);
// Slave-link command 0x30 {0x30, channel, u32 CRC, the name in 20 bytes} and its 2-byte answer:
// 0, -245 when the answer is not [0x30, 0], or the link's error.
SIStatus SIQuasarSendLoadCommand(TLDeviceContext* device, uint16_t channel, uint32_t crc,
                                 const char* name);
// Forgets the descriptions sent (the close does this).
void SIQuasarFreeSentProtocols();

// ---- the booted flag: 1 while the operating firmware runs ----
uint16_t SIQuasarBooted();
void SIQuasarSetBooted(uint16_t booted);

// The process-wide states as at process start (the power library's state, binding and cache;
// the library stays loaded). For tests; only while nothing uses the Quasar.
void SIQuasarResetProcessState();
// For tests: called by the loader thread before it loads the library (null: none).
void SIQuasarSetLoaderHook(void (*hook)());
