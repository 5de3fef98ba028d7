// The engine services of a network VCI (letters W and v): numbered requests in dialogs of code 3
// (sivci_link.h), with the service byte first and its arguments behind it. Every reply is read
// into a zeroed 250-byte buffer, so a short reply gives zeros, never an earlier reply's values.
//
//   service  sent                          result                   copied to `data`
//   1, 2     nothing (local slave only:    the parameter command's
//            ParameterCommandTL, mode 1/0) result; 0 otherwise
//   3        nothing                       0
//   4, 5     [n, value1]                   the reply's result word
//   6        [6]                           the result word          three u16: battery mV,
//                                                                   pin mV, counter
//   7        [7, data 0..2]                the result word          u16 at reply offset 2
//   8        [8, data 0..3]                the result word
//   9        [9]                           the result word          u16 at reply offset 2
//   11       [11, u16 value1, u16 value2]  the transport result
//   12       [12, data 0..9]               the result word          } with the monitoring
//   13       [13, value1]                  the transport result     } switch on: nothing sent,
//   14, 15   [n]                           the transport result     } 0
//   16       the monitoring file into the file named by `data`      }
//   17       [17]                          the transport result     the first 80 reply bytes
//   other    nothing                       0
// A transport failure is returned as it is (the copy-out services still copy what the zeroed
// buffer holds).
#pragma once
#include "legacysl/sifs_device.h"

#include <cstdint>

SIStatus SIVCIService(uint16_t service, uint16_t value1, SIFSDevice* device, uint16_t value2,
                      void* data);

// Service 6's battery voltage; a reading younger than 1000 ms (monotonic clock) is answered from
// the cache of the process without a request.
constexpr uint32_t SIVCI_BATTERY_CACHE_MS = 1000;
SIStatus SIVCIGetBatteryVoltage(SIFSDevice* device, uint16_t* millivolts);
SIStatus SIVCIGetPinVoltage(SIFSDevice* device, uint16_t* millivolts);
// The counter's difference to the reading before (kept in the device).
SIStatus SIVCIReadCounterDelta(SIFSDevice* device, uint16_t* delta);
// Service 7 with (pin, 0, 2).
SIStatus SIVCIMeasurePin(SIFSDevice* device, uint8_t pin, uint16_t* millivolts);
// (pin, second, 1), then (pin, 0, 2) whose result counts, then (pin, 0, 1).
SIStatus SIVCIMeasurePinSelected(SIFSDevice* device, uint8_t pin, uint8_t second,
                                 uint16_t* millivolts);
// (pin, second, 1).
SIStatus SIVCISelectMuxPin(SIFSDevice* device, uint8_t pin, uint8_t second);
SIStatus SIVCIGetCableType(SIFSDevice* device, uint16_t* type);
// Service 11 with (1, 0).
SIStatus SIVCIStartFirmware(SIFSDevice* device);
