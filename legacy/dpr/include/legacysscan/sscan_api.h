// The slave-handled CAN objects of a device (SScan*): transmit objects that the slave sends
// itself, periodically or on request, with automatic fields (message counter, parity bits, SAE
// J1850 CRC), and receive objects that keep the last frame of their identifier. 48 transmit and
// 48 receive slots per device. The API dispatches on the device's letter: A, C and V to the
// dual-port-RAM back-end (here), D to the serial back-end and W, Y to the slave-link back-end
// (legacy/seriallink's legacysscanlink/sscan_link.h, installed with SScanInstallLinkRows); Y only
// for the version. Every call checks its device, handle and pointers; nothing throws.
//
// Results (u16):
//   0  success                          5  serial dialog failure
//   2  communication failure: mailbox,  6  control code rejected
//      slave-link command, a time-out   7  refused by the slave (slave link)
//      of 10 s (bit rate) or of 5,000   8  controller not 0 or 1, or the bit rate refused
//      ms (a DPR lock or command)       0xFFCF (-49) controller not 0 or 1 (slave link's bit rate)
//   3  letter not served, or no device  any other: the serial slave's own status byte
//      or no live object behind a handle
//   4  all 48 slots in use
#pragma once
#include "legacydrv/tl_contexts.h"

#include <cstdint>

constexpr uint16_t SSCAN_OK = 0;
constexpr uint16_t SSCAN_COMMUNICATION = 2;
constexpr uint16_t SSCAN_NOT_SERVED = 3;
constexpr uint16_t SSCAN_NO_SLOT = 4;
constexpr uint16_t SSCAN_DIALOG_FAILED = 5;
constexpr uint16_t SSCAN_BAD_CONTROL_CODE = 6;
constexpr uint16_t SSCAN_REFUSED = 7;
constexpr uint16_t SSCAN_BAD_CONTROLLER = 8;
constexpr uint16_t SSCAN_LINK_BAD_CONTROLLER = uint16_t(-49);

constexpr uint16_t SSCAN_OBJECTS = 48;
constexpr uint16_t SSCAN_DATA_BYTES = 8;
// A compiled control code holds at most this many bytes with its end byte, and the compiler
// reads at most this many source bytes.
constexpr uint16_t SSCAN_CODE_MAX = 100;

struct SScanObject;

// Cable or hardware value, firmware major (version / 10,000) and minor (version mod 10,000), the
// object count 48 and 0 (each output may be null).
uint16_t SScanGetVersion(TLDeviceContext* device, uint16_t* cable, uint16_t* major, uint16_t* minor,
                         uint16_t* objects, uint16_t* zero);
// Controller 1 or 2.
uint16_t SScanSetBaudrate(TLDeviceContext* device, uint16_t controller, uint32_t bitRate,
                          uint16_t value);
uint16_t SScanOpenTxObject(TLDeviceContext* device, SScanObject** handle, uint16_t channel,
                           uint32_t identifier, uint8_t mode);
uint16_t SScanOpenRxObject(TLDeviceContext* device, SScanObject** handle, uint16_t channel,
                           uint32_t identifier, uint8_t mode);
uint16_t SScanCloseTxObject(SScanObject* handle);
uint16_t SScanCloseRxObject(SScanObject* handle);
// The message of a transmit object: a count of 0 is sent as 1, an identifier of 0 as
// 0xFFFFFFFF, data beyond 8 bytes are cut; the source control code (0-terminated element list,
// or null) is compiled first and its refusal returned.
uint16_t SScanSetTxMessage(const uint8_t* data, uint16_t length, SScanObject* handle,
                           uint32_t identifier, uint16_t count, const uint8_t* sourceCode);
uint16_t SScanGetTxStatus(SScanObject* handle, uint32_t* value1, uint32_t* value2);
uint16_t SScanControlTxObject2(SScanObject* handle);
uint16_t SScanControlTxObject4(SScanObject* handle);
uint16_t SScanControlTxObject8(SScanObject* handle);
uint16_t SScanControlTxGroup2(TLDeviceContext* device, uint16_t channel);
uint16_t SScanControlTxGroup3(TLDeviceContext* device, uint16_t channel);
uint16_t SScanControlTxGroup4(TLDeviceContext* device, uint16_t channel);
uint16_t SScanControlRxObject2(SScanObject* handle);
uint16_t SScanControlRxObject4(SScanObject* handle);
uint16_t SScanControlRxGroup5(TLDeviceContext* device, uint16_t channel);
uint16_t SScanControlRxGroup6(TLDeviceContext* device, uint16_t channel);
// The last message of a receive object: its length (at most 8 whatever the slave says), its
// data (8 bytes) and its three values.
uint16_t SScanReadRxMessage(SScanObject* handle, uint8_t* length, uint8_t* data, uint32_t* value1,
                            uint32_t* value2, uint32_t* value3);

// Compiles a source control code into `compiled` (room for SSCAN_CODE_MAX bytes): 0, or 6 with
// the reason traced. A null source gives an empty code (length 0) and 0.
uint16_t SISCANCheckControlCode(uint8_t* compiled, uint16_t* compiledLength, const uint8_t* source);

// The device's object tables, freed by the device's owner when it closes the device (every
// handle of the device is then gone).
void SScanReleaseDevice(TLDeviceContext* device);
