/* The VCI's K-Line base driver as the K-Line module calls it: byte-level access to the two
 * lines (UART, timers, break, wake-up patterns, five-baud address, echo). An outside kernel
 * module on the VCI; a simulated line everywhere else.
 *
 * Every call takes the line number (0 or 1) first. Callbacks run later, from the driver's
 * interrupt or timer context, never from inside one of these calls.
 * - Every byte on the line, also each byte this line sends (its echo), reaches the receive
 *   callback once it has been carried.
 * - kbase_SendBreak: the line is held low for lowMs, then released for highMs; then the done
 *   callback.
 * - kbase_5BaudAndSync: after the idle time, the address at 5 baud (2 s), then sync 0x55 and
 *   the two key bytes from the ECU, the inverted second key byte back and the inverted address
 *   from the ECU; none of these bytes reach the receive callback. The callback passed here (or
 *   the installed five-baud callback when none is passed) reports success 1 or 0; the whole
 *   handshake is bounded by timeoutMs.
 * - kbase_FastInitWuP: after the idle time, the wake-up pattern (low for TiniL, high up to
 *   TWup), then send(line) is called, which sends the first telegram.
 * - kbase_FncTimed / kbase_FncTimed100us: one timer per slot (0..7): fn(line, arg) after the
 *   time; time 0 stops the slot, a new time restarts it.
 * - kbase_SetFormat: data bits 7, 8 or 9; parity 0 even, 1 odd, 4 none; stop bits 1 or 2.
 * - Times: kbase_GetTimeUs is microseconds since the time zero (kbase_SetZeroTime, seconds of
 *   the driver's clock), wrapping at 32 bits; one clock for both lines.
 */
#ifndef KBASE_H
#define KBASE_H

#ifdef __cplusplus
extern "C" {
#endif

#define KBASE_LINES 2
#define KBASE_TIMED_SLOTS 8

typedef void (*kbase_rx_fn)(unsigned int line, unsigned char byte);
typedef void (*kbase_line_fn)(unsigned int line);
typedef void (*kbase_5b_fn)(unsigned int line, int success);
typedef void (*kbase_timed_fn)(unsigned int line, long arg);
typedef void (*kbase_done_fn)(void);

/* 0 on success, else a negative error number. */
int kbase_Open(unsigned int line);
int kbase_Close(unsigned int line);
void kbase_SetErrorCallback(unsigned int line, kbase_line_fn fn);
void kbase_SetRxCallback(unsigned int line, kbase_rx_fn fn);
void kbase_Set5bpsDoneCallback(unsigned int line, kbase_5b_fn fn);

/* 0 when the transmission started, else negative. */
int kbase_Send(unsigned int line, const unsigned char* buf, unsigned int len);
void kbase_StopSending(unsigned int line);
int kbase_SendBreak(unsigned int line, unsigned int lowMs, unsigned int highMs, kbase_done_fn done);
int kbase_5BaudAndSync(unsigned int line, unsigned char address, unsigned int timeoutMs,
                       kbase_5b_fn fn);
int kbase_FastInitWuP(unsigned int line, kbase_line_fn send);

/* Negative on refusal. */
int kbase_SetBaudrate(unsigned int line, unsigned long baud);
/* The rate in effect (the UART's divider may round the requested one). */
unsigned long kbase_GetBaudrate(unsigned int line);
int kbase_SetFormat(unsigned int line, int bits, int parity, int stop, int flags);
void kbase_SetInterbyteTime100us(unsigned int line, unsigned int t100us);
void kbase_SetInitParams(unsigned int line, unsigned int tIdleMs, unsigned int tIniLMs,
                         unsigned int tWupMs, unsigned int w1MaxMs, unsigned int w2MaxMs,
                         unsigned int w3MaxMs, unsigned int w4MaxMs);
void kbase_FncTimed(unsigned int line, unsigned int slot, unsigned int ms, kbase_timed_fn fn,
                    long arg);
void kbase_FncTimed100us(unsigned int line, unsigned int slot, unsigned int t100us,
                         kbase_timed_fn fn, long arg);

unsigned int kbase_GetTimeUs(unsigned int line);
void kbase_SetZeroTime(unsigned int seconds);
void kbase_ActivateLED(void);
void kbase_toggle_led(int what);

#ifdef __cplusplus
}
#endif

#endif /* KBASE_H */
