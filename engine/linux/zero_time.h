// The engine's zero time (IOCTL 131): the PC's zero time carried over to the VCI's clock,
// handed to the CAN layer, the monitoring link and the K-Line drivers opened afterwards.
#pragma once
#include <cstdint>

// Seconds of the VCI's clock at which the timestamps of the drivers count 0; 0 until the first
// zero-time IOCTL.
extern uint32_t ConstructTime;

// The system clock, reached only through these, so that tests never set the machine's clock.
using ZT_tpfReadClockS = int64_t (*)();        // whole seconds of the system clock
using ZT_tpfSetClockS = int (*)(int64_t secs); // sets it to secs and 0 µs; 0 when done
// nullptr restores the system's own function.
void ZT_vSetClockSeams(ZT_tpfReadClockS read, ZT_tpfSetClockS set);

// pcSeconds: the PC's time now, zeroSeconds: its zero time. Boards without a command server
// (option flags 12, 13) take the PC's time as their clock; the others move the zero time by
// the difference of the two clocks. Returns the CAN layer's timestamp after the change.
uint32_t PDU_uiZeroTime(uint32_t pcSeconds, uint32_t zeroSeconds);
