// The engine's main loop: one PC client at a time on the chunk channel, alternating between
// handing received messages to the core and running one tick.
#pragma once
#include <cstdint>

constexpr uint16_t ENG_DEFAULT_PORT = 4500;
constexpr int ENG_EXIT_SERVER_FAILED = 3;
// PDUFW_PORT or PDUFW_BIND holds no valid port or address; also a bad command line.
constexpr int ENG_EXIT_BAD_SETTING = 2;

// Runs the engine until it is stopped; the result is the process exit code.
int ENG_iRunEngine();
// The platform's descriptors the loop also waits on (bus devices), at most max into fds;
// their count. Platforms without any need not define it.
int ENG_iPlatformWaitFds(int* fds, int max);
// How long the loop may wait at most, given maxUs: less when the platform holds a record that
// falls due sooner without its descriptor announcing it (given UINT32_MAX: when the next one
// falls due, UINT32_MAX when none is held). Platforms without any need not define it.
uint32_t ENG_uiPlatformWaitUs(uint32_t maxUs);
// Asks the loop to end (safe from a signal handler: it only sets a flag).
void ENG_vRequestStop();

// The loop in steps, so that a test can drive an engine in its own thread on a virtual clock:
// open the server, accept a client (links initialised first), then run single steps (one
// received message handled, or one tick when nothing waits) until the client goes.
int ENG_iOpenServer(uint16_t port, const char* bindHost);
uint16_t ENG_uiServerPort();
int ENG_iAcceptClient();
// 0 while the client connection goes on, else the receive result that ended it.
int ENG_iStep();
void ENG_vEndClient(bool pause);
void ENG_vCloseServer();

// One step of the engine clock: the whole milliseconds elapsed since *referenceUs (32-bit
// microseconds, wrapping), moving the reference so the sub-millisecond rest carries over.
// Returns 0 and leaves the reference alone for 1000 µs or less.
uint32_t ENG_uiClockStep(uint32_t* referenceUs, uint32_t nowUs);
// The part of the latest tick beyond its whole milliseconds (µs since the moved reference,
// 0 to 1000); the Linux transport pads its separation times with it.
uint32_t ENG_uiTickRestUs();
