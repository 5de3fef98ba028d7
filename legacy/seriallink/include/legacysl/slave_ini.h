// "slave.ini", the settings file of the slave back-ends: one section per hardware kind (channel
// counts, monitoring switches, the kind's link settings) and hardware sections that describe the
// adapters and their channels. It has its own line rules and a check sum, unlike the profile
// files of the platform layer:
//
//   - lines of at most 200 characters; "[name]" starts a section (the first non-blank character
//     of its line; blanks around the name are dropped, names compare in lower case);
//   - keys, "=" and values are tokens separated by blanks, line ends and the end-of-file mark
//     0x1A; ";" starts a comment that runs to the end of the line; keys and the words TRUE and
//     FALSE compare without regard to case;
//   - a number is decimal or 0x-hexadecimal; an address is a 0x number or a.b.c.d (blanks
//     allowed around the dots), kept as (a << 24) | (b << 16) | (c << 8) | d; a quoted text
//     stands between two double quotes on the rest of the line (or on the next line that starts
//     with one) and holds fewer than 100 characters;
//   - the last 8 characters of the first file are a hexadecimal number (either case): the CRC-32
//     (reflected table of 0xEDB88320, started at 0xFFFFFFFF, not inverted) of every byte before
//     them that is not blank (space, tab, line ends, vertical tab, form feed). Blanks may be
//     added or removed without a new check sum; a file of just the 8 characters checks against
//     0xFFFFFFFF. The second file has no check sum.
//
// Results (SIStatus, texts of SIErrorText):
//   -600 syntax error (a bad section header, a missing TRUE/FALSE word, a bad Falcon module
//        number, an invalid FlashKey, a line longer than 200 characters, a token too long)
//   -601 address expected          -602 port number expected     -604 number expected
//   -605 invalid AdapterCode       -606 invalid number of channels (also the toolkit channel)
//   -607 a number that does not fit its field (a port above 65535, an address part above 255)
//   -608 unexpected identifier (an unknown key or value, traced "INI parse error X (key)")
//   -609 unexpected character (a missing "=")
//   -610 the file cannot be opened (or is longer than 1 MiB)     -611 check-sum error
// The first error ends the read; the record keeps what was read before it. No value of the
// file is traced.
#pragma once
#include "legacydrv/tl_status.h"

#include <cstddef>
#include <cstdint>

constexpr SIStatus SI_INI_SYNTAX = -600;
constexpr SIStatus SI_INI_ADDRESS_EXPECTED = -601;
constexpr SIStatus SI_INI_PORT_EXPECTED = -602;
constexpr SIStatus SI_INI_NUMBER_EXPECTED = -604;
constexpr SIStatus SI_INI_BAD_ADAPTER_CODE = -605;
constexpr SIStatus SI_INI_BAD_CHANNELS = -606;
constexpr SIStatus SI_INI_IMPLAUSIBLE = -607;
constexpr SIStatus SI_INI_UNEXPECTED_IDENTIFIER = -608;
constexpr SIStatus SI_INI_UNEXPECTED_CHARACTER = -609;
constexpr SIStatus SI_INI_CANNOT_OPEN = -610;
constexpr SIStatus SI_INI_CHECK_SUM = -611;

constexpr unsigned SLAVE_INI_LINE_MAX = 200;
constexpr unsigned SLAVE_INI_TEXT_MAX = 99; // a token or a quoted text
constexpr unsigned SLAVE_INI_CHECK_SUM_CHARS = 8;
constexpr size_t SLAVE_INI_FILE_MAX = 1u << 20;
constexpr uint16_t SLAVE_INI_FALCON_MODULES = 12;
// The most entries one hardware section's lists make.
constexpr uint16_t SLAVE_INI_ENTRIES_MAX = 64;
constexpr unsigned SLAVE_INI_FLASH_KEY_CHARS = 8;

// Hardware codes by section name, device types and driver types by their names.
enum : uint16_t {
    SLAVE_HW_MERLIN = 1,
    SLAVE_HW_MERLIN_B1 = 2,
    SLAVE_HW_MERLIN_B2 = 3,
    SLAVE_HW_MERLIN_B2_E1 = 4,
    SLAVE_HW_MERLIN_B2_E2 = 5,
    SLAVE_HW_MERLIN_B3 = 6,
    SLAVE_HW_MERLIN_B4 = 7,
    SLAVE_HW_MERLIN_B5 = 8,
    SLAVE_HW_FALCON = 9,
    SLAVE_HW_FALCON_IR = 10,
    SLAVE_HW_OSPREY_C4 = 11,
    SLAVE_HW_OSPREY_C38 = 12,
    SLAVE_HW_OSPREY_COBD2 = 13,
    SLAVE_HW_OSPREY_C14 = 14,
    SLAVE_HW_MERLIN_BPLUS = 15,
};
enum : uint8_t {
    SLAVE_DEVICE_UART = 1,
    SLAVE_DEVICE_CAN = 2,
    SLAVE_DEVICE_SSI = 4,
    SLAVE_DEVICE_J1850 = 8
};
enum : uint8_t {
    SLAVE_DRIVER_KLINE = 1,
    SLAVE_DRIVER_CANLS = 2,
    SLAVE_DRIVER_CANHS = 4,
    SLAVE_DRIVER_J1708 = 16,
    SLAVE_DRIVER_J1850 = 64,
};

// One position of a hardware section's comma-separated lists.
struct SlaveIniHardwareEntry {
    SlaveIniHardwareEntry* next;
    uint16_t deviceNumber;
    uint8_t deviceType;
    uint16_t driverNumber;
    uint16_t availableChannels;
    uint16_t muxPins;
    uint8_t driverType;
    uint8_t hardwarePins[2];
};

