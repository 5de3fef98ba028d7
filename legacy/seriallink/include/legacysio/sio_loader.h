// Bringing up a slave on an RS232 link whose flash holds no usable code: a reset with the boot
// flag starts the controller's bootstrap loader, the PC sends a small boot code, and that code
// takes the firmware image segment by segment (with a check word per segment, or byte by byte
// with echo); the op-code load of the slave link; the baud-rate switch.
//
// A segment record: u32 load address (sent as stored), u16 data length n (little-endian), n data
// bytes, u16 check word (little-endian) that the slave's answer must match. An image list is an
// array of record pointers: entry 0 is not sent (the u32 at its offset 8 is the total of bytes
// for the progress display), sending starts with entry 1, and a record with address 0 and
// length 0 ends the list (it is sent like the others).
#pragma once
#include "legacysio/sio_link.h"

#include <cstdint>

// The boot code: block -> two bytes, two more, the u16 code length L (little-endian) at offset
// 4, the code from offset 6. L is at most 960.
struct SioBootCode {
    uint32_t id;
    const uint8_t* block;
};
constexpr uint32_t SIO_BOOT_CODE_MAX = 960;
constexpr uint32_t SIO_FIRST_STAGE_SIZE = 32;
constexpr uint32_t SIO_LOADER_TIME_LIMIT_MS = 25000;
constexpr uint32_t SIO_LOADER_SLICE_MS = 200;

constexpr int16_t SIO_NEED_BOOT_CODE = -5;
constexpr int16_t SIO_NEED_IMAGE = -6;
constexpr int16_t SIO_LOAD_FAILED = -16;
constexpr int16_t SIO_PORT_REFUSED = -4;

// Loader modes.
constexpr uint16_t SIO_MODE_FLASH = 0;   // boot from flash: reset and ping only
constexpr uint16_t SIO_MODE_CHECKED = 1; // load to RAM with a check word per segment
constexpr uint16_t SIO_MODE_ECHOED = 2;  // load with a byte-by-byte echo
constexpr uint16_t SIO_MODE_RUNNING = 3; // already running

// The first-stage block that slaves of kind 0xB5 take before their boot character.
void SioSetFirstStageBlock(const uint8_t block[SIO_FIRST_STAGE_SIZE]);

// Open at 115200 with the sync frame built; the second variant at 38400; the third at 115200
// and then waits for the boot character.
int16_t SioOpenBootstrapLink(SioLink* link);
int16_t SioOpenBootstrapLink38400(SioLink* link);
int16_t SioOpenBootstrapLinkAndWait(SioLink* link);

int16_t SioWaitBootChar(SioLink* link);
int16_t SioBootstrap(SioLink* link);
int16_t SioResetAndPing(SioLink* link);
// 0 when the slave runs; -5 / -6 for a boot code / image list not given; -200 port; -16 too
// many attempts or the bootstrap failed; another negative code of the last failed step.
int16_t SioLoaderRun(SioLink* link, const SioBootCode* bootCode, const uint8_t* const* imageList);
// One state per call: 1 while work remains.
int16_t SioLoaderStep(SioLink* link);
int16_t SioSendSegments(SioLink* link);
int16_t SioSendSegmentsEcho(SioLink* link);
int16_t SioLoadOpCode(SioLink* link);
int16_t SioSwitchBaud(SioLink* link, uint32_t baud);

// Two bytes, the first sent back, low byte first.
int16_t SioReadWord(SioLink* link, uint16_t* value);
int16_t SioReadEchoGuarded(uint8_t* buffer, SioLink* link, uint32_t count);
void SioSetResponseTimeout(SioLink* link, uint32_t ms);
// Request type 7, flag 0: the slave's 16-bit state word (0 on success).
int16_t SioPing(SioLink* link, uint16_t* state);
