// The settings of a network VCI's locate, as the caller fills them (the slave settings file or
// the Quasar's fall-back): the engine-board link, the toolkit client, the firmware checks and
// the monitoring. Host-order integers.
#pragma once
#include <cstdint>

constexpr unsigned VCI_MONITORING_FOLDER_MAX = 260;

struct VCILocateSettings {
    // The engine board's IPv4 address, the first dotted number in the most significant byte
    // (the toolkit client writes it), and its control port (the locate writes it).
    uint32_t vciAddress;
    uint16_t controlPort;
    uint16_t predeleteFlash; // traced only
    uint16_t packetDelay;    // ms the transfer thread waits while little is pending
    uint16_t forceUpdate;    // the application is always uploaded, the update step skipped
    uint16_t protocol;
    uint32_t ipReceiveTimeout; // ms; 0: 2000
    uint16_t ipResyncAttempts;
    uint16_t locateAttempts;
    uint16_t toolkitChannel;        // 1..10; 0 stands for 1
    uint32_t toolkitConnectTimeout; // ms; 0: 600000
    uint16_t flashIntegrityCheck;
    uint16_t reportFlashIntegrityFailure;
    uint16_t reportErrorOnLowVBatt; // a low battery the board reports is an error (-316)
    uint16_t deferCEResponse;
    const char* flashKey; // up to 8 characters; null or empty: no flash-key check
    char monitoringFolder[VCI_MONITORING_FOLDER_MAX + 1]; // prefix of the monitoring file's name
    // The monitors to record (bit 0, 1 the CAN monitors, bit 2, 3 the UART monitors); 0: none.
    uint32_t monitoringSwitch;
};