// One hardware section.
struct SlaveIniHardware {
    SlaveIniHardware* next;
    SlaveIniHardwareEntry* entries;
    uint16_t nameCode; // from the section name; 0 when unknown
    uint16_t adapterCode;
    uint16_t hardwareCode;
};

// The fields every kind section has (and each Falcon module its own copy of).
struct SlaveIniCommon {
    uint16_t channels;        // 1 to 4
    uint16_t tlSlaveChannels; // 1 to the maximum
    uint16_t maximumChannels;
    uint16_t monitoringDisabled;
    uint16_t debugLevel;
    uint16_t canIdentifierMix;
    uint16_t canWarningCheckOff;
};

struct SlaveIniMerlin {
    uint16_t interrupt;
    uint16_t interruptTransfer;
};
struct SlaveIniFalcon {
    uint16_t masterPort; // 0 for a number, 0xFFFF for "unused"
    uint16_t slavePort;
    uint16_t masterAddress; // the number, 0xFFFF for "unused"
    uint16_t slaveAddress;
    uint16_t interrupt;
    uint16_t interruptTransfer;
    SlaveIniCommon modules[SLAVE_INI_FALCON_MODULES];
};
struct SlaveIniOsprey {
    uint16_t comPort;
    uint16_t interruptTransfer;
};
struct SlaveIniPetrel {
    uint32_t serverAddress;
    uint32_t clientAddress;
    uint32_t subnetMask;
    uint16_t driverType;
    uint16_t controlPort;
    uint16_t packetDelay; // ms
    uint16_t predeleteFlash;
    uint16_t dataPortBase;
    uint16_t preboot; // 151 per value: 0x97 for one, 0x9797 for two
};
struct SlaveIniHarrier {
    uint16_t comPort;
    uint16_t logging;
    uint16_t interface; // 0 auto, 1 USB, 2 RS232
    uint16_t predeleteFlash;
};
// The vci and Plover sections (the toolkit channel and the FlashKey are the Plover's).
struct SlaveIniNetwork {
    uint32_t serverAddress;
    uint16_t protocol; // 2 UDP, 1 otherwise
    uint16_t controlPort;
    uint16_t packetDelay;
    uint16_t predeleteFlash;
    uint16_t preboot;
    uint32_t ipReceiveTimeout;
    uint16_t ipResyncAttempts;
    uint16_t locateAttempts;
    uint16_t toolkitChannel; // 1 to 10
    char flashKey[SLAVE_INI_FLASH_KEY_CHARS + 1];
};
struct SlaveIniQuasar {
    uint16_t packetDelay;
    uint32_t ipReceiveTimeout;
    uint16_t ipResyncAttempts;
    uint16_t locateAttempts;
};

// What a read fills.
struct SlaveIniConfig {
    SlaveIniHardware* hardware;
    SlaveIniCommon common;
    SlaveIniMerlin merlin;
    SlaveIniFalcon falcon;
    SlaveIniOsprey osprey;
    SlaveIniPetrel petrel;
    SlaveIniHarrier harrier;
    SlaveIniNetwork vci;
    SlaveIniNetwork plover;
    SlaveIniQuasar quasar;
};

// The reader's state: one file in memory, the position and the current token.
struct SlaveIniReader {
    char* text;
    size_t length; // the bytes the sections are read from (the check sum excluded)
    size_t pos;
    unsigned line;
    char token[SLAVE_INI_TEXT_MAX + 1];
    size_t saved;
};

// Reads the keys of the kind's section, from the reader's position up to the next section.
using SlaveIniSectionReader = SIStatus (*)(SlaveIniReader* reader, SlaveIniConfig* config,
                                           const char* sectionName);

// Clears the record (a record that holds hardware records must be freed first) and sets its
// defaults: Channels the kind's default, TLSlaveChannels and the maximum the kind's maximum,
// the toolkit channel 1. Then reads the check-summed `file` and, when named, `second` without a
// check sum. A section named `section` is read by `reader` (null: its body is skipped); in the
// first file a section whose name contains `section` is a hardware section, in the second one
// whose name begins with it (Falcon module sections excepted: the Falcon reader takes them).
// Other sections are skipped. 0 or the first error.
SIStatus SlaveIniRead(uint16_t maximumChannels, SlaveIniReader* state, const char* file,
                      const char* second, SlaveIniConfig* config, uint16_t defaultChannels,
                      const char* section, SlaveIniSectionReader reader);

// One entry per kind: section, maximum channels, default Channels and reader as their table
// gives. `second` may be null.
SIStatus SlaveIniReadMerlin(const char* file, const char* second, SlaveIniConfig* config);
SIStatus SlaveIniReadFalcon(const char* file, const char* second, SlaveIniConfig* config);
SIStatus SlaveIniReadOsprey(const char* file, const char* second, SlaveIniConfig* config);
SIStatus SlaveIniReadCondor(const char* file, const char* second, SlaveIniConfig* config);
SIStatus SlaveIniReadPetrel(const char* file, const char* second, SlaveIniConfig* config);
SIStatus SlaveIniReadHarrier(const char* file, const char* second, SlaveIniConfig* config);
SIStatus SlaveIniReadKestrel(const char* file, const char* second, SlaveIniConfig* config);
SIStatus SlaveIniReadVci(const char* file, const char* second, SlaveIniConfig* config);
SIStatus SlaveIniReadQuasar(const char* file, const char* second, SlaveIniConfig* config);
SIStatus SlaveIniReadPlover(const char* file, const char* second, SlaveIniConfig* config);

// Frees the hardware records and their entries and clears the list.
void SlaveIniFree(SlaveIniConfig* config);
