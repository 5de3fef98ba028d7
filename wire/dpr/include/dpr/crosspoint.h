/* The crosspoint switch of the ISA boards as the PC programs it and the simulated chip decodes
 * it: identification codes, port counts and the 16-bit instruction words of its IEEE 1149.1
 * test access port. Plain C.
 *
 * Instruction word: bit 0 always 1, bit 1 0, bits 2-11 an address (matrix row or port), bits
 * 12-14 the operation, bit 15 the even-parity bit on chips that check it (all 16 bits hold an
 * even number of ones), else part of the operation. Data-register shifts go least significant
 * (first) bit first: bit i of a register is the i-th bit shifted in.
 */
#ifndef VDIAG_CROSSPOINT_H
#define VDIAG_CROSSPOINT_H

/* Identification codes (32 bits, read from the data register after a TAP reset). */
#define XP_ID_160 0x0000389Fu          /* 160 ports, parity, port modes as one image */
#define XP_ID_48 0x0000689Fu           /* 48 ports, parity, port modes as one image */
#define XP_ID_160_PORTWISE 0x1000989Fu /* 160 ports, no parity, port modes one port at a time */
#define XP_ID_BITS 32u
#define XP_PORTS_160 160u
#define XP_PORTS_48 48u
#define XP_PORTS_MAX 160u
#define XP_INSTRUCTION_BITS 16u

/* Parity chips. */
#define XP_CMD_INIT 0xFFD1u  /* then a 16-bit word: XP_INIT_WORD_160 or XP_INIT_WORD_48 */
#define XP_CMD_ROW 0x3001u   /* + row * 4, parity in bit 15; then the row, one bit per port */
#define XP_CMD_CLEAR 0x0009u /* then two zero bits per port */
#define XP_CMD_MODES 0x8C01u /* then the mode image, four bits per port, port 0 first */
/* The port-at-a-time chip. */
#define XP_CMD_START_PORTWISE 0x3001u /* no data: start of the initialisation */
#define XP_CMD_INIT_PORTWISE 0xE001u  /* then the 16-bit word XP_INIT_WORD_160 */
#define XP_CMD_ROW_PORTWISE 0xA001u   /* + row * 4; then the row */
#define XP_CMD_PORT_CONFIG 0x6001u    /* + port * 4; then the port's configuration record */
#define XP_CONFIG_RECORD_BITS                                                                      \
    50u /* bytes 6 to 1 least significant bit first, then bits 0-1                                 \
           of byte 0 */
#define XP_CONFIG_RECORD_BYTES 7u

#define XP_INIT_WORD_160 56u
#define XP_INIT_WORD_48 64u
#define XP_ADDRESS_OF(word) (((word) >> 2) & 0x3FFu)
#define XP_WITH_ADDRESS(cmd, address) ((cmd) + 4u * (address))

/* Bits of one port's mode in a mode image; two ports a byte, the even port in the high nibble. */
#define XP_MODE_BITS 4u
#define XP_IMAGE_BYTES (XP_PORTS_MAX * XP_MODE_BITS / 8u)
#define XP_ROW_BYTES (XP_PORTS_MAX / 8u)

#endif
