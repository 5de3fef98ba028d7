// The bus-monitor log. At the first call in the process the switch file "Hollis.ini" of the
// working folder is looked for; when it is there, "Hollis.mon" beside it is emptied and takes
// one line per record from then on (the look is not repeated, even when the switch file comes
// later):
//   OVERRUN                                  before a record with flag 0x80
//   <stamp> <T|R>(<flags>) <id> <8 data>     "%ld %c(%03x) %03x %02x ... %02x"
// with the time stamp as a signed number, 'T' for flag bit 0, the identifier as the record
// holds it. Whether logged or not, every record with flag 0x80 traces "SlaveMonOverrun", and the
// identifier of every own transmitted frame (kind 1), held in the CAN controller's register
// form b0 b1 b2 b3, is rewritten as a plain number: (b0 << 3) | (b1 >> 5) for 11 bits,
// (b0 << 21) | (b1 << 13) | (b2 << 5) | (b3 >> 3) with flag 0x40.
#pragma once
#include "legacydrv/tl_monitor_record.h"

#include <cstdint>

constexpr const char* kMonitorLogSwitch = "Hollis.ini";
constexpr const char* kMonitorLogFile = "Hollis.mon";

void TLWriteMonitorLog(TLCanMonitorRecord* records, uint16_t count);
