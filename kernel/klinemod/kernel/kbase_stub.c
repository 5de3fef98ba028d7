// SPDX-License-Identifier: GPL-2.0
/* Stands in for the VCI's K-Line base driver where it is not installed, so that the K-Line
 * module links: every call is refused or does nothing. */
#include <linux/errno.h>
#include <linux/module.h>

#include "kbase.h"

// Fills every entry point of kbase.h without driving a line. Since kbase_Open gives a negative
// number for every line, kl_open in the telegram engine returns before it installs its callbacks
// or marks the line open. The callbacks handed over here are neither stored nor called, so no
// byte, timer or break confirmation ever reaches the engine.
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("K-Line base driver stand-in (no lines)");

int kbase_Open(unsigned int line) {
    return line < KBASE_LINES ? -ENODEV : -EINVAL;
}
int kbase_Close(unsigned int line) {
    return line < KBASE_LINES ? 0 : -EINVAL;
}
void kbase_SetErrorCallback(unsigned int line, kbase_line_fn fn) {}
void kbase_SetRxCallback(unsigned int line, kbase_rx_fn fn) {}
void kbase_Set5bpsDoneCallback(unsigned int line, kbase_5b_fn fn) {}
int kbase_Send(unsigned int line, const unsigned char* buf, unsigned int len) {
    return -ENODEV;
}
void kbase_StopSending(unsigned int line) {}
// done is never called; the negative result makes kl_sendBreak give up at once instead of waiting
// for its time-out.
int kbase_SendBreak(unsigned int line, unsigned int lowMs, unsigned int highMs,
                    kbase_done_fn done) {
    return -ENODEV;
}
int kbase_5BaudAndSync(unsigned int line, unsigned char address, unsigned int timeoutMs,
                       kbase_5b_fn fn) {
    return -ENODEV;
}
int kbase_FastInitWuP(unsigned int line, kbase_line_fn send) {
    return -ENODEV;
}
int kbase_SetBaudrate(unsigned int line, unsigned long baud) {
    return -ENODEV;
}
// kl_getBusParams puts this 0 into its record as the baud rate.
unsigned long kbase_GetBaudrate(unsigned int line) {
    return 0;
}
int kbase_SetFormat(unsigned int line, int bits, int parity, int stop, int flags) {
    return -ENODEV;
}
void kbase_SetInterbyteTime100us(unsigned int line, unsigned int t100us) {}
void kbase_SetInitParams(unsigned int line, unsigned int tIdleMs, unsigned int tIniLMs,
                         unsigned int tWupMs, unsigned int w1MaxMs, unsigned int w2MaxMs,
                         unsigned int w3MaxMs, unsigned int w4MaxMs) {}
void kbase_FncTimed(unsigned int line, unsigned int slot, unsigned int ms, kbase_timed_fn fn,
                    long arg) {}
void kbase_FncTimed100us(unsigned int line, unsigned int slot, unsigned int t100us,
                         kbase_timed_fn fn, long arg) {}
unsigned int kbase_GetTimeUs(unsigned int line) {
    return 0;
}
void kbase_SetZeroTime(unsigned int seconds) {}
void kbase_ActivateLED(void) {}
void kbase_toggle_led(int what) {}

// Modules are linked when they are loaded, so each function the K-Line module calls has to be
// exported by name.
EXPORT_SYMBOL(kbase_Open);
EXPORT_SYMBOL(kbase_Close);
EXPORT_SYMBOL(kbase_SetErrorCallback);
EXPORT_SYMBOL(kbase_SetRxCallback);
EXPORT_SYMBOL(kbase_Set5bpsDoneCallback);
EXPORT_SYMBOL(kbase_Send);
EXPORT_SYMBOL(kbase_StopSending);
EXPORT_SYMBOL(kbase_SendBreak);
EXPORT_SYMBOL(kbase_5BaudAndSync);
EXPORT_SYMBOL(kbase_FastInitWuP);
EXPORT_SYMBOL(kbase_SetBaudrate);
EXPORT_SYMBOL(kbase_GetBaudrate);
EXPORT_SYMBOL(kbase_SetFormat);
EXPORT_SYMBOL(kbase_SetInterbyteTime100us);
EXPORT_SYMBOL(kbase_SetInitParams);
EXPORT_SYMBOL(kbase_FncTimed);
EXPORT_SYMBOL(kbase_FncTimed100us);
EXPORT_SYMBOL(kbase_GetTimeUs);
EXPORT_SYMBOL(kbase_SetZeroTime);
EXPORT_SYMBOL(kbase_ActivateLED);
EXPORT_SYMBOL(kbase_toggle_led);
