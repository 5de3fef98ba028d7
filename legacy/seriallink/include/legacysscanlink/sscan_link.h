// The serial (letter D: SScanSio*) and slave-link (letters W and Y: SScanFS*) back-ends of the
// SScan API (legacysscan/sscan_api.h), filled into its rows once at the program's start.
//
// Serial: every command is one frame dialog of request type 13 with a one-shot response
// time-out of 5,000 ms; the bit rate is the Osprey's system command 2 or 3 (10,000 ms; time-out
// 2, refused 8). A failed dialog gives 5 and frees the slot an open took.
// Slave link: every command is '@', the command and its payload on the command channel, its
// reply (status first) the TL reply; a command failure or a missing reply gives 2, a status
// other than 0 gives 7. The bit rate is TL control '!' with the controller (1 or 2), 6 bytes:
// u32 rate, u16 value.
#pragma once

void SScanInstallLinkRows();
