// The slave services of a dual-port-RAM device whose slave runs the CS operating code (the
// remote slave), and the thin adapters that bind the shared service routines to the DPR slave
// dialog (dpr_si_dialog.h). SIACSlaveService, SIACGetRecordList and SIACCheckSlaveState are in
// dpr_si_local.h with their local-slave forms.
//
// Service request (SIACSlaveService, remote): under the device's service lock (the requests of a
// device share channel 0's mailbox, so two threads take turns), the device lock and the page:
// the request into the mailbox's data, the service number into the service byte (semaphore 1),
// then the service byte polled until the slave has set it to 0; once 1,000 ms have passed each
// poll counts a miss and the fifth gives -3 (the byte keeps the number). Then min(reply length,
// capacity, 100) reply bytes into the reply buffer and their number into the capacity (0 after
// a time-out). A request of more than 100 bytes, or a service outside 1-255, is refused with -31
// and nothing written; so is a device without the CS firmware's channel 0.
//
// Slave-dialog commands on channel 0 (the dialog's status returned unchanged):
//   cable type   {0x0E, 0x00} -> 2 bytes echo, the cable type
//   slave state  {0x09} -> 2 bytes echo, state, sub-state: 0 for state 3 and a sub-state below
//                10, else -4
//   mux pin      {0x0A, pin, 0x00, 0x02} -> 2 bytes echo, u16 result
#pragma once
#include "legacydrv/tl_contexts.h"
#include "legacydrv/tl_status.h"

#include "legacyfw/fw_image.h"

#include <cstdint>

constexpr uint16_t SIAC_SERVICE_DATA_MAX = 100;
constexpr uint32_t SIAC_SERVICE_WAIT_MS = 1000;
constexpr int SIAC_SERVICE_MISSES = 5;
constexpr uint16_t SIAC_SERVICE_RECORD_LIST = 5;
constexpr uint16_t SIAC_RECORD_BYTES = 6;
constexpr SIStatus SIAC_SLAVE_STATE_FAULT = -4;

// Letter A: the cable type (0 first). Other letters -31.
SIStatus SIAGetCableType(TLDeviceContext* device, uint16_t* cableType);
// Command 10 with the pin and the option word 0x0200 through SISlaveWrite / SISlaveRead on the
// DPR dialog (SIMuxPinService); the reply's second word into `*result`.
SIStatus SIASelectMuxPin(TLDeviceContext* device, uint16_t channel, uint8_t pin, uint16_t* result);
// SIMuxSelectService on the DPR dialog, after the trace line of the selection.
SIStatus SIACSelectMuxPin(TLDeviceContext* device, uint16_t channel, uint16_t uart, uint16_t pin);
// The same with pin 0.
SIStatus SIACClearMuxPin(TLDeviceContext* device, uint16_t channel, uint16_t uart);
// SIMuxPinServiceDpr.
SIStatus SIACMuxPinService(TLDeviceContext* device, uint16_t channel, uint8_t a, uint8_t b,
                           uint8_t c);
// A protocol description into the remote slave's flash (SILoadGPD on the DPR dialog); a local
// slave's own protocol load is not in this layer: -31.
SIStatus SIACLoadGPD(TLDeviceContext* device, uint16_t channel, const char* path, const char* name);
// FWLoadImage.
int SIACLoadFirmwareImage(const char* container, const char* image, FWImage** out);
// -31.
SIStatus SIACNotSupported();
