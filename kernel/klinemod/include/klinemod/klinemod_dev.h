/* The K-Line module in user space: the same telegram engine and ioctl interface as the kernel
 * module, behind functions that mirror open, ioctl and close of "/dev/klinemod/1" and
 * "/dev/klinemod/2". The base driver (kbase.h) is whatever the program links: the simulated
 * line in-process, or a client of the line program.
 *
 * Results: klinemod_open gives a descriptor, or -1 with errno (ENODEV no such device, EMFILE
 * too many open). klinemod_ioctl gives the module's result (0, -1, -14; unknown numbers 0), or
 * -1 with errno EBADF for a descriptor that is not open. klinemod_close gives 0, or -1 with
 * errno EBADF.
 */
#ifndef KLINEMOD_DEV_H
#define KLINEMOD_DEV_H

#include "klinemod/klinemod_ioctl.h"

#ifdef __cplusplus
extern "C" {
#endif

int klinemod_open(const char* path);
int klinemod_ioctl(int fd, unsigned long request, void* arg);
int klinemod_close(int fd);

/* ---- controls for tests and simulations ---- */
/* Back to the state after loading: lines closed, channels reset, descriptors forgotten. */
void klinemod_reset(void);
/* Where log lines go (default: standard error); NULL restores the default. */
typedef void (*klinemod_log_fn)(void* ctx, const char* line);
void klinemod_setLogSink(klinemod_log_fn fn, void* ctx);
/* The n-th copy to or from the caller from now on fails (1: the next one); 0: none fails. */
void klinemod_failCopyAt(int n);
/* Replaces the wait for the end of a break, for a base driver on a virtual clock: the pump runs
 * the line until done() gives non-zero or timeoutMs passed; 0 done, -1 not. NULL restores the
 * real wait. */
typedef int (*klinemod_wait_fn)(void* ctx, int (*done)(void), unsigned int timeoutMs);
void klinemod_setBreakWait(klinemod_wait_fn fn, void* ctx);

#ifdef __cplusplus
}
#endif

#endif /* KLINEMOD_DEV_H */
