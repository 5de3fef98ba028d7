// The protocol-description interpreter: runs the GPD image of a run context (gpd_run_context.h)
// from `main` to its end or to a run-time error, in the 32 format (image versions below 400) or
// the 32_64 format (400 and above).
//
// The bytecode is untrusted input. Every address a protocol forms is a 32-bit address of the
// interpreter's own address space, in which the image and the context's spaces are regions at
// fixed bases (below), none reaching 0xCCCCCCCC; every fetch, load, store, copy and fill must lie
// inside one region, at every debug level. The checks the debug level enables keep their codes
// and their order; an access they do not cover that leaves its region ends the run with the
// region's code: the global space -454, the ComParameter spaces and their lock maps -455, the
// stack and the autos -458, the program counter (and the code's own tables) -404, anything else
// (the image as data, the message buffers, no region at all) -457.
//
// Results: 0 when main returned without a value; -401 a call of an undefined function (a
// function index outside the table or an empty entry, at every level); -404 when main returned
// a value; otherwise the code of the run-time error, whose message was formatted with its
// "(Caught around ...)" position, shown when the error-prompt flag is set, and logged to
// Network.log. The unwind of an error is an exception the main loop catches. An abort of the
// channel is the local slave's own exception (tl_local_slave_thread.h): it passes the main loop
// to the slave thread's recovery point.
#pragma once
#include "legacydrv/gpd_run_context.h"

#include <cstdint>

// The regions of the address space: region n lies at n << 24 and is at most 16 MB.
constexpr uint32_t GPD_VA_IMAGE = 0x01000000; // read-only
constexpr uint32_t GPD_VA_STACK = 0x02000000;
constexpr uint32_t GPD_VA_GLOBALS = 0x03000000;
constexpr uint32_t GPD_VA_STATIC = 0x04000000;
constexpr uint32_t GPD_VA_VARIANT = 0x05000000;
constexpr uint32_t GPD_VA_WORKING_A = 0x06000000;
constexpr uint32_t GPD_VA_WORKING_B = 0x07000000;
constexpr uint32_t GPD_VA_VARIANT_LOCK = 0x08000000;
constexpr uint32_t GPD_VA_WORKING_LOCK_A = 0x09000000;
constexpr uint32_t GPD_VA_WORKING_LOCK_B = 0x0A000000;
constexpr uint32_t GPD_VA_HOST_MESSAGE = 0x0B000000; // the channel's current host message
constexpr uint32_t GPD_VA_MESSAGES = 0x0C000000;     // the channel's message space
constexpr uint32_t GPD_REGION_BYTES_MAX = 0x01000000;
// The largest image a run maps: well below the region's 16 MB, so that an address formed just
// below the stack's region never lands inside the image.
constexpr uint32_t GPD_IMAGE_BYTES_MAX = 0x00F00000;

// Null pointers: below 1000, or 0xCCCCCCCC.
constexpr uint32_t GPD_NULL_BELOW = 1000;
constexpr uint32_t GPD_NULL_FILL = 0xCCCCCCCC;

// The run-time errors.
constexpr int16_t GPD_ERROR_UNDEFINED_FUNCTION = -401;
constexpr int16_t GPD_ERROR_STACK_OVERFLOW = -402;
constexpr int16_t GPD_ERROR_NULL_POINTER = -403;
constexpr int16_t GPD_ERROR_BAD_OPCODE = -404; // also a code address out of bounds
constexpr int16_t GPD_ERROR_CRC = -450;
constexpr int16_t GPD_ERROR_LOCAL_BACKWALL = -451;
constexpr int16_t GPD_ERROR_GLOBAL_BACKWALL = -452;
constexpr int16_t GPD_ERROR_COMPARAM_BACKWALL = -453;
constexpr int16_t GPD_ERROR_GLOBAL_ACCESS = -454;
constexpr int16_t GPD_ERROR_COMPARAM_ACCESS = -455;
constexpr int16_t GPD_ERROR_RETURN_POINTER = -456;
constexpr int16_t GPD_ERROR_ADDRESS = -457;
constexpr int16_t GPD_ERROR_AUTO_ACCESS = -458;
// Not an error of the protocol: the run used up the instruction budget (fuzzing).
constexpr int16_t GPD_RUN_BUDGET_SPENT = 1;

int16_t GpdRun(GpdRunContext* context);
int16_t GpdMainLoop32(GpdRunContext* context);
int16_t GpdMainLoop32_64(GpdRunContext* context);

// For the fuzzer: a run ends with GPD_RUN_BUDGET_SPENT after this many counted steps (0: no
// budget). Process-wide.
void GpdSetInstructionBudget(uint64_t steps);
// The counted steps (instructions and prefixes) of the calling thread's last run, and the times
// it gave up the processor.
uint64_t GpdLastRunSteps();
uint64_t GpdLastRunYields();
