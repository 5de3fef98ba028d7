/* The bus-token area of a dual-port-RAM card: where the card's firmware asks for and offers
 * back bus token 0 for its channels, and the lock between the PC and the firmware that keeps
 * the other side out of the area for a whole release or pass. Offsets in the 16 KB window; the
 * words are little-endian. Written by the legacy layer's token arbiter and read by the
 * simulated card (sim/dpr), and the other way round. Plain C.
 *
 *   offset           field          written by         meaning
 *   0x3F86 + n  u8   state of n     card 1/2, PC 0     1 take, 2 offer back; 0 once served
 *   0x3F8A + n  u8   result of n    PC                 1 granted, 2 queued, 3 passed on or
 *                                                      withdrawn, 4 freed (nobody waiting)
 *   0x3F8E      u8   holder mask    PC                 1 << n of the card's holder, else 0
 *   0x3F8F      u8   turn           PC writes 0        the PC may enter while it is not 0
 *   0x3F90      u8   host flag      PC                 1 while the PC wants or holds the lock
 *   0x3F91      u8   card flag      card               not 0 while the card wants or holds it
 *   0x3F92      u16  grant window   PC                 ms the card's new holder may keep it
 *   0x3F94      u16  hold time      card               ms the card's holder can spare
 */
#ifndef VDIAG_DPR_TOKEN_AREA_H
#define VDIAG_DPR_TOKEN_AREA_H

/* The card's channels n = 0 .. DPR_TOKEN_CHANNELS - 1. */
#define DPR_TOKEN_CHANNELS 4u
#define DPR_TOKEN_STATE 0x3F86u  /* + n */
#define DPR_TOKEN_RESULT 0x3F8Au /* + n */
#define DPR_TOKEN_HOLDER_MASK 0x3F8Eu
#define DPR_TOKEN_TURN 0x3F8Fu
#define DPR_TOKEN_HOST_FLAG 0x3F90u
#define DPR_TOKEN_CARD_FLAG 0x3F91u
#define DPR_TOKEN_GRANT_WINDOW 0x3F92u
#define DPR_TOKEN_HOLD_TIME 0x3F94u
/* The first byte behind the area. */
#define DPR_TOKEN_AREA_END 0x3F96u

/* The state and result bytes. */
#define DPR_TOKEN_IDLE 0u
#define DPR_TOKEN_TAKE 1u
#define DPR_TOKEN_HOLD 2u
#define DPR_TOKEN_GRANTED 1u
#define DPR_TOKEN_QUEUED 2u
#define DPR_TOKEN_PASSED 3u
#define DPR_TOKEN_FREED 4u

#endif
