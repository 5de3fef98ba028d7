/* The Windows driver devices of the dual-port-RAM cards as the legacy driver layer uses them:
 * open by device name, one device-control request (code, input, output, returned length), close.
 * The driver stand-in (sim/windrv) defines the three functions; the legacy layer declares nothing
 * of its own for them. Plain C, beside can_driver.h.
 *
 * Every request is buffered: `in` holds `inSize` bytes, `out` has room for `outSize`, and
 * `*returned` (when given) gets the bytes written to `out`. A request succeeds only when its
 * buffers have exactly the sizes below; it fails (0) for an unknown code, a wrong size, a port or
 * register the board does not have, or memory outside the board, and then touches nothing.
 *
 * Records that carry a data address keep the order {offset, address, count}. On a 32-bit build
 * the address is 4 bytes and the record 12; a 64-bit host cannot put its addresses into 4 bytes,
 * so there the address is 8 bytes, naturally aligned, and the record 24 (offset at 0, address at
 * 8, count at 16). Window addresses are such addresses too.
 */
#ifndef VDIAG_WIN_DEVICE_H
#define VDIAG_WIN_DEVICE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define WIN_DEVICE_STATIC_ASSERT(c, m) static_assert(c, m)
extern "C" {
#else
#define WIN_DEVICE_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

/* Device names (C strings "\\.\vireo0" and so on). */
#define WIN_DEVICE_VIREO "\\\\.\\vireo0"         /* the Quasar's dual-port-RAM driver */
#define WIN_DEVICE_CARD_DRIVER "\\\\.\\CRVdrv"   /* the maker's card driver */
#define WIN_DEVICE_PCI_DRIVER "\\\\.\\vondacpci" /* the PCI card driver */
#define WIN_DEVICE_TEVIO "\\\\.\\Tevio"          /* the Tevio port driver */

/* Requests of the window boards; board 2's codes are board 1's + WIN_DPR_BOARD2. */
#define WIN_DPR_BOARD2 0x20u
#define WIN_DPR_PORT_READ 0x80002000u     /* WinDprTransfer {port, &u16 result, 1} */
#define WIN_DPR_PORT_WRITE 0x80002004u    /* WinDprTransfer {port, &u16 value, 1} */
#define WIN_DPR_REG_READ 0x80002008u      /* WinDprTransfer {register, &u8 result, 1} */
#define WIN_DPR_REG_WRITE 0x8000200Cu     /* WinDprTransfer {register, &u8 value, 1} */
#define WIN_DPR_MEM_BYTE_READ 0x80002010u /* WinDprTransfer {offset, destination, bytes} */
#define WIN_DPR_MEM_BYTE_WRITE 0x80002014u
#define WIN_DPR_MEM_WORD_READ 0x80002018u /* WinDprTransfer {even offset, destination, words} */
#define WIN_DPR_MEM_WORD_WRITE 0x8000201Cu
#define WIN_DPR_BOARD_QUERY 0x800020E8u  /* WinDprBoardQuery in and out */
#define WIN_DPR_UNMAP_WINDOW 0x800021C0u /* in: WinDevAddr window; no output */
#define WIN_DPR_MAP_WINDOW 0x80002200u   /* no input; out: WinDevAddr window */
/* The maker's card driver's configuration of the ISA boards: in a u32 item, out the item's value
 * (the window addresses 4 bytes, the interrupt numbers 1 byte). With the ISA boards the port
 * requests above reach the 8-bit board registers (dpr/isa_board.h): the record's data address
 * holds one byte. */
#define WIN_DPR_CONFIG_QUERY 0x80002040u
#define WIN_DPR_CONFIG_MASTER_WINDOW 3u
#define WIN_DPR_CONFIG_MASTER_INTERRUPT 5u
#define WIN_DPR_CONFIG_SLAVE_WINDOW 8u
#define WIN_DPR_CONFIG_SLAVE_INTERRUPT 10u
/* The Tevio port driver: I/O ports by address; a port no board answers at reads 0xFF and drops
 * writes, as the bus does. */
#define WIN_TEVIO_PORT_WRITE 0x9C40AE84u /* in: WinTevioPortWrite; no output */
#define WIN_TEVIO_PORT_READ 0x9C406E80u  /* in: u32 port; out: 1 byte */
/* The ports of the Falcon card's boards the driver was set up with: out two u32, the master's
 * and the slave's (0 = absent). */
#define WIN_TEVIO_BOARD_PORTS 0x9C402E90u
/* Where the driver mapped the ISA boards' memory window: out WinDevAddr, 0 = not mapped. */
#define WIN_TEVIO_MEMORY_WINDOW 0x9C402E88u
/* The Vireo driver's own requests. */
#define WIN_VIREO_ENABLE 0x80002400u         /* in: u32 1 enable, 0 disable; no output */
#define WIN_VIREO_WINDOW_ADDRESS 0x80002408u /* out: WinDevAddr, 0 = driver disabled */
#define WIN_VIREO_ETH_SWITCH 0x80002620u     /* in: u32 (the engine sends 0); no output */

/* The PC-card socket driver of the Merlin card ("\\.\CRVpc"): the card's status, memory
 * window, a configured window of the machine's memory, the card's I/O port 0 (the slave's reset:
 * 0 held, 0xFF runs; WIN_DPR_PORT_READ/WRITE), its memory (WIN_DPR_MEM_*, within the 16 KB and
 * the 16 bytes of semaphores behind it) and its events. */
#define WIN_DEVICE_PC_CARD "\\\\.\\CRVpc"
#define WIN_PCC_STATUS 0x80002048u         /* out: u32 card status, 0 = no card */
#define WIN_PCC_SET_PARAMETER 0x80002044u  /* in: WinPccParameter; out: u32 */
#define WIN_PCC_WINDOW_CONTROL 0x8000204Cu /* in: WinPccParameter; out: u32 */
#define WIN_PCC_APPLY 0x80002180u          /* out: u32 */
#define WIN_PCC_MAP_CONFIGURED 0x80002220u /* out: WinDevAddr of the configured window */
#define WIN_PCC_EVENT_ARM 0x800020C0u      /* in: WinPccEventArm */
#define WIN_PCC_EVENT_ACK 0x80002150u      /* in and out: WinPccEventAck */
#define WIN_PCC_EVENT_RELEASE 0x80002158u  /* in: u32 event number */
/* Parameters: 8 the configured window's physical base, 9 its length, 11 + 2 x slot and 12 + 2 x
 * slot an event ring's DPR offset and byte size (slots 0-4). Window control 0xAF enables the
 * configured window, 15 restores the socket. */
#define WIN_PCC_PARAM_BASE 8u
#define WIN_PCC_PARAM_LENGTH 9u
#define WIN_PCC_PARAM_RING 11u
#define WIN_PCC_WINDOW_ENABLE 0xAFu
#define WIN_PCC_WINDOW_RESTORE 15u
#define WIN_PCC_EVENTS 9u /* 0-3 the channels' command events, 4-8 the monitor events */

/* A user address in a request record. */
#if UINTPTR_MAX == 0xFFFFFFFFu
typedef uint32_t WinDevAddr;
#else
typedef uint64_t WinDevAddr;
#endif

/* Port, register and memory requests. A port carries a 16-bit value, a register an 8-bit one;
 * both take count 1. Memory counts are bytes for the byte requests, 16-bit words for the word
 * requests; the memory is the board's selected 16 KB page followed by its semaphore words. */
typedef struct WinDprTransfer {
    uint32_t offset;
    WinDevAddr data;
    uint32_t count;
} WinDprTransfer;

/* The board query: `index` (0 board 1, 1 board 2) in; out it holds the index again when the
 * board answered (a board that is not there fails the request). The other fields are the
 * board's as its driver reports them: I/O base, physical memory address, memory size in KB (16 is
 * one page window; anything else allows block mode), interrupt, bus and slot. */
typedef struct WinDprBoardQuery {
    uint32_t index;
    uint32_t ioBase;
    uint32_t memoryAddress;
    uint32_t memorySizeKb;
    uint32_t interrupt;
    uint32_t bus;
    uint32_t slot;
} WinDprBoardQuery;

typedef struct WinTevioPortWrite {
    uint32_t port;
    uint32_t value; /* the low byte is written */
} WinTevioPortWrite;

typedef struct WinPccParameter {
    uint32_t parameter;
    uint32_t value;
} WinPccParameter;

/* An event armed: the driver signals `event` (a plat::Event of the caller's process) each time
 * the card raises event `number`, until the handle is closed; the release (u32 number) lets go
 * of what was raised so far. */
typedef struct WinPccEventArm {
    uint32_t number;
    WinDevAddr event;
} WinPccEventArm;

/* The acknowledge: the event number, a value of the caller's, and the driver's 16-bit result
 * (the times the event was raised since the last acknowledge). */
typedef struct WinPccEventAck {
    uint16_t number;
    uint32_t value;
    uint16_t result;
} WinPccEventAck;

WIN_DEVICE_STATIC_ASSERT(sizeof(WinDprBoardQuery) == 28, "the board query record is 28 bytes");
WIN_DEVICE_STATIC_ASSERT(offsetof(WinDprTransfer, data) == sizeof(WinDevAddr),
                         "the data address follows the offset");

/* A handle of 0 or more, or -1 when no device of that name exists (names are compared without
 * regard to case). */
int32_t windev_open(const char* name);
/* 1 when the request succeeded, 0 when it failed (an unknown handle fails every request). */
int windev_control(int32_t handle, uint32_t code, const void* in, uint32_t inSize, void* out,
                   uint32_t outSize, uint32_t* returned);
/* Synchronous reads and writes of a device that moves packets (the Harrier's USB link): 1 with
 * *done the bytes moved, 0 on failure with *error the system error code (0 when the driver
 * gives none; then *done still says what moved). */
int windev_read(int32_t handle, void* buffer, uint32_t size, uint32_t* done, uint32_t* error);
int windev_write(int32_t handle, const void* buffer, uint32_t size, uint32_t* done,
                 uint32_t* error);
/* The system error codes the stand-ins give. */
#define WIN_ERROR_GEN_FAILURE 31u
#define WIN_ERROR_INVALID_HANDLE 6u
#define WIN_ERROR_DEVICE_NOT_CONNECTED 1167u
/* Releases the handle and whatever the driver mapped for it. */
void windev_close(int32_t handle);

#ifdef __cplusplus
}
#endif

#endif
