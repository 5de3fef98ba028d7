// The bus monitors of a TL-mode DPR card (letters A, C, V): the poll cycle that moves the slave's
// records out of the four DPR monitor buffers into the card's PC-side rings, the readers that
// take them out of the rings, and the resets.
//
// The poll thread (tl_resources.h) runs TLDprPollCycle every 2 ms under the card's poll lock:
//   CAN   the DPR's records go into the ring at its write index, the oldest ones overwritten
//         when there is no room; then the record at the new read index carries
//         TL_MON_FLAG_OVERRUN in its flag byte, so the ring keeps the newest records and marks
//         where records were lost. The trigger (card command 12) sees each new record.
//   UART  no record is dropped or repeated: what does not fit waits in the card's UART copy
//         buffer (its parking place, as large as the DPR buffer) and goes first in the next
//         pass; while records wait there the DPR buffer is not emptied.
// A record count the slave writes is cut to what its DPR buffer holds (and, for CAN, to one
// less than the ring), so no copy leaves the window, the copy buffer or the ring.
//
// Each ring's indices and records change under the ring's own lock, which the poll cycle, the
// readers and the resets share (never the poll lock, which card command 2 may keep); it nests
// nothing.
#pragma once
#include "legacydrv/tl_contexts.h"
#include "legacydrv/tl_monitor_record.h"
#include "legacydrv/tl_status.h"

#include <cstdint>

// One pass: the debug dump when it is due (dpr_boot.h), CAN1, CAN2, UART1, UART2. Cards without
// PC-side rings (monitoring disabled) and of other letters are left alone.
void TLDprPollCycle(TLCardContext* card);
void TLACCopyCanMonitor(TLCardContext* card, int monitor);
void TLACCopyUartMonitor(TLCardContext* card, int monitor);
// The trigger for `count` new CAN records: only while the filter is armed and a callback is
// installed; an error frame (kind 2) calls it with kind 1 when a selector is 1, another record
// with kind 2 when a selector is 2.
void TLACMonitorTrigger(TLCardContext* card, uint16_t count, const TLCanMonitorRecord* first);

// Records out of the ring of CAN `number` (with `byNumber`: CAN 1 or 2; without: the channel
// number of a CAN channel, whose index chooses). `*count` in: the room, out: the records
// copied. Anything else (a wrong channel or number, no ring) copies 0 records. 0; 0xFF9E for a
// missing device or count.
TLStatus TLACReadCanMonitor(TLDeviceContext* device, uint16_t number, TLCanMonitorRecord* records,
                            uint16_t* count, uint16_t byNumber);
TLStatus TLACReadUartMonitor(TLDeviceContext* device, uint16_t number, TLUartMonitorRecord* records,
                             uint16_t* count, uint16_t byNumber);

// Mailbox command 6 for the monitor (kind 2 CAN, 1 UART; number 1 or 2); once completed the
// DPR count word and the ring's indices are 0 (the parked UART records stay). 0, 0xFFFD when
// not completed (nothing changed), 0xFFE1 for a number other than 1 or 2, 0 without anything
// done for a channel of another kind.
TLStatus TLACResetCanMonitor(TLDeviceContext* device, uint16_t number, uint16_t byNumber);
TLStatus TLACResetUartMonitor(TLDeviceContext* device, uint16_t number, uint16_t byNumber);
TLStatus TLACResetMonitor(TLDeviceContext* device, TLCardContext* card, uint8_t kind,
                          uint8_t number);

// The four DPR count words and the four rings' indices set to 0 (card command 4).
void TLACEmptyMonitors(TLCardContext* card);
