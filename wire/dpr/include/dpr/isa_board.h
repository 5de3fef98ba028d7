/* The I/O registers of an ISA board of the Falcon card as the PC and the simulated card both see
 * them: offsets from the board's I/O port (with the maker's card driver the offset of a register
 * request, with a port driver the port's distance from the board's base). Every register is
 * 8 bits. Plain C.
 */
#ifndef VDIAG_ISA_BOARD_H
#define VDIAG_ISA_BOARD_H

/* +0 write: the memory window: bits 4-7 the window index (8 KB steps from ISA_WINDOW_BASE),
 *    bits 0-3 the page shown (1 to 6; the page test steps them).
 * +0 read:  bits 1-3 a counter the board advances by one on every read of this register,
 *    bit 0 the crosspoint's TDO. */
#define ISA_REG_WINDOW 0u
#define ISA_COUNTER_MASK 0x0Eu
#define ISA_COUNTER_STEP 0x02u
#define ISA_TDO 0x01u
/* +2 write: control: bit p lets the slave of page p + 1 run (clear: held in reset); bit 6 is set
 *    while the page test runs.
 * +2 read:  board information: bits 0-2 the cable type, bits 3-5 and 6-7 two further fields. */
#define ISA_REG_CONTROL 2u
#define ISA_CONTROL_PAGE_TEST 0x40u
/* +4 write only: the measuring multiplexer: bits 0-2 index, bits 3-5 group. */
#define ISA_REG_MEASURE 4u
/* +6 write only: the crosspoint's JTAG lines; bits 4-7 stay 0. TRST is active low. */
#define ISA_REG_JTAG 6u
#define ISA_JTAG_TDI 0x01u
#define ISA_JTAG_TCK 0x02u
#define ISA_JTAG_TMS 0x04u
#define ISA_JTAG_TRST 0x08u
/* A board answers at offsets 0 to ISA_REGS - 1 (the even ones carry registers). */
#define ISA_REGS 8u

/* The windows a board's dual-port RAM can be placed at: ISA_WINDOW_BASE + ISA_WINDOW_STEP * index,
 * index 0 to ISA_WINDOWS - 1. Register +0 = (h << 4) | l shows page l (1-based) at
 * ISA_WINDOW_BASE + ISA_WINDOW_STEP * (h + l - 1): the page-select value ((index - page) << 4) |
 * (page + 1) shows page `page + 1` at window `index`. */
#define ISA_WINDOW_BASE 0xC8000u
#define ISA_WINDOW_STEP 0x2000u
#define ISA_WINDOWS 16u

#endif
