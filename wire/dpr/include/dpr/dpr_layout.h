/* The dual-port RAM as the PC and the card's firmware both see it: the window, the hardware
 * semaphores behind it and the board registers of the window boards. Written once here; the
 * legacy driver layer and the simulated card (sim/dpr, sim/windrv) both use it. The areas inside
 * the window (system area, channel areas, rings, mailboxes) are added beside these as their
 * users come. Plain C. All multi-byte fields of the dual-port RAM are little-endian.
 */
#ifndef VDIAG_DPR_LAYOUT_H
#define VDIAG_DPR_LAYOUT_H

/* ---- the window ---- */
/* One page of dual-port RAM, the part of it the PC sees at a time. */
#define DPR_WINDOW_BYTES 0x4000u
/* A board holds 1 to this many pages; the page register selects the one in the window. */
#define DPR_PAGES_MAX 6u
/* The word that a card reached through the driver's memory requests reads 2 bytes of before
 * every read and after every write (the flush read), and the last bytes a reset clears up to. */
#define DPR_FLUSH_OFFSET 0x3FFCu

/* ---- hardware semaphores ---- */
/* Eight 16-bit registers right behind the window, on cards that have them. Only bit 0 counts:
 * a side writes 0 to ask for semaphore n and 1 to give it back; it reads 0 while it holds it and
 * 1 otherwise. A request is granted only when the other side does not hold it. */
#define DPR_SEMAPHORE_OFFSET 0x4000u
#define DPR_SEMAPHORES 8u
#define DPR_SEMAPHORE_OFFSET_OF(n) (DPR_SEMAPHORE_OFFSET + 2u * (n))
#define DPR_SEMAPHORE_REQUEST 0u
#define DPR_SEMAPHORE_RELEASE 1u
/* The memory a card's requests may address: the window and its semaphores. */
#define DPR_SPACE_BYTES (DPR_SEMAPHORE_OFFSET + 2u * DPR_SEMAPHORES)

/* ---- registers of the window boards (ports of the driver's port and register requests) ---- */
/* The page in the window, 1 to DPR_PAGES_MAX; any other value shows no memory (reads give
 * 0xFF, writes are lost). */
#define DPR_PORT_PAGE 0u
/* Control: bit p holds the slave of page p + 1 in reset while clear and lets it run while set.
 * The Quasar's one slave: DPR_RESET_ASSERT holds it, DPR_RESET_RELEASE lets it run; a window
 * mapping writes 0 (held). */
#define DPR_PORT_CONTROL 18u
#define DPR_RESET_ASSERT 0xFEu
#define DPR_RESET_RELEASE 0xFFu
/* Configuration: bits 0-2, 3-5 and 6-7 are board fields; bit 3 marks the master board. */
#define DPR_PORT_CONFIG 26u
#define DPR_CONFIG_MASTER 0x08u
/* Register numbers 0 to DPR_PORTS - 1 exist; 2 to 14, 20, 22 and 24 are the PCI multiplexer. */
#define DPR_PORTS 32u

#endif
