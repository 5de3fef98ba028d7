// The two K-Lines of the VCI as shared resources of the engine (line 0 = K-Line 1, line 1 =
// K-Line 2): routed to an OBD pin with its pull-up for the first link that uses a line and
// released with the last, by the board library or the board's multiplexer files as the
// hardware options say; their K-Line module devices, opened once per line for the links that
// talk through them; bus parameters, telegram sends and the module version.
#pragma once
#include "klinemod/klinemod_ioctl.h"
#include "pdu_link.h"

#include <cstdint>

constexpr uint8_t KLINE_LINES = 2;
constexpr uint32_t KLINE_VERSION_NOT_READ = 0xFFFFFFFEu;

// Reference counts 0; called when the link table is set up. 1.
int KLine_bInit();
// Start of the engine: the board's reset value, the module version. 0, or 4 without a module.
int KLine_iOpen();
// End of the engine (and of its client): devices closed, pins unlocked, serial resources
// released. 0.
int KLine_iClose();
// The first reference routes the channel's line to the pin; 1 opened or referenced, 0 refused.
int KLine_bOpenChannel(ProtocolChannel* ch, uint32_t pin);
// The last reference releases the line; 0 when its serial resource could not be released.
int KLine_bCloseChannel(ProtocolChannel* ch);
// The line of a channel: the controller number of its link.
uint8_t KLine_ubLineOf(const ProtocolChannel* ch);

// The module device of a line for the links that use it: opened by the first with the default
// bus parameters and the time zero, closed with the last. Acquire gives true when the device is
// open afterwards.
bool KLine_bAcquireDevice(uint8_t line, uint32_t zeroTime);
void KLine_vReleaseDevice(uint8_t line);
// The open device of a line, -1 when it is closed.
int KLine_iDevice(uint8_t line);
// An ioctl on the line's device; the module's result, -1 when the device is closed.
int KLine_iIoctl(uint8_t line, unsigned long request, void* arg);

int KLine_send(uint8_t line, KLineSendRecord* record);
int KLine_setBusParams(ProtocolChannel* ch, const uint8_t* set7);
int KLine_getBusParams(ProtocolChannel* ch, uint8_t* set7);
uint32_t getVersion_klinemod();

int kline_lockSerial(uint8_t line, bool lock);
int kline_MuxPin(uint8_t line, uint32_t pin, bool enable);
