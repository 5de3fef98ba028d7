/* The dual-port RAM of a running CS firmware (the remote slave) as the PC and the simulated
 * slave both see it: the status and control area at the start of the DPR, the slave dialog's
 * rings and the service request of channel 0's mailbox. Plain C; u16 fields little-endian.
 * Where the rings, mailboxes and monitor rings lie is the channel layout (dpr_boot.h).
 *
 * Status and control area:
 *   3          u8   heartbeat byte of the flash monitor
 *   9          u8   service byte: the host writes a service number, the slave sets it to 0 once
 *                   the reply is in channel 0's mailbox (byte 9 is the configuration byte only
 *                   until the slave has accepted it)
 *   10         u16  battery voltage in mV, slave; DPR_CS_NOT_MEASURED until measured
 *   12         u8   host control byte
 *   13, 14     u8   version major, minor
 *   15         u8   counter byte, slave
 *   16         u16  pin voltage in mV, slave; DPR_CS_NOT_MEASURED until measured
 *   18 + s     u8   monitor slot s (0-3): bits 7-4 the monitor type, 3-0 the monitor ring
 *   22 + c     u8   slave flag of channel c (0-3): the host sets 1, the slave clears it; while
 *                   it is not 0 the data-response ring counts as empty
 *   26 + 2c    u16  slave value of channel c
 *   34 + 2s    u16  monitor command word of slot s: the host sets, the slave clears
 *   42 + 2c    u16  slave control word of channel c, first copy; 50 + 2c the second
 *   16,282     80   debug block (DPR_DEBUG_AREA)
 *   16,382     u16  signal word
 *
 * Slave-dialog rings of channel c (per mode): 0 command ring A, host to slave; 1 command-response
 * ring B, slave to host; 2 data ring C, host to slave; 3 data-response ring D, slave to host.
 * A ring is u16 write index (the producer's), u16 read index (the consumer's), data; indices are
 * byte positions 0 .. size - 1 and one byte stays free. Monitor ring r is ring E of channel r:
 * the same form counting 16-bit words, the slave the producer.
 *
 * Hardware semaphores: 0 the monitor ring indices, 1 the status area from offset 9 on, 2 + c the
 * rings of channel c.
 *
 * Service request: channel 0's mailbox (104 bytes) is u16 reply length (slave), two bytes, then
 * DPR_CS_CONTROL_DATA bytes of request (host) and then reply (slave).
 */
#ifndef VDIAG_DPR_CS_AREA_H
#define VDIAG_DPR_CS_AREA_H

#define DPR_CS_SERVICE 9u
#define DPR_CS_BATTERY 10u
#define DPR_CS_HOST_CONTROL 12u
#define DPR_CS_COUNTER 15u
#define DPR_CS_PIN 16u
#define DPR_CS_SLOTS 18u
#define DPR_CS_SLAVE_FLAGS 22u
#define DPR_CS_SLAVE_VALUES 26u
#define DPR_CS_MONITOR_COMMANDS 34u
#define DPR_CS_CONTROL_WORDS 42u
#define DPR_CS_CONTROL_WORDS_2 50u
#define DPR_CS_STATUS_END 58u
#define DPR_CS_SIGNAL 16382u
#define DPR_CS_SIGNAL_VALUE 0x55ABu
#define DPR_CS_NOT_MEASURED 0xFFFFu

/* The dialog's modes and rings. */
#define DPR_CS_MODE_COMMAND 0u
#define DPR_CS_MODE_REPLY 1u
#define DPR_CS_MODE_DATA 2u
#define DPR_CS_MODE_DATA_REPLY 3u
#define DPR_CS_MODES 4u

/* Semaphores. */
#define DPR_CS_SEM_MONITORS 0u
#define DPR_CS_SEM_STATUS 1u
#define DPR_CS_SEM_RINGS 2u /* + channel */

/* Mailbox of channel 0 as the service area. */
#define DPR_CS_SERVICE_LENGTH 0u /* u16 from the mailbox's first byte */
#define DPR_CS_SERVICE_DATA 4u

/* Slave-dialog commands on channel 0 and their replies (2 bytes echo first). */
#define DPR_CS_CMD_SLAVE_STATE 9u /* 0x09 -> echo, u8 state, u8 sub-state */
#define DPR_CS_CMD_MUX 10u        /* 0x0A, a, b, c -> echo (command, status), u16 result */
#define DPR_CS_CMD_CABLE_TYPE 14u /* 0x0E, 0x00 -> echo, u8 cable type */
#define DPR_CS_SLAVE_READY 3u     /* the state of a slave that runs */
#define DPR_CS_SUBSTATE_LIMIT 10u /* sub-states from here on are faults */

/* Monitor slots and rings. */
#define DPR_CS_MON_NONE 0u
#define DPR_CS_MON_UART1 1u
#define DPR_CS_MON_UART2 2u
#define DPR_CS_MON_CAN1 3u
#define DPR_CS_MON_CAN2 4u
#define DPR_CS_MON_TYPE6 6u
#define DPR_CS_MON_RESET_UART 1u
#define DPR_CS_MON_RESET_CAN 2u
#define DPR_CS_MON_RESET_TYPE6 4u
#define DPR_CS_MON_RINGS 5u /* 0-3 channels' rings E, 4 the trace ring */

#endif
